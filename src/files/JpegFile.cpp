// JPEG pictures through libjpeg: RGB buffers in and out, with limits that refuse crafted files early.
#include <TovCommon/JpegFile.h>

#include <jpeglib.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/BulkOutputSync.h"
#include "platform/RegularFile.h"

namespace TovCommon {

const int CJpegFile::mTypeOfMatrix = 3;

namespace {

// Every block of every scan costs at least one bit, and a component block covers at most 32 x 32
// pixels (sampling factors 1 against 4): more than 2048 pixels per byte of file cannot be real data,
// only a truncated or crafted file whose missing data the decoder would fill in.
constexpr unsigned long long MAX_PIXELS_PER_BYTE = 2048;
// Progressive files may split the data into many tiny scans, each of which costs a pass over the whole
// coefficient buffer; real encoders use about ten.
constexpr int MAX_PROGRESSIVE_SCANS = 500;
constexpr size_t ENCODED_BLOCK_SIZE = 64 * 1024;

struct CErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<CErrorManager*>(info->err)->jump, 1); }

void SilentMessage(j_common_ptr /*info*/) {}

void LimitScans(j_common_ptr info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->is_decompressor && decompress->input_scan_number > MAX_PROGRESSIVE_SCANS) {
        ErrorExit(info);
    }
}

void InstallErrorManager(CErrorManager& errors) {
    jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = SilentMessage;
}

// A libjpeg destination that collects the encoded picture in memory, so that it reaches the file only
// when complete.
struct CMemoryDestination {
    jpeg_destination_mgr base;
    std::vector<unsigned char> bytes;
};

CMemoryDestination& DestinationOf(j_compress_ptr info) {
    return *reinterpret_cast<CMemoryDestination*>(info->dest);
}

void StartDestination(j_compress_ptr info) {
    CMemoryDestination& destination = DestinationOf(info);
    destination.bytes.resize(ENCODED_BLOCK_SIZE);
    destination.base.next_output_byte = destination.bytes.data();
    destination.base.free_in_buffer = destination.bytes.size();
}

// Called when the whole buffer is full: it doubles.
boolean GrowDestination(j_compress_ptr info) {
    CMemoryDestination& destination = DestinationOf(info);
    const size_t used = destination.bytes.size();
    destination.bytes.resize(2 * used);
    destination.base.next_output_byte = destination.bytes.data() + used;
    destination.base.free_in_buffer = destination.bytes.size() - used;
    return TRUE;
}

void FinishDestination(j_compress_ptr info) {
    CMemoryDestination& destination = DestinationOf(info);
    destination.bytes.resize(destination.bytes.size() - destination.base.free_in_buffer);
}

// Everything a longjmp must find intact lives here, outside the frames that call setjmp.
struct CEncoderState {
    jpeg_compress_struct info{};
    CErrorManager errors{};
    CMemoryDestination destination{};
};

bool Encode(CEncoderState& state, const unsigned char* pixels, int width, int height, int quality) {
    state.info.err = &state.errors.base;
    if (setjmp(state.errors.jump)) {
        return false;
    }
    jpeg_create_compress(&state.info);
    state.destination.base.init_destination = StartDestination;
    state.destination.base.empty_output_buffer = GrowDestination;
    state.destination.base.term_destination = FinishDestination;
    state.info.dest = &state.destination.base;
    state.info.image_width = static_cast<JDIMENSION>(width);
    state.info.image_height = static_cast<JDIMENSION>(height);
    state.info.input_components = CJpegFile::mTypeOfMatrix;
    state.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&state.info);
    // The defaults are already these; stated so that the output does not depend on them.
    state.info.write_JFIF_header = TRUE;
    state.info.JFIF_major_version = 1;
    state.info.JFIF_minor_version = 1;
    state.info.density_unit = 0;
    state.info.X_density = 1;
    state.info.Y_density = 1;
    state.info.optimize_coding = FALSE;
    state.info.comp_info[0].h_samp_factor = 2;
    state.info.comp_info[0].v_samp_factor = 2;
    for (int component = 1; component < 3; ++component) {
        state.info.comp_info[component].h_samp_factor = 1;
        state.info.comp_info[component].v_samp_factor = 1;
    }
    // Annex K tables scaled by quality, limited to 1..255 so that the file stays baseline.
    jpeg_set_quality(&state.info, quality, TRUE);
    jpeg_start_compress(&state.info, TRUE);
    const size_t stride = static_cast<size_t>(width) * CJpegFile::mTypeOfMatrix;
    while (state.info.next_scanline < state.info.image_height) {
        JSAMPROW rows[16];
        JDIMENSION count = 0;
        while (count < 16 && state.info.next_scanline + count < state.info.image_height) {
            rows[count] = const_cast<JSAMPROW>(pixels + (state.info.next_scanline + count) * stride);
            ++count;
        }
        jpeg_write_scanlines(&state.info, rows, count);
    }
    jpeg_finish_compress(&state.info);
    return true;
}

