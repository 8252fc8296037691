// CYamlUtilities: overlaying YAML documents and loading YAML text with a bounded nesting depth.
#include <TovCommon/YamlUtilities.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <istream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/RegularFile.h"

namespace TovCommon {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The parser takes "\x04" for the end of its input when it looks at the character after an indicator,
// so "a:\x04" is a key too.
bool IsBlankOrEnd(const std::string& line, size_t index) {
    return index >= line.size() || IsBlank(line[index]) || line[index] == '\x04';
}

bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Scans YAML text line by line and keeps the columns of the open block collections (as the parser's
// indentation stack does) and the number of open flow brackets. Quoted and block scalars are skipped,
// so brackets, dashes and colons inside them do not count. Unusual plain scalars (a dash or a colon
// on a continuation line) are counted as structure: the result may be too high, never too low.
class CNestingScanner {
public:
    int Scan(const std::string& text) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            ScanLine(line);
            start = end + 1;
        }
        return mMaxDepth;
    }

private:
    struct COpen {
        int column;
        bool sequence;
        bool valueOfEmptyKey;  // see OpenValue
    };

    void ScanLine(const std::string& line) {
        size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ') {
            ++indent;
        }
        const bool blankLine = line.find_first_not_of(" \t") == std::string::npos;
        if (mInBlockScalar) {
            if (blankLine) {
                return;
            }
            const int column = static_cast<int>(indent);
            if (mBlockScalarIndent < 0 && column > mBlockScalarParent) {
                mBlockScalarIndent = column;
                return;
            }
            if (mBlockScalarIndent >= 0 && column >= mBlockScalarIndent) {
                return;
            }
            mInBlockScalar = false;
        }

        const bool structural = mQuote == 0 && Flow() == 0;
        size_t pos = 0;
        if (structural) {
            if (blankLine || line[indent] == '#') {
                return;
            }
            if (indent == 0 && line[0] == '%') {
                return;  // directive
            }
            pos = indent;
            if (indent == 0 && (line.compare(0, 3, "---") == 0 || line.compare(0, 3, "...") == 0) &&
                IsBlankOrEnd(line, 3)) {
                mBlock.clear();
                pos = 3;
                while (pos < line.size() && IsBlank(line[pos])) {
                    ++pos;
                }
            } else {
                EndCollectionsBefore(static_cast<int>(indent),
                                     line[indent] == '-' && IsBlankOrEnd(line, indent + 1),
                                     line[indent] == ':' && IsBlankOrEnd(line, indent + 1));
            }
            // Block indicators, possibly several on one line ("- - a", "- ? a").
            while (pos < line.size() && (line[pos] == '-' || line[pos] == '?' || line[pos] == ':') &&
                   IsBlankOrEnd(line, pos + 1)) {
                if (line[pos] == ':') {
                    OpenValue(static_cast<int>(pos));
                } else {
                    Open(static_cast<int>(pos), line[pos] == '-');
                }
                ++pos;
                while (pos < line.size() && IsBlank(line[pos])) {
                    ++pos;
                }
            }
        }

