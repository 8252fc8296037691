/*
 * Checks the merging of one YAML document into another, a text scan that bounds how deeply a
 * document nests, and the loaders that refuse input beyond their limits. Tables of cases drive the
 * merge and depth tests, with merged trees compared as single-line text. The depth scan is also
 * compared with randomly built trees, which are emitted as text, parsed again and measured.
 * Refused text raises ParserException, while a path that is missing or is not a regular file
 * raises BadFile.
 */
#include <TovCommon/YamlUtilities.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <sstream>
#include <string>

#include "ScratchFolder.h"

using TovCommon::CYamlUtilities;

namespace {

// One line per document, so that expected results read like the YAML they stand for.
std::string Flow(const YAML::Node& node) {
    YAML::Emitter emitter;
    emitter.SetMapFormat(YAML::Flow);
    emitter.SetSeqFormat(YAML::Flow);
    emitter << node;
    // The characters belong to the emitter, so they are copied into the returned string before it
    // goes out of scope.
    return emitter.c_str();
}

// The name only labels a failure. The expected text is compared character by character with the
// output of Flow, so it needs the emitter's spacing, as in "{a: 1, b: 2}".
struct MergeCase {
    const char* name;
    const char* target;
    const char* source;
    const char* expected;
};

// In the first case b is a map on both sides, so d joins f inside it, and e is appended as a new
// key. Where a map meets the sequence [x, y], the sequence first turns into {0: x, 1: y}; then key
// 1 gets z and q is added.
const MergeCase MERGE_CASES[] = {
    {"maps merge key by key, new keys appended", "{a: 1, b: {f: 2}}", "{b: {d: 3}, e: 4}",
     "{a: 1, b: {f: 2, d: 3}, e: 4}"},
    {"source scalar replaces a map", "{a: 1}", "5", "5"},
    {"source scalar replaces a scalar", "{a: 1}", "{a: x}", "{a: x}"},
    {"source sequence replaces a sequence", "[3, 4, 5]", "[1, 2]", "[1, 2]"},
    {"source sequence replaces a map", "{a: 1}", "[1, 2]", "[1, 2]"},
    {"source map replaces a scalar", "{k: 7}", "{k: {a: [1, 2]}}", "{k: {a: [1, 2]}}"},
    {"null value keeps the target's value", "{a: 1, b: 2}", "{a: ~}", "{a: 1, b: 2}"},
    {"null value adds a missing key as null", "{a: 1}", "{c: ~}", "{a: 1, c: ~}"},
    {"null source changes nothing", "{a: 1}", "~", "{a: 1}"},
    {"map onto a sequence keys it by index", "[x, y]", "{1: z, q: w}", "{0: x, 1: z, q: w}"},
    {"map onto null becomes the map", "~", "{a: {b: 1}}", "{a: {b: 1}}"},
    {"keys are compared by text", "{1: a}", "{'1': b}", "{1: b}"},
    {"nested sequence in a map is replaced whole", "{s: [1, 2, 3], t: 0}", "{s: [9]}", "{s: [9], t: 0}"},
    {"empty source map changes nothing", "{a: 1}", "{}", "{a: 1}"},
};

class CYamlUtilitiesMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(CYamlUtilitiesMerge, GivesTheOverlay) {
    const MergeCase& c = GetParam();
    // The target needs a handle of its own, because Merge returns its result by changing the node
    // behind it.
    YAML::Node target = YAML::Load(c.target);
    CYamlUtilities::Merge(target, YAML::Load(c.source));
    EXPECT_EQ(Flow(target), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CYamlUtilitiesMerge, ::testing::ValuesIn(MERGE_CASES));

TEST(CYamlUtilities, MergeKeepsKeyOrderOfBothDocuments) {
    YAML::Node target = YAML::Load("a: 1\nb:\n  f: 2\n");
    CYamlUtilities::Merge(target, YAML::Load("e: 4\nb:\n  d: 3\n"));
    std::vector<std::string> keys;
    for (const auto& entry : target) {
        keys.push_back(entry.first.Scalar());
    }
    // The source lists e before b, yet b keeps its place from the target and only the new key goes
    // to the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "e"}));
    std::vector<std::string> inner;
    for (const auto& entry : target["b"]) {
        inner.push_back(entry.first.Scalar());
    }
    EXPECT_EQ(inner, (std::vector<std::string>{"f", "d"}));
}

TEST(CYamlUtilities, MergeResultIsIndependentOfTheSource) {
    YAML::Node target = YAML::Load("{a: {b: 1}, s: [1]}");
    YAML::Node source = YAML::Load("{a: {c: {d: 2}}, s: [5, 6], n: {m: 3}, x: y}");
    CYamlUtilities::Merge(target, source);
    // Copies of a YAML::Node share their data, so a merge that merely assigned source nodes would
    // let these edits show in the target. They touch a map added below an existing key, a replaced
    // sequence, a new map and a new scalar.
    source["a"]["c"]["d"] = 99;
    source["s"][0] = 99;
    source["n"]["m"] = 99;
    source["x"] = "changed";
    EXPECT_EQ(Flow(target), "{a: {b: 1, c: {d: 2}}, s: [5, 6], n: {m: 3}, x: y}");
}

TEST(CYamlUtilities, MergeReachesEveryHandleOfTheTarget) {
    YAML::Node document = YAML::Load("{outer: {a: 1}}");
    // The target is a temporary handle here, but it refers to the node inside the document, so the
    // change is visible there.
    CYamlUtilities::Merge(document["outer"], YAML::Load("{b: 2}"));
    EXPECT_EQ(Flow(document), "{outer: {a: 1, b: 2}}");
    // This is a second handle to the same node, not a copy. Even when a map is replaced by a
    // sequence, the node has to change in place, or the alias would still show the old map.
    YAML::Node alias = document;
    CYamlUtilities::Merge(document, YAML::Load("[1]"));
    EXPECT_EQ(Flow(alias), "[1]");
}

TEST(CYamlUtilities, MergeRaisesInvalidNodeForInvalidHandles) {
    // The document is const because looking up a missing key in a const node yields an invalid
    // node, on which further use throws.
    const YAML::Node constDocument = YAML::Load("{a: 1}");
    const YAML::Node invalid = constDocument["missing"];
    YAML::Node target = YAML::Load("{a: 1}");
    EXPECT_THROW(CYamlUtilities::Merge(target, invalid), YAML::InvalidNode);
    EXPECT_THROW(CYamlUtilities::Merge(invalid, YAML::Load("{b: 2}")), YAML::InvalidNode);
    // The failed merge must not have altered the target.
    EXPECT_EQ(Flow(target), "{a: 1}");
}

TEST(CYamlUtilities, MergeOfCyclicDocumentsStopsAtTheDepthLimit) {
    // The alias points back to the map that contains it, so following x never reaches a leaf. Both
    // documents are cyclic, which keeps a map on both sides at every step down.
    YAML::Node target = YAML::Load("&t {x: *t}");
    const YAML::Node source = YAML::Load("&s {x: *s}");
    EXPECT_THROW(CYamlUtilities::Merge(target, source), YAML::Exception);
}

TEST(CYamlUtilities, MergeOfSelfOverlapsIsSafe) {
    YAML::Node document = YAML::Load("{[1]: a, b: {c: 1}}");
    // Source and target are the same node, so whatever the merge writes also changes what it is
    // reading.
    CYamlUtilities::Merge(document, document);
    EXPECT_EQ(Flow(document["b"]), "{c: 1}");
    EXPECT_EQ(document[""].Scalar(), "a");
}

// Each level holds its predecessor twice through an alias: a tree walk of 30 levels visits 2^30 nodes.
TEST(CYamlUtilities, MergeOfExpandingAliasesIsBounded) {
    std::ostringstream text;
    text << "l0: &l0 {v: 1}\n";
    for (int level = 1; level <= 30; ++level) {
        // Level 1 becomes "l1: &l1 {p: *l0, q: *l0}". The text grows by one line a level, while
        // the tree reached through the aliases doubles. A limit on depth alone would not stop
        // this, as 30 levels are not deep.
        text << "l" << level << ": &l" << level << " {p: *l" << level - 1 << ", q: *l" << level - 1 << "}\n";
    }
    YAML::Node target = YAML::Load(text.str());
    const YAML::Node source = YAML::Load(text.str());
    EXPECT_THROW(CYamlUtilities::Merge(target, source), YAML::Exception);
}

struct DepthCase {
    const char* text;
    int expected;
};

// The third block case counts three maps, a sequence and a map inside it, which makes 5. Brackets
// and dashes in comments, quoted text, block scalars or the middle of plain text do not count. A
// pair inside a flow sequence is a map of its own, so "[a: b]" gives 2, and with several documents
// in one text the deepest one decides.
const DepthCase DEPTH_CASES[] = {
    {"", 0},
    {"plain", 0},
    {"# [[[[ {{{{", 0},
    {"a: 1", 1},
    {"[[1]]", 2},
    {"a:\n  b:\n    c: [1, {d: 2}]\n", 5},
    {"- - - x\n", 3},
    {"a:\n- b\n- c\nd: 1\ne:\n- f\n", 2},
    {"a: |\n  - - - [[[ {\n\n  x: y\nb: 1\n", 1},
    {"- a: >-\n    [[[[\n  b: 1\n", 2},
    {"a: 'x [[[ '\n", 1},
    {"a: 'it''s [[['\n", 1},
    {"a: \"q\\\" [[[\"\n", 1},
    {"a: b[c{d\n", 1},
    {"a: rock 'n roll\nb:\n  c: 1\n", 2},
    {"a: \"multi\n  - - - line\"\nb: 1\n", 1},
    {"a: [1,\n  [2,\n   [3]]]\n", 4},
    {"--- [[x]]\n--- a: 1\n", 2},
    {"? - a\n: - b\n", 3},  // one too many: a value line after a key with an empty value nests
    {"a: &anchor [[1]]\nb: !tag {c: [2]}\n", 3},
    {"{\"a\":[1]}", 2},
    {"[a: b]", 2},
    {"[[x]: [[1]], c, d: e]", 4},
    {"[? a : b]", 2},
    {"a:\x04\n", 1},
    {": x\n", 1},
    {"a:\n  b:\n  : c\n", 3},
    {"a:\n:\n: x\n", 3},
    {"[a: : b]", 3},
    {"{a: : b}", 2},
    {": : : x", 3},
    {"- : : x", 3},
    {"d:\n:\nk: [2g:\n:\n1 8,]\n", 4},
    {"!\x06"
     "b: c\n",
     1},
};

class CYamlUtilitiesNestingDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(CYamlUtilitiesNestingDepth, BoundsTheParsedNesting) {
    // Exact values are compared, so a change in the scan shows up here even if its result is still
    // a valid upper bound.
    EXPECT_EQ(CYamlUtilities::NestingDepth(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, CYamlUtilitiesNestingDepth, ::testing::ValuesIn(DEPTH_CASES));

// Scalars and nulls count 0 and a container counts one more than its deepest child, so "[[1]]"
// gives 2. The recursion has no limit of its own and must not be used on cyclic documents.
int TreeDepth(const YAML::Node& node) {
    if (!node.IsMap() && !node.IsSequence()) {
        return 0;
    }
    int deepest = 0;
    for (const auto& entry : node) {
        // Iterating over a map yields key and value pairs, while over a sequence the entry is
        // itself the node.
        const YAML::Node child = node.IsMap() ? entry.second : YAML::Node(entry);
        deepest = std::max(deepest, TreeDepth(child));
        // Keys can be containers too, as in "? - a", and the parser descends into them as well.
        if (node.IsMap()) {
            deepest = std::max(deepest, TreeDepth(entry.first));
        }
    }
    return deepest + 1;
}

YAML::Node RandomTree(std::mt19937& random, int depth) {
    std::uniform_int_distribution<int> pick(0, 9);
    // Out of the ten equally likely draws, four give a scalar, three a sequence and three a map.
    // At depth 0 only scalars remain, which ends the recursion.
    const int kind = depth <= 0 ? 0 : pick(random) % 3;
    // Several of these texts look like YAML structure, so the emitter has to quote or escape them
    // and the scan has to see through that. Draws 8 and 9 wrap round to the first two entries.
    const char* const scalars[] = {"plain", "with: colon", "- dash", "[bracket", "it's", "#hash", "a\nb", ""};
    if (kind == 0) {
        return YAML::Node(scalars[pick(random) % 8]);
    }
    YAML::Node node(kind == 1 ? YAML::NodeType::Sequence : YAML::NodeType::Map);
    node.SetStyle(pick(random) < 3 ? YAML::EmitterStyle::Flow : YAML::EmitterStyle::Block);
    // One to three children, so a container is never empty.
    const int children = 1 + pick(random) % 3;
    for (int i = 0; i < children; ++i) {
        if (kind == 1) {
            node.push_back(RandomTree(random, depth - 1));
        } else {
            // The index keeps the keys of one map distinct, and the occasional suffix produces
            // keys that need quoting.
            node["k" + std::to_string(i) + (pick(random) < 2 ? ": x" : "")] = RandomTree(random, depth - 1);
        }
    }
    return node;
}

// The bound is what makes loading safe: it must never be below what the parser builds.
TEST(CYamlUtilities, NestingDepthNeverUnderEstimatesEmittedDocuments) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20261217);
    for (int round = 0; round < 400; ++round) {
        const YAML::Node tree = RandomTree(random, 1 + round % 9);
        YAML::Emitter emitter;
        emitter << tree;
        const std::string text = emitter.c_str();
        // The depth is measured on the parsed text and not on the generated tree, since the
        // parser's nesting is what the bound has to cover.
        const int actual = TreeDepth(YAML::Load(text));
        const int bound = CYamlUtilities::NestingDepth(text);
        ASSERT_GE(bound, actual) << text;
        // Without an upper check, a scan returning some huge number would pass; two levels of
        // slack are allowed.
        ASSERT_LE(bound, actual + 2) << text;
    }
}

TEST(CYamlUtilities, LoadRefusesDocumentsNestedTooDeeply) {
    const int limit = CYamlUtilities::MAX_NESTING_DEPTH;
    // A depth of 3 gives "[[[]]]", so the number of brackets equals the nesting.
    const auto brackets = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(TreeDepth(CYamlUtilities::Load(brackets(limit))), limit);
    // One level past the limit is the smallest document to be refused, next to the deepest one
    // that still loads.
    EXPECT_THROW(CYamlUtilities::Load(brackets(limit + 1)), YAML::ParserException);
    EXPECT_THROW(CYamlUtilities::Load(brackets(1000000)), YAML::ParserException);

    std::string block;
    for (int level = 0; level < 5000; ++level) {
        // Indenting each key by one more space makes it the child of the one before, giving 5000
        // nested maps without any bracket.
        block += std::string(level, ' ') + "k:\n";
    }
    EXPECT_THROW(CYamlUtilities::Load(block), YAML::ParserException);
    std::string dashes;
    for (int level = 0; level < 3000; ++level) {
        dashes += "- ";
    }
    // The stream overload has to apply the same limit. The text mixes 3000 dashes with 3000 braces
    // that are never closed.
    std::istringstream stream(dashes + std::string(3000, '{'));
    EXPECT_THROW(CYamlUtilities::Load(stream), YAML::ParserException);
    // Here the brackets are quoted text, so the nesting is just 1 and the document loads.
    EXPECT_EQ(CYamlUtilities::Load("a: '" + std::string(5000, '[') + "'")["a"].Scalar().size(), 5000u);
}

// The depth scan reads UTF-8; the parser would read these as UTF-16 or UTF-32.
TEST(CYamlUtilities, LoadRefusesOtherEncodings) {
    // The lengths are given explicitly because a plain literal would end at its first zero byte.
    // One literal is split before the "a", which would otherwise be read as a further hex digit of
    // the escape.
    for (const std::string& text :
         {std::string("\0- - - x", 8), std::string("a\0b", 3), std::string("\xFE\xFF\0a", 4),
          std::string("\xFF\xFE"
                      "a",
                      3)}) {
        EXPECT_THROW(CYamlUtilities::Load(text), YAML::ParserException);
    }
    // A UTF-8 byte order mark is accepted, and the scan skips it without losing the dashes that
    // follow.
    EXPECT_EQ(CYamlUtilities::Load("\xEF\xBB\xBF"
                                   "a: [1]")["a"][0]
                  .as<int>(),
              1);
    EXPECT_EQ(CYamlUtilities::NestingDepth("\xEF\xBB\xBF- - x"), 2);
}

class CYamlUtilitiesFiles : public TovCommonTest::ScratchFolderTest {};

TEST_F(CYamlUtilitiesFiles, LoadFileReadsAndReportsMissingFiles) {
    const std::string path = WriteFile("doc.yml", "a:\n  b: [1, 2]\n");
    EXPECT_EQ(CYamlUtilities::LoadFile(path)["a"]["b"][1].as<int>(), 2);
    EXPECT_THROW(CYamlUtilities::LoadFile(PathOf("missing.yml")), YAML::BadFile);
    WriteFile("broken.yml", "a: [1, 2\n");
    EXPECT_THROW(CYamlUtilities::LoadFile(PathOf("broken.yml")), YAML::ParserException);
}

// A file just over the limit, and one no test could read in its lifetime: both are refused from their
// size, so neither is read into memory.
TEST_F(CYamlUtilitiesFiles, LoadFileRefusesFilesOverTheLimitUnread) {
    // The second size is 2^40 bytes, or 1 TiB.
    for (const off_t size : {off_t(CYamlUtilities::MAX_FILE_SIZE) + 1, off_t(1) << 40}) {
        // The file is sparse, so the large size takes up little disk space. It begins with
        // well-formed YAML, which leaves the size as the reason for refusal.
        const std::string path = WriteSparseFile("big.yml", "a: [1, 2]\n# ", size);
        // The exception is caught by hand because its message, with path and limit, is checked as
        // well as its type.
        try {
            CYamlUtilities::LoadFile(path);
            ADD_FAILURE() << "a file of " << size << " bytes was loaded";
        } catch (const YAML::ParserException& error) {
            EXPECT_EQ("YAML file " + path + " is larger than " +
                          std::to_string(CYamlUtilities::MAX_FILE_SIZE) + " bytes",
                      error.what());
        }
    }
    const std::string atLimit = WriteSparseFile("limit.yml", "a: [1, 2]\n# ", CYamlUtilities::MAX_FILE_SIZE);
    // A file of exactly the limit is still accepted. ReadFile is called directly, so the filler is
    // not parsed.
    EXPECT_EQ(CYamlUtilities::ReadFile(atLimit).size(), CYamlUtilities::MAX_FILE_SIZE);
}

}  // namespace

TEST_F(CYamlUtilitiesFiles, LoadFileRefusesAFifoWithoutWaiting) {
    const std::string fifo = PathOf("fifo.yml");
    // Nothing opens the other end for writing, so an ordinary blocking open for reading would wait
    // here and hang the test.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_THROW(TovCommon::CYamlUtilities::LoadFile(fifo), YAML::BadFile);
}
