/*
 * Builds an index of a recording folder, keeps it in a sidecar file inside that folder, and
 * answers lookups by position, frame index and time. Open tries the sidecar first; unless that can
 * be used as it stands, Survey lists the files and reads the headers of new or changed ones,
 * FromRecords groups them into streams, and Persist writes the result back. The data lives in one
 * CImpl shared by all copies of an index and is not changed after Open, apart from the time order,
 * which is built on first use. Streams and lookups refer to files by their position in the
 * entries.
 */
#include <TovCommon/RecordingIndex.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "files/RecordingFolder.h"
#include "files/TiffFrameReader.h"
#include "platform/AtomicFile.h"

namespace TovCommon {

// The name does not end in the frame extension, so the sidecar is never listed as a frame.
const std::string CRecordingIndex::SIDECAR_FILE_NAME = ".tovcommon-index";
// Magic, version, reserved word, payload size and checksum: 32 bytes. SealSidecar writes the
// fields and Deserialise reads them in this order, so all three change together.
const size_t CRecordingIndex::SIDECAR_HEADER_BYTES = 8 + 4 + 4 + 8 + 8;

namespace {

// Marks both a missing stream and a missing position in CEntry. Frame translates it to NOT_FOUND,
// as the stored fields have 32 bits and the public ones are size_t.
constexpr uint32_t NO_STREAM = 0xFFFFFFFFu;
constexpr char MAGIC[8] = {'T', 'O', 'V', 'R', 'I', 'D', 'X', '\n'};
// To be raised whenever the payload layout changes: Deserialise refuses any other number, and Open
// then rebuilds the sidecar instead of misreading it.
constexpr uint32_t SIDECAR_VERSION = 1;
// A sidecar of millions of frames stays far below this; anything larger is refused unread.
constexpr uint64_t MAX_SIDECAR_BYTES = 1ull << 30;
// The limit for a single file name as well as for sensor names and ids read from a sidecar.
constexpr size_t MAX_NAME_BYTES = 4096;

// Bits of CEntry::flags, together at most 7. Deserialise rejects larger values, so a further flag
// needs that limit raised too.
enum EFlags : uint8_t { eHasFrameIndex = 1, eHasTimestamp = 2, eHasCalibrationRevision = 4 };

// One file as the sidecar stores it; names live in one pool so that loading allocates little.
struct CEntry {
    // Start and length in CImpl::names. The sidecar stores only the length; the offset is the sum
    // of the lengths before it.
    uint32_t nameOffset = 0;
    uint32_t nameLength = 0;
    uint64_t fileSize = 0;
    // Nanoseconds since the epoch. Together with the size it decides whether a header has to be
    // read again.
    int64_t modified = 0;
    uint32_t stream = NO_STREAM;
    // Place within the stream's frames. It is not stored in the sidecar but recomputed; while
    // loading, NO_STREAM here means that no stream has listed the file yet.
    uint32_t position = NO_STREAM;
    uint32_t frameIndex = 0;
    uint64_t timestamp = 0;
    uint32_t sensorId = 0;  // into the sensor id table; 0 is the empty text
    uint32_t resolution = 0;
    uint16_t calibrationRevision = 0;
    uint8_t state = 0;
    uint8_t flags = 0;
};

int64_t Nanoseconds(const struct timespec& time) {
    // 12 s and 5 ns become 12000000005. The cast comes first so that the product is computed in 64
    // bits.
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

int64_t CoarseNow() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return Nanoseconds(now);
}

// A folder's modification time, or 0 when it cannot be stat'ed.
int64_t FolderModified(const std::string& folder) {
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 ? Nanoseconds(status.st_mtim) : 0;
}

// A change to the folder made after this returns true gets a later modification time than `stamp`:
// the file system stamps with the coarse clock (or finer), so once that clock has passed the stamp,
// nothing can share it any more. Waits at most a few clock ticks; false when the clock does not get
// there (a time stamped by another machine's clock, a time in the future).
bool WaitUntilPast(int64_t stamp) {
    // 50 rounds of at least 1 ms each bound the wait for a stamp that lies in the future.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (CoarseNow() > stamp) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A stamp whose nanoseconds are zero comes from a file system that keeps whole seconds, where a
// change within the same second would go unseen.
bool Trustworthy(int64_t stamp) { return stamp != 0 && stamp % 1000000000 != 0; }

// Calls work(i) once for each i below count, possibly from several threads at once, so calls for
// different i must not touch the same data. All threads are joined before it returns, which lets
// callers capture locals by reference.
template <typename Work>
void ParallelFor(size_t count, Work work) {
    // At most 8 threads, no more than the hardware reports, and one per 256 items begun: 1000
    // items allow 1000 / 256 + 1 = 4, while fewer than 256 run on the calling thread. The inner
    // max covers hardware_concurrency returning 0.
    const size_t threads =
        std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, count / 256 + 1});
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<size_t> next{0};
    const auto run = [&]() {
        // Threads claim blocks of 64, so a slow file holds up only its own block. With 1000 items
        // the last block starts at 960 and ends at 999; the next claim gets 1024 and stops.
        for (size_t start; (start = next.fetch_add(64)) < count;) {
            for (size_t i = start; i < std::min(count, start + 64); ++i) work(i);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does a share of the work itself.
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    run();
    for (std::thread& thread : pool) thread.join();
}

// The ".tif" names directly in the folder, in natural order.
std::vector<std::string> ListFrameNames(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        throw std::runtime_error("recording index: cannot list " + folder + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    const std::string& extension = CTiffFile::TIFF_FILE_EXT;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const size_t length = std::strlen(entry->d_name);
        // Folders are dropped here when the file system reports the type. Where it does not, they
        // pass and the stat in Survey removes them. A name that is nothing but the extension is
        // not a frame.
        if (length > extension.size() && entry->d_type != DT_DIR &&
            extension.compare(0, extension.size(), entry->d_name + length - extension.size(),
                              extension.size()) == 0) {
            names.emplace_back(entry->d_name, length);
        }
    }
    // Saved at once, because closedir may overwrite errno.
    const int error = errno;
    ::closedir(directory);
    if (error != 0) {
        throw std::runtime_error("recording index: cannot list " + folder + ": " + std::strerror(error));
    }
    std::sort(names.begin(), names.end(), RecordingFolder::NaturalLess);
    return names;
}

// What one file holds, before the files are grouped into streams.
struct CRecord {
    std::string name;
    // Stays false for whatever is not a regular file or could not be stat'ed; Survey removes those
    // records.
    bool regular = false;
    uint64_t fileSize = 0;
    int64_t modified = 0;
    CRecordingIndex::EFileState state = CRecordingIndex::EFileState::eUnreadable;
    std::string sensor;
    CTiffFile::ETiffFormat format = CTiffFile::eEmpty;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int bytesPerPixel = 0;
    bool hasFrameIndex = false;
    uint32_t frameIndex = 0;
    bool hasTimestamp = false;
    uint64_t timestamp = 0;
    std::string sensorId;
    uint32_t resolution = 0;
    bool hasCalibrationRevision = false;
    uint16_t calibrationRevision = 0;
};

// Fills in what the header tells; the name must be set already, while size and time come from the
// caller's stat. Survey calls this from several threads, each with its own record.
void ReadRecord(const std::string& folder, CRecord& record) {
    TiffFrameReader::COpenFrame frame(folder + "/" + record.name,
                                      TiffFrameReader::EReader::eFastWhenPossible);
    CTiffFile::CMetaData meta;
    if (frame.ReadHeader(record.width, record.height, record.bytesPerPixel, record.format, meta) !=
        CTiffFile::eSuccess) {
        record.state = CRecordingIndex::EFileState::eUnreadable;
        return;
    }
    // A file cut off within its pixels still has a usable header, so it keeps its stream and index
    // and is only marked.
    record.state = frame.PixelDataBeyondFile(record.width, record.height, record.bytesPerPixel)
                       ? CRecordingIndex::EFileState::eTruncated
                       : CRecordingIndex::EFileState::eReadable;
    record.sensor = RecordingFolder::SensorOf(meta);
    record.hasFrameIndex = meta.FrameIndex.IsSet();
    record.frameIndex = meta.FrameIndex.mValue;
    record.hasTimestamp = meta.Timestamp.IsSet();
    record.timestamp = meta.Timestamp.mValue;
    record.sensorId = meta.SensorID.IsSet() ? meta.SensorID.mValue : std::string();
    // 0 stands for a resolution that is not set, as there is no flag for it.
    record.resolution = meta.Resolution.IsSet() ? static_cast<uint32_t>(meta.Resolution.mValue) : 0;
    record.hasCalibrationRevision = meta.CalibrationRevision.IsSet();
    record.calibrationRevision = meta.CalibrationRevision.mValue;
}

// The rotation by 29 bits (29 + 35 = 64) loses nothing, and since each step builds on the previous
// hash, swapped words change the result.
uint64_t Mix(uint64_t hash, uint64_t word) {
    hash ^= word * 0x9E3779B97F4A7C15ull;
    hash = (hash << 29) | (hash >> 35);
    return hash * 0xBF58476D1CE4E5B9ull;
}

// Detects a damaged sidecar (a torn or edited file), not a forged one: the reader validates every
// value whatever the checksum says.
uint64_t Checksum(const char* data, size_t size) {
    // The size goes in first because the last bytes are padded with zeros: without it, data ending
    // in a zero byte could give the same sum as the data without that byte.
    uint64_t hash = Mix(0x6A09E667F3BCC908ull, size);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data + i, 8);
        hash = Mix(hash, word);
    }
    uint64_t tail = 0;
    // 0 to 7 bytes remain here. For a multiple of 8 nothing is copied and the tail is mixed in as
    // 0.
    std::memcpy(&tail, data + i, size - i);
    return Mix(hash, tail);
}

// Builds a byte string with a fixed layout, independent of the machine's byte order and struct
// padding. CReader::Get is the exact inverse of Put.
class CWriter {
public:
    template <typename T>
    void Put(T value) {
        char bytes[sizeof(T)];
        // Lowest byte first: the 16-bit value 0x1234 becomes 34 12.
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<char>((uint64_t(value) >> (8 * i)) & 0xFF);
        mBytes.append(bytes, sizeof(T));
    }
    void PutText(const std::string& text) {
        // The length goes first as 4 bytes, so an empty text takes 4 bytes; the minimum sizes
        // given to GetCount build on that.
        Put<uint32_t>(static_cast<uint32_t>(text.size()));
        mBytes += text;
    }
    std::string& Bytes() { return mBytes; }

private:
    std::string mBytes;
};

// Reads what CWriter wrote without running past the end. It keeps mAt <= mSize, so the subtraction
// mSize - mAt cannot wrap, and any shortfall throws a runtime_error naming the part that was being
// read. The data is not copied and must outlive the reader.
class CReader {
public:
    CReader(const char* data, size_t size) : mData(data), mSize(size) {}
    template <typename T>
    T Get(const char* what) {
        Need(sizeof(T), what);
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= uint64_t(static_cast<unsigned char>(mData[mAt + i])) << (8 * i);
        // Moves only after the value is complete, by exactly the bytes that Need has checked.
        mAt += sizeof(T);
        return static_cast<T>(value);
    }
    std::string GetText(const char* what, size_t limit) {
        const uint32_t length = Get<uint32_t>(what);
        // The limit is tested before the remaining size, so an overlong text is reported as such
        // rather than as a cut file.
        if (length > limit) {
            Fail(std::string(what) + " is " + std::to_string(length) + " bytes long");
        }
        Need(length, what);
        std::string text(mData + mAt, length);
        mAt += length;
        return text;
    }
    // A count of items of at least `itemBytes` each, checked against the bytes left before anything
    // is allocated for them.
    uint32_t GetCount(const char* what, size_t itemBytes) {
        const uint32_t count = Get<uint32_t>(what);
        // The product is taken in 64 bits, where a 32-bit count times a small item size cannot
        // overflow. With 100 bytes left, 3 items of 48 bytes are refused and 2 pass.
        if (uint64_t{count} * itemBytes > mSize - mAt) {
            Fail(std::string(what) + " of " + std::to_string(count) + " does not fit in the file");
        }
        return count;
    }
    const char* Take(size_t bytes, const char* what) {
        Need(bytes, what);
        mAt += bytes;
        return mData + mAt - bytes;
    }
    bool AtEnd() const { return mAt == mSize; }
    [[noreturn]] static void Fail(const std::string& why) {
        throw std::runtime_error("recording index sidecar: " + why);
    }

private:
    void Need(size_t bytes, const char* what) const {
        // Compares with what is left instead of adding to mAt, as a huge request could overflow
        // the sum.
        if (bytes > mSize - mAt) {
            Fail(std::string("cut short in ") + what);
        }
    }
    const char* mData;
    size_t mSize;
    size_t mAt = 0;
};

// A file name the index may join to its folder: one plain name ending in ".tif".
bool IsFrameName(const char* name, size_t length) {
    const std::string& extension = CTiffFile::TIFF_FILE_EXT;
    return length > extension.size() && length <= MAX_NAME_BYTES &&
           std::memchr(name, '/', length) == nullptr && std::memchr(name, '\0', length) == nullptr &&
           extension.compare(0, extension.size(), name + length - extension.size(), extension.size()) == 0;
}

}  // namespace

