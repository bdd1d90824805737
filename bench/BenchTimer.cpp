// The benchmarks' clock.
#include "bench/BenchTimer.h"

#include <algorithm>

// Reads the performance counter in seconds, asking for its frequency once; TimeOnce takes the
// difference of two readings around one run. Median sorts its own copy, so callers keep the order
// of their values.
double NowSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

double TimeOnce(const std::function<void()>& work) {
    double start = NowSeconds();
    work();
    return NowSeconds() - start;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // An even count averages the middle two: 1, 2, 4, 9 give 3.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
