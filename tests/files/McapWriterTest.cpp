/*
 * Checks that compression names convert both ways, and that a writer refuses ids nobody registered
 * and leaves no file behind when it is destroyed without being closed.
 */
#include <TovCommon/McapWriter.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

namespace fs = boost::filesystem;
using TovCommon::CMcapWriter;

TEST(CMcapWriter, CompressionNamesAndUnknownIds) {
    for (const auto compression : {CMcapWriter::ECompression::eNone, CMcapWriter::ECompression::eZstd,
                                   CMcapWriter::ECompression::eLz4}) {
        EXPECT_EQ(CMcapWriter::CompressionFromName(CMcapWriter::CompressionName(compression)), compression);
    }
    EXPECT_THROW(CMcapWriter::CompressionFromName("gzip"), std::invalid_argument);
    const std::string path = (fs::temp_directory_path() / fs::unique_path("mcap-%%%%%%.mcap")).string();
    {
        // The inner scope destroys the writer before the path is examined.
        CMcapWriter writer(path, CMcapWriter::COptions());
        // This writer has no schemas or channels yet, so both ids are unknown to it.
        EXPECT_THROW(writer.AddChannel(1, "/topic", "cdr", {}), std::invalid_argument);
        EXPECT_THROW(writer.Write(0, 0, 0, 0, "x", 1), std::invalid_argument);
    }
    // Never closed: nothing is left at the path.
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
