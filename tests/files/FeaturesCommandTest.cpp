// The tovcommon features show command, run as a user would run them.
#include <TovCommon/FeaturesTrackingCiif.h>

#include <string>

#include "FilesTestSupport.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CFeaturesTrackingCiif;

class FeaturesCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(FeaturesCommand, ShowsTheHeaderAndRecordsInDecimal) {
    const std::string path = PathOf("frame.ciif");
    ASSERT_TRUE(TovCommonTest::WriteThreePoints(path, CFeaturesTrackingCiif::eBinary,
                                                CFeaturesTrackingCiif::eRecordBothImages));
    const TovCommonTest::ToolResult result =
        TovCommonTest::RunTool({"features", "show", path, "--count", "2"});
    ASSERT_EQ(0, result.exitCode) << result.error;
    const std::string& text = result.output;
    EXPECT_NE(std::string::npos, text.find("  KeyPoints 3 1 2\n"));
    EXPECT_NE(std::string::npos, text.find("  3 records"));
    EXPECT_NE(std::string::npos,
              text.find("  0: (1.5000, 2.2500) value 0.7500000 int 1001 image first descriptor 0102"));
    EXPECT_NE(std::string::npos, text.find("  1: (-0.5000, 3.0000)"));
    EXPECT_EQ(std::string::npos, text.find("  2: ("));
}
