/*
 * Runs the tool's rec frame, check, index and sync commands on a small recording and judges them
 * by exit code, standard output and error text. SetUp writes the recording anew for each test, so
 * a test may delete frames or leave a sidecar behind. The expected files and counts come from the
 * same plan that wrote the recording. In these tests exit code 0 means success, 2 a request or
 * check that failed on the recording's content, and 1 a command line that was not accepted.
 */
#include <TovCommon/RecordingIndex.h>

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SynchronisedRecording.h"
#include "ToolRunner.h"

namespace {

namespace fs = boost::filesystem;
using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

class RecIndexCommandsTest : public TovCommonTest::ToolCommandTest {
protected:
    void SetUp() override {
        ToolCommandTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before the recording is written.
        if (IsSkipped()) return;
        TovCommonTest::MakeSynchronisedRecording(PathOf("rec"), plan);
    }

    TovCommonTest::SynchronisedPlan plan;
};

TEST_F(RecIndexCommandsTest, FrameCopiesTheFrameChosenByIndexPositionOrTime) {
    const std::string rec = PathOf("rec");
    // Five ticks past frame 12's own timestamp: the time need not match a frame exactly, and
    // depth_12.tif is still the one expected.
    const std::string at12 = std::to_string(TovCommonTest::TimestampOf(plan, 12) + 5);
    const struct {
        std::vector<std::string> choice;
        std::string file;
    } cases[] = {
        {{"--index", "7"}, "depth_7.tif"},
        {{"--position", "9"}, "depth_9.tif"},
        {{"--time", at12}, "depth_12.tif"},
    };
    // The rows share out.tif, so from the second row on the tool also has to replace a file that
    // is already there.
    for (const auto& row : cases) {
        std::vector<std::string> words = {"rec", "frame", rec, "--stream", "depth-sensor/Depth"};
        words.insert(words.end(), row.choice.begin(), row.choice.end());
        words.push_back(PathOf("out.tif"));
        const ToolResult result = RunTool(words);
        ASSERT_EQ(result.exitCode, 0) << result.error;
        EXPECT_EQ(ReadFile(PathOf("out.tif")), ReadFile(rec + "/" + row.file)) << row.file;
    }
    // With "-" in place of a file name the frame goes to standard output, byte for byte as it is
    // in the recording.
    const ToolResult toStdout =
        RunTool({"rec", "frame", rec, "--stream", "grey-sensor/110", "--index", "3", "-"});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.error;
    EXPECT_EQ(toStdout.output, ReadFile(rec + "/grey_3.tif"));

    const ToolResult missing =
        RunTool({"rec", "frame", rec, "--stream", "depth-sensor/Depth", "--index", "99", "-"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.error.find("has no frame index 99"), std::string::npos) << missing.error;
    // An unknown stream is answered with the streams there are, so that the caller can pick one.
    const ToolResult unknown = RunTool({"rec", "frame", rec, "--stream", "colour/RGB", "--index", "1", "-"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.error.find("its streams: depth-sensor/Depth/8x4"), std::string::npos) << unknown.error;
    // No index, position or time is given, which is a mistake in the command line and so 1 rather
    // than 2.
    EXPECT_EQ(RunTool({"rec", "frame", rec, "--stream", "depth-sensor/Depth", "-"}).exitCode, 1);
}

TEST_F(RecIndexCommandsTest, CheckFailsOnlyOnTheKindsChosen) {
    const std::string rec = PathOf("rec");
    EXPECT_EQ(RunTool({"rec", "check", rec}).exitCode, 0);
    // Index 10 is now missing between 9 and 11; the finding names the file after the hole,
    // depth_11.tif, since the missing one has no file.
    fs::remove(rec + "/depth_10.tif");
    const ToolResult all = RunTool({"rec", "check", rec, "--json"});
    EXPECT_EQ(all.exitCode, 2) << all.error;
    const nlohmann::json json = nlohmann::json::parse(all.output);
    ASSERT_EQ(json["findings"].size(), 1u) << all.output;
    EXPECT_EQ(json["findings"][0]["kind"], "drops");
    EXPECT_EQ(json["findings"][0]["stream"], "depth-sensor/Depth");
    EXPECT_EQ(json["findings"][0]["file"], "depth_11.tif");

    // The frame is still missing, but drops is not among the kinds chosen, so the check passes.
    EXPECT_EQ(RunTool({"rec", "check", rec, "--fail-on", "gaps,skew"}).exitCode, 0);
    const ToolResult drops = RunTool({"rec", "check", rec, "--fail-on", "gaps,drops"});
    EXPECT_EQ(drops.exitCode, 2);
    EXPECT_NE(drops.output.find("drops: depth-sensor/Depth frame 11 (depth_11.tif) frame index 10 missing"),
              std::string::npos)
        << drops.output;
    // The kind is called "drops"; a name that is no kind is refused as a usage error instead of
    // being ignored.
    EXPECT_EQ(RunTool({"rec", "check", rec, "--fail-on", "drop"}).exitCode, 1);
}

TEST_F(RecIndexCommandsTest, IndexReportsHowItCameAboutAndSyncPairsStreams) {
    const std::string rec = PathOf("rec");
    const auto origin = [&rec](const std::vector<std::string>& extra) {
        std::vector<std::string> words = {"rec", "index", rec, "--json"};
        words.insert(words.end(), extra.begin(), extra.end());
        const ToolResult result = RunTool(words);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns a string.
        EXPECT_EQ(result.exitCode, 0) << result.error;
        return nlohmann::json::parse(result.output)["origin"].get<std::string>();
    };
    // The order matters: the first run finds no sidecar and builds one, the second loads it, and
    // --rebuild builds again although it is there.
    EXPECT_EQ(origin({}), "built");
    EXPECT_EQ(origin({}), "loaded");
    EXPECT_EQ(origin({"--rebuild"}), "built");
    EXPECT_TRUE(fs::exists(rec + "/" + TovCommon::CRecordingIndex::SIDECAR_FILE_NAME));

    const ToolResult sync =
        RunTool({"rec", "sync", rec, "--streams", "depth-sensor/Depth,grey-sensor/110", "--json"});
    ASSERT_EQ(sync.exitCode, 0) << sync.error;
    const nlohmann::json sets = nlohmann::json::parse(sync.output)["sets"];
    ASSERT_EQ(sets.size(), plan.frames);
    // The files of a set stand in the order of --streams, here depth before grey.
    EXPECT_EQ(sets[4]["files"], (nlohmann::json{"depth_4.tif", "grey_4.tif"}));
}

}  // namespace
