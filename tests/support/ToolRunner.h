// Runs the tovcommon tool as a separate process, for the tests of its commands.
#pragma once

#include <string>
#include <vector>

#include "ScratchFolder.h"

namespace TovCommonTest {

struct ToolResult {
    int exitCode = -1;   // the tool's exit status; -1 when it did not exit normally or could not start
    std::string output;  // what it wrote on standard output
    std::string error;   // what it wrote on standard error
};

// True when the test program was built together with the tool.
bool ToolAvailable();

// The tool's path, for a test that must start it some other way (to read its output while it runs).
std::string ToolPath();

// Runs the tool with the words as its arguments (no shell involved, so words need no quoting), in
// the current working folder and environment; standard input is empty.
ToolResult RunTool(const std::vector<std::string>& words);

// RunTool with standard input read from the file at inputPath.
ToolResult RunToolWithInput(const std::vector<std::string>& words, const std::string& inputPath);

// The fixture of the tool's command tests: a scratch folder, and the test skipped when the tool is not
// built. A derived SetUp returns early when IsSkipped().
class ToolCommandTest : public ScratchFolderTest {
protected:
    void SetUp() override;
};

}  // namespace TovCommonTest