// The shared state behind an index. Entries are in natural name order, and their positions are the
// frame numbers used throughout the public methods, in streams and in the time order.
class CRecordingIndex::CImpl {
public:
    std::string folder;
    EOrigin origin = EOrigin::eBuilt;
    bool sidecarCurrent = false;
    // All file names one after another without separators; an entry's offset and length cut out
    // its own.
    std::string names;
    std::vector<CEntry> entries;
    // Starts with the empty text at place 0, matching the default sensorId of an entry.
    std::vector<std::string> sensorIds{std::string()};
    std::vector<CStream> streams;

    std::string Name(const CEntry& entry) const { return names.substr(entry.nameOffset, entry.nameLength); }

    static std::shared_ptr<CImpl> FromRecords(const std::string& folder, std::vector<CRecord>& records);
    std::vector<CRecord> Records() const;
    std::string Serialise() const;
    static std::shared_ptr<CImpl> Deserialise(const std::string& bytes, const std::string& folder);
    static std::shared_ptr<CImpl> LoadSidecar(const std::string& folder, int64_t& stamp);
    static std::shared_ptr<CImpl> Open(const std::string& folder, EVerify verify, bool rebuild);

    // Built on first use: the frames with timestamps, per stream and all together, in time order.
    struct CTimeOrder {
        std::vector<std::vector<size_t>> byStream;
        std::vector<std::vector<uint64_t>> timestamps;
        std::vector<uint64_t> medianInterval;
        std::vector<size_t> all;
    };
    const CTimeOrder& Times() const {
        // Several threads may ask an index for times at once: call_once lets one build them while
        // the others wait. The entries must not change afterwards, or the order would no longer
        // match them.
        std::call_once(mTimesOnce, [this]() { BuildTimes(); });
        return mTimes;
    }

private:
    void BuildTimes() const;
    mutable std::once_flag mTimesOnce;
    mutable CTimeOrder mTimes;
};

