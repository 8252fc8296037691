// Environment, installation folders, files and folders and dump files of COsUtilities.
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::COsUtilities;
namespace fs = boost::filesystem;

namespace {

class COsUtilitiesTest : public TovCommonTest::ScratchFolderTest {};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST_F(COsUtilitiesTest, EnvironmentRoundTripsAndUnsetReadsAsEmpty) {
    EXPECT_TRUE(COsUtilities::putenv("TOVCOMMON_TEST_VARIABLE", "first"));
    // The second call has to overwrite: a putenv that kept an existing value would still read
    // "first".
    EXPECT_TRUE(COsUtilities::putenv("TOVCOMMON_TEST_VARIABLE", "second"));
    EXPECT_EQ("second", COsUtilities::getenv("TOVCOMMON_TEST_VARIABLE"));
    ::unsetenv("TOVCOMMON_TEST_VARIABLE");
    // A variable that is not set reads as an empty string, so callers have no null pointer to
    // handle.
    EXPECT_EQ("", COsUtilities::getenv("TOVCOMMON_TEST_VARIABLE"));
}

TEST_F(COsUtilitiesTest, InstallationPathFollowsTheVariable) {
    std::string path;
    COsUtilities::GetInstallationPath(path);
    EXPECT_EQ(PathOf("install"), path);
    ::setenv("TOVARIX_PATH", "", 1);
    // An empty value does not give an empty path; the default folder is used instead.
    COsUtilities::GetInstallationPath(path);
    EXPECT_EQ("/opt/Tovarix/TovDev", path);
}

TEST_F(COsUtilitiesTest, TempFolderIsCreatedSharedWithTheStickyBit) {
    const std::string folder = COsUtilities::GetTempFolder();
    EXPECT_EQ(PathOf("install") + "/Tovarix", folder);
    EXPECT_TRUE(fs::is_directory(folder));
    // mkdir applies the umask to the mode it is given: with a umask of 022, asking for 01777 would
    // leave 01755. The exact value therefore needs more than a plain mkdir, and without it other
    // users could not write to the shared folder.
    EXPECT_EQ(01777u, ModeOf(folder));
}

TEST_F(COsUtilitiesTest, ExistingTempFolderKeepsItsPermissions) {
    // The folder exists before the call, with a mode that gives its group no write access. It is
    // accepted as it is and is not widened to 01777.
    fs::create_directory(PathOf("install/Tovarix"));
    ::chmod(PathOf("install/Tovarix").c_str(), 0750);
    EXPECT_EQ(PathOf("install/Tovarix"), COsUtilities::GetTempFolder());
    EXPECT_EQ(0750u, ModeOf(PathOf("install/Tovarix")));
}

// A temporary folder that another user could change is not used: whatever the library creates in it
// could be swapped for that user's own files or links.
TEST_F(COsUtilitiesTest, TempFolderOthersControlIsRefused) {
    const std::string folder = PathOf("install/Tovarix");
    // Each row describes a folder by mode and owner and says whether GetTempFolder may use it.
    // Write access for others is acceptable only with the sticky bit, which keeps users from
    // removing or renaming each other's entries.
    struct Case {
        const char* what;
        mode_t mode;
        bool foreignOwner;  // given to "nobody"; only root can do that
        bool accepted;
    };
    const bool root = ::geteuid() == 0;
    const std::vector<Case> cases = {
        {"shared with the sticky bit", 01777, false, true},
        {"private", 0700, false, true},
        {"writable by every user without the sticky bit", 0777, false, false},
        {"writable by its group without the sticky bit", 0770, false, false},
        {"owned by another user", 01777, true, false},
    };
    for (const Case& row : cases) {
        // Only this row is left out without root; skipping the whole test would lose the rows that
        // any user can run.
        if (row.foreignOwner && !root) {
            std::cout << "skipped \"" << row.what << "\": only root can give a folder away\n";
            continue;
        }
        SCOPED_TRACE(row.what);
        fs::create_directory(folder);
        // chmod sets the mode exactly, whereas the mode of a newly created folder depends on the
        // umask.
        ASSERT_EQ(0, ::chmod(folder.c_str(), row.mode));
        if (row.foreignOwner) {
            ASSERT_EQ(0, ::chown(folder.c_str(), 65534, 65534));
        }
        // A refused folder is reported as an empty string, so callers must check for that before
        // they build a path from the result.
        EXPECT_EQ(row.accepted ? folder : "", COsUtilities::GetTempFolder());
        // The folder is removed after each row so that the next one starts with a new folder owned
        // by the test user.
        fs::remove(folder);
    }
}

TEST_F(COsUtilitiesTest, TempFolderIsEmptyWhenItsParentIsMissing) {
    ::setenv("TOVARIX_PATH", PathOf("missing").c_str(), 1);
    EXPECT_EQ("", COsUtilities::GetTempFolder());
    // Only the last folder of the path is ever created: a missing installation folder is not made
    // up along the way.
    EXPECT_FALSE(fs::exists(PathOf("missing")));
}

namespace {

// The pid of a process that has ended and been reaped.
long GonePid() {
    const pid_t child = ::fork();
    // The child leaves with _exit, which skips the exit handlers and does not flush output buffers
    // inherited from the test, so nothing is printed twice.
    if (child == 0) {
        ::_exit(0);
    }
    // Until the parent waits for it, an ended child remains as a zombie and its pid still counts
    // as existing. Only after waitpid does a check for the process find nothing.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST_F(COsUtilitiesTest, RemoveLeftoversTakesOnlyWorkNamesOfEndedProcesses) {
    const std::string gone = std::to_string(GonePid());
    const std::string alive = std::to_string(::getpid());
    // The names share one form: a work marker such as "calib-work", ".new", ".merge" or ".tmp",
    // then "-", the pid, "-" and a tail of letters and digits. Text may stand before the marker,
    // as in "frame.csv.tmp-<pid>-3".
    const std::vector<std::string> removed = {
        "calib-work-" + gone + "-Ab12Cd",           ".calib.new-" + gone + "-x9Y8z7",
        ".out.merge-" + gone + "-QQQQQQ",           "frame.csv.tmp-" + gone + "-3",
        ".a.yml.tmp-" + gone + "-0123456789abcdef",
    };
    const std::vector<std::string> kept = {
        "calib-work-" + alive + "-Ab12Cd",  // its process still runs
        "calib-work-" + gone + "-",         // not a work name: nothing after the pid
        "notes-" + gone + "-1.txt",         // no work marker
        "x.tmp-abc-1",                      // no pid
        "x.tmp-" + gone + "-a.b",           // more than letters and digits after the pid
    };
    for (const std::string& name : removed) {
        // Each of these names becomes a folder with a file inside, so removing them has to work on
        // whole trees and not just on empty folders.
        WriteFile("out/" + name + "/inside", "work");
    }
    for (const std::string& name : kept) {
        WriteFile("out/" + name, "keep");
    }
    WriteFile("elsewhere/precious", "keep");
    // The link has a proper work name but leads to a folder outside. The link itself must go, as
    // it is not among the expected names, while what it points to must stay; following it would
    // delete "precious".
    fs::create_symlink(PathOf("elsewhere"), PathOf("out/calib-work-" + gone + "-Link"));

    COsUtilities::RemoveLeftovers(PathOf("out"));

    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathOf("out"))) {
        left.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, left);
    EXPECT_TRUE(fs::exists(PathOf("elsewhere/precious")));

