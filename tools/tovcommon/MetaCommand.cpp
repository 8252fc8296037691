// tovcommon meta show|set, and the metadata step of the demo.
#include <TovCommon/FileSystemStorage.h>
#include <TovCommon/RecordingMetaData.h>
#include <TovCommon/Storage.h>
#include <TovCommon/TiffFile.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "Command.h"
#include "JsonOutput.h"
#include "OutputFile.h"
#include "platform/RegularFile.h"

namespace TovCommonTool {
namespace {

namespace fs = boost::filesystem;
using TovCommon::CRecordingMetaData;
using TovCommon::IStorage;

// The tables of the recording metadata and their keys, in stored order.
const std::vector<std::pair<std::string, std::vector<std::string>>> METADATA_TABLES = {
    {"General", {"SensorID", "SensorName", "Date", "Time", "SWVersion", "FPS"}},
    {"Calibration", {"Revision", "Resolution"}},
    {"OpticalData", {"DeviceData"}},
    {"Registers", {"ConfigIreg"}},
};

const std::string XML_EXTENSION = ".xml";
const std::string RECORDING_METADATA_FILE = "RecordingMetaData.xml";

bool IsXmlStorePath(const fs::path& path) { return path.extension() == XML_EXTENSION; }

// The XML store looks for its document in the working folder before its own folder; running in the
// document's folder makes both the same, so a file of the same name elsewhere is never picked up.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : mSaved(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() {
        boost::system::error_code ignored;
        fs::current_path(mSaved, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path mSaved;
};

// An initialised XML store for the document at file. A document that exists but does not load is a
// Failure unless allowMissing and the file is absent.
std::shared_ptr<IStorage> OpenXmlStore(const fs::path& file, bool allowMissing) {
    auto store =
        IStorage::CreateStorage(IStorage::eXmlStorage, file.parent_path().string(), file.filename().string());
    if (!store->Init() && (fs::exists(file) || !allowMissing)) {
        throw Failure("cannot load XML store " + file.string() +
                      ": missing, unreadable or not a document with exactly one root element");
    }
    return store;
}

// A value on one line, or its further lines indented under the key.
std::string Printable(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        text += value[i];
        if (value[i] == '\n' && i + 1 < value.size()) {
            text += "      ";
        }
    }
    return text;
}

// One table of the metadata as the store has it: each key with its value, or none when missing.
struct TableView {
    std::string name;
    bool present = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> records;
};

// What meta show found: the store read, of which kind, and whether the metadata is complete.
struct StoreView {
    std::string path;
    std::string kind;  // "xml" or "folder"
    std::vector<TableView> tables;
    bool complete = false;
};

TableView ReadTable(IStorage& store, const std::string& table, const std::vector<std::string>& keys) {
    TableView view;
    view.name = table;
    view.present = store.SelectTable(table, false);
    if (!view.present) {
        return view;
    }
    for (const std::string& key : keys) {
        std::string value;
        view.records.emplace_back(
            key, store.GetString(value, key) ? std::optional<std::string>(value) : std::nullopt);
    }
    return view;
}

// storeFor gives the store to read each table from.
std::vector<TableView> ReadTables(const std::function<std::shared_ptr<IStorage>()>& storeFor) {
    std::vector<TableView> tables;
    for (const auto& table : METADATA_TABLES) {
        tables.push_back(ReadTable(*storeFor(), table.first, table.second));
    }
    return tables;
}

void PrintTables(const std::vector<TableView>& tables, const std::string& kind) {
    for (const TableView& table : tables) {
        if (!table.present) {
            std::cout << table.name << ": "
                      << (kind == "xml" ? std::string("(no such table)")
                                        : "(no " + table.name + ".txt or " + table.name + ".csv)")
                      << '\n';
            continue;
        }
        std::cout << table.name << ":\n";
        for (const auto& record : table.records) {
            std::cout << "  " << record.first << " = "
                      << (record.second ? Printable(*record.second) : "(missing)") << '\n';
        }
    }
}

// Prints every metadata key of every table, marking what the store lacks.
void PrintMetadata(const std::shared_ptr<IStorage>& store) {
    PrintTables(ReadTables([&store]() { return store; }), "xml");
}

StoreView ReadXmlStore(const fs::path& file) {
    const WorkingFolder inFolder(file.parent_path());
    const auto store = OpenXmlStore(file, false);
    CRecordingMetaData meta;
    return StoreView{file.string(), "xml", ReadTables([&store]() { return store; }),
                     meta.Load(OpenXmlStore(file, false))};
}

// A folder store appends each selected table file to one text; a fresh store per table keeps a key
// of one table from being found in another.
StoreView ReadFolderStore(const fs::path& folder) {
    const auto freshStore = [&folder]() {
        auto store = IStorage::CreateStorage(IStorage::eFileSystemStorage, folder.string(), "");
        store->Init();
        return store;
    };
    CRecordingMetaData meta;
    return StoreView{folder.string(), "folder", ReadTables(freshStore), meta.Load(freshStore())};
}

void PrintStoreJson(const StoreView& view) {
    nlohmann::json tables = nlohmann::json::object();
    for (const TableView& table : view.tables) {
        if (!table.present) {
            tables[table.name] = nullptr;
            continue;
        }
        nlohmann::json records = nlohmann::json::object();
        for (const auto& record : table.records) {
            records[record.first] = record.second ? nlohmann::json(*record.second) : nlohmann::json(nullptr);
        }
        tables[table.name] = records;
    }
    const nlohmann::json document = {
        {"store", view.path}, {"kind", view.kind}, {"tables", tables}, {"complete", view.complete}};
    PrintJson(document);
}

// A recording folder holds its metadata as RecordingMetaData.xml; a folder without it is a folder store.
StoreView ReadStore(const fs::path& path) {
    if (fs::is_directory(path)) {
        const fs::path recordingFile = path / RECORDING_METADATA_FILE;
        return fs::is_regular_file(recordingFile) ? ReadXmlStore(recordingFile) : ReadFolderStore(path);
    }
    if (IsXmlStorePath(path)) {
        return ReadXmlStore(path);
    }
    throw UsageError("PATH must be a folder store, a recording folder or an XML store ending in .xml: " +
                     path.string());
}

int RunMetaShow(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 1, 1);
    const fs::path path = fs::absolute(arguments.Positional(0, "PATH"));
    const StoreView view = ReadStore(path);
    if (arguments.Has("--json")) {
        PrintStoreJson(view);
        return 0;
    }
    if (view.kind == "xml" && fs::is_directory(path)) {
        std::cout << "reading " << view.path << '\n';
    }
    PrintTables(view.tables, view.kind);
    std::cout << "recording metadata " << (view.complete ? "complete" : "incomplete") << '\n';
    return 0;
}

