/*
 * Checks CIregFile, which reads register scripts into records and metadata and writes them out
 * again. Expected records are built with Reg, Sen, Wait and I2c and compared as text through
 * Describe. Script bundles all outputs of one read and presets them to recognisable values, so an
 * output that the file does not mention must come back unchanged. Tables cover single good and bad
 * lines; the other tests cover groups, updating, the written form, the round trip and files that
 * cannot be read.
 */
#include <TovCommon/IregFile.h>

#include <boost/filesystem.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CRegistersSet;
using Record = TovCommon::CRegistersSet::CRegisterData;
using SizePair = std::pair<unsigned, unsigned>;

namespace {

// With this value as the group argument of a read, the group named on each line stands. Another
// value, such as 5 in a test below, replaces them all.
constexpr unsigned KEEP = TovCommon::CIregFile::KEEP_LINE_GROUP;

// Every field of a record, so that a mismatch shows which one differs.
std::string Describe(const Record& r) {
    std::ostringstream text;
    // std::hex stays in effect for the numbers that follow, so every number in a mismatch report
    // is hexadecimal.
    text << std::hex << "kind=" << r.mRegisterType << " address=" << r.mAddress << " data=" << r.mData
         << " group=" << r.mGroup << " mask=" << r.mMask << " dataSize=" << r.mDataSize
         << " left=" << r.mLeftSensor << " bus=" << r.mI2cBus << " write=" << r.mI2cWrite
         << " slave=" << r.mI2cSlaveAddress << " addressSize=" << r.mAddressSize;
    return text.str();
}

std::vector<std::string> DescribeAll(const std::vector<Record>& records) {
    std::vector<std::string> lines;
    for (const Record& record : records) {
        lines.push_back(Describe(record));
    }
    return lines;
}

// The kind is left at the default of the record, which has to be the REG kind for the comparisons
// to hold. The default group 1 and the mask of all ones are what a line gets that names neither.
Record Reg(uint32_t address, uint32_t data, uint32_t group = 1, uint32_t mask = 0xFFFFFFFF) {
    Record record;
    record.mAddress = address;
    record.mData = data;
    record.mGroup = group;
    record.mMask = mask;
    return record;
}

Record Sen(bool left, uint32_t dataSize, uint32_t address, uint32_t data, uint32_t group = 1) {
    Record record = Reg(address, data, group);
    record.mRegisterType = CRegistersSet::eSen;
    record.mLeftSensor = left;
    record.mDataSize = dataSize;
    return record;
}

// The waiting time travels in the data field, and the address stays 0.
Record Wait(uint32_t time, uint32_t group = 1) {
    Record record = Reg(0, time, group);
    record.mRegisterType = CRegistersSet::eWait;
    return record;
}

// The arguments follow the order of the words on an I2C line, so the text of a case and its
// expected record can be compared from left to right.
Record I2c(uint32_t bus, bool write, uint32_t slave, uint32_t addressSize, uint32_t address,
           uint32_t dataSize, uint32_t data, uint32_t group = 1) {
    Record record = Reg(address, data, group);
    record.mRegisterType = CRegistersSet::eI2c;
    record.mI2cBus = bus;
    record.mI2cWrite = write;
    record.mI2cSlaveAddress = slave;
    record.mAddressSize = addressSize;
    record.mDataSize = dataSize;
    return record;
}

// The outputs of one Read, preset to values that a read must not touch unless the file says so.
struct Script {
    std::vector<Record> records;
    SizePair video{11, 12};
    SizePair depth{21, 22};
    SizePair webcam{31, 32};
    unsigned imageFormat = 41;
    unsigned shiftY = 51;
    std::string configurator = "preset";

