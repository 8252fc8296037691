// Image file throughput, each library writer and reader side by side with a reference doing the same
// job: CIIF export against one snprintf per line, CPngFile against libpng with its defaults, CJpegFile
// against libjpeg called directly with the same parameters. The ratios are printed at the end.
#include <TovCommon/CiifFile.h>
#include <TovCommon/JpegFile.h>
#include <TovCommon/PngFile.h>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"

using TovCommon::CCiifFile;
using TovCommon::CJpegFile;
using TovCommon::CPngFile;

namespace {

// Every picture, buffer and row loop is sized from these two constants: 1,024,000 pixels, so
// 2,048,000 bytes of 16-bit samples, 3,072,000 of RGB or 4,096,000 of RGBA. The labels in Ratios()
// repeat the size as text and have to be changed along with it.
constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;

// Gives -1 when stat fails, so a file that was never written shows up as a negative counter
// instead of a plausible size.
long FileSize(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

// A depth-camera-like frame: a smooth surface with a few steps and sensor noise in the low bits.
std::vector<uint16_t> DepthFrame() {
    // The fixed seed gives both CIIF benchmarks, which each build their own frame, identical
    // samples to format.
    std::mt19937 random(7);
    std::vector<uint16_t> frame(size_t(WIDTH) * HEIGHT);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const double surface = 1500 + 600 * std::sin(x * 0.004) + 400 * std::cos(y * 0.006);
            // Integer divisions cut the frame into bands of 160 columns and 200 rows, and their
            // sum modulo 3 picks a step of 0, 250 or 500. At x=170, y=250 that is (1 + 1) % 3 = 2,
            // so 500; at x=330 it wraps to 0.
            const double step = (x / 160 + y / 200) % 3 * 250.0;
            // No clamp is needed: the surface stays within 500 to 2500, and with the largest step
            // and noise the sum is at most 3007, well inside 16 bits.
            frame[size_t(y) * WIDTH + x] = static_cast<uint16_t>(surface + step + random() % 8);
        }
    }
    return frame;
}

// An opaque RGBA picture: smooth shading with edges and a little noise, like a colour camera frame.
std::vector<unsigned char> Picture(int channels) {
    // Fixed seed and one draw per pixel whatever the channel count, so repeated calls return the
    // same picture and the RGB and RGBA versions share their colours.
    std::mt19937 random(11);
    std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * channels);
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            unsigned char* p = &pixels[(size_t(y) * WIDTH + x) * channels];
            const int noise = static_cast<int>(random() % 5) - 2;
            // A checkerboard of 96x80 tiles: odd parity gives 40, even gives 0. At x=100, y=10 it
            // is 1 ^ 0 = 1, so 40; at x=100, y=90 it is 1 ^ 1 = 0. The first channel adds it and
            // the third subtracts it, so their edges run in opposite directions.
            const int block = ((x / 96) ^ (y / 80)) & 1 ? 40 : 0;
            p[0] = static_cast<unsigned char>(
                std::min(255.0, std::max(0.0, 110 + 90 * std::sin(x * 0.01) + block + noise)));
            p[1] = static_cast<unsigned char>(
                std::min(255.0, std::max(0.0, 100 + 80 * std::cos(y * 0.013) + noise)));
            // This is the channel that needs the clamp: towards the bottom right corner 90 + 0.1 *
            // (1279 + 799) reaches about 298, and converting a double outside the range of
            // unsigned char is undefined.
            p[2] = static_cast<unsigned char>(
                std::min(255.0, std::max(0.0, 90 + 0.1 * (x + y) - block + noise)));
            if (channels == 4) {
                p[3] = 255;
            }
        }
    }
    return pixels;
}

// ---- CIIF ----

void CiifLibrary(benchmark::State& state) {
    const std::vector<uint16_t> frame = DepthFrame();
    CCiifFile::CMetaData meta(WIDTH, HEIGHT, 1, 1, CCiifFile::eCiifRAW16, CCiifFile::eLeftToRight,
                              CCiifFile::eDataFormatDefault, "depth", 2);
    const std::string path = "bench-library.ciif";
    for (auto _ : state) {
        if (CCiifFile::Write(path, reinterpret_cast<const unsigned char*>(frame.data()), meta, nullptr,
                             true) != 0) {
            state.SkipWithError("CCiifFile::Write failed");
        }
    }
    // Each pass rewrites the same path with the same frame, so the size of the last file times the
    // iterations is the total output. The rate therefore counts bytes of the exported file, not of
    // the raw frame.
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.counters["file_bytes"] = static_cast<double>(FileSize(path));
}

