// CIniFile: an INI document addressed by dotted keys, with its list readers.
#include <TovCommon/IniFile.h>

#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/tokenizer.hpp>

#include <fstream>
#include <locale>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace TovCommon {

namespace {

const char LIST_SEPARATORS[] = ", :;";

std::string JoinSectionAndKey(const std::string& section, const std::string& key) {
    return section + "." + key;
}

bool HasDot(const std::string& text) { return text.find('.') != std::string::npos; }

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
    const ETextFileStatus status = ReadTextFile(fileName, DEFAULT_TEXT_FILE_LIMITS, text);
    if (status != ETextFileStatus::eOk) {
        problem = "INI file " + fileName + " " + DescribeTextFileStatus(status, DEFAULT_TEXT_FILE_LIMITS);
        return false;
    }
    try {
        std::istringstream stream(text);
        boost::property_tree::ptree parsed;
        boost::property_tree::ini_parser::read_ini(stream, parsed);
        mTree.swap(parsed);
    } catch (const boost::property_tree::ini_parser_error& error) {
        problem = "INI file " + fileName + " does not parse: " + error.message() + " (line " +
                  std::to_string(error.line()) + ")";
        return false;
    } catch (const std::exception& error) {
        problem = "INI file " + fileName + " does not parse: " + error.what();
        return false;
    }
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