void SetInXmlStore(const fs::path& file, const std::string& table, const std::string& key,
                   const std::string& value) {
    const WorkingFolder inFolder(file.parent_path());
    const auto store = OpenXmlStore(file, true);
    if (!store->SelectTable(table, false) && !(store->AddTable(table) && store->SelectTable(table, false))) {
        throw Failure("cannot add table " + table + " to " + file.string() + ": its root element is not <" +
                      file.stem().string() + ">");
    }
    if (!store->SetString(key, value)) {
        throw Failure("cannot set " + table + "/" + key + " in " + file.string() + ": it holds a table");
    }
    if (!store->Commit()) {
        throw Failure("cannot write " + file.string());
    }
}

// Position of the separator of a folder-store record line, by the store's rule: the first '=', ','
// or ' ' (in this order of preference) that does not end the line; npos for comments and blank lines.
std::size_t RecordSeparator(const std::string& line) {
    if (line.empty() || line[0] == '#') {
        return std::string::npos;
    }
    for (const char separator : {'=', ',', ' '}) {
        const std::size_t position = line.find(separator);
        if (position != std::string::npos && position + 1 < line.size()) {
            return position;
        }
    }
    return std::string::npos;
}

// Replaces the value of the first record of key in the table file, keeping every other line, or
// appends the record through the store when the key is new.
void SetInFolderStore(const fs::path& folder, const std::string& table, const std::string& key,
                      const std::string& value) {
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos ||
        key.find_first_of("=\r\n") != std::string::npos || key.empty() || key[0] == '#') {
        throw UsageError(
            "a folder store keeps one key=value line per record: the key must be non-empty, "
            "without '=' or a line break and not start with '#', the value non-empty and "
            "on one line");
    }
    const fs::path txt = folder / (table + ".txt");
    const fs::path csv = folder / (table + ".csv");
    const fs::path file = fs::exists(txt) || !fs::exists(csv) ? txt : csv;
    // Read before the store loads it: a store refuses an oversized file as if it were missing and would
    // then replace it with the new record alone.
    const TovCommon::TextFileLimits limits{TovCommon::CFileSystemStorage::MAX_FILE_SIZE,
                                           TovCommon::CFileSystemStorage::MAX_FILE_SIZE};
    std::string original;
    if (fs::exists(file)) {
        const TovCommon::ETextFileStatus status = TovCommon::ReadTextFile(file.string(), limits, original);
        if (status == TovCommon::ETextFileStatus::eNotOpened) {
            throw Failure("cannot open " + file.string() + ": " + TovCommon::DescribeOpenError(errno));
        }
        if (status != TovCommon::ETextFileStatus::eOk) {
            throw Failure("cannot read " + file.string() + ": it " +
                          TovCommon::DescribeTextFileStatus(status, limits) +
                          ", more than a folder store holds");
        }
    }

    auto store =
        IStorage::CreateStorage(IStorage::eFileSystemStorage, folder.string(), file.filename().string());
    std::string old;
    if (!store->Init() || !store->GetString(old, key)) {
        // Committing without a selected table writes the store's own file: the table file plus the record.
        if (!store->SetString(key, value) || !store->Commit()) {
            throw Failure("cannot write " + file.string());
        }
        return;
    }

    std::istringstream in(original);
    std::ostringstream text;
    std::string line;
    bool replaced = false;
    while (std::getline(in, line)) {
        const bool crlf = !line.empty() && line.back() == '\r';
        const std::string content = crlf ? line.substr(0, line.size() - 1) : line;
        const std::size_t separator = RecordSeparator(content);
        if (!replaced && separator != std::string::npos && content.compare(0, separator, key) == 0 &&
            separator == key.size()) {
            line = key + content[separator] + value + (crlf ? "\r" : "");
            replaced = true;
        }
        text << line << (in.eof() ? "" : "\n");
    }
    if (!replaced) {
        throw Failure("cannot find the line of " + key + " in " + file.string());
    }
    // Metadata: the old file or the complete new one, on the disk before the command reports success.
    const std::string edited = text.str();
    OutputFile::Replace(file.string(), edited.data(), edited.size(), "metadata",
                        TovCommon::CAtomicWriter::ESync::eDurable);
}

