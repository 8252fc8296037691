#include <TovCommon/YamlUtilities.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace TovCommon {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsBlankOrEnd(const std::string& line, size_t index) {
    return index >= line.size() || IsBlank(line[index]);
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

        const bool structural = mQuote == 0 && mFlow == 0;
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
                                     line[indent] == '-' && IsBlankOrEnd(line, indent + 1));
            }
            // Block indicators, possibly several on one line ("- - a", "- ? a").
            while (pos < line.size() && (line[pos] == '-' || line[pos] == '?' || line[pos] == ':') &&
                   IsBlankOrEnd(line, pos + 1)) {
                if (line[pos] != ':') {
                    Open(static_cast<int>(pos), line[pos] == '-');
                }
                ++pos;
                while (pos < line.size() && IsBlank(line[pos])) {
                    ++pos;
                }
            }
        }

        const int flowBefore = mFlow;
        int lineMaxFlow = mFlow;
        const bool keyFound = ScanRest(line, pos, lineMaxFlow);
        if (structural && keyFound && flowBefore == 0) {
            Open(static_cast<int>(pos), false);
        }
        mMaxDepth = std::max(mMaxDepth, static_cast<int>(mBlock.size()) + lineMaxFlow);
    }

    // A line at column c closes the collections opened right of it; a sequence at column c also ends
    // unless the line is one of its entries ("- ...").
    void EndCollectionsBefore(int column, bool sequenceEntry) {
        while (!mBlock.empty() && mBlock.back().column > column) {
            mBlock.pop_back();
        }
        if (!sequenceEntry && !mBlock.empty() && mBlock.back().column == column && mBlock.back().sequence) {
            mBlock.pop_back();
        }
    }

    void Open(int column, bool sequence) {
        if (mBlock.empty() || mBlock.back().column < column ||
            (mBlock.back().column == column && mBlock.back().sequence != sequence)) {
            mBlock.push_back(COpen{column, sequence});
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
            if ((c == '[' || c == '{') && (nodeStart || mFlow > 0)) {
                ++mFlow;
                lineMaxFlow = std::max(lineMaxFlow, mFlow);
                nodeStart = true;
                ++i;
                continue;
            }
            if ((c == ']' || c == '}') && mFlow > 0) {
                --mFlow;
                nodeStart = false;
                ++i;
                continue;
            }
            if (c == ',' && mFlow > 0) {
                nodeStart = true;
                ++i;
                continue;
            }
            if (c == ':' && (IsBlankOrEnd(line, i + 1) || (mFlow > 0 && IsFlowIndicator(line[i + 1])) ||
                             (mFlow > 0 && i > 0 && (line[i - 1] == '"' || line[i - 1] == '\'')))) {
                if (mFlow == 0) {
                    keyFound = true;
                }
                nodeStart = true;
                ++i;
                continue;
            }
            if ((c == '|' || c == '>') && nodeStart && mFlow == 0 && IsBlockScalarHeader(line, i + 1)) {
                mInBlockScalar = true;
                mBlockScalarIndent = -1;
                // With a key on this line ("a: |") the scalar belongs to the map opened at the key.
                mBlockScalarParent =
                    keyFound ? static_cast<int>(pos) : (mBlock.empty() ? -1 : mBlock.back().column);
                break;
            }
            if ((c == '&' || c == '!') && nodeStart) {
                while (i < line.size() && !IsBlank(line[i])) {
                    ++i;
                }
                continue;
            }
            nodeStart = false;
            ++i;
        }
        return keyFound;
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
    int mFlow = 0;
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

int CYamlUtilities::NestingDepth(const std::string& text) { return CNestingScanner().Scan(text); }

YAML::Node CYamlUtilities::Load(const std::string& text) {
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

YAML::Node CYamlUtilities::LoadFile(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        throw YAML::BadFile(path);
    }
    return Load(input);
}

}  // namespace TovCommon
