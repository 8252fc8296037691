// Merging a base calibration folder with an overlay that re-calibrates some of its tables.
#include <TovCommon/CalibrationDataImp.h>
#include <TovCommon/CalibrationTablesUtilities.h>
#include <TovCommon/RegistersSet.h>
#include <TovCommon/YamlUtilities.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/yaml.h>

#include <exception>
#include <sstream>

#include "calibration/CalibrationFileNames.h"
#include "calibration/CalibrationStatus.h"
#include "platform/AtomicFile.h"
#include "platform/FileCopy.h"
#include "platform/RegularFile.h"

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace TovCommon {

namespace {

using namespace CalibrationFileNames;

// Looks only at the last component and the extension, so a table is recognised at whatever depth
// of the calibration it lies. The comparison is exact, letter case included.
bool IsOverlayTable(const fs::path& file) {
    const fs::path name = file.filename();
    return name == TEMPERATURE_FILE || name == DSR_FILE || file.extension() == TABLE_EXTENSION;
}

// What lies at a path without following a link; not_found when nothing is there or it cannot be read.
fs::file_type EntryType(const fs::path& path) {
    boost::system::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return error ? fs::file_not_found : status.type();
}

// Drops the error on purpose: each caller goes on to CopyTable with the same target, and the
// result of that copy decides what is reported.
void CreateParentFolders(const fs::path& file) {
    boost::system::error_code ignored;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ignored);
    }
}

// Copies a regular file. A link is refused rather than followed, so neither tree can pull an outside file
// into the merged calibration.
bool CopyTable(const fs::path& source, const fs::path& target, EExistingTarget existing) {
    // The type is tested first, so a missing source or a folder also gives false without a copy
    // being tried.
    return EntryType(source) == fs::regular_file &&
           CopyRegularFile(source.string(), target.string(), existing);
}

// Parent folders of an output file; true when they exist afterwards.
bool PrepareOutputFolder(const fs::path& output) {
    // A bare file name such as "out.ini" goes to the working folder, and there is no parent path
    // to create.
    if (!output.has_parent_path()) {
        return true;
    }
    boost::system::error_code error;
    fs::create_directories(output.parent_path(), error);
    // The error code decides, not the return value of create_directories, which is also false when
    // the folders were there already.
    return !error;
}

}  // namespace

