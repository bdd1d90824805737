// The rounds, the order statistics of a ratio, and its description.
#include "bench/AlternatingRounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/BenchTimer.h"
#include "bench/Benchmarks.h"

namespace {
// The value at fraction q of sorted values, between neighbours linearly.
double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    // The position may fall between two indexes: four values at q = 0.25 give 0.75, three quarters
    // of the way from sorted[0] to sorted[1].
    const double position = q * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(position);
    // At q = 1 `below` is already the last index; the clamp keeps `above` inside the vector, and
    // the difference is then zero.
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (position - static_cast<double>(below));
}

// The distribution-free 95 % interval of a median: the order statistics
// n/2 -+ 0.98 sqrt(n) around it (ranks from 1, clamped to the sample).
void MedianInterval(const std::vector<double>& sorted, double& low, double& high) {
    const double n = static_cast<double>(sorted.size());
    // For 21 ratios the reach is 4.49, so the ranks are floor(6.01) = 6 and ceil(15.99) = 16,
    // indexes 5 and 15. For 9 ratios they are 1 and 9, the whole sample. The sample must not be
    // empty, which Ratio ensures by returning first.
    const double reach = 0.98 * std::sqrt(n);
    const long lowRank = std::max(1L, static_cast<long>(std::floor(n / 2 - reach)));
    const long highRank = std::min(static_cast<long>(n), static_cast<long>(std::ceil(n / 2 + 1 + reach)));
    low = sorted[static_cast<size_t>(lowRank - 1)];
    high = sorted[static_cast<size_t>(highRank - 1)];
}
}  // namespace

std::string RatioSpread::Describe(const char* format) const {
    auto text = [format](double value) { return Format(format, value); };
    return text(median) + " (middle half " + text(lowQuartile) + "-" + text(highQuartile) + ", all " + text(lowest) +
           "-" + text(highest) + ", 95 % of the median " + text(confidenceLow) + "-" + text(confidenceHigh) + ", " +
           std::to_string(rounds) + " rounds" + (stable || Decided() ? "" : ", not settled") + ")";
}

int AlternatingRounds::Add(std::function<void()> step, int times) {
    return AddTimed([step = std::move(step)] { return TimeOnce(step); }, times);
}

int AlternatingRounds::AddTimed(std::function<double()> timedStep, int times) {
    return AddTimedParts([step = std::move(timedStep)](double* part) { part[0] = step(); }, 1, times);
}

int AlternatingRounds::AddTimedParts(std::function<void(double*)> timedStep, int parts, int times) {
    // The index handed out counts parts, not steps: after a first step with two parts (0 and 1),
    // the next thing gets 2. Ratio, Watch and MedianSeconds take these indexes.
    const int first = static_cast<int>(seconds.size());
    // At least one repeat keeps the divisor in Run above zero and gives each thing a slot in every
    // turn.
    steps.push_back({std::move(timedStep), first, std::max(1, parts), std::max(1, times)});
    seconds.resize(seconds.size() + static_cast<size_t>(steps.back().parts));
    return first;
}

void AlternatingRounds::Watch(int numerator, int denominator, double target) {
    watched.push_back({numerator, denominator, target});
}

