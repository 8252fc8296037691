// The logger against spdlog's asynchronous logger, same ~80-character message with one integer field,
// both writing a text file: caller cost per call (median, 99th percentile) with 1, 4 and 8 threads,
// lines delivered per second until everything is on disk, the share of lines dropped (also with the
// callers paced to 250,000 lines per second together), and the cost of a message below its threshold.
// Each scenario runs both loggers in adjacent pairs; the ratios printed at the end are the medians of
// the pairs' ratios, with their spread and how many pairs met the target.
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;
using TovCommon::CLogger;

const std::string TEXT = "camera pipeline: frame handed to the consumer, exposure steady, queue nominal, n=";
const std::string MARKER = "camera pipeline:";
constexpr int BURST_CALLS = 100000;  // split over the threads
constexpr double PACED_LINES_PER_SECOND = 250000.0;
constexpr double PACED_SECONDS = 0.2;

struct Figures {
    double median = 0;          // ns per call
    double p99 = 0;             // ns per call
    double linesPerSecond = 0;  // delivered lines per second until on disk
    double droppedShare = 0;    // dropped / written
};

size_t CountLines(const fs::path& folder) {
    size_t count = 0;
    for (fs::recursive_directory_iterator entry(folder), end; entry != end; ++entry) {
        if (fs::is_regular_file(entry->status())) {
            std::ifstream in(entry->path().string());
            for (std::string line; std::getline(in, line);) {
                count += line.find(MARKER) != std::string::npos ? 1 : 0;
            }
        }
    }
    return count;
}

fs::path FreshFolder(const std::string& name) {
    const fs::path folder = fs::current_path() / ("logger_bench_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// One logger under test: set up in a folder, write the message with n, and stop once all is on disk.
struct Subject {
    std::function<void(const fs::path&)> start;
    std::function<void(std::string& message, int n)> write;
    std::function<void()> finish;
};

Subject Tovcommon() {
    Subject subject;
    subject.start = [](const fs::path& folder) {
        TovCommon::CTextFileLogger::sMaxFileSize = 0xFFFFFFFFu;  // one file, so that no line is trimmed away
        CLogger::SetFileLoggerPath(folder.string());
        CLogger::SetLogType(CLogger::eTextFile, true);
    };
    subject.write = [](std::string& message, int n) {
        message.resize(TEXT.size());
        message += std::to_string(n);
        CLogger::Write(message, CLogger::eError, "Bench");
    };
    subject.finish = [] { CLogger::DestroyInstance(); };
    return subject;
}

std::shared_ptr<spdlog::details::thread_pool> gPool;
std::shared_ptr<spdlog::async_logger> gSpdlog;

Subject Spdlog() {
    Subject subject;
    subject.start = [](const fs::path& folder) {
        gPool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "spdlog.txt").string(), true);
        gSpdlog = std::make_shared<spdlog::async_logger>("bench", sink, gPool, spdlog::async_overflow_policy::block);
    };
    subject.write = [](std::string&, int n) {
        gSpdlog->info("camera pipeline: frame handed to the consumer, exposure steady, queue nominal, n={}", n);
    };
    // The pool drains its queue before its worker ends; the sink closes its file with the logger.
    subject.finish = [] {
        gSpdlog->flush();
        gSpdlog.reset();
        gPool.reset();
    };
    return subject;
}