// Walks the base tree, which alone decides what files the output gets: a file found only in the
// overlay is not picked up here. The first failure ends the walk and leaves in the output what was
// written so far. A base that cannot be opened as a folder throws instead of giving a code.
int CCalibrationTablesUtilities::MergeCalibration(const boost::filesystem::path& base,
                                                  const boost::filesystem::path& overlay,
                                                  const boost::filesystem::path& output,
                                                  std::string /*name*/) {
    for (fs::recursive_directory_iterator entry(base), end; entry != end; ++entry) {
        // Purely textual: for base "/cal/base" the entry "/cal/base/HW/t" gives "HW/t", which then
        // names the same place under the output and the overlay.
        const fs::path relative = entry->path().lexically_relative(base);
        const fs::path target = output / relative;
        const fs::path overlayFile = overlay / relative;
        // The entry's own type, not that of a link's target. A link in the base therefore matches
        // neither branch below and is left out of the output.
        const fs::file_type type = entry->symlink_status().type();

        if (type == fs::regular_file) {
            const fs::path name = relative.filename();
            if (name == CCalibrationDataImp::OPTICAL_DATA_FILE_NAME) {
                // The link test comes first, so a linked overlay file is never opened. The
                // detailed code is folded into one: YAML_NOT_WRITTEN (18) from the merge leaves
                // here as YAML_MERGE_FAILED (1).
                if (EntryType(overlayFile) == fs::symlink_file ||
                    MergeSystemParametersFiles(entry->path(), overlayFile, target) != CalibrationStatus::OK) {
                    return CalibrationStatus::YAML_MERGE_FAILED;
                }
            } else if (name == CRegistersSet::ZELKOR_PARAMETERS_FILE_NAME) {
                if (EntryType(overlayFile) == fs::symlink_file ||
                    MergeZelkorCalibrationParamsFile(entry->path(), overlayFile, target) !=
                        CalibrationStatus::OK) {
                    return CalibrationStatus::INI_MERGE_FAILED;
                }
            } else if (IsOverlayTable(relative)) {
                CreateParentFolders(target);
                // Anything at the overlay path wins, even a link or a folder. CopyTable then
                // refuses it and the merge fails, rather than quietly falling back to the base
                // table.
                const fs::path& source =
                    EntryType(overlayFile) != fs::file_not_found ? overlayFile : entry->path();
                if (!CopyTable(source, target, EExistingTarget::eFail)) {
                    return CalibrationStatus::OVERLAY_TABLE_NOT_COPIED;
                }
            } else {
                CreateParentFolders(target);
                // Other files come from the base alone; an overlay file at the same relative path
                // has no effect.
                if (!CopyTable(entry->path(), target, EExistingTarget::eFail)) {
                    return CalibrationStatus::BASE_FILE_NOT_COPIED;
                }
            }
        } else if (type == fs::directory_file && relative.filename() == HW_FOLDER) {
            // Other folders appear only as parents of copied files, so an empty one is lost. This
            // one is made explicitly and exists in the output even when it holds nothing.
            boost::system::error_code error;
            fs::create_directories(target, error);
            if (error) {
                return CalibrationStatus::HW_FOLDER_NOT_CREATED;
            }
        }
    }
    return CalibrationStatus::OK;
}

// Works in two passes: the plain merge, then the overlay's tables laid over its result. Any
// failure code of the first pass, 1 to 5, comes out as CALIBRATION_MERGE_FAILED (19).
int CCalibrationTablesUtilities::MergeCalibrationForCCD(const boost::filesystem::path& base,
                                                        const boost::filesystem::path& overlay,
                                                        const boost::filesystem::path& output,
                                                        std::string name) {
    if (MergeCalibration(base, overlay, output, std::move(name)) != CalibrationStatus::OK) {
        return CalibrationStatus::CALIBRATION_MERGE_FAILED;
    }
    // Walking the overlay this time brings in tables that the base does not have.
    for (fs::recursive_directory_iterator entry(overlay), end; entry != end; ++entry) {
        if (entry->symlink_status().type() != fs::regular_file ||
            entry->path().extension() != TABLE_EXTENSION) {
            continue;
        }
        const fs::path target = output / entry->path().lexically_relative(overlay);
        CreateParentFolders(target);
        // The output holds only what the merge wrote; a link there is not ours, so it is replaced
        // rather than written through.
        if (EntryType(target) == fs::symlink_file) {
            boost::system::error_code ignored;
            fs::remove(target, ignored);
        }
        // Replacing is needed here, since the first pass has already written each table that the
        // base has too.
        if (!CopyTable(entry->path(), target, EExistingTarget::eReplace)) {
            return CalibrationStatus::OVERLAY_TABLE_NOT_COPIED;
        }
    }
    return CalibrationStatus::OK;
}

// Has no try block, unlike the INI merge below, so an exception from reading or merging passes
// through MergeCalibration to its caller.
int CCalibrationTablesUtilities::MergeSystemParametersFiles(const boost::filesystem::path& base,
                                                            const boost::filesystem::path& overlay,
                                                            const boost::filesystem::path& output) {
    YAML::Node merged = CYamlUtilities::LoadFile(base.string());
    const YAML::Node overlayDocument = CYamlUtilities::LoadFile(overlay.string());
    CYamlUtilities::Merge(merged, overlayDocument);
    // Done only after both documents are loaded and merged, so an exception there leaves no new
    // folder behind.
    if (!PrepareOutputFolder(output)) {
        return CalibrationStatus::OUTPUT_FOLDER_NOT_CREATED;
    }
    CAtomicOutputStream out(output.string());
    if (!out.Open()) {
        return CalibrationStatus::YAML_NOT_WRITTEN;
    }
    out << merged;
    // A full disk must not pass for a merged calibration, nor cut an older output.
    return out.Commit() ? CalibrationStatus::OK : CalibrationStatus::YAML_NOT_WRITTEN;
}