    // Without a folder, the temporary folder is cleaned.
    WriteFile("install/Tovarix/calib-work-" + gone + "-Zz9", "work");
    COsUtilities::RemoveLeftovers();
    EXPECT_TRUE(fs::is_empty(PathOf("install/Tovarix")));
}

TEST_F(COsUtilitiesTest, LocalUserPathIsCreatedUnderHomeOrTheWorkingFolder) {
    EXPECT_EQ(PathOf("home/.Tovarix"), COsUtilities::GetLocalUserPath());
    EXPECT_TRUE(fs::is_directory(PathOf("home/.Tovarix")));

    ::unsetenv("HOME");
    // Without HOME the result is relative, so it depends on the working directory. The test moves
    // to the scratch folder first, otherwise the new folder would appear wherever the test was
    // started.
    fs::current_path(Scratch());
    EXPECT_EQ(".Tovarix", COsUtilities::GetLocalUserPath());
    EXPECT_TRUE(fs::is_directory(PathOf(".Tovarix")));
}

TEST_F(COsUtilitiesTest, CommonConfigPathPrefersTheInstallationConfigFolder) {
    // Without a config folder in the installation, a relative path is returned as is, double slash
    // included. The comparison is of text, so tidying up the path would change the result although
    // it names the same folder.
    EXPECT_EQ("..//config", COsUtilities::GetCommonConfigPath());
    fs::create_directory(PathOf("install/config"));
    EXPECT_EQ(PathOf("install/config"), COsUtilities::GetCommonConfigPath());
}