    // Returns 0 after a read and 1 for a file that cannot be opened, and lets exceptions for bad
    // contents through. With update false records are appended; with true the data of matching
    // records is changed instead.
    int Read(const std::string& path, bool update = false, unsigned group = KEEP) {
        return TovCommon::CIregFile::Read(records, path, video, depth, webcam, imageFormat, shiftY,
                                          configurator, update, group);
    }
};

class CIregFile : public TovCommonTest::ScratchFolderTest {
protected:
    Script ReadText(const std::string& text, bool update = false, unsigned group = KEEP) {
        Script script;
        EXPECT_EQ(script.Read(WriteFile("script.ireg", text), update, group), 0);
        return script;
    }
};

struct LineCase {
    const char* line;
    Record expected;
};

class CIregFileCommandLine : public CIregFile, public testing::WithParamInterface<LineCase> {};

}  // namespace

// Going through Describe makes the comparison cover all the listed fields, including those the
// line does not mention, which must hold their defaults.
TEST_P(CIregFileCommandLine, ReadsOneRecord) {
    const Script script = ReadText(std::string(GetParam().line) + "\n");
    ASSERT_EQ(script.records.size(), 1u);
    EXPECT_EQ(Describe(script.records[0]), Describe(GetParam().expected));
}

// Numbers are hexadecimal with or without 0x, so "10" is address 0x10 and a last word "10" is
// group 0x10; just the waiting time is decimal. The word between address and data may be anything,
// unless it starts with 0x and is the mask. Data wider than 32 bits is cut, so 0x1FFFFFFFF becomes
// 0xFFFFFFFF. Keywords ignore case, but L and W do not: "l" and "w" give false. An unknown keyword
// such as "poke" reads as a REG line.
INSTANTIATE_TEST_SUITE_P(
    CIregFile, CIregFileCommandLine,
    testing::Values(
        LineCase{"reg 0x10 = 5", Reg(0x10, 5)}, LineCase{"REG 0x10 0xFF = 5 3", Reg(0x10, 5, 3, 0xFF)},
        LineCase{"Reg 10 0XFF anything 5", Reg(0x10, 5, 1, 0xFF)},
        LineCase{"reg\t0x10  =\t5 a\r", Reg(0x10, 5, 0xA)}, LineCase{"reg 0x10 = 5zz", Reg(0x10, 5)},
        LineCase{"reg 0x10 = 0x1FFFFFFFF", Reg(0x10, 0xFFFFFFFF)},
        LineCase{"reg 0x10 = -1", Reg(0x10, 0xFFFFFFFF)}, LineCase{"poke 0x20 : 0x7", Reg(0x20, 7)},
        LineCase{"sen R 2 0x3000 = 0x12", Sen(false, 2, 0x3000, 0x12)},
        LineCase{"SEN L 2 0x3000 x 0x12 4", Sen(true, 2, 0x3000, 0x12, 4)},
        LineCase{"sen l 1 0x3000 = 0x12", Sen(false, 1, 0x3000, 0x12)}, LineCase{"wait 100 2", Wait(100, 2)},
        LineCase{"WAIT 10 10", Wait(10, 0x10)},
        LineCase{"i2c 1 W 0x20 2 0x3000 1 0x0012", I2c(1, true, 0x20, 2, 0x3000, 1, 0x12)},
        LineCase{"I2C 0 w 20 2 3000 1 12 2", I2c(0, false, 0x20, 2, 0x3000, 1, 0x12, 2)},
        // Numbers use their leading digits only: "extra" is group 0xE, "0x10" a wait of 0.
        LineCase{"i2c 0 R 0x20 2 0x3000 2 0x1234 extra", I2c(0, false, 0x20, 2, 0x3000, 2, 0x1234, 0xE)},
        LineCase{"wait 0x10 2 more", Wait(0, 2)}));

TEST_F(CIregFile, CommentsAndEmptyLinesGiveNoRecord) {
    const Script script =
        ReadText("\n   \n# reg 0x10 = 5\n### Metadata - DO NOT CHANGE !\n#*#Video Size 1 2\n#x reg\n");
    EXPECT_TRUE(script.records.empty());
    // "#*#Video" has no blank behind the marker, so the line is a plain comment and the preset
    // size stays.
    EXPECT_EQ(script.video, SizePair(11, 12));
}

