// The process-wide logger: formats a message into one line, queues it and lets a writer thread of its
// own hand the queued lines to the sinks (console, rotating text files, system log).
#pragma once

#include <TovCommon/Export.h>
#include <TovCommon/IBaseLogger.h>
#include <TovCommon/LoggerTypes.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace TovCommon {

// Line format: prefix " (" severity ") " kernel-thread-id " " seconds.milliseconds [" " HH:MM:SS] " "
// message, ending in the message's own line end or one added newline. The wall-clock time is present
// only while the text-file sink is selected. The seconds are the low 32 bits of the millisecond clock
// divided by 1000, modulo 65536: a stamp for intervals, not a date.
//
// Queueing: each logging thread has a queue of its own, shared by all instances and kept for the life
// of the process; a call only stamps its message and appends it there, without a lock. The writer
// thread takes the queues of all threads and formats the lines. The times in a line are those of the
// call (the system clock is derived from the steady clock when the line is formatted, so a change of
// the system clock in between shifts them by that change).
// Order of lines: the lines of one thread keep the order of its calls. Across threads lines follow the
// steady-clock stamp of their calls, and a call that began after another thread's call returned always
// comes later; calls that overlap in time may appear in either order.
//
// fork(): the logger's locks are taken around fork(), so that the child inherits them free, but a fork
// never waits long for a sink: when the writer is still in the middle of a batch after 50 ms (a sink may
// be stuck in a system call), the fork goes ahead, and the child drops that batch (the parent writes it),
// discards what the console and text-file sinks had buffered of it, and no longer calls the sink the fork cut
// off inside a call, unless that is the console or the text-file sink (a system-log call may leave the C
// library's lock of it held for good in the child). Otherwise the child's sinks are between two batches. In
// the child the instance has no writer thread: each Write there also writes the lines waiting in that process
// on the calling thread, DestroyInstance and exit() end without waiting for a thread, and lines the parent
// had queued are left to the parent. The child's text-file sink starts a file of its own (named with the
// child's process id) when it first writes. An instance created anew in the child starts a writer thread of
// its own.
class TOVCOMMON_API CLogger : public CLoggerTypes {
public:
    // The entry of sSeverity used for prefixes that have none of their own.
    static const std::string SEVERITY_DEFAULT_PREFIX;
    // Most lines of one thread waiting for the writer; that thread's further lines are dropped until the
    // writer has taken some. The limit is per thread: other threads keep their own room.
    static constexpr size_t MAX_QUEUED_LINES = 1000;

    // Queues one line unless severity is below the prefix's threshold (its own entry in sSeverity, else
    // the default entry; a missing default entry reads as 0 and is created). Creates the instance on
    // demand with the remembered sink mask. Never throws and never blocks on output (except where the
    // instance has no writer thread: then the caller writes).
    static void Write(const std::string& message, ESeverity severity, const std::string& prefix) {
        if (PassesThreshold(severity, prefix)) {
            Deliver(message, severity, prefix);
        }
    }

    // Selects the sinks (mask of ELogType bits; 0 = automatic, which means the system log). Rebuilds the
    // instance when force is true, when there is none, or when the current one was made with mask 0 and
    // mask is not 0; otherwise the running instance keeps its sinks.
    static void SetLogType(int mask, bool force);
    // Creates and starts the instance with the mask unless one exists; sets the default threshold to
    // eError when it creates one.
    static void CreateTheInstance(int mask);
    // Stops the instance, writes what is still queued, and drops it. Nothing happens without one.
    static void DestroyInstance();
    // The text-file sink's folder setting (empty: the temporary folder).
    static std::string GetFileLoggerPath();
    // Moves the text files to folder/log: when folder differs from the current setting the setting is
    // passed to the text-file sink (which ignores a path that does not exist) and the instance is
    // destroyed, so the next Write starts a file in the new place.
    static void SetFileLoggerPath(const std::string& folder);

    // Threshold table changes that are safe while other threads log.
    static void SetSeverity(const std::string& prefix, ESeverity severity);
    static void EraseSeverity(const std::string& prefix);
    // To be called after changing sSeverity directly (under sSeverityLocker held exclusively, or while
    // no other thread logs), so that thresholds cached by logging threads are looked up again.
    static void SeverityChanged();

