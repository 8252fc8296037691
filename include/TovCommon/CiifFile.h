// CIIF text images: a seven-line header and one line "(frame,row,column) value..." per pixel position
// with the values in hexadecimal. Everything is a static member of CCiifFile.
#pragma once

#include <TovCommon/Export.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <map>
#include <string>

namespace TovCommon {

class TOVCOMMON_API CCiifFile {
public:
    enum ECiifFormat : int32_t {
        eCiifRGB24 = 0,
        eCiifYUV24 = 1,
        eCiifRAW8 = 2,
        eCiifRAW12 = 3,
        eCiifRAW16 = 4,
        eCiifRAW24 = 5,
        eCiifRAW32 = 6,
        eCiifRAW64 = 7,
    };
    enum ELineDirection : int32_t { eLeftToRight = 0, eLineDirectionOther = 1 };
    enum EDataFormat : int32_t { eDataFormatDefault = 0 };

    // Writes the text of the pixel at the first argument into the character area (no terminator
    // needed) and returns the number of characters written. At least 564 characters are free.
    using Formatter = std::function<int(const unsigned char*, char*)>;
    // Stores the bytes of one value text at the output position and returns how many it stored.
    using Parser = std::function<int(const std::string&, unsigned char*)>;

    // The header of a file.
    class TOVCOMMON_API CMetaData {
    public:
        // Copies dataFormatText with its terminator into DataFormatString; a text of 20 characters or more
        // throws the const char* "Buffer too Small".
        CMetaData(int width, int height, int numDisparities, int numFrames, ECiifFormat format,
                  ELineDirection lineDirection, EDataFormat dataFormat, const char* dataFormatText,
                  unsigned int bytesPerPixel);

        int Width;           // values per row: frame width * NumDisparities
        int Height;          // rows
        int NumDisparities;  // values per pixel position
        int NumFrames;       // frames in the file; the writers always write 1
        ECiifFormat Format;
        EDataFormat DataFormat;
        char DataFormatString[20];   // text after "//Data_format=", zero-terminated
        unsigned int BytesPerPixel;  // bytes per value; the user formatter's stride; set by Read
        ELineDirection LineDirection;
    };

    // Header "//Pixel_format=" texts the reader knows: the eight format names and "(8)", "(12)", "(16)",
    // "(24)", "(32)", "(64)". "USER_SPECIFIC" is not known.
    static const std::map<std::string, ECiifFormat> mPixelFormatMapper;
    // "LeftToRight" for eLeftToRight; other directions have no text.
    static const std::map<ELineDirection, std::string> mLineDirectionString;
    // Hex digits and bytes of one value, indexed by ECiifFormat.
    static const unsigned int mNibblesPerPixel[8];
    static const unsigned int mBytesPerPixel[8];
    // printf formats "%x", "%01x" ... "%16x", indexed by the number of hex digits; offered to callers.
    static const char* const mHexOutWidth[17];

    // Writes one frame (frame index 0) with its header to fileName, replacing the file in one step: the
    // file is the old one or the complete new frame, whatever happens on the way (a crash, a full disk).
    // Through the formatter when one is given, else with the default writer. 0 written; 3 the name is an
    // existing folder (nothing written); 4 an exception was raised while exporting (file unchanged);
    // 5 the file could not be created or written completely, or it is a symbolic link (file unchanged).
    // The parent folder is created (one level); failing that throws the boost::filesystem error.
    static int Write(const std::string& fileName, const unsigned char* pixels, CMetaData& meta,
                     const Formatter& formatter, bool writeHeader);
    // Appends one frame to fileName in place (a crash or a full disk may leave the last frame cut short),
    // optionally preceded by a header with a "(bits)" pixel format. Each
    // value is mBytesPerPixel[Format] little-endian bytes, NumDisparities values per pixel position,
    // printed as mNibblesPerPixel[Format] lower-case hex digits.
    static void ExportCIIF(const std::string& fileName, const CMetaData& meta, int frameIndex,
                           const unsigned char* pixels, bool writeHeader);
    // Appends one frame of Width x Height pixels BytesPerPixel apart, each value printed by formatter;
    // the header, if asked for, says "USER_SPECIFIC".
    static void ExportCIIF(const std::string& fileName, const CMetaData& meta, int frameIndex,
                           const unsigned char* pixels, bool writeHeader, const Formatter& formatter);

