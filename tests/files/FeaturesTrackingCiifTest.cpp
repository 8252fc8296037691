/*
 * Checks how frames of feature points are written to CIIF files and read back, comparing exact
 * bytes, text and log lines. One form of write formats a single record into a stream, another
 * writes a header and the selected records to a path, and ReconstructFrameFromRecordedData turns a
 * raw file into packed fixed-point records. The fixture sends the logger to a text file in the
 * test's own folder; Logged ends the logger before reading it, so it is called after the work
 * under test. HEADER_TEXT is the common reference that written files are compared with and faulty
 * files are made from.
 */
#include <TovCommon/FeaturesTrackingCiif.h>
#include <TovCommon/Logger.h>

#include <boost/filesystem.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "FilesTestSupport.h"
#include "ScratchFolder.h"

// The suite's fixture takes the class's name, so the class itself goes by this alias here.
using FeaturesTrackingCiif = TovCommon::CFeaturesTrackingCiif;
using TovCommon::CLogger;
namespace FT = TovCommon::FeaturesTracking;

namespace {

using TovCommonTest::MakePoint;

// One reconstructed record as the host software reads it.
struct Reconstructed {
    unsigned char descriptor[64];
    // Signed fixed point with 14 fractional bits: 1.5 is stored as 1.5 * 16384 = 24576, and the
    // range ends just below 131072.
    int32_t x;
    int32_t y;
    uint32_t floatBits;
    uint32_t intValue;
    uint32_t secondImage;
};
// 64 descriptor bytes and five 4-byte fields make 84 without padding. Arrays of this struct are
// passed as plain memory, so its size must match the step the library writes with.
static_assert(sizeof(Reconstructed) == FeaturesTrackingCiif::RECONSTRUCTED_RECORD_SIZE,
              "packed record layout");

// Receives the values read from a file header. They start at zero or a default so that a test can
// tell which ones a refused read had already set.
struct Header {
    FT::EOutputType outputType = FT::EOutputType(0);
    FeaturesTrackingCiif::ECaptureMode captureMode = FeaturesTrackingCiif::ECaptureMode(0);
    unsigned int total = 0;
    unsigned int first = 0;
    unsigned int second = 0;
    unsigned short width = 0;
    unsigned short height = 0;
    unsigned long long frameIndex = 0;
    FT::EFeatureType featureType = FT::eFeatureTypeDefault;
};

const char* const HEADER_TEXT =
    "FormatVersion 9\nOutputType 1\nEncoding 3\nKeyPoints 3 1 2\nDescriptorSize 64\nImageWidth 640\n"
    "ImageHeight 480\nFrameIndexForRecording 123456789012\nFeatureType 7\n####\n";

struct HeaderFault {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Must occur in HEADER_TEXT: if it did not, find would return npos and replace would throw.
    // The first occurrence is the one replaced.
    const char* from;  // text of HEADER_TEXT to replace
    const char* to;
    const char* logged;  // the error message, without the line end it may carry
};

// The library's log lines of the prefix "Common", read back from a text-file sink in the test's folder.
class CFeaturesTrackingCiif : public TovCommonTest::ScratchFolderTest,
                              public ::testing::WithParamInterface<HeaderFault> {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // The logger is shared by the whole process, so an instance left from earlier is ended
        // before the folder, severity and sink of this test are set.
        CLogger::DestroyInstance();
        CLogger::SetFileLoggerPath(Scratch());
        CLogger::SetSeverity("Common", CLogger::eDebug);
        CLogger::SetLogType(CLogger::eTextFile, true);
    }
    void TearDown() override {
        CLogger::DestroyInstance();
        ScratchFolderTest::TearDown();
    }

