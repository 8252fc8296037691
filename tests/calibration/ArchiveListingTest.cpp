/*
 * Checks how an archiver's listing, fed in pieces, is reduced to an entry count and an unpacked
 * size, and how such totals are held against limits and free space. Parse drives the parser in the
 * order it needs: Feed for each piece, Finish for the end of the text, then Totals. The error line
 * and limit functions are called directly with made-up values, so no archiver runs here. The limit
 * tests use a scratch folder, because free space is looked up for a folder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ScratchFolder.h"
#include "calibration/ArchiveListing.h"

using TovCommon::ArchiveTotals;
using TovCommon::CArchiveListingParser;
using Limits = TovCommon::CCalibrationTablesUtilities::CArchiveLimits;

namespace {

// The shape of "7za l -slt": a block about the archive itself, the separator, then one block per entry.
const std::string LISTING =
    "Listing archive: x.zip\n\n--\nPath = x.zip\nType = zip\nPhysical Size = 1742\n\n----------\n"
    "Path = calib\nFolder = +\nSize = 0\nPacked Size = 0\n\n"
    "Path = calib/a.bin\nFolder = -\nSize = 1000000\nPacked Size = 1185\n\n"
    "Path = calib/b.txt\r\nFolder = -\r\nSize = 3\r\nPacked Size = 3\r\n";

// pieceSize must be above 0, or the loop would not advance. The last piece is cut to what is left
// of the text.
ArchiveTotals Parse(const std::string& text, size_t pieceSize) {
    CArchiveListingParser parser;
    for (size_t offset = 0; offset < text.size(); offset += pieceSize) {
        parser.Feed(text.data() + offset, std::min(pieceSize, text.size() - offset));
    }
    parser.Finish();
    return parser.Totals();
}

}  // namespace

// The sizes after the separator are 0, 1000000 and 3, together 1000003; the archive's own block
// stands before it and is left out. Pieces of 1 and 7 bytes cut lines in the middle, and the last
// entry has CRLF line ends and no closing blank line.
TEST(CArchiveListingParser, CountsEntriesAndSizesAfterTheSeparatorWhateverThePieces) {
    for (const size_t pieceSize : {size_t{1}, size_t{7}, LISTING.size()}) {
        const ArchiveTotals totals = Parse(LISTING, pieceSize);
        EXPECT_EQ(3U, totals.entries) << "pieces of " << pieceSize;
        EXPECT_EQ(1000003U, totals.unpackedBytes) << "pieces of " << pieceSize;
    }
}

TEST(CArchiveListingParser, UnreadableOrHugeSizesCountAsTheLargest) {
    struct Case {
        const char* size;
    };
    // The first value is 2^64, one more than uint64_t holds. Counting an unreadable size as the
    // largest, not as 0, keeps it from slipping under a size limit.
    for (const Case& row : {Case{"18446744073709551616"}, Case{"12abc"}, Case{""}, Case{"-1"},
                            Case{"99999999999999999999999999999999999999999999999999999999999999999999"}}) {
        const ArchiveTotals totals = Parse("----------\nPath = a\nSize = " + std::string(row.size) + "\n", 5);
        EXPECT_EQ(std::numeric_limits<uint64_t>::max(), totals.unpackedBytes) << row.size;
    }
    // The first size is already the maximum, so a plain addition of 7 would wrap round to 6.
    const ArchiveTotals saturated =
        Parse("----------\nPath = a\nSize = 18446744073709551615\n\nPath = b\nSize = 7\n", 64);
    EXPECT_EQ(std::numeric_limits<uint64_t>::max(), saturated.unpackedBytes);
}

// No entry follows the dashes, so the zeros show that the Path and Size before them were not
// counted.
TEST(CArchiveListingParser, NothingCountsBeforeTheSeparator) {
    const ArchiveTotals totals = Parse("Path = x.zip\nSize = 100\n---------- \n", 3);
    EXPECT_EQ(0U, totals.entries);
    EXPECT_EQ(0U, totals.unpackedBytes);
}

// The path is 1 MiB long and spans many pieces of 4096 bytes; the Size line behind it must still
// be recognised.
TEST(CArchiveListingParser, LongLinesAreNotKept) {
    const ArchiveTotals totals =
        Parse("----------\nPath = " + std::string(1 << 20, 'p') + "\nSize = 5\n", 4096);
    EXPECT_EQ(1U, totals.entries);
    EXPECT_EQ(5U, totals.unpackedBytes);
}

TEST(ArchiverErrorLine, KeepsTheFirstErrorLineElseTheFirstNonBlankOne) {
    struct Case {
        const char* errors;
        const char* line;
    };
    // A line that starts with "ERROR:" wins over the earlier "Scanning", while "System ERROR:" is
    // returned as the first line that is not blank. The line keeps its line break, and blank input
    // gives an empty string.
    const Case cases[] = {
        {"\nScanning\nERROR: x.zip : Can not open the file as archive\n\nERRORS:\nIs not archive\n",
         "ERROR: x.zip : Can not open the file as archive\n"},
        {"  \r\nSystem ERROR:\nE_FAIL", "System ERROR:\n"},
        {"\n\t\nNo space left on device\nmore\n", "No space left on device\n"},
        {"", ""},
        {"\n \n", ""},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(row.line, TovCommon::ArchiverErrorLine(row.errors)) << row.errors;
    }
}

// Adds nothing to the base; it gives the suite its name and the tests a Scratch() folder.
class ArchiveLimitProblem : public TovCommonTest::ScratchFolderTest {};

TEST_F(ArchiveLimitProblem, NamesTheLimitThatIsPassed) {
    Limits limits;
    limits.maxEntries = 10;
    limits.maxUnpackedBytes = 1000;
    limits.maxCompressionRatio = 100;
    struct Case {
        uint64_t entries;
        uint64_t unpacked;
        uint64_t archiveSize;
        const char* problem;
    };
    // A value equal to its limit passes: 1000 bytes from 10 is a ratio of exactly 100. From 9
    // bytes it is about 111 and is refused, and an archive size of 0 counts as above the limit
    // rather than being divided by.
    const Case cases[] = {
        {10, 1000, 10, ""},
        {11, 1, 10, "it holds 11, more than the limit of files and folders of 10"},
        {1, 1001, 100, "it unpacks to 1001, more than the limit in bytes of 1000"},
        {1, 1000, 9, "it unpacks 9 bytes to 1000, a ratio above the limit of 100"},
        {1, 1000, 0, "it unpacks 0 bytes to 1000, a ratio above the limit of 100"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(row.problem, TovCommon::ArchiveLimitProblem({row.entries, row.unpacked}, row.archiveSize,
                                                              limits, Scratch()));
    }
}

// With each limit at the maximum, only the free space check can object. Half the uint64_t range,
// about 9.2e18 bytes, stands for a size that the scratch folder's disk cannot hold.
TEST_F(ArchiveLimitProblem, RefusesWhatDoesNotFitTheFreeSpace) {
    Limits unlimited;
    unlimited.maxEntries = std::numeric_limits<uint64_t>::max();
    unlimited.maxUnpackedBytes = std::numeric_limits<uint64_t>::max();
    unlimited.maxCompressionRatio = std::numeric_limits<uint64_t>::max();
    const std::string problem = TovCommon::ArchiveLimitProblem({1, std::numeric_limits<uint64_t>::max() / 2},
                                                               1, unlimited, Scratch());
    EXPECT_NE(std::string::npos, problem.find("free space in bytes of " + Scratch())) << problem;
}