    // Reads a file. When buffer is null it is allocated with new[] (the caller frees it with delete[]);
    // a given buffer must hold NumFrames * Height * Width * BytesPerPixel bytes of the file's header.
    // An empty parser means StringToHex. 0 read; 1 the file ends within the header; 2 unknown pixel
    // format, a header size that is zero, negative or more than the file could hold (nothing allocated),
    // a value that did not give BytesPerPixel bytes, more values than the header announces, or a line
    // longer than 64 KiB (no header or value line is near that; the rest of the file is not read).
    // A file whose first body line holds NumDisparities (2 or more) values, as ExportCIIF writes a frame
    // of several disparities, is read with that many values on every line: Width then counts values per
    // row (frame width * NumDisparities), so the bytes read are the bytes written. Into a given buffer
    // such a file reads only as far as the header's frame width allows (then 2): pass a null buffer.
    // Any other file is read with one value per line and Width the frame width.
    static int Read(const std::string& fileName, CMetaData& meta, unsigned char*& buffer,
                    const Parser& parser);

    // Seven header lines with "USER_SPECIFIC" and Width as the frame width; nothing when the stream is
    // not good.
    static void WriteHeader(std::ofstream& output, const CMetaData& meta);
    // Seven header lines with "(b3,b2,...)" from the first countIndex + 1 entries of bits and
    // Width / NumDisparities as the frame width. A frame width or height of 0 (or a disparity count
    // that is not positive) closes the stream instead, so nothing more reaches the file.
    static void WriteHeader(std::ofstream& output, const CMetaData& meta, int digits[4], int shifts[4],
                            unsigned long masks[4], int bits[4], std::string format, int countIndex);
    // Reads seven header lines into meta (Width gets the frame width as written). 0, or 2 when the
    // pixel format text is unknown or a line is longer than 64 KiB. DataFormatString and BytesPerPixel are
    // not touched.
    static int ReadHeader(std::istream& input, CMetaData& meta);
    // Reads body lines until the stream ends, storing bytesPerPixel bytes per line. Allocates
    // bytesPerPixel * frames * height * width bytes with new[] when buffer is null. 0; 1 the stream is
    // not good; 2 a size is zero or more than the rest of the stream could hold, a value converted to
    // another number of bytes (lines that do not match the body form have an empty value), or the body
    // holds more values than the buffer.
    static int ReadData(std::istream& input, unsigned char*& buffer, unsigned int width, unsigned int height,
                        unsigned int bytesPerPixel, unsigned int frames, const Parser& parser);

    // Describes a value of up to four components; bits lists their widths least significant first. The
    // output arrays list the present components most significant first: hex digits, right shifts (the
    // least significant component's 0 is not stored), masks and widths. Appends "_%0*x" to format once
    // per component after the first. Returns the count index (components - 1).
    static int BuildCiifFormatDescriptor(const int* bits, int digits[4], int shifts[4],
                                         unsigned long masks[4], int widths[4], std::string& format);
    // Parses hex digit pairs, the last pair first, into output (least significant byte first); an odd
    // length is padded with a leading '0'; a pair that does not parse gives 0. Returns the byte count.
    static int StringToHex(const std::string& text, unsigned char* output);
    // Writes the digitCount least significant hex digits of value into output[0 .. digitCount-1], most
    // significant first, lower case, no terminator. Returns output - 1.
    static char* PrintHexPadded(char* output, unsigned long value, unsigned long digitCount);
};

}  // namespace TovCommon
