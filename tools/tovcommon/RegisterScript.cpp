// Register scripts read whole through CIregFile.
#include "RegisterScript.h"

#include <TovCommon/IregFile.h>

#include <stdexcept>

#include "Command.h"

namespace TovCommonTool {

// Read reports trouble in two ways, by exception and by a non-zero status, and both become a
// Failure. Values it does not assign keep the UNSET of Script's initialisers.
Script ReadScript(const std::string& file) {
    Script script;
    int status = 0;
    try {
        status = TovCommon::CIregFile::Read(script.records, file, script.video, script.depth, script.webcam,
                                            script.imageFormat, script.shiftY, script.configurator, false,
                                            TovCommon::CIregFile::KEEP_LINE_GROUP);
    } catch (const std::exception& error) {
        throw Failure(error.what());
    }
    if (status != 0) {
        throw Failure("cannot open IREG file " + file);
    }
    return script;
}

// One record or either size is enough. A script that sets only webcam, imageFormat or shiftY is
// still refused.
void RequireContent(const Script& script, const std::string& file) {
    if (script.records.empty() && script.video.first == UNSET && script.depth.first == UNSET) {
        throw Failure("IREG file " + file + " holds no register operation and no metadata");
    }
}

}  // namespace TovCommonTool