TEST(COsUtilities, ExecutableAndLibraryNames) {
    // This is the name of the test executable itself; renaming the build target means changing it
    // here and for GetDLLFileName below.
    EXPECT_EQ("tovcommon_platform_tests", COsUtilities::GetExeFileName());
    const std::string fullPath = COsUtilities::GetExeFullPathFileName();
    // /proc/self/exe is a link to the running program, and canonical resolves it to the real path
    // that the method must return.
    EXPECT_EQ(fs::canonical("/proc/self/exe").string(), fullPath);
    // Called from the test program, the calling module is the test program itself.
    EXPECT_EQ("tovcommon_platform_tests", COsUtilities::GetDLLFileName());
    EXPECT_EQ("", COsUtilities::GetDLLFullPathFileName());
    EXPECT_FALSE(COsUtilities::IsDebuggerPresent());
}

TEST(COsUtilities, ExecutablePathOfAnotherOrAMissingProcess) {
    // This number is far above the highest pid that Linux hands out, 4194304, so no process can
    // have it and the result is empty.
    EXPECT_EQ("", GetExeFullPathFileName(999999999, "cam"));
    // A name that is not the link's last component is appended to the whole target.
    const std::string self = fs::canonical("/proc/self/exe").string();
    EXPECT_EQ(self + "/other", GetExeFullPathFileName(static_cast<int>(::getpid()), "other"));
}

TEST(COsUtilities, LoadLookUpAndFreeASharedLibrary) {
    void* library = COsUtilities::LoadTheLibrary("libm.so.6");
    // The check has to end the test on failure, because the handle is used by the calls that
    // follow.
    ASSERT_NE(nullptr, library);
    EXPECT_NE(nullptr, COsUtilities::GetFunctionEntryPoint(library, "cos"));
    EXPECT_EQ(nullptr, COsUtilities::GetFunctionEntryPoint(library, "no_such_symbol_here"));
    // Zero means success here, as with dlclose, and not false.
    EXPECT_EQ(0, COsUtilities::FreeTheLibrary(library));
    EXPECT_EQ(nullptr, COsUtilities::LoadTheLibrary("libno-such-library.so"));
}

TEST(COsUtilities, VectorPathsNeedAMatchingCountAndLevel) {
    // The expected value is asked from the processor, so the test also passes on machines without
    // the instructions. The count 640 is a multiple of 16 and of 32, so it never stands in the
    // way.
    EXPECT_EQ(__builtin_cpu_supports("sse4.1") != 0,
              COsUtilities::SSE4IsSupported(640, COsUtilities::eOptimizationSSE4));
    // 648 is 40 * 16 + 8, so it does not divide into groups of 16.
    EXPECT_FALSE(COsUtilities::SSE4IsSupported(648, COsUtilities::eOptimizationAVX));
    EXPECT_FALSE(COsUtilities::SSE4IsSupported(640, COsUtilities::eOptimizationNone));
    EXPECT_EQ(__builtin_cpu_supports("avx2") != 0,
              COsUtilities::AVXIsSupported(640, COsUtilities::eOptimizationAVX));
    EXPECT_FALSE(COsUtilities::AVXIsSupported(640, COsUtilities::eOptimizationSSE4));
    // 656 is 41 * 16 but 20 * 32 + 16. It is refused on every processor, while 640 at the same
    // level is accepted where AVX2 exists, so the count alone decides here.
    EXPECT_FALSE(COsUtilities::AVXIsSupported(656, COsUtilities::eOptimizationAVX));
}

