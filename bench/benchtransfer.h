#pragma once

// What the 1 GiB transfer benchmarks measure and how they turn it into figures.
#include "testserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

#include <sys/resource.h>

namespace BenchTransfer {

constexpr qint64 fileSize = 1024LL * 1024 * 1024;
constexpr double gib = 1024.0 * 1024 * 1024;

struct Measured {
    bool ok = false;
    double mbPerSecond = 0;
    double cpuMsPerGib = 0;
};

// User and system time so far of this process (RUSAGE_SELF) or its waited-for children.
inline double cpuMs(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
        + usage.ru_stime.tv_usec / 1e3;
}

inline Measured result(bool ok, qint64 nanos, double cpu)
{
    Measured m;
    m.ok = ok;
    m.mbPerSecond = ok ? double(fileSize) / (double(nanos) / 1e9) / 1e6 : 0;
    m.cpuMsPerGib = cpu * gib / double(fileSize);
    return m;
}

// The test server in a child process of the benchmark, so that its CPU time is its own: it prints its
// port and serves until its standard input closes. `prepare` seeds it once it runs.
inline int serve(const QString &root, const std::function<bool(TWC::TestServer &)> &prepare = {})
{
    TWC::TestServer server(root);
    server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    if (!server.start() || (prepare && !prepare(server)))
        return 1;
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    return 0;
}

// Starts this program with --serve root as the server child; its port, or 0 when it did not start.
inline int startServer(QProcess &server, const QString &root)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--serve"), root });
    QByteArray portLine;
    while (server.state() != QProcess::NotRunning && !portLine.contains('\n') && server.waitForReadyRead(-1))
        portLine += server.readAllStandardOutput();
    const int port = portLine.trimmed().toInt();
    if (port <= 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 0;
    }
    return port;
}

} // namespace BenchTransfer