void CiifSnprintfPerLine(benchmark::State& state) {
    const std::vector<uint16_t> frame = DepthFrame();
    const std::string path = "bench-reference.ciif";
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fprintf(file,
                     "//Frame_width=%d\n//Frame_height=%d\n//Number_disparities=1\n//Number_frames=1\n"
                     "//Pixel_format=(16)\n//Line_direction=LeftToRight\n//Data_format=depth\n",
                     WIDTH, HEIGHT);
        char line[64];
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                // With these dimensions and samples each line is 22 characters, such as "(   0,
                // 0,   5) 0abc" and the newline. It fits the buffer, so the returned length is
                // exactly what fwrite must write.
                const int length = std::snprintf(line, sizeof(line), "(%4d,%4d,%4d) %04x\n", 0, y, x,
                                                 static_cast<unsigned>(frame[size_t(y) * WIDTH + x]));
                std::fwrite(line, 1, static_cast<size_t>(length), file);
            }
        }
        // Closing inside the loop makes the flush of stdio's buffer part of the measured time.
        std::fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * FileSize(path));
    state.counters["file_bytes"] = static_cast<double>(FileSize(path));
}

// ---- PNG ----

void PngLibraryWrite(benchmark::State& state) {
    const std::vector<unsigned char> pixels = Picture(4);
    for (auto _ : state) {
        if (CPngFile::Write("bench-library.png", pixels.data(), WIDTH, HEIGHT, 4, 0) != 0) {
            state.SkipWithError("CPngFile::Write failed");
        }
    }
    // Ratios() looks this counter up by name and divides it by the one from PngLibpngDefaultWrite.
    // Both encode Picture(4), so the sizes compare like for like.
    state.counters["file_bytes"] = static_cast<double>(FileSize("bench-library.png"));
}

// The timed body of the write benchmark and also the untimed preparation of the read benchmarks.
// Compression level and filters are left unset, which is what makes it the default baseline.
void WriteWithLibpngDefaults(const std::string& path, const std::vector<unsigned char>& pixels) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < HEIGHT; ++y) {
        // Rows are packed without padding: 1280 * 4 = 5120 bytes each, matching the 8-bit RGBA
        // header.
        png_write_row(png, &pixels[size_t(y) * WIDTH * 4]);
    }
    // Writes the closing chunk, so it has to come before the structures are destroyed and the file
    // is closed.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void PngLibpngDefaultWrite(benchmark::State& state) {
    const std::vector<unsigned char> pixels = Picture(4);
    for (auto _ : state) {
        WriteWithLibpngDefaults("bench-reference.png", pixels);
    }
    state.counters["file_bytes"] = static_cast<double>(FileSize("bench-reference.png"));
}

void PngLibraryRead(benchmark::State& state) {
    // Both input files are written before timing starts, so this benchmark also works when a
    // filter leaves the write benchmarks out.
    WriteWithLibpngDefaults("bench-reference.png", Picture(4));
    const std::vector<unsigned char> pixels = Picture(4);
    CPngFile::Write("bench-library.png", pixels.data(), WIDTH, HEIGHT, 4, 0);
    // Argument 0 reads the library's own file, 1 the one from libpng; the argument becomes the
    // "/0" or "/1" suffix used in Ratios().
    const std::string path = state.range(0) == 0 ? "bench-library.png" : "bench-reference.png";
    for (auto _ : state) {
        unsigned char* buffer = nullptr;
        unsigned int width = 0;
        unsigned int height = 0;
        if (CPngFile::Read(path, buffer, width, height) != 0) {
            state.SkipWithError("CPngFile::Read failed");
        }
        // The caller owns the array and releases it with delete[], whereas the buffer from
        // CJpegFile::Read goes to std::free. The two must not be swapped.
        delete[] buffer;
    }
}

