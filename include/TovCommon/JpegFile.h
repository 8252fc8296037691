// JPEG pictures: writes an 8-bit RGB buffer as a baseline JFIF file and reads JPEG files back as RGB.
#pragma once

#include <TovCommon/Export.h>

#include <string>

namespace TovCommon {

class TOVCOMMON_API CJpegFile {
public:
    // Colour components per pixel in every buffer CJpegFile reads or writes.
    static const int mTypeOfMatrix;

    // Writes width x height pixels of 3 bytes (R, G, B; rows top to bottom, no padding) as a baseline
    // JFIF 1.01 file: YCbCr 4:2:0, Annex K quantisation tables scaled by quality (1-100), standard
    // Huffman tables. The file is replaced in one step, only by the complete picture. 0 written; 2 a size
    // is not positive, the quality is outside 1-100, encoding or writing failed, or the path is a
    // symbolic link (an existing file is then unchanged).
    static int Write(const std::string& fileName, const unsigned char* pixels, int width, int height,
                     int quality);
    // Decodes a JPEG file into a malloc'ed buffer of width * height * 3 bytes (R, G, B) stored in
    // buffer; the caller frees a non-null buffer with free() whatever the status.
    // 0 read, size = width * height * 3; 1 the file cannot be opened or decoded, or claims more pixels
    // than its size could hold (buffer null); 3 the image does not have three components: a greyscale
    // image is still decoded with each grey value repeated in R, G and B (size is not set), other
    // component counts leave buffer null.
    static int Read(const std::string& fileName, unsigned char*& buffer, int& size, int& width, int& height);
};

}  // namespace TovCommon
