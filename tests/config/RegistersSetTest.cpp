/*
 * Checks how a register set is created, loaded, listed, cloned and saved, using real files in a
 * scratch folder. Most tests build a calibration folder with the fixture's helper, get a set from
 * the factory, call Load with a version text and then compare the result code and the public
 * fields. The version text decides first whether the folder is read; a parameter file then takes
 * the place of the script, which is read when that file is absent. Failures come back as result
 * codes, except for errors inside the script, which leave Load as exceptions.
 */
#include <TovCommon/RegistersSet.h>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ScratchFolder.h"

using TovCommon::CRegistersSetZelkor;
using TovCommon::CTiffFile;
using Set = TovCommon::CRegistersSet;
using Record = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

namespace {

// The two records cover both forms of a line: the first omits mask and group and gets 0xFFFFFFFF
// and 1, the second gives 0xFF00 and 2. The sizes and ShiftY 5 differ from what the parameter file
// and Load itself supply, so a test can tell where a value came from.
const char TWO_REGISTERS_SCRIPT[] =
    "reg 0x104 = 1\nREG 0x108 0xFF00 = 0x120 2\n\n### Metadata - DO NOT CHANGE !\n#*# Video Size 1280 800\n"
    "#*# Depth Size 640 400\n#*# Webcam Size 320 200\n#*# Image Format 1\n#*# ShiftY 5\n";

// The factory returns a raw pointer that the caller owns. It is wrapped at once because a failing
// ASSERT returns early and would otherwise leak the set.
std::unique_ptr<Set> NewSet() {
    return std::unique_ptr<Set>(Set::CreateObject(CTiffFile::eHWTypeSecondGenB));
}

// An empty argument leaves out the whole key line instead of writing a key without a value. The
// section header is written in any case, so the text is not empty and Folder creates the parameter
// file from it.
std::string SizeParameters(const std::string& horizontal, const std::string& vertical) {
    std::string text = "[LeftSensorParameters]\n";
    if (!horizontal.empty()) {
        text += "LeftDsrOutputHorizontalSize=" + horizontal + "\n";
    }
    if (!vertical.empty()) {
        text += "LeftDsrOutputVerticalSize=" + vertical + "\n";
    }
    return text;
}

// The defaults equal what a script line without mask and group produces. The argument order
// differs from the script, where the mask stands before the data: Reg(0x108, 0x120, 2, 0xFF00) is
// "REG 0x108 0xFF00 = 0x120 2".
Record Reg(uint32_t address, uint32_t data, uint32_t group = 1, uint32_t mask = 0xFFFFFFFF) {
    Record record;
    record.mAddress = address;
    record.mData = data;
    record.mGroup = group;
    record.mMask = mask;
    return record;
}

// Fixture named after the class under test, which is therefore spelt TovCommon::CRegistersSet (Set).
class CRegistersSet : public TovCommonTest::ScratchFolderTest {
protected:
    // A calibration folder holding the given parameter file and script (none when the text is empty).
    std::string Folder(const std::string& parameters, const std::string& script) const {
        // The folder is made even when both texts are empty, so such a test meets missing files
        // and not a missing folder.
        boost::filesystem::create_directories(PathOf("calibration"));
        if (!parameters.empty()) {
            WriteFile("calibration/" + Set::ZELKOR_PARAMETERS_FILE_NAME, parameters);
        }
        if (!script.empty()) {
            WriteFile("calibration/" + Set::IREG_FILE_NAME, script);
        }
        return PathOf("calibration");
    }
};

}  // namespace

TEST_F(CRegistersSet, CreateObjectMakesSecondGenerationSetsOnly) {
    // 4 and 8 lie directly outside the accepted range of 5 to 7; 0 and 100 lie further away.
    for (uint32_t type : {0u, 4u, 8u, 100u}) {
        const std::unique_ptr<Set> set(Set::CreateObject(static_cast<CTiffFile::EHWType>(type)));
        EXPECT_EQ(set, nullptr) << type;
    }
    for (uint32_t type : {5u, 6u, 7u}) {
        const std::unique_ptr<Set> set(Set::CreateObject(static_cast<CTiffFile::EHWType>(type)));
        // The cast gives null both for a null set and for a set of another class, so one check
        // covers both. It must be an ASSERT because the lines below dereference the set.
        ASSERT_NE(dynamic_cast<CRegistersSetZelkor*>(set.get()), nullptr) << type;
        EXPECT_TRUE(set->mRegisters.empty());
        EXPECT_EQ(set->mVideoSize, SizePair(0, 0));
        EXPECT_EQ(set->mDepthSize, SizePair(0, 0));
        EXPECT_EQ(set->mWebcamSize, SizePair(0, 0));
        EXPECT_EQ(set->mShiftY, 0u);
    }
}