// Runs threads x calls writes (paced to rate lines per second overall when rate > 0), timing each call.
Figures Measure(const Subject& subject, const std::string& name, int threads, int callsPerThread, double rate) {
    const fs::path folder = FreshFolder(name);
    subject.start(folder);
    std::vector<std::vector<uint32_t>> samples(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<uint32_t>& mine = samples[static_cast<size_t>(t)];
            mine.reserve(static_cast<size_t>(callsPerThread));
            std::string message = TEXT;
            message.reserve(TEXT.size() + 16);
            ++ready;
            while (!go) {
            }
            // Paced callers write one millisecond's share of the rate at a time and then sleep until the
            // next millisecond; one that wakes late does not catch up in a burst, so together they
            // never go above the rate. Unpaced callers write everything at once.
            const int perTick = rate > 0 ? std::max(1, static_cast<int>(rate / 1000 / threads)) : callsPerThread;
            Clock::time_point tick = Clock::now();
            for (int i = 0; i < callsPerThread;) {
                for (int k = 0; k < perTick && i < callsPerThread; ++k, ++i) {
                    const Clock::time_point before = Clock::now();
                    subject.write(message, i);
                    const Clock::time_point after = Clock::now();
                    mine.push_back(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count()));
                }
                if (i < callsPerThread) {
                    tick = std::max(tick + std::chrono::milliseconds(1), Clock::now());
                    std::this_thread::sleep_until(tick);
                }
            }
        });
    }
    while (ready < threads) {
    }
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    subject.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<uint32_t> all;
    for (const auto& mine : samples) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    const size_t written = all.size();
    const size_t delivered = CountLines(folder);
    fs::remove_all(folder);

    Figures figures;
    figures.median = all[written / 2];
    figures.p99 = all[std::min(written - 1, written * 99 / 100)];
    figures.linesPerSecond = static_cast<double>(delivered) / seconds;
    figures.droppedShare = 1.0 - static_cast<double>(delivered) / static_cast<double>(written);
    return figures;
}

// Runs of both loggers, one pair per benchmark iteration.
struct Pairs {
    int threads = 0;
    std::vector<Figures> ours;
    std::vector<Figures> theirs;
};
std::map<std::string, Pairs> gPairs;  // by scenario, such as "burst_4"

constexpr int PAIRS = 5;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The ratio ours / theirs of one figure, for every pair.
std::vector<double> Ratios(const Pairs& pairs, double Figures::*figure) {
    std::vector<double> ratios;
    for (size_t i = 0; i < pairs.ours.size() && i < pairs.theirs.size(); ++i) {
        ratios.push_back(pairs.ours[i].*figure / pairs.theirs[i].*figure);
    }
    return ratios;
}

std::vector<double> Values(const std::vector<Figures>& runs, double Figures::*figure) {
    std::vector<double> values;
    for (const Figures& run : runs) {
        values.push_back(run.*figure);
    }
    return values;
}

void BM_Pairs(benchmark::State& state, const std::string& kind) {
    const int threads = static_cast<int>(state.range(0));
    const bool paced = kind == "paced";
    const int calls =
        paced ? static_cast<int>(PACED_LINES_PER_SECOND * PACED_SECONDS / threads) : BURST_CALLS / threads;
    const double rate = paced ? PACED_LINES_PER_SECOND : 0;
    const std::string scenario = kind + "_" + std::to_string(threads);
    Pairs& pairs = gPairs[scenario];
    pairs.threads = threads;
    for (auto _ : state) {
        pairs.ours.push_back(Measure(Tovcommon(), "tovcommon_" + scenario, threads, calls, rate));
        pairs.theirs.push_back(Measure(Spdlog(), "spdlog_" + scenario, threads, calls, rate));
    }
    state.counters["median_ns"] = Median(Values(pairs.ours, &Figures::median));
    state.counters["spdlog_median_ns"] = Median(Values(pairs.theirs, &Figures::median));
    state.counters["median_ratio"] = Median(Ratios(pairs, &Figures::median));
    state.counters["p99_ratio"] = Median(Ratios(pairs, &Figures::p99));
    state.counters["dropped_pct"] = Median(Values(pairs.ours, &Figures::droppedShare)) * 100.0;
}

// Mean cost in ns of a delivered call and of one below its threshold.
struct {
    double delivered = 0;
    double filtered = 0;
} gBelowThreshold;

