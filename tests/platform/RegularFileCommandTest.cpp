// The tovcommon tool given a FIFO, a folder or an empty file where it reads a file: each command ends
// at once with one line naming the cause instead of waiting for a writer or reporting success.
#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "ToolRunner.h"

namespace {

using TovCommonTest::RunTool;
using TovCommonTest::ToolResult;

// Lays out the inputs below the scratch folder. The helpers return full paths, which the tests
// pass to the tool as arguments.
class TovcommonToolInput : public TovCommonTest::ScratchFolderTest {
protected:
    void SetUp() override {
        ScratchFolderTest::SetUp();
        // Skipping in SetUp keeps the test body from running, so a build without the tool reports
        // skipped tests instead of failures.
        if (!TovCommonTest::ToolAvailable()) {
            GTEST_SKIP() << "built without the tool";
        }
    }

    // A FIFO nobody writes to: opening it for reading the ordinary way would wait for ever.
    std::string MakeFifo(const std::string& relative) {
        const std::string path = PathOf(relative);
        // mkfifo does not create parent folders, and some callers pass names such as
        // store/General.txt.
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        // A failure is recorded but the path is still returned: ASSERT_EQ cannot be used in a
        // function that returns a value.
        EXPECT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path;
        return path;
    }

    std::string MakeFolder(const std::string& relative) {
        boost::filesystem::create_directories(PathOf(relative));
        return PathOf(relative);
    }
};

// One run of the tool: the arguments as separate words, beginning with the command, and what its
// error text must contain.
struct Refusal {
    std::vector<std::string> words;
    std::string cause;  // a piece of the one error line
};

// Runs the tool and expects exit code 2 with the cause in a single line on standard error.
void ExpectOneLineFailure(const Refusal& row) {
    std::string command;
    // The joined text serves as the trace of a failing row; the tool receives the separate words,
    // so spaces in a path do no harm.
    for (const std::string& word : row.words) {
        command += word + " ";
    }
    SCOPED_TRACE(command);
    const ToolResult result = RunTool(row.words);
    EXPECT_EQ(2, result.exitCode) << result.output << result.error;
    EXPECT_NE(std::string::npos, result.error.find(row.cause)) << result.error;
    // Exactly one newline: neither a second message nor an unfinished line passes.
    EXPECT_EQ(1, std::count(result.error.begin(), result.error.end(), '\n')) << result.error;
    // An exception's type name in the text would mean that internals leaked into a message for
    // users.
    EXPECT_EQ(std::string::npos, result.error.find("std::")) << result.error;
}

}  // namespace

TEST_F(TovcommonToolInput, EveryFileReaderRefusesAFifo) {
    const std::string fifo = MakeFifo("fifo");
    // These three sit where a command looks for a file of its own accord when it is given a
    // folder: calib reindex, regs load and meta set.
    MakeFifo("calibration/SystemParameters.yml");
    MakeFifo("registers/config.ireg");
    MakeFifo("store/General.txt");
    const std::string notRegular = "not a regular file";
    // No listener is set up for the tcp row, so its cause has to come from the file and not from
    // the connection.
    const std::vector<Refusal> rows = {
        {{"ciif", "import", fifo, PathOf("out.tif")}, "fifo"},
        {{"features", "show", fifo}, notRegular},
        {{"ini", "get", fifo, "a.b"}, "cannot be opened as a regular file"},
        {{"ini", "set", fifo, "a.b", "1"}, "cannot be opened as a regular file"},
        {{"ireg", "check", fifo}, "cannot open IREG file"},
        {{"ireg", "show", fifo}, "cannot open IREG file"},
        {{"calib", "show", fifo}, "cannot be opened"},
        {{"calib", "reindex", PathOf("calibration"), "--out", PathOf("reindexed")}, "cannot be opened"},
        {{"calib", "unpack", fifo, "--sensor", "S", "--revision", "1"}, notRegular},
        {{"regs", "load", PathOf("registers"), "--hw", "5", "--version", "4.05"}, "could not be opened"},
        {{"meta", "set", PathOf("store"), "General", "SensorID", "S"}, notRegular},
        {{"tcp", "send", "127.0.0.1", "1", fifo}, notRegular},
    };
    for (const Refusal& row : rows) {
        ExpectOneLineFailure(row);
    }
}

// Files far larger than memory (holes, so they take no disk): each reader refuses them from their size
// or at their first overlong line instead of holding them whole.
TEST_F(TovcommonToolInput, EveryWholeFileReaderRefusesAHugeFile) {
    // One tebibyte. The shift is done in off_t because a plain int cannot hold the result.
    const off_t huge = off_t(1) << 40;
    // The file starts as its format expects, so that the refusal comes from the size and not from
    // an unknown beginning.
    const std::string yaml = WriteSparseFile("calibration/SystemParameters.yml", "version: 1\n# ", huge);
    // A small partner for merge, which is run with the huge calibration once as the second and
    // once as the first input: both sides have to be limited.
    WriteFile("other/SystemParameters.yml", "version: 1\nimagers: {}\n");
    // No newline follows the start, so the first line runs on into the holes and passes the line
    // limit.
    const std::string ciif = WriteSparseFile("frame.ciif", "//Frame_width=", huge);
    const std::string features = WriteSparseFile("features.ciif", "FormatVersion ", huge);
    // Here the first line is complete, and the expected cause is the size of the whole table.
    const std::string table = WriteSparseFile("store/General.txt", "SensorID=S\n", huge);
    const std::string yamlCause = yaml + " is larger than 4194304 bytes";
    const std::vector<Refusal> rows = {
        {{"calib", "show", yaml}, yamlCause},
        {{"calib", "show", PathOf("calibration")}, yamlCause},
        {{"calib", "export", PathOf("calibration"), "--format", "ros", PathOf("out")}, yamlCause},
        {{"calib", "reindex", PathOf("calibration"), "--ir", "5,6", "--out", PathOf("reindexed")}, yamlCause},
        {{"calib", "merge", PathOf("other"), PathOf("calibration"), PathOf("merged")}, yamlCause},
        {{"calib", "merge", PathOf("calibration"), PathOf("other"), PathOf("merged")}, yamlCause},
        {{"ciif", "import", ciif, PathOf("out.tif")}, "a line longer than 65536 bytes"},
        {{"features", "show", features}, features + " has a line longer than 65536 bytes"},
        {{"meta", "set", PathOf("store"), "General", "SensorID", "T"},
         table + ": it is larger than 16777216 bytes"},
    };
    for (const Refusal& row : rows) {
        ExpectOneLineFailure(row);
    }
}