TEST_F(COsUtilitiesTest, ConfigureOMPRestartsTheProgramWithThePassivePolicy) {
    // The restart replaces the process, so it runs in a child whose "program" is a shell that records
    // the policy it was started with.
    const std::string record = PathOf("policy.txt");
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        ::setenv("OMP_WAIT_POLICY", "passive", 1);
        // The policy was set in lower case above, but the record must read "PASSIVE": the value is
        // compared with regard to case, and "passive" still leads to a restart. The quotes around
        // the path keep the shell from splitting it.
        std::string script = "echo \"$OMP_WAIT_POLICY\" > '" + record + "'";
        // The argument list needs pointers to modifiable characters and must end with a null
        // pointer, which is how exec finds its end.
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), &script[0], nullptr};
        COsUtilities::ConfigureOMP(argv);
        ::_exit(99);  // only reached when the restart failed
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // Zero comes from the shell, so it shows that the program was really replaced; a restart that
    // failed would have given 99.
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("PASSIVE\n", ReadFile(record));

    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    // With the policy already in place there is nothing to restart, so the call returns true and a
    // null argument list does no harm.
    EXPECT_TRUE(COsUtilities::ConfigureOMP(nullptr));
    ::unsetenv("OMP_WAIT_POLICY");
}

struct BuildFileNameCase {
    const char* base;
    const char* extension;
    // ~0UL stands for "no index" and leaves the number out of the name.
    unsigned long index;
    const char* suffix;
    const char* expected;
};

class COsUtilitiesBuildFileName : public ::testing::TestWithParam<BuildFileNameCase> {};

TEST_P(COsUtilitiesBuildFileName, ComposesTheName) {
    const BuildFileNameCase& c = GetParam();
    EXPECT_EQ(c.expected, COsUtilities::BuildFileName(c.base, c.extension, c.index, c.suffix));
}

// An underscore is put before the index unless the base already ends in one, so "frame" and
// "frame_" both give "frame_7.raw". Without an index a trailing underscore is dropped, as in
// "out.bmp". A base that already ends in the extension is returned unchanged and its index is
// ignored. The suffix goes between index and extension. The dot in "run.1/frame" belongs to a
// folder and does not count as the start of an extension.
INSTANTIATE_TEST_SUITE_P(Table, COsUtilitiesBuildFileName,
                         ::testing::Values(BuildFileNameCase{"frame", ".raw", 7, "", "frame_7.raw"},
                                           BuildFileNameCase{"frame_", ".raw", 7, "", "frame_7.raw"},
                                           BuildFileNameCase{"frame", ".raw", ~0UL, "", "frame.raw"},
                                           BuildFileNameCase{"frame.raw", ".raw", 7, "", "frame.raw"},
                                           BuildFileNameCase{"out_", ".bmp", ~0UL, "", "out.bmp"},
                                           BuildFileNameCase{"frame", ".raw", 7, "_L", "frame_7_L.raw"},
                                           BuildFileNameCase{"", ".raw", 3, "", "_3.raw"},
                                           BuildFileNameCase{"run.1/frame", ".tif", 2, "",
                                                             "run.1/frame_2.tif"}));

TEST_F(COsUtilitiesTest, FileExistsForAnyKindOfEntry) {
    EXPECT_TRUE(COsUtilities::FileExists(WriteFile("file.txt", "x")));
    // A folder counts as existing too, so a true result does not mean that the path can be opened
    // as a file.
    EXPECT_TRUE(COsUtilities::FileExists(Scratch()));
    EXPECT_FALSE(COsUtilities::FileExists(PathOf("nothing")));
    EXPECT_FALSE(COsUtilities::FileExists(""));
}

