// COsUtilities on Linux: threads, environment, folders, shared libraries, processor features, dumps.
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/AtomicFile.h"
#include "platform/Leftovers.h"
#include "platform/PathTrust.h"
#include "platform/TempFolder.h"

namespace fs = boost::filesystem;

namespace TovCommon {

namespace {

// Puts one set of static calls over what Linux offers for threads, environment variables, folders,
// shared libraries, processor features and bitmap dumps. Thread handles travel as plain integers,
// and a successful wait joins the thread, which uses its handle up. The temporary folder is worked
// out from the environment on each request and handed out only after it has been created if needed
// and its ownership and permissions have passed a check. Dumps go through an atomic output stream
// that must be committed, and the bitmap reader accepts the header layout that the bitmap writer
// produces.
pthread_t AsThread(unsigned long thread) { return static_cast<pthread_t>(thread); }

// pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, not a duration, so the timeout is
// added to the current time. With 2500 ms at 10 s and 700000000 ns, the sums are 12 s and
// 1200000000 ns, which the carry turns into 13 s and 200000000 ns.
timespec RealtimeDeadline(unsigned int timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // One carry is enough, as both addends are below a full second; tv_nsec of 1000000000 or more
    // would make the deadline invalid.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// True means the thread has ended and is now joined, so its id must not be joined again. On a
// timeout the thread stays joinable and a later call may retry. A null result discards the exit
// value.
bool TryJoin(unsigned long thread, unsigned int timeoutMs, void** result) {
    const timespec deadline = RealtimeDeadline(timeoutMs);
    return pthread_timedjoin_np(AsThread(thread), result, &deadline) == 0;
}

std::string TrimTrailingBlanks(std::string text) {
    const size_t end = text.find_last_not_of(" \n\r\t");
    // Text made only of blanks gives npos and is erased from position 0, which leaves it empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Writes value as `bytes` little-endian bytes.
void PutLittleEndian(std::ostream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFFu));
    }
}

// Starts at the highest byte and shifts the earlier ones up: the bytes 36 10 (hex) give 0x10, then
// 0x1036, which is 4150. The result has 32 bits, so count must not exceed 4.
uint32_t GetLittleEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The processor is asked once; __builtin_cpu_supports takes only a literal, hence one function a feature.
bool ProcessorHasSse41() {
    // Initialising a local static runs the query a single time, even when several threads make the
    // first call together.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.1") != 0;
    }();
    return has;
}

bool ProcessorHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

constexpr uint32_t BMP_HEADER_SIZE = 54;
constexpr uint32_t BMP_MASKS_SIZE = 12;
constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
// About 96 dots per inch: 3780 * 0.0254 = 96.01.
constexpr uint32_t BMP_PIXELS_PER_METRE = 3780;
constexpr uint32_t BMP_BITFIELDS = 3;

}  // namespace

// The thread is created joinable, so one of the waits must join it to release its resources. The
// returned pointer is the pthread_t itself, not an address to dereference; null means the thread
// did not start.
void* COsUtilities::CreateThread(void* (*function)(void*), void* argument) {
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, function, argument) != 0) {
        return nullptr;
    }
    return reinterpret_cast<void*>(thread);
}

// The thread function's returned pointer comes back as an integer in result, which is written only
// when the join succeeds. After a false return caused by a timeout, the thread can be waited for
// again.
bool COsUtilities::WaitForThreadTermination(unsigned long& thread, unsigned long& result,
                                            unsigned int timeoutMs) {
    void* returned = nullptr;
    const bool joined = timeoutMs == INFINITE_TIMEOUT ? pthread_join(AsThread(thread), &returned) == 0
                                                      : TryJoin(thread, timeoutMs, &returned);
    if (joined) {
        result = reinterpret_cast<unsigned long>(returned);
    }
    return joined;
}

// Returns true in each case and leaves the object no longer joinable, so a repeated call returns
// at once. True does not prove the thread has ended: a thread that waits for itself is detached
// and runs on.
bool COsUtilities::WaitForThreadTermination(std::thread& thread) {
    if (!thread.joinable()) {
        return true;
    }
    // A thread that joins itself would make join() throw std::system_error, so it lets go of its
    // own handle instead.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
    return true;
}

