// The XML document of an XML store: an in-memory XML 1.0 tree with a current position, on pugixml.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>

namespace TovCommon {

// The position has three parts: the parent element (the level searches run on), the main position
// (an element on that level, or none) and a child position inside the main element. A null node
// stands for "none"; a null parent for the top of the document, before the root element.
//
// Parsing keeps comments, processing instructions, the declaration and the document type declaration
// as they are, but never processes a DTD: only the five predefined entities and character references
// are resolved, so nothing from outside can be pulled in or expanded. The parser and everything here
// walk the tree without recursion, so no document depth can exhaust the stack.
class CXmlParser {
public:
    using Pos = pugi::xml_node;

    // Larger files are refused by Load: a store's document is small, and this keeps a wrong path (a
    // device, a huge file) from exhausting memory.
    static constexpr std::size_t MAX_DOCUMENT_SIZE = 64u * 1024u * 1024u;

    CXmlParser();
    ~CXmlParser();
    CXmlParser(const CXmlParser&) = delete;
    CXmlParser& operator=(const CXmlParser&) = delete;

    // Replaces the document with the file's; true only when the file could be read and is a
    // well-formed document with exactly one root element. On false the document is empty. The
    // position is at the top afterwards.
    bool Load(const std::string& fileName);
    // Writes the document as UTF-8, one element per line, without an XML declaration of its own;
    // true when the whole text was written.
    bool Save(const std::string& fileName) const;

    Pos GetParentPos() const { return mParent; }
    Pos GetMainPos() const { return mMain; }
    Pos GetChildPos() const { return mChild; }
    // (null, null, null) goes to the top of the document; (parent, null, null) to the start of that
    // level, before its first element.
    void x_SetPos(Pos parent, Pos main, Pos child);

    // Searches the elements of the current level after the main position (all of them when there is
    // none) for the first named name, case sensitive; it becomes the main position. On false the
    // position does not change.
    bool FindElem(const std::string& name);
    // The main position becomes the parent and there is no main position; false when there is none.
    bool IntoElem();
    // Adds an element right after the main position, or as the last child of the parent when there is
    // none; value (null or empty for an empty element) becomes its text, escaped on output. The new
    // element becomes the main position. false when the document already has a root element and the
    // new one would be a second one at the top. flags must be 0.
    bool x_AddElem(const std::string& name, const std::string* value, int flags);
    // Replaces the text of the element at pos; false, nothing changed, when it has child elements or
    // pos is no element. flags must be 0.
    bool x_SetData(Pos pos, const std::string& value, int flags);
    // The text of the element at pos (its text and CDATA children joined), references resolved.
    std::string x_GetData(Pos pos) const;

private:
    pugi::xml_document mDocument;
    Pos mParent;
    Pos mMain;
    Pos mChild;
};

}  // namespace TovCommon
