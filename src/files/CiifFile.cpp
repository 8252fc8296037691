// CIIF text images: writing the header and the hexadecimal pixel lines, and reading them back.
#include <TovCommon/CiifFile.h>
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/BulkOutputSync.h"
#include "platform/RegularFile.h"

namespace TovCommon {

const std::map<std::string, CCiifFile::ECiifFormat> CCiifFile::mPixelFormatMapper = {
    {"RGB24", eCiifRGB24}, {"YUV24", eCiifYUV24}, {"RAW8", eCiifRAW8},   {"RAW12", eCiifRAW12},
    {"RAW16", eCiifRAW16}, {"RAW24", eCiifRAW24}, {"RAW32", eCiifRAW32}, {"RAW64", eCiifRAW64},
    {"(8)", eCiifRAW8},    {"(12)", eCiifRAW12},  {"(16)", eCiifRAW16},  {"(24)", eCiifRGB24},
    {"(32)", eCiifRAW32},  {"(64)", eCiifRAW64},
};

const std::map<CCiifFile::ELineDirection, std::string> CCiifFile::mLineDirectionString = {
    {eLeftToRight, "LeftToRight"},
};

const unsigned int CCiifFile::mNibblesPerPixel[8] = {6, 6, 2, 3, 4, 6, 8, 16};
const unsigned int CCiifFile::mBytesPerPixel[8] = {3, 3, 1, 2, 2, 3, 4, 8};

const char* const CCiifFile::mHexOutWidth[17] = {"%x",    "%01x",  "%02x",  "%03x",  "%04x",  "%05x",
                                                 "%06x",  "%07x",  "%08x",  "%09x",  "%010x", "%011x",
                                                 "%012x", "%013x", "%014x", "%015x", "%016x"};

CCiifFile::CMetaData::CMetaData(int width, int height, int numDisparities, int numFrames, ECiifFormat format,
                                ELineDirection lineDirection, EDataFormat dataFormat,
                                const char* dataFormatText, unsigned int bytesPerPixel)
    : Width(width),
      Height(height),
      NumDisparities(numDisparities),
      NumFrames(numFrames),
      Format(format),
      DataFormat(dataFormat),
      DataFormatString{},
      BytesPerPixel(bytesPerPixel),
      LineDirection(lineDirection) {
    COsUtilities::memcpy(DataFormatString, sizeof(DataFormatString), dataFormatText,
                         std::strlen(dataFormatText) + 1);
}

namespace {

constexpr size_t BLOCK_SIZE = 240000;
// Flushing once more than this is pending after a line keeps 601 characters free at the start of every
// line: room for the longest coordinate text and the 564 characters a formatter may rely on.
constexpr size_t FLUSH_THRESHOLD = 239399;
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Collects the body text in one large block so that a frame reaches the file in few large writes.
class CBlockWriter {
public:
    explicit CBlockWriter(std::ostream& output) : mOutput(output), mBlock(new char[BLOCK_SIZE]) {}
    ~CBlockWriter() = default;
    CBlockWriter(const CBlockWriter&) = delete;
    CBlockWriter& operator=(const CBlockWriter&) = delete;

