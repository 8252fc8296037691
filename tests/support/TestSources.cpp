/*
 * Turns a tests-relative path into a full one by prefixing a compiled-in folder.
 */
#include "TestSources.h"

namespace TovCommonTest {

std::string TestSourcePath(const std::string& relative) {
    return std::string(TOVCOMMON_TESTS_SOURCE_DIR) + "/" + relative;
}

}  // namespace TovCommonTest
