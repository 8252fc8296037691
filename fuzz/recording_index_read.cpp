// Reads arbitrary bytes as a recording index sidecar, both as they are and sealed with a valid header
// and checksum (so that the payload's validation is reached), and queries whatever index is accepted.
#include <TovCommon/RecordingIndex.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using TovCommon::CRecordingIndex;

void Query(const CRecordingIndex& index) {
    for (size_t frame = 0; frame < index.FrameCount(); ++frame) {
        index.Frame(frame);
        index.Path(frame);
    }
    std::vector<size_t> all;
    for (size_t stream = 0; stream < index.Streams().size(); ++stream) {
        all.push_back(stream);
        index.FrameAt(stream, 0);
        index.FrameWithIndex(stream, 1);
        index.FrameAtOrBefore(stream, 1000000);
        index.FindStreams(index.Streams()[stream].Name());
    }
    index.TimeOrder();
    if (!all.empty()) {
        index.Synchronised(all, -1.0, true);
    }
}

void Read(const std::string& bytes) {
    try {
        Query(CRecordingIndex::Deserialise(bytes, "/nonexistent-recording"));
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Read(bytes);
    Read(CRecordingIndex::SealSidecar(bytes));
    return 0;
}
