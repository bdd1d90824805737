// Timing for the benchmarks: the performance counter, and ratios taken from
// rounds that alternate the two things compared, so that a slow stretch of
// the machine falls on both sides.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

double NowSeconds();

// Seconds one run of `work` takes.
double TimeOnce(const std::function<void()>& work);

struct Comparison {
    double medianRatio;   // median over rounds of time(a) / time(b)
    double secondsA;      // median time of one run of a
    double secondsB;
};

// Runs a then b, `rounds` times, each run timed on its own.
Comparison CompareAlternating(int rounds, const std::function<void()>& a, const std::function<void()>& b);

double Median(std::vector<double> values);
