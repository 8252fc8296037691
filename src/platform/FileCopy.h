// Copying a regular file's bytes, within one file system or across two.
#pragma once

#include <string>

#include "platform/AtomicFile.h"

namespace TovCommon {

enum class EExistingTarget { eFail, eReplace };

// Copies the regular file `source` (a link there is refused, not followed) to `target` with the
// source's permission bits. The kernel's in-kernel copy is used where it works; where it refuses (two
// file systems, a file system without support) the bytes go through a read/write loop instead.
//
// eFail: fails when anything, a dangling link included, is at `target`; a copy that fails midway
// removes what it wrote. eReplace: `target` is replaced atomically (a link there is refused), so it
// holds the old file or the complete copy. With eDurable the copy is flushed to disk before it counts.
// False on any failure, with errno set.
bool CopyRegularFile(const std::string& source, const std::string& target, EExistingTarget existing,
                     CAtomicFile::ESync sync = CAtomicFile::ESync::eNone);

}  // namespace TovCommon