    // "Common (severity) thread seconds.milliseconds [HH:MM:SS] message" as "(severity) message"; empty
    // for lines of other prefixes.
    static std::string ParseLine(const std::string& text) {
        // Traced for "Common (4) 7 1.250 12:34:56 Could not open x": ") " is found at index 9, the
        // thread 7 and the seconds 1.250 are read and dropped, the 9 characters of the time are
        // erased, and the 4 characters from index 7, "(4) ", go in front, giving "(4) Could not
        // open x".
        const std::string start = "Common (";
        const size_t close = text.find(") ");
        if (text.compare(0, start.size(), start) != 0 || close == std::string::npos) {
            return "";
        }
        std::istringstream rest(text.substr(close + 2));
        std::string thread;
        std::string seconds;
        rest >> thread >> seconds;
        // Takes the single space after the seconds, which >> leaves behind; otherwise the message
        // would start with it and the time test below would look one place off.
        rest.get();
        std::string message;
        std::getline(rest, message);
        if (message.size() >= 9 && message[2] == ':' && message[5] == ':' && message[8] == ' ') {
            message.erase(0, 9);
        }
        return text.substr(start.size() - 1, close + 2 - (start.size() - 1)) + message;
    }

    // "(severity) message" for every line logged so far.
    std::vector<std::string> Logged() const {
        CLogger::DestroyInstance();
        std::vector<std::string> lines;
        const std::string folder = PathOf("log");
        if (!boost::filesystem::is_directory(folder)) {
            return lines;
        }
        // Lines keep their order within one file; directory_iterator promises no order between
        // files.
        for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path().string());
            std::string text;
            while (std::getline(in, text)) {
                const std::string parsed = ParseLine(text);
                if (!parsed.empty()) {
                    lines.push_back(parsed);
                }
            }
        }
        return lines;
    }

    // No size goes with output, so the caller must provide room for as many records as the file
    // holds.
    bool Reconstruct(const std::string& path, Header& header, void* output) {
        return FeaturesTrackingCiif::ReconstructFrameFromRecordedData(
            path, header.outputType, header.captureMode, header.total, header.first, header.second,
            header.width, header.height, header.frameIndex, header.featureType, output);
    }

    std::string WriteThreePoints(FeaturesTrackingCiif::ECaptureMode mode,
                                 FeaturesTrackingCiif::ERecordImage which) {
        const std::string path = PathOf("frame.ciif");
        // EXPECT, not ASSERT, because ASSERT needs a function returning void. The file name is
        // fixed, so a second call in a test replaces the first file.
        EXPECT_TRUE(TovCommonTest::WriteThreePoints(path, mode, which));
        return path;
    }
};

}  // namespace

TEST_F(CFeaturesTrackingCiif, RawFrameIsReconstructedInFixedPoint) {
    const std::string path =
        WriteThreePoints(FeaturesTrackingCiif::eBinary, FeaturesTrackingCiif::eRecordBothImages);
    const std::string text = ReadFile(path);
    // A raw record has seven 4-byte fields and the 64-byte descriptor: 28 + 64 = 92.
    ASSERT_EQ(std::strlen(HEADER_TEXT) + 3 * 92, text.size());
    EXPECT_EQ(HEADER_TEXT, text.substr(0, std::strlen(HEADER_TEXT)));

    Header header;
    Reconstructed records[3] = {};
    ASSERT_TRUE(Reconstruct(path, header, records));
    EXPECT_EQ(FT::eKeyPoints, header.outputType);
    EXPECT_EQ(FeaturesTrackingCiif::eBinary, header.captureMode);
    EXPECT_EQ(3u, header.total);
    EXPECT_EQ(2u, header.first);
    EXPECT_EQ(1u, header.second);
    EXPECT_EQ(640, header.width);
    EXPECT_EQ(480, header.height);
    EXPECT_EQ(123456789012ULL, header.frameIndex);
    EXPECT_EQ(7u, static_cast<uint32_t>(header.featureType));

    const int32_t expectedX[3] = {24576, -8192, 1650688};
    const int32_t expectedY[3] = {36864, 49152, 0};
    for (int i = 0; i < 3; ++i) {
        // Only the descriptor of this point is used. The last argument is its first byte, and the
        // following bytes count up from there.
        const FT::ParsedData point = MakePoint(0, 0, 0, static_cast<unsigned char>(i + 1));
        EXPECT_EQ(0, std::memcmp(point.Descriptor, records[i].descriptor, 64)) << i;
        EXPECT_EQ(expectedX[i], records[i].x) << i;
        EXPECT_EQ(expectedY[i], records[i].y) << i;
        float value;
        std::memcpy(&value, &records[i].floatBits, 4);
        EXPECT_EQ(0.75f, value);
        EXPECT_EQ(1001u + i, records[i].intValue);
        EXPECT_EQ(i == 0 ? 0u : 1u, records[i].secondImage);
    }
    EXPECT_EQ(std::vector<std::string>{"(1) CFeaturesTrackingCiif::ReconstructFrameFromRecordedData Opened " +
                                       path},
              Logged());
}