// Alternates between waiting for the event and a 1 ms join attempt, so it notices a thread that
// ended without signalling. True means the thread is joined and its handle used up. The limit is
// tested after each round: with totalMs 100 and intervalMs 20, elapsed runs 1, 22, 43, 64, 85,
// 106, and the fifth round is the last.
bool COsUtilities::WaitForEventOrThreadTermination(unsigned long& thread, void* endedEvent,
                                                   unsigned int totalMs, unsigned int intervalMs) {
    if (TryJoin(thread, 1, nullptr)) {
        return true;
    }
    if (totalMs <= 1) {
        return false;
    }
    // 64 bits, so that adding intervals to a total near 2^32 cannot wrap around.
    uint64_t elapsed = 1;
    for (;;) {
        const int waited = EventWait(endedEvent, intervalMs);
        // The extra 1 accounts for the join attempt that follows, and it also keeps elapsed
        // growing when intervalMs is 0.
        elapsed += static_cast<uint64_t>(intervalMs) + 1;
        const bool joined = TryJoin(thread, 1, nullptr);
        if (waited == 0) {
            // The event may be signalled shortly before the thread really ends, so this join waits
            // without a time limit. It must be skipped when the attempt above succeeded, because a
            // thread can be joined only once.
            return joined || pthread_join(AsThread(thread), nullptr) == 0;
        }
        if (joined) {
            return true;
        }
        if (waited != 2 || elapsed >= totalMs) {
            return false;
        }
    }
}

// The builtin takes the expected value before the new one, the reverse of this signature. It
// returns what the target held before, so the exchange took place exactly when the result equals
// expected.
long COsUtilities::InterlockedCompareExchange(long volatile* target, long newValue, long expected) {
    return __sync_val_compare_and_swap(target, expected, newValue);
}

bool COsUtilities::IsDebuggerPresent() { return false; }

// An unset variable and one set to nothing both give an empty string; constructing a std::string
// from the null pointer would be undefined.
std::string COsUtilities::getenv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

