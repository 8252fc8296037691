// One INI document in memory, addressed by dotted keys ("Section.Key"), with a list tokenizer and a
// typed list reader. Reading and writing follow the Boost.PropertyTree INI dialect.
#pragma once

#include <TovCommon/Export.h>

#include <boost/property_tree/ptree.hpp>

#include <string>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CIniFile {
public:
    CIniFile();
    virtual ~CIniFile();

    // false when the file does not exist or its status cannot be read. true otherwise, also when the
    // contents do not parse: the document then keeps what it held before.
    bool Load(const std::string& fileName);
    // Reads and parses the file: true when the document replaced the one held. false otherwise, the
    // document unchanged and problem set to one line naming the file and the cause: missing or not a
    // regular file (a FIFO, a device or a folder is never opened for reading, so this never blocks),
    // larger than 16 MiB, a line longer than 1 MiB, or a syntax error with its line number. Load(fileName)
    // above reads through this and differs only in its result.
    bool Load(const std::string& fileName, std::string& problem);
    // Sets one key in the INI file itself and keeps the rest of the file as it is: comments, blank lines,
    // order and spacing. Only the key's line changes; a new key is added after the last line of its
    // section, spelled like the file's first key line ("key = value" or "key=value"), and a new section
    // at the end of the file. key is "Section.Key", or "Key" for a key before any section; value is one
    // line. A missing file is created (mode 0666 less the umask); an existing one must read as an INI
    // document (see Load with a problem), so that it is never replaced by a file holding only this key.
    // Concurrent calls on one file, in this process or others, take turns: each holds an exclusive lock
    // on the file (flock) while it reads, edits and replaces it, so no change is lost; a call that waits
    // more than 10 seconds for the lock gives up and reports the conflict. The file is replaced in one
    // step and keeps its mode and, as far as the process may set them, its owner and group; a symbolic
    // link at the path is refused. true when done; false otherwise, the file as it was and problem set to
    // one line naming the file and the cause.
    static bool SetValueInFile(const std::string& fileName, const std::string& key, const std::string& value,
                               std::string& problem);

    // true when the document was written. false when the document cannot be written as INI (data
    // nested deeper than section and key, duplicate keys, data on the root) or the file cannot be
    // written completely; any failure leaves an existing file untouched. The file is replaced in one
    // step, so a crash leaves the old or the new document; a symbolic link at the path is refused.
    bool Save(const std::string& fileName) const;

    // Clears value, then sets it to the text of the dotted key when the key exists. A missing key
    // gives true with an empty value; false only when the lookup itself fails.
    bool GetValue(const std::string& key, std::string& value) const;
    // false, value untouched, when section or key contains '.'; else GetValue(section + "." + key).
    bool GetValue(const std::string& section, const std::string& key, std::string& value) const;
    // Stores value under the dotted key, creating section and key when missing. Always true.
    bool SetValue(const std::string& key, const std::string& value);
    // false when section or key contains '.'; else SetValue(section + "." + key, value).
    bool SetValue(const std::string& section, const std::string& key, const std::string& value);

    // Appends to tokens (not cleared first) the pieces of text split at every character of
    // separators. Empty pieces are kept ("1,,2" gives "1", "", "2"; "," gives "", ""); an empty text
    // gives none; pieces are not trimmed. false only when the split raised an exception.
    // Instantiated for std::string.
    template <typename T>
    bool Tokenizer(std::vector<T>& tokens, const std::string& text, const std::string& separators) const;

    // Reads the key's list value, split at ',', ' ', ':' and ';', into array. count is the capacity of
    // array on entry and the number of list items on a successful return. false when count <= 0, the
    // value is missing or empty, or has more items than count (array and count untouched then); false
    // also when an item does not convert, in which case count already holds the number of items and
    // the items before the bad one are stored. An item is decimal digits with an optional sign, a '-'
    // negating modulo 2^32, and must fit 32 bits. Instantiated for unsigned int.
    template <typename T>
    bool GetValue(const std::string& key, T* array, int& count) const;

private:
    boost::property_tree::ptree mTree;
};

}  // namespace TovCommon