// Groups the records, given in natural name order, into streams. Frame numbers, stream numbers and
// sensor ids are all handed out in order of first appearance, so the same records give the same
// index.
std::shared_ptr<CRecordingIndex::CImpl> CRecordingIndex::CImpl::FromRecords(const std::string& folder,
                                                                            std::vector<CRecord>& records) {
    auto impl = std::make_shared<CImpl>();
    impl->folder = folder;
    std::map<std::tuple<std::string, uint32_t, unsigned int, unsigned int>, uint32_t> streamOf;
    // Seeded with the empty text at 0 to agree with the initial sensorIds table.
    std::unordered_map<std::string, uint32_t> sensorIdOf{{std::string(), 0}};
    for (CRecord& record : records) {
        if (!record.regular) {
            continue;
        }
        CEntry entry;
        entry.nameOffset = static_cast<uint32_t>(impl->names.size());
        entry.nameLength = static_cast<uint32_t>(record.name.size());
        impl->names += record.name;
        entry.fileSize = record.fileSize;
        entry.modified = record.modified;
        entry.state = static_cast<uint8_t>(record.state);
        // An unreadable file still gets an entry, so that it is listed and is not read again while
        // it stays unchanged, but it joins no stream.
        if (record.state != EFileState::eUnreadable) {
            const auto key = std::make_tuple(record.sensor, static_cast<uint32_t>(record.format),
                                             record.width, record.height);
            auto found = streamOf.find(key);
            if (found == streamOf.end()) {
                found = streamOf.emplace(key, static_cast<uint32_t>(impl->streams.size())).first;
                CStream stream;
                stream.sensor = record.sensor;
                stream.format = record.format;
                stream.width = record.width;
                stream.height = record.height;
                stream.bytesPerPixel = record.bytesPerPixel;
                impl->streams.push_back(std::move(stream));
            }
            entry.stream = found->second;
            // The entry is appended only at the end of the loop body, so the current size is the
            // number it will get.
            impl->streams[found->second].frames.push_back(impl->entries.size());
            entry.flags = static_cast<uint8_t>((record.hasFrameIndex ? eHasFrameIndex : 0) |
                                               (record.hasTimestamp ? eHasTimestamp : 0) |
                                               (record.hasCalibrationRevision ? eHasCalibrationRevision : 0));
            entry.frameIndex = record.frameIndex;
            entry.timestamp = record.timestamp;
            entry.resolution = record.resolution;
            entry.calibrationRevision = record.calibrationRevision;
            // The table size is used as the id only if the text is new; otherwise emplace leaves
            // the map alone and returns the existing id. Pushing the text only when it was
            // inserted keeps ids and table places equal.
            const auto id =
                sensorIdOf.emplace(record.sensorId, static_cast<uint32_t>(impl->sensorIds.size()));
            if (id.second) {
                impl->sensorIds.push_back(record.sensorId);
            }
            entry.sensorId = id.first->second;
        }
        impl->entries.push_back(entry);
    }
    const auto& entries = impl->entries;
    for (CStream& stream : impl->streams) {
        // Indexed frames ascending, then those without an index. FrameWithIndex does a binary
        // search that depends on this order.
        const auto before = [&entries](size_t a, size_t b) {
            const bool hasA = (entries[a].flags & eHasFrameIndex) != 0;
            const bool hasB = (entries[b].flags & eHasFrameIndex) != 0;
            if (hasA != hasB) return hasA;
            return hasA && entries[a].frameIndex < entries[b].frameIndex;
        };
        // Frames are usually named in index order already; the check spares the sort.
        if (!std::is_sorted(stream.frames.begin(), stream.frames.end(), before)) {
            std::stable_sort(stream.frames.begin(), stream.frames.end(), before);
        }
        // Done after sorting, since only then are the places final.
        for (size_t position = 0; position < stream.frames.size(); ++position) {
            impl->entries[stream.frames[position]].position = static_cast<uint32_t>(position);
        }
    }
    return impl;
}

