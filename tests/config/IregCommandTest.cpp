// The tovcommon ireg commands, run as a user would run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class IregCommand : public TovCommonTest::ToolCommandTest {};

}  // namespace

TEST_F(IregCommand, CheckNamesTheFirstBadLine) {
    const std::string good = WriteFile("good.ireg", "reg 0x10 = 5\nwait 10\n");
    const ToolResult checked = RunTool({"ireg", "check", good});
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_THAT(checked.output, testing::HasSubstr("2 records"));

    const std::string bad = WriteFile("bad.ireg", "reg 0x10 = 5\n\ni2c 0 W 0x20\nreg zz = 1\n");
    const ToolResult rejected = RunTool({"ireg", "check", bad});
    EXPECT_EQ(rejected.exitCode, 2);
    EXPECT_THAT(rejected.error, testing::HasSubstr("bad.ireg:3: a I2C line needs 8 words, found 4"));
    EXPECT_THAT(rejected.error, testing::HasSubstr("bad.ireg:4: ADDRESS \"zz\" is not a hexadecimal number"));

    // Exit code 2 stands for a file that cannot be used and 1 for a command line without the file
    // argument.
    EXPECT_EQ(RunTool({"ireg", "check", PathOf("absent.ireg")}).exitCode, 2);
    EXPECT_EQ(RunTool({"ireg", "check"}).exitCode, 1);
}

TEST_F(IregCommand, ShowListsRecordsAndMetadata) {
    const std::string script = WriteFile(
        "show.ireg", "REG 0x108 0xFF00 = 0x120 2\ni2c 1 W 0x20 2 0x3000 1 0x12\n#*# Video Size 1280 800\n");
    const ToolResult shown = RunTool({"ireg", "show", script});
    ASSERT_EQ(shown.exitCode, 0) << shown.output << shown.error;
    // The patterns allow one or more blanks between columns, so the padding may change without
    // breaking the test. The columns start with address, mask, data and group.
    EXPECT_THAT(shown.output, testing::ContainsRegex("REG +0x00000108 0x0000FF00 0x00000120 2"));
    // An I2C line has no mask, which shows as "-". The 1 behind the data is the default group, as
    // the script line names none.
    EXPECT_THAT(shown.output, testing::ContainsRegex("I2C +0x00003000 - +0x00000012 1 +- +1 +W +0x20 +2 +1"));
    EXPECT_THAT(shown.output, testing::HasSubstr("video size:   1280 x 800"));
    EXPECT_THAT(shown.output, testing::HasSubstr("depth size:   (not set)"));
}

// The library reads these leniently; the check names each with its line.
TEST_F(IregCommand, CheckFlagsWhatTheLenientReaderAccepts) {
    const std::string script = WriteFile("lenient.ireg",
                                         "# comment\n"
                                         "REG 0x10G = 1\n"
                                         "REG 0x10 = 0xZZ\n"
                                         "REG 0x100000000 = 1\n"
                                         "WAIT 4294967296\n"
                                         "POKE 0x10 = 1\n"
                                         "REG 0x10 = 0xFFFFFFFF 2 extra\n"
                                         "WAIT 4294967295\n");
    const ToolResult checked = RunTool({"ireg", "check", script});
    EXPECT_EQ(checked.exitCode, 2);
    // Each entry pairs a line number with the text expected behind it. The six entries match the
    // total of "6 problems found", so nothing else may be reported.
    const struct {
        int line;
        std::string problem;
    } expected[] = {
        {2, "ADDRESS \"0x10G\" has junk after the number (\"G\")"},
        {3, "DATA \"0xZZ\" is not a hexadecimal number"},
        {4, "ADDRESS \"0x100000000\" does not fit in 32 bits"},
        {5, "TIME \"4294967296\" does not fit in 32 bits"},
        {6, "unknown keyword \"POKE\""},
        {7, "unexpected words from \"extra\" on"},
    };
    for (const auto& entry : expected) {
        EXPECT_THAT(checked.error,
                    testing::HasSubstr("lenient.ireg:" + std::to_string(entry.line) + ": " + entry.problem));
    }
    EXPECT_THAT(checked.error, testing::Not(testing::HasSubstr("lenient.ireg:8:")));
    EXPECT_THAT(checked.error, testing::HasSubstr("6 problems found"));
    // The device still reads the script as it always did.
    EXPECT_EQ(RunTool({"ireg", "show", script}).exitCode, 0);
}

// Addresses, masks and data come as strings of eight hexadecimal digits, so 0x108 becomes
// "0x00000108", while group and time stay plain numbers.
TEST_F(IregCommand, ShowJsonGivesRecordsInHexAndUnsetMetadataAsNull) {
    const std::string script =
        WriteFile("show.ireg", "REG 0x108 0xFF00 = 0x120 2\nWAIT 100\n#*# Video Size 1280 800\n");
    const ToolResult shown = RunTool({"ireg", "show", script, "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.error;
    const nlohmann::json document = nlohmann::json::parse(shown.output);
    ASSERT_EQ(document["records"].size(), 2u);
    // Whole objects are compared, so a missing or an additional member in a record fails the test
    // too.
    EXPECT_EQ(document["records"][0], (nlohmann::json{{"kind", "REG"},
                                                      {"address", "0x00000108"},
                                                      {"mask", "0x0000FF00"},
                                                      {"data", "0x00000120"},
                                                      {"group", 2}}));
    // A WAIT record has neither address nor mask, and its group is 1 because the line names none.
    EXPECT_EQ(document["records"][1], (nlohmann::json{{"kind", "WAIT"}, {"time", 100}, {"group", 1}}));
    EXPECT_EQ(document["video_size"], (nlohmann::json{{"width", 1280}, {"height", 800}}));
    // The document is const, so looking up a name cannot insert a null for it. Metadata that is
    // not set must therefore be present in the output with the value null.
    EXPECT_TRUE(document["depth_size"].is_null());
    EXPECT_TRUE(document["configurator"].is_null());
}