TEST_F(CIregFile, EmptyFileReadsNothing) {
    const Script script = ReadText("");
    EXPECT_TRUE(script.records.empty());
    EXPECT_EQ(script.shiftY, 51u);
}

TEST_F(CIregFile, MetadataLinesSetTheirOutputs) {
    // Metadata names match in upper or lower case, and a name that is not known is skipped without
    // an error.
    const Script script = ReadText(
        "#*# Video Size 1280 800\n#*# DEPTH size 640 400\n#*# webcam Size 320 200\n#*# Image Format 3\n"
        "#*# sHiFtY 7\n#*# Configurator Name tool-1.2\n#*# unknown 1 2 3\n");
    EXPECT_EQ(script.video, SizePair(1280, 800));
    EXPECT_EQ(script.depth, SizePair(640, 400));
    EXPECT_EQ(script.webcam, SizePair(320, 200));
    EXPECT_EQ(script.imageFormat, 3u);
    EXPECT_EQ(script.shiftY, 7u);
    EXPECT_EQ(script.configurator, "tool-1.2");
    EXPECT_TRUE(script.records.empty());
}

// Both the record and the metadata must arrive although nothing ends the last line.
TEST_F(CIregFile, LastLineWithoutLineFeedIsRead) {
    const Script script = ReadText("reg 1 = 2\n#*# ShiftY 9");
    EXPECT_EQ(script.records.size(), 1u);
    EXPECT_EQ(script.shiftY, 9u);
}

// The result 1 is the only sign of failure; the outputs keep what they held before the call.
TEST_F(CIregFile, MissingFileReturnsOneAndChangesNothing) {
    Script script;
    script.records.push_back(Reg(1, 2));
    EXPECT_EQ(script.Read(PathOf("absent.ireg")), 1);
    EXPECT_EQ(script.records.size(), 1u);
    EXPECT_EQ(script.video, SizePair(11, 12));
    EXPECT_EQ(script.configurator, "preset");
}

TEST_F(CIregFile, ForcedGroupOverridesLineGroups) {
    // The lines bring group 3, the default 1 and group 7, and the forced 5 takes the place of
    // each.
    const Script script = ReadText("reg 1 = 2 3\nwait 5\ni2c 0 W 1 1 2 1 3 7\n", false, 5);
    ASSERT_EQ(script.records.size(), 3u);
    for (const Record& record : script.records) {
        EXPECT_EQ(record.mGroup, 5u);
    }
}

// A read adds to the vector and does not clear it, so several scripts can be collected in one
// list. A caller that wants one script alone must pass an empty vector.
TEST_F(CIregFile, ReadAppendsToExistingRecords) {
    Script script;
    script.records.push_back(Reg(0x99, 1));
    ASSERT_EQ(script.Read(WriteFile("a.ireg", "reg 1 = 2\n")), 0);
    EXPECT_THAT(DescribeAll(script.records),
                testing::ElementsAre(Describe(Reg(0x99, 1)), Describe(Reg(1, 2))));
}

// A REG line matches by address and group: the record in group 2 keeps its 3, and the I2C records
// at the same address are left alone. The I2C line differs from the record it changes in bus,
// direction and address size, so these do not take part in the match, and they keep their old
// values because just the data is replaced. The line for 0x30 matches nothing and adds no record.
TEST_F(CIregFile, UpdateChangesDataOfEveryMatchingRecordOnly) {
    Script script;
    script.records = {Reg(0x10, 1),
                      Reg(0x10, 2),
                      Reg(0x10, 3, 2),
                      Reg(0x20, 4),
                      I2c(0, true, 0x20, 2, 0x10, 1, 5),
                      I2c(0, true, 0x30, 2, 0x10, 1, 6)};
    // The first line matches two records; the i2c line only the one with slave 0x20; the last none.
    ASSERT_EQ(
        script.Read(WriteFile("u.ireg", "reg 0x10 = 0xAA\ni2c 1 R 0x20 1 0x10 1 0xBB\nreg 0x30 = 1\n"), true),
        0);
    EXPECT_THAT(
        DescribeAll(script.records),
        testing::ElementsAre(Describe(Reg(0x10, 0xAA)), Describe(Reg(0x10, 0xAA)), Describe(Reg(0x10, 3, 2)),
                             Describe(Reg(0x20, 4)), Describe(I2c(0, true, 0x20, 2, 0x10, 1, 0xBB)),
                             Describe(I2c(0, true, 0x30, 2, 0x10, 1, 6))));
}