        const int flowBefore = Flow();
        int lineMaxFlow = Flow();
        const bool keyFound = ScanRest(line, pos, lineMaxFlow);
        if (structural && keyFound && flowBefore == 0) {
            Open(static_cast<int>(pos), false);
        }
        mMaxDepth = std::max(mMaxDepth, static_cast<int>(mBlock.size()) + lineMaxFlow);
    }

    // A line at column c closes the collections opened right of it; a sequence at column c also ends
    // unless the line is one of its entries ("- ...").
    // Consecutive ": " lines nest further, each in the map of the one before.
    void EndCollectionsBefore(int column, bool sequenceEntry, bool valueLine) {
        while (!mBlock.empty() &&
               (mBlock.back().column > column ||
                (mBlock.back().column == column && mBlock.back().valueOfEmptyKey && !valueLine))) {
            mBlock.pop_back();
        }
        if (!sequenceEntry && !mBlock.empty() && mBlock.back().column == column && mBlock.back().sequence) {
            mBlock.pop_back();
        }
    }

    void Open(int column, bool sequence) {
        if (mBlock.empty() || mBlock.back().column < column ||
            (mBlock.back().column == column && mBlock.back().sequence != sequence)) {
            mBlock.push_back(COpen{column, sequence, false});
        }
    }

    // A line that starts with ": " opens a map with a null key; under a key at the same column whose
    // value is still empty, the parser nests that map as the key's value. It ends with the line.
    void OpenValue(int column) {
        if (!mBlock.empty() && mBlock.back().column == column && !mBlock.back().sequence) {
            mBlock.push_back(COpen{column, false, true});
        } else {
            Open(column, false);
        }
    }

    // Scans from pos to the end of the line: quotes, flow brackets, comments, a block scalar header.
    // Returns whether a mapping key indicator (": ") was met outside flow brackets.
    bool ScanRest(const std::string& line, size_t pos, int& lineMaxFlow) {
        bool keyFound = false;
        bool nodeStart = true;  // a quote or a bracket here opens a node; elsewhere it is plain text
        size_t i = pos;
        while (i < line.size()) {
            if (mQuote != 0) {
                i = SkipQuoted(line, i);
                if (mQuote == 0) {
                    nodeStart = false;
                }
                continue;
            }
            const char c = line[i];
            if (IsBlank(c)) {
                ++i;
                continue;
            }
            if (c == '#' && (i == pos || i == 0 || IsBlank(line[i - 1]))) {
                break;
            }
            if ((c == '\'' || c == '"') && nodeStart) {
                mQuote = c;
                ++i;
                continue;
            }
            if ((c == '[' || c == '{') && (nodeStart || Flow() > 0)) {
                OpenFlow(c, lineMaxFlow);
                nodeStart = true;
                ++i;
                continue;
            }
            if ((c == ']' || c == '}') && Flow() > 0) {
                CloseFlow(true);
                nodeStart = false;
                ++i;
                continue;
            }
            if (c == ',' && Flow() > 0) {
                CloseFlow(false);
                mFlow.back().deepest = Flow();
                nodeStart = true;
                ++i;
                continue;
            }
            const bool explicitKey = c == '?' && Flow() > 0 && IsBlankOrEnd(line, i + 1);
            if (explicitKey ||
                (c == ':' && (IsBlankOrEnd(line, i + 1) || (Flow() > 0 && IsFlowIndicator(line[i + 1])) ||
                              (Flow() > 0 && i > 0 && (line[i - 1] == '"' || line[i - 1] == '\''))))) {
                if (Flow() == 0) {
                    keyFound = true;
                } else if (mFlow.back().kind == '[') {
                    // "[a: b]" is a sequence of single-pair maps: the pair wraps its whole entry,
                    // including a key read before the ':'.
                    const int wrapped = mFlow.back().deepest + 1;
                    OpenFlow('p', lineMaxFlow);
                    mFlow.back().deepest = wrapped;
                    lineMaxFlow = std::max(lineMaxFlow, wrapped);
                } else if (nodeStart) {
                    // A ':' where a value should start ("{a: : b}") opens a map nested as that value.
                    OpenFlow('p', lineMaxFlow);
                }
                nodeStart = true;
                ++i;
                continue;
            }
            if ((c == '|' || c == '>') && nodeStart && Flow() == 0 && IsBlockScalarHeader(line, i + 1)) {
                mInBlockScalar = true;
                mBlockScalarIndent = -1;
                // With a key on this line ("a: |") the scalar belongs to the map opened at the key.
                mBlockScalarParent =
                    keyFound ? static_cast<int>(pos) : (mBlock.empty() ? -1 : mBlock.back().column);
                break;
            }
            if ((c == '&' || c == '!') && nodeStart) {
                i = SkipProperty(line, i);
                continue;
            }
            nodeStart = false;
            ++i;
        }
        return keyFound;
    }

    int Flow() const { return static_cast<int>(mFlow.size()); }

    void OpenFlow(char kind, int& lineMaxFlow) {
        mFlow.push_back(CFlowLevel{kind, Flow() + 1});
        lineMaxFlow = std::max(lineMaxFlow, Flow());
    }

    // Closes the pending pairs, and with bracket also the bracket around them; the parent entry
    // keeps the deepest level reached inside.
    void CloseFlow(bool bracket) {
        const auto pop = [this] {
            const int deepest = mFlow.back().deepest;
            mFlow.pop_back();
            if (!mFlow.empty()) {
                mFlow.back().deepest = std::max(mFlow.back().deepest, deepest);
            }
        };
        while (!mFlow.empty() && mFlow.back().kind == 'p') {
            pop();
        }
        if (bracket && !mFlow.empty()) {
            pop();
        }
    }

    // Skips an anchor ("&name") or a tag ("!", "!!str", "!<verbatim>") the way the parser reads them;
    // the node that follows still starts a node.
    static size_t SkipProperty(const std::string& line, size_t i) {
        const auto isIn = [](char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; };
        if (line[i++] == '&') {
            while (i < line.size() && !IsBlank(line[i]) && !isIn(line[i], "[]{},")) {
                ++i;
            }
            return i;
        }
        if (i < line.size() && line[i] == '<') {
            const size_t end = line.find('>', i);
            return end == std::string::npos ? line.size() : end + 1;
        }
        while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) != 0 ||
                                   isIn(line[i], "-#;/?:@&=+$,_.!~*'()[]%"))) {
            ++i;
        }
        return i;
    }

    // Header of a block scalar after "|" or ">": indentation and chomping indicators, then nothing but
    // white space or a comment.
    static bool IsBlockScalarHeader(const std::string& line, size_t i) {
        while (i < line.size() && (line[i] == '+' || line[i] == '-' || (line[i] >= '0' && line[i] <= '9'))) {
            ++i;
        }
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        return i >= line.size() || (line[i] == '#' && IsBlank(line[i - 1]));
    }

    // Advances past the inside of an open quoted scalar; clears mQuote at its closing quote.
    size_t SkipQuoted(const std::string& line, size_t i) {
        while (i < line.size()) {
            const char c = line[i];
            if (mQuote == '"' && c == '\\') {
                i += 2;
                continue;
            }
            if (c == mQuote) {
                if (mQuote == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
                    i += 2;
                    continue;
                }
                mQuote = 0;
                return i + 1;
            }
            ++i;
        }
        return i;
    }

    std::vector<COpen> mBlock;
    // Open flow collections, innermost last: '[', '{', or 'p' for the single-pair map of "[a: b]".
    // deepest: the deepest flow level reached inside the current entry.
    struct CFlowLevel {
        char kind;
        int deepest;
    };
    std::vector<CFlowLevel> mFlow;
    char mQuote = 0;
    bool mInBlockScalar = false;
    int mBlockScalarParent = -1;
    int mBlockScalarIndent = -1;
    int mMaxDepth = 0;
};

}  // namespace