int RunMetaSet(const std::vector<std::string>& words) {
    const Arguments arguments(words, {}, {"--json"}, 4, 4);
    const fs::path path = fs::absolute(arguments.Positional(0, "PATH"));
    const std::string& table = arguments.Positional(1, "TABLE");
    const std::string& key = arguments.Positional(2, "KEY");
    const std::string& value = arguments.Positional(3, "VALUE");
    if (table.empty()) {
        throw UsageError("TABLE must not be empty");
    }
    if (fs::is_directory(path)) {
        SetInFolderStore(path, table, key, value);
    } else if (IsXmlStorePath(path)) {
        SetInXmlStore(path, table, key, value);
    } else {
        throw UsageError("PATH must be a folder store or an XML store ending in .xml: " + path.string());
    }
    if (arguments.Has("--json")) {
        PrintJson(
            {{"path", path.lexically_normal().string()}, {"table", table}, {"key", key}, {"value", value}});
        return 0;
    }
    std::cout << "set " << table << "/" << key << " in " << path.string() << '\n';
    return 0;
}

const Registration metaShow{
    Command{"meta show", "print the recording metadata of an XML or folder store",
            "usage: tovcommon meta show PATH [--json]\n"
            "Prints the recording metadata, table by table and key by key, of the XML store PATH (a file\n"
            "ending in .xml), of a recording folder PATH (its RecordingMetaData.xml) or of the folder\n"
            "store PATH (a folder of TABLE.txt or TABLE.csv files), and whether it is complete.\n"
            "\noptions:\n"
            "  --json   print the store, its kind, the tables and completeness as one JSON object\n"
            "\nexample:\n"
            "  tovcommon meta show recording/\n",
            RunMetaShow}};

const Registration metaSet{
    Command{"meta set", "set one value in an XML or folder store",
            "usage: tovcommon meta set PATH TABLE KEY VALUE [--json]\n"
            "Sets KEY to VALUE in table TABLE of the store PATH. An XML store (a file ending in .xml) is\n"
            "created when missing and gets the table when it lacks it. In a folder store the line of KEY\n"
            "in TABLE.txt (or TABLE.csv) is replaced, or the record is appended, TABLE.txt being created\n"
            "when neither exists. --json reports the store, TABLE, KEY and VALUE as one JSON object.\n"
            "\nexample:\n"
            "  tovcommon meta set recording/RecordingMetaData.xml General FPS 30\n",
            RunMetaSet}};