struct BadLineCase {
    const char* line;
    bool outOfRange;  // std::out_of_range rather than std::invalid_argument
};

class CIregFileBadLine : public CIregFile, public testing::WithParamInterface<BadLineCase> {};

TEST_P(CIregFileBadLine, FailsTheReadNamingTheLine) {
    Script script;
    // The bad line is fourth, behind a record, a metadata line and a blank line, so the number in
    // the message shows that all of them are counted. The good line after it must not be reached.
    const std::string path =
        WriteFile("bad.ireg", std::string("reg 1 = 2\n#*# ShiftY 3\n\n") + GetParam().line + "\nreg 5 = 6\n");
    // Written out with try and catch because the expected type depends on the case and the message
    // has to be looked at. FAIL leaves the test at once, so the checks below run only after an
    // exception.
    try {
        script.Read(path);
        FAIL() << "no exception for: " << GetParam().line;
    } catch (const std::out_of_range& error) {
        EXPECT_TRUE(GetParam().outOfRange) << error.what();
        EXPECT_THAT(error.what(), testing::HasSubstr("line 4"));
    } catch (const std::invalid_argument& error) {
        EXPECT_FALSE(GetParam().outOfRange) << error.what();
        EXPECT_THAT(error.what(), testing::HasSubstr("line 4"));
    }
    // What earlier lines gave stays; nothing after the bad line is taken.
    EXPECT_THAT(DescribeAll(script.records), testing::ElementsAre(Describe(Reg(1, 2))));
    EXPECT_EQ(script.shiftY, 3u);
    EXPECT_EQ(script.video, SizePair(11, 12));
}

// A missing word, or one that does not start with a number, gives invalid_argument. A number
// needing more than 64 bits gives out_of_range, whereas the earlier 0x1FFFFFFFF still converts and
// is cut to 32 bits. A group of "zz" fails although "5zz" is accepted as data, because at least
// one leading digit is needed. The bare "#*#" counts as metadata without a name.
INSTANTIATE_TEST_SUITE_P(
    CIregFile, CIregFileBadLine,
    testing::Values(BadLineCase{"reg 0x10", false}, BadLineCase{"reg 0x10 =", false},
                    BadLineCase{"reg 0x10 0xFF =", false}, BadLineCase{"poke 1 =", false},
                    BadLineCase{"sen L 2 0x10 =", false}, BadLineCase{"wait", false},
                    BadLineCase{"i2c 0 W 0x20 2 0x10 1", false}, BadLineCase{"#*# Video Size 640", false},
                    BadLineCase{"#*# image Format", false}, BadLineCase{"#*# ShiftY", false},
                    BadLineCase{"#*# Configurator x", false}, BadLineCase{"#*#", false},
                    BadLineCase{"reg zz = 5", false}, BadLineCase{"reg 1 = 2 zz", false},
                    BadLineCase{"wait x", false}, BadLineCase{"#*# Video Size 640 x", false},
                    BadLineCase{"reg 1 = 0x1FFFFFFFFFFFFFFFF", true},
                    BadLineCase{"wait 99999999999999999999999", true}));