TEST_F(CFeaturesTrackingCiif, DecimalRecordsSelectTheImageAndNumberWithoutGaps) {
    const std::string path =
        WriteThreePoints(FeaturesTrackingCiif::eDecimal, FeaturesTrackingCiif::eRecordSecondImage);
    std::istringstream text(ReadFile(path).substr(std::strlen(HEADER_TEXT)));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(text, line)) {
        lines.push_back(line);
    }
    ASSERT_EQ(2u, lines.size());
    // The point of the first image is left out, and the running index, third in the brackets,
    // counts written records: the second and third points become 0 and 1. The descriptor follows
    // as two upper-case hex digits per byte, 02 to 41.
    EXPECT_EQ(
        "(-0.5000000,3.0000000,0) 0.7500000 1 1002 0 "
        "02030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627"
        "28292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F4041",
        lines[0]);
    EXPECT_EQ(0u, lines[1].find("(100.7500000,0.0000000,1) 0.7500000 2 1003 0 030405"));
}

TEST_F(CFeaturesTrackingCiif, FirstImageSelectionWritesOnlyImageIndexZero) {
    const std::string path =
        WriteThreePoints(FeaturesTrackingCiif::eBinary, FeaturesTrackingCiif::eRecordFirstImage);
    EXPECT_EQ(std::strlen(HEADER_TEXT) + 92, ReadFile(path).size());
    // A selection value that matches no image still produces a file, with a header and no records.
    // It reuses the path, so the size above had to be read first.
    const std::string none =
        WriteThreePoints(FeaturesTrackingCiif::eBinary, FeaturesTrackingCiif::ERecordImage(9));
    EXPECT_EQ(std::strlen(HEADER_TEXT), ReadFile(none).size());
}

TEST_F(CFeaturesTrackingCiif, HexadecimalRecordIsACommentLineAndAHexLine) {
    FT::ParsedData point = MakePoint(12.5f, 1.0f, 1, 0);
    std::ostringstream out;
    // The running index 4 and the extra values 5 and 6 are passed in. Both lines show the running
    // and image indices as plain decimals; in the second line the other numbers are bytes in
    // memory order, so 1000 = 0x3E8 reads E8030000.
    ASSERT_TRUE(FeaturesTrackingCiif::write(out, FeaturesTrackingCiif::eHexadecimal, point, 4, 0, 5, 6));
    std::string descriptor;
    for (int i = 0; i < 64; ++i) {
        static const char DIGITS[] = "0123456789ABCDEF";
        descriptor += DIGITS[i >> 4];
        descriptor += DIGITS[i & 15];
    }
    // 12.5f = 0x41480000, 1.0f = 0x3F800000, 0.75f = 0x3F400000, 1000 = 0x3E8, little-endian bytes.
    EXPECT_EQ(
        "# (12.5000000,1.0000000,4) 0.7500000 1 1000 0 5 6 \n"
        "(00004841,0000803F,4) 0000403F 1 E8030000 00000000 05000000 06000000 " +
            descriptor + "\n",
        out.str());
}