bool COsUtilities::putenv(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

void COsUtilities::GetInstallationPath(std::string& path) {
    path = getenv(TOVARIX_PATH);
    if (path.empty()) {
        path = "/opt/Tovarix/TovDev";
    }
}

std::string TempFolderPath() {
    const std::string base = COsUtilities::getenv(COsUtilities::TOVARIX_PATH);
    return base.empty() ? std::string("/tmp/Tovarix") : base + "/Tovarix";
}

namespace {

// Creates the shared temporary folder when missing. Created by whichever process comes first and shared
// by every user: writable for all, with the sticky bit (as /tmp has) so that nobody can remove or
// replace another user's files in it.
void CreateTempFolder(const std::string& folder, boost::system::error_code& error) {
    const fs::file_status status = fs::status(folder, error);
    if (!error && fs::exists(status)) {
        return;
    }
    error.clear();
    // False without an error means another process created the folder in the meantime, and its
    // permissions are left to that process. The separate permissions call is needed because the
    // umask trims the mode at creation: 022 would turn 0777 into 0755.
    if (fs::create_directory(folder, error)) {
        fs::permissions(folder, fs::all_all | fs::sticky_bit, error);
    }
}

}  // namespace

// The order matters: the folder must exist before its type and its owners can be examined. An
// empty result means no problem was found; otherwise the text tells which step failed.
std::string TempFolderProblem() {
    const std::string folder = TempFolderPath();
    boost::system::error_code error;
    CreateTempFolder(folder, error);
    if (error) {
        return "cannot create the temporary folder " + folder + ": " + error.message();
    }
    // CreateTempFolder is content with anything that exists at this path, so a plain file there is
    // caught here.
    if (!fs::is_directory(folder, error)) {
        return "the temporary folder " + folder + " is not a folder";
    }
    const std::string distrust = SharedFolderTrustProblem(folder);
    return distrust.empty() ? std::string() : "the temporary folder is refused: " + distrust;
}

std::string COsUtilities::GetTempFolder() {
    return TempFolderProblem().empty() ? TempFolderPath() : std::string();
}

// An empty argument selects the temporary folder; if that one is refused, nothing is removed.
void COsUtilities::RemoveLeftovers(const std::string& folder) {
    if (!folder.empty()) {
        RemoveAllLeftovers(folder);
        return;
    }
    const std::string temp = GetTempFolder();
    if (!temp.empty()) {
        RemoveAllLeftovers(temp);
    }
}

std::string COsUtilities::GetLocalUserPath() {
    const fs::path folder = fs::path(getenv("HOME")) / ".Tovarix";
    boost::system::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // Looking up a missing folder may itself set error, so both signs lead to the attempt to
    // create it, and only that attempt decides about failure.
    if (error || !fs::exists(status)) {
        fs::create_directory(folder, error);
        if (error) {
            return "";
        }
    }
    return folder.string();
}

std::string COsUtilities::GetExeFileName() { return program_invocation_short_name; }

std::string COsUtilities::GetExeFullPathFileName() {
    return ::GetExeFullPathFileName(static_cast<int>(::getpid()), GetExeFileName());
}

// Not inlined: the return address must lie in the caller, whose module is the answer.
__attribute__((noinline)) std::string COsUtilities::GetDLLFileName() {
    Dl_info info{};
    // dladdr returns 0 when the address lies in no loaded module. A wrapper around this method
    // would get the name of the wrapper's own module.
    if (dladdr(__builtin_extract_return_addr(__builtin_return_address(0)), &info) == 0 ||
        info.dli_fname == nullptr) {
        return "";
    }
    return fs::path(TrimTrailingBlanks(info.dli_fname)).filename().string();
}

std::string COsUtilities::GetDLLFullPathFileName() { return ""; }

std::string COsUtilities::GetDLLFullPathFileName(const std::string& /*name*/) { return ""; }

void* COsUtilities::LoadTheLibrary(const std::string& fileName) {
    // RTLD_NOW resolves undefined symbols during loading, so a missing function makes the load
    // fail with null here and not at a later call. RTLD_GLOBAL offers the library's symbols to
    // libraries loaded afterwards.
    return dlopen(fileName.c_str(), RTLD_NOW | RTLD_GLOBAL);
}

int COsUtilities::FreeTheLibrary(void* library) { return dlclose(library); }

void* COsUtilities::GetFunctionEntryPoint(void* library, const std::string& symbol) {
    return dlsym(library, symbol.c_str());
}

// Belongs at the very start of the program, since a successful restart runs everything before this
// call again. True comes back in the process that already has the setting; false means it could
// not be set or the restart failed.
bool COsUtilities::ConfigureOMP(char* const* argv) {
    // This test also ends the cycle: the restarted program inherits the variable, finds it here
    // and does not restart again.
    if (getenv("OMP_WAIT_POLICY") == "PASSIVE") {
        return true;
    }
    if (!putenv("OMP_WAIT_POLICY", "PASSIVE") || argv == nullptr || argv[0] == nullptr) {
        return false;
    }
    // The OpenMP runtime reads its settings once at start-up, so the program starts over.
    execv(argv[0], argv);
    return false;
}

// The vector path needs a count that is a multiple of 16, a permitted level and a capable
// processor. A count of 48 passes here but fails the 32 test of AVXIsSupported; 0 passes both.
bool COsUtilities::SSE4IsSupported(unsigned int count, EOptimizationLevel level) {
    return count % 16 == 0 && level >= eOptimizationSSE4 && ProcessorHasSse41();
}

bool COsUtilities::AVXIsSupported(unsigned int count, EOptimizationLevel level) {
    // The processor must have AVX2, not merely AVX.
    return count % 32 == 0 && level >= eOptimizationAVX && ProcessorHasAvx2();
}

bool COsUtilities::SaveRaw(const unsigned char* data, int size, const std::string& baseName,
                           unsigned long index) {
    // Null data is accepted only with size 0, which writes an empty file.
    if (size < 0 || (data == nullptr && size > 0)) {
        return false;
    }
    // A full disk shows only when the last piece is flushed: Commit reports it, and the old file stays.
    CAtomicOutputStream out(BuildFileName(baseName, ".raw", index, ""));
    if (!out.Open()) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(data), size);
    return out.Commit();
}

// The pixel bytes are written exactly as given, so the caller supplies them top row first with the
// row padding BMP expects. For 4 x 2 pixels at 24 bits, a row has 12 bytes, dataSize is 24, and
// the size field holds 24 + 54 = 78.
bool COsUtilities::SaveBMP(const unsigned char* data, int width, int height, int bitsPerPixel, long dataSize,
                           const std::string& baseName, unsigned long index) {
    if (dataSize < 0 || (data == nullptr && dataSize > 0)) {
        return false;
    }
    CAtomicOutputStream out(BuildFileName(baseName, ".bmp", index, ""));
    if (!out.Open()) {
        return false;
    }
    const bool withMasks = bitsPerPixel == 16;
    // Pixels start at byte 54, or at 66 for 16 bits, where three colour masks follow the header.
    const uint32_t offset = BMP_HEADER_SIZE + (withMasks ? BMP_MASKS_SIZE : 0);
    out.write("BM", 2);
    PutLittleEndian(out, static_cast<uint32_t>(dataSize) + offset, 4);
    PutLittleEndian(out, 0, 4);  // two reserved fields
    PutLittleEndian(out, offset, 4);
    PutLittleEndian(out, BMP_INFO_HEADER_SIZE, 4);
    PutLittleEndian(out, static_cast<uint32_t>(width), 4);
    PutLittleEndian(out, static_cast<uint32_t>(-height), 4);  // negative: rows stored top row first
    PutLittleEndian(out, 1, 2);
    PutLittleEndian(out, static_cast<uint32_t>(bitsPerPixel), 2);
    PutLittleEndian(out, withMasks ? BMP_BITFIELDS : 0, 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, BMP_PIXELS_PER_METRE, 4);
    PutLittleEndian(out, BMP_PIXELS_PER_METRE, 4);
    PutLittleEndian(out, 0, 4);
    PutLittleEndian(out, 0, 4);
    if (withMasks) {
        // Red, green and blue masks for 5, 6 and 5 bits, in the order BMP_BITFIELDS requires.
        PutLittleEndian(out, 0x0000F800, 4);
        PutLittleEndian(out, 0x000007E0, 4);
        PutLittleEndian(out, 0x0000001F, 4);
    }
    out.write(reinterpret_cast<const char*>(data), dataSize);
    return out.Commit();
}

