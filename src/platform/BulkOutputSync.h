// The process-wide choice for bulk outputs (CAtomicWriter::SetBulkOutputSync), as the library's writers
// of frames, pictures, CIIF, feature records, point clouds and dumps commit their files.
#pragma once

#include "platform/AtomicFile.h"

namespace TovCommon {

CAtomicFile::ESync BulkOutputSync();

}  // namespace TovCommon