TEST_F(CIregFile, WriteProducesTheDocumentedForm) {
    const std::vector<Record> records{Reg(0x104, 1),
                                      Reg(0x108, 0x120, 2, 0xFF00),
                                      I2c(0, true, 0x20, 2, 0x3000, 1, 0x12),
                                      Wait(100, 4),
                                      I2c(1, false, 0x1, 1, 0x12345, 2, 0xABCDE, 0x1F),
                                      Reg(0x10, 5, 0)};
    SizePair video{1280, 800};
    SizePair depth{640, 400};
    const std::string path = PathOf("out.ireg");
    ASSERT_EQ(TovCommon::CIregFile::Write(records, path, video, depth, 1, 2, KEEP), 0);
    // Parts with their default value are left out: the mask when it is all ones and the group when
    // it is 1. Group 0 is written, and a group is hexadecimal without 0x, so 0x1F appears as "1F".
    // A WAIT line is written without its group, here 4. The widths of I2C numbers are minimums, so
    // 0x12345 keeps all five digits where 0x12 is padded to 0x0012.
    EXPECT_EQ(ReadFile(path),
              "REG 0x00000104 = 0x00000001\n"
              "REG 0x00000108 0x0000FF00 = 0x00000120 2\n"
              "I2C 0 W 0x20 2 0x3000 1 0x0012\n"
              "WAIT 100\n"
              "I2C 1 R 0x01 1 0x12345 2 0xABCDE 1F\n"
              "REG 0x00000010 = 0x00000005 0\n"
              "\n"
              "### Metadata - DO NOT CHANGE !\n"
              "#*# Video Size 1280 800\n"
              "#*# Depth Size 640 400\n"
              "#*# Image Format 1\n"
              "#*# ShiftY 2\n");
}

TEST_F(CIregFile, WriteGivesSensorRecordsALineAndSkipsUnknownKinds) {
    Record unknown = Reg(1, 1);
    // The value 9 is none of the kinds in the description table. Such a record gets no line, yet
    // the write still returns 0.
    unknown.mRegisterType = static_cast<CRegistersSet::RegisterType>(9);
    const std::vector<Record> records{Sen(true, 2, 0x3000, 0x12), unknown, Sen(false, 1, 0x10, 0x1, 3)};
    SizePair size{0, 0};
    const std::string path = PathOf("sen.ireg");
    ASSERT_EQ(TovCommon::CIregFile::Write(records, path, size, size, 0, 0, KEEP), 0);
    // Comparing the start is enough here, and it includes the blank line and the heading, so a
    // line for the unknown record could not hide between the two SEN lines or after them.
    EXPECT_THAT(ReadFile(path),
                testing::StartsWith("SEN L 2 0x3000 = 0x0012\nSEN R 1 0x0010 = 0x0001 3\n\n###"));
}

TEST_F(CIregFile, WriteOfNoRecordsStillWritesTheMetadata) {
    SizePair video{1, 2};
    SizePair depth{3, 4};
    const std::string path = PathOf("empty.ireg");
    ASSERT_EQ(TovCommon::CIregFile::Write({}, path, video, depth, 5, 6, KEEP), 0);
    // The blank line ahead of the metadata is written even when no record comes before it.
    EXPECT_EQ(ReadFile(path),
              "\n### Metadata - DO NOT CHANGE !\n#*# Video Size 1 2\n#*# Depth Size 3 4\n#*# Image Format 5\n"
              "#*# ShiftY 6\n");
}

TEST_F(CIregFile, WriteToUnopenablePathReturnsOne) {
    SizePair size{0, 0};
    EXPECT_EQ(TovCommon::CIregFile::Write({Reg(1, 2)}, PathOf("no/folder/x.ireg"), size, size, 1, 2, KEEP),
              1);
    // The failed write must not have created the missing folders on the way.
    EXPECT_FALSE(std::ifstream(PathOf("no/folder/x.ireg")).good());
}