TEST_F(CFeaturesTrackingCiif, RecordFormEncodings) {
    FT::ParsedData point = MakePoint(12.5f, 2.0f, 0, 0);
    std::ostringstream decimal;
    ASSERT_TRUE(FeaturesTrackingCiif::write(decimal, FeaturesTrackingCiif::eDecimal, point, 0, 0, 0,
                                            FeaturesTrackingCiif::NO_EXTRA_VALUES));
    EXPECT_EQ(0u, decimal.str().find("(12.5000000,"));

    std::ostringstream raw;
    ASSERT_TRUE(FeaturesTrackingCiif::write(raw, FeaturesTrackingCiif::eBinary, point, 7, 0, 8, 9));
    // The two extra values make nine 4-byte fields, 36 bytes, with the 64 descriptor bytes behind
    // them.
    ASSERT_EQ(100u, raw.str().size());
    uint32_t fields[9];
    std::memcpy(fields, raw.str().data(), sizeof(fields));
    EXPECT_EQ(0x41480000u, fields[0]);
    EXPECT_EQ(7u, fields[2]);  // running index
    EXPECT_EQ(0u, fields[4]);  // ImageIndex before IntValue
    EXPECT_EQ(1000u, fields[5]);
    EXPECT_EQ(8u, fields[7]);
    EXPECT_EQ(9u, fields[8]);
    EXPECT_EQ(0, std::memcmp(point.Descriptor, raw.str().data() + 36, 64));

    std::ostringstream unknown;
    // 4 is no known encoding. The refusal comes before any output, so the stream stays empty.
    EXPECT_FALSE(
        FeaturesTrackingCiif::write(unknown, FeaturesTrackingCiif::ECaptureMode(4), point, 0, 0, 0, 0));
    EXPECT_EQ("", unknown.str());
}

TEST_F(CFeaturesTrackingCiif, ExtendedRecordsCarryTheirExtraValues) {
    FT::ParsedDataExtended records[2] = {{MakePoint(1, 1, 0, 0), 11, 12}, {MakePoint(2, 2, 1, 0), 21, 22}};
    const std::string path = PathOf("ext.ciif");
    ASSERT_TRUE(FeaturesTrackingCiif::write(FT::eKeyPointsExtended, FeaturesTrackingCiif::eDecimal, 2, 1, 1,
                                            1, 1, 0, FT::eFeatureTypeDefault, records, path,
                                            FeaturesTrackingCiif::eRecordBothImages));
    const std::string text = ReadFile(path);
    EXPECT_NE(std::string::npos, text.find("OutputType 2\n"));
    EXPECT_NE(std::string::npos, text.find(",0) 0.7500000 0 1000 0 11 12 00010203"));
    EXPECT_NE(std::string::npos, text.find(",1) 0.7500000 1 1000 0 21 22 00010203"));

    // Only plain key points can be reconstructed.
    Header header;
    Reconstructed out[2];
    EXPECT_FALSE(Reconstruct(path, header, out));
}

TEST_F(CFeaturesTrackingCiif, FrameWriterRefusesNullRecordsAndUnknownOutputTypes) {
    // Null is refused even with a count of 0, and without creating the file.
    EXPECT_FALSE(FeaturesTrackingCiif::write(FT::eKeyPoints, FeaturesTrackingCiif::eBinary, 0, 0, 0, 1, 1, 0,
                                             FT::eFeatureTypeDefault, nullptr, PathOf("null.ciif"),
                                             FeaturesTrackingCiif::eRecordBothImages));
    EXPECT_FALSE(boost::filesystem::exists(PathOf("null.ciif")));

    const FT::ParsedData point = MakePoint(1, 1, 0, 0);
    // An unknown type is noticed only after the header, so the file stays behind with the message
    // in place of records.
    EXPECT_FALSE(FeaturesTrackingCiif::write(FT::EOutputType(5), FeaturesTrackingCiif::eBinary, 1, 1, 0, 1, 1,
                                             0, FT::eFeatureTypeDefault, &point, PathOf("bad.ciif"),
                                             FeaturesTrackingCiif::eRecordBothImages));
    const std::string text = ReadFile(PathOf("bad.ciif"));
    EXPECT_EQ("####\nInvalid output type 5\n", text.substr(text.find("####")));

    EXPECT_FALSE(FeaturesTrackingCiif::write(FT::eKeyPoints, FeaturesTrackingCiif::eBinary, 1, 1, 0, 1, 1, 0,
                                             FT::eFeatureTypeDefault, &point, PathOf("no/such/folder.ciif"),
                                             FeaturesTrackingCiif::eRecordBothImages));
}

