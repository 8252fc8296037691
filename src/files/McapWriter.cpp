/*
 * Writes timestamped messages into an MCAP file of optionally compressed chunks and closes it with
 * a summary that lets readers seek. A message is appended to an in-memory chunk; a full chunk goes
 * out together with its message indexes, while large messages in uncompressed files go out at once
 * from the caller's memory. Every write passes through one Emit, which advances the file offset
 * and, for most data, the running CRC. Schemas and channels must be added before the messages that
 * use them. Close must be called to write the last chunk and the summary and to commit the file.
 */
#include <TovCommon/McapWriter.h>

#include <zlib.h>

#include <lz4frame.h>
#include <sys/uio.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Crc32.h"

namespace TovCommon {
namespace {

const char* const COMPONENT = "MCAP writer";
const unsigned char MAGIC[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

enum EOpcode : uint8_t {
    eHeader = 0x01,
    eFooter = 0x02,
    eSchema = 0x03,
    eChannel = 0x04,
    eMessage = 0x05,
    eChunk = 0x06,
    eMessageIndex = 0x07,
    eChunkIndex = 0x08,
    eStatistics = 0x0B,
    eSummaryOffset = 0x0E,
    eDataEnd = 0x0F,
};

// In uncompressed files, messages of this size or more are written from the caller's memory.
const uint64_t DIRECT_MESSAGE_SIZE = 64u << 10;
// zstd's fastest levels still compress depth frames well; the writer's job is to keep up with a camera.
const int ZSTD_LEVEL = 1;

// Little-endian record fields appended to a byte buffer.
class CBytes {
public:
    // Holds a reference, so the buffer must outlive this object. Several may be made over one
    // buffer in turn, each appending where the last stopped.
    explicit CBytes(std::vector<unsigned char>& bytes) : mBytes(bytes) {}
    void U8(uint8_t value) { mBytes.push_back(value); }
    void U16(uint16_t value) { Little(value, 2); }
    void U32(uint32_t value) { Little(value, 4); }
    void U64(uint64_t value) { Little(value, 8); }
    void Raw(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        mBytes.insert(mBytes.end(), bytes, bytes + size);
    }
    // The text is preceded by its byte length as a uint32 and has no terminator, so "zstd" takes 8
    // bytes.
    void String(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        Raw(text.data(), text.size());
    }
    // Opens a record; Close fills in its length once its fields are appended.
    size_t Open(uint8_t opcode) {
        U8(opcode);
        U64(0);
        // Returns an index and not a pointer, because later appends may reallocate the buffer.
        // Opened at size 100, the opcode lies at 100, the length at 101 to 108, and 109 is
        // returned.
        return mBytes.size();
    }
    // The length counts the content only, not the 9 bytes of opcode and length. With content from
    // 109 and a buffer of 129 bytes, 20 is written at 101.
    void Close(size_t contentStart) { Patch(contentStart - 8, mBytes.size() - contentStart, 8); }
    // A uint32 byte length in front of an array or map; PatchLength fills it in.
    size_t OpenLength() {
        U32(0);
        return mBytes.size();
    }
    // Ends what OpenLength began. The count is in bytes, not entries, and leaves out its own four
    // bytes; an empty map gives 0.
    void CloseLength(size_t start) { Patch(start - 4, mBytes.size() - start, 4); }
    size_t Size() const { return mBytes.size(); }

private:
    void Little(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // The lowest byte goes first whatever the host's byte order: 0x0102 in two bytes
            // becomes 02 01.
            mBytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
    }
    void Patch(size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            mBytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    std::vector<unsigned char>& mBytes;
};

struct CSchema {
    std::string name;
    std::string encoding;
    std::string data;
    // Set once the record has gone into a chunk, so that channels sharing a schema do not repeat
    // it there.
    bool written = false;
};

struct CChannel {
    // 0 means no schema; any other value is one more than the index into the schemas vector.
    uint16_t schema = 0;
    std::string topic;
    std::string encoding;
    std::map<std::string, std::string> metadata;
    bool written = false;
    uint64_t messages = 0;
};

// What Close needs to know of a chunk already written; one is kept in memory per chunk until then.
// The offset is that of the chunk's opcode byte, and the length includes the 9 bytes of opcode and
// length field.
struct CChunkIndex {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::vector<std::pair<uint16_t, uint64_t>> messageIndexOffsets;
    uint64_t messageIndexLength = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
};

}  // namespace

struct CMcapWriter::CImpl {
    CImpl(const std::string& path, const COptions& chosen) : target(path), file(path), options(chosen) {}

    [[noreturn]] void Fail(const std::string& what) {
        // Set before the throw so that the writer stays failed even if the caller catches the
        // exception. After a partial write, offsets and CRC no longer match the file, and nothing
        // may be appended.
        failed = true;
        throw std::runtime_error(std::string(COMPONENT) + ": cannot write " + target + ": " + what);
    }
    // Takes errno as read right after the failing call. An error of 0 is reported as an I/O error,
    // so that the message does not say success.
    void FailSystem(int error) { Fail(std::strerror(error != 0 ? error : EIO)); }

    // Appends to the file, keeping the running CRC of the data section while it lasts.
    void Emit(const iovec* parts, size_t count) {
        if (failed) {
            Fail("an earlier write failed");
        }
        if (!file.WriteVector(parts, count)) {
            FailSystem(errno);
        }
        // The CRC and offset advance only after the write succeeded, and over the pieces in file
        // order, since a CRC depends on the order of its bytes.
        for (size_t i = 0; i < count; ++i) {
            if (inDataSection) {
                dataCrc = Crc32(dataCrc, parts[i].iov_base, parts[i].iov_len);
            }
            offset += parts[i].iov_len;
        }
    }
    void Emit(const std::vector<unsigned char>& bytes) {
        iovec piece{const_cast<unsigned char*>(bytes.data()), bytes.size()};
        Emit(&piece, 1);
    }

    // Puts the schema and channel records a channel's messages need in front of its first message.
    void DeclareChannel(uint16_t id, std::vector<unsigned char>& into) {
        CChannel& channel = channels[id];
        if (channel.written) {
            return;
        }
        CBytes bytes(into);
        // The schema record comes before the channel record that refers to it. Ids start at 1,
        // hence the index of id minus 1.
        if (channel.schema != 0 && !schemas[channel.schema - 1].written) {
            AppendSchema(bytes, channel.schema);
            schemas[channel.schema - 1].written = true;
        }
        AppendChannel(bytes, id);
        channel.written = true;
    }

    void AppendSchema(CBytes& bytes, uint16_t id) const {
        const CSchema& schema = schemas[id - 1];
        const size_t record = bytes.Open(eSchema);
        bytes.U16(id);
        bytes.String(schema.name);
        bytes.String(schema.encoding);
        bytes.String(schema.data);
        bytes.Close(record);
    }

    void AppendChannel(CBytes& bytes, uint16_t id) const {
        const CChannel& channel = channels[id];
        const size_t record = bytes.Open(eChannel);
        bytes.U16(id);
        bytes.U16(channel.schema);
        bytes.String(channel.topic);
        bytes.String(channel.encoding);
        const size_t map = bytes.OpenLength();
        for (const auto& entry : channel.metadata) {
            bytes.String(entry.first);
            bytes.String(entry.second);
        }
        bytes.CloseLength(map);
        bytes.Close(record);
    }

    static void AppendMessageHeader(CBytes& bytes, uint16_t channel, uint32_t sequence, uint64_t logTime,
                                    uint64_t publishTime, uint64_t dataSize) {
        bytes.U8(eMessage);
        // The length is known beforehand, so it is written directly and not patched by Close: with
        // WriteDirect the payload never enters this buffer. For 100 bytes of data it is 122, and
        // the header takes 31 bytes in all.
        bytes.U64(2 + 4 + 8 + 8 + dataSize);
        bytes.U16(channel);
        bytes.U32(sequence);
        bytes.U64(logTime);
        bytes.U64(publishTime);
    }

    void NoteMessage(uint16_t channel, uint64_t logTime, uint64_t chunkOffset) {
        // The first message of a chunk sets both times, whatever the previous chunk left in them.
        // Later ones only widen the range, so messages may arrive out of time order.
        if (chunkMessages == 0 || logTime < chunkStart) {
            chunkStart = logTime;
        }
        if (chunkMessages == 0 || logTime > chunkEnd) {
            chunkEnd = logTime;
        }
        ++chunkMessages;
        // A linear search over the channels that have messages in this chunk; a channel gets its
        // entry with its first message.
        auto found = std::find_if(chunkIndexes.begin(), chunkIndexes.end(),
                                  [channel](const auto& entry) { return entry.first == channel; });
        if (found == chunkIndexes.end()) {
            chunkIndexes.emplace_back(channel, std::vector<std::pair<uint64_t, uint64_t>>());
            found = chunkIndexes.end() - 1;
        }
        found->second.emplace_back(logTime, chunkOffset);
        ++channels[channel].messages;
        if (messageCount == 0 || logTime < fileStart) {
            fileStart = logTime;
        }
        if (messageCount == 0 || logTime > fileEnd) {
            fileEnd = logTime;
        }
        ++messageCount;
    }

    const std::string& CompressionText() const {
        static const std::string names[] = {"", "zstd", "lz4"};
        // The enum's value is the index, so the order of the names must follow the enum's
        // declaration. CompressionName serves the options' names and is separate from this text,
        // which goes into the file.
        return names[static_cast<int>(options.compression)];
    }

    // A zstd context of the writer's level that splits a chunk among worker threads where the library
    // was built with them (Debian's is): one core alone compresses a camera's frames slower than it
    // delivers them.
    bool CreateZstd() {
        zstd = ZSTD_createCCtx();
        // On failure the context may already exist. It is left for the destructor to free, and the
        // caller marks the writer as failed, so it is not used for another chunk.
        if (zstd == nullptr ||
            ZSTD_isError(ZSTD_CCtx_setParameter(zstd, ZSTD_c_compressionLevel, ZSTD_LEVEL)) != 0) {
            return false;
        }
        // The core count may be reported as 0, which becomes one worker; 16 cores give four. The
        // result of setting the workers is ignored, because a zstd built without threads refuses
        // it and still compresses on the calling thread.
        const unsigned cores = std::thread::hardware_concurrency();
        (void)ZSTD_CCtx_setParameter(zstd, ZSTD_c_nbWorkers,
                                     static_cast<int>(std::min(4u, std::max(1u, cores))));
        return true;
    }

    // The chunk's records compressed into the first compressedSize bytes of `compressed` (which only
    // grows, so that it is not zero-filled again for every chunk); false when the codec failed.
    bool Compress(const unsigned char* records, size_t size) {
        if (options.compression == ECompression::eZstd) {
            // Created with the first chunk that needs it, then reused: zstd keeps the parameters
            // in the context from one frame to the next.
            if (zstd == nullptr && !CreateZstd()) {
                return false;
            }
            compressed.resize(std::max(compressed.size(), ZSTD_compressBound(size)));
            // Holds either a size or an error code until the check below. The buffer may be larger
            // than the result, so users must take this size and not that of the vector.
            compressedSize = ZSTD_compress2(zstd, compressed.data(), compressed.size(), records, size);
            return ZSTD_isError(compressedSize) == 0;
        }
        LZ4F_preferences_t preferences;
        std::memset(&preferences, 0, sizeof(preferences));
        // Stores the uncompressed size in the LZ4 frame header; the other preferences stay zero,
        // which selects the library's defaults.
        preferences.frameInfo.contentSize = size;
        compressed.resize(std::max(compressed.size(), LZ4F_compressFrameBound(size, &preferences)));
        compressedSize =
            LZ4F_compressFrame(compressed.data(), compressed.size(), records, size, &preferences);
        return LZ4F_isError(compressedSize) == 0;
    }

    // Writes the chunk whose uncompressed records are the pieces (CRC given), then its message indexes.
    void EmitChunk(const iovec* records, size_t count, uint64_t uncompressedSize, uint32_t crc) {
        const std::string& compression = CompressionText();
        const bool packed = options.compression != ECompression::eNone;
        if (packed) {
            // Compressed chunks are always built in the chunk buffer: one piece.
            if (!Compress(static_cast<const unsigned char*>(records[0].iov_base), records[0].iov_len)) {
                Fail("the " + compression + " compression of a chunk failed");
            }
        }
        const uint64_t storedSize = packed ? compressedSize : uncompressedSize;
        CChunkIndex index;
        index.start = chunkStart;
        index.end = chunkEnd;
        // Taken before Emit, while the offset still points to where this chunk will begin.
        index.offset = offset;
        index.compressedSize = storedSize;
        index.uncompressedSize = uncompressedSize;
        chunkHeader.clear();
        CBytes header(chunkHeader);
        header.U8(eChunk);
        // The length of the content after this field: the fixed fields, the compression text with
        // its 4-byte length, and the stored records. For zstd and 1000 stored bytes it is 44 +
        // 1000 = 1044.
        header.U64(8 + 8 + 8 + 4 + 4 + compression.size() + 8 + storedSize);
        header.U64(chunkStart);
        header.U64(chunkEnd);
        header.U64(uncompressedSize);
        // Covers the uncompressed records even when they are stored compressed, so a reader checks
        // it after unpacking.
        header.U32(crc);
        header.String(compression);
        header.U64(storedSize);
        index.length = chunkHeader.size() + storedSize;

        // The message indexes follow the chunk in the same write.
        std::sort(chunkIndexes.begin(), chunkIndexes.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        indexBytes.clear();
        CBytes bytes(indexBytes);
        const uint64_t indexStart = index.offset + index.length;
        for (const auto& entry : chunkIndexes) {
            // Absolute file offset of this channel's index record. A first record with one message
            // takes 9 + 2 + 4 + 16 = 31 bytes, so the second channel's begins at indexStart + 31.
            index.messageIndexOffsets.emplace_back(entry.first, indexStart + bytes.Size());
            const size_t record = bytes.Open(eMessageIndex);
            bytes.U16(entry.first);
            const size_t array = bytes.OpenLength();
            for (const auto& message : entry.second) {
                // Log time, then the message record's offset within the uncompressed records, not
                // within the file.
                bytes.U64(message.first);
                bytes.U64(message.second);
            }
            bytes.CloseLength(array);
            bytes.Close(record);
        }
        index.messageIndexLength = indexBytes.size();

        pieces.clear();
        pieces.push_back({chunkHeader.data(), chunkHeader.size()});
        if (packed) {
            pieces.push_back({compressed.data(), compressedSize});
            pieces.push_back({indexBytes.data(), indexBytes.size()});
            // Here Emit computes the data section's CRC itself: it needs the compressed bytes, and
            // the CRC at hand is of the uncompressed ones.
            Emit(pieces.data(), pieces.size());
        } else {
            // The data section's CRC extends over the records by their CRC, not by a second pass.
            pieces.insert(pieces.end(), records, records + count);
            pieces.push_back({indexBytes.data(), indexBytes.size()});
            // Keeps Emit from reading the records again for the CRC; the offset still advances.
            // The three steps below then extend the CRC in file order: header, records, indexes.
            // If Emit throws, the flag stays false, which does no harm because a failed writer
            // emits nothing more.
            inDataSection = false;
            Emit(pieces.data(), pieces.size());
            inDataSection = true;
            dataCrc = Crc32(dataCrc, chunkHeader.data(), chunkHeader.size());
            // zlib derives the CRC of two joined byte runs from their separate CRCs and the length
            // of the second, so the length must be that of the records alone.
            dataCrc =
                static_cast<uint32_t>(crc32_combine(dataCrc, crc, static_cast<z_off_t>(uncompressedSize)));
            dataCrc = Crc32(dataCrc, indexBytes.data(), indexBytes.size());
        }
        chunks.push_back(std::move(index));
        // Resets the per-chunk notes only. The chunk buffer is cleared by the callers, since the
        // pieces written here point into it.
        chunkIndexes.clear();
        chunkMessages = 0;
    }

    void FlushChunk() {
        if (chunk.empty()) {
            return;
        }
        const iovec records{chunk.data(), chunk.size()};
        EmitChunk(&records, 1, chunk.size(), Crc32(0, chunk.data(), chunk.size()));
        chunk.clear();
    }

    void Write(uint16_t id, uint32_t sequence, uint64_t logTime, uint64_t publishTime, const CPiece* data,
               size_t count) {
        // Checked here as well as in Emit, because a small message would otherwise be buffered
        // without any error until the next flush.
        if (failed) {
            Fail("an earlier write failed");
        }
        if (id >= channels.size()) {
            throw std::invalid_argument(std::string(COMPONENT) + ": no channel " + std::to_string(id));
        }
        uint64_t dataSize = 0;
        for (size_t i = 0; i < count; ++i) {
            dataSize += data[i].size;
        }
        // Compressed files never take this path: the codec needs all records in one contiguous
        // buffer.
        if (options.compression == ECompression::eNone && dataSize >= DIRECT_MESSAGE_SIZE) {
            WriteDirect(id, sequence, logTime, publishTime, data, count, dataSize);
            return;
        }
        // The order matters: the declarations may lengthen the chunk, and only afterwards is its
        // size the offset at which the message record begins, which is what the index must hold.
        DeclareChannel(id, chunk);
        NoteMessage(id, logTime, chunk.size());
        CBytes bytes(chunk);
        AppendMessageHeader(bytes, id, sequence, logTime, publishTime, dataSize);
        for (size_t i = 0; i < count; ++i) {
            bytes.Raw(data[i].data, data[i].size);
        }
        // Tested after appending, so a chunk may exceed the chosen size by up to one message, and
        // a message is never split between chunks.
        if (chunk.size() >= options.chunkSize) {
            FlushChunk();
        }
    }

    // A large message in an uncompressed file closes the open chunk: the chunk's records so far and the
    // message's header are written from the chunk buffer, the payload straight from the caller's pieces,
    // so that it is never copied.
    void WriteDirect(uint16_t id, uint32_t sequence, uint64_t logTime, uint64_t publishTime,
                     const CPiece* data, size_t count, uint64_t dataSize) {
        DeclareChannel(id, chunk);
        NoteMessage(id, logTime, chunk.size());
        CBytes bytes(chunk);
        AppendMessageHeader(bytes, id, sequence, logTime, publishTime, dataSize);
        messagePieces.clear();
        // Points into the chunk buffer, so it may only be taken once the header is appended; a
        // later append could move the memory.
        messagePieces.push_back({chunk.data(), chunk.size()});
        uint32_t crc = Crc32(0, chunk.data(), chunk.size());
        for (size_t i = 0; i < count; ++i) {
            messagePieces.push_back({const_cast<void*>(data[i].data), data[i].size});
            // Continues the CRC from piece to piece, giving the same value as one pass over the
            // joined records. The caller's memory is read here and again by the write, so it must
            // not change during the call.
            crc = Crc32(crc, data[i].data, data[i].size);
        }
        EmitChunk(messagePieces.data(), messagePieces.size(), chunk.size() + dataSize, crc);
        chunk.clear();
    }

    void Close() {
        // Must come first: it extends the data CRC and adds the last entry to the chunk list, both
        // of which are written below.
        FlushChunk();
        std::vector<unsigned char> dataEnd;
        CBytes end(dataEnd);
        const size_t record = end.Open(eDataEnd);
        end.U32(dataCrc);
        end.Close(record);
        // The CRC was stored in the record above and covers what precedes that record, so neither
        // it nor the summary is added.
        inDataSection = false;
        Emit(dataEnd);

        const uint64_t summaryStart = offset;
        std::vector<unsigned char> summary;
        CBytes bytes(summary);
        // Each group of records of one opcode: (opcode, start in summary, length).
        std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> groups;
        auto group = [&](uint8_t opcode, size_t start) {
            // Groups without records get no summary offset, for example the schemas of a file that
            // has none. Positions in the buffer become file offsets by adding summaryStart.
            if (bytes.Size() > start) {
                groups.emplace_back(opcode, summaryStart + start, bytes.Size() - start);
            }
        };
        size_t start = bytes.Size();
        // All schemas and channels are repeated here, including those that had no message and so
        // appear in no chunk.
        for (size_t id = 1; id <= schemas.size(); ++id) {
            AppendSchema(bytes, static_cast<uint16_t>(id));
        }
        group(eSchema, start);
        start = bytes.Size();
        for (size_t id = 0; id < channels.size(); ++id) {
            AppendChannel(bytes, static_cast<uint16_t>(id));
        }
        group(eChannel, start);
        start = bytes.Size();
        for (const CChunkIndex& index : chunks) {
            const size_t entry = bytes.Open(eChunkIndex);
            bytes.U64(index.start);
            bytes.U64(index.end);
            bytes.U64(index.offset);
            bytes.U64(index.length);
            const size_t map = bytes.OpenLength();
            for (const auto& offsetOf : index.messageIndexOffsets) {
                bytes.U16(offsetOf.first);
                bytes.U64(offsetOf.second);
            }
            bytes.CloseLength(map);
            bytes.U64(index.messageIndexLength);
            bytes.String(CompressionText());
            bytes.U64(index.compressedSize);
            bytes.U64(index.uncompressedSize);
            bytes.Close(entry);
        }
        group(eChunkIndex, start);
        start = bytes.Size();
        const size_t statistics = bytes.Open(eStatistics);
        bytes.U64(messageCount);
        bytes.U16(static_cast<uint16_t>(schemas.size()));
        // Four bytes where schemas take two: there may be 65536 channels, one more than a uint16
        // holds, but at most 65535 schemas.
        bytes.U32(static_cast<uint32_t>(channels.size()));
        bytes.U32(0);  // attachments
        bytes.U32(0);  // metadata
        bytes.U32(static_cast<uint32_t>(chunks.size()));
        bytes.U64(messageCount == 0 ? 0 : fileStart);
        bytes.U64(messageCount == 0 ? 0 : fileEnd);
        const size_t counts = bytes.OpenLength();
        for (size_t id = 0; id < channels.size(); ++id) {
            bytes.U16(static_cast<uint16_t>(id));
            bytes.U64(channels[id].messages);
        }
        bytes.CloseLength(counts);
        bytes.Close(statistics);
        group(eStatistics, start);

        // Fixed before the loop appends to the same buffer, so that it marks the end of the groups
        // and the start of their offset records.
        const uint64_t summaryOffsetStart = summaryStart + summary.size();
        for (const auto& entry : groups) {
            const size_t offsetRecord = bytes.Open(eSummaryOffset);
            bytes.U8(std::get<0>(entry));
            bytes.U64(std::get<1>(entry));
            bytes.U64(std::get<2>(entry));
            bytes.Close(offsetRecord);
        }
        bytes.U8(eFooter);
        bytes.U64(8 + 8 + 4);
        bytes.U64(summaryStart);
        bytes.U64(summaryOffsetStart);
        // Computed before its own bytes are appended: it covers the summary, the summary offsets
        // and the footer up to this field. The closing magic comes after it and is not covered.
        bytes.U32(Crc32(0, summary.data(), summary.size()));
        bytes.Raw(MAGIC, sizeof(MAGIC));
        Emit(summary);
        if (!file.Commit(options.durable ? CAtomicFile::ESync::eDurable : CAtomicFile::ESync::eNone)) {
            FailSystem(errno);
        }
        // Reached only after a successful commit. If anything above threw, a second Close fails
        // again and does not return as if the file were complete.
        closed = true;
    }

    std::string target;
    CAtomicFile file;
    COptions options;
    bool failed = false;
    bool closed = false;
    bool inDataSection = true;
    uint32_t dataCrc = 0;
    uint64_t offset = 0;

    std::vector<CSchema> schemas;
    std::vector<CChannel> channels;
    std::vector<CChunkIndex> chunks;
    uint64_t messageCount = 0;
    uint64_t fileStart = 0;
    uint64_t fileEnd = 0;

    // The open chunk: its records, times, message count and per channel (log time, offset) pairs.
    std::vector<unsigned char> chunk;
    uint64_t chunkStart = 0;
    uint64_t chunkEnd = 0;
    uint64_t chunkMessages = 0;
    // Channels stand in order of their first message in the chunk until EmitChunk sorts them by
    // id.
    std::vector<std::pair<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>>> chunkIndexes;

    // Buffers reused from chunk to chunk.
    std::vector<unsigned char> compressed;
    size_t compressedSize = 0;
    std::vector<unsigned char> chunkHeader;
    std::vector<unsigned char> indexBytes;
    std::vector<iovec> pieces;
    // Kept apart from `pieces`, because EmitChunk clears that vector and then copies these entries
    // into it.
    std::vector<iovec> messagePieces;
    ZSTD_CCtx* zstd = nullptr;
};

CMcapWriter::ECompression CMcapWriter::CompressionFromName(const std::string& name) {
    // Compares with CompressionName, so both directions share one set of names. The match is
    // exact, including case.
    for (const ECompression compression : {ECompression::eNone, ECompression::eZstd, ECompression::eLz4}) {
        if (name == CompressionName(compression)) {
            return compression;
        }
    }
    throw std::invalid_argument(std::string(COMPONENT) + ": no chunk compression \"" + name +
                                "\" (zstd, lz4 or none)");
}

std::string CMcapWriter::CompressionName(ECompression compression) {
    switch (compression) {
        case ECompression::eZstd:
            return "zstd";
        case ECompression::eLz4:
            return "lz4";
        default:
            return "none";
    }
}

CMcapWriter::CMcapWriter(const std::string& path, const COptions& options)
    : mImpl(std::make_unique<CImpl>(path, options)) {
    if (!mImpl->file.Open()) {
        mImpl->FailSystem(errno);
    }
    // The magic and header go through Emit like all else, so the data CRC covers them and the
    // first chunk's offset comes out right.
    std::vector<unsigned char> start(MAGIC, MAGIC + sizeof(MAGIC));
    CBytes bytes(start);
    const size_t header = bytes.Open(eHeader);
    bytes.String(options.profile);
    bytes.String(options.library);
    bytes.Close(header);
    mImpl->Emit(start);
}

CMcapWriter::~CMcapWriter() {
    // Does not close the file: without a call to Close, records still in the open chunk and the
    // summary are not written.
    if (mImpl->zstd != nullptr) {
        ZSTD_freeCCtx(mImpl->zstd);
    }
}

uint16_t CMcapWriter::AddSchema(const std::string& name, const std::string& encoding,
                                const std::string& data) {
    if (mImpl->schemas.size() >= std::numeric_limits<uint16_t>::max()) {
        throw std::runtime_error(std::string(COMPONENT) + ": more than 65535 schemas");
    }
    mImpl->schemas.push_back({name, encoding, data, false});
    // The size after the push is the id, so the first schema gets 1 and 0 stays free for channels
    // without one. Nothing is written until a message needs it.
    return static_cast<uint16_t>(mImpl->schemas.size());
}

uint16_t CMcapWriter::AddChannel(uint16_t schema, const std::string& topic,
                                 const std::string& messageEncoding,
                                 const std::map<std::string, std::string>& metadata) {
    // Accepts 0, meaning no schema, and the ids AddSchema has returned so far; a schema must
    // therefore be added before its channels.
    if (schema > mImpl->schemas.size()) {
        throw std::invalid_argument(std::string(COMPONENT) + ": no schema " + std::to_string(schema) +
                                    " for the channel " + topic);
    }
    if (mImpl->channels.size() > std::numeric_limits<uint16_t>::max()) {
        throw std::runtime_error(std::string(COMPONENT) + ": more than 65536 channels");
    }
    CChannel channel;
    channel.schema = schema;
    channel.topic = topic;
    channel.encoding = messageEncoding;
    channel.metadata = metadata;
    mImpl->channels.push_back(std::move(channel));
    // Channel ids start at 0, unlike schema ids, and are the index into the vector. The check
    // above lets the last id be 65535.
    return static_cast<uint16_t>(mImpl->channels.size() - 1);
}

void CMcapWriter::Write(uint16_t channel, uint32_t sequence, uint64_t logTime, uint64_t publishTime,
                        const CPiece* pieces, size_t count) {
    mImpl->Write(channel, sequence, logTime, publishTime, pieces, count);
}

void CMcapWriter::Write(uint16_t channel, uint32_t sequence, uint64_t logTime, uint64_t publishTime,
                        const void* data, size_t size) {
    const CPiece piece{data, size};
    mImpl->Write(channel, sequence, logTime, publishTime, &piece, 1);
}

void CMcapWriter::Reserve(uint64_t bytes) { mImpl->file.Reserve(bytes); }

void CMcapWriter::Close() {
    if (mImpl->closed) {
        return;
    }
    mImpl->Close();
}

// Leaves out the messages still waiting in the open chunk, so it grows in steps as chunks are
// written.
uint64_t CMcapWriter::BytesWritten() const { return mImpl->offset; }

}  // namespace TovCommon
