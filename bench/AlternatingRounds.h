// Ratios of run times that a busy machine cannot flip: the things compared
// run in rounds, and within a round in steps that take turns (in reverse
// order every other step, so that none always runs first); each ratio is
// taken within a round, where a slow stretch of the machine falls on all
// sides alike. Rounds go on until every watched ratio is settled, or a
// maximum is reached: its median pinned down (the 95 % confidence interval of
// the median within a tolerance of it), or that interval wholly on one side
// of the ratio's target. A target is decided on the median, and the spread of
// the rounds' ratios is reported with it.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct RoundsPolicy {
    int minRounds = 9;
    int maxRounds = 41;
    // Turns in a round: with more, short steps, the sides of a ratio meet
    // the same stretches of the machine. A thing added with repeats r takes
    // r steps in each turn.
    int stepsPerRound = 1;
    // Half the width of the median's confidence interval, relative to it.
    double tolerance = 0.03;
};

// One ratio over the rounds run.
struct RatioSpread {
    double median = 0;
    double lowQuartile = 0, highQuartile = 0;  // the middle half of the rounds' ratios
    double lowest = 0, highest = 0;
    double confidenceLow = 0, confidenceHigh = 0;  // 95 % interval of the median
    int rounds = 0;
    bool stable = false;  // the interval is within the tolerance
    double target = 0;    // the watched ratio's target; 0: none

    // Whether the interval lies wholly on one side of the target.
    bool Decided() const { return target > 0 && (confidenceHigh <= target || confidenceLow > target); }
    // "1.003 (middle half 0.981-1.022, all 0.95-1.31, 95 % of the median
    // 0.99-1.01, 21 rounds)", with the figures printed by `format`, and
    // "not settled" when neither stable nor decided.
    std::string Describe(const char* format = "%.3f") const;
};

class AlternatingRounds {
public:
    explicit AlternatingRounds(const RoundsPolicy& rounds = {}) : policy(rounds) {}

    // A thing to time, one step of it per turn, `repeats` steps a round
    // (spread evenly over the round, for a quick thing beside a slow one);
    // returns its index. Its time in a round is that of one step.
    int Add(std::function<void()> step, int repeats = 1);
    // The same for a thing that times itself: the step returns the seconds of
    // the part of it that counts (a load and first call, not the unload
    // after it).
    int AddTimed(std::function<double()> timedStep, int repeats = 1);
    // A step that times `parts` things in one go (a registration and the
    // unregistration that must follow it), writing the seconds of each into
    // seconds[0] to seconds[parts - 1]; returns the index of the first, the
    // others following it. Each part is a thing of its own to the ratios.
    int AddTimedParts(std::function<void(double* seconds)> timedStep, int parts, int repeats = 1);
    // A ratio time(numerator) / time(denominator) that must be settled before
    // the rounds stop; `target` (0: none) also settles it when the median's
    // interval lies wholly on one side of it.
    void Watch(int numerator, int denominator, double target = 0);
    // Runs the rounds; returns how many ran.
    int Run();

    RatioSpread Ratio(int numerator, int denominator) const;
    // The median time of one run of a thing, in seconds.
    double MedianSeconds(int index) const;

private:
    bool Settled() const;

    RoundsPolicy policy;
    struct Step {
        std::function<void(double*)> run;  // writes the seconds of its parts
        int firstPart;
        int parts;
        int repeats;
    };
    std::vector<Step> steps;
    std::vector<std::vector<double>> seconds;  // by thing (part), then round: the round's steps together
    struct Watched {
        int numerator, denominator;
        double target;
    };
    std::vector<Watched> watched;
};
