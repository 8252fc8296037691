/*
 * Runs the registered benchmarks once for the table, then measures again for each ratio and prints
 * a summary line. A first reporter notes which names finished without error, and main asks for a
 * ratio only when both of its sides are among them. Each repeat goes through the benchmark library
 * again with a filter for one name and a silent reporter, and the figures are picked out of the
 * stored runs afterwards. Stored runs are cached per pair of benchmarks, so ratios over different
 * figures of the same two cost no extra measuring.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace TovBench {

const char* const REAL_TIME = "real_time";
const char* const CPU_TIME = "cpu_time";

// The path is made absolute here, so a later change of working folder does not alter what gets
// removed. The folder itself is not created.
CRemovedAtExit::CRemovedAtExit(const std::string& name)
    : mPath((boost::filesystem::current_path() / name).string()) {}

CRemovedAtExit::~CRemovedAtExit() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(mPath, ignored);
}

namespace {

using Run = benchmark::BenchmarkReporter::Run;
using RunsByName = std::map<std::string, Run>;

constexpr int DEFAULT_PAIRS = 5;
const char PAIRS_OPTION[] = "--ratio_pairs=";

// The table as usual, remembering which benchmarks completed.
class CTableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and median; these
            // are not runs and are passed over.
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                mCompleted.insert(run.benchmark_name());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool Completed(const std::string& name) const { return mCompleted.count(name) != 0; }

private:
    std::set<std::string> mCompleted;
};

// Prints nothing and keeps the last completed run of each benchmark.
class CCollector : public benchmark::BenchmarkReporter {
public:
    // Returning false would tell the library not to run the benchmarks.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                mRuns[run.benchmark_name()] = run;
            }
        }
    }

    const RunsByName& Runs() const { return mRuns; }

private:
    RunsByName mRuns;
};

// A filter that selects exactly the named benchmark.
std::string ExactFilter(const std::string& name) {
    // The anchors and escapes make the pattern match the whole name literally: "a.b/1" becomes
    // "^a\.b/1$", which matches neither "axb/1" nor "a.b/10".
    std::string filter = "^";
    for (const char c : name) {
        if (std::strchr(".[]{}()*+?^$|\\", c) != nullptr) {
            filter += '\\';
        }
        filter += c;
    }
    return filter + "$";
}

// A benchmark that fails adds no entry to runs, which Figure later turns into NAN.
void RunInto(const std::string& name, RunsByName& runs) {
    CCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector, ExactFilter(name));
    runs.insert(collector.Runs().begin(), collector.Runs().end());
}

// The benchmarks of each side, run back to back; pair number decides which goes first.
RunsByName RunPair(const Ratio& ratio, int pair) {
    std::vector<std::string> order{ratio.numerator.benchmark};
    // When both sides name the same benchmark it runs once, and both figures come from that one
    // run.
    if (!ratio.denominator.benchmark.empty() && ratio.denominator.benchmark != ratio.numerator.benchmark) {
        order.push_back(ratio.denominator.benchmark);
    }
    // Pairs 0, 2, 4 run the numerator first, pairs 1, 3 the denominator.
    if (pair % 2 == 1) {
        std::reverse(order.begin(), order.end());
    }
    RunsByName runs;
    for (const std::string& name : order) {
        RunInto(name, runs);
    }
    return runs;
}

// Times are accumulated over all iterations, so 0.5 s over 100 iterations gives 0.005 s. Counters
// are taken as reported, without that division. A missing run or counter gives NAN.
double Figure(const RunsByName& runs, const Side& side) {
    const auto found = runs.find(side.benchmark);
    if (found == runs.end()) {
        return NAN;
    }
    const Run& run = found->second;
    const double iterations = static_cast<double>(run.iterations);
    if (side.figure == REAL_TIME) {
        return run.real_accumulated_time / iterations;
    }
    if (side.figure == CPU_TIME) {
        return run.cpu_accumulated_time / iterations;
    }
    const auto counter = run.counters.find(side.figure);
    return counter == run.counters.end() ? NAN : counter->second.value;
}

// Needs at least one value; Print returns before calling it with none. The copy is sorted, so the
// caller's order stays: 3, 1, 10, 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// NAN marks a target as absent, and atLeast wins if both are set. The comparison uses the
// unrounded median, so 1.9996 prints as 2.000 yet does not meet a target of 2.
std::string Verdict(const Ratio& ratio, double median) {
    char text[64] = "";
    if (!std::isnan(ratio.atLeast)) {
        std::snprintf(text, sizeof(text), "  target >= %g: %s", ratio.atLeast,
                      median >= ratio.atLeast ? "met" : "NOT met");
    } else if (!std::isnan(ratio.atMost)) {
        std::snprintf(text, sizeof(text), "  target <= %g: %s", ratio.atMost,
                      median <= ratio.atMost ? "met" : "NOT met");
    }
    return text;
}

// Pairs are shared by every ratio between the same two benchmarks.
class CRatioReporter {
public:
    explicit CRatioReporter(int pairs) : mPairs(pairs) {}

    void Print(const Ratio& ratio) {
        std::vector<double> values;
        for (const RunsByName& runs : PairsOf(ratio)) {
            const double value = ratio.denominator.benchmark.empty()
                                     ? Figure(runs, ratio.numerator)
                                     : Figure(runs, ratio.numerator) / Figure(runs, ratio.denominator);
            // Drops pairs with a missing figure or a division by zero, so the printed count can be
            // lower than the number of pairs run.
            if (std::isfinite(value)) {
                values.push_back(value);
            }
        }
        if (values.empty()) {
            std::printf("%-52s not measured\n", ratio.label.c_str());
            return;
        }
        const double median = Median(values);
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        std::printf("%-52s %8.3f  [%.3f .. %.3f, %zu pairs]%s\n", ratio.label.c_str(), median, *lowest,
                    *highest, values.size(), Verdict(ratio, median).c_str());
    }

private:
    const std::vector<RunsByName>& PairsOf(const Ratio& ratio) {
        // The newline keeps the two names apart, so "a" with "bc" and "ab" with "c" get different
        // keys. Order counts: a ratio with its sides swapped is measured anew.
        const std::string key = ratio.numerator.benchmark + "\n" + ratio.denominator.benchmark;
        auto found = mMeasured.find(key);
        if (found == mMeasured.end()) {
            std::vector<RunsByName> pairs;
            for (int pair = 0; pair < mPairs; ++pair) {
                pairs.push_back(RunPair(ratio, pair));
            }
            found = mMeasured.emplace(key, std::move(pairs)).first;
        }
        // References into a std::map stay valid when later ratios add entries.
        return found->second;
    }

    int mPairs;
    std::map<std::string, std::vector<RunsByName>> mMeasured;
};

// Takes --ratio_pairs=N out of the arguments, before the benchmark library sees them.
int TakePairsOption(int& argc, char** argv) {
    int pairs = DEFAULT_PAIRS;
    // Starts at 1 to keep the program name. As kept never passes i, the arguments can be moved
    // down in place.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], PAIRS_OPTION, std::strlen(PAIRS_OPTION)) == 0) {
            // Text that is not a number reads as 0 and is raised to 1, so at least one pair runs.
            // The last such option wins.
            pairs = std::max(1, std::atoi(argv[i] + std::strlen(PAIRS_OPTION)));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return pairs;
}

}  // namespace

}  // namespace TovBench

int main(int argc, char** argv) {
    // Has to come before the check for unrecognized arguments, which would otherwise end the
    // program with 1 on this option.
    const int pairs = TovBench::TakePairsOption(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TovBench::CTableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);

    std::printf("\nratios, median of %d adjacent pairs [lowest .. highest]:\n", pairs);
    TovBench::CRatioReporter ratios(pairs);
    for (const TovBench::Ratio& ratio : TovBench::Ratios()) {
        if (table.Completed(ratio.numerator.benchmark) &&
            (ratio.denominator.benchmark.empty() || table.Completed(ratio.denominator.benchmark))) {
            ratios.Print(ratio);
        }
    }
    // Comes after the ratios, because printing them still runs benchmarks.
    benchmark::Shutdown();
    return 0;
}