    // Room for count characters (count <= BLOCK_SIZE); flushes first when they would not fit.
    char* Reserve(size_t count) {
        if (mPending + count > BLOCK_SIZE) {
            Flush();
        }
        return mBlock.get() + mPending;
    }
    size_t Free() const { return BLOCK_SIZE - mPending; }
    void Commit(size_t count) { mPending += count; }
    void Append(const char* text, size_t count) {
        std::memcpy(Reserve(count), text, count);
        mPending += count;
    }
    void EndLine() {
        *Reserve(1) = '\n';
        ++mPending;
        if (mPending > FLUSH_THRESHOLD) {
            Flush();
        }
    }
    void Flush() {
        if (mPending != 0) {
            mOutput.write(mBlock.get(), static_cast<std::streamsize>(mPending));
            mPending = 0;
        }
    }

private:
    std::ostream& mOutput;
    std::unique_ptr<char[]> mBlock;
    size_t mPending = 0;
};

// "(frame,row," as "(%4d,%4d," prints it; at most 24 characters.
size_t FormatRowPrefix(char* out, int frameIndex, int row) {
    const int length = std::snprintf(out, 32, "(%4d,%4d,", frameIndex, row);
    return length > 0 ? static_cast<size_t>(length) : 0;
}

// The column texts "%4d)" of one row, computed once per frame: they are the same on every row.
class CColumnTexts {
public:
    explicit CColumnTexts(int columns) : mTexts(static_cast<size_t>(columns) * STRIDE), mLengths(columns) {
        for (int x = 0; x < columns; ++x) {
            const int length = std::snprintf(&mTexts[static_cast<size_t>(x) * STRIDE], STRIDE, "%4d)", x);
            mLengths[x] = static_cast<unsigned char>(length);
        }
    }
    const char* Text(int x) const { return &mTexts[static_cast<size_t>(x) * STRIDE]; }
    size_t Length(int x) const { return mLengths[x]; }

private:
    static constexpr size_t STRIDE = 16;
    std::vector<char> mTexts;
    std::vector<unsigned char> mLengths;
};

uint64_t LoadLittleEndian(const unsigned char* bytes, unsigned int count) {
    uint64_t value = 0;
    for (unsigned int i = 0; i < count; ++i) {
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

void PrintHex(char* out, uint64_t value, unsigned int digits) {
    for (unsigned int i = digits; i > 0; --i) {
        out[i - 1] = HEX_DIGITS[value & 0xF];
        value >>= 4;
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Like strtoul on a two-character text: the leading hex digits count, no digit at all gives 0.
unsigned char ParseHexPair(char first, char second) {
    const int high = HexDigitValue(first);
    if (high < 0) {
        return 0;
    }
    const int low = HexDigitValue(second);
    if (low < 0) {
        return static_cast<unsigned char>(high);
    }
    return static_cast<unsigned char>((high << 4) | low);
}

std::string ValueAfterLastEquals(const std::string& line) {
    const size_t position = line.rfind('=');
    return position == std::string::npos ? line : line.substr(position + 1);
}

int ParseInt(const std::string& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::min<long>(INT_MAX, std::max<long>(INT_MIN, value)));
}

std::string DirectionText(CCiifFile::ELineDirection direction) {
    const auto found = CCiifFile::mLineDirectionString.find(direction);
    return found == CCiifFile::mLineDirectionString.end() ? std::string() : found->second;
}

// "(b3,b2,...)" from the first countIndex + 1 entries of bits.
std::string PixelFormatText(const int bits[4], int countIndex) {
    std::string text = "(";
    for (int i = 0; i <= std::min(countIndex, 3); ++i) {
        if (i != 0) {
            text += ",";
        }
        text += std::to_string(bits[i]);
    }
    return text + ")";
}

void WriteHeaderLines(std::ostream& output, const CCiifFile::CMetaData& meta, int frameWidth,
                      const std::string& pixelFormat) {
    const std::string dataFormat(meta.DataFormatString,
                                 strnlen(meta.DataFormatString, sizeof(meta.DataFormatString)));
    output << "//Frame_width=" << frameWidth << "\n" << std::flush;
    output << "//Frame_height=" << meta.Height << "\n" << std::flush;
    output << "//Number_disparities=" << meta.NumDisparities << "\n" << std::flush;
    output << "//Number_frames=" << 1 << "\n" << std::flush;
    output << "//Pixel_format=" << pixelFormat << "\n" << std::flush;
    output << "//Line_direction=" << DirectionText(meta.LineDirection) << "\n" << std::flush;
    output << "//Data_format=" << dataFormat << "\n" << std::flush;
}

// Bytes left between the stream's position and its end; -1 when the stream cannot tell.
long long RemainingBytes(std::istream& input) {
    const std::istream::pos_type here = input.tellg();
    if (here == std::istream::pos_type(-1)) {
        return -1;
    }
    input.seekg(0, std::ios::end);
    const std::istream::pos_type end = input.tellg();
    input.seekg(here);
    if (end == std::istream::pos_type(-1) || !input.good()) {
        input.clear();
        input.seekg(here);
        return -1;
    }
    return static_cast<long long>(end - here);
}

}  // namespace

int CCiifFile::BuildCiifFormatDescriptor(const int* bits, int digits[4], int shifts[4],
                                         unsigned long masks[4], int widths[4], std::string& format) {
    int countIndex = 0;
    for (int i = 3; i > 0; --i) {
        if (bits[i] != 0) {
            countIndex = i;
            break;
        }
    }
    for (int slot = 0; slot <= countIndex; ++slot) {
        const int component = countIndex - slot;
        const int width = std::max(0, std::min(64, bits[component]));
        digits[slot] = (width + 3) / 4;
        masks[slot] = width >= 64 ? ~0UL : (1UL << width) - 1;
        widths[slot] = bits[component];
        if (component > 0) {
            int shift = 0;
            for (int lower = 0; lower < component; ++lower) {
                shift += bits[lower];
            }
            shifts[slot] = shift;
        }
    }
    for (int i = 0; i < countIndex; ++i) {
        format += "_%0*x";
    }
    return countIndex;
}

int CCiifFile::StringToHex(const std::string& text, unsigned char* output) {
    const size_t length = text.size();
    const size_t count = (length + 1) / 2;
    const bool odd = (length % 2) != 0;
    for (size_t pair = 0; pair < count; ++pair) {
        char first;
        char second;
        if (odd) {
            first = pair == 0 ? '0' : text[2 * pair - 1];
            second = text[2 * pair];
        } else {
            first = text[2 * pair];
            second = text[2 * pair + 1];
        }
        output[count - 1 - pair] = ParseHexPair(first, second);
    }
    return static_cast<int>(count);
}

char* CCiifFile::PrintHexPadded(char* output, unsigned long value, unsigned long digitCount) {
    for (unsigned long i = digitCount; i > 0; --i) {
        output[i - 1] = HEX_DIGITS[value & 0xF];
        value >>= 4;
    }
    return output - 1;
}

void CCiifFile::WriteHeader(std::ofstream& output, const CMetaData& meta) {
    if (!output.good()) {
        return;
    }
    WriteHeaderLines(output, meta, meta.Width, "USER_SPECIFIC");
}

void CCiifFile::WriteHeader(std::ofstream& output, const CMetaData& meta, int* /*digits*/, int* /*shifts*/,
                            unsigned long* /*masks*/, int bits[4], std::string /*format*/, int countIndex) {
    if (!output.good()) {
        return;
    }
    // A disparity count that is not positive would divide by zero; such a header describes no frame.
    const int frameWidth = meta.NumDisparities > 0 ? meta.Width / meta.NumDisparities : 0;
    if (frameWidth == 0 || meta.Height == 0) {
        output.close();
        return;
    }
    WriteHeaderLines(output, meta, frameWidth, PixelFormatText(bits, countIndex));
}

namespace {

// One frame with the default writer; see ExportCIIF. A frame without width or height writes nothing, not
// even its header.
void ExportFrame(std::ostream& output, const CCiifFile::CMetaData& meta, int frameIndex,
                 const unsigned char* pixels, bool writeHeader) {
    const unsigned int format = static_cast<unsigned int>(meta.Format) < 8
                                    ? static_cast<unsigned int>(meta.Format)
                                    : static_cast<unsigned int>(CCiifFile::eCiifRAW64);
    const unsigned int bytes = CCiifFile::mBytesPerPixel[format];
    const unsigned int digits = CCiifFile::mNibblesPerPixel[format];

    int componentBits[4] = {static_cast<int>(4 * digits), 0, 0, 0};
    int descriptorDigits[4] = {};
    int shifts[4] = {};
    unsigned long masks[4] = {};
    int widths[4] = {};
    std::string valueFormat = " %0*x";
    const int countIndex = CCiifFile::BuildCiifFormatDescriptor(componentBits, descriptorDigits, shifts,
                                                                masks, widths, valueFormat);
    // A disparity count that is not positive would divide by zero; such a frame has no width.
    const int disparities = meta.NumDisparities;
    const int frameWidth = disparities > 0 ? meta.Width / disparities : 0;
    if (frameWidth == 0 || meta.Height == 0) {
        return;
    }
    if (writeHeader) {
        WriteHeaderLines(output, meta, frameWidth, PixelFormatText(widths, countIndex));
    }

    const uint64_t mask = masks[0];
    const size_t valueLength = 1 + digits;
    CBlockWriter writer(output);
    CColumnTexts columns(std::max(0, frameWidth));
    char prefix[32];
    const unsigned char* pixel = pixels;
    for (int y = 0; y < meta.Height; ++y) {
        const size_t prefixLength = FormatRowPrefix(prefix, frameIndex, y);
        for (int x = 0; x < frameWidth; ++x) {
            const size_t lineLength = prefixLength + columns.Length(x) + disparities * valueLength + 1;
            if (lineLength <= BLOCK_SIZE) {
                char* out = writer.Reserve(lineLength);
                std::memcpy(out, prefix, prefixLength);
                out += prefixLength;
                std::memcpy(out, columns.Text(x), columns.Length(x));
                out += columns.Length(x);
                for (int i = 0; i < disparities; ++i, pixel += bytes) {
                    *out = ' ';
                    PrintHex(out + 1, LoadLittleEndian(pixel, bytes) & mask, digits);
                    out += valueLength;
                }
                writer.Commit(lineLength - 1);
            } else {
                // A line longer than the block: written piecewise.
                writer.Append(prefix, prefixLength);
                writer.Append(columns.Text(x), columns.Length(x));
                for (int i = 0; i < disparities; ++i, pixel += bytes) {
                    char* out = writer.Reserve(valueLength);
                    *out = ' ';
                    PrintHex(out + 1, LoadLittleEndian(pixel, bytes) & mask, digits);
                    writer.Commit(valueLength);
                }
            }
            writer.EndLine();
        }
    }
    writer.Flush();
}

// One frame through a formatter; see ExportCIIF.
void ExportFrame(std::ostream& output, const CCiifFile::CMetaData& meta, int frameIndex,
                 const unsigned char* pixels, bool writeHeader, const CCiifFile::Formatter& formatter) {
    if (writeHeader && output.good()) {
        WriteHeaderLines(output, meta, meta.Width, "USER_SPECIFIC");
    }
    CBlockWriter writer(output);
    CColumnTexts columns(std::max(0, meta.Width));
    char prefix[32];
    for (int y = 0; y < meta.Height; ++y) {
        const size_t prefixLength = FormatRowPrefix(prefix, frameIndex, y);
        for (int x = 0; x < meta.Width; ++x) {
            writer.Append(prefix, prefixLength);
            writer.Append(columns.Text(x), columns.Length(x));
            writer.Append(" ", 1);
            const size_t offset = (static_cast<size_t>(y) * meta.Width + x) * meta.BytesPerPixel;
            const size_t room = writer.Free();
            const int written = formatter(pixels + offset, writer.Reserve(0));
            writer.Commit(std::min(room, static_cast<size_t>(std::max(0, written))));
            writer.EndLine();
        }
    }
    writer.Flush();
}

}  // namespace

// Appending (as specified) writes in place: a frame cut short by a crash or a full disk stays cut at the
// end of the file. Write, which makes a whole file, replaces it atomically instead.
void CCiifFile::ExportCIIF(const std::string& fileName, const CMetaData& meta, int frameIndex,
                           const unsigned char* pixels, bool writeHeader) {
    std::ofstream output(fileName, std::ios::out | std::ios::app);
    if (output.is_open()) {
        ExportFrame(output, meta, frameIndex, pixels, writeHeader);
    }
}

void CCiifFile::ExportCIIF(const std::string& fileName, const CMetaData& meta, int frameIndex,
                           const unsigned char* pixels, bool writeHeader, const Formatter& formatter) {
    std::ofstream output(fileName, std::ios::out | std::ios::app);
    if (output.is_open()) {
        ExportFrame(output, meta, frameIndex, pixels, writeHeader, formatter);
    }
}

int CCiifFile::Write(const std::string& fileName, const unsigned char* pixels, CMetaData& meta,
                     const Formatter& formatter, bool writeHeader) {
    namespace fs = boost::filesystem;
    const fs::path path = fs::absolute(fs::path(fileName));
    boost::system::error_code error;
    if (fs::is_directory(path, error)) {
        return 3;
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::exists(parent, error)) {
        fs::create_directory(parent);
    }
    CAtomicOutputStream output(path.string());
    if (!output.Open()) {
        return 5;
    }
    try {
        if (formatter) {
            ExportFrame(output, meta, 0, pixels, writeHeader, formatter);
        } else {
            ExportFrame(output, meta, 0, pixels, writeHeader);
        }
    } catch (...) {
        return 4;
    }
    return output.Commit(BulkOutputSync()) ? 0 : 5;
}

namespace {

// A body line of one value, the plain form.
const boost::regex& SingleValueLine() {
    static const boost::regex expression(
        "\\(\\s*+([0-9]+),\\s*+([0-9]+),\\s*+([0-9]+)\\)\\s*+([0-9|a-z|A-Z]+)", boost::regex::perl);
    return expression;
}

// A body line of two or more values apart by white space, as the default writer writes a frame of
// several disparities: "(   0,   0,   0) 01 02".
const boost::regex& MultiValueLine() {
    static const boost::regex expression(
        "\\(\\s*+([0-9]+),\\s*+([0-9]+),\\s*+([0-9]+)\\)\\s*+([0-9|a-z|A-Z]+(?:\\s++[0-9|a-z|A-Z]+)++)",
        boost::regex::perl);
    return expression;
}

// The white space of the expressions' \s.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits the values of a line MultiValueLine matched into values (reusing its strings); returns their
// number.
size_t SplitValues(const std::string& text, std::vector<std::string>& values) {
    size_t count = 0;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = position;
        while (end < text.size() && !IsSpace(text[end])) {
            ++end;
        }
        if (count == values.size()) {
            values.emplace_back();
        }
        values[count++].assign(text, position, end - position);
        position = end;
        while (position < text.size() && IsSpace(text[position])) {
            ++position;
        }
    }
    return count;
}

// How many values each body line holds: the disparity count when the first body line holds that many
// (the default writer's form), else 1, the plain form every other file is read in. The stream is left
// where it was.
unsigned int ValuesPerLine(std::istream& input, int disparities) {
    if (disparities <= 1) {
        return 1;
    }
    const std::istream::pos_type start = input.tellg();
    if (start == std::istream::pos_type(-1)) {
        return 1;
    }
    std::string line;
    while (GetLineWithin(input, line, MAX_RECORD_LINE_LENGTH) && line.empty()) {
    }
    size_t count = 0;
    boost::smatch match;
    if (boost::regex_match(line, match, MultiValueLine())) {
        std::vector<std::string> values;
        count = SplitValues(match.str(4), values);
    }
    input.clear();
    input.seekg(start);
    return count == static_cast<size_t>(disparities) ? static_cast<unsigned int>(count) : 1;
}

// Reads body lines of valuesPerLine values each (see ValuesPerLine) into the buffer. An allocated
// buffer holds every value the header announces; a caller's buffer is taken to hold one value per
// line, as it always was, so that a file of several values per line cannot make it overflow.
int ReadBody(std::istream& input, unsigned char*& buffer, unsigned int width, unsigned int height,
             unsigned int bytesPerPixel, unsigned int frames, unsigned int valuesPerLine,
             const CCiifFile::Parser& parser) {
    if (!input.good()) {
        return 1;
    }
    if (width == 0 || height == 0 || bytesPerPixel == 0 || frames == 0 || valuesPerLine == 0) {
        return 2;
    }
    const bool allocate = buffer == nullptr;
    const unsigned int valuesHeld = allocate ? valuesPerLine : 1;
    // At most 2^128 bytes: computed in floating point only to refuse what cannot fit.
    const long double lines = static_cast<long double>(width) * height * frames;
    const unsigned long long maxCapacity = std::numeric_limits<size_t>::max();
    unsigned long long capacity = maxCapacity;
    if (lines * valuesHeld * bytesPerPixel < static_cast<long double>(maxCapacity)) {
        capacity = static_cast<unsigned long long>(width) * height * frames * valuesHeld * bytesPerPixel;
    }
    if (allocate) {
        // The shortest body line, "(0,0,0)0" with a further " 0" per value, and its line end.
        const unsigned long long shortestLine = 7 + 2ULL * valuesPerLine;
        const long long remaining = RemainingBytes(input);
        if (remaining < 0 || lines > static_cast<long double>((remaining + 1) / shortestLine) ||
            capacity == maxCapacity) {
            return 2;
        }
        // Zero-filled, so that a body shorter than announced leaves no uninitialised bytes behind.
        buffer = new unsigned char[capacity]();
    }

    // The parser writes into scratch space sized by the value text, so that a value with more digits
    // than the format allows cannot write past the end of the buffer.
    std::vector<unsigned char> scratch;
    unsigned long long offset = 0;
    const auto store = [&](const std::string& value) {
        scratch.resize(std::max<size_t>(scratch.size(), value.size() + bytesPerPixel + 16));
        const int stored =
            parser ? parser(value, scratch.data()) : CCiifFile::StringToHex(value, scratch.data());
        if (stored != static_cast<int>(bytesPerPixel) || capacity - offset < bytesPerPixel) {
            return false;
        }
        std::memcpy(buffer + offset, scratch.data(), bytesPerPixel);
        offset += bytesPerPixel;
        return true;
    };
    std::string line;
    std::string value;
    std::vector<std::string> values;
    boost::smatch match;
    while (GetLineWithin(input, line, MAX_RECORD_LINE_LENGTH)) {
        if (line.empty()) {
            continue;
        }
        if (valuesPerLine == 1) {
            if (boost::regex_match(line, match, SingleValueLine())) {
                value = match.str(4);
            } else {
                value.clear();
            }
            if (!store(value)) {
                return 2;
            }
            continue;
        }
        if (!boost::regex_match(line, match, MultiValueLine()) ||
            SplitValues(match.str(4), values) != valuesPerLine) {
            return 2;
        }
        for (unsigned int i = 0; i < valuesPerLine; ++i) {
            if (!store(values[i])) {
                return 2;
            }
        }
    }
    // The reading stops at the end of the file, or early at a line longer than any value line.
    return input.eof() ? 0 : 2;
}

}  // namespace

int CCiifFile::ReadHeader(std::istream& input, CMetaData& meta) {
    std::string lines[7];
    for (std::string& line : lines) {
        GetLineWithin(input, line, MAX_RECORD_LINE_LENGTH);
    }
    if (input.fail() && !input.eof()) {
        return 2;
    }
    meta.Width = ParseInt(ValueAfterLastEquals(lines[0]));
    meta.Height = ParseInt(ValueAfterLastEquals(lines[1]));
    meta.NumDisparities = ParseInt(ValueAfterLastEquals(lines[2]));
    meta.NumFrames = ParseInt(ValueAfterLastEquals(lines[3]));
    std::string pixelFormat = ValueAfterLastEquals(lines[4]);
    const size_t carriageReturn = pixelFormat.find('\r');
    if (carriageReturn != std::string::npos) {
        pixelFormat.erase(carriageReturn, 1);
    }
    const auto found = mPixelFormatMapper.find(pixelFormat);
    if (found == mPixelFormatMapper.end()) {
        return 2;
    }
    meta.Format = found->second;
    meta.LineDirection = ValueAfterLastEquals(lines[5]) == "LeftToRight" ? eLeftToRight : eLineDirectionOther;
    meta.DataFormat = eDataFormatDefault;
    return 0;
}

int CCiifFile::ReadData(std::istream& input, unsigned char*& buffer, unsigned int width, unsigned int height,
                        unsigned int bytesPerPixel, unsigned int frames, const Parser& parser) {
    return ReadBody(input, buffer, width, height, bytesPerPixel, frames, 1, parser);
}

int CCiifFile::Read(const std::string& fileName, CMetaData& meta, unsigned char*& buffer,
                    const Parser& parser) {
    // A FIFO or a folder is never opened (it would block or read as nothing): it gives what a missing
    // file gives, an empty header and so an unknown format.
    if (!IsRegularFile(fileName)) {
        return 2;
    }
    std::ifstream input(fileName, std::ios::in | std::ios::binary);
    const int status = ReadHeader(input, meta);
    if (status != 0) {
        return status;
    }
    if (!input.good()) {
        return 1;
    }
    if (meta.Width <= 0 || meta.Height <= 0 || meta.NumFrames <= 0) {
        return 2;
    }
    meta.BytesPerPixel = mBytesPerPixel[meta.Format];
    const unsigned int frameWidth = static_cast<unsigned int>(meta.Width);
    const unsigned int valuesPerLine = ValuesPerLine(input, meta.NumDisparities);
    if (valuesPerLine > 1) {
        // Width counts values per row, as the writer takes it: the frame width times the disparities.
        if (meta.Width > INT_MAX / static_cast<int>(valuesPerLine)) {
            return 2;
        }
        meta.Width *= static_cast<int>(valuesPerLine);
    }
    return ReadBody(input, buffer, frameWidth, static_cast<unsigned int>(meta.Height), meta.BytesPerPixel,
                    static_cast<unsigned int>(meta.NumFrames), valuesPerLine, parser);
}

}  // namespace TovCommon
