#pragma once

// What the 1 GiB transfer benchmarks measure and how they turn it into figures.
#include <QtGlobal>

#include <sys/resource.h>

namespace BenchTransfer {

constexpr qint64 fileSize = 1024LL * 1024 * 1024;
constexpr double gib = 1024.0 * 1024 * 1024;

struct Measured
{
    bool ok = false;
    double mbPerSecond = 0;
    double cpuMsPerGib = 0;
};

// User and system time so far of this process (RUSAGE_SELF) or its waited-for children.
inline double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

inline Measured result(bool ok, qint64 nanos, double cpu)
{
    Measured m;
    m.ok = ok;
    m.mbPerSecond = ok ? double(fileSize) / (double(nanos) / 1e9) / 1e6 : 0;
    m.cpuMsPerGib = cpu * gib / double(fileSize);
    return m;
}

} // namespace BenchTransfer
