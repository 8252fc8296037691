// PNG pictures: writes an 8-bit RGBA buffer as a PNG file and reads any PNG back as 8-bit RGBA.
#pragma once

#include <TovCommon/Export.h>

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
};

}  // namespace TovCommon