// The reverse of FromRecords: it turns a loaded index back into records, so that Survey can take
// over unchanged files without opening them.
std::vector<CRecord> CRecordingIndex::CImpl::Records() const {
    std::vector<CRecord> records(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const CEntry& entry = entries[i];
        CRecord& record = records[i];
        record.name = Name(entry);
        // Only regular files ever become entries.
        record.regular = true;
        record.fileSize = entry.fileSize;
        record.modified = entry.modified;
        record.state = static_cast<EFileState>(entry.state);
        // An unreadable file has no stream, and its format and size keep the defaults of CRecord.
        if (entry.stream != NO_STREAM) {
            const CStream& stream = streams[entry.stream];
            record.sensor = stream.sensor;
            record.format = stream.format;
            record.width = stream.width;
            record.height = stream.height;
            record.bytesPerPixel = stream.bytesPerPixel;
        }
        record.hasFrameIndex = (entry.flags & eHasFrameIndex) != 0;
        record.frameIndex = entry.frameIndex;
        record.hasTimestamp = (entry.flags & eHasTimestamp) != 0;
        record.timestamp = entry.timestamp;
        record.sensorId = sensorIds[entry.sensorId];
        record.resolution = entry.resolution;
        record.hasCalibrationRevision = (entry.flags & eHasCalibrationRevision) != 0;
        record.calibrationRevision = entry.calibrationRevision;
    }
    return records;
}

// Little-endian throughout: magic, version, reserved word, payload size, payload checksum, payload.
// The payload: the sensor id table, the streams (with their frames in stream order), the name pool and
// one fixed-size record per file.
std::string CRecordingIndex::CImpl::Serialise() const {
    // Offsets and stream positions are left out because Deserialise derives them. Each field
    // written here is read there with the same width and in the same order.
    CWriter payload;
    payload.Put<uint32_t>(static_cast<uint32_t>(sensorIds.size()));
    for (const std::string& id : sensorIds) payload.PutText(id);
    payload.Put<uint32_t>(static_cast<uint32_t>(streams.size()));
    for (const CStream& stream : streams) {
        payload.PutText(stream.sensor);
        payload.Put<uint32_t>(static_cast<uint32_t>(stream.format));
        payload.Put<uint32_t>(stream.width);
        payload.Put<uint32_t>(stream.height);
        payload.Put<uint32_t>(stream.bytesPerPixel);
        payload.Put<uint32_t>(static_cast<uint32_t>(stream.frames.size()));
        for (size_t frame : stream.frames) payload.Put<uint32_t>(static_cast<uint32_t>(frame));
    }
    payload.Put<uint32_t>(static_cast<uint32_t>(entries.size()));
    payload.PutText(names);
    for (const CEntry& entry : entries) {
        payload.Put<uint32_t>(entry.nameLength);
        payload.Put<uint64_t>(entry.fileSize);
        // The signed time is stored by its bit pattern; the reader casts it back unchanged.
        payload.Put<uint64_t>(static_cast<uint64_t>(entry.modified));
        payload.Put<uint8_t>(entry.state);
        payload.Put<uint8_t>(entry.flags);
        payload.Put<uint16_t>(entry.calibrationRevision);
        payload.Put<uint32_t>(entry.stream);
        payload.Put<uint32_t>(entry.frameIndex);
        payload.Put<uint64_t>(entry.timestamp);
        payload.Put<uint32_t>(entry.sensorId);
        payload.Put<uint32_t>(entry.resolution);
    }
    return SealSidecar(payload.Bytes());
}

// Puts the header in front of a payload without looking into it. Size and checksum cover the
// payload only, not the header.
std::string CRecordingIndex::SealSidecar(const std::string& payload) {
    CWriter file;
    file.Bytes().assign(MAGIC, sizeof(MAGIC));
    file.Put<uint32_t>(SIDECAR_VERSION);
    file.Put<uint32_t>(0);
    file.Put<uint64_t>(payload.size());
    file.Put<uint64_t>(Checksum(payload.data(), payload.size()));
    return file.Bytes() + payload;
}

