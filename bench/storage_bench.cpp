// Save and Load of a recording's metadata through the XML store and the folder store, and GetString of
// every key of a folder store in stored and in random order. Lookups in stored order must cost one
// line read each: their time per lookup stays flat as the store grows, while random order grows with
// it. Also a document replaced with and without the flush to disk that makes a save durable. Prints the
// ratios at the end.
#include <TovCommon/FileSystemStorage.h>
#include <TovCommon/RecordingMetaData.h>
#include <TovCommon/Storage.h>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "platform/AtomicFile.h"

using TovCommon::CAtomicFile;
using TovCommon::CFileSystemStorage;
using TovCommon::CRecordingMetaData;
using TovCommon::IStorage;

namespace {

namespace fs = boost::filesystem;

const char* const TABLES[] = {"General", "Calibration", "OpticalData", "Registers"};

const TovBench::CRemovedAtExit STORAGE_FOLDER("storage_bench");

// A folder below the working folder (a scratch folder when run by the build), emptied first.
fs::path Folder(const std::string& name) {
    const fs::path folder = fs::path(STORAGE_FOLDER.Path()) / name;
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

}  // namespace

std::vector<TovBench::Ratio> TovBench::Ratios() {
    const auto perLookup = [](const std::string& benchmark) { return Side{benchmark, "ns_per_lookup"}; };
    return {
        {"1000 records: per lookup, random/stored order", perLookup("BM_FolderLookupRandomOrder/1000"),
         perLookup("BM_FolderLookupStoredOrder/1000")},
        {"10000 records: per lookup, random/stored order", perLookup("BM_FolderLookupRandomOrder/10000"),
         perLookup("BM_FolderLookupStoredOrder/10000")},
        // 1 means the total time grows linearly with the number of records.
        {"stored order: per lookup, 10000/1000 records", perLookup("BM_FolderLookupStoredOrder/10000"),
         perLookup("BM_FolderLookupStoredOrder/1000")},
        // What the flush to disk costs a durable save.
        {"64 KiB save: with/without the flush to disk",
         {"BM_SaveDurable/65536/real_time", "us_per_save"},
         {"BM_SaveWithoutSync/65536/real_time", "us_per_save"}},
    };
}
