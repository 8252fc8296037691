// CIniFile: an INI document addressed by dotted keys, with its list readers.
#include <TovCommon/IniFile.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/tokenizer.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <locale>
#include <sstream>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace TovCommon {

namespace {

const char LIST_SEPARATORS[] = ", :;";

std::string JoinSectionAndKey(const std::string& section, const std::string& key) {
    return section + "." + key;
}

bool HasDot(const std::string& text) { return text.find('.') != std::string::npos; }

bool ReadIniText(const std::string& fileName, std::string& text, std::string& problem) {
    const ETextFileStatus status = ReadTextFile(fileName, DEFAULT_TEXT_FILE_LIMITS, text);
    if (status != ETextFileStatus::eOk) {
        problem = "INI file " + fileName + " " + DescribeTextFileStatus(status, DEFAULT_TEXT_FILE_LIMITS);
        return false;
    }
    return true;
}

bool ParseIniText(const std::string& fileName, const std::string& text, boost::property_tree::ptree& tree,
                  std::string& problem) {
    try {
        std::istringstream stream(text);
        boost::property_tree::ini_parser::read_ini(stream, tree);
        return true;
    } catch (const boost::property_tree::ini_parser_error& error) {
        problem = "INI file " + fileName + " does not parse: " + error.message() + " (line " +
                  std::to_string(error.line()) + ")";
    } catch (const std::exception& error) {
        problem = "INI file " + fileName + " does not parse: " + error.what();
    }
    return false;
}

// The text of the dotted key in the INI text, nothing when the text does not parse or lacks the key.
boost::optional<std::string> ParsedValue(const std::string& text, const std::string& key) {
    boost::property_tree::ptree tree;
    std::string ignored;
    if (!ParseIniText("", text, tree, ignored)) {
        return boost::none;
    }
    const auto node = tree.get_child_optional(key);
    return node ? boost::optional<std::string>(node->data()) : boost::none;
}

// --- Editing one key of a file line by line ---------------------------------------------------------
// Saving the tree would rewrite the whole file without its comments and blank lines; a person's file
// keeps everything but the one value that changes.

bool SplitSectionAndKey(const std::string& key, std::string& section, std::string& name,
                        std::string& problem) {
    const size_t dot = key.find('.');
    if (dot == std::string::npos) {
        section.clear();
        name = key;
    } else {
        section = key.substr(0, dot);
        name = key.substr(dot + 1);
    }
    if (name.empty() || (dot != std::string::npos && (section.empty() || HasDot(name)))) {
        problem = "cannot set " + key + ": keys are KEY or SECTION.KEY";
        return false;
    }
    return true;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// A section line as the reader sees it: "[name]" with the name up to the first ']', trimmed.
bool IsSectionLine(const std::string& line, std::string& name) {
    const std::string text = Trimmed(line);
    const size_t end = text.find(']');
    if (text.empty() || text.front() != '[' || end == std::string::npos) {
        return false;
    }
    name = Trimmed(text.substr(1, end - 1));
    return true;
}

bool IsKeyLine(const std::string& line, const std::string& key) {
    const std::string text = Trimmed(line);
    const size_t equals = text.find('=');
    return equals != std::string::npos && text.front() != ';' && text.front() != '#' &&
           Trimmed(text.substr(0, equals)) == key;
}

// The line with its value replaced: the key, the spaces around "=", the indentation and a carriage
// return at the end stay.
std::string WithValue(const std::string& line, const std::string& value) {
    const size_t equals = line.find('=');
    const size_t valueStart = line.find_first_not_of(" \t", equals + 1);
    const bool carriageReturn = !line.empty() && line.back() == '\r';
    return line.substr(
               0, valueStart == std::string::npos ? line.size() - (carriageReturn ? 1 : 0) : valueStart) +
           value + (carriageReturn ? "\r" : "");
}

// The spelling of new key lines follows the file's first key line ("key = value" or "key=value").
std::string NewKeyLine(const std::vector<std::string>& lines, const std::string& key,
                       const std::string& value) {
    for (const auto& line : lines) {
        std::string ignored;
        const size_t equals = line.find('=');
        if (equals != std::string::npos && !IsSectionLine(line, ignored)) {
            const bool spaced = equals > 0 && line[equals - 1] == ' ';
            return key + (spaced ? " = " : "=") + value;
        }
    }
    return key + "=" + value;
}

std::vector<std::string> WithKeySet(std::vector<std::string> lines, const std::string& section,
                                    const std::string& key, const std::string& value) {
    std::string current;
    // After the last non-blank line of the section; the keys before any section start at the top.
    size_t sectionEnd = 0;
    bool sectionSeen = section.empty();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (IsSectionLine(lines[i], name)) {
            current = name;
            if (current == section) {
                sectionSeen = true;
                sectionEnd = i + 1;
            }
            continue;
        }
        if (current != section) {
            continue;
        }
        if (IsKeyLine(lines[i], key)) {
            lines[i] = WithValue(lines[i], value);
            return lines;
        }
        if (!Trimmed(lines[i]).empty()) {
            sectionEnd = i + 1;
        }
    }
    const std::string line = NewKeyLine(lines, key, value);
    if (sectionSeen) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), line);
        return lines;
    }
    if (!lines.empty() && !Trimmed(lines.back()).empty()) {
        lines.emplace_back();
    }
    lines.push_back("[" + section + "]");
    lines.push_back(line);
    return lines;
}