// Mean cost of a delivered call and of one below its threshold, each timed over a batch (a per-call
// clock read would cost more than the filtered call itself). Delivered batches stay below the queue
// limit and the writer gets time to empty the queue between them.
void BM_BelowThreshold(benchmark::State& state) {
    for (auto _ : state) {
        const fs::path folder = FreshFolder("threshold");
        const Subject subject = Tovcommon();
        subject.start(folder);
        std::string message = TEXT;
        constexpr int BATCH = 500;
        constexpr int ROUNDS = 20;
        double deliveredSeconds = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            const Clock::time_point begin = Clock::now();
            for (int i = 0; i < BATCH; ++i) {
                subject.write(message, i);
            }
            deliveredSeconds += std::chrono::duration<double>(Clock::now() - begin).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        constexpr int FILTERED = 200000;
        const Clock::time_point begin = Clock::now();
        for (int i = 0; i < FILTERED; ++i) {
            CLogger::Write(message, CLogger::eDebug, "Bench");
        }
        const double filteredSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
        subject.finish();
        fs::remove_all(folder);

        gBelowThreshold.delivered = deliveredSeconds * 1e9 / (BATCH * ROUNDS);
        gBelowThreshold.filtered = filteredSeconds * 1e9 / FILTERED;
        state.counters["delivered_ns"] = gBelowThreshold.delivered;
        state.counters["filtered_ns"] = gBelowThreshold.filtered;
        state.counters["ratio"] = gBelowThreshold.filtered / gBelowThreshold.delivered;
    }
}

BENCHMARK_CAPTURE(BM_Pairs, burst, std::string("burst"))
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(PAIRS)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pairs, paced, std::string("paced"))
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(PAIRS)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BelowThreshold)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// "0.45 (0.40-0.52, 5/5 <= 0.70)": the median of the pairs' ratios, their spread, and how many pairs
// were at or below target.
std::string RatioText(const std::vector<double>& ratios, double target) {
    const auto range = std::minmax_element(ratios.begin(), ratios.end());
    const long met =
        std::count_if(ratios.begin(), ratios.end(), [target](double ratio) { return ratio <= target; });
    char text[96];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f, %ld/%zu <= %.2f)", Median(ratios), *range.first,
                  *range.second, met, ratios.size(), target);
    return text;
}

// The caller-cost target: a single thread should pay well below spdlog, several threads no more.
double MedianTarget(int threads) { return threads == 1 ? 0.7 : 1.0; }

void PrintRatios() {
    std::printf("\nlogger_bench: CLogger (text file) against spdlog async (queue 8192, 1 worker, file sink)");
    std::printf(", %d pairs per scenario\n", PAIRS);
    for (const auto& entry : gPairs) {
        const Pairs& pairs = entry.second;
        if (pairs.ours.empty() || pairs.theirs.empty()) {
            continue;
        }
        const std::vector<double> dropped = Values(pairs.ours, &Figures::droppedShare);
        std::printf("%s: caller median %.0f vs %.0f ns, ratio %s;", entry.first.c_str(),
                    Median(Values(pairs.ours, &Figures::median)),
                    Median(Values(pairs.theirs, &Figures::median)),
                    RatioText(Ratios(pairs, &Figures::median), MedianTarget(pairs.threads)).c_str());
        std::printf(" p99 %.0f vs %.0f ns, ratio %s;", Median(Values(pairs.ours, &Figures::p99)),
                    Median(Values(pairs.theirs, &Figures::p99)),
                    RatioText(Ratios(pairs, &Figures::p99), 1.0).c_str());
        std::printf(" delivered ratio %.2f; dropped %.3f%% (most %.3f%%) vs %.3f%%\n",
                    Median(Ratios(pairs, &Figures::linesPerSecond)), Median(dropped) * 100,
                    *std::max_element(dropped.begin(), dropped.end()) * 100,
                    Median(Values(pairs.theirs, &Figures::droppedShare)) * 100);
    }
    if (gBelowThreshold.delivered > 0) {
        std::printf("below threshold: %.1f ns vs %.1f ns delivered (ratio %.3f)\n", gBelowThreshold.filtered,
                    gBelowThreshold.delivered, gBelowThreshold.filtered / gBelowThreshold.delivered);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