TEST_F(CIregFile, WrittenScriptReadsBackWithEveryRecord) {
    // The lines cover the optional parts that could get lost: a mask, both sensor sides, group 1A
    // and group 0. Group 0 is the delicate one, because a group left out reads back as 1. The wait
    // is in group 1, so writing it without a group loses nothing.
    const Script original = ReadText(
        "reg 0x104 = 1\nreg 0x108 0xFF00 = 0x120 2\nreg 0x10 = 5 0\nsen L 2 0x3000 = 0x12\nsen R 1 0x3001 = "
        "0x1 7\n"
        "i2c 0 W 0x20 2 0x3000 1 0x12\ni2c 3 R 0x7F 1 0xFFFF 2 0xFFFF 1A\nwait 100\n"
        "#*# Video Size 1280 800\n#*# Depth Size 640 400\n#*# Image Format 3\n#*# ShiftY 4\n");
    ASSERT_EQ(original.records.size(), 8u);
    SizePair video = original.video;
    SizePair depth = original.depth;
    const std::string path = PathOf("again.ireg");
    ASSERT_EQ(TovCommon::CIregFile::Write(original.records, path, video, depth, original.imageFormat,
                                          original.shiftY, KEEP),
              0);
    // A new Script starts from the presets, so the values checked below can come only from the
    // written file.
    Script again;
    ASSERT_EQ(again.Read(path), 0);
    EXPECT_EQ(DescribeAll(again.records), DescribeAll(original.records));
    // Write takes neither a webcam size nor a configurator name, so these two cannot make the
    // round trip and are not compared.
    EXPECT_EQ(again.video, SizePair(1280, 800));
    EXPECT_EQ(again.depth, SizePair(640, 400));
    EXPECT_EQ(again.imageFormat, 3u);
    EXPECT_EQ(again.shiftY, 4u);
}

// The whole map is compared, so adding a kind to the table or changing a keyword must be repeated
// here. Written scripts use the same keywords.
TEST_F(CIregFile, DescriptionTableNamesEveryKind) {
    EXPECT_EQ(TovCommon::CIregFile::mRegisterTypeToDescription,
              (std::map<CRegistersSet::RegisterType, std::string>{{CRegistersSet::eReg, "REG"},
                                                                  {CRegistersSet::eSen, "SEN"},
                                                                  {CRegistersSet::eWait, "WAIT"},
                                                                  {CRegistersSet::eI2c, "I2C"}}));
}

TEST_F(CIregFile, FifoAndFolderCannotBeOpened) {
    const std::string fifo = PathOf("fifo.ireg");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    boost::filesystem::create_directories(PathOf("folder.ireg"));
    // Opening a FIFO can wait for a writer, and on Linux a folder can be opened for reading and
    // fails only at the first read. Neither case shows up as a plain failure to open, but both
    // must give 1.
    for (const std::string& path : {fifo, PathOf("folder.ireg")}) {
        Script script;
        EXPECT_EQ(1, script.Read(path)) << path;
        EXPECT_TRUE(script.records.empty());
        EXPECT_EQ(SizePair(11, 12), script.video);
    }
}

TEST_F(CIregFile, OverLongLineOrFileThrowsLengthErrorAndChangesNothing) {
    // The comment line has "# " and 1048576 characters. The second file has 16777216 line feeds
    // and then a valid line, so it is large without any long line.
    const std::string cases[] = {
        WriteFile("line.ireg", "REG 0x10 = 0x5\n# " + std::string(1u << 20, 'c') + "\n"),
        WriteFile("large.ireg", std::string(16u << 20, '\n') + "REG 0x10 = 0x5\n"),
    };
    for (const std::string& path : cases) {
        Script script;
        try {
            script.Read(path);
            // ADD_FAILURE records the failure and goes on, so the second file is still tried.
            ADD_FAILURE() << path << " was read";
        } catch (const std::length_error& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr("IREG file " + path));
        }
        // The first file has a valid REG line ahead of the long one, and even that leaves no
        // record. A malformed line behaves differently: there, the records read before it stay.
        EXPECT_TRUE(script.records.empty());
    }
}
