/*
 * Checks how a base calibration folder and an overlay are merged into a new folder, and which
 * number or exception comes back when that fails. The tests build small trees, call the static
 * merge functions and read the output back; most file contents name their origin, which shows the
 * side a result was taken from. A merge refuses to overwrite, so a test that merges repeatedly
 * clears the output folder in between. Later tests call the merging of the two parameter files and
 * the structure check directly.
 */
#include <TovCommon/CalibrationTablesUtilities.h>

#include <boost/filesystem.hpp>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CCalibrationTablesUtilities;
namespace fs = boost::filesystem;

namespace {

// MakeBase and MakeOverlay lay out two trees that overlap only in part, and Merge joins them into
// out. Tests alter single files around these calls to provoke one failure at a time.
class CCalibrationTablesUtilitiesMergeTest : public TovCommonTest::ScratchFolderTest {
protected:
    // Base: tables, parameters, a nested folder, an empty "HW" and an empty other folder.
    void MakeBase() {
        WriteFile("base/a.bin", "base a");
        WriteFile("base/x.txt", "base x");
        WriteFile("base/SystemParameters.yml", "version: 1\nimagers:\n  left: {fx: 1.5, fy: 2}\n");
        WriteFile("base/zelkor_calibration_params.ini", "top=1\n[S]\nk1=1\nk2=2\n[T]\nt=5\n");
        WriteFile("base/temperature_meta_data.ini", "Name=base\n");
        WriteFile("base/dsr.yml", "base dsr\n");
        WriteFile("base/sub/c.bin", "base c");
        WriteFile("base/sub/notes.txt", "base notes");
        fs::create_directories(PathOf("base/HW"));
        fs::create_directories(PathOf("base/sub/HW"));
        fs::create_directories(PathOf("base/empty"));
    }

    // Overlay: re-calibrated tables, one table the base lacks, partial parameters.
    void MakeOverlay() {
        WriteFile("overlay/a.bin", "overlay a");
        WriteFile("overlay/b.bin", "overlay b");
        WriteFile("overlay/x.txt", "overlay x");
        WriteFile("overlay/SystemParameters.yml", "version: 2\n");
        WriteFile("overlay/zelkor_calibration_params.ini", "[S]\nk1=9\n[U]\nu=7\n");
        WriteFile("overlay/dsr.yml", "overlay dsr\n");
        WriteFile("overlay/sub/deeper/d.bin", "overlay d");
    }

