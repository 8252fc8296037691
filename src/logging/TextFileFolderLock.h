// The text-file sink's folder setting as the logger's fork handling sees it.
#pragma once

namespace TovCommon {
namespace TextFileFolderLock {

// Around fork(): the prepare step takes the lock of the folder setting, so that a child never inherits
// it held by a thread that does not exist there (its first text-file line would wait for ever); the
// parent's and the child's steps release it. Nothing else is locked while it is held, so it comes last
// in the logger's lock order.
void LockForFork();
void UnlockAfterFork();

}  // namespace TextFileFolderLock
}  // namespace TovCommon