TEST_F(CRegistersSet, LoadSkipsLaterAndEmptyVersions) {
    const std::string folder = Folder(SizeParameters("640", "480"), TWO_REGISTERS_SCRIPT);
    // "4.06" is the first text that is refused. "4.10" and "5" sort after it at the first
    // differing character, and "4.06.1" does so because it is longer with the same start. The
    // empty text sorts before everything, so it needs a rule of its own.
    for (const char* version : {"4.06", "4.10", "5", "4.06.1", ""}) {
        const std::unique_ptr<Set> set = NewSet();
        EXPECT_EQ(set->Load(folder, version), 0) << version;
        EXPECT_TRUE(set->mRegisters.empty()) << version;
        EXPECT_EQ(set->mVideoSize, SizePair(0, 0)) << version;
        // A skipped folder still changes the set: the shift is 0 after creation and 2 after Load,
        // although no file was read and the result is 0.
        EXPECT_EQ(set->mShiftY, 2u) << version;
        EXPECT_FALSE(CRegistersSetZelkor::ReadsFolder(version)) << version;
    }
}

TEST_F(CRegistersSet, LoadComparesVersionsAsText) {
    // "10.0" sorts before "4.06" character by character, so the folder is read.
    const std::string folder = Folder(SizeParameters("640", "480"), "");
    const std::unique_ptr<Set> set = NewSet();
    EXPECT_EQ(set->Load(folder, "10.0"), 0);
    EXPECT_EQ(set->mVideoSize, SizePair(640, 480));
    EXPECT_TRUE(CRegistersSetZelkor::ReadsFolder("10.0"));
    EXPECT_TRUE(CRegistersSetZelkor::ReadsFolder("4.05"));
}

TEST_F(CRegistersSet, LoadTakesSizesFromTheParameterFileBeforeTheScript) {
    const std::string folder = Folder(SizeParameters("640", "480"), TWO_REGISTERS_SCRIPT);
    const std::unique_ptr<Set> set = NewSet();
    EXPECT_EQ(set->Load(folder, "4.05"), 0);
    // The one pair in the parameter file fills both the video and the depth size. The script would
    // have given 1280 x 800 and 640 x 400, so these values also show that the two files are not
    // merged.
    EXPECT_EQ(set->mVideoSize, SizePair(640, 480));
    EXPECT_EQ(set->mDepthSize, SizePair(640, 480));
    EXPECT_EQ(set->mWebcamSize, SizePair(0, 0));
    EXPECT_TRUE(set->mRegisters.empty());
    EXPECT_EQ(set->mShiftY, 2u);
}

struct BadSizeCase {
    const char* horizontal;
    const char* vertical;
    // A failed load is not rolled back; this is what both size fields hold afterwards.
    SizePair sizeAfter;
};

class CRegistersSetBadSize : public CRegistersSet, public testing::WithParamInterface<BadSizeCase> {};

TEST_P(CRegistersSetBadSize, LoadReports203) {
    const std::string folder = Folder(SizeParameters(GetParam().horizontal, GetParam().vertical), "");
    const std::unique_ptr<Set> set = NewSet();
    EXPECT_EQ(set->Load(folder, "4.05"), Set::PARAMETER_SIZE_INVALID);
    EXPECT_EQ(set->mVideoSize, GetParam().sizeAfter);
    EXPECT_EQ(set->mDepthSize, GetParam().sizeAfter);
    EXPECT_EQ(set->mShiftY, 2u);
}

