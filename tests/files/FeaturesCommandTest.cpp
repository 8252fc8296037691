// The tovcommon features show command, run as a user would run them.
#include <TovCommon/FeaturesTrackingCiif.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "FilesTestSupport.h"
#include "ToolRunner.h"

namespace {

using TovCommon::CFeaturesTrackingCiif;

// The empty type gives the suite its name; PathOf comes from the base.
class FeaturesCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(FeaturesCommand, ShowsTheHeaderAndRecordsInDecimal) {
    const std::string path = PathOf("frame.ciif");
    ASSERT_TRUE(TovCommonTest::WriteThreePoints(path, CFeaturesTrackingCiif::eBinary,
                                                CFeaturesTrackingCiif::eRecordBothImages));
    // The file holds three records but two are asked for: the header counts and the total must
    // still say 3, while the record with index 2 must not be printed.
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

TEST_F(FeaturesCommand, ShowJsonGivesTheHeaderAndDecodedRecords) {
    const std::string path = PathOf("frame.ciif");
    ASSERT_TRUE(TovCommonTest::WriteThreePoints(path, CFeaturesTrackingCiif::eBinary,
                                                CFeaturesTrackingCiif::eRecordBothImages));
    // The count is joined with an equals sign here, the other spelling the command accepts.
    const TovCommonTest::ToolResult result =
        TovCommonTest::RunTool({"features", "show", path, "--count=2", "--json"});
    ASSERT_EQ(0, result.exitCode) << result.error;
    // parse throws on stray text around the document, so the output must be JSON alone.
    const nlohmann::json document = nlohmann::json::parse(result.output);
    EXPECT_EQ(path, document["path"]);
    EXPECT_EQ("raw", document["encoding"]);
    EXPECT_EQ(3, document["total"]);
    EXPECT_NE(document["header"].end(),
              std::find(document["header"].begin(), document["header"].end(), "KeyPoints 3 1 2"));
    // The size is asserted first because operator[] on a const json array does not check its
    // index.
    ASSERT_EQ(2u, document["records"].size());
    // 1.5, 2.25 and -0.5 are exact in binary, so they can be compared without a tolerance.
    EXPECT_EQ(1.5, document["records"][0]["x"]);
    EXPECT_EQ(2.25, document["records"][0]["y"]);
    EXPECT_EQ(1001, document["records"][0]["int"]);
    EXPECT_EQ("first", document["records"][0]["image"]);
    EXPECT_EQ(-0.5, document["records"][1]["x"]);
}