// The overlay tree becomes the result and the base only fills its gaps. With x=1 and y=2 in a base
// section and x=5 in the same overlay section, the output has x=5 and y=2.
int CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(const boost::filesystem::path& base,
                                                                  const boost::filesystem::path& overlay,
                                                                  const boost::filesystem::path& output) {
    try {
        pt::ptree baseTree;
        pt::ptree overlayTree;
        // Read within the INI reader's bounds: an oversized file fails the merge unread.
        std::string baseText;
        std::string overlayText;
        if (ReadTextFile(base.string(), DEFAULT_TEXT_FILE_LIMITS, baseText) != ETextFileStatus::eOk ||
            ReadTextFile(overlay.string(), DEFAULT_TEXT_FILE_LIMITS, overlayText) != ETextFileStatus::eOk) {
            return CalibrationStatus::INI_NOT_MERGED;
        }
        std::istringstream baseInput(baseText);
        std::istringstream overlayInput(overlayText);
        // Malformed text or a duplicate key throws here and ends as INI_NOT_MERGED through the
        // catch below.
        pt::read_ini(baseInput, baseTree);
        pt::read_ini(overlayInput, overlayTree);
        // Top-level keys of the base have no children, so only keys inside sections are carried over.
        for (const auto& section : baseTree) {
            for (const auto& key : section.second) {
                // Looked up inside the key loop so that a section is added only when it has a key
                // to carry. One level up, a top-level base key would be added as an empty section.
                auto overlaySection = overlayTree.find(section.first);
                if (overlaySection == overlayTree.not_found()) {
                    overlayTree.push_back(pt::ptree::value_type(section.first, pt::ptree()));
                    // Searched again because push_back returns a plain iterator, while find and
                    // not_found use the associative kind.
                    overlaySection = overlayTree.find(section.first);
                }
                // A reference into overlayTree, so the keys added below land in the tree that is
                // written.
                pt::ptree& keys = overlaySection->second;
                // find takes the name literally, whereas a path lookup would split a key such as
                // "a.b" at the dot.
                if (keys.find(key.first) == keys.not_found()) {
                    keys.push_back(pt::ptree::value_type(key.first, pt::ptree(key.second.data())));
                }
            }
        }
        if (!PrepareOutputFolder(output)) {
            return CalibrationStatus::OUTPUT_FOLDER_NOT_CREATED;
        }
        // Formatted in memory first, so an exception from write_ini leaves an existing output file
        // untouched.
        std::ostringstream text;
        pt::write_ini(text, overlayTree);
        if (!ReplaceFileContents(output.string(), text.str())) {
            return CalibrationStatus::INI_NOT_MERGED;
        }
    } catch (const std::exception&) {
        return CalibrationStatus::INI_NOT_MERGED;
    }
    return CalibrationStatus::OK;
}

// Compares the sorted relative paths of the two trees, not the bytes: files with equal names and
// different contents still give OK.
int CCalibrationTablesUtilities::ValidateMergedCalibration(const boost::filesystem::path& first,
                                                           const boost::filesystem::path& second) {
    // Needed because GetFolderContents returns an empty list for a path that is no folder, so two
    // missing folders would otherwise count as equal.
    if (!fs::is_directory(first) || !fs::is_directory(second)) {
        return CalibrationStatus::NOT_A_FOLDER;
    }
    return GetFolderContents(first.string()) == GetFolderContents(second.string())
               ? CalibrationStatus::OK
               : CalibrationStatus::FOLDER_CONTENTS_DIFFER;
}

}  // namespace TovCommon
