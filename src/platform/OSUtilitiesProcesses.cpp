// The process lookups of COsUtilities, through the /proc file system.
#include <TovCommon/OsUtilities.h>

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = boost::filesystem;

const char* const PROC_FOLDER = "/proc";

// The process id an entry of /proc stands for, 0 for entries that are not processes. Only names made
// of digits count: reading "self" or "sys" as 0 would report id 0 as a running process.
unsigned long ProcessIdOf(const std::string& entryName) {
    if (entryName.empty() || entryName.size() > 10 ||
        entryName.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoul(entryName);
}

std::string AfterLastSlash(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program a process was started as: its first argument up to the last '/', empty for kernel
// threads, zombies and entries that cannot be read.
std::string ProgramNameOf(const fs::path& processFolder) {
    std::ifstream in((processFolder / "cmdline").string(), std::ios::binary);
    std::string firstLine;
    if (!in || !std::getline(in, firstLine)) {
        return {};
    }
    return AfterLastSlash(firstLine.substr(0, firstLine.find('\0')));
}

bool ProcFolderReadable() {
    boost::system::error_code error;
    const fs::file_status status = fs::status(PROC_FOLDER, error);
    return !error && fs::exists(status);
}

}  // namespace

namespace TovCommon {

bool COsUtilities::IsProcessRunning(unsigned int processId) {
    if (processId == 0 || !ProcFolderReadable()) {
        return false;
    }
    boost::system::error_code error;
    for (fs::directory_iterator entry(PROC_FOLDER, error), end; !error && entry != end;
         entry.increment(error)) {
        if (ProcessIdOf(entry->path().filename().string()) == processId) {
            return true;
        }
    }
    return false;
}

int COsUtilities::GetProcessID(const std::string& processName) {
    if (!ProcFolderReadable()) {
        return -1;
    }
    const std::string wanted = AfterLastSlash(processName);
    boost::system::error_code error;
    for (fs::directory_iterator entry(PROC_FOLDER, error), end; !error && entry != end;
         entry.increment(error)) {
        const unsigned long processId = ProcessIdOf(entry->path().filename().string());
        if (processId == 0) {
            continue;
        }
        const std::string program = ProgramNameOf(entry->path());
        if (!program.empty() && program == wanted) {
            return static_cast<int>(processId);
        }
    }
    return -1;
}

bool COsUtilities::IsProcessRunning(const std::string& processName) {
    const int processId = GetProcessID(processName);
    return processId != -1 && processId != static_cast<int>(::getpid());
}

std::string COsUtilities::GetExeFullPathFileName(const std::string& processName) {
    const int processId = GetProcessID(processName);
    if (processId == -1) {
        return {};
    }
    return ::GetExeFullPathFileName(processId, processName);
}

}  // namespace TovCommon