// Rebuilds an index from sidecar bytes or throws a runtime_error at the first thing that does not
// fit. Size, version and checksum are tested before the payload is parsed, and then each number
// used as a position is checked against its table, so the accessors can use them without further
// tests.
std::shared_ptr<CRecordingIndex::CImpl> CRecordingIndex::CImpl::Deserialise(const std::string& bytes,
                                                                            const std::string& folder) {
    if (bytes.size() < SIDECAR_HEADER_BYTES || bytes.compare(0, sizeof(MAGIC), MAGIC, sizeof(MAGIC)) != 0) {
        CReader::Fail("not a recording index");
    }
    if (bytes.size() > MAX_SIDECAR_BYTES) {
        CReader::Fail("larger than " + std::to_string(MAX_SIDECAR_BYTES) + " bytes");
    }
    // This reader sees the header fields only; the payload gets a reader of its own.
    CReader header(bytes.data() + sizeof(MAGIC), SIDECAR_HEADER_BYTES - sizeof(MAGIC));
    const uint32_t version = header.Get<uint32_t>("the version");
    if (version != SIDECAR_VERSION) {
        CReader::Fail("version " + std::to_string(version) + ", this library reads version " +
                      std::to_string(SIDECAR_VERSION));
    }
    header.Get<uint32_t>("the reserved word");
    const uint64_t payloadBytes = header.Get<uint64_t>("the payload size");
    const uint64_t checksum = header.Get<uint64_t>("the checksum");
    if (payloadBytes != bytes.size() - SIDECAR_HEADER_BYTES) {
        CReader::Fail("the payload is " + std::to_string(bytes.size() - SIDECAR_HEADER_BYTES) +
                      " bytes, the header says " + std::to_string(payloadBytes));
    }
    const char* data = bytes.data() + SIDECAR_HEADER_BYTES;
    if (Checksum(data, payloadBytes) != checksum) {
        CReader::Fail("the checksum does not match");
    }
    CReader in(data, payloadBytes);
    auto impl = std::make_shared<CImpl>();
    impl->folder = folder;
    // Drops the default empty text, because the stored table brings its own first item.
    impl->sensorIds.clear();
    const uint32_t idCount = in.GetCount("the sensor id count", 4);
    // Entries refer to the table even when they have no sensor id, so it needs at least one item.
    if (idCount == 0) {
        CReader::Fail("the sensor id table is empty");
    }
    impl->sensorIds.reserve(idCount);
    for (uint32_t i = 0; i < idCount; ++i)
        impl->sensorIds.push_back(in.GetText("a sensor id", MAX_NAME_BYTES));
    // A stream takes at least 24 bytes: 4 for the length of its sensor name, 16 for format, width,
    // height and bytes per pixel, and 4 for its frame count.
    const uint32_t streamCount = in.GetCount("the stream count", 24);
    impl->streams.resize(streamCount);
    for (CStream& stream : impl->streams) {
        stream.sensor = in.GetText("a sensor name", MAX_NAME_BYTES);
        stream.format = static_cast<CTiffFile::ETiffFormat>(in.Get<uint32_t>("a stream format"));
        stream.width = in.Get<uint32_t>("a stream width");
        stream.height = in.Get<uint32_t>("a stream height");
        stream.bytesPerPixel = in.Get<uint32_t>("a stream's bytes per pixel");
        const uint32_t frames = in.GetCount("a stream's frame count", 4);
        stream.frames.resize(frames);
        for (size_t& frame : stream.frames) frame = in.Get<uint32_t>("a stream's frame");
    }
    // One file record is 4 + 8 + 8 + 1 + 1 + 2 + 4 + 4 + 8 + 4 + 4 = 48 bytes, and the figure has
    // to follow any change in Serialise. The count is checked before resize allocates the entries.
    const uint32_t entryCount = in.GetCount("the file count", 48);
    impl->names = in.GetText("the file names", MAX_SIDECAR_BYTES);
    impl->entries.resize(entryCount);
    uint64_t nameOffset = 0;
    for (size_t i = 0; i < entryCount; ++i) {
        CEntry& entry = impl->entries[i];
        entry.nameLength = in.Get<uint32_t>("a file record");
        // nameOffset never passes the end of the pool, so the subtraction cannot wrap. The length
        // test must stay first, since IsFrameName reads that many bytes.
        if (entry.nameLength > impl->names.size() - nameOffset ||
            !IsFrameName(impl->names.data() + nameOffset, entry.nameLength)) {
            CReader::Fail("file " + std::to_string(i) + " has no valid name");
        }
        entry.nameOffset = static_cast<uint32_t>(nameOffset);
        nameOffset += entry.nameLength;
        entry.fileSize = in.Get<uint64_t>("a file record");
        entry.modified = static_cast<int64_t>(in.Get<uint64_t>("a file record"));
        entry.state = in.Get<uint8_t>("a file record");
        entry.flags = in.Get<uint8_t>("a file record");
        entry.calibrationRevision = in.Get<uint16_t>("a file record");
        entry.stream = in.Get<uint32_t>("a file record");
        entry.frameIndex = in.Get<uint32_t>("a file record");
        entry.timestamp = in.Get<uint64_t>("a file record");
        entry.sensorId = in.Get<uint32_t>("a file record");
        entry.resolution = in.Get<uint32_t>("a file record");
        // Being unreadable and having no stream must go together: code elsewhere looks up the
        // stream of a file once it knows that the file is not unreadable.
        const bool unreadable = entry.state == static_cast<uint8_t>(EFileState::eUnreadable);
        if (entry.state > static_cast<uint8_t>(EFileState::eTruncated) || entry.flags > 7 ||
            entry.sensorId >= idCount || (entry.stream != NO_STREAM && entry.stream >= streamCount) ||
            unreadable != (entry.stream == NO_STREAM)) {
            CReader::Fail("file " + std::to_string(i) + " has values out of range");
        }
        // Tests for descending order only, as different names such as "f7.tif" and "f07.tif" rank
        // equal. SameFiles compares by place and needs the order that the listing produces.
        if (i > 0 && RecordingFolder::NaturalLess(impl->Name(entry), impl->Name(impl->entries[i - 1]))) {
            CReader::Fail("the files are not in name order");
        }
    }
    if (nameOffset != impl->names.size() || !in.AtEnd()) {
        CReader::Fail("it holds bytes no record accounts for");
    }
    // Every file of a stream is listed by that stream exactly once, and nowhere else.
    for (uint32_t s = 0; s < streamCount; ++s) {
        CStream& stream = impl->streams[s];
        for (size_t position = 0; position < stream.frames.size(); ++position) {
            const size_t frame = stream.frames[position];
            // The range test comes first because the other two use frame as a position. A position
            // that is already set means the file was listed before.
            if (frame >= entryCount || impl->entries[frame].stream != s ||
                impl->entries[frame].position != NO_STREAM) {
                CReader::Fail("stream " + std::to_string(s) + " lists a frame that is not its own");
            }
            impl->entries[frame].position = static_cast<uint32_t>(position);
        }
    }
    // The loop above finds foreign and repeated frames; this one finds files that name a stream
    // which does not list them.
    for (size_t i = 0; i < entryCount; ++i) {
        if (impl->entries[i].stream != NO_STREAM && impl->entries[i].position == NO_STREAM) {
            CReader::Fail("file " + std::to_string(i) + " is missing from its stream");
        }
    }
    return impl;
}

// Runs once, through Times. For each stream byStream and timestamps are parallel: place i in one
// belongs to place i in the other, so a search in the plain timestamps leads directly to the
// frame.
void CRecordingIndex::CImpl::BuildTimes() const {
    mTimes.byStream.resize(streams.size());
    mTimes.timestamps.resize(streams.size());
    mTimes.medianInterval.assign(streams.size(), 0);
    for (size_t s = 0; s < streams.size(); ++s) {
        std::vector<size_t>& order = mTimes.byStream[s];
        for (size_t frame : streams[s].frames) {
            if ((entries[frame].flags & eHasTimestamp) != 0) order.push_back(frame);
        }
        const auto earlier = [this](size_t a, size_t b) {
            return entries[a].timestamp < entries[b].timestamp;
        };
        // The stable sort keeps stream order among equal timestamps, on which FrameAtOrBefore
        // relies to return the first of them.
        if (!std::is_sorted(order.begin(), order.end(), earlier)) {
            std::stable_sort(order.begin(), order.end(), earlier);
        }
        std::vector<uint64_t>& times = mTimes.timestamps[s];
        times.reserve(order.size());
        for (size_t frame : order) times.push_back(entries[frame].timestamp);
        if (times.size() >= 2) {
            std::vector<uint64_t> intervals;
            intervals.reserve(times.size() - 1);
            for (size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
            // Times 0, 10, 20, 50 give intervals 10, 10, 30 and the median 10. For an even count
            // the upper middle one is taken: 10 and 30 give 30. A stream with fewer than two
            // timestamps keeps 0.
            std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
            mTimes.medianInterval[s] = intervals[intervals.size() / 2];
        }
        mTimes.all.insert(mTimes.all.end(), order.begin(), order.end());
    }
    std::stable_sort(mTimes.all.begin(), mTimes.all.end(), [this](size_t a, size_t b) {
        const CEntry& x = entries[a];
        const CEntry& y = entries[b];
        // Stream and position settle equal timestamps. No two frames share both, so the order is
        // fully determined.
        return std::tie(x.timestamp, x.stream, x.position) < std::tie(y.timestamp, y.stream, y.position);
    });
}

namespace {

// Reads the sidecar of the folder; null when there is none or it is not a regular file. Its
// modification time goes to `stamp`.
std::unique_ptr<std::string> ReadSidecar(const std::string& folder, int64_t& stamp) {
    const std::string path = folder + "/" + CRecordingIndex::SIDECAR_FILE_NAME;
    // Non-blocking and no links: a FIFO or a link to a device in its place must not hang or mislead.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status {};
    std::unique_ptr<std::string> bytes;
    // Type, size and time come from the open descriptor, so they describe the very file that is
    // read even if another one takes its name meanwhile. The size is checked before memory is set
    // aside for it.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<uint64_t>(status.st_size) <= MAX_SIDECAR_BYTES) {
        stamp = Nanoseconds(status.st_mtim);
        bytes = std::make_unique<std::string>(static_cast<size_t>(status.st_size), '\0');
        size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t got =
                ::pread(descriptor, &(*bytes)[done], bytes->size() - done, static_cast<off_t>(done));
            // An interrupted read is repeated; any other error or an early end stops the loop.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // Keeps only what was read. A file that came up short then fails the payload size test in
        // Deserialise.
        bytes->resize(done);
    }
    ::close(descriptor);
    return bytes;
}

// Compares place by place, which works because both lists are in natural name order. Headers are
// not compared, as Survey copies them wherever name, size and time agree.
bool SameFiles(const std::vector<CRecord>& records, const std::vector<CRecord>& previous) {
    if (records.size() != previous.size()) return false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].name != previous[i].name || records[i].fileSize != previous[i].fileSize ||
            records[i].modified != previous[i].modified) {
            return false;
        }
    }
    return true;
}

