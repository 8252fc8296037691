// The XML store: an IStorage kept in one XML document, tables as elements under a root element named
// after the store and records as elements named after their keys.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/Storage.h>

#include <memory>
#include <string>

namespace TovCommon {

class CXmlParser;

// Layout: <Name><Table><Key>value</Key>...</Table>...</Name> in storageDir/Name.xml. Values are stored
// as element text and come back unchanged (markup characters, quotes, UTF-8, surrounding blanks). A
// table name or key that is not a valid XML name is stored with each offending character written as
// _xHHHH_ (and a '_' that would start such a sequence as _x005F_), so it still round trips; valid
// names are used unchanged. Empty names cannot be stored: operations given one return false.
// All table and record operations work on the document's current position: one current table.
class TOVCOMMON_API CXmlStorage : public IStorage {
public:
    static const std::string XML_EXTENSION;  // ".xml"

    CXmlStorage(const std::string& storageDir, const std::string& storageName);
    ~CXmlStorage() override;
    CXmlStorage(const CXmlStorage&) = delete;
    CXmlStorage& operator=(const CXmlStorage&) = delete;

    // Reduces a storageName ending in ".xml" to its stem. Loads <stem>.xml from the working folder (or
    // the absolute path) when it exists there, else storageDir/<stem>.xml when storageDir has at least
    // two characters. false when nothing could be loaded (missing, unreadable, not well formed, not
    // exactly one root element); the store then starts empty and can still be filled and committed.
    bool Init() override;
    // Writes the document to storageDir/<stem>.xml, replacing the file in one step; true when written
    // completely (on failure, a symbolic link at the path included, the old file stays as it was).
    bool Commit() override;
    // fromCurrent false: enters the root element, then the table. true: looks for the table on the
    // current level (a sub-table of the table selected last). false when an element is missing.
    bool SelectTable(const std::string& table, bool fromCurrent) override;
    // Enters subTable inside table (from the root when fromCurrent is false).
    bool SelectTableInsertion(const std::string& table, const std::string& subTable,
                              bool fromCurrent) override;
    // Appends an empty table element to the root element, creating the root in an empty document; the
    // new table is not selected. false when the document's root element is named otherwise (a second
    // top-level element would make the file impossible to load again).
    bool AddTable(const std::string& table) override;
    // Not implemented: always throws the const char* "TBD".
    bool GetNextRecord(std::string& key, std::string& value) override;
    const std::string& GetStorageDir() const override;
    // The text of the key's element in the current table, true; false with value empty when missing.
    bool GetString(std::string& value, const std::string& key) override;
    // Replaces the text of the key's element in the current table or appends a new one; false when the
    // element holds other elements.
    bool SetString(const std::string& key, const std::string& value) override;

private:
    std::unique_ptr<CXmlParser> mDocument;
    std::string mStorageName;
    std::string mStorageDir;
};

}  // namespace TovCommon