// Files one byte over what the command may hold (holes again): refused from their size, or, for a file
// given as an archive that is none, from its first and last bytes, before they are read.
TEST_F(TovcommonToolInput, WholeFileReadersRefuseAFileJustOverTheirLimit) {
    // 1 GiB + 16 MiB = 1090519040 bytes; the sparse file below is one byte longer.
    const off_t largestArchive = (off_t(1) << 30) + (off_t(16) << 20);
    // 256 MiB - 8 = 268435448 bytes, the largest payload the tool accepts here.
    const off_t largestPayload = (off_t(256) << 20) - 8;
    const std::string archive =
        WriteSparseFile("big.7z", std::string("7z\xBC\xAF\x27\x1C", 6), largestArchive + 1);
    // At 500 MiB this lies well under the archive limit, so its size cannot be the reason for the
    // refusal; its content has to be.
    const std::string text = WriteSparseFile("text.zip", "calibration ", off_t(500) << 20);
    const std::string payload = WriteSparseFile("payload.bin", "p", largestPayload + 1);
    // A port that takes connections (the kernel completes them without an accept), so that tcp send
    // gets as far as reading its payload.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one, so parallel
    // test runs do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listener, 4));
    // bind does not report the chosen port; getsockname writes it back into the same address.
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    // The port is stored in network byte order and needs converting before it is printed.
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::vector<Refusal> rows = {
        {{"calib", "unpack", archive, "--sensor", "S", "--revision", "1", "--dest", PathOf("store")},
         archive + ": it is larger than " + std::to_string(largestArchive) + " bytes"},
        {{"calib", "unpack", text, "--sensor", "S", "--revision", "1", "--dest", PathOf("store")},
         text + ": it is neither a 7z nor a ZIP archive"},
        {{"tcp", "send", "127.0.0.1", port, payload},
         payload + " is larger than " + std::to_string(largestPayload) + " bytes"},
    };
    for (const Refusal& row : rows) {
        ExpectOneLineFailure(row);
    }
    ::close(listener);
    // Both refused archives named this folder as destination, so a refusal must come before the
    // destination is created.
    EXPECT_FALSE(boost::filesystem::exists(PathOf("store")));
}

TEST_F(TovcommonToolInput, FolderStoreWithAFifoTableShowsWithoutWaiting) {
    MakeFifo("store/General.txt");
    const ToolResult result = RunTool({"meta", "show", PathOf("store")});
    EXPECT_NE(-1, result.exitCode);
    // For showing a store, a FIFO counts as a missing table: the listing says so and goes on,
    // where meta set refuses it with an error.
    EXPECT_NE(std::string::npos, result.output.find("General: (no General.txt or General.csv)"))
        << result.output;
}

TEST_F(TovcommonToolInput, InputsThatUsedToPassForSuccessAreRefused) {
    const std::string folder = MakeFolder("folder");
    WriteFile("empty.ireg", "");
    // A folder in the place of a register file. Opening a folder for reading can succeed on Linux,
    // so the open alone would not reveal it.
    MakeFolder("registers/config.ireg");
    // The three bases differ in their SystemParameters.yml: absent here, then a folder, then a
    // FIFO. The cause has to tell them apart.
    WriteFile("base-without/table.bin", "t");
    MakeFolder("base-folder/SystemParameters.yml");
    MakeFifo("base-fifo/SystemParameters.yml");
    MakeFolder("overlay");
    // A value of 2097152 characters, twice the limit for a line, in a file that is otherwise well
    // formed.
    WriteFile("long.ini", "[Section]\nKey=" + std::string(2u << 20, 'v') + "\n");
    const std::vector<Refusal> rows = {
        {{"ireg", "check", PathOf("empty.ireg")}, "holds no register operation and no metadata"},
        {{"ireg", "check", folder}, "cannot open IREG file"},
        {{"regs", "load", PathOf("registers"), "--hw", "5", "--version", "4.05"}, "could not be opened"},
        {{"calib", "merge", PathOf("base-without"), PathOf("overlay"), PathOf("out1")}, "No such file"},
        {{"calib", "merge", PathOf("base-folder"), PathOf("overlay"), PathOf("out2")}, "Is a directory"},
        {{"calib", "merge", PathOf("base-fifo"), PathOf("overlay"), PathOf("out3")}, "not a regular file"},
        {{"tcp", "send", "127.0.0.1", "1", folder}, "Is a directory"},
        {{"ini", "get", PathOf("long.ini"), "Section.Key"}, "has a line longer than 1048576 bytes"},
    };
    for (const Refusal& row : rows) {
        ExpectOneLineFailure(row);
    }
    // A merge that fails on its base must not leave an output folder behind.
    EXPECT_FALSE(boost::filesystem::exists(PathOf("out1")));
}