void CYamlUtilities::Merge(YAML::Node target, const YAML::Node& source) {
    YamlNodeMerger<MapMergePolicy, SeqTakeSourcePolicy> merger;
    merger.Merge(target, source);
}

int CYamlUtilities::NestingDepth(const std::string& text) {
    const bool utf8Mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    return CNestingScanner().Scan(utf8Mark ? text.substr(3) : text);
}

YAML::Node CYamlUtilities::Load(const std::string& text) {
    // The parser reads a zero byte among the first two, or a UTF-16 byte order mark, as UTF-16 or
    // UTF-32; the depth scan reads bytes as UTF-8 (or ASCII), so such text is refused.
    if ((!text.empty() && text[0] == '\0') || (text.size() > 1 && text[1] == '\0') ||
        text.compare(0, 2, "\xFE\xFF") == 0 || text.compare(0, 2, "\xFF\xFE") == 0) {
        throw YAML::ParserException(YAML::Mark::null_mark(), "YAML document not in UTF-8");
    }
    const int depth = NestingDepth(text);
    if (depth > MAX_NESTING_DEPTH) {
        throw YAML::ParserException(YAML::Mark::null_mark(), "YAML document nested " + std::to_string(depth) +
                                                                 " levels deep, more than the " +
                                                                 std::to_string(MAX_NESTING_DEPTH) +
                                                                 " allowed");
    }
    return YAML::Load(text);
}

YAML::Node CYamlUtilities::Load(std::istream& input) {
    const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    return Load(text);
}

std::string CYamlUtilities::ReadFile(const std::string& path) {
    // One line may hold the whole document (flow style), so only the size is bounded.
    constexpr TextFileLimits limits{MAX_FILE_SIZE, MAX_FILE_SIZE};
    std::string text;
    const ETextFileStatus status = ReadTextFile(path, limits, text);
    if (status == ETextFileStatus::eNotOpened) {
        throw YAML::BadFile(path);
    }
    if (status != ETextFileStatus::eOk) {
        throw YAML::ParserException(YAML::Mark::null_mark(),
                                    "YAML file " + path + " " + DescribeTextFileStatus(status, limits));
    }
    return text;
}

YAML::Node CYamlUtilities::LoadFile(const std::string& path) { return Load(ReadFile(path)); }

}  // namespace TovCommon
