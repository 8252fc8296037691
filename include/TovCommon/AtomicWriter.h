// Files written whole: at every moment a path holds its old file or the complete new one, whatever
// happens mid-write (the process killed, the disk full). How soon a new file is on the disk is chosen
// by kind of file.
#pragma once

#include <TovCommon/Export.h>

#include <cstddef>
#include <memory>
#include <string>

namespace TovCommon {

class TOVCOMMON_API CAtomicWriter {
public:
    // eDurable: the call that writes a file returns once the file and its folder entry are on the disk,
    // so that a crash of the machine or a power cut keeps it.
    // eDeferred: the system writes the file back in its own time (Linux: within about 30 s by default).
    // A crash of the machine or a power cut (never a crash of the process alone) may then cost each file
    // written in that time: the path may hold the old file, no file, or an empty or cut short new one.
    enum class ESync { eDeferred, eDurable };

    // The choice for the library's bulk outputs, for the whole process: frames (CTiffFile, whose
    // SetWriteSync sets this same choice), pictures (CPngFile, CJpegFile, CFramePicture), CIIF files and
    // feature records, PLY point clouds and raw and bitmap dumps. eDeferred unless set, as imaging
    // libraries write: a recording runs at the speed of plain writes. Calibrations, settings (INI, IREG,
    // registers), metadata and stores are always written eDurable.
    static void SetBulkOutputSync(ESync sync);
    static ESync GetBulkOutputSync();

    // Puts everything written to the file system that holds folder on the disk (syncfs): one call at the
    // end of a recording makes all its deferred frames durable. False, with errno set, when the folder
    // cannot be opened or the flush failed.
    static bool SyncFileSystemOf(const std::string& folder);

    // Writes path anew through a temporary sibling (or an unnamed file) that replaces it only on Commit.
    // A replaced file keeps its mode, owner and group; a new one gets newFileMode less the umask. A
    // symbolic link at path is refused. What a killed writer leaves beside the path is removed by the
    // next commit of the same path.
    explicit CAtomicWriter(const std::string& path, unsigned int newFileMode = 0666);
    ~CAtomicWriter();  // discards what was not committed
    CAtomicWriter(const CAtomicWriter&) = delete;
    CAtomicWriter& operator=(const CAtomicWriter&) = delete;

    // Each returns false, with errno set by the step that failed, and then leaves path untouched.
    bool Open();
    bool Write(const void* data, std::size_t size);
    bool Commit(ESync sync);
    // Drops what was written; path stays as it was.
    void Discard();

private:
    struct CImpl;
    std::unique_ptr<CImpl> mImpl;
};

}  // namespace TovCommon
