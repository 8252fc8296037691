// Save and Load of a recording's metadata through the XML store and the folder store, and GetString of
// every key of a folder store in stored and in random order. Lookups in stored order must cost one
// line read each: their time per lookup stays flat as the store grows, while random order grows with
// it. Also a document replaced with and without the flush to disk that makes a save durable. Prints the
// per-lookup times, the per-save times and their ratios at the end.
#include <TovCommon/FileSystemStorage.h>
#include <TovCommon/RecordingMetaData.h>
#include <TovCommon/Storage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

using TovCommon::CAtomicFile;
using TovCommon::CFileSystemStorage;
using TovCommon::CRecordingMetaData;
using TovCommon::IStorage;

namespace {

namespace fs = boost::filesystem;

const char* const TABLES[] = {"General", "Calibration", "OpticalData", "Registers"};

// A folder below the working folder (a scratch folder when run by the build), emptied first.
fs::path Folder(const std::string& name) {
    const fs::path folder = fs::current_path() / "storage_bench" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file.string(), std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

CRecordingMetaData Sample() {
    CRecordingMetaData meta;
    meta.mSensorID = "SN-0042";
    meta.mSensorName = "front stereo pair";
    meta.mSWVersion = "4.36.10";
    meta.mFPS = 30;
    meta.mRevision = 7;
    meta.mResolution = TovCommon::eFull;
    meta.mDeviceData = "focal 612.5 611.9; centre 640.2 400.8; baseline 50.0";
    for (int i = 0; i < 40; ++i) {
        meta.mConfigIreg += "REG 0x0000" + std::to_string(1000 + i) + " = 0x00000001\n";
    }
    return meta;
}

void BM_XmlSave(benchmark::State& state) {
    const fs::path folder = Folder("xml_save");
    CRecordingMetaData meta = Sample();
    for (auto _ : state) {
        auto store = IStorage::CreateStorage(IStorage::eXmlStorage, folder.string(), "Recording");
        store->Init();
        if (!meta.Save(store)) {
            state.SkipWithError("Save failed");
            break;
        }
    }
}
BENCHMARK(BM_XmlSave);

void BM_XmlLoad(benchmark::State& state) {
    const fs::path folder = Folder("xml_load");
    CRecordingMetaData saved = Sample();
    auto store = IStorage::CreateStorage(IStorage::eXmlStorage, folder.string(), "Recording");
    store->Init();
    saved.Save(store);
    for (auto _ : state) {
        auto loading = IStorage::CreateStorage(IStorage::eXmlStorage, folder.string(), "Recording");
        CRecordingMetaData meta;
        if (!loading->Init() || !meta.Load(loading)) {
            state.SkipWithError("Load failed");
            break;
        }
        benchmark::DoNotOptimize(meta.mConfigIreg.data());
    }
}
BENCHMARK(BM_XmlLoad);

// With (empty) table files in place the folder store takes every value and commits them all to the
// file of the table selected last.
void BM_FolderSave(benchmark::State& state) {
    const fs::path folder = Folder("folder_save");
    for (const char* table : TABLES) {
        WriteText(folder / (std::string(table) + ".txt"), "");
    }
    CRecordingMetaData meta = Sample();
    meta.mConfigIreg = "REG 0x00001000 = 0x00000001";  // a folder store keeps one line per value
    for (auto _ : state) {
        auto store = IStorage::CreateStorage(IStorage::eFileSystemStorage, folder.string(), "");
        store->Init();
        if (!meta.Save(store)) {
            state.SkipWithError("Save failed");
            break;
        }
    }
}
BENCHMARK(BM_FolderSave);

void BM_FolderLoad(benchmark::State& state) {
    const fs::path folder = Folder("folder_load");
    WriteText(folder / "General.txt",
              "SensorID=SN-0042\nSensorName=front stereo pair\nDate=05/03/2024\nTime=09:07:03\n"
              "SWVersion=4.36.10\nFPS=30\n");
    WriteText(folder / "Calibration.txt", "Revision=7\nResolution=Full\n");
    WriteText(folder / "OpticalData.txt", "DeviceData=focal 612.5 611.9; centre 640.2 400.8\n");
    WriteText(folder / "Registers.txt", "ConfigIreg=REG 0x00001000 = 0x00000001\n");
    for (auto _ : state) {
        auto store = IStorage::CreateStorage(IStorage::eFileSystemStorage, folder.string(), "");
        store->Init();
        CRecordingMetaData meta;
        if (!meta.Load(store)) {
            state.SkipWithError("Load failed");
            break;
        }
        benchmark::DoNotOptimize(meta.mConfigIreg.data());
    }
}
BENCHMARK(BM_FolderLoad);

std::string Key(int index) { return "Key" + std::to_string(index); }

// Nanoseconds per lookup of the last run of each order and size, for the summary.
std::map<std::pair<bool, int>, double>& PerLookup() {
    static std::map<std::pair<bool, int>, double> results;
    return results;
}

void Lookups(benchmark::State& state, bool randomOrder) {
    const int records = static_cast<int>(state.range(0));
    const fs::path folder = Folder("lookups_" + std::to_string(records));
    std::string text;
    for (int i = 0; i < records; ++i) {
        text += Key(i) + "=value of record " + std::to_string(i) + "\n";
    }
    WriteText(folder / "Records", text);

    std::vector<std::string> keys;
    for (int i = 0; i < records; ++i) {
        keys.push_back(Key(i));
    }
    if (randomOrder) {
        std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    }
    CFileSystemStorage store(folder.string(), "Records");
    store.Init();
    std::string value;
    for (auto _ : state) {
        for (const std::string& key : keys) {
            if (!store.GetString(value, key)) {
                state.SkipWithError("key not found");
                return;
            }
        }
        benchmark::DoNotOptimize(value.data());
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["ns_per_lookup"] =
        benchmark::Counter(static_cast<double>(state.iterations() * records),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FolderLookupStoredOrder(benchmark::State& state) { Lookups(state, false); }
BENCHMARK(BM_FolderLookupStoredOrder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FolderLookupRandomOrder(benchmark::State& state) { Lookups(state, true); }
BENCHMARK(BM_FolderLookupRandomOrder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Microseconds per save of the last run with and without the flush to disk, for the summary.
std::map<bool, double>& PerSave() {
    static std::map<bool, double> results;
    return results;
}

// A store-sized document replaced the way every writer of the library replaces its file: written
// beside it and renamed into place, once with the flush to disk that makes it survive a power cut and
// once without, so that the cost of durability shows.
void Saves(benchmark::State& state, CAtomicFile::ESync sync) {
    const bool durable = sync == CAtomicFile::ESync::eDurable;
    const fs::path folder = Folder(durable ? "save_durable" : "save_without_sync");
    const std::string target = (folder / "Recording.xml").string();
    const std::string document(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        CAtomicFile file(target);
        if (!file.Open() || !file.Write(document) || !file.Commit(sync)) {
            state.SkipWithError("save failed");
            return;
        }
    }
    state.counters["us_per_save"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SaveDurable(benchmark::State& state) { Saves(state, CAtomicFile::ESync::eDurable); }
BENCHMARK(BM_SaveDurable)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SaveWithoutSync(benchmark::State& state) { Saves(state, CAtomicFile::ESync::eNone); }
BENCHMARK(BM_SaveWithoutSync)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Collects the per-lookup times from the runs so that main can print the comparison.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const auto save = run.counters.find("us_per_save");
            if (save != run.counters.end() && !run.error_occurred) {
                PerSave()[name.find("Durable") != std::string::npos] = save->second.value * 1e6;
            }
            const auto counter = run.counters.find("ns_per_lookup");
            if (counter == run.counters.end() || run.error_occurred) {
                continue;
            }
            const bool random = name.find("RandomOrder") != std::string::npos;
            const int records = std::stoi(name.substr(name.rfind('/') + 1));
            PerLookup()[{random, records}] = counter->second.value * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const int records : {1000, 10000}) {
        const auto stored = PerLookup().find({false, records});
        const auto random = PerLookup().find({true, records});
        if (stored != PerLookup().end() && random != PerLookup().end()) {
            std::printf(
                "%d records: %.1f ns per lookup in stored order, %.1f ns in random order, ratio %.1f\n",
                records, stored->second, random->second, random->second / stored->second);
        }
    }
    const auto small = PerLookup().find({false, 1000});
    const auto large = PerLookup().find({false, 10000});
    if (small != PerLookup().end() && large != PerLookup().end()) {
        std::printf(
            "stored order, 10000 vs 1000 records: %.2f times the time per lookup (1 = linear total)\n",
            large->second / small->second);
    }
    if (PerSave().size() == 2) {
        std::printf("64 KiB save: %.1f us with the flush to disk, %.1f us without, ratio %.1f\n",
                    PerSave()[true], PerSave()[false], PerSave()[true] / PerSave()[false]);
    }
    boost::system::error_code ignored;
    fs::remove_all(fs::current_path() / "storage_bench", ignored);
    return 0;
}
