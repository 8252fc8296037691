// The folder store: an IStorage kept in plain text table files of key=value lines.
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/Storage.h>

#include <array>
#include <sstream>
#include <string>

namespace TovCommon {

// Works on one in-memory text: Init loads the store's own file, SelectTable appends a table file,
// SetString appends records, lookups scan the text and Commit writes all of it back to one file.
//
// Record lines are written as key=value. On reading, a trailing carriage return is dropped, empty
// lines and lines starting with '#' are skipped, and the separator is the first '=' unless there is
// none or it ends the line, then the first ',' under the same rule, then the first ' '. A line without
// a usable separator ends the reading of records; a line longer than 4095 characters is cut there and
// nothing after it is read until the next rescan. A loaded file or record that would otherwise run on
// from a last line without a line end starts on a new line.
class TOVCOMMON_API CFileSystemStorage : public IStorage {
public:
    CFileSystemStorage(const std::string& storageDir, const std::string& storageName);
    ~CFileSystemStorage() override;

    // true without loading anything when storageDir/storageName is a folder; false when that file
    // cannot be opened or is larger than MAX_FILE_SIZE (then left unread); otherwise appends its
    // content to the text and returns true.
    bool Init() override;
    // Writes the whole text to storageDir/<table selected last>, or storageDir/storageName when no
    // table was selected (no extension added), replacing the file in one step: false when it cannot be
    // written completely or is a symbolic link, and the old file then stays as it was.
    bool Commit() override;
    // Remembers table as the current one (also when this fails), then appends storageDir/table.txt, or
    // table.csv when no .txt entry exists, to the text. false when that file cannot be opened or is
    // larger than MAX_FILE_SIZE. The read position does not move; fromCurrent is ignored.
    bool SelectTable(const std::string& table, bool fromCurrent) override;
    // Not supported: always false.
    bool SelectTableInsertion(const std::string& table, const std::string& subTable,
                              bool fromCurrent) override;
    // Not supported: always false.
    bool AddTable(const std::string& table) override;
    // The next record from the read position; false at the end of the text or at a line without a
    // usable separator (that line is consumed).
    bool GetNextRecord(std::string& key, std::string& value) override;
    const std::string& GetStorageDir() const override;
    // Looks the key up in the whole text, case sensitive. The record after the read position is tried
    // first, so keys looked up in stored order cost one line each; otherwise the text is rescanned from
    // its start. After a hit the read position stays after the record found.
    bool GetString(std::string& value, const std::string& key) override;
    // Appends key=value and a line end to the text; true when the text accepted it.
    bool SetString(const std::string& key, const std::string& value) override;

    static constexpr std::size_t LINE_BUFFER_SIZE = 4096;
    // Largest store or table file Init and SelectTable load, in bytes; a larger one counts as a file
    // that cannot be opened and is not read. A store holds a few hundred short records (some KB), and
    // the whole text is kept in memory and rewritten by every Commit.
    static constexpr std::size_t MAX_FILE_SIZE = std::size_t(16) << 20;

private:
    bool AppendFile(const std::string& path);
    void StartNewLineIfNeeded();
    bool ReadLine(std::size_t& length);
    void Rewind();

    std::stringstream mStream;
    std::string mStorageName;
    std::string mStorageDir;
    std::string mCurrentTable;
    // One buffer per store, so that stores used on different threads never share it.
    std::array<char, LINE_BUFFER_SIZE> mLineBuffer{};
    // The text does not end with a line end (a file without a final one was loaded), so the next
    // appended line must start one first or it would merge into that last line.
    bool mNeedsLineEnd = false;
};

}  // namespace TovCommon
