// Built against an installed package: proves the headers, the library and its config file are usable.
#include <TovCommon/TovCommon.h>

#include <iostream>

int main() {
    const std::string name = TovCommon::COsUtilities::BuildFileName("frame", ".raw", 7, "");
    if (name != "frame_7.raw") {
        std::cerr << "consumer: unexpected file name " << name << '\n';
        return 1;
    }
    TovCommon::CLogger::SetLogType(TovCommon::CLogger::eConsole, true);
    TovCommon::CLogger::Write("consumer linked and logging", TovCommon::CLogger::eError, "Consumer");
    TovCommon::CLogger::DestroyInstance();
    std::cout << "consumer: ok, version " << TOVCOMMON_VERSION_STRING << '\n';
    return 0;
}