namespace {

void WriteFileWithTime(const std::string& path, std::time_t seconds, long nanoseconds = 0) {
    // The stream is a temporary that closes at the end of this statement. Were it still open, its
    // buffered text would be written after utimensat and move the modification time again.
    std::ofstream(path) << "log";
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // A fatal assertion needs a function that returns void, and it leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    for (fs::directory_iterator entry(folder), end; entry != end; ++entry) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(COsUtilitiesTest, CleanupFolderKeepsTheNewestMatchingFiles) {
    const std::string folder = PathOf("log");
    fs::create_directory(folder);
    const std::time_t base = 1700000000;
    for (int i = 0; i < 12; ++i) {
        // The files are one second apart and cam_11 is the newest. Keeping 10 of the 12 removes
        // cam_0 and cam_1.
        WriteFileWithTime(folder + "/cam_" + std::to_string(i) + "-Log.txt", base + i);
    }
    // This file is older than all the others, so only its name, which does not contain "cam_",
    // keeps it from being removed.
    WriteFileWithTime(folder + "/other.txt", base - 100);
    // The folder matches by name and is the newest entry. If it were counted among the ten, cam_2
    // would be removed as well.
    fs::create_directory(folder + "/cam_folder");

    COsUtilities::CleanupFolder(folder, "cam_", 10);

    EXPECT_FALSE(fs::exists(folder + "/cam_0-Log.txt"));
    EXPECT_FALSE(fs::exists(folder + "/cam_1-Log.txt"));
    for (int i = 2; i < 12; ++i) {
        EXPECT_TRUE(fs::exists(folder + "/cam_" + std::to_string(i) + "-Log.txt")) << i;
    }
    EXPECT_TRUE(fs::exists(folder + "/other.txt"));
    EXPECT_TRUE(fs::is_directory(folder + "/cam_folder"));
}

TEST_F(COsUtilitiesTest, CleanupFolderTellsFilesOfOneSecondApartByNanoseconds) {
    const std::string folder = PathOf("log");
    fs::create_directory(folder);
    // In whole seconds a.log and b.log are equal at 2000; only 200 against 100 nanoseconds makes
    // a.log the newest, the one that is kept. The filter ".log" is the end of the names, so a
    // match need not be at their start.
    WriteFileWithTime(folder + "/c.log", 1000, 900);
    WriteFileWithTime(folder + "/b.log", 2000, 100);
    WriteFileWithTime(folder + "/a.log", 2000, 200);
    COsUtilities::CleanupFolder(folder, ".log", 1);
    EXPECT_EQ(FileNames(folder), std::vector<std::string>{"a.log"});
}

TEST_F(COsUtilitiesTest, CleanupFolderTellsFilesOfOneInstantApartByTheirNumbers) {
    const std::string folder = PathOf("log");
    fs::create_directory(folder);
    // All times are equal, so the numbers in the names decide, compared from left to right as
    // numbers: 499_12 comes before 500_9, then 500_10 and 500_11. Compared as text, 500_9 would be
    // the last and would wrongly be kept.
    for (const char* name :
         {"cam_500_9-Log.txt", "cam_500_10-Log.txt", "cam_500_11-Log.txt", "cam_499_12-Log.txt"}) {
        WriteFileWithTime(folder + "/" + name, 3000, 500);
    }
    COsUtilities::CleanupFolder(folder, "cam_", 2);
    EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"cam_500_10-Log.txt", "cam_500_11-Log.txt"}));
}

TEST_F(COsUtilitiesTest, CleanupFolderTrimsFilesRotatedWithinOneSecond) {
    const std::string folder = PathOf("log");
    fs::create_directory(folder);
    for (int number = 1; number <= 15; ++number) {
        // The times are left as they come, so several files may share one. Times and numbers rise
        // together, so either way the files 1 to 5 are the oldest and 6 to 15 remain.
        std::ofstream(folder + "/cam_7_" + std::to_string(number) + "-Log.txt") << "line\n";
    }
    COsUtilities::CleanupFolder(folder, "cam_", 10);
    std::vector<std::string> expected;
    for (int number = 6; number <= 15; ++number) {
        expected.push_back("cam_7_" + std::to_string(number) + "-Log.txt");
    }
    // As text "cam_7_10" sorts before "cam_7_6", so the expected names need the same sorting that
    // FileNames applies.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FileNames(folder), expected);
}

TEST_F(COsUtilitiesTest, CleanupFolderCreatesAMissingFolderAndKeepZeroRemovesAll) {
    // All missing levels are created, not only the last one. The empty filter matches every name.
    COsUtilities::CleanupFolder(PathOf("a/b/c"), "", 3);
    EXPECT_TRUE(fs::is_directory(PathOf("a/b/c")));

    WriteFileWithTime(PathOf("a/one"), 10);
    WriteFileWithTime(PathOf("a/two"), 20);
    COsUtilities::CleanupFolder(PathOf("a"), "", 0);
    EXPECT_FALSE(fs::exists(PathOf("a/one")));
    EXPECT_FALSE(fs::exists(PathOf("a/two")));
    // Even when nothing is to be kept, only files are removed; the folder b stays with its
    // content.
    EXPECT_TRUE(fs::is_directory(PathOf("a/b")));
}