// The horizontal size is stored before the vertical one is looked at. So "640" with a bad or
// missing vertical size leaves {640, 0}, while a bad or missing horizontal size leaves {0, 0} even
// though 480 is valid. 4294967296 is 2^32, one more than 32 bits can hold.
INSTANTIATE_TEST_SUITE_P(CRegistersSet, CRegistersSetBadSize,
                         testing::Values(BadSizeCase{"640", "", {640, 0}}, BadSizeCase{"", "480", {0, 0}},
                                         BadSizeCase{"640,320", "480", {0, 0}},
                                         BadSizeCase{"640", "4x", {640, 0}},
                                         BadSizeCase{"640", "4294967296", {640, 0}}));

TEST_F(CRegistersSet, LoadWithoutParameterFileReadsTheScript) {
    const std::string folder = Folder("", TWO_REGISTERS_SCRIPT);
    const std::unique_ptr<Set> set = NewSet();
    EXPECT_EQ(set->Load(folder, "4.05"), 0);
    ASSERT_EQ(set->mRegisters.size(), 2u);
    // The listing is decimal, one line per record, starting with type, address, data, group and
    // mask: 0x104 appears as 260, 0x108 as 264, 0x120 as 288 and 0xFF00 as 65280.
    EXPECT_EQ(set->GetRegistersDataAsString(),
              "0 260 1 1 4294967295 0 1 0 0 0 0\n0 264 288 2 65280 0 1 0 0 0 0\n");
    EXPECT_EQ(set->mVideoSize, SizePair(1280, 800));
    EXPECT_EQ(set->mDepthSize, SizePair(640, 400));
    EXPECT_EQ(set->mWebcamSize, SizePair(320, 200));
    EXPECT_EQ(set->mShiftY, 5u);
}

TEST_F(CRegistersSet, LoadWithNeitherFileReports202) {
    const std::unique_ptr<Set> set = NewSet();
    EXPECT_EQ(set->Load(Folder("", ""), "4.05"), Set::IREG_NOT_OPENED);
    EXPECT_EQ(set->mShiftY, 2u);
}

TEST_F(CRegistersSet, LoadLetsScriptErrorsPass) {
    const std::unique_ptr<Set> set = NewSet();
    // The address "zz" is not a number. The resulting exception leaves Load instead of becoming a
    // result code, so callers need a handler as well as a check of the return value.
    EXPECT_THROW(set->Load(Folder("", "reg 1 = 2\nreg zz = 1\n"), "4.05"), std::invalid_argument);
    // The good line before the bad one has already been added and stays in the set.
    EXPECT_EQ(set->mRegisters.size(), 1u);
}

TEST_F(CRegistersSet, LoadRegisterSetFileAppendsOrIgnoresNonFiles) {
    // The record already present shows that loading appends: it survives both calls that find no
    // file, and the script's two records then land at indexes 1 and 2.
    std::vector<Record> records{Reg(0x99, 1)};
    EXPECT_EQ(Set::LoadRegisterSetFile(PathOf("absent.ireg"), records), 0);
    EXPECT_EQ(Set::LoadRegisterSetFile(Scratch(), records), 0);
    EXPECT_EQ(records.size(), 1u);

    EXPECT_EQ(Set::LoadRegisterSetFile(WriteFile("script.ireg", TWO_REGISTERS_SCRIPT), records), 0);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].mMask, 0xFF00u);
    EXPECT_EQ(records[2].mGroup, 2u);
}

TEST_F(CRegistersSet, LoadRegisterSetFileReports208ForUnreadableScript) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not stop the superuser";
    }
    // A script that exists but cannot be opened is an error, unlike an absent path or a folder,
    // for which the same function returns 0.
    const std::string path = WriteFile("locked.ireg", TWO_REGISTERS_SCRIPT);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::vector<Record> records;
    EXPECT_EQ(Set::LoadRegisterSetFile(path, records), Set::REGISTER_FILE_NOT_OPENED);
    EXPECT_TRUE(records.empty());
}

