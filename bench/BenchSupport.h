// What every benchmark program shares: the ratios it reports after its table, and a shared main.
//
// A ratio compares one figure of two benchmarks (library and reference). After the table, main runs
// each compared pair of benchmarks again, back to back, several times ("--ratio_pairs=N", 5 by default),
// alternating which side goes first so that drift on a busy machine burdens both sides alike. Each pair
// gives one ratio; the summary prints their median and their spread (lowest and highest).
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace TovBench {

// The figure a ratio takes from a benchmark run: the name of one of its counters (items_per_second,
// bytes_per_second or one the benchmark sets), or REAL_TIME / CPU_TIME for seconds per iteration.
extern const char* const REAL_TIME;
extern const char* const CPU_TIME;

struct Side {
    std::string benchmark;  // the run's full name, as in the table ("BM_TcpPlain/64/real_time")
    std::string figure;
};

// With an empty denominator benchmark the "ratio" is the numerator's figure itself, re-measured and
// summarised the same way (a count that must stay at zero, say).
struct Ratio {
    std::string label;  // what the ratio means, including which way is better
    Side numerator;
    Side denominator;
    double atLeast = NAN;  // the median's target, when there is one
    double atMost = NAN;
};

// Defined by each benchmark program: the ratios to print, in order. A ratio whose benchmarks were
// filtered out of the table is left out.
std::vector<Ratio> Ratios();

// A folder below the working folder, removed (with whatever is left in it) when the object ends; a
// static one cleans up after the whole program.
class CRemovedAtExit {
public:
    explicit CRemovedAtExit(const std::string& name);
    ~CRemovedAtExit();
    CRemovedAtExit(const CRemovedAtExit&) = delete;
    CRemovedAtExit& operator=(const CRemovedAtExit&) = delete;

    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

}  // namespace TovBench