// Lists and stats the folder's frame files and reads the headers of those `previous` does not hold
// with the same size and modification time.
std::vector<CRecord> Survey(const std::string& folder, const std::vector<CRecord>& previous) {
    const std::vector<std::string> names = ListFrameNames(folder);
    // Points into previous, which must therefore stay unchanged while the map is in use.
    std::unordered_map<std::string, const CRecord*> known;
    known.reserve(previous.size());
    for (const CRecord& record : previous) known.emplace(record.name, &record);
    // Sized up front so that each worker writes to its own slot and nothing is reallocated while
    // the threads run.
    std::vector<CRecord> records(names.size());
    const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor < 0) {
        throw std::runtime_error("recording index: cannot open " + folder + ": " + std::strerror(errno));
    }
    ParallelFor(names.size(), [&](size_t i) {
        CRecord& record = records[i];
        struct stat status {};
        // Links are followed, so a link to a regular file counts as a frame. A file that vanished
        // after the listing fails here and is dropped below.
        if (::fstatat(folderDescriptor, names[i].c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode)) {
            record.name = names[i];
            return;
        }
        const auto found = known.find(names[i]);
        if (found != known.end() && found->second->fileSize == static_cast<uint64_t>(status.st_size) &&
            found->second->modified == Nanoseconds(status.st_mtim)) {
            // Copies the whole earlier record, including an unreadable state, so a bad file is not
            // tried again until its size or time changes.
            record = *found->second;
            return;
        }
        record.name = names[i];
        record.regular = true;
        record.fileSize = static_cast<uint64_t>(status.st_size);
        record.modified = Nanoseconds(status.st_mtim);
        ReadRecord(folder, record);
    });
    ::close(folderDescriptor);
    // Done after the threads have finished; remove_if keeps the order of the remaining records.
    records.erase(std::remove_if(records.begin(), records.end(), [](const CRecord& r) { return !r.regular; }),
                  records.end());
    return records;
}

// Writes the sidecar when `write`, then stamps it with the folder's modification time when nothing
// else changed the folder since `before` (taken before it was listed). True when the sidecar on disk
// describes the index.
bool Persist(const std::string& folder, const std::string& bytes, bool write, int64_t before) {
    const std::string path = folder + "/" + CRecordingIndex::SIDECAR_FILE_NAME;
    // Must be read before the sidecar is written, as replacing a file in the folder changes the
    // folder's own time.
    const bool changedMeanwhile = FolderModified(folder) != before;
    if (write) {
        // The sidecar is a cache: losing it to a power cut costs a rebuild, so it is not flushed.
        CAtomicFile file(path);
        // On failure, in a folder without write permission for example, the caller still gets its
        // index; only SidecarCurrent is false and the next Open has to do the work again.
        if (!file.Open() || !file.Write(bytes) || !file.Commit(CAtomicFile::ESync::eNone)) {
            return false;
        }
    }
    // Read again after the write, so the stamp includes the folder change that the write itself
    // caused.
    const int64_t after = FolderModified(folder);
    if (changedMeanwhile || !Trustworthy(after) || !WaitUntilPast(after)) {
        // Written but not stamped: the next Open compares the files one by one.
        return true;
    }
    // 12500000000 splits into 12 s and 500000000 ns. The access time is left alone. Setting a
    // file's times does not change its folder's time, so the two agree until an entry is added,
    // removed or renamed.
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {static_cast<time_t>(after / 1000000000), static_cast<long>(after % 1000000000)}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

}  // namespace

std::shared_ptr<CRecordingIndex::CImpl> CRecordingIndex::CImpl::LoadSidecar(const std::string& folder,
                                                                            int64_t& stamp) {
    // stamp is set only if the sidecar could be opened and is a regular file of acceptable size.
    const std::unique_ptr<std::string> bytes = ReadSidecar(folder, stamp);
    if (bytes == nullptr) {
        return nullptr;
    }
    try {
        return CRecordingIndex::CImpl::Deserialise(*bytes, folder);
    } catch (const std::runtime_error&) {
        // A damaged or foreign sidecar is rebuilt, not reported: it is a cache.
        return nullptr;
    }
}