// Reads only the dimensions and the pixel data size, not the pixels. The three outputs are
// assigned after all checks have passed, so a false return leaves them unchanged.
bool COsUtilities::LoadBMP(int& width, int& height, long& size, const std::string& fileName,
                           unsigned long index) {
    std::ifstream in(BuildFileName(fileName, ".bmp", index, ""), std::ios::binary);
    unsigned char header[BMP_HEADER_SIZE + BMP_MASKS_SIZE] = {};
    if (!in.read(reinterpret_cast<char*>(header), BMP_HEADER_SIZE)) {
        return false;
    }
    const uint32_t bitsPerPixel = GetLittleEndian(header + 28, 2);
    const bool withMasks = bitsPerPixel == 16;
    const uint32_t offset = BMP_HEADER_SIZE + (withMasks ? BMP_MASKS_SIZE : 0);
    // These fields must match what SaveBMP writes, including the pixel offset; a BMP with a longer
    // info header or a palette before its pixels is turned down.
    if (header[0] != 'B' || header[1] != 'M' || GetLittleEndian(header + 10, 4) != offset ||
        GetLittleEndian(header + 14, 4) != BMP_INFO_HEADER_SIZE || GetLittleEndian(header + 26, 2) != 1 ||
        GetLittleEndian(header + 30, 4) != (withMasks ? BMP_BITFIELDS : 0)) {
        return false;
    }
    if (withMasks && !in.read(reinterpret_cast<char*>(header + BMP_HEADER_SIZE), BMP_MASKS_SIZE)) {
        return false;
    }
    // The pixel data must be all that follows the header, as the size field announces.
    in.seekg(0, std::ios::end);
    const long fileSize = static_cast<long>(in.tellg());
    const uint32_t announced = GetLittleEndian(header + 2, 4);
    // A failed tellg gives -1, which the first comparison rejects.
    if (fileSize < static_cast<long>(offset) || static_cast<uint32_t>(fileSize) != announced) {
        return false;
    }
    width = static_cast<int32_t>(GetLittleEndian(header + 18, 4));
    // Undoes the negation in SaveBMP: a height of 480 is stored as -480 and returned as 480. A
    // file stored bottom row first yields a negative height.
    height = -static_cast<int32_t>(GetLittleEndian(header + 22, 4));
    size = fileSize - static_cast<long>(offset);
    return true;
}

}  // namespace TovCommon

// Takes the folder from the process's exe link and appends exeName again: a link to /opt/app/tool
// with the name tool gives /opt/app, then /opt/app/tool. The result is empty when the link cannot
// be read, for example because the process has ended.
std::string GetExeFullPathFileName(int processId, const std::string& exeName) {
    const std::string link = "/proc/" + std::to_string(processId) + "/exe";
    char target[PATH_MAX + 1] = {};
    const ssize_t length = readlink(link.c_str(), target, PATH_MAX);
    // readlink adds no terminating zero and returns -1 on failure, so the text is built from the
    // length, with 0 standing in for an error.
    std::string folder(target, length > 0 ? static_cast<size_t>(length) : 0);
    const std::string ending = "/" + exeName;
    // The size test must come first, as the subtraction would wrap around for a target shorter
    // than the ending.
    if (folder.size() >= ending.size() &&
        folder.compare(folder.size() - ending.size(), ending.size(), ending) == 0) {
        folder.erase(folder.size() - ending.size());
    }
    folder = TovCommon::TrimTrailingBlanks(folder);
    if (folder.empty()) {
        return "";
    }
    return (fs::path(folder) / exeName).string();
}