TEST_P(CFeaturesTrackingCiif, HeaderFaultsAreLoggedAndRefused) {
    const HeaderFault& fault = GetParam();
    // Zero bytes in the length of three raw records follow the header, so the altered header is
    // the only reason to refuse the file.
    std::string text = std::string(HEADER_TEXT) + std::string(3 * 92, '\0');
    text.replace(text.find(fault.from), std::strlen(fault.from), fault.to);
    const std::string path = WriteFile("fault.ciif", text);
    Header header;
    std::vector<Reconstructed> out(3);
    EXPECT_FALSE(Reconstruct(path, header, out.data()));
    const std::vector<std::string> logged = Logged();
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ(std::string("(4) ") + fault.logged, logged[1]);
}

// Opens the messages that later tests put together. The table spells it out because HeaderFault
// keeps plain char pointers, which suit literals and not temporary strings.
const std::string R = "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData ";

// Two kinds of fault: a key whose value the reader rejects, such as counts where 4 + 5 is 9 and
// not 10, and a key that cannot be found. Keys must match in full and in case: FrameIndex and
// encoding do not pass for FrameIndexForRecording and Encoding. A missing ImageWidth has its own
// test, since it logs no error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CFeaturesTrackingCiif,
    ::testing::Values(
        HeaderFault{"Version", "FormatVersion 9", "FormatVersion 8",
                    "CIIF File format version mismatch. Expected 9, got 8"},
        HeaderFault{
            "NoVersion", "FormatVersion 9", "Format 9",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find FormatVersion in header"},
        HeaderFault{
            "OutputType", "OutputType 1", "OutputType 2",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData CIIF file OutputType is 2 is not "
            "supported"},
        HeaderFault{
            "NoOutputType", "OutputType 1", "Output 1",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find OutputType in header"},
        HeaderFault{"Encoding", "Encoding 3", "Encoding 1", "CIIF file Encoding (1) not supported"},
        HeaderFault{
            "NoEncoding", "Encoding 3", "encoding 3",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find Encoding in header"},
        HeaderFault{"Counts", "KeyPoints 3 1 2", "KeyPoints 10 4 5",
                    "CIIF file num keypoints mismatch (10 != 4 + 5)"},
        HeaderFault{
            "NoCounts", "KeyPoints 3 1 2", "Points 3 1 2",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find KeyPoints in header"},
        HeaderFault{"NoDescriptorSize", "DescriptorSize 64", "Descriptor 64",
                    "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find DescriptorSize "
                    "in header"},
        HeaderFault{
            "DescriptorSize", "DescriptorSize 64", "DescriptorSize 4096",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData DescriptorSize 4096 is not supported "
            "(expected 64)"},
        HeaderFault{
            "NoHeight", "ImageHeight 480", "Height 480",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find ImageHeight in header"},
        HeaderFault{
            "NoFrameIndex", "FrameIndexForRecording", "FrameIndex",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find FrameIndexForRecording "
            "in header"},
        HeaderFault{
            "NoFeatureType", "FeatureType 7", "Type 7",
            "CFeaturesTrackingCiif::ReconstructFrameFromRecordedData failed to find FeatureType in header"}),
    [](const ::testing::TestParamInfo<HeaderFault>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(CFeaturesTrackingCiif, MissingWidthIsRefusedSilentlyAndEarlierValuesStay) {
    std::string text = HEADER_TEXT;
    text.replace(text.find("ImageWidth"), 10, "Width");
    Header header;
    Reconstructed out[3];
    EXPECT_FALSE(Reconstruct(WriteFile("w.ciif", text), header, out));
    // The counts stand before the width in the header and keep the values read; the width keeps
    // its initial 0.
    EXPECT_EQ(3u, header.total);
    EXPECT_EQ(0, header.width);
    EXPECT_EQ(1u, Logged().size());  // only the "Opened" line
}

TEST_F(CFeaturesTrackingCiif, MissingFileIsLogged) {
    Header header;
    EXPECT_FALSE(Reconstruct(PathOf("none.ciif"), header, nullptr));
    EXPECT_EQ(std::vector<std::string>{"(4) " + R + "Could not open " + PathOf("none.ciif")}, Logged());
}

TEST_F(CFeaturesTrackingCiif, PartialLastRecordIsNotStored) {
    const std::string path =
        WriteThreePoints(FeaturesTrackingCiif::eBinary, FeaturesTrackingCiif::eRecordBothImages);
    // One byte less leaves 275 bytes of records: two whole ones and 91 bytes of the third.
    boost::filesystem::resize_file(path, boost::filesystem::file_size(path) - 1);
    Header header;
    std::vector<Reconstructed> out(3);
    // A pattern that the third descriptor, which begins with 03, would overwrite if the cut record
    // were stored.
    std::memset(&out[2], 0xAB, sizeof(Reconstructed));
    size_t stored = 0;
    // This overload takes the capacity and reports the number stored. The short file still counts
    // as success, so stored, not header.total, tells how many records are valid.
    ASSERT_TRUE(FeaturesTrackingCiif::ReconstructFrameFromRecordedData(
        path, header.outputType, header.captureMode, header.total, header.first, header.second, header.width,
        header.height, header.frameIndex, header.featureType, out.data(), 3, stored));
    EXPECT_EQ(2u, stored);
    EXPECT_EQ(0xABu, out[2].descriptor[0]);
}

TEST_F(CFeaturesTrackingCiif, CapacityStopsBeforeTheEndOfTheOutputArea) {
    const std::string path =
        WriteThreePoints(FeaturesTrackingCiif::eBinary, FeaturesTrackingCiif::eRecordBothImages);
    Header header;
    // Room for two of the three records: both are filled, then the third makes the call fail, so a
    // false return can still leave records in the output.
    std::vector<Reconstructed> out(2);
    size_t stored = 0;
    EXPECT_FALSE(FeaturesTrackingCiif::ReconstructFrameFromRecordedData(
        path, header.outputType, header.captureMode, header.total, header.first, header.second, header.width,
        header.height, header.frameIndex, header.featureType, out.data(), out.size(), stored));
    EXPECT_EQ(2u, stored);
    EXPECT_EQ(-8192, out[1].x);
    const std::vector<std::string> logged = Logged();
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("(4) " + R + "the file holds more records than the output area (2)", logged[1]);
}

TEST_F(CFeaturesTrackingCiif, OutOfRangeCoordinatesSaturate) {
    const float huge = 1e30f;
    // 1e30 times 16384 is far beyond int32_t, and converting such a float or NaN to an integer is
    // undefined in C++. The reader must clamp to the nearest limit and give 0 for NaN.
    FT::ParsedData points[2] = {MakePoint(huge, -huge, 0, 0), MakePoint(std::nanf(""), 0, 0, 0)};
    const std::string path = PathOf("range.ciif");
    ASSERT_TRUE(FeaturesTrackingCiif::write(FT::eKeyPoints, FeaturesTrackingCiif::eBinary, 2, 2, 0, 1, 1, 0,
                                            FT::eFeatureTypeDefault, points, path,
                                            FeaturesTrackingCiif::eRecordBothImages));
    Header header;
    Reconstructed out[2];
    ASSERT_TRUE(Reconstruct(path, header, out));
    EXPECT_EQ(INT32_MAX, out[0].x);
    EXPECT_EQ(INT32_MIN, out[0].y);
    EXPECT_EQ(0, out[1].x);
}

// A first line far longer than memory (a hole in a sparse file) is refused at its first 64 KiB.
TEST_F(CFeaturesTrackingCiif, OverlongHeaderLineIsRefusedUnread) {
    Header header;
    std::vector<unsigned char> out(64);
    // The hole reads as zero bytes without a line end, so an unbounded read would go on for about
    // 2^40 bytes. off_t widens the 1 first, as shifting a 32-bit int by 40 is undefined. The small
    // output suffices because no record is reached.
    EXPECT_FALSE(
        Reconstruct(WriteSparseFile("huge.ciif", "FormatVersion ", off_t(1) << 40), header, out.data()));
}
