// The XML store's document on pugixml.
#include "storage/XmlParser.h"

#include <boost/filesystem.hpp>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/AtomicFile.h"

namespace TovCommon {

namespace {

// parse_doctype keeps a document type declaration as an opaque node; pugixml never expands entities
// declared in it, whatever the flags. parse_ws_pcdata_single keeps a value made only of blanks (the
// only child of its element) while dropping the line breaks between elements. parse_fragment keeps
// text outside the root element, which pugixml otherwise drops silently, so that HasSingleRoot can
// refuse it.
const unsigned int PARSE_OPTIONS = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata_single |
                                   pugi::parse_fragment;
const unsigned int FORMAT_OPTIONS = pugi::format_indent | pugi::format_no_declaration;
// One element per line, no indentation.
const char* const INDENT = "";

bool IsText(const pugi::xml_node& node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

bool IsBlank(const char* text) { return text[std::strspn(text, " \t\r\n")] == '\0'; }

// Well-formed means one root element and nothing but markup and blanks beside it.
bool HasSingleRoot(const pugi::xml_document& document) {
    int elements = 0;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            ++elements;
        } else if (node.type() == pugi::node_cdata ||
                   (node.type() == pugi::node_pcdata && !IsBlank(node.value()))) {
            return false;
        }
    }
    return elements == 1;
}

bool ReadRegularFile(const std::string& fileName, std::vector<char>& bytes) {
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    if (!fs::is_regular_file(fileName, error)) {
        return false;
    }
    const boost::uintmax_t size = fs::file_size(fileName, error);
    if (error || size > CXmlParser::MAX_DOCUMENT_SIZE) {
        return false;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return false;
    }
    // Reading exactly the size taken above keeps a file that grows meanwhile within the bound.
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

}  // namespace

CXmlParser::CXmlParser() { x_SetPos(Pos(), Pos(), Pos()); }

CXmlParser::~CXmlParser() = default;

bool CXmlParser::Load(const std::string& fileName) {
    mDocument.reset();
    x_SetPos(Pos(), Pos(), Pos());

    std::vector<char> bytes;
    if (!ReadRegularFile(fileName, bytes)) {
        return false;
    }
    const pugi::xml_parse_result result =
        mDocument.load_buffer(bytes.data(), bytes.size(), PARSE_OPTIONS, pugi::encoding_auto);
    if (!result || !HasSingleRoot(mDocument)) {
        mDocument.reset();
        return false;
    }
    // The tree is UTF-8 now whatever the file was, and Save writes UTF-8: a declaration that named
    // another encoding would make the saved file lie about itself.
    const pugi::xml_node declaration = mDocument.first_child();
    if (declaration.type() == pugi::node_declaration && declaration.attribute("encoding")) {
        declaration.attribute("encoding").set_value("UTF-8");
    }
    x_SetPos(Pos(), Pos(), Pos());
    return true;
}

bool CXmlParser::Save(const std::string& fileName) const {
    CAtomicOutputStream out(fileName);
    if (!out.Open()) {
        return false;
    }
    mDocument.save(out, INDENT, FORMAT_OPTIONS, pugi::encoding_utf8);
    return out.Commit();
}

void CXmlParser::x_SetPos(Pos parent, Pos main, Pos child) {
    mParent = parent ? parent : Pos(mDocument);
    mMain = main;
    mChild = child;
}

bool CXmlParser::FindElem(const std::string& name) {
    Pos node = mMain ? mMain.next_sibling() : mParent.first_child();
    for (; node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && name == node.name()) {
            mMain = node;
            mChild = Pos();
            return true;
        }
    }
    return false;
}

bool CXmlParser::IntoElem() {
    if (!mMain) {
        return false;
    }
    mParent = mMain;
    mMain = Pos();
    mChild = Pos();
    return true;
}

bool CXmlParser::x_AddElem(const std::string& name, const std::string* value, int flags) {
    if (flags != 0 || name.empty() || std::memchr(name.data(), '\0', name.size()) != nullptr) {
        return false;
    }
    if (mParent == mDocument && mDocument.document_element()) {
        return false;
    }
    Pos element = mMain ? mParent.insert_child_after(pugi::node_element, mMain)
                        : mParent.append_child(pugi::node_element);
    if (!element) {
        return false;
    }
    element.set_name(name.c_str());
    if (value != nullptr && !value->empty()) {
        element.append_child(pugi::node_pcdata).set_value(value->data(), value->size());
    }
    mMain = element;
    mChild = Pos();
    return true;
}

bool CXmlParser::x_SetData(Pos pos, const std::string& value, int flags) {
    if (flags != 0 || pos.type() != pugi::node_element ||
        pos.find_child([](const pugi::xml_node& child) { return child.type() == pugi::node_element; })) {
        return false;
    }
    for (Pos child = pos.first_child(); child;) {
        const Pos next = child.next_sibling();
        if (IsText(child)) {
            pos.remove_child(child);
        }
        child = next;
    }
    if (!value.empty()) {
        pos.append_child(pugi::node_pcdata).set_value(value.data(), value.size());
    }
    return true;
}

std::string CXmlParser::x_GetData(Pos pos) const {
    std::string text;
    for (Pos child = pos.first_child(); child; child = child.next_sibling()) {
        if (IsText(child)) {
            text += child.value();
        }
    }
    return text;
}

}  // namespace TovCommon