    // Hands back the result code, 0 for success, without checking it; that is left to the calling
    // test.
    int Merge() {
        return CCalibrationTablesUtilities::MergeCalibration(PathOf("base"), PathOf("overlay"), PathOf("out"),
                                                             "n");
    }
};

TEST_F(CCalibrationTablesUtilitiesMergeTest, MergeTakesOverlayTablesAndBaseStructure) {
    MakeBase();
    MakeOverlay();
    ASSERT_EQ(0, Merge());

    // b.bin and sub/deeper are missing because the base lacks them, and the empty folder is
    // dropped while the empty HW folders stay. Capitals sort before small letters, and a folder
    // comes before its contents.
    const std::vector<std::string> expected{"HW",
                                            "SystemParameters.yml",
                                            "a.bin",
                                            "dsr.yml",
                                            "sub",
                                            "sub/HW",
                                            "sub/c.bin",
                                            "sub/notes.txt",
                                            "temperature_meta_data.ini",
                                            "x.txt",
                                            "zelkor_calibration_params.ini"};
    EXPECT_EQ(expected, CCalibrationTablesUtilities::GetFolderContents(PathOf("out")));
    // Both sides have a.bin and x.txt: the table is taken from the overlay, the text file from the
    // base.
    EXPECT_EQ("overlay a", ReadFile(PathOf("out/a.bin")));
    EXPECT_EQ("base x", ReadFile(PathOf("out/x.txt")));
    EXPECT_EQ("overlay dsr\n", ReadFile(PathOf("out/dsr.yml")));
    EXPECT_EQ("Name=base\n", ReadFile(PathOf("out/temperature_meta_data.ini")));
    EXPECT_EQ("base c", ReadFile(PathOf("out/sub/c.bin")));

    // Merged key by key: the overlay's version wins, and imagers, which it lacks, comes through
    // from the base.
    const YAML::Node merged = YAML::LoadFile(PathOf("out/SystemParameters.yml"));
    EXPECT_EQ(2, merged["version"].as<int>());
    EXPECT_EQ(1.5, merged["imagers"]["left"]["fx"].as<double>());
    // Overlay values win, base keys the overlay lacks follow in its sections, base top-level keys are
    // dropped, and the overlay's own sections stay.
    EXPECT_EQ("[S]\nk1=9\nk2=2\n[U]\nu=7\n[T]\nt=5\n", ReadFile(PathOf("out/zelkor_calibration_params.ini")));
}

// On top of the plain merge this takes the .bin files found only in the overlay, along with
// folders such as sub/deeper that they need. x.txt still comes from the base.
TEST_F(CCalibrationTablesUtilitiesMergeTest, MergeForCcdAlsoTakesOverlayOnlyTables) {
    MakeBase();
    MakeOverlay();
    ASSERT_EQ(0, CCalibrationTablesUtilities::MergeCalibrationForCCD(PathOf("base"), PathOf("overlay"),
                                                                     PathOf("out"), "n"));
    EXPECT_EQ("overlay a", ReadFile(PathOf("out/a.bin")));
    EXPECT_EQ("overlay b", ReadFile(PathOf("out/b.bin")));
    EXPECT_EQ("overlay d", ReadFile(PathOf("out/sub/deeper/d.bin")));
    EXPECT_EQ("base x", ReadFile(PathOf("out/x.txt")));
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, MergeNeverOverwrites) {
    MakeBase();
    MakeOverlay();
    WriteFile("out/a.bin", "already there");
    // 3 reports a table that could not be placed, 4 further down a file of another kind.
    EXPECT_EQ(3, Merge());
    EXPECT_EQ("already there", ReadFile(PathOf("out/a.bin")));

    // The old a.bin would otherwise still be in the way and could give 3 again.
    fs::remove_all(PathOf("out"));
    WriteFile("out/x.txt", "already there");
    EXPECT_EQ(4, Merge());
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, MergeForCcdReports19WhenMergeFails) {
    MakeBase();
    MakeOverlay();
    WriteFile("out/x.txt", "already there");
    // The existing x.txt makes the plain merge fail, and its own code 4 is replaced by 19. The
    // overlay's extra tables are not added after that, hence no b.bin.
    EXPECT_EQ(19, CCalibrationTablesUtilities::MergeCalibrationForCCD(PathOf("base"), PathOf("overlay"),
                                                                      PathOf("out"), "n"));
    EXPECT_FALSE(fs::exists(PathOf("out/b.bin")));
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, MergeFailureCodesForParameterFilesAndHwFolder) {
    MakeBase();
    MakeOverlay();
    // An HW folder cannot be created where a file of that name is.
    WriteFile("out/HW", "file");
    EXPECT_EQ(5, Merge());

    fs::remove_all(PathOf("out"));
    WriteFile("overlay/zelkor_calibration_params.ini", "[S]\nk1=1\nk1=2\n");  // duplicate key
    EXPECT_EQ(2, Merge());

    fs::remove_all(PathOf("out"));
    fs::remove(PathOf("overlay/SystemParameters.yml"));
    // The overlay's INI still holds its duplicate key, so an exception in place of 2 shows that
    // SystemParameters.yml is read first.
    EXPECT_THROW(Merge(), YAML::Exception);
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, MergeDoesNotFollowLinks) {
    MakeBase();
    MakeOverlay();
    WriteFile("secret.txt", "secret");
    fs::create_symlink(PathOf("secret.txt"), PathOf("base/link.txt"));
    fs::create_directory_symlink(PathOf("base/sub"), PathOf("base/sub_link"));
    // Links in the base are skipped without an error, whether they lead to a file or to a folder.
    ASSERT_EQ(0, Merge());
    EXPECT_FALSE(fs::exists(PathOf("out/link.txt")));
    EXPECT_FALSE(fs::exists(PathOf("out/sub_link")));

    // A table the overlay offers as a link is refused, not read through.
    fs::remove_all(PathOf("out"));
    // create_symlink fails on an existing path, so the real table has to go first.
    fs::remove(PathOf("overlay/a.bin"));
    fs::create_symlink(PathOf("secret.txt"), PathOf("overlay/a.bin"));
    EXPECT_EQ(3, Merge());
    EXPECT_FALSE(fs::exists(PathOf("out/a.bin")));
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, MergeOfMissingBaseThrows) {
    // Neither tree was made; a missing base is reported by an exception, not by a result code.
    EXPECT_THROW(Merge(), fs::filesystem_error);
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, SystemParametersMergeKeepsBaseKeysAndOrder) {
    WriteFile("b.yml", "a: 1\nb: {f: 2}\nlist: [1, 2, 3]\n");
    WriteFile("o.yml", "b: {d: 3}\ne: 4\nlist: [9]\n");
    ASSERT_EQ(0, CCalibrationTablesUtilities::MergeSystemParametersFiles(PathOf("b.yml"), PathOf("o.yml"),
                                                                         PathOf("new/dir/m.yml")));
    // Maps merge in depth, so b gets d beside f, but a list is replaced whole: [1, 2, 3] becomes
    // [9]. The new key e goes last, and the folders new/dir are created on the way.
    EXPECT_EQ("a: 1\nb: {f: 2, d: 3}\nlist: [9]\ne: 4", ReadFile(PathOf("new/dir/m.yml")));
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, SystemParametersMergeFailures) {
    WriteFile("b.yml", "a: 1\n");
    WriteFile("o.yml", "a: 2\n");
    WriteFile("file", "x");
    // The parent of the output is a regular file, so no folder can be made there: 10. An output
    // path that is itself a folder gives 18.
    EXPECT_EQ(10, CCalibrationTablesUtilities::MergeSystemParametersFiles(PathOf("b.yml"), PathOf("o.yml"),
                                                                          PathOf("file/m.yml")));
    fs::create_directories(PathOf("dir.yml"));
    EXPECT_EQ(18, CCalibrationTablesUtilities::MergeSystemParametersFiles(PathOf("b.yml"), PathOf("o.yml"),
                                                                          PathOf("dir.yml")));
    // The list is not closed; a parse error leaves as an exception, not as a code.
    WriteFile("bad.yml", "a: [1, 2\n");
    EXPECT_THROW(CCalibrationTablesUtilities::MergeSystemParametersFiles(PathOf("bad.yml"), PathOf("o.yml"),
                                                                         PathOf("m.yml")),
                 YAML::Exception);
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, ZelkorMergeTreatsDottedKeysAsOneKey) {
    WriteFile("b.ini", "; comment\n[cam]\nleft.fx=1\nleft.fy=2\n");
    WriteFile("o.ini", "[cam]\nleft.fx=9\n");
    ASSERT_EQ(0, CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(
                     PathOf("b.ini"), PathOf("o.ini"), PathOf("m.ini")));
    // left.fx is one key, not fx inside left, and left.fy survives although the overlay sets only
    // left.fx. The base's comment line is not carried over.
    EXPECT_EQ("[cam]\nleft.fx=9\nleft.fy=2\n", ReadFile(PathOf("m.ini")));
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, ZelkorMergeFailures) {
    WriteFile("b.ini", "[S]\nk=1\n");
    WriteFile("o.ini", "[S]\nk=2\n");
    WriteFile("file", "x");
    // 17 stands for an input that cannot be read, on either side, and also for an output path that
    // is a folder; 10 is kept for an output folder that cannot be made.
    EXPECT_EQ(17, CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(
                      PathOf("missing.ini"), PathOf("o.ini"), PathOf("m.ini")));
    EXPECT_EQ(17, CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(
                      PathOf("b.ini"), PathOf("missing.ini"), PathOf("m.ini")));
    EXPECT_EQ(10, CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(
                      PathOf("b.ini"), PathOf("o.ini"), PathOf("file/m.ini")));
    fs::create_directories(PathOf("dir.ini"));
    EXPECT_EQ(17, CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(
                      PathOf("b.ini"), PathOf("o.ini"), PathOf("dir.ini")));
    // A file far larger than memory (a hole) is refused from its size.
    WriteSparseFile("huge.ini", "[S]\nk=3\n", off_t(1) << 40);
    EXPECT_EQ(17, CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(
                      PathOf("huge.ini"), PathOf("o.ini"), PathOf("m.ini")));
    EXPECT_EQ(17, CCalibrationTablesUtilities::MergeZelkorCalibrationParamsFile(
                      PathOf("b.ini"), PathOf("huge.ini"), PathOf("m.ini")));
}

TEST_F(CCalibrationTablesUtilitiesMergeTest, ValidateComparesStructureOnly) {
    WriteFile("one/a.txt", "1");
    WriteFile("one/s/b.bin", "1");
    WriteFile("two/a.txt", "different");
    WriteFile("two/s/b.bin", "content");
    // The same relative paths on both sides are enough, although the contents differ.
    EXPECT_EQ(0, CCalibrationTablesUtilities::ValidateMergedCalibration(PathOf("one"), PathOf("two")));
    // Even an empty folder on one side counts as a difference.
    fs::create_directories(PathOf("two/extra"));
    EXPECT_EQ(16, CCalibrationTablesUtilities::ValidateMergedCalibration(PathOf("one"), PathOf("two")));
    // 15 means that an argument is not a folder, whether it is missing or a regular file.
    EXPECT_EQ(15, CCalibrationTablesUtilities::ValidateMergedCalibration(PathOf("one"), PathOf("missing")));
    EXPECT_EQ(15, CCalibrationTablesUtilities::ValidateMergedCalibration(PathOf("one/a.txt"), PathOf("two")));
}

}  // namespace
