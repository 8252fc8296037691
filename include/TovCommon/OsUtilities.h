// The operating-system layer: events and threads, environment and installation folders, files and
// folders, dump files and process lookups. Everything is a static member of COsUtilities.
// Implemented by src/platform/OSUtilitiesCommon.cpp, OSUtilitiesGCC.cpp and OSUtilitiesProcesses.cpp.
#pragma once

#include <TovCommon/Export.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API COsUtilities {
public:
    static constexpr char PATH_SEPARATOR = '/';
    // Name of the environment variable that holds the installation folder.
    static const std::string TOVARIX_PATH;
    // A default wait limit in milliseconds offered to callers.
    static constexpr uint32_t DEADLOCK_TIMEOUT = 1000;
    // Timeout value meaning "wait without limit".
    static constexpr unsigned long INFINITE_TIMEOUT = 4294967295UL;
    // EventWait's result for a null handle.
    static constexpr int EVENT_WAIT_FAILED = -1;

    enum EOptimizationLevel { eOptimizationNone = 0, eOptimizationSSE4 = 1, eOptimizationAVX = 2 };

    // One listed file: its name (or folder and name) and the number at the end of its name.
    struct TOVCOMMON_API FileIndexPair {
        std::string file;
        uint64_t index = 0;
        // 1 when first.index < second.index, else 0: the "less" of an ascending sort.
        static int TimeStampCompare(const FileIndexPair& first, const FileIndexPair& second);
    };

    // --- Events: auto-reset, one waiter at a time. ---
    // The argument has no effect. The handle is freed by EventDestroy.
    static void* EventCreate(bool manualReset);
    // Set/Reset/Cancel return false for a null handle, else true.
    static bool EventSet(void* event);
    static bool EventReset(void* event);
    static bool EventCancel(void* event);
    // Cancels and frees the event; true also for a null handle.
    static bool EventDestroy(void* event);
    // 0 = signalled, 1 = cancelled, 2 = timed out; EVENT_WAIT_FAILED for a null handle.
    static int EventWait(void* event, unsigned long timeoutMs);

    // --- Threads. ---
    // Starts a joinable thread; returns its id as a pointer, null when it cannot be started.
    static void* CreateThread(void* (*function)(void*), void* argument);
    // Joins within timeoutMs (INFINITE_TIMEOUT: no limit); result receives the thread's return value.
    static bool WaitForThreadTermination(unsigned long& thread, unsigned long& result,
                                         unsigned int timeoutMs);
    // Joins the thread, or detaches it when it is the calling thread; always true.
    static bool WaitForThreadTermination(std::thread& thread);
    // Polls for the end of a thread that sets endedEvent as it ends; true when it was joined.
    static bool WaitForEventOrThreadTermination(unsigned long& thread, void* endedEvent, unsigned int totalMs,
                                                unsigned int intervalMs);
    // Atomic compare-and-swap with a full barrier; returns the previous value of target.
    static long InterlockedCompareExchange(long volatile* target, long newValue, long expected);
    // Always false on this platform.
    static bool IsDebuggerPresent();

    // --- Environment and installation layout. ---
    // Value of the variable, empty when unset.
    static std::string getenv(const std::string& name);
    // Sets (overwrites) the variable; true on success.
    static bool putenv(const std::string& name, const std::string& value);
    // $TOVARIX_PATH, or "/opt/Tovarix/TovDev" when unset or empty.
    static void GetInstallationPath(std::string& path);
    // $TOVARIX_PATH + "/Tovarix" or "/tmp/Tovarix", created when missing (shared: mode 1777). Empty when
    // it cannot be created, and when another user could change what is made in it: it and every folder
    // above it must belong to root or the running user, and each that others may write to must be sticky.
    static std::string GetTempFolder();
    // $HOME/.Tovarix, created when missing; empty on failure.
    static std::string GetLocalUserPath();
    // The "config" folder of the installation, or "..//config" as the last resort.
    static std::string GetCommonConfigPath();
    // Short name of the running program.
    static std::string GetExeFileName();
    // Full path of the running program's executable, or empty.
    static std::string GetExeFullPathFileName();
    // Full path of the executable of the first process running the named program, or empty.
    static std::string GetExeFullPathFileName(const std::string& processName);
    // File name of the module that contains the calling code, or empty.
    static std::string GetDLLFileName();
    // Always empty on this platform.
    static std::string GetDLLFullPathFileName();
    static std::string GetDLLFullPathFileName(const std::string& name);
    // dlopen with immediate, global binding; null on failure.
    static void* LoadTheLibrary(const std::string& fileName);
    // dlclose's result: 0 on success.
    static int FreeTheLibrary(void* library);
    // dlsym; null when absent.
    static void* GetFunctionEntryPoint(void* library, const std::string& symbol);
    // Ensures OMP_WAIT_POLICY=PASSIVE, restarting the program when it had to be set. True when nothing
    // had to be done, false when the restart failed; a successful restart does not return.
    static bool ConfigureOMP(char* const* argv);
    // Whether the SSE4.1 / AVX2 paths may be used for count elements at the given level.
    static bool SSE4IsSupported(unsigned int count, EOptimizationLevel level);
    static bool AVXIsSupported(unsigned int count, EOptimizationLevel level);

    // --- Files and folders. ---
    // True when anything exists at the path and its status could be read.
    static bool FileExists(const std::string& path);
    // base[_index][suffix]extension; see the tests for the exact rules. index = all bits set: no index.
    static std::string BuildFileName(const std::string& base, const std::string& extension,
                                     unsigned long index, const std::string& suffix);
    // Removes from folder (the temporary folder when empty) what runs of this library and its tool that
    // were killed mid-way left behind: work folders "calib-work-<pid>-*", staging, merge and temporary
    // entries "*.new-<pid>-*", "*.merge-<pid>-*", "*.tmp-<pid>-*". Only entries of the running user
    // whose process is gone go; links are removed, never followed. Each operation already does this
    // for its own kind when it next runs; this call is for a service that wants its folders tidy now
    // (the temporary folder, the calibration store, the folders it writes into).
    static void RemoveLeftovers(const std::string& folder = "");
    // Keeps the `keep` newest regular files whose names contain pattern; creates the folder if missing.
    static void CleanupFolder(const std::string& folder, const std::string& pattern, int keep);
    // Appends the matching files with their trailing numbers to out and sorts it by number. True when at
    // least one was added. Throws boost::bad_lexical_cast for a matching name without a trailing number
    // and the filesystem error for an unreadable folder.
    static bool ListAllFiles(const std::string& folder, const std::string& extension,
                             std::vector<FileIndexPair>& out, const std::string& prefix, bool fullPaths);
    // 1 when right is the newer dotted version, -1 when left is, 0 when equal. Throws
    // std::invalid_argument ("stoul") or std::out_of_range for pieces that are not numbers.
    static int VersionsStringCompare(const std::string& left, const std::string& right);
    // Writes size bytes to BuildFileName(baseName, ".raw", index, ""), replacing the file in one step;
    // true when written completely (otherwise an older file stays as it was).
    static bool SaveRaw(const unsigned char* data, int size, const std::string& baseName,
                        unsigned long index);
    // Writes an uncompressed bitmap (bit fields for 16 bits per pixel) with the caller's rows unchanged.
    static bool SaveBMP(const unsigned char* data, int width, int height, int bitsPerPixel, long dataSize,
                        const std::string& baseName, unsigned long index);
    // Reads the header of a bitmap written by SaveBMP: its width, height and pixel data size. False for
    // any other file.
    static bool LoadBMP(int& width, int& height, long& size, const std::string& fileName,
                        unsigned long index);
    // Copies count bytes, throwing the text "Buffer too Small" (const char*) when they do not fit.
    static void memcpy(void* destination, unsigned long destinationSize, const void* source,
                       unsigned long count) {
        if (count > destinationSize) {
            throw "Buffer too Small";
        }
        std::memcpy(destination, source, count);
    }

    // --- Process lookups. ---
    // True when /proc lists the id.
    static bool IsProcessRunning(unsigned int processId);
    // True when the first process found running the program is not the caller.
    static bool IsProcessRunning(const std::string& processName);
    // Id of the first process running the program, -1 when none.
    static int GetProcessID(const std::string& processName);
};

}  // namespace TovCommon

// Full path of the executable of process processId, whose program is named exeName; empty when unknown.
TOVCOMMON_API std::string GetExeFullPathFileName(int processId, const std::string& exeName);