struct CDecoderState {
    jpeg_decompress_struct info{};
    CErrorManager errors{};
    jpeg_progress_mgr progress{};
    std::FILE* file = nullptr;
    long fileSize = 0;
    unsigned char* pixels = nullptr;
    int components = 0;
};

enum class EDecodeResult { eDone, eFailed, eNotRgbOrGrey };

EDecodeResult Decode(CDecoderState& state) {
    state.info.err = &state.errors.base;
    if (setjmp(state.errors.jump)) {
        std::free(state.pixels);
        state.pixels = nullptr;
        return EDecodeResult::eFailed;
    }
    jpeg_create_decompress(&state.info);
    state.progress.progress_monitor = LimitScans;
    state.info.progress = &state.progress;
    jpeg_stdio_src(&state.info, state.file);
    jpeg_read_header(&state.info, TRUE);
    const unsigned long long pixelCount =
        static_cast<unsigned long long>(state.info.image_width) * state.info.image_height;
    if (pixelCount > MAX_PIXELS_PER_BYTE * static_cast<unsigned long long>(state.fileSize)) {
        return EDecodeResult::eFailed;
    }
    state.components = state.info.num_components;
    if (state.components != 1 && state.components != 3) {
        return EDecodeResult::eNotRgbOrGrey;
    }
    state.info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&state.info);
    if (state.info.output_components != CJpegFile::mTypeOfMatrix) {
        return EDecodeResult::eFailed;
    }
    const size_t stride = static_cast<size_t>(state.info.output_width) * CJpegFile::mTypeOfMatrix;
    state.pixels = static_cast<unsigned char*>(std::malloc(stride * state.info.output_height));
    if (state.pixels == nullptr) {
        return EDecodeResult::eFailed;
    }
    while (state.info.output_scanline < state.info.output_height) {
        JSAMPROW rows[16];
        JDIMENSION count = 0;
        while (count < 16 && state.info.output_scanline + count < state.info.output_height) {
            rows[count] = state.pixels + (state.info.output_scanline + count) * stride;
            ++count;
        }
        jpeg_read_scanlines(&state.info, rows, count);
    }
    jpeg_finish_decompress(&state.info);
    return EDecodeResult::eDone;
}

}  // namespace

int CJpegFile::Write(const std::string& fileName, const unsigned char* pixels, int width, int height,
                     int quality) {
    if (pixels == nullptr || width <= 0 || height <= 0 || quality < 1 || quality > 100 ||
        width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        return 2;
    }
    CEncoderState state;
    InstallErrorManager(state.errors);
    const bool encoded = Encode(state, pixels, width, height, quality);
    jpeg_destroy_compress(&state.info);
    const std::vector<unsigned char>& bytes = state.destination.bytes;
    CAtomicFile file(fileName);
    return encoded && file.Open() && file.Write(bytes.data(), bytes.size()) && file.Commit(BulkOutputSync())
               ? 0
               : 2;
}

int CJpegFile::Read(const std::string& fileName, unsigned char*& buffer, int& size, int& width, int& height) {
    buffer = nullptr;
    CDecoderState state;
    state.file = IsRegularFile(fileName) ? std::fopen(fileName.c_str(), "rb") : nullptr;
    if (state.file == nullptr) {
        return 1;
    }
    if (std::fseek(state.file, 0, SEEK_END) == 0) {
        state.fileSize = std::ftell(state.file);
    }
    std::rewind(state.file);
    InstallErrorManager(state.errors);
    const EDecodeResult result = state.fileSize > 0 ? Decode(state) : EDecodeResult::eFailed;
    jpeg_destroy_decompress(&state.info);
    std::fclose(state.file);
    if (result == EDecodeResult::eFailed) {
        return 1;
    }
    width = static_cast<int>(state.info.image_width);
    height = static_cast<int>(state.info.image_height);
    buffer = state.pixels;
    if (result == EDecodeResult::eNotRgbOrGrey || state.components != mTypeOfMatrix) {
        return 3;
    }
    const long long bytes = static_cast<long long>(width) * height * mTypeOfMatrix;
    size = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    return 0;
}

}  // namespace TovCommon
