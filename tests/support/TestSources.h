// Files that tests read from the source tree.
#pragma once

#include <string>

namespace TovCommonTest {

// The path of a file below tests/ in the source tree, given relative to that folder
// ("files/data/picture.jpg"). The tests folder is compiled into one support source only, so that the test
// sources themselves do not depend on where the tree is checked out and a compiler cache can share them
// between clones.
std::string TestSourcePath(const std::string& relative);

}  // namespace TovCommonTest