// Each turn runs every thing by turns, repeats[i] times for thing i, in
// slots where thing i takes the slots k with floor((k + 1) r / R) above
// floor(k r / R), R the most repeats: spread evenly, not bunched at the start.
int AlternatingRounds::Run() {
    const size_t count = steps.size();
    int most = 1;
    for (const Step& step : steps) most = std::max(most, step.repeats);
    int round = 0;
    // Settled is asked only once minRounds have run. With nothing watched it is true at once, so
    // exactly minRounds run, unless maxRounds is lower.
    for (; round < policy.maxRounds && (round < policy.minRounds || !Settled()); ++round) {
        std::vector<double> total(seconds.size(), 0.0);
        std::vector<double> parts;
        int slotNumber = 0;
        for (int turn = 0; turn < policy.stepsPerRound; ++turn) {
            for (int slot = 0; slot < most; ++slot, ++slotNumber) {
                // The slot number goes on across rounds, so the direction also alternates where a
                // round has an odd number of slots: with 25 turns of one slot, round 1 starts at
                // 25 and so in reverse.
                const bool reverse = (round * policy.stepsPerRound * most + slotNumber) % 2 != 0;
                for (size_t position = 0; position < count; ++position) {
                    const Step& step = steps[reverse ? count - 1 - position : position];
                    const int r = step.repeats;
                    // With r = 2 and most = 5, slots 2 and 4 are taken (6/5 = 1 above 4/5 = 0,
                    // then 10/5 = 2 above 8/5 = 1). The integer division is the floor.
                    if ((slot + 1) * r / most <= slot * r / most) continue;
                    // Zeroed before each step, so that no time of the previous thing is added to
                    // this one.
                    parts.assign(static_cast<size_t>(step.parts), 0.0);
                    step.run(parts.data());
                    for (int part = 0; part < step.parts; ++part) {
                        total[static_cast<size_t>(step.firstPart + part)] += parts[static_cast<size_t>(part)];
                    }
                }
            }
        }
        for (const Step& step : steps) {
            for (int part = 0; part < step.parts; ++part) {
                const size_t index = static_cast<size_t>(step.firstPart + part);
                // Dividing by the steps run (2 repeats in 25 turns make 50) gives the time of one
                // step, comparable between things with different repeats. Each list gets one entry
                // per round, which lets Ratio pair rounds by position.
                seconds[index].push_back(total[index] / (static_cast<double>(step.repeats) * policy.stepsPerRound));
            }
        }
    }
    return round;
}

RatioSpread AlternatingRounds::Ratio(int numerator, int denominator) const {
    std::vector<double> ratios;
    const std::vector<double>& top = seconds[static_cast<size_t>(numerator)];
    const std::vector<double>& bottom = seconds[static_cast<size_t>(denominator)];
    for (size_t round = 0; round < top.size() && round < bottom.size(); ++round) {
        // A round whose denominator took no measurable time is left out, so spread.rounds can be
        // lower than the rounds run.
        if (bottom[round] > 0) ratios.push_back(top[round] / bottom[round]);
    }
    RatioSpread spread;
    // The default spread is neither stable nor decided, so a watched pair without a usable ratio
    // keeps the rounds going to the maximum.
    if (ratios.empty()) return spread;
    std::sort(ratios.begin(), ratios.end());
    spread.rounds = static_cast<int>(ratios.size());
    spread.median = Quantile(ratios, 0.5);
    spread.lowQuartile = Quantile(ratios, 0.25);
    spread.highQuartile = Quantile(ratios, 0.75);
    spread.lowest = ratios.front();
    spread.highest = ratios.back();
    MedianInterval(ratios, spread.confidenceLow, spread.confidenceHigh);
    for (const Watched& watch : watched) {
        if (watch.numerator == numerator && watch.denominator == denominator) spread.target = watch.target;
    }
    // Each side is tested by itself, as the interval need not be symmetric: a median of 1.00 with
    // 0.98 to 1.05 fails a tolerance of 0.03 on the high side.
    spread.stable = spread.confidenceHigh - spread.median <= policy.tolerance * spread.median &&
                    spread.median - spread.confidenceLow <= policy.tolerance * spread.median;
    return spread;
}

double AlternatingRounds::MedianSeconds(int index) const {
    return Median(seconds[static_cast<size_t>(index)]);
}

bool AlternatingRounds::Settled() const {
    return std::all_of(watched.begin(), watched.end(), [this](const Watched& watch) {
        const RatioSpread spread = Ratio(watch.numerator, watch.denominator);
        return spread.stable || spread.Decided();
    });
}
