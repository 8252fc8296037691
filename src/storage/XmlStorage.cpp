// The XML store: tables and records as elements of one document.
#include <TovCommon/XmlStorage.h>

#include <boost/filesystem.hpp>

#include <cstdio>

#include "storage/XmlParser.h"

namespace TovCommon {

namespace fs = boost::filesystem;

const std::string CXmlStorage::XML_EXTENSION = ".xml";

namespace {

// Plain ranges rather than <cctype>, whose answers depend on the C locale.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool IsNameStart(unsigned char c) {
    // Bytes of multi-byte UTF-8 characters pass: letters of other scripts are name characters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

// "_x" followed by four hexadecimal digits and "_" at position: an escape sequence, so a literal
// occurrence must be escaped itself to keep names reversible.
bool StartsEscape(const std::string& text, std::size_t position) {
    if (text.compare(position, 2, "_x") != 0 || position + 7 > text.size() || text[position + 6] != '_') {
        return false;
    }
    for (std::size_t i = position + 2; i < position + 6; ++i) {
        if (!IsHexDigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Table names and keys become element names; one that is no XML name ("Frame Rate", "a<b", "3D")
// would make Commit write a document that cannot be loaded again, so its offending bytes are written
// as _xHHHH_ ("Frame_x0020_Rate"). Valid names stay as they are.
std::string ElementName(const std::string& text) {
    std::string name;
    name.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool allowed =
            (i == 0 ? IsNameStart(c) : IsNameChar(c)) && !(c == '_' && StartsEscape(text, i));
        if (allowed) {
            name += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "_x%04X_", static_cast<unsigned int>(c));
            name += escape;
        }
    }
    return name;
}

}  // namespace

CXmlStorage::CXmlStorage(const std::string& storageDir, const std::string& storageName)
    : mDocument(new CXmlParser()), mStorageName(storageName), mStorageDir(storageDir) {}

CXmlStorage::~CXmlStorage() = default;

bool CXmlStorage::Init() {
    std::string fileName = mStorageName;
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.compare(dot, std::string::npos, XML_EXTENSION) != 0) {
        fileName += XML_EXTENSION;
    } else {
        mStorageName.erase(mStorageName.size() - XML_EXTENSION.size());
    }

    boost::system::error_code error;
    if (fs::exists(fileName, error) && mDocument->Load(fileName)) {
        return true;
    }
    if (mStorageDir.size() < 2) {
        return false;
    }
    return mDocument->Load((fs::path(mStorageDir) / fileName).string());
}

bool CXmlStorage::Commit() {
    return mDocument->Save((fs::path(mStorageDir) / (mStorageName + XML_EXTENSION)).string());
}

bool CXmlStorage::SelectTable(const std::string& table, bool fromCurrent) {
    if (table.empty()) {
        return false;
    }
    if (!fromCurrent) {
        mDocument->x_SetPos(CXmlParser::Pos(), CXmlParser::Pos(), CXmlParser::Pos());
        if (mStorageName.empty() || !mDocument->FindElem(ElementName(mStorageName)) ||
            !mDocument->IntoElem()) {
            return false;
        }
    }
    return mDocument->FindElem(ElementName(table)) && mDocument->IntoElem();
}

bool CXmlStorage::SelectTableInsertion(const std::string& table, const std::string& subTable,
                                       bool fromCurrent) {
    if (!fromCurrent && !SelectTable(table, false)) {
        return false;
    }
    return !subTable.empty() && mDocument->FindElem(ElementName(subTable)) && mDocument->IntoElem();
}

bool CXmlStorage::AddTable(const std::string& table) {
    if (mStorageName.empty() || table.empty()) {
        return false;
    }
    const std::string root = ElementName(mStorageName);
    mDocument->x_SetPos(CXmlParser::Pos(), CXmlParser::Pos(), CXmlParser::Pos());
    // In a document whose root is named otherwise the facility refuses the second top-level element.
    if (!mDocument->FindElem(root) && !mDocument->x_AddElem(root, nullptr, 0)) {
        return false;
    }
    return mDocument->IntoElem() && mDocument->x_AddElem(ElementName(table), nullptr, 0);
}

bool CXmlStorage::GetNextRecord(std::string& /*key*/, std::string& /*value*/) { throw "TBD"; }

const std::string& CXmlStorage::GetStorageDir() const { return mStorageDir; }

bool CXmlStorage::GetString(std::string& value, const std::string& key) {
    value.clear();
    if (key.empty()) {
        return false;
    }
    mDocument->x_SetPos(mDocument->GetParentPos(), CXmlParser::Pos(), CXmlParser::Pos());
    if (!mDocument->FindElem(ElementName(key))) {
        return false;
    }
    value = mDocument->x_GetData(mDocument->GetMainPos());
    return true;
}

bool CXmlStorage::SetString(const std::string& key, const std::string& value) {
    if (key.empty()) {
        return false;
    }
    const std::string name = ElementName(key);
    mDocument->x_SetPos(mDocument->GetParentPos(), CXmlParser::Pos(), CXmlParser::Pos());
    if (mDocument->FindElem(name)) {
        return mDocument->x_SetData(mDocument->GetMainPos(), value, 0);
    }
    return mDocument->x_AddElem(name, &value, 0);
}

}  // namespace TovCommon
