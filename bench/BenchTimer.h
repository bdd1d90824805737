// Timing for the benchmarks: the performance counter and a median. Ratios
// come from AlternatingRounds.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

double NowSeconds();

// Seconds one run of `work` takes.
double TimeOnce(const std::function<void()>& work);

double Median(std::vector<double> values);
