// The tovcommon meta show and meta set commands, run as a user would run them.
#include <TovCommon/FileSystemStorage.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

// Exit codes in these tests: 0 for success, also when values are missing; 2 when a store cannot be
// read or written; 1 for wrong arguments or a value the store cannot hold.
class MetaCommand : public TovCommonTest::ToolCommandTest {};

TEST_F(MetaCommand, SetCreatesAndUpdatesAnXmlStoreThatShowPrints) {
    const std::string file = PathOf("Recording.xml");
    ASSERT_EQ(0, RunTool({"meta", "set", file, "General", "FPS", "30"}).exitCode);
    ASSERT_EQ(0, RunTool({"meta", "set", file, "General", "FPS", "60"}).exitCode);
    ASSERT_EQ(0, RunTool({"meta", "set", file, "Calibration", "Resolution", "Full & <more>"}).exitCode);

    const ToolResult shown = RunTool({"meta", "show", file});
    EXPECT_EQ(0, shown.exitCode) << shown.error;
    EXPECT_NE(std::string::npos, shown.output.find("FPS = 60")) << shown.output;
    EXPECT_NE(std::string::npos, shown.output.find("Resolution = Full & <more>")) << shown.output;
    EXPECT_NE(std::string::npos, shown.output.find("SensorID = (missing)")) << shown.output;
    EXPECT_NE(std::string::npos, shown.output.find("recording metadata incomplete")) << shown.output;
    const std::string text = ReadFile(file);
    // First and last position agree, so the second set changed the existing element instead of
    // adding another.
    EXPECT_EQ(text.find("<FPS>"), text.rfind("<FPS>")) << text;
}

TEST_F(MetaCommand, SetLeavesAnUnloadableXmlStoreUntouched) {
    // Two root elements are not well-formed XML, so the load fails and set must stop before it
    // writes.
    const std::string file = WriteFile("Broken.xml", "<a/><b/>");
    const ToolResult result = RunTool({"meta", "set", file, "General", "FPS", "30"});
    EXPECT_EQ(2, result.exitCode) << result.output << result.error;
    EXPECT_EQ("<a/><b/>", ReadFile(file));
    EXPECT_EQ(2, RunTool({"meta", "show", PathOf("Missing.xml")}).exitCode);
}

TEST_F(MetaCommand, SetInAFolderStoreReplacesTheLineAndKeepsTheRest) {
    WriteFile("General.txt", "# recording\r\nSensorID=SN-1\r\nFPS=25\r\n");
    ASSERT_EQ(0, RunTool({"meta", "set", Scratch(), "General", "FPS", "60"}).exitCode);
    ASSERT_EQ(0, RunTool({"meta", "set", Scratch(), "General", "SWVersion", "1.2"}).exitCode);
    // The replaced line keeps its "\r\n" and the comment stays, while the added SWVersion line
    // ends in a plain "\n".
    EXPECT_EQ("# recording\r\nSensorID=SN-1\r\nFPS=60\r\nSWVersion=1.2\n", ReadFile(PathOf("General.txt")));
    // Registers.txt does not exist yet; set creates it, although the store class itself cannot add
    // tables.
    ASSERT_EQ(0, RunTool({"meta", "set", Scratch(), "Registers", "ConfigIreg", "WAIT 100"}).exitCode);
    EXPECT_EQ("ConfigIreg=WAIT 100\n", ReadFile(PathOf("Registers.txt")));

    const ToolResult shown = RunTool({"meta", "show", Scratch()});
    EXPECT_EQ(0, shown.exitCode) << shown.error;
    EXPECT_NE(std::string::npos, shown.output.find("FPS = 60")) << shown.output;
    EXPECT_NE(std::string::npos, shown.output.find("ConfigIreg = WAIT 100")) << shown.output;
    // The table without a file is reported as absent, and show still exits with 0.
    EXPECT_NE(std::string::npos, shown.output.find("Calibration: (no Calibration.txt")) << shown.output;
}