TEST_F(COsUtilitiesTest, ListAllFilesSortsByTheTrailingNumber) {
    // The folder's own name contains a dot and a digit, so a search for the extension or the
    // number over the whole path could pick up the wrong one.
    const std::string folder = PathOf("run.1");
    WriteFile("run.1/Video_30.raw", "");
    WriteFile("run.1/Video_4.raw", "");
    WriteFile("run.1/Depth_1.raw", "");
    WriteFile("run.1/Video_5.tif", "");

    std::vector<COsUtilities::FileIndexPair> names;
    // The prefix leaves out Depth_1.raw and the extension leaves out Video_5.tif. By number 4
    // comes before 30, whereas text order would put Video_30 first.
    ASSERT_TRUE(COsUtilities::ListAllFiles(folder, ".raw", names, "Video_", false));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("Video_4.raw", names[0].file);
    EXPECT_EQ(4u, names[0].index);
    EXPECT_EQ("Video_30.raw", names[1].file);
    EXPECT_EQ(30u, names[1].index);

    std::vector<COsUtilities::FileIndexPair> paths;
    // The last argument asks for the folder in front of each name. Without a prefix all .raw files
    // take part, and the order 1, 4, 30 still follows the numbers, whatever stands before them.
    ASSERT_TRUE(COsUtilities::ListAllFiles(folder, ".raw", paths, "", true));
    ASSERT_EQ(3u, paths.size());
    EXPECT_EQ(folder + "/Depth_1.raw", paths[0].file);
    EXPECT_EQ(folder + "/Video_4.raw", paths[1].file);
    EXPECT_EQ(4u, paths[1].index);
}

TEST_F(COsUtilitiesTest, ListAllFilesCutsASecondExtension) {
    WriteFile("logs/cam_17.log.txt", "");
    std::vector<COsUtilities::FileIndexPair> out;
    ASSERT_TRUE(COsUtilities::ListAllFiles(PathOf("logs"), ".txt", out, "", false));
    // After ".txt" is cut, "cam_17.log" remains. Its second extension has to go as well before 17
    // can be read as the trailing number.
    EXPECT_EQ(17u, out[0].index);
}

TEST_F(COsUtilitiesTest, ListAllFilesFailures) {
    // The list starts with an entry so that the checks below can show that a failed call neither
    // clears nor changes it.
    std::vector<COsUtilities::FileIndexPair> out{{"kept", 1}};
    fs::create_directory(PathOf("empty"));
    // A folder without a matching file counts as a failure, just like a missing folder or a path
    // that is a file.
    EXPECT_FALSE(COsUtilities::ListAllFiles(PathOf("empty"), ".raw", out, "", false));
    EXPECT_FALSE(COsUtilities::ListAllFiles(PathOf("missing"), ".raw", out, "", false));
    EXPECT_FALSE(COsUtilities::ListAllFiles(WriteFile("plain", ""), ".raw", out, "", false));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ("kept", out[0].file);

    WriteFile("nodigits/frame.raw", "");
    // A matching file without a number is not skipped: the conversion throws, so callers have to
    // expect an exception besides the result false.
    EXPECT_THROW(COsUtilities::ListAllFiles(PathOf("nodigits"), ".raw", out, "", false),
                 boost::bad_lexical_cast);
    // The number is larger than 18446744073709551615, the highest 64-bit value, so it is refused
    // and not cut down.
    WriteFile("huge/frame_99999999999999999999999.raw", "");
    EXPECT_THROW(COsUtilities::ListAllFiles(PathOf("huge"), ".raw", out, "", false), boost::bad_lexical_cast);
}

