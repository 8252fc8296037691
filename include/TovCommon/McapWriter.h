// Writing MCAP files: schemas, channels and timestamped messages in chunks (uncompressed, zstd or lz4),
// each followed by its message indexes, and the summary section (schemas, channels, chunk indexes,
// statistics, summary offsets) that lets readers seek without reading the data section.
#pragma once

#include <TovCommon/Export.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace TovCommon {

class TOVCOMMON_API CMcapWriter {
public:
    enum class ECompression { eNone, eZstd, eLz4 };

    // "none", "zstd" or "lz4"; throws std::invalid_argument naming the text for another name.
    static ECompression CompressionFromName(const std::string& name);
    // The name CompressionFromName takes.
    static std::string CompressionName(ECompression compression);

    struct COptions {
        ECompression compression = ECompression::eZstd;
        // A chunk is closed once its records reach this many (uncompressed) bytes. Without compression
        // a message of 64 KiB or more also closes the chunk it ends, and is written from the caller's
        // memory rather than copied.
        uint64_t chunkSize = 4u << 20;
        std::string profile;  // the Header's profile, e.g. "ros2"
        std::string library;  // the Header's free text naming the writer
        // Flush the file to disk before it replaces the target (see CAtomicFile).
        bool durable = true;
    };

    // A piece of a message's data; a message may be handed over in pieces so that a large payload
    // (a frame's pixels) is not first copied behind its header.
    struct CPiece {
        const void* data;
        size_t size;
    };

    // Creates the file beside path (path itself is replaced only by Close) and writes the magic and
    // the Header. Throws std::runtime_error naming the path and the system's error.
    CMcapWriter(const std::string& path, const COptions& options);
    // Without a successful Close the partial file is removed and path keeps what it held.
    ~CMcapWriter();
    CMcapWriter(const CMcapWriter&) = delete;
    CMcapWriter& operator=(const CMcapWriter&) = delete;

    // Registers a schema and returns its id (1, 2, ...). Written into the data section before the first
    // message of a channel that uses it, and into the summary. Throws std::runtime_error past 65535.
    uint16_t AddSchema(const std::string& name, const std::string& encoding, const std::string& data);
    // Registers a channel of a schema (0: none) and returns its id (0, 1, ...). Throws
    // std::invalid_argument for an unknown schema, std::runtime_error past 65535 channels.
    uint16_t AddChannel(uint16_t schema, const std::string& topic, const std::string& messageEncoding,
                        const std::map<std::string, std::string>& metadata);

    // Adds a message whose data is the pieces one after the other. Times are nanoseconds. Throws
    // std::invalid_argument for an unknown channel, std::runtime_error when writing fails (the writer
    // is then unusable and Close throws too).
    void Write(uint16_t channel, uint32_t sequence, uint64_t logTime, uint64_t publishTime,
               const CPiece* pieces, size_t count);
    void Write(uint16_t channel, uint32_t sequence, uint64_t logTime, uint64_t publishTime, const void* data,
               size_t size);

    // A hint that the file will take about `bytes`: the file system allocates that room at once rather
    // than block by block as the data arrives (see CAtomicFile::Reserve). Nothing fails without it.
    void Reserve(uint64_t bytes);

    // Writes the last chunk, the Data End record, the summary and the footer, and puts the file in
    // place of path. Throws std::runtime_error naming the path when anything fails (path untouched).
    void Close();

    // Bytes written so far (the whole file after Close).
    uint64_t BytesWritten() const;

private:
    struct CImpl;
    std::unique_ptr<CImpl> mImpl;
};

}  // namespace TovCommon