// A table file the store refuses is neither read whole nor replaced by the new record alone.
TEST_F(MetaCommand, SetRefusesAnOversizedTableFileAndKeepsIt) {
    const off_t size = off_t(TovCommon::CFileSystemStorage::MAX_FILE_SIZE) + 1;
    const std::string file = WriteSparseFile("General.txt", "FPS=25\n", size);
    const ToolResult result = RunTool({"meta", "set", Scratch(), "General", "FPS", "60"});
    EXPECT_EQ(2, result.exitCode);
    EXPECT_EQ("tovcommon meta set: cannot read " + file + ": it is larger than " +
                  std::to_string(TovCommon::CFileSystemStorage::MAX_FILE_SIZE) +
                  " bytes, more than a folder store holds\n",
              result.error);
    // A rewrite with the new record alone would leave a file of a few bytes, so the unchanged size
    // shows that it was kept.
    EXPECT_EQ(size, off_t(boost::filesystem::file_size(file)));
}

// On a full disk the edit fails, and the table file keeps its old content: it was not cut first.
TEST_F(MetaCommand, SetOnAFullDiskKeepsTheOldTable) {
    const std::string folder = PathOf("small");
    boost::filesystem::create_directories(folder);
    // The user check comes first, so mount is not tried without root. The 64k limit is what makes
    // the disk full.
    if (::geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "a small file system needs root";
    }
    // The old table takes 7 + 40000 + 1 = 40008 bytes of the 65536 available. A second copy of
    // that size does not fit beside it, so writing the new table fails while the old one still
    // exists.
    const std::string old = "FPS=25\n" + std::string(40000, '#') + "\n";
    WriteFile("small/General.txt", old);
    const ToolResult result = RunTool({"meta", "set", folder, "General", "FPS", "60"});
    // Read before the unmount, since the content of a tmpfs is gone afterwards; the checks wait
    // until the mount is removed so that it is not left behind.
    const std::string kept = ReadFile(folder + "/General.txt");
    ::umount2(folder.c_str(), MNT_DETACH);
    EXPECT_EQ(2, result.exitCode);
    EXPECT_NE(std::string::npos, result.error.find("No space left on device")) << result.error;
    EXPECT_EQ(old, kept);
}

TEST_F(MetaCommand, MisuseExitsWithOne) {
    EXPECT_EQ(1, RunTool({"meta", "show"}).exitCode);
    // The path is neither an .xml file nor a folder, so no kind of store matches it.
    EXPECT_EQ(1, RunTool({"meta", "show", PathOf("not-a-store.txt")}).exitCode);
    EXPECT_EQ(1, RunTool({"meta", "set", Scratch(), "General", "FPS"}).exitCode);
    // A folder store cannot hold an empty or multi-line value.
    EXPECT_EQ(1, RunTool({"meta", "set", Scratch(), "General", "FPS", ""}).exitCode);
    EXPECT_EQ(1, RunTool({"meta", "set", Scratch(), "General", "Key", "two\nlines"}).exitCode);
}

// A recording folder holds its metadata in RecordingMetaData.xml; show reads that, not a folder store.
TEST_F(MetaCommand, ShowFindsTheDocumentOfARecordingFolder) {
    const std::string file = PathOf("recording/RecordingMetaData.xml");
    boost::filesystem::create_directories(PathOf("recording"));
    ASSERT_EQ(0, RunTool({"meta", "set", file, "General", "FPS", "30"}).exitCode);
    ASSERT_EQ(0, RunTool({"meta", "set", file, "General", "SensorID", "SN-7"}).exitCode);

    const ToolResult shown = RunTool({"meta", "show", PathOf("recording")});
    EXPECT_EQ(0, shown.exitCode) << shown.error;
    EXPECT_NE(std::string::npos, shown.output.find("reading " + file)) << shown.output;
    EXPECT_NE(std::string::npos, shown.output.find("SensorID = SN-7")) << shown.output;
    // The folder store's notes on absent tables name the .txt file, so this text must not appear
    // when the XML document was read.
    EXPECT_EQ(std::string::npos, shown.output.find(".txt or")) << shown.output;

    const ToolResult json = RunTool({"meta", "show", PathOf("recording"), "--json"});
    ASSERT_EQ(0, json.exitCode) << json.error;
    const nlohmann::json document = nlohmann::json::parse(json.output);
    EXPECT_EQ(file, document["store"]);
    EXPECT_EQ("xml", document["kind"]);
    EXPECT_EQ("30", document["tables"]["General"]["FPS"]);
    // Absent values and absent tables must be written as explicit nulls: indexing a const json
    // object requires the key to exist.
    EXPECT_TRUE(document["tables"]["General"]["Date"].is_null());
    EXPECT_TRUE(document["tables"]["Calibration"].is_null());
    EXPECT_EQ(false, document["complete"]);
}

}  // namespace
