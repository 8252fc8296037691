// Events, files and folders, and the configuration folder of COsUtilities.
#include <TovCommon/OsUtilities.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <boost/lexical_cast.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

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

void COsUtilities::CleanupFolder(const std::string& folder, const std::string& pattern, int keep) {
    boost::system::error_code error;
    const fs::file_status folderStatus = fs::status(folder, error);
    if (error || !fs::exists(folderStatus)) {
        fs::create_directories(folder, error);
        if (error) {
            return;
        }
    }
    // Keyed by modification second: files sharing a second count once, and the one met last is kept
    // in the map (the other is neither counted nor removed).
    std::map<std::time_t, fs::path> byTime;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        boost::system::error_code entryError;
        if (!fs::is_regular_file(entry->symlink_status(entryError)) || entryError) {
            continue;
        }
        if (entry->path().filename().string().find(pattern) == std::string::npos) {
            continue;
        }
        const std::time_t modified = fs::last_write_time(entry->path(), entryError);
        if (!entryError) {
            byTime[modified] = entry->path();
        }
    }
    int count = 0;
    for (auto newest = byTime.rbegin(); newest != byTime.rend(); ++newest) {
        if (++count > keep) {
            boost::system::error_code ignored;
            fs::remove(newest->second, ignored);
        }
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
    while (digitsStart > 0 && std::isdigit(static_cast<unsigned char>(stem[digitsStart - 1])) != 0) {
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