// The demo recording's description: taken from the first frame's TIFF tags when the recording step
// left frames, from the register script the registers step wrote, and fixed values otherwise.
CRecordingMetaData DemoMetadata(const DemoContext& context) {
    CRecordingMetaData meta;
    meta.mSensorID = "DEMO-0001";
    meta.mSensorName = "demo sensor";
    meta.mSWVersion = "tovcommon demo";
    meta.mFPS = 30;
    meta.mRevision = 1;
    meta.mResolution = TovCommon::eFull;
    meta.mDeviceData = "focal length 612.5 611.9; optical centre 640.2 400.8; baseline 50.0 mm";

    if (!context.frames.empty()) {
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int bytesPerPixel = 0;
        TovCommon::CTiffFile::ETiffFormat format = TovCommon::CTiffFile::eEmpty;
        TovCommon::CTiffFile::CMetaData tags;
        if (TovCommon::CTiffFile::ReadHeader(context.frames.front(), width, height, bytesPerPixel, format,
                                             tags) == 0) {
            std::cout << "sensor data from " << context.frames.front() << '\n';
            meta.mFrameWidth = width;
            meta.mFrameHeight = height;
            if (tags.SensorID.IsSet()) {
                meta.mSensorID = tags.SensorID.mValue;
            }
            if (tags.SensorName.IsSet()) {
                meta.mSensorName = tags.SensorName.mValue;
            }
            if (tags.CalibrationRevision.IsSet()) {
                meta.mRevision = tags.CalibrationRevision.mValue;
            }
            if (tags.Resolution.IsSet()) {
                meta.mResolution = tags.Resolution.mValue;
            }
            if (tags.OpticalFocalLenLeft.IsSet() && tags.OpticalCenterLeft.IsSet() &&
                tags.OpticalBaseline.IsSet()) {
                std::ostringstream optics;
                optics << "focal length " << tags.OpticalFocalLenLeft.mValue.first << " "
                       << tags.OpticalFocalLenLeft.mValue.second << "; optical centre "
                       << tags.OpticalCenterLeft.mValue.first << " " << tags.OpticalCenterLeft.mValue.second
                       << "; baseline " << tags.OpticalBaseline.mValue;
                meta.mDeviceData = optics.str();
            }
        }
    }
    const fs::path script = fs::path(context.calibrationFolder) / "config.ireg";
    std::ifstream in(script.string(), std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        meta.mConfigIreg = text.str();
        std::cout << "register script from " << script.string() << '\n';
    } else {
        meta.mConfigIreg = "# no register script was recorded\n";
    }
    return meta;
}

void RunMetadataStep(DemoContext& context) {
    const fs::path file = fs::path(context.recordingFolder) / RECORDING_METADATA_FILE;
    fs::create_directories(file.parent_path());
    fs::remove(file);

    CRecordingMetaData saved = DemoMetadata(context);
    {
        const WorkingFolder inFolder(file.parent_path());
        if (!saved.Save(OpenXmlStore(file, true))) {
            throw Failure("cannot save the recording metadata to " + file.string());
        }
    }
    std::cout << "saved the recording metadata to " << file.string() << "\n\n";

    const WorkingFolder inFolder(file.parent_path());
    CRecordingMetaData loaded;
    if (!loaded.Load(OpenXmlStore(file, false))) {
        throw Failure("the recording metadata in " + file.string() + " is incomplete");
    }
    PrintMetadata(OpenXmlStore(file, false));
    if (loaded.mSensorID != saved.mSensorID || loaded.mDate != saved.mDate || loaded.mTime != saved.mTime ||
        loaded.mFPS != saved.mFPS || loaded.mResolution != saved.mResolution ||
        loaded.mConfigIreg != saved.mConfigIreg) {
        throw Failure("the recording metadata loaded back differs from what was saved");
    }
    std::cout << "loaded back: sensor " << loaded.mSensorID << ", recorded " << loaded.mDate << " "
              << loaded.mTime << ", " << loaded.mFPS << " fps, resolution "
              << CRecordingMetaData::ResolutionToText(loaded.mResolution) << '\n';
}

const Registration metadataStep{DemoStep{80, "metadata", RunMetadataStep}};

}  // namespace
}  // namespace TovCommonTool