// Returns a loaded index at once if the folder's time proves enough; otherwise it surveys the
// files and reuses what the sidecar already knows about them. A missing folder, or a path that is
// not one, throws. With rebuild the sidecar is ignored and each header is read.
std::shared_ptr<CRecordingIndex::CImpl> CRecordingIndex::CImpl::Open(const std::string& given, EVerify verify,
                                                                     bool rebuild) {
    // "rec/" and "rec" are one folder; its frames' paths should not read "rec//depth_0.tif".
    const size_t last = given.find_last_not_of('/');
    // A path of nothing but slashes keeps one, so the root folder stays the root; an empty path
    // stays empty and fails the stat below.
    const std::string folder = last == std::string::npos ? given.substr(0, 1) : given.substr(0, last + 1);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        throw std::runtime_error("recording index: cannot open " + given + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        throw std::runtime_error("recording index: " + given + " is not a folder");
    }
    CTiffFile::Initialize();
    // Taken before the listing, so that Persist can tell whether the folder changed while it was
    // surveyed.
    const int64_t before = Nanoseconds(status.st_mtim);
    int64_t stamp = 0;
    std::shared_ptr<CRecordingIndex::CImpl> loaded = rebuild ? nullptr : LoadSidecar(folder, stamp);
    // Equal times mean that no entry came or went since Persist stamped the sidecar. Rewriting a
    // frame in place does not change the folder's time, which is why only eFolder may take this
    // path and eFiles goes on to compare each file.
    if (loaded != nullptr && verify == CRecordingIndex::EVerify::eFolder && stamp == before &&
        Trustworthy(before)) {
        loaded->origin = CRecordingIndex::EOrigin::eLoaded;
        loaded->sidecarCurrent = true;
        return loaded;
    }
    // A folder changed within the current clock tick could change again unseen under the same
    // time; waiting for the tick to pass first keeps every later change visible.
    WaitUntilPast(before);
    const std::vector<CRecord> previous = loaded != nullptr ? loaded->Records() : std::vector<CRecord>();
    std::vector<CRecord> records = Survey(folder, previous);
    // Decides between keeping the loaded index and grouping anew. One added, removed or changed
    // file is enough to regroup, though only the headers of new or changed files were read.
    const bool unchanged = loaded != nullptr && SameFiles(records, previous);
    std::shared_ptr<CRecordingIndex::CImpl> impl =
        unchanged ? loaded : CRecordingIndex::CImpl::FromRecords(folder, records);
    impl->origin = unchanged           ? CRecordingIndex::EOrigin::eLoaded
                   : loaded != nullptr ? CRecordingIndex::EOrigin::eUpdated
                                       : CRecordingIndex::EOrigin::eBuilt;
    // Without changes nothing is serialised or written; Persist then only tries to renew the
    // stamp, so that the next Open can take the short path.
    impl->sidecarCurrent = Persist(folder, unchanged ? std::string() : impl->Serialise(), !unchanged, before);
    return impl;
}

CRecordingIndex CRecordingIndex::Open(const std::string& folder, EVerify verify) {
    return CRecordingIndex(CImpl::Open(folder, verify, false));
}

CRecordingIndex CRecordingIndex::Build(const std::string& folder) {
    // An earlier sidecar is not consulted here, but it is replaced by the new one.
    return CRecordingIndex(CImpl::Open(folder, EVerify::eFiles, true));
}

// An empty CImpl instead of a null pointer lets all accessors of a default index work: no files,
// no streams and an empty folder name.
CRecordingIndex::CRecordingIndex() : mImpl(std::make_shared<CImpl>()) {}
CRecordingIndex::CRecordingIndex(std::shared_ptr<const CImpl> impl) : mImpl(std::move(impl)) {}
CRecordingIndex::~CRecordingIndex() = default;
// Copies share one CImpl, so copying is cheap and a time order built through one copy serves the
// others.
CRecordingIndex::CRecordingIndex(const CRecordingIndex& other) = default;
CRecordingIndex& CRecordingIndex::operator=(const CRecordingIndex& other) = default;
// A moved-from index has a null mImpl and may only be assigned to or destroyed.
CRecordingIndex::CRecordingIndex(CRecordingIndex&& other) noexcept = default;
CRecordingIndex& CRecordingIndex::operator=(CRecordingIndex&& other) noexcept = default;

const std::string& CRecordingIndex::Folder() const { return mImpl->folder; }
CRecordingIndex::EOrigin CRecordingIndex::Origin() const { return mImpl->origin; }

const char* CRecordingIndex::OriginName(EOrigin origin) {
    switch (origin) {
        case EOrigin::eLoaded:
            return "loaded";
        case EOrigin::eUpdated:
            return "updated";
        case EOrigin::eBuilt:
            return "built";
    }
    return "";
}

const char* CRecordingIndex::StateName(EFileState state) {
    switch (state) {
        case EFileState::eReadable:
            return "readable";
        case EFileState::eUnreadable:
            return "unreadable";
        case EFileState::eTruncated:
            return "truncated";
    }
    return "";
}
bool CRecordingIndex::SidecarCurrent() const { return mImpl->sidecarCurrent; }
size_t CRecordingIndex::FrameCount() const { return mImpl->entries.size(); }
const std::vector<CRecordingIndex::CStream>& CRecordingIndex::Streams() const { return mImpl->streams; }

CRecordingIndex::CFrame CRecordingIndex::Frame(size_t frame) const {
    // Throws std::out_of_range for a frame number past the end.
    const CEntry& entry = mImpl->entries.at(frame);
    CFrame result;
    result.file = mImpl->Name(entry);
    result.fileSize = entry.fileSize;
    result.modifiedNanoseconds = entry.modified;
    result.state = static_cast<EFileState>(entry.state);
    // Spelled out because the 32-bit marker would otherwise widen to an ordinary looking number
    // instead of NOT_FOUND.
    result.stream = entry.stream == NO_STREAM ? NOT_FOUND : entry.stream;
    result.position = entry.position == NO_STREAM ? NOT_FOUND : entry.position;
    result.hasFrameIndex = (entry.flags & eHasFrameIndex) != 0;
    result.frameIndex = entry.frameIndex;
    result.hasTimestamp = (entry.flags & eHasTimestamp) != 0;
    result.timestamp = entry.timestamp;
    result.sensorId = mImpl->sensorIds[entry.sensorId];
    result.resolution = entry.resolution;
    result.hasCalibrationRevision = (entry.flags & eHasCalibrationRevision) != 0;
    result.calibrationRevision = entry.calibrationRevision;
    return result;
}

std::string CRecordingIndex::Path(size_t frame) const {
    return mImpl->folder + "/" + mImpl->Name(mImpl->entries.at(frame));
}

std::string CRecordingIndex::CStream::Name() const {
    const std::string name = CTiffFile::FormatName(format);
    // A format without a name shows as its number, so the result never ends in a bare slash.
    return sensor + "/" + (name.empty() ? std::to_string(static_cast<uint32_t>(format)) : name);
}

// Accepts the sensor with the format's name or number, each with or without the size: "cam/3" and
// "cam/3/640x480" both find a 640x480 stream of format 3. Without the size the result can hold
// several streams that differ only in size.
std::vector<size_t> CRecordingIndex::FindStreams(const std::string& name) const {
    std::vector<size_t> found;
    for (size_t s = 0; s < mImpl->streams.size(); ++s) {
        const CStream& stream = mImpl->streams[s];
        const std::string byNumber =
            stream.sensor + "/" + std::to_string(static_cast<uint32_t>(stream.format));
        const std::string size = "/" + std::to_string(stream.width) + "x" + std::to_string(stream.height);
        for (const std::string& candidate : {stream.Name(), byNumber}) {
            if (name == candidate || name == candidate + size) {
                found.push_back(s);
                // One match is enough; going on could add the stream twice when its name is
                // already the number.
                break;
            }
        }
    }
    return found;
}

