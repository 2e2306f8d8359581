#pragma once

// Ours against a baseline in the same process: medians of alternating rounds, printed as a ratio.

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace BenchCompare {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double timedMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Median of ours and of the baseline over `rounds` alternating rounds; `prepare` runs untimed before each.
inline std::pair<double, double> compare(int rounds, const std::function<void()> &prepareOurs,
    const std::function<void()> &ours, const std::function<void()> &prepareBaseline, const std::function<void()> &baseline)
{
    std::vector<double> o;
    std::vector<double> b;
    for (int i = 0; i < rounds; ++i) {
        prepareOurs();
        o.push_back(timedMs(ours));
        prepareBaseline();
        b.push_back(timedMs(baseline));
    }
    return { median(o), median(b) };
}

inline void print(const char *bench, const char *name, std::pair<double, double> times, double limit)
{
    const double ratio = times.second > 0 ? times.first / times.second : 0;
    std::printf("%s: %s: ours %.2f ms, baseline %.2f ms, ratio %.2f (limit %.1f) %s\n", bench, name, times.first,
        times.second, ratio, limit, ratio <= limit ? "ok" : "OVER");
}

inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

} // namespace BenchCompare
