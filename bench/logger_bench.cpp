// The logger against spdlog's asynchronous logger, same ~80-character message with one integer field,
// both writing a text file: caller cost per call (median, 99th percentile) with 1, 4 and 8 threads, lines
// delivered per second until everything is on disk, the share of lines dropped (also with the callers
// paced to 250,000 lines per second together), and the cost of a message below its threshold. The
// ratios are printed at the end; the shares of dropped lines are in the table.
#include <TovCommon/LogSinks.h>
#include <TovCommon/Logger.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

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
        auto sink =
            std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / "spdlog.txt").string(), true);
        gSpdlog = std::make_shared<spdlog::async_logger>("bench", sink, gPool,
                                                         spdlog::async_overflow_policy::block);
    };
    subject.write = [](std::string&, int n) {
        gSpdlog->info("camera pipeline: frame handed to the consumer, exposure steady, queue nominal, n={}",
                      n);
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
Figures Measure(const Subject& subject, const std::string& name, int threads, int callsPerThread,
                double rate) {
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
            const int perTick =
                rate > 0 ? std::max(1, static_cast<int>(rate / 1000 / threads)) : callsPerThread;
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

void Report(benchmark::State& state, const Figures& figures) {
    state.counters["median_ns"] = figures.median;
    state.counters["p99_ns"] = figures.p99;
    state.counters["delivered_per_s"] = figures.linesPerSecond;
    state.counters["dropped_pct"] = figures.droppedShare * 100.0;
}

void BM_Burst(benchmark::State& state, bool ours) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::string name =
            std::string(ours ? "tovcommon" : "spdlog") + "_burst_" + std::to_string(threads);
        Report(state, Measure(ours ? Tovcommon() : Spdlog(), name, threads, BURST_CALLS / threads, 0));
    }
}

void BM_Paced(benchmark::State& state, bool ours) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const std::string name =
            std::string(ours ? "tovcommon" : "spdlog") + "_paced_" + std::to_string(threads);
        const int calls = static_cast<int>(PACED_LINES_PER_SECOND * PACED_SECONDS / threads);
        Report(state, Measure(ours ? Tovcommon() : Spdlog(), name, threads, calls, PACED_LINES_PER_SECOND));
    }
}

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

        state.counters["delivered_ns"] = deliveredSeconds * 1e9 / (BATCH * ROUNDS);
        state.counters["filtered_ns"] = filteredSeconds * 1e9 / FILTERED;
    }
}

BENCHMARK_CAPTURE(BM_Burst, tovcommon, true)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Burst, spdlog, false)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paced, tovcommon, true)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Paced, spdlog, false)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BelowThreshold)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    std::vector<Ratio> ratios;
    // CLogger over spdlog: below 1 CLogger's callers wait less; above 1 it delivers more lines per second.
    for (const char* kind : {"Burst", "Paced"}) {
        for (const char* threads : {"1", "4", "8"}) {
            const std::string run = std::string("/") + threads + "/iterations:1/real_time";
            const std::string ours = std::string("BM_") + kind + "/tovcommon" + run;
            const std::string theirs = std::string("BM_") + kind + "/spdlog" + run;
            const std::string what = std::string(kind) + ", " + threads + " thread(s), CLogger/spdlog: ";
            // A single caller should pay well below spdlog's, several callers no more than it.
            const double medianTarget = std::string(threads) == "1" ? 0.7 : 1.0;
            ratios.push_back(
                {what + "caller median", {ours, "median_ns"}, {theirs, "median_ns"}, NAN, medianTarget});
            ratios.push_back({what + "caller p99", {ours, "p99_ns"}, {theirs, "p99_ns"}, NAN, 1.0});
            ratios.push_back(
                {what + "lines delivered/s", {ours, "delivered_per_s"}, {theirs, "delivered_per_s"}});
            if (std::string(kind) == "Paced") {
                // A steady rate within the queue's reach: no line may be lost.
                ratios.push_back({std::string(kind) + ", " + threads + " thread(s), CLogger lines dropped %",
                                  {ours, "dropped_pct"},
                                  {},
                                  NAN,
                                  0.0});
            }
        }
    }
    const std::string threshold = "BM_BelowThreshold/iterations:1/real_time";
    ratios.push_back(
        {"below threshold/delivered call", {threshold, "filtered_ns"}, {threshold, "delivered_ns"}});
    return ratios;
}
