// The key/value stores (a folder of text tables or one XML document) and the recording metadata kept in them.
#include <TovCommon/FileSystemStorage.h>
#include <TovCommon/OsUtilities.h>
#include <TovCommon/RecordingMetaData.h>
#include <TovCommon/Storage.h>

#include <ctime>
#include <memory>

#include "Common.h"

namespace TovCommonPython {

using namespace pybind11::literals;

namespace {

using TovCommon::CRecordingMetaData;
using TovCommon::IStorage;

// A store opened by the Python side: the library's store with what is needed to name its file in errors.
struct Store {
    // Shared, because loading and saving recording metadata hand this very pointer on to the
    // library.
    std::shared_ptr<IStorage> storage;
    // The caller's folder and name joined with a slash. It goes into error messages; nothing is
    // opened through it.
    std::string fileName;
    // What Init returned. False is not a failure here: a new store has nothing to load and can
    // still be filled and committed.
    bool loaded = false;
};

// Factory behind the Python constructor. CreateStorage makes the store for the given kind, then
// Init loads what is there; its result is kept in loaded instead of being raised.
Store OpenStore(int kind, const FilePath& folder, const std::string& name) {
    Store store;
    // The cast relies on the numbers registered for StorageType in RegisterStorage being those of
    // EStorageType. Change them together.
    store.storage = IStorage::CreateStorage(static_cast<IStorage::EStorageType>(kind), folder.value, name);
    store.fileName = folder.value + "/" + name;
    // Other Python threads may run while the store is read. From here to the return nothing may
    // touch a Python object; the arguments are plain C++ values by now.
    py::gil_scoped_release release;
    store.loaded = store.storage->Init();
    return store;
}

// Turns the library's false into KeyError. The selection is state inside the store: Get, Set and
// their unsigned variants name no table and work on the current one, so the order of calls
// matters.
void SelectTable(Store& store, const std::string& table, bool fromCurrent) {
    if (!store.storage->SelectTable(table, fromCurrent)) {
        throw py::key_error(table);
    }
}

// As SelectTable, for a table inside a table. The KeyError names both, so tables A and B give
// "A/B".
void SelectSubTable(Store& store, const std::string& table, const std::string& subTable, bool fromCurrent) {
    if (!store.storage->SelectTableInsertion(table, subTable, fromCurrent)) {
        throw py::key_error(table + "/" + subTable);
    }
}

// Adding does not select: a new table is filled by add_table, then select_table, then set.
void AddTable(Store& store, const std::string& table) {
    if (!store.storage->AddTable(table)) {
        throw py::value_error("the store cannot add the table " + table);
    }
}

// The library's return value decides, not the text, so a key stored with empty text gives an empty
// string while a missing key gives the fallback object itself. The text has to be UTF-8 to become
// a Python string.
py::object Get(Store& store, const std::string& key, const py::object& fallback) {
    std::string value;
    return store.storage->GetString(value, key) ? py::object(py::str(value)) : fallback;
}

// A refused key raises ValueError instead of being dropped silently. The change stays in memory
// until Commit.
void Set(Store& store, const std::string& key, const std::string& value) {
    if (!store.storage->SetString(key, value)) {
        throw py::value_error("the store cannot hold the key " + key);
    }
}

// As in Get, success is told by the return value: a stored 0 comes back as 0 and is not mistaken
// for a missing key.
py::object GetUnsigned(Store& store, const std::string& key, const py::object& fallback) {
    unsigned int value = 0;
    return store.storage->GetValue<unsigned int>(value, key, 0u) ? py::object(py::int_(value)) : fallback;
}

// Numbers below 0 or above 4294967295 do not get this far, as pybind11 refuses the argument with
// TypeError.
void SetUnsigned(Store& store, const std::string& key, unsigned int value) {
    if (!store.storage->SetValue<unsigned int>(value, key)) {
        throw py::value_error("the store cannot hold the key " + key);
    }
}

// Drains the store's own record cursor, which GetNextRecord moves on with each call, into a list.
// The starting point is therefore wherever earlier calls left the store.
py::list Records(Store& store) {
    py::list records;
    std::string key;
    std::string value;
    try {
        while (store.storage->GetNextRecord(key, value)) {
            records.append(py::make_tuple(key, value));
        }
    } catch (const char* reason) {
        // The library throws a bare C string here, which pybind11 would report as an unknown
        // exception; this keeps its reason in a TypeError.
        throw py::type_error(std::string("this store does not list its records: ") + reason);
    }
    return records;
}

// The inner block ends the GIL release before the result is examined, because raising a Python
// error needs the GIL again. Keep RaiseUnwritable outside it.
void Commit(Store& store) {
    bool written = false;
    {
        py::gil_scoped_release release;
        written = store.storage->Commit();
    }
    if (!written) {
        RaiseUnwritable(store.fileName);
    }
}

// Uses the same pattern as Commit: the library reads without the GIL, and the failure is raised
// once it is held again.
void LoadRecordingMetadata(CRecordingMetaData& metadata, const Store& store) {
    bool loaded = false;
    {
        py::gil_scoped_release release;
        loaded = metadata.Load(store.storage);
    }
    if (!loaded) {
        throw py::value_error("store " + store.fileName +
                              ": a table or value of the recording metadata is missing");
    }
}

void SaveRecordingMetadata(CRecordingMetaData& metadata, const Store& store, const py::object& now) {
    // Read before the GIL is released, since now is a Python object. It must be a whole number:
    // pybind11 does not cast a float such as time.time() gives to an integer type.
    const std::time_t when = now.is_none() ? std::time(nullptr) : now.cast<std::time_t>();
    bool saved = false;
    {
        py::gil_scoped_release release;
        saved = metadata.Save(store.storage, when);
    }
    // Save reports one false for several causes, so the kind of store decides which error is the
    // helpful one.
    if (!saved) {
        // A folder store lacks the table files more often than a writable folder.
        if (dynamic_cast<const TovCommon::CFileSystemStorage*>(store.storage.get()) != nullptr) {
            throw py::value_error("folder store " + store.storage->GetStorageDir() +
                                  ": the recording metadata needs the table files General, Calibration, "
                                  "OpticalData and Registers (.txt or .csv) there, as a folder store cannot "
                                  "add tables, and a folder it can write");
        }
        // Reached by stores that are not folder stores; their tables can be added, which leaves
        // writing as the likely cause.
        RaiseUnwritable(store.fileName);
    }
}

// The keys repeat the attribute names bound in RegisterStorage, so a new field has to be added in
// both places. The dict is a snapshot: changing it does not change the metadata.
py::dict RecordingMetadataToDict(const CRecordingMetaData& data) {
    return py::dict("sensor_id"_a = data.mSensorID, "sensor_name"_a = data.mSensorName, "date"_a = data.mDate,
                    "time"_a = data.mTime, "sw_version"_a = data.mSWVersion, "fps"_a = data.mFPS,
                    "revision"_a = data.mRevision, "resolution"_a = EnumOrInt("Resolution", data.mResolution),
                    "frame_width"_a = data.mFrameWidth, "frame_height"_a = data.mFrameHeight,
                    "device_data"_a = data.mDeviceData, "config_ireg"_a = data.mConfigIreg);
}

}  // namespace

// Called once from the module's initialisation. Store is registered before RecordingMetadata, so
// that the signatures pybind11 writes for load and save can show its Python name.
void RegisterStorage(py::module_& module) {
    module.def(
        "remove_leftovers",
        [](const FilePath& folder) {
            // The folder has already been converted to a C++ string, so the cleanup needs no
            // Python object while other threads run.
            py::gil_scoped_release release;
            TovCommon::COsUtilities::RemoveLeftovers(folder.value);
        },
        py::arg("folder") = FilePath{""}, R"doc(
Removes from folder (the temporary folder when empty) the work folders, staging folders and temporary
files that killed runs of the library left: "calib-work-<pid>-*", "*.new-<pid>-*", "*.merge-<pid>-*"
and "*.tmp-<pid>-*" entries of the running user whose process is gone.)doc");
    // OpenStore casts these numbers straight to the library's enumeration, so they are part of the
    // contract and not free to renumber.
    AddIntEnum(module, "StorageType", {{"XML", 0}, {"FILE_SYSTEM", 1}},
               "Kind of store: one XML document, or text tables in a folder.");

    py::class_<Store>(module, "Store", R"doc(
A store of named tables of key/value records. Nothing is written before commit(). One thread at a time.)doc")
        .def(py::init(&OpenStore), py::arg("kind"), py::arg("folder"), py::arg("name"), R"doc(
Opens the store name in folder and loads what it holds; loaded tells whether there was something to
load (a new store starts empty and can still be filled and committed).)doc")
        .def_readonly("loaded", &Store::loaded)
        .def_property_readonly(
            "folder", [](const Store& store) { return FilePath{store.storage->GetStorageDir()}; },
            "The folder of the store.")
        .def("select_table", &SelectTable, py::arg("table"), py::arg("from_current") = false,
             "Makes table current (searched from the top, or from the current table); KeyError when missing.")
        .def("select_sub_table", &SelectSubTable, py::arg("table"), py::arg("sub_table"),
             py::arg("from_current") = false, "Makes sub_table inside table current; KeyError when missing.")
        .def("add_table", &AddTable, py::arg("table"),
             "Creates a table (not selected); ValueError when this store cannot (folder stores never can).")
        .def("get", &Get, py::arg("key"), py::arg("default") = py::none(),
             "The text of key in the current table, or default when it is missing.")
        .def("set", &Set, py::arg("key"), py::arg("value"), "Stores the text under key in the current table.")
        .def("get_uint", &GetUnsigned, py::arg("key"), py::arg("default") = py::none(),
             "The value of key as an unsigned 32-bit number, or default when missing or not such a number.")
        .def("set_uint", &SetUnsigned, py::arg("key"), py::arg("value"),
             "Stores an unsigned 32-bit number under key in the current table.")
        .def("records", &Records, R"doc(
The (key, value) records from the current position on, as a list. TypeError for XML stores, which do
not list their records.)doc")
        .def("commit", &Commit, "Writes the store; OSError when it cannot be written.");

    // The attributes refer directly to the C++ fields, so values set from Python are what save
    // writes, except date and time, which it replaces.
    py::class_<CRecordingMetaData>(module, "RecordingMetadata",
                                   "The metadata of a recording, kept in a store.")
        .def(py::init<>())
        .def_readwrite("sensor_id", &CRecordingMetaData::mSensorID)
        .def_readwrite("sensor_name", &CRecordingMetaData::mSensorName)
        .def_readwrite("date", &CRecordingMetaData::mDate, "DD/MM/YYYY, set by save.")
        .def_readwrite("time", &CRecordingMetaData::mTime, "HH:MM:SS, set by save.")
        .def_readwrite("sw_version", &CRecordingMetaData::mSWVersion)
        .def_readwrite("fps", &CRecordingMetaData::mFPS)
        .def_readwrite("revision", &CRecordingMetaData::mRevision)
        .def_property(
            "resolution",
            [](const CRecordingMetaData& data) { return EnumOrInt("Resolution", data.mResolution); },
            [](CRecordingMetaData& data, uint32_t value) {
                // The number is taken as it is, so a mode without a name in the Python enumeration
                // can still be set.
                data.mResolution = static_cast<TovCommon::EResolution>(value);
            },
            "Resolution mode.")
        .def_readwrite("frame_width", &CRecordingMetaData::mFrameWidth, "Neither stored nor loaded.")
        .def_readwrite("frame_height", &CRecordingMetaData::mFrameHeight, "Neither stored nor loaded.")
        .def_readwrite("device_data", &CRecordingMetaData::mDeviceData)
        .def_readwrite("config_ireg", &CRecordingMetaData::mConfigIreg,
                       "Register script text, stored as it is.")
        .def("to_dict", &RecordingMetadataToDict, "Every field by name.")
        .def("load", &LoadRecordingMetadata, py::arg("store"),
             "Reads the fields from the store; ValueError at the first missing table or value.")
        .def("save", &SaveRecordingMetadata, py::arg("store"), py::arg("now") = py::none(), R"doc(
Sets date and time from now (seconds since the epoch, default: the current time, local time zone),
writes every field to the store and commits it; OSError when the store cannot be written, ValueError
when a folder store lacks a table file (folder stores cannot add tables). Nothing is committed then.)doc");
}

}  // namespace TovCommonPython
