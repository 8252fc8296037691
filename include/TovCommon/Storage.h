// The key/value store of named tables (IStorage), its factory and its typed accessors.
#pragma once

#include <TovCommon/Export.h>

#include <cstdint>
#include <memory>
#include <string>

namespace TovCommon {

// A store holds named tables; a table holds records, each a key and a text value. The expected order
// of calls is CreateStorage, Init once, any number of table and record operations, then Commit.
// Nothing is written before Commit and destroying a store does not commit it. A store is not
// synchronised: one thread at a time.
class TOVCOMMON_API IStorage {
public:
    enum EStorageType : int32_t {
        eXmlStorage = 0,         // one XML document (CXmlStorage)
        eFileSystemStorage = 1,  // text files in a folder (CFileSystemStorage); any non-zero value
    };

    virtual ~IStorage();

    // Loads the store's existing content; true when it was loaded. A store whose load failed can still
    // be filled and committed.
    virtual bool Init() = 0;
    // Writes the store; true when written.
    virtual bool Commit() = 0;
    // Makes the table current. fromCurrent true looks for it from the current position, false from the
    // top of the store.
    virtual bool SelectTable(const std::string& table, bool fromCurrent) = 0;
    // Makes the sub-table inside table current; fromCurrent as for SelectTable.
    virtual bool SelectTableInsertion(const std::string& table, const std::string& subTable,
                                      bool fromCurrent) = 0;
    // Creates a table; true when created.
    virtual bool AddTable(const std::string& table) = 0;
    // Delivers the next record; key and value change only when true is returned.
    virtual bool GetNextRecord(std::string& key, std::string& value) = 0;
    virtual const std::string& GetStorageDir() const = 0;
    // Looks key up in the current table: true with its value, false with value empty.
    virtual bool GetString(std::string& value, const std::string& key) = 0;
    // Stores the record in the current table; true when stored.
    virtual bool SetString(const std::string& key, const std::string& value) = 0;

    // Typed read, for std::string and unsigned int. true with the stored value; false with value set to
    // defaultValue when the key is missing, its text is empty or (unsigned int) it is not a whole
    // decimal number that fits 32 bits. A leading '-' negates modulo 2^32 ("-1" gives 4294967295); the
    // global locale's thousands separator is accepted when that locale groups digits.
    template <typename T>
    bool GetValue(T& value, const std::string& key, const T& defaultValue);
    // Typed write, for std::string and unsigned int (decimal, grouped as the global locale groups
    // digits); the result of SetString.
    template <typename T>
    bool SetValue(const T& value, const std::string& key);

    // A new store that is not yet initialised: an XML store for eXmlStorage, a folder store for every
    // other value. Nothing is read or created on disk.
    static std::shared_ptr<IStorage> CreateStorage(EStorageType type, const std::string& storageDir,
                                                   const std::string& storageName);
};

template <>
TOVCOMMON_API bool IStorage::GetValue<std::string>(std::string& value, const std::string& key,
                                                   const std::string& defaultValue);
template <>
TOVCOMMON_API bool IStorage::GetValue<unsigned int>(unsigned int& value, const std::string& key,
                                                    const unsigned int& defaultValue);
template <>
TOVCOMMON_API bool IStorage::SetValue<std::string>(const std::string& value, const std::string& key);
template <>
TOVCOMMON_API bool IStorage::SetValue<unsigned int>(const unsigned int& value, const std::string& key);

}  // namespace TovCommon