TEST(COsUtilities, ComparesDottedVersions) {
    struct Case {
        const char* left;
        const char* right;
        // 1 means that the right version is the newer one, -1 that the left one is, and 0 that
        // they are equal.
        int expected;
    };
    // Parts are compared as numbers, so "0010" equals "10" and 2 is older than 10. Empty parts are
    // passed over, which makes "1..2" and ".1.2" equal to "1.2". When all shared parts are equal,
    // the version with more parts is the newer one, even if the extra part is 0, as with "4.36"
    // and "4.36.0".
    const Case cases[] = {{"4.36.0010.10", "4.36.10.11", 1},
                          {"4.36", "4.36.0", 1},
                          {"5", "4.99", -1},
                          {"1.02", "1.2", 0},
                          {"1..2", "1.2", 0},
                          {"1.2.", ".1.2", 0},
                          {"2.0", "10.0", 1},
                          {"", "", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, COsUtilities::VersionsStringCompare(c.left, c.right))
            << c.left << " vs " << c.right;
    }
    // A part that is not a number and one that is too large throw different exceptions, so a
    // caller who handles only one of them still lets the other through.
    EXPECT_THROW(COsUtilities::VersionsStringCompare("1.a", "1.2"), std::invalid_argument);
    EXPECT_THROW(COsUtilities::VersionsStringCompare("1.99999999999999999999999", "1"), std::out_of_range);
}

TEST_F(COsUtilitiesTest, SaveRawWritesTheBytes) {
    // The zero byte in the middle would end the data early if it were handled as text, so the file
    // is compared over the full length of 5 bytes.
    const unsigned char data[] = {1, 2, 3, 0, 255};
    ASSERT_TRUE(COsUtilities::SaveRaw(data, sizeof data, PathOf("dump"), 4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), sizeof data), ReadFile(PathOf("dump_4.raw")));
    // A missing folder is not created for the dump, and a negative size is refused; both are
    // reported by the result false.
    EXPECT_FALSE(COsUtilities::SaveRaw(data, sizeof data, PathOf("missing/dump"), 4));
    EXPECT_FALSE(COsUtilities::SaveRaw(data, -1, PathOf("dump"), 5));
}

