// Events, files and folders, and the configuration folder of COsUtilities.
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace TovCommon {

const std::string COsUtilities::TOVARIX_PATH = "TOVARIX_PATH";

namespace {

// The flags are atomic so that they may be inspected without the lock, but every change happens
// with the lock held, which is what makes the condition wait race-free.
struct Event {
    std::atomic<bool> signalled{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> waiting{false};
    std::condition_variable condition;
    std::mutex lock;
};

Event* AsEvent(void* handle) { return static_cast<Event*>(handle); }

bool Pending(const Event& event) { return event.cancelled || event.signalled; }

// Sets one of the event's flags (signalled or cancelled) and wakes whoever waits; false without an event.
bool Raise(void* handle, std::atomic<bool> Event::*flag) {
    Event* event = AsEvent(handle);
    if (event == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(event->lock);
    (event->*flag) = true;
    if (event->waiting) {
        event->condition.notify_all();
    }
    return true;
}

// Reports a pending cancellation before a pending signal; the report consumes what it reports.
int ConsumePending(Event& event) {
    event.waiting = false;
    if (event.cancelled) {
        event.cancelled = false;
        return 1;
    }
    event.signalled = false;
    return 0;
}

}  // namespace

void* COsUtilities::EventCreate(bool /*manualReset*/) { return new Event(); }

bool COsUtilities::EventSet(void* handle) { return Raise(handle, &Event::signalled); }

bool COsUtilities::EventReset(void* handle) {
    Event* event = AsEvent(handle);
    if (event == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(event->lock);
    event->signalled = false;
    return true;
}

bool COsUtilities::EventCancel(void* handle) { return Raise(handle, &Event::cancelled); }

bool COsUtilities::EventDestroy(void* handle) {
    if (handle != nullptr) {
        EventCancel(handle);
        delete AsEvent(handle);
    }
    return true;
}

int COsUtilities::EventWait(void* handle, unsigned long timeoutMs) {
    Event* event = AsEvent(handle);
    if (event == nullptr) {
        return EVENT_WAIT_FAILED;
    }
    using Clock = std::chrono::system_clock;
    // Far beyond any real wait, and small enough that deadlines cannot overflow the clock.
    constexpr unsigned long LONGEST_TIMEOUT_MS = 1000000000000UL;
    timeoutMs = std::min(timeoutMs, LONGEST_TIMEOUT_MS);
    const std::chrono::milliseconds timeout(timeoutMs);
    // An overshoot this large means the wall clock jumped (or the process was stopped), not that the
    // time-out ran out: the wait then starts over instead of reporting a time-out.
    const std::chrono::milliseconds jumpLimit(std::max(2 * timeoutMs, timeoutMs + 5000));

    Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> guard(event->lock);
    event->waiting = true;
    for (;;) {
        while (!Pending(*event)) {
            event->condition.wait_until(guard, deadline);
            if (Clock::now() >= deadline) {
                break;
            }
        }
        if (Pending(*event)) {
            return ConsumePending(*event);
        }
        const Clock::time_point now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - deadline) < jumpLimit) {
            event->waiting = false;
            return 2;
        }
        deadline = now + timeout;
    }
}

std::string COsUtilities::GetCommonConfigPath() {
    boost::system::error_code error;
    const std::string fromEnvironment = getenv(TOVARIX_PATH);
    if (!fromEnvironment.empty()) {
        const fs::path candidate = fs::path(fromEnvironment) / "config";
        if (fs::exists(fs::status(candidate, error)) && !error) {
            return candidate.string();
        }
    }
    std::string installation;
    GetInstallationPath(installation);
    const fs::path candidate = fs::path(installation) / "config";
    if (fs::exists(fs::status(candidate, error)) && !error) {
        return candidate.string();
    }
    return "..//config";
}

int COsUtilities::FileIndexPair::TimeStampCompare(const FileIndexPair& first, const FileIndexPair& second) {
    return first.index < second.index ? 1 : 0;
}

bool COsUtilities::FileExists(const std::string& path) {
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

std::string COsUtilities::BuildFileName(const std::string& base, const std::string& extension,
                                        unsigned long index, const std::string& suffix) {
    const size_t lastDot = base.rfind('.');
    if (lastDot != std::string::npos && base.compare(lastDot, std::string::npos, extension) == 0) {
        return base;
    }
    std::string name = base;
    if (index != ~0UL) {
        if (name.empty() || name.back() != '_') {
            name += '_';
        }
        name += std::to_string(index);
    }
    name += suffix;
    if (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name + extension;
}

namespace {

// A regular file of the family being trimmed, with its modification time to the nanosecond.
struct AgedFile {
    struct timespec modified;
    std::string name;
    fs::path path;
};

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The run of digits of text that starts at pos, without its leading zeros; pos moves past the run.
std::string DigitRun(const std::string& text, size_t& pos) {
    const size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) {
        ++pos;
    }
    const size_t significant = std::min(text.find_first_not_of('0', start), pos);
    return text.substr(significant, pos - significant);
}

// Compares names with their digit runs taken as numbers, so that "cam_500_10-Log.txt" sorts after
// "cam_500_9-Log.txt": the file a rotating writer opened later carries the larger number.
bool NaturalLess(const std::string& left, const std::string& right) {
    size_t l = 0;
    size_t r = 0;
    while (l < left.size() && r < right.size()) {
        if (IsDigit(left[l]) && IsDigit(right[r])) {
            const std::string leftNumber = DigitRun(left, l);
            const std::string rightNumber = DigitRun(right, r);
            if (leftNumber.size() != rightNumber.size()) {
                return leftNumber.size() < rightNumber.size();
            }
            if (leftNumber != rightNumber) {
                return leftNumber < rightNumber;
            }
        } else if (left[l] != right[r]) {
            return left[l] < right[r];
        } else {
            ++l;
            ++r;
        }
    }
    return left.size() - l < right.size() - r;
}

// Newest first: by modification time, then, for files of the same instant (a writer that rotates
// faster than the file system's clock ticks), by the name's numbers.
bool NewerThan(const AgedFile& left, const AgedFile& right) {
    if (left.modified.tv_sec != right.modified.tv_sec) {
        return left.modified.tv_sec > right.modified.tv_sec;
    }
    if (left.modified.tv_nsec != right.modified.tv_nsec) {
        return left.modified.tv_nsec > right.modified.tv_nsec;
    }
    return NaturalLess(right.name, left.name);
}

// The regular files (not links) of folder whose names contain pattern; entries that vanish or cannot
// be read meanwhile are passed over.
std::vector<AgedFile> MatchingFiles(const std::string& folder, const std::string& pattern) {
    std::vector<AgedFile> files;
    boost::system::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.find(pattern) == std::string::npos) {
            continue;
        }
        struct stat status {};
        if (::lstat(entry->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        files.push_back(AgedFile{status.st_mtim, std::move(name), entry->path()});
    }
    return files;
}

}  // namespace

void COsUtilities::CleanupFolder(const std::string& folder, const std::string& pattern, int keep) {
    boost::system::error_code error;
    const fs::file_status folderStatus = fs::status(folder, error);
    if (error || !fs::exists(folderStatus)) {
        fs::create_directories(folder, error);
        if (error) {
            return;
        }
    }
    std::vector<AgedFile> files = MatchingFiles(folder, pattern);
    const size_t kept = static_cast<size_t>(std::max(keep, 0));
    if (files.size() <= kept) {
        return;
    }
    std::sort(files.begin(), files.end(), NewerThan);
    for (size_t i = kept; i < files.size(); ++i) {
        boost::system::error_code ignored;
        fs::remove(files[i].path, ignored);
    }
}

namespace {

bool EndsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// "Video_30.raw" -> 30, "Depth_7.tar.gz" -> 7: the digits that end the name once its extension (and a
// second extension, unless the name is a dot file) are cut off.
uint64_t TrailingIndex(const std::string& name) {
    std::string stem = name.substr(0, name.rfind('.'));
    const size_t secondDot = stem.rfind('.');
    if (secondDot != std::string::npos && secondDot != 0) {
        stem.erase(secondDot);
    }
    size_t digitsStart = stem.size();
    while (digitsStart > 0 && IsDigit(stem[digitsStart - 1])) {
        --digitsStart;
    }
    return boost::lexical_cast<uint64_t>(stem.substr(digitsStart));
}

}  // namespace

bool COsUtilities::ListAllFiles(const std::string& folder, const std::string& extension,
                                std::vector<FileIndexPair>& out, const std::string& prefix, bool fullPaths) {
    boost::system::error_code error;
    const fs::file_status folderStatus = fs::status(folder, error);
    if (error || !fs::is_directory(folderStatus)) {
        return false;
    }
    bool added = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        boost::system::error_code entryError;
        if (!fs::is_regular_file(entry.status(entryError)) || entryError) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        if ((!prefix.empty() && name.compare(0, prefix.size(), prefix) != 0) || !EndsWith(name, extension)) {
            continue;
        }
        FileIndexPair pair;
        pair.file = fullPaths ? folder + PATH_SEPARATOR + name : name;
        pair.index = TrailingIndex(name);
        out.push_back(std::move(pair));
        added = true;
    }
    if (added) {
        std::sort(out.begin(), out.end(), [](const FileIndexPair& first, const FileIndexPair& second) {
            return FileIndexPair::TimeStampCompare(first, second) == 1;
        });
    }
    return added;
}

namespace {

std::vector<unsigned long> VersionNumbers(const std::string& version) {
    std::vector<unsigned long> numbers;
    std::istringstream pieces(version);
    std::string piece;
    while (std::getline(pieces, piece, '.')) {
        if (!piece.empty()) {
            numbers.push_back(std::stoul(piece));
        }
    }
    return numbers;
}

}  // namespace

int COsUtilities::VersionsStringCompare(const std::string& left, const std::string& right) {
    const std::vector<unsigned long> leftNumbers = VersionNumbers(left);
    const std::vector<unsigned long> rightNumbers = VersionNumbers(right);
    const size_t common = std::min(leftNumbers.size(), rightNumbers.size());
    for (size_t i = 0; i < common; ++i) {
        if (leftNumbers[i] != rightNumbers[i]) {
            return leftNumbers[i] < rightNumbers[i] ? 1 : -1;
        }
    }
    if (leftNumbers.size() == rightNumbers.size()) {
        return 0;
    }
    return leftNumbers.size() < rightNumbers.size() ? 1 : -1;
}

}  // namespace TovCommon
