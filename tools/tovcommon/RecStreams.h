// What the rec commands share: scanning a recording with the reader's errors as Failure, the name by
// which --stream selects a stream, the selection itself, and the timestamp unit option.
#pragma once

#include <TovCommon/Recording.h>

#include <string>
#include <vector>

#include "Command.h"

namespace TovCommonTool {

extern const char* const TICKS_OPTION;

TovCommon::CRecording ScanRecording(const std::string& folder);

// --ticks-per-second (default one million: microseconds); UsageError unless positive.
double TicksPerSecond(const Arguments& arguments);

// SENSOR/FORMAT as rec info prints it (the format's number when it has no name).
std::string StreamName(const TovCommon::CRecording::CStream& stream);

// The streams named (all when not given): those whose name is the name given, or SENSOR/NUMBER with
// the format's number. Failure listing the streams when none matches.
std::vector<size_t> SelectStreams(const TovCommon::CRecording& recording, const std::string& name,
                                  bool given);

// rec export --to mcap: the words of rec export, handled when --to names mcap.
bool IsMcapExport(const std::vector<std::string>& words);
int RunRecMcapExport(const std::vector<std::string>& words);

}  // namespace TovCommonTool
