/*
 * Checks how raw frame bytes become RGBA pictures: the colour map itself, the range chosen from
 * the data, and the conversion for depth, BGR and grey frames. The samples are tiny frames built
 * by hand, so each expected pixel can be worked out on paper. The colours pinned for the two ends
 * of the map return in the depth picture.
 */
#include <TovCommon/FramePicture.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using TovCommon::CFramePicture;
using TovCommon::CTiffFile;

namespace {

// Lays 16-bit samples out low byte first, the order these frames use: 300 (0x012C) becomes 0x2C,
// 0x01.
std::vector<unsigned char> Values16(const std::vector<uint16_t>& values) {
    std::vector<unsigned char> bytes;
    for (uint16_t value : values) {
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    return bytes;
}

TEST(CFramePicture, ColourMapRunsFromVioletToYellowAndClamps) {
    unsigned char low[3];
    unsigned char high[3];
    unsigned char below[3];
    CFramePicture::MapColour(0.0, low);
    CFramePicture::MapColour(1.0, high);
    // A value below 0 must give the colour of 0, not run off the start of the map.
    CFramePicture::MapColour(-3.0, below);
    EXPECT_EQ(std::vector<int>(low, low + 3), (std::vector<int>{68, 1, 84}));
    EXPECT_EQ(std::vector<int>(high, high + 3), (std::vector<int>{253, 231, 37}));
    EXPECT_EQ(std::vector<int>(below, below + 3), std::vector<int>(low, low + 3));
}

TEST(CFramePicture, AutomaticRangeIgnoresZerosAndOutliers) {
    std::vector<uint16_t> values(200, 0);  // half without measurement
    for (uint16_t i = 0; i < 100; ++i) {
        values[i] = static_cast<uint16_t>(1000 + i);
    }
    values[0] = 60000;  // one outlier above the 99th percentile
    const std::vector<unsigned char> bytes = Values16(values);
    const CFramePicture::CRange range = CFramePicture::AutomaticRange(bytes.data(), values.size());
    // The 100 non-zero samples are 1001 to 1099 and the outlier; the 99th in ascending order is
    // 1099.
    EXPECT_EQ(range.minimum, 1001.0);
    EXPECT_EQ(range.maximum, 1099.0);
    const std::vector<unsigned char> zeros(8, 0);
    // With no measurement at all the maximum is still 1, so the range does not collapse to zero
    // width.
    EXPECT_EQ(CFramePicture::AutomaticRange(zeros.data(), 4).maximum, 1.0);
}

TEST(CFramePicture, PicturesOfEachKind) {
    const std::vector<unsigned char> depth = Values16({0, 10, 20});
    // Depth 0 means no measurement and becomes opaque black, while 10 and 20, the ends of the
    // range, take the end colours.
    const std::vector<unsigned char> mapped =
        CFramePicture::Rgba(depth.data(), 3, 1, 2, CTiffFile::eDepth, CFramePicture::CRange{10.0, 20.0});
    EXPECT_EQ(std::vector<int>(mapped.begin(), mapped.begin() + 4), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(std::vector<int>(mapped.begin() + 4, mapped.begin() + 7), (std::vector<int>{68, 1, 84}));
    EXPECT_EQ(std::vector<int>(mapped.begin() + 8, mapped.begin() + 11), (std::vector<int>{253, 231, 37}));

    const std::vector<unsigned char> bgr = {1, 2, 3};
    const std::vector<unsigned char> rgb = CFramePicture::Rgba(bgr.data(), 1, 1, 3, CTiffFile::eBGR, {});
    EXPECT_EQ(std::vector<int>(rgb.begin(), rgb.end()), (std::vector<int>{3, 2, 1, 255}));

    const std::vector<unsigned char> grey = Values16({100, 300});
    const std::vector<unsigned char> scaled =
        CFramePicture::Rgba(grey.data(), 2, 1, 2, CTiffFile::eY, CFramePicture::CRange{100.0, 300.0});
    EXPECT_EQ(scaled[0], 0);
    EXPECT_EQ(scaled[4], 255);

    EXPECT_EQ(CFramePicture::KindOf(CTiffFile::ePointCloud), CFramePicture::EKind::eNone);
    // A kind without a picture has to throw instead of returning an empty result.
    EXPECT_THROW(CFramePicture::Rgba(depth.data(), 1, 1, 4, CTiffFile::ePointCloud, {}), std::runtime_error);
}

}  // namespace
