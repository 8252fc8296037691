// Overlaying one YAML document on another (the source wins, the rest of the target stays), and loading
// YAML text with a bound on its nesting depth so that hostile documents cannot exhaust the stack.
#pragma once

#include <TovCommon/Export.h>

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace TovCommon {

class TOVCOMMON_API CYamlUtilities {
public:
    // Deepest nesting of collections (maps and sequences) a loaded document or a merge may reach.
    static constexpr int MAX_NESTING_DEPTH = 100;
    // Most source nodes one Merge visits (a calibration document has a few hundred). Without anchors a
    // merge visits each source node once; anchors that repeat a subtree make a small document expand
    // exponentially when walked as a tree, and this bound stops that.
    static constexpr std::size_t MAX_MERGE_STEPS = std::size_t(1) << 16;
    // Largest YAML file LoadFile and ReadFile accept, in bytes. A calibration document is a few hundred
    // KB at most; the parser's tree takes many times its text, so a file beyond this is refused before
    // any of it is read.
    static constexpr std::size_t MAX_FILE_SIZE = std::size_t(4) << 20;

    // Overlays source on target in place (target is a handle: every handle to its node sees the result).
    // Scalars and sequences of the source replace what the target has; maps merge key by key, keys only
    // the source has are appended in the source's order; a null in the source changes nothing. Whatever
    // is taken from the source is a deep copy. Throws YAML::InvalidNode for an invalid source or target
    // handle and YAML::Exception when MAX_NESTING_DEPTH or MAX_MERGE_STEPS is exceeded; the target may
    // then be partly merged.
    static void Merge(YAML::Node target, const YAML::Node& source);

    // An upper bound of the collection nesting depth of YAML text, found by a linear scan without
    // parsing (indentation, block indicators, flow brackets; quoted and block scalars are skipped). It may
    // over-estimate unusual plain scalars, never under-estimates what the parser builds.
    static int NestingDepth(const std::string& text);

    // Parse the first document of text, a stream or a file like YAML::Load / YAML::LoadFile, after
    // refusing text nested deeper than MAX_NESTING_DEPTH, and text in UTF-16 or UTF-32 (a zero byte among
    // the first two, or a UTF-16 byte order mark), with YAML::ParserException. Parse errors raise
    // YAML::ParserException; a file that cannot be opened raises YAML::BadFile.
    static YAML::Node Load(const std::string& text);
    static YAML::Node Load(std::istream& input);
    static YAML::Node LoadFile(const std::string& path);

    // The whole text of the YAML file at path, as LoadFile reads it: YAML::BadFile when it cannot be
    // opened as a regular file, YAML::ParserException naming the file and the limit when it holds more
    // than MAX_FILE_SIZE bytes (found from its size, without reading it) or cannot be read.
    static std::string ReadFile(const std::string& path);
};

}  // namespace TovCommon

// The merge is built from a node merger that dispatches on the kind of the source node and two
// policies, one for maps and one for sequences. YamlNodeMerger<MapMergePolicy, SeqTakeSourcePolicy> is
// the merger CYamlUtilities::Merge uses.

// Sequences: the source replaces the target by a deep copy; nothing of the target's elements survives.
class SeqTakeSourcePolicy {
public:
    static void Merge(YAML::Node target, const YAML::Node& source) { target = YAML::Clone(source); }
};

// Maps: key by key. A key the target has (compared by text, as YAML::Node's string subscript does) is
// merged recursively through the merger; any other key gets a deep copy of the source value. A null or
// undefined target becomes a map, a sequence target a map keyed "0", "1", ...
class MapMergePolicy {
public:
    template <typename Merger>
    static void Merge(YAML::Node target, const YAML::Node& source, Merger& merger) {
        // Handles taken first: if source and target share nodes, appending to the target must not
        // invalidate the iteration over the source.
        std::vector<std::pair<std::string, YAML::Node>> entries;
        for (YAML::const_iterator it = source.begin(); it != source.end(); ++it) {
            entries.emplace_back(it->first.IsScalar() ? it->first.Scalar() : std::string(), it->second);
        }
        for (const auto& entry : entries) {
            YAML::Node value = target[entry.first];
            if (value.IsDefined()) {
                merger.Merge(value, entry.second);
            } else {
                value = YAML::Clone(entry.second);
            }
        }
    }
};

template <typename MapPolicy, typename SeqPolicy>
class YamlNodeMerger {
public:
    void Merge(YAML::Node target, const YAML::Node& source) {
        // Type() raises YAML::InvalidNode for an invalid handle; a handle without a node is null.
        const YAML::NodeType::value kind = source.Type();
        if (kind == YAML::NodeType::Null || kind == YAML::NodeType::Undefined) {
            return;
        }
        const YAML::NodeType::value targetKind = target.Type();
        CountStep(source);
        switch (kind) {
            case YAML::NodeType::Scalar:
                target = YAML::Clone(source);
                break;
            case YAML::NodeType::Sequence:
                SeqPolicy::Merge(target, source);
                break;
            case YAML::NodeType::Map:
                if (targetKind == YAML::NodeType::Scalar) {
                    target = YAML::Clone(source);
                } else {
                    const DepthGuard guard(*this, source);
                    MapPolicy::Merge(target, source, *this);
                }
                break;
            default:
                break;
        }
    }

private:
    // Anchors may make a small document expand exponentially when it is walked as a tree.
    void CountStep(const YAML::Node& source) {
        if (++mSteps > TovCommon::CYamlUtilities::MAX_MERGE_STEPS) {
            throw YAML::Exception(source.Mark(),
                                  "YAML merge: more than " +
                                      std::to_string(TovCommon::CYamlUtilities::MAX_MERGE_STEPS) +
                                      " nodes visited");
        }
    }

    // A node tree built in code may be cyclic or deeper than any loaded document.
    class DepthGuard {
    public:
        DepthGuard(YamlNodeMerger& merger, const YAML::Node& source) : mMerger(merger) {
            if (mMerger.mDepth >= TovCommon::CYamlUtilities::MAX_NESTING_DEPTH) {
                throw YAML::Exception(source.Mark(),
                                      "YAML merge: nesting deeper than " +
                                          std::to_string(TovCommon::CYamlUtilities::MAX_NESTING_DEPTH) +
                                          " levels");
            }
            ++mMerger.mDepth;
        }
        ~DepthGuard() { --mMerger.mDepth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        YamlNodeMerger& mMerger;
    };

    int mDepth = 0;
    std::size_t mSteps = 0;
};