    CLogger();
    virtual ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Creates the sinks of mask (0: the system log only), queues the header line (this instance's first
    // line) and starts the writer thread. Always true; when the thread cannot start, the instance made by
    // CreateTheInstance writes on the threads that log, and any other keeps its lines until Stop(true).
    bool Init(int mask);
    // Queues one line in the calling thread's queue; drops it when MAX_QUEUED_LINES of this thread are
    // waiting. The queues are shared by all instances: the instance that writes next takes the line.
    // Never throws.
    void SingleWrite(const std::string& message, ESeverity severity, const std::string& prefix);
    // Takes the waiting lines (this instance's header first, then those of every thread's queue stamped
    // before the call) and hands each to every sink in ELogType order, then flushes the sinks once if
    // there was a line. One thread at a time writes, whichever instance it calls.
    void WriteAllLogs();
    // Stops and joins the writer thread; with flush, then writes what is still queued on this thread.
    void Stop(bool flush);
    // The writer thread: writes batches, pausing briefly between them while lines keep coming and
    // sleeping once there are none, until Stop.
    static void* WriteLogsThread(void* instance);

    // The single instance; guarded by sConstructionLocker.
    static std::shared_ptr<CLogger> sTheInstance;
    // Held exclusively while the instance is published or withdrawn (its creation and destruction, which
    // may wait for sinks, are serialised by a private lock of their own), shared by a Write that finds
    // no writer thread running (no instance yet, or one that writes on the calling thread) while it
    // looks the instance up. Never held while a sink is called.
    static std::shared_mutex sConstructionLocker;
    // Set by code outside the library at process end: Stop then sleeps one second instead of joining.
    static std::atomic<bool> sDestructorInvoked;
    // Sink mask of the current instance (0 until the first instance exists).
    static std::atomic<int> sLogType;
    // True when the caller asked for automatic sink choice (SetLogType(0, ...)).
    static std::atomic<bool> sAutoLogType;
    // Minimum severity per prefix; see SeverityChanged for direct changes.
    static std::map<std::string, ESeverity> sSeverity;
    static std::shared_mutex sSeverityLocker;

protected:
    // One formatted line: its severity and where its text lies in a text buffer. Lines are packed into
    // one buffer so that a batch allocates nothing once the buffer has grown.
    struct CQueuedLine {
        ESeverity severity;
        size_t offset;
        size_t length;
    };

    std::map<ELogType, IBaseLogger*> mSinks;
    // Lines formatted for this instance alone (its header), written before the threads' lines.
    std::vector<CQueuedLine> mQueue;
    std::string mQueueText;
    // The batch being written, swapped with mQueue so that both keep their capacity.
    std::vector<CQueuedLine> mBatch;
    std::string mBatchText;
    std::pair<ESeverity, std::string> mLine;
    unsigned long mWriterThread = 0;
    bool mWriterStarted = false;
    // Not used any more (the writer waits on the thread queues); kept so that the layout stays.
    std::shared_ptr<void> mWakeEvent;
    std::shared_ptr<void> mEndedEvent;
    // Set before the writer thread starts; cleared by Stop to end it, and by the writer as it ends.
    std::atomic<bool> mRunning{false};
    // Guards mQueue and mQueueText.
    std::mutex mQueueLocker;

private:
    static bool PassesThreshold(ESeverity severity, const std::string& prefix) noexcept;
    static void Deliver(const std::string& message, ESeverity severity, const std::string& prefix) noexcept;
    static void DeliverThroughLock(const std::string& message, ESeverity severity, const std::string& prefix);
    static void CreateLocked(int mask);
    static void DestroyLocked();
    static void PrepareFork();
    static void ResumeAfterForkInParent();
    static void ResumeAfterForkInChild();
    void QueueHeader();
    void StartWriter();
    void ContinueWithoutWriter();
    // In a fork child whose parent was writing a batch through this instance: drops the batch, gives
    // the text-file sink a fresh start without writing the parent's buffered lines, and stops calling
    // the sink of key sinkInCall (0: none) unless it is the console or the text-file sink.
    void AbandonBatch(int sinkInCall);
    void TakeWaitingLines();
    bool WriteWaitingLines();
};

// Reads a decimal integer from text; 0 when none can be read.
TOVCOMMON_API int MyAtoi(char* text);

}  // namespace TovCommon