// An exclusive lock on a file that is replaced by a rename while the lock is held. Whoever waited on
// the old file finds on waking that the path names another file now, and locks that one instead.
class CEditLock {
public:
    CEditLock() = default;
    CEditLock(const CEditLock&) = delete;
    CEditLock& operator=(const CEditLock&) = delete;
    ~CEditLock() {
        if (mDescriptor < 0) {
            return;
        }
        // A file this call created for the edit goes again when the edit failed. Only while locked: the
        // lock is what keeps another writer from having replaced it in the meantime.
        if (mCreated && mLocked && !mKept) {
            ::unlink(mPath.c_str());
        }
        ::close(mDescriptor);
    }

    // Opens (creating when missing) and locks the file at path; false with problem set when it is not a
    // regular file, cannot be opened or stays locked by another writer for too long.
    bool Acquire(const std::string& path, std::string& problem) {
        mPath = path;
        const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
        for (;;) {
            if (!Open(problem)) {
                return false;
            }
            if (!WaitForLock(deadline)) {
                problem = errno == EWOULDBLOCK
                              ? "INI file " + path +
                                    " is being changed by another writer (still locked after " +
                                    std::to_string(LOCK_WAIT.count()) + " s); try again"
                              : "cannot lock INI file " + path + ": " + std::strerror(errno);
                return false;
            }
            struct stat opened {};
            struct stat named {};
            if (::fstat(mDescriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
                mLocked = true;
                return true;
            }
            // Replaced or removed by the writer that held the lock: the path's file now is another one.
            ::close(mDescriptor);
            mDescriptor = -1;
            mCreated = false;
        }
    }

    // The edit was committed: a file created for it stays.
    void Keep() { mKept = true; }

private:
    static constexpr std::chrono::seconds LOCK_WAIT{10};

    bool Open(std::string& problem) {
        // O_NONBLOCK: a FIFO put in the file's place must not block the open.
        mDescriptor = ::open(mPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (mDescriptor < 0 && errno == ENOENT) {
            mDescriptor = ::open(mPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            mCreated = mDescriptor >= 0;
            if (mDescriptor < 0 && errno == EEXIST) {
                return Open(problem);
            }
        }
        struct stat status {};
        if (mDescriptor >= 0 && ::fstat(mDescriptor, &status) == 0 && S_ISREG(status.st_mode)) {
            return true;
        }
        if (mDescriptor >= 0) {
            problem = "INI file " + mPath + " " +
                      DescribeTextFileStatus(ETextFileStatus::eNotOpened, DEFAULT_TEXT_FILE_LIMITS) +
                      (S_ISDIR(status.st_mode) ? ": it is a folder" : ": it is a FIFO, a device or a socket");
        } else if (errno == ELOOP) {
            problem = "INI file " + mPath + " is a symbolic link; name the file it points to";
        } else {
            problem = "cannot open INI file " + mPath + ": " + std::strerror(errno);
        }
        return false;
    }

    // Polls: flock cannot wait with a time limit.
    bool WaitForLock(std::chrono::steady_clock::time_point deadline) const {
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(mDescriptor, LOCK_EX | LOCK_NB) == 0) {
                return true;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }

    std::string mPath;
    int mDescriptor = -1;
    bool mCreated = false;
    bool mLocked = false;
    bool mKept = false;
};

}  // namespace

CIniFile::CIniFile() = default;

CIniFile::~CIniFile() = default;

bool CIniFile::Load(const std::string& fileName) {
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(fileName, error);
    if (error || !boost::filesystem::exists(status)) {
        return false;
    }
    // A document that cannot be read or does not parse leaves the one already held in place.
    std::string ignored;
    Load(fileName, ignored);
    return true;
}

bool CIniFile::Load(const std::string& fileName, std::string& problem) {
    std::string text;
    boost::property_tree::ptree parsed;
    if (!ReadIniText(fileName, text, problem) || !ParseIniText(fileName, text, parsed, problem)) {
        return false;
    }
    mTree.swap(parsed);
    return true;
}

bool CIniFile::SetValueInFile(const std::string& fileName, const std::string& key, const std::string& value,
                              std::string& problem) {
    std::string section;
    std::string name;
    if (!SplitSectionAndKey(key, section, name, problem)) {
        return false;
    }
    if (value.find_first_of("\r\n") != std::string::npos) {
        problem = "cannot set " + key + " in INI file " + fileName + ": the value must be one line";
        return false;
    }
    CEditLock lock;
    std::string text;
    boost::property_tree::ptree parsed;
    if (!lock.Acquire(fileName, problem) || !ReadIniText(fileName, text, problem) ||
        !ParseIniText(fileName, text, parsed, problem)) {
        return false;
    }
    const std::string edited = JoinLines(WithKeySet(SplitLines(text), section, name, value));
    // The edit works on lines, the reader on its own rules: a key or a value that the reader would take
    // apart differently ("a=b" as a key, a section name with ']') must not reach the file.
    const auto readBack = ParsedValue(edited, key);
    if (!readBack || *readBack != boost::algorithm::trim_copy(value)) {
        problem = "cannot set " + key + " in INI file " + fileName +
                  ": the key or the value cannot be written as an INI line";
        return false;
    }
    if (!ReplaceFileContents(fileName, edited)) {
        problem = "cannot write INI file " + fileName + ": " + std::strerror(errno);
        return false;
    }
    lock.Keep();
    return true;
}

bool CIniFile::Save(const std::string& fileName) const {
    try {
        // Rendering into memory first: the writer validates the tree while it writes, and a rejected
        // tree must not leave a truncated file behind.
        std::ostringstream text;
        boost::property_tree::ini_parser::write_ini(text, mTree, 0);
        return ReplaceFileContents(fileName, text.str());
    } catch (const std::exception&) {
        return false;
    }
}

bool CIniFile::GetValue(const std::string& key, std::string& value) const {
    value.clear();
    try {
        const auto node = mTree.get_child_optional(key);
        if (node) {
            value = node->data();
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CIniFile::GetValue(const std::string& section, const std::string& key, std::string& value) const {
    if (HasDot(section) || HasDot(key)) {
        return false;
    }
    return GetValue(JoinSectionAndKey(section, key), value);
}

bool CIniFile::SetValue(const std::string& key, const std::string& value) {
    mTree.put(key, value);
    return true;
}

bool CIniFile::SetValue(const std::string& section, const std::string& key, const std::string& value) {
    if (HasDot(section) || HasDot(key)) {
        return false;
    }
    return SetValue(JoinSectionAndKey(section, key), value);
}

template <typename T>
bool CIniFile::Tokenizer(std::vector<T>& tokens, const std::string& text,
                         const std::string& separators) const {
    try {
        const boost::char_separator<char> separator(separators.c_str(), "", boost::keep_empty_tokens);
        const boost::tokenizer<boost::char_separator<char>> pieces(text, separator);
        for (const std::string& piece : pieces) {
            tokens.push_back(boost::lexical_cast<T>(piece));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <typename T>
bool CIniFile::GetValue(const std::string& key, T* array, int& count) const {
    if (count <= 0) {
        return false;
    }
    std::string text;
    if (!GetValue(key, text) || text.empty()) {
        return false;
    }
    std::vector<std::string> tokens;
    if (!Tokenizer(tokens, text, LIST_SEPARATORS)) {
        return false;
    }
    if (static_cast<size_t>(count) < tokens.size()) {
        return false;
    }
    count = static_cast<int>(tokens.size());
    for (size_t index = 0; index < tokens.size(); ++index) {
        try {
            array[index] = boost::lexical_cast<T>(tokens[index]);
        } catch (const boost::bad_lexical_cast&) {
            return false;
        }
    }
    return true;
}

template TOVCOMMON_API bool CIniFile::Tokenizer<std::string>(std::vector<std::string>&, const std::string&,
                                                             const std::string&) const;
template TOVCOMMON_API bool CIniFile::GetValue<unsigned int>(const std::string&, unsigned int*, int&) const;

}  // namespace TovCommon