namespace {

// The bytes are taken from the highest to the lowest, each shifting the earlier ones up by 8 bits:
// 36 00 00 00 in hex gives 0x36, which is 54. The cast to unsigned char keeps bytes from 0x80 up
// from being extended with sign bits. The count may be at most 4, the size of the result.
uint32_t LittleEndianAt(const std::string& bytes, size_t offset, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

}  // namespace

TEST_F(COsUtilitiesTest, SaveBMPWritesTheHeaderAndTheRowsUnchanged) {
    // A row is 4 * 3 = 12 bytes, already a multiple of 4 as the format wants it, so no padding is
    // needed and the 36 bytes go into the file as they are.
    const std::vector<unsigned char> pixels(4 * 3 * 3, 0x5A);
    ASSERT_TRUE(COsUtilities::SaveBMP(pixels.data(), 4, 3, 24, static_cast<long>(pixels.size()),
                                      PathOf("rgb"), ~0UL));
    const std::string file = ReadFile(PathOf("rgb.bmp"));
    // The headers take 14 + 40 = 54 bytes, so the file has 90 bytes. The same 54 is the offset of
    // the pixels in the field at 10.
    ASSERT_EQ(54u + pixels.size(), file.size());
    EXPECT_EQ("BM", file.substr(0, 2));
    EXPECT_EQ(54u + pixels.size(), LittleEndianAt(file, 2, 4));
    EXPECT_EQ(54u, LittleEndianAt(file, 10, 4));
    EXPECT_EQ(40u, LittleEndianAt(file, 14, 4));
    EXPECT_EQ(4u, LittleEndianAt(file, 18, 4));
    // A negative height marks the rows as stored from top to bottom. Without the sign, readers
    // would take the first row for the lowest one and show the image upside down.
    EXPECT_EQ(static_cast<uint32_t>(-3), LittleEndianAt(file, 22, 4));
    EXPECT_EQ(1u, LittleEndianAt(file, 26, 2));
    EXPECT_EQ(24u, LittleEndianAt(file, 28, 2));
    EXPECT_EQ(0u, LittleEndianAt(file, 30, 4));
    // The resolution is given in pixels per metre; 3780 is about 96 per inch.
    EXPECT_EQ(3780u, LittleEndianAt(file, 38, 4));
    EXPECT_EQ(std::string(pixels.begin(), pixels.end()), file.substr(54));
}

TEST_F(COsUtilitiesTest, SaveBMPWithSixteenBitsAddsColourMasks) {
    const std::vector<unsigned char> pixels(2 * 2 * 2, 0x11);
    ASSERT_TRUE(COsUtilities::SaveBMP(pixels.data(), 2, 2, 16, 8, PathOf("rgb565"), 1));
    const std::string file = ReadFile(PathOf("rgb565_1.bmp"));
    // Three colour masks of 4 bytes each follow the 54 bytes of headers, so the pixels start at 66
    // and the 8 bytes of this image end at 74.
    ASSERT_EQ(66u + 8u, file.size());
    EXPECT_EQ(66u, LittleEndianAt(file, 10, 4));
    // The value 3 tells readers that colour masks follow. Without it 16-bit pixels are read with 5
    // bits for each colour, while these masks give green 6 bits.
    EXPECT_EQ(3u, LittleEndianAt(file, 30, 4));
    EXPECT_EQ(0xF800u, LittleEndianAt(file, 54, 4));
    EXPECT_EQ(0x07E0u, LittleEndianAt(file, 58, 4));
    EXPECT_EQ(0x001Fu, LittleEndianAt(file, 62, 4));
}

TEST_F(COsUtilitiesTest, LoadBMPReadsWhatSaveBMPWrote) {
    // The buffer holds 20 bytes, enough for the 16-bit round; the 8-bit round uses only the first
    // 10.
    const std::vector<unsigned char> pixels(5 * 2 * 2, 7);
    for (int bits : {8, 16}) {
        const int bytesPerPixel = bits / 8;
        const long size = 5 * 2 * bytesPerPixel;
        // The bit depth also serves as the index, so the rounds write pic_8.bmp and pic_16.bmp and
        // cannot read each other's file.
        ASSERT_TRUE(COsUtilities::SaveBMP(pixels.data(), 5, 2, bits, size, PathOf("pic"), bits));
        int width = 0;
        int height = 0;
        long loadedSize = 0;
        ASSERT_TRUE(COsUtilities::LoadBMP(width, height, loadedSize, PathOf("pic"), bits)) << bits;
        EXPECT_EQ(5, width);
        // The height comes back positive, although SaveBMP stores it with a negative sign.
        EXPECT_EQ(2, height);
        EXPECT_EQ(size, loadedSize);
    }
}

TEST_F(COsUtilitiesTest, LoadBMPRefusesOtherFiles) {
    int width = 0;
    int height = 0;
    long size = 0;
    EXPECT_FALSE(COsUtilities::LoadBMP(width, height, size, PathOf("missing"), ~0UL));
    // The file begins with the right two letters but ends long before the header does, so checking
    // the signature alone would not be enough.
    WriteFile("short.bmp", "BM");
    EXPECT_FALSE(COsUtilities::LoadBMP(width, height, size, PathOf("short"), ~0UL));
    const std::vector<unsigned char> pixels(12, 1);
    ASSERT_TRUE(COsUtilities::SaveBMP(pixels.data(), 2, 2, 24, 12, PathOf("cut"), ~0UL));
    // The whole file has 54 + 12 = 66 bytes. Cut to 60 it keeps a complete header but only 6 of
    // the 12 pixel bytes, so the size has to be checked against the data that is really there.
    fs::resize_file(PathOf("cut.bmp"), 60);
    EXPECT_FALSE(COsUtilities::LoadBMP(width, height, size, PathOf("cut"), ~0UL));
}

TEST(COsUtilities, CopiesWhatFitsAndThrowsOtherwise) {
    char destination[4] = {};
    // Four bytes into a buffer of four is the limit that must still work; one more has to throw.
    COsUtilities::memcpy(destination, sizeof destination, "abcd", 4);
    EXPECT_EQ(0, std::memcmp(destination, "abcd", 4));
    try {
        COsUtilities::memcpy(destination, sizeof destination, "abcde", 5);
        FAIL() << "no exception";
    } catch (const char* text) {
        // What is thrown is a plain text pointer and not a std::exception, so a handler for
        // std::exception does not catch it.
        EXPECT_STREQ("Buffer too Small", text);
    }
    EXPECT_EQ(0, std::memcmp(destination, "abcd", 4));
}