// The position counts in stream order, while the result is a frame number valid for Frame and
// Path.
size_t CRecordingIndex::FrameAt(size_t stream, size_t position) const {
    if (stream >= mImpl->streams.size() || position >= mImpl->streams[stream].frames.size()) {
        return NOT_FOUND;
    }
    return mImpl->streams[stream].frames[position];
}

size_t CRecordingIndex::FrameWithIndex(size_t stream, uint32_t frameIndex) const {
    if (stream >= mImpl->streams.size()) {
        return NOT_FOUND;
    }
    const std::vector<size_t>& frames = mImpl->streams[stream].frames;
    const auto& entries = mImpl->entries;
    // Frames with an index come first, ascending: the predicate splits the stream in two.
    const auto found =
        std::partition_point(frames.begin(), frames.end(), [&entries, frameIndex](size_t frame) {
            return (entries[frame].flags & eHasFrameIndex) != 0 && entries[frame].frameIndex < frameIndex;
        });
    // With indices 3, 5, 5, 9 a search for 5 stops at the first 5. A search for 6 stops at 9,
    // which is not equal, and finds nothing. The flag is tested because a frame without an index
    // still holds a number in that field.
    if (found == frames.end() || (entries[*found].flags & eHasFrameIndex) == 0 ||
        entries[*found].frameIndex != frameIndex) {
        return NOT_FOUND;
    }
    return *found;
}

size_t CRecordingIndex::FrameAtOrBefore(size_t stream, uint64_t timestamp) const {
    if (stream >= mImpl->streams.size()) {
        return NOT_FOUND;
    }
    const CImpl::CTimeOrder& times = mImpl->Times();
    const std::vector<uint64_t>& stamps = times.timestamps[stream];
    // For stamps 10, 20, 20, 30 and the time 25 this points to 30. The value before it is 20, and
    // the second search goes back to the first 20. A time before 10 finds nothing.
    auto found = std::upper_bound(stamps.begin(), stamps.end(), timestamp);
    if (found == stamps.begin()) {
        return NOT_FOUND;
    }
    found = std::lower_bound(stamps.begin(), found, *(found - 1));
    return times.byStream[stream][static_cast<size_t>(found - stamps.begin())];
}

// The reference stays valid as long as this index or a copy of it holds the same data.
const std::vector<size_t>& CRecordingIndex::TimeOrder() const { return mImpl->Times().all; }

uint64_t CRecordingIndex::MedianInterval(size_t stream) const {
    // 0 also for a stream number out of range, so callers can treat it as no interval known.
    return stream < mImpl->streams.size() ? mImpl->Times().medianInterval[stream] : 0;
}

// Makes one set per timestamped frame of the first stream, in time order, with the nearest frame
// of each other stream in the order given. Each set chooses on its own, so a frame of a faster
// first stream can share its partner with its neighbour.
std::vector<CRecordingIndex::CSyncSet> CRecordingIndex::Synchronised(const std::vector<size_t>& streams,
                                                                     double tolerance, bool partial) const {
    if (streams.empty()) {
        throw std::invalid_argument("recording index: no streams to synchronise");
    }
    for (size_t stream : streams) {
        if (stream >= mImpl->streams.size()) {
            throw std::invalid_argument("recording index: no stream " + std::to_string(stream) +
                                        " (there are " + std::to_string(mImpl->streams.size()) + ")");
        }
    }
    const CImpl::CTimeOrder& times = mImpl->Times();
    // A negative tolerance asks for the default, half the shortest median interval: medians of 33
    // and 50 give 16.5. If no stream has a median it is 0, and only equal timestamps match.
    if (tolerance < 0.0) {
        uint64_t smallest = 0;
        for (size_t stream : streams) {
            const uint64_t median = times.medianInterval[stream];
            if (median > 0 && (smallest == 0 || median < smallest)) smallest = median;
        }
        tolerance = static_cast<double>(smallest) / 2.0;
    }
    std::vector<CSyncSet> sets;
    for (size_t reference : times.byStream[streams[0]]) {
        const uint64_t at = mImpl->entries[reference].timestamp;
        CSyncSet set;
        set.timestamp = at;
        set.frames.push_back(reference);
        uint64_t earliest = at;
        uint64_t latest = at;
        bool complete = true;
        for (size_t k = 1; k < streams.size(); ++k) {
            const std::vector<uint64_t>& stamps = times.timestamps[streams[k]];
            const auto after = std::lower_bound(stamps.begin(), stamps.end(), at);
            auto nearest = stamps.end();
            if (after != stamps.end()) nearest = after;
            // The candidates are the first stamp not before at and the one just before it; on a
            // tie the earlier wins. For 100 between 90 and 110 both are 10 away and 90 is taken.
            // When no later stamp exists the first test decides, so *after is not read past the
            // end.
            if (after != stamps.begin() && (nearest == stamps.end() || at - *(after - 1) <= *after - at)) {
                nearest = after - 1;
            }
            // The smaller value is subtracted from the larger because unsigned stamps would wrap
            // the other way round.
            const uint64_t distance =
                nearest == stamps.end() ? 0 : (*nearest > at ? *nearest - at : at - *nearest);
            if (nearest == stamps.end() || static_cast<double>(distance) > tolerance) {
                // The gap is filled with NOT_FOUND so that place k in frames still belongs to
                // streams[k].
                set.frames.push_back(NOT_FOUND);
                complete = false;
                continue;
            }
            set.frames.push_back(times.byStream[streams[k]][static_cast<size_t>(nearest - stamps.begin())]);
            earliest = std::min(earliest, *nearest);
            latest = std::max(latest, *nearest);
        }
        // Covers only the frames found: stamps 100, 97 and 104 give 7. A set with nothing but its
        // first frame has a spread of 0.
        set.spread = latest - earliest;
        // Incomplete sets are kept only when partial is set, and callers that ask for them must
        // expect NOT_FOUND among the frames.
        if (complete || partial) {
            sets.push_back(std::move(set));
        }
    }
    return sets;
}

std::string CRecordingIndex::Serialise() const { return mImpl->Serialise(); }

// Unlike Open, this passes a parse error on as a runtime_error. The folder is only remembered for
// building paths and is not looked at, and neither files nor times are compared.
CRecordingIndex CRecordingIndex::Deserialise(const std::string& bytes, const std::string& folder) {
    return CRecordingIndex(CImpl::Deserialise(bytes, folder));
}

}  // namespace TovCommon