TEST_F(CRegistersSet, RegistersDataAsStringListsEveryField) {
    const std::unique_ptr<Set> set = NewSet();
    EXPECT_EQ(set->GetRegistersDataAsString(), "");
    Record i2c;
    i2c.mRegisterType = Set::eI2c;
    i2c.mAddress = 0x3000;
    i2c.mData = 0x12;
    i2c.mGroup = 4;
    i2c.mDataSize = 1;
    i2c.mLeftSensor = false;
    i2c.mI2cBus = 2;
    i2c.mI2cWrite = true;
    i2c.mI2cSlaveAddress = 0x20;
    i2c.mAddressSize = 2;
    // In the expected text the second record begins with 3 for eI2c, then 12288 for 0x3000, 18 for
    // 0x12 and group 4. Its mask was not set and shows the default of all ones. Flags are printed
    // as 0 or 1.
    set->mRegisters = {Reg(16, 5), i2c};
    EXPECT_EQ(set->GetRegistersDataAsString(),
              "0 16 5 1 4294967295 0 1 0 0 0 0\n3 12288 18 4 4294967295 1 0 2 1 32 2\n");
}

TEST_F(CRegistersSet, CloneIsADeepCopyThatSavesTheSameFile) {
    const std::unique_ptr<Set> set = NewSet();
    ASSERT_EQ(set->Load(Folder("", TWO_REGISTERS_SCRIPT), "4.05"), 0);
    const std::unique_ptr<Set> copy(set->Clone());
    ASSERT_NE(dynamic_cast<CRegistersSetZelkor*>(copy.get()), nullptr);

    boost::filesystem::create_directories(PathOf("a"));
    boost::filesystem::create_directories(PathOf("b"));
    EXPECT_EQ(set->Save(PathOf("a")), 0);
    EXPECT_EQ(copy->Save(PathOf("b")), 0);
    // Equal files cover what Save writes. The webcam size is not part of that, so it is compared
    // directly further down.
    EXPECT_EQ(ReadFile(PathOf("a/config.ireg")), ReadFile(PathOf("b/config.ireg")));

    // One record is changed and one is added after cloning, so storage shared between the two sets
    // would show in either the data or the count.
    set->mRegisters[0].mData = 77;
    set->mRegisters.push_back(Reg(1, 1));
    EXPECT_EQ(copy->mRegisters.size(), 2u);
    EXPECT_EQ(copy->mRegisters[0].mData, 1u);
    EXPECT_EQ(copy->mWebcamSize, SizePair(320, 200));
    EXPECT_EQ(copy->mShiftY, 5u);
}

TEST_F(CRegistersSet, CloneOfAnotherKindIsNull) {
    // This class overrides Load but inherits Clone, which gives null for a kind it does not know.
    // Code that clones through the base class has to allow for that.
    class COtherSet : public Set {
    public:
        int Load(const boost::filesystem::path&, const std::string&) override { return 0; }
    };
    const COtherSet other;
    EXPECT_EQ(other.Clone(), nullptr);
}

TEST_F(CRegistersSet, SaveWritesTheScriptWithImageFormatOneAndNoWebcamSize) {
    const std::unique_ptr<Set> set = NewSet();
    set->mRegisters = {Reg(0x104, 1), Reg(0x108, 0x120, 2, 0xFF00)};
    set->mVideoSize = {1280, 800};
    set->mDepthSize = {640, 400};
    set->mWebcamSize = {320, 200};
    set->mShiftY = 3;
    ASSERT_EQ(set->Save(Scratch()), 0);
    // A record with the default mask and group 1 is written without either, the other with both,
    // and numbers are padded to eight hex digits. The webcam size was set above, so its absence
    // here shows that Save drops it.
    EXPECT_EQ(ReadFile(PathOf("config.ireg")),
              "REG 0x00000104 = 0x00000001\nREG 0x00000108 0x0000FF00 = 0x00000120 2\n\n"
              "### Metadata - DO NOT CHANGE !\n#*# Video Size 1280 800\n#*# Depth Size 640 400\n"
              "#*# Image Format 1\n#*# ShiftY 3\n");
}

TEST_F(CRegistersSet, SaveReportsAFolderThatCannotBeWritten) {
    const std::unique_ptr<Set> set = NewSet();
    // Save does not create missing folders. It reports the same code that Load uses when it finds
    // no script.
    EXPECT_EQ(set->Save(PathOf("no/such/folder")), Set::IREG_NOT_OPENED);
}
