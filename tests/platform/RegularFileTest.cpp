/*
 * Checks the helpers that open and read files without being held up by a FIFO or an endless line.
 * OpenRegularFile decides by file type, ReadTextFile adds limits on the whole file and on each
 * line, and GetLineWithin applies the line limit to a stream. Each test is a table of inputs that
 * includes the cases next to a limit.
 */
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "platform/RegularFile.h"

using TovCommon::ETextFileStatus;
using TovCommon::TextFileLimits;

namespace {

class RegularFile : public TovCommonTest::ScratchFolderTest {};

}  // namespace

TEST_F(RegularFile, OpensOnlyRegularFilesAndNeverWaits) {
    const std::string file = WriteFile("file.txt", "text");
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    boost::filesystem::create_directories(PathOf("folder"));
    ::symlink(file.c_str(), PathOf("link").c_str());

    struct Case {
        std::string path;
        int error;  // 0: opens
    };
    // A link is followed to its target. The FIFO and the device share EINVAL, which
    // DescribeOpenError words for both.
    const Case cases[] = {
        {file, 0},
        {PathOf("link"), 0},
        {fifo, EINVAL},
        {PathOf("folder"), EISDIR},
        {PathOf("missing"), ENOENT},
        {"/dev/null", EINVAL},
    };
    for (const Case& row : cases) {
        // Cleared so that an error left from the row before cannot pass for this one.
        errno = 0;
        const int descriptor = TovCommon::OpenRegularFile(row.path);
        EXPECT_EQ(row.error == 0, descriptor >= 0) << row.path;
        if (descriptor >= 0) {
            // Blocking again and closed on exec, as an ordinary descriptor.
            EXPECT_EQ(0, ::fcntl(descriptor, F_GETFL) & O_NONBLOCK);
            EXPECT_EQ(FD_CLOEXEC, ::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
            ::close(descriptor);
        } else {
            EXPECT_EQ(row.error, errno) << row.path;
        }
        // The check by path has to agree with the opening, for each kind of file.
        EXPECT_EQ(row.error == 0, TovCommon::IsRegularFile(row.path)) << row.path;
    }
    EXPECT_EQ("not a regular file (a FIFO, a device or a socket)", TovCommon::DescribeOpenError(EINVAL));
}

TEST_F(RegularFile, ReadTextFileKeepsWithinItsLimits) {
    // At most 20 bytes in the file and 5 in a line.
    const TextFileLimits limits{20, 5};
    struct Case {
        std::string contents;
        ETextFileStatus status;
    };
    // The newline does not count towards the line: 12345 passes, 123456 does not. The last row has
    // short lines but 4 * 5 + 1 = 21 bytes.
    const Case cases[] = {
        {"", ETextFileStatus::eOk},
        {"12345\n12345\n1234", ETextFileStatus::eOk},
        {"123456\n", ETextFileStatus::eLineTooLong},
        {"1\n123456", ETextFileStatus::eLineTooLong},
        {"1234\n1234\n1234\n1234\n1", ETextFileStatus::eTooLarge},
    };
    for (const Case& row : cases) {
        std::string text = "untouched";
        EXPECT_EQ(row.status, TovCommon::ReadTextFile(WriteFile("text", row.contents), limits, text))
            << row.contents;
        // A refused file leaves the caller's text as it was, with no partial content.
        EXPECT_EQ(row.status == ETextFileStatus::eOk ? row.contents : "untouched", text);
    }
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::string text;
    EXPECT_EQ(ETextFileStatus::eNotOpened, TovCommon::ReadTextFile(fifo, limits, text));
    EXPECT_EQ("has a line longer than 5 bytes",
              TovCommon::DescribeTextFileStatus(ETextFileStatus::eLineTooLong, limits));
}

// Lines as std::getline gives them, until one is longer than the bound.
TEST(GetLineWithin, ReadsLinesUpToTheBound) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
        bool stoppedByLength;
    };
    // The carriage return stays part of the line. After the overlong line reading ends, so x is
    // not delivered.
    const Case cases[] = {
        {"", {}, false},
        {"abc", {"abc"}, false},
        {"abc\n\n12345\n", {"abc", "", "12345"}, false},
        {"ab\r\n123456\nx\n", {"ab\r"}, true},
        {"123456", {}, true},
    };
    for (const Case& row : cases) {
        std::istringstream input(row.input);
        std::vector<std::string> lines;
        std::string line;
        while (TovCommon::GetLineWithin(input, line, 5)) {
            lines.push_back(line);
        }
        EXPECT_EQ(row.lines, lines) << row.input;
        EXPECT_TRUE(input.fail()) << row.input;
        // Both endings set fail, so a caller tells them apart by eof: set at the end of the input,
        // clear after an overlong line, even when that line is the last.
        EXPECT_EQ(!row.stoppedByLength, input.eof()) << row.input;
    }
}