void PngLibpngDefaultRead(benchmark::State& state) {
    WriteWithLibpngDefaults("bench-reference.png", Picture(4));
    for (auto _ : state) {
        // A fresh buffer per picture, as the library's reader hands out.
        std::vector<unsigned char> pixels(size_t(WIDTH) * HEIGHT * 4);
        std::FILE* file = std::fopen("bench-reference.png", "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, file);
        png_read_info(png, info);
        // The row count comes from the file but the buffer from the constants, which holds because
        // the file was written just above with the same dimensions.
        for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
            png_read_row(png, &pixels[size_t(y) * WIDTH * 4], nullptr);
        }
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// ---- JPEG ----

void JpegLibraryWrite(benchmark::State& state) {
    const std::vector<unsigned char> pixels = Picture(3);
    for (auto _ : state) {
        // The quality of 90 must equal the one in WriteWithLibjpeg, or the two sides would do
        // different amounts of work.
        if (CJpegFile::Write("bench-library.jpg", pixels.data(), WIDTH, HEIGHT, 90) != 0) {
            state.SkipWithError("CJpegFile::Write failed");
        }
    }
    state.counters["file_bytes"] = static_cast<double>(FileSize("bench-library.jpg"));
}

void WriteWithLibjpeg(const std::string& path, const std::vector<unsigned char>& pixels) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = WIDTH;
    info.image_height = HEIGHT;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and must precede jpeg_set_quality because it
    // installs default quantisation tables that would replace the chosen ones.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop has no increment. The
    // const_cast only satisfies the signature; the row is read, not changed.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(info.next_scanline) * WIDTH * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

void JpegLibjpegWrite(benchmark::State& state) {
    const std::vector<unsigned char> pixels = Picture(3);
    for (auto _ : state) {
        WriteWithLibjpeg("bench-reference.jpg", pixels);
    }
    state.counters["file_bytes"] = static_cast<double>(FileSize("bench-reference.jpg"));
}

void JpegLibraryRead(benchmark::State& state) {
    // Both JPEG read benchmarks decode a file made by this same function, so only the decoder
    // differs.
    WriteWithLibjpeg("bench-reference.jpg", Picture(3));
    for (auto _ : state) {
        unsigned char* buffer = nullptr;
        int size = 0;
        int width = 0;
        int height = 0;
        if (CJpegFile::Read("bench-reference.jpg", buffer, size, width, height) != 0) {
            state.SkipWithError("CJpegFile::Read failed");
        }
        std::free(buffer);
    }
}

void JpegLibjpegRead(benchmark::State& state) {
    WriteWithLibjpeg("bench-reference.jpg", Picture(3));
    for (auto _ : state) {
        std::FILE* file = std::fopen("bench-reference.jpg", "rb");
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        // Must stand between jpeg_read_header, which picks a default output colour space, and
        // jpeg_start_decompress, which fixes it. RGB gives the three bytes per pixel the buffer is
        // sized for.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        // Allocated and freed in every pass, so the reference also pays for a fresh buffer; malloc
        // spares it the zero fill a vector would add.
        unsigned char* pixels = static_cast<unsigned char*>(std::malloc(size_t(WIDTH) * HEIGHT * 3));
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels + size_t(info.output_scanline) * WIDTH * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        // Keeps the compiler from treating the decoded pixels as unused.
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

BENCHMARK(CiifLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(CiifSnprintfPerLine)->Unit(benchmark::kMillisecond);
BENCHMARK(PngLibraryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PngLibpngDefaultWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PngLibraryRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PngLibpngDefaultRead)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegLibraryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegLibjpegWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegLibraryRead)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegLibjpegRead)->Unit(benchmark::kMillisecond);

}  // namespace

// Entries refer to benchmarks by their registered names, including any argument suffix, so
// renaming a function or changing its Arg values means changing the strings here too.
std::vector<TovBench::Ratio> TovBench::Ratios() {
    // Processor time of the benchmark's thread (user and system, so file writes count): on a shared,
    // busy machine it varies far less than the elapsed time. Reference over library: above 1 the
    // library is faster.
    const auto speed = [](const char* label, const char* reference, const char* library, double target) {
        // The reference time is the numerator: 50 ms against 10 ms for the library gives 5.
        Ratio ratio{label, {reference, CPU_TIME}, {library, CPU_TIME}};
        ratio.atLeast = target;
        return ratio;
    };
    Ratio pngSize{"PNG file size, library/libpng",
                  {"PngLibraryWrite", "file_bytes"},
                  {"PngLibpngDefaultWrite", "file_bytes"}};
    // Here the library is the numerator and smaller is better: the bound corresponds to a file at
    // most 10 percent larger than libpng's.
    pngSize.atMost = 1.1;
    // The entry for reading libpng's file is built directly instead of through speed, so it sets
    // no bound. A bound of 0.9, as for JPEG, corresponds to the library using up to about 1.11
    // times the reference's processor time.
    return {
        speed("CIIF export RAW16 1280x800, speed reference/library", "CiifSnprintfPerLine", "CiifLibrary", 5),
        speed("PNG write 1280x800 RGBA, speed libpng/library", "PngLibpngDefaultWrite", "PngLibraryWrite", 5),
        pngSize,
        speed("PNG read, speed libpng/library", "PngLibpngDefaultRead", "PngLibraryRead/0", 1),
        {"PNG read of libpng's file, speed libpng/library",
         {"PngLibpngDefaultRead", CPU_TIME},
         {"PngLibraryRead/1", CPU_TIME}},
        speed("JPEG write q90, speed libjpeg/library", "JpegLibjpegWrite", "JpegLibraryWrite", 0.9),
        speed("JPEG read q90, speed libjpeg/library", "JpegLibjpegRead", "JpegLibraryRead", 0.9),
    };
}
