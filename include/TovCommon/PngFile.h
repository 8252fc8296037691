// PNG pictures: writes an 8-bit RGBA buffer as a PNG file and reads any PNG back as 8-bit RGBA; writes
// and reads 16-bit greyscale pictures (depth, disparity) with their exact values.
#pragma once

#include <TovCommon/Export.h>

#include <cstdint>
#include <string>

namespace TovCommon {

class TOVCOMMON_API CPngFile {
public:
    // Writes width x height pixels of 4 bytes (R, G, B, A; rows top to bottom, no padding) as a PNG
    // file, creating or replacing it in one step (the file is the old one or the complete picture; a
    // symbolic link at the path is refused with 2). The encoder stores the pixels losslessly in the colour
    // type it chooses (without alpha when every alpha is 255). bytesPerPixel and the last argument do not
    // influence the output: the buffer is always read as width * height * 4 bytes. 0 written; 2 encoding
    // or writing failed (also for a zero width or height).
    static int Write(const std::string& fileName, const unsigned char* pixels, unsigned int width,
                     unsigned int height, unsigned int bytesPerPixel, int unused);
    // Reads a PNG file of any colour type and bit depth as 8-bit RGBA: grey is repeated into R, G and B,
    // palettes are expanded, a transparency chunk gives alpha, images without alpha get 255, 16-bit
    // samples keep their high byte. Chunk CRCs and the zlib checksum are verified. On success stores a
    // new[] array of width * height * 4 bytes in buffer (its previous value is not released; the caller
    // frees the new one with delete[]), sets width and height and returns 0. Returns 1 when the file
    // cannot be read, is no valid PNG or claims more pixels than its size could hold; buffer is then
    // unchanged and width and height are not to be relied upon.
    static int Read(const std::string& fileName, unsigned char*& buffer, unsigned int& width,
                    unsigned int& height);

    // Writes width x height 16-bit values (rows top to bottom, no padding, in the machine's byte order)
    // as a 16-bit greyscale PNG file that holds every value exactly, creating or replacing it in one step
    // as Write does. 0 written; 2 encoding or writing failed (also for a null buffer or a zero width or
    // height).
    static int WriteGrey16(const std::string& fileName, const uint16_t* values, unsigned int width,
                           unsigned int height);
    // Reads a greyscale PNG (no colour, no alpha channel; a transparency chunk is ignored) as 16-bit
    // values in the machine's byte order: each sample as stored, not scaled (a sample of an 8-bit
    // picture keeps its value 0-255). Chunk CRCs and the zlib checksum are verified. On success stores a
    // new[] array of width * height values in values (its previous value is not released; the caller
    // frees the new one with delete[]), sets width and height and returns 0. Returns 1 when the file
    // cannot be read, is no valid PNG or claims more pixels than its size could hold, and 3 when the
    // picture has colour or an alpha channel; values is then unchanged and width and height are not to
    // be relied upon.
    static int ReadGrey16(const std::string& fileName, uint16_t*& values, unsigned int& width,
                          unsigned int& height);
};

}  // namespace TovCommon
