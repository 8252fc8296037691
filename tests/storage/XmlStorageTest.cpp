/*
 * Runs CXmlStorage against real files in a per-test scratch folder: loading a document, selecting
 * and adding tables, reading and writing records, and committing. The usual order is Init, then
 * SelectTable or AddTable followed by SelectTable, then GetString or SetString, then Commit. To
 * check what was saved, a test opens another store on the same folder or reads the file's text.
 * Init looks in the working folder before the store's own folder, so the working folder decides
 * which document a test gets.
 */
#include <TovCommon/XmlStorage.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "ScratchFolder.h"

using TovCommon::CXmlStorage;

namespace fs = boost::filesystem;

namespace {

class CXmlStorageTest : public TovCommonTest::ScratchFolderTest {
protected:
    // Value of key in table of the document dir/name, read through a fresh store; "<missing>" when
    // the document, the table or the key is not there.
    static std::string ReadBack(const std::string& dir, const std::string& name, const std::string& table,
                                const std::string& key) {
        // Nothing is shared with the store under test but the file. As Init prefers the working
        // folder, a document of the same name there would be read in place of the one in dir.
        CXmlStorage store(dir, name);
        std::string value;
        if (!store.Init() || !store.SelectTable(table, false) || !store.GetString(value, key)) {
            return "<missing>";
        }
        return value;
    }

    // A committed document Meta.xml in dir with one table holding one record.
    static void CommitRecord(const std::string& dir, const std::string& table, const std::string& key,
                             const std::string& value) {
        CXmlStorage store(dir, "Meta");
        // The result is ignored on purpose: it is false for the first record, when there is no
        // document yet. A later call for the same folder loads the earlier document and adds to
        // it.
        store.Init();
        if (!store.SelectTable(table, false)) {
            // A fatal assertion leaves only this helper, not the test that called it, so the test
            // goes on after a failure here.
            ASSERT_TRUE(store.AddTable(table));
            ASSERT_TRUE(store.SelectTable(table, false));
        }
        ASSERT_TRUE(store.SetString(key, value));
        ASSERT_TRUE(store.Commit());
    }
};

TEST_F(CXmlStorageTest, EmptyStoreGrowsRootTableAndRecord) {
    CXmlStorage store(PathOf("out"), "Meta");
    fs::create_directories(PathOf("out"));
    // There is no document yet, but the store stays usable: AddTable then creates the root
    // element, named Meta after the store.
    EXPECT_FALSE(store.Init());
    EXPECT_FALSE(store.SelectTable("General", false));
    ASSERT_TRUE(store.AddTable("General"));
    ASSERT_TRUE(store.SelectTable("General", false));
    ASSERT_TRUE(store.SetString("FPS", "30"));
    ASSERT_TRUE(store.SetString("Empty", ""));
    ASSERT_TRUE(store.Commit());

    const std::string text = ReadFile(PathOf("out/Meta.xml"));
    EXPECT_NE(std::string::npos, text.find("<Meta>")) << text;
    EXPECT_NE(std::string::npos, text.find("<General>")) << text;
    EXPECT_NE(std::string::npos, text.find("<FPS>30</FPS>")) << text;
    EXPECT_NE(std::string::npos, text.find("<Empty />")) << text;
    EXPECT_EQ(std::string::npos, text.find("<?xml")) << text;
    EXPECT_EQ("30", ReadBack(PathOf("out"), "Meta", "General", "FPS"));
    // ReadBack answers "<missing>" for an absent key, so an empty result proves that the record
    // exists and has an empty value.
    EXPECT_EQ("", ReadBack(PathOf("out"), "Meta", "General", "Empty"));
}

TEST_F(CXmlStorageTest, NameWithExtensionCommitsToTheSameFileWithStemAsRoot) {
    fs::create_directories(PathOf("out"));
    CXmlStorage store(PathOf("out"), "Meta.xml");
    EXPECT_FALSE(store.Init());
    ASSERT_TRUE(store.AddTable("General"));
    ASSERT_TRUE(store.Commit());
    EXPECT_TRUE(fs::exists(PathOf("out/Meta.xml")));
    EXPECT_FALSE(fs::exists(PathOf("out/Meta.xml.xml")));
    EXPECT_NE(std::string::npos, ReadFile(PathOf("out/Meta.xml")).find("<Meta>"));
}

TEST_F(CXmlStorageTest, InitPrefersTheWorkingFolderButCommitWritesTheStoreFolder) {
    fs::create_directories(PathOf("out"));
    CommitRecord(Scratch(), "General", "From", "working folder");
    CommitRecord(PathOf("out"), "General", "From", "store folder");
    // From here on Init finds the Meta.xml in the scratch folder first, although the store is
    // given the folder out.
    fs::current_path(Scratch());

    CXmlStorage store(PathOf("out"), "Meta");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("General", false));
    std::string value;
    ASSERT_TRUE(store.GetString(value, "From"));
    EXPECT_EQ("working folder", value);
    ASSERT_TRUE(store.SetString("Committed", "yes"));
    ASSERT_TRUE(store.Commit());
    // Read the files themselves: a store would again prefer the working folder's document.
    EXPECT_NE(std::string::npos, ReadFile(PathOf("out/Meta.xml")).find("<Committed>yes</Committed>"));
    // The commit replaces the document in out with the one that was loaded, so the text "working
    // folder" turns up there; the file it was loaded from stays as it was.
    EXPECT_NE(std::string::npos, ReadFile(PathOf("out/Meta.xml")).find("working folder"));
    EXPECT_EQ(std::string::npos, ReadFile(PathOf("Meta.xml")).find("Committed"));
}

TEST_F(CXmlStorageTest, FolderTextShorterThanTwoCharactersIsIgnoredByInit) {
    fs::create_directories(PathOf("d"));
    CommitRecord(PathOf("d"), "General", "Key", "value");
    fs::current_path(Scratch());
    // "d" and "d/" name the same folder, and d/Meta.xml exists, so the length of the text alone
    // makes the first Init fail and the last one succeed. The relative names depend on the change
    // of working folder above.
    CXmlStorage oneCharacter("d", "Meta");
    EXPECT_FALSE(oneCharacter.Init());
    CXmlStorage dot(".", "Meta");
    EXPECT_FALSE(dot.Init());
    CXmlStorage twoCharacters("d/", "Meta");
    EXPECT_TRUE(twoCharacters.Init());
}

struct DocumentCase {
    const char* text;
    bool loads;
};

// WithParamInterface adds the parameter to a fixture that already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class CXmlStorageDocuments : public CXmlStorageTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(CXmlStorageDocuments, InitAcceptsOnlyWellFormedDocumentsWithOneRoot) {
    WriteFile("Meta.xml", GetParam().text);
    CXmlStorage store(Scratch(), "Meta");
    EXPECT_EQ(GetParam().loads, store.Init()) << GetParam().text;
    if (!GetParam().loads) {
        // A failed load leaves an empty document that can still be filled.
        EXPECT_TRUE(store.AddTable("General"));
        EXPECT_TRUE(store.SelectTable("General", false));
    }
}

// Comments, processing instructions, a document type and white space may stand outside the single
// root, and a byte order mark may come first. A second root, text or a CDATA section outside the
// root makes the load fail, as does an element left open or closed by another name. The last case
// breaks two rules at once: attribute a occurs twice and the closing > is absent.
INSTANTIATE_TEST_SUITE_P(
    Texts, CXmlStorageDocuments,
    ::testing::Values(DocumentCase{"<Meta><General><K>v</K></General></Meta>", true},
                      DocumentCase{"<?xml version=\"1.0\"?>\n<!-- c --><Meta/>\n<?pi x?>", true},
                      DocumentCase{"<!DOCTYPE Meta [<!ELEMENT Meta ANY>]><Meta/>", true},
                      DocumentCase{"\xEF\xBB\xBF<Meta/>", true}, DocumentCase{"<Meta/><Other/>", false},
                      DocumentCase{"", false}, DocumentCase{"<!-- only a comment -->", false},
                      DocumentCase{"just text", false}, DocumentCase{"<Meta>", false},
                      DocumentCase{"<Meta></Other>", false}, DocumentCase{"<Meta/>trailing", false},
                      DocumentCase{"<Meta/><![CDATA[x]]>", false}, DocumentCase{"  <Meta/>\r\n\t", true},
                      DocumentCase{"<Meta><General>", false}, DocumentCase{"<Meta a=\"1\" a=\"2\"/", false}));

TEST_F(CXmlStorageTest, SetStringReplacesAnExistingRecord) {
    CXmlStorage store(Scratch(), "Meta");
    store.Init();
    ASSERT_TRUE(store.AddTable("General"));
    ASSERT_TRUE(store.SelectTable("General", false));
    ASSERT_TRUE(store.SetString("FPS", "30"));
    ASSERT_TRUE(store.SetString("Other", "x"));
    ASSERT_TRUE(store.SetString("FPS", "60"));
    std::string value;
    ASSERT_TRUE(store.GetString(value, "FPS"));
    EXPECT_EQ("60", value);
    ASSERT_TRUE(store.Commit());
    const std::string text = ReadFile(PathOf("Meta.xml"));
    // Equal first and last positions mean that the tag does not occur twice: the second write of
    // FPS replaced the first instead of adding a sibling.
    EXPECT_EQ(text.find("<FPS>"), text.rfind("<FPS>")) << text;
}

TEST_F(CXmlStorageTest, ElementHoldingElementsIsNoValueToReplace) {
    WriteFile("Meta.xml", "<Meta><General><Sub><X>1</X></Sub></General></Meta>");
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("General", false));
    // Sub holds the element X and so acts as a table; writing plain text over it would throw X
    // away. Reading X afterwards shows that the refused write changed nothing.
    EXPECT_FALSE(store.SetString("Sub", "flat"));
    ASSERT_TRUE(store.SelectTableInsertion("General", "Sub", false));
    std::string value;
    ASSERT_TRUE(store.GetString(value, "X"));
    EXPECT_EQ("1", value);
}

TEST_F(CXmlStorageTest, RecordsBelongToTheCurrentTableOnly) {
    CommitRecord(Scratch(), "General", "SensorID", "S1");
    // Loads the document the line above committed and adds a second table, so both tables end up
    // in one file.
    CommitRecord(Scratch(), "Calibration", "Revision", "3");
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("Calibration", false));
    // A leftover value shows that a miss clears the output: GetString has to return false and also
    // leave empty text.
    std::string value = "stale";
    EXPECT_FALSE(store.GetString(value, "SensorID"));
    EXPECT_EQ("", value);
    EXPECT_TRUE(store.GetString(value, "Revision"));
    EXPECT_EQ("3", value);
}

TEST_F(CXmlStorageTest, MissingTableCanBeAddedAndThenSelected) {
    CommitRecord(Scratch(), "General", "SensorID", "S1");
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    EXPECT_FALSE(store.SelectTable("Registers", false));
    ASSERT_TRUE(store.AddTable("Registers"));
    EXPECT_TRUE(store.SelectTable("Registers", false));
    // The tables that were loaded have to survive the adding of a new one.
    EXPECT_TRUE(store.SelectTable("General", false));
}

TEST_F(CXmlStorageTest, SubTablesAreFoundFromTheCurrentTable) {
    WriteFile("Meta.xml",
              "<Meta><Cameras><Left><Gain>2</Gain></Left><Right><Gain>3</Gain></Right></Cameras></Meta>");
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    std::string value;
    ASSERT_TRUE(store.SelectTable("Cameras", false));
    // With true the search starts at the current table, here Cameras; with false it starts at the
    // root.
    ASSERT_TRUE(store.SelectTable("Right", true));
    ASSERT_TRUE(store.GetString(value, "Gain"));
    EXPECT_EQ("3", value);
    EXPECT_FALSE(store.SelectTable("Left", true));  // Right holds no Left
    // Goes Cameras, then Left, from the root in one call, so it does not matter that Right is the
    // current table.
    ASSERT_TRUE(store.SelectTableInsertion("Cameras", "Left", false));
    ASSERT_TRUE(store.GetString(value, "Gain"));
    EXPECT_EQ("2", value);
    EXPECT_FALSE(store.SelectTableInsertion("Cameras", "Middle", false));
    EXPECT_FALSE(store.SelectTableInsertion("Nothing", "Left", false));
    EXPECT_FALSE(store.SelectTable("Right", false));  // not a table of the root
}

TEST_F(CXmlStorageTest, ForeignRootRefusesNewTablesSoTheFileStaysLoadable) {
    WriteFile("Meta.xml", "<Other><General/></Other>");
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    // General does exist, but below the root Other, while a store named Meta looks for a root of
    // that name. Adding the table would need a second root, and a document with two roots does not
    // load, so AddTable has to refuse.
    EXPECT_FALSE(store.SelectTable("General", false));
    EXPECT_FALSE(store.AddTable("General"));
    ASSERT_TRUE(store.Commit());
    CXmlStorage reloaded(Scratch(), "Meta");
    EXPECT_TRUE(reloaded.Init());
}

TEST_F(CXmlStorageTest, GetNextRecordIsNotImplemented) {
    CXmlStorage store(Scratch(), "Meta");
    std::string key;
    std::string value;
    // What is thrown is a string literal and not a std::exception, so callers that catch only
    // std::exception do not see it.
    try {
        store.GetNextRecord(key, value);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ("TBD", text);
    }
}

TEST_F(CXmlStorageTest, CommitIntoAMissingFolderFails) {
    CXmlStorage store(PathOf("missing"), "Meta");
    // Works without a call of Init, on an empty document. The folder is needed only by Commit,
    // which does not create it and returns false.
    ASSERT_TRUE(store.AddTable("General"));
    EXPECT_FALSE(store.Commit());
}

TEST_F(CXmlStorageTest, EmptyNamesAreRefused) {
    CXmlStorage store(Scratch(), "Meta");
    EXPECT_FALSE(store.AddTable(""));
    ASSERT_TRUE(store.AddTable("General"));
    ASSERT_TRUE(store.SelectTable("General", false));
    std::string value;
    EXPECT_FALSE(store.SetString("", "v"));
    EXPECT_FALSE(store.GetString(value, ""));
    // With .xml taken off, no name is left for the root element, so there is nothing a table could
    // be added to.
    CXmlStorage unnamed(Scratch(), ".xml");
    unnamed.Init();
    EXPECT_FALSE(unnamed.AddTable("General"));
}

// Keys and values that must come back unchanged after Commit and a new Init.
const std::vector<std::pair<std::string, std::string>> ROUND_TRIP_RECORDS = {
    {"Markup", "a < b && c > d </General> <![CDATA[ ]]>"},
    {"Quotes", "\"double\" and 'single'"},
    {"Utf8",
     "Gr\xC3\xB6\xC3\x9F"
     "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC"},
    {"Blanks", "  leading and trailing  "},
    {"OnlyBlanks", "   "},
    {"Lines", "first\nsecond\n"},
    {"Entities", "&amp; &lt; &#65; &unknown;"},
    {"Frame Rate", "key with a blank"},
    {"a<b&c>\"d'", "key with markup"},
    {"3D", "key starting with a digit"},
    {" padded ", "key with blanks around"},
    {"_x0041_", "key that looks escaped"},
    {"Gr\xC3\xB6\xC3\x9F"
     "e",
     "key in UTF-8"},
    {"Frame_x0020_Rate", "the escaped form as a key of its own"},
};

TEST_F(CXmlStorageTest, KeysAndValuesRoundTripUnchanged) {
    {
        // The scope destroys the writing store before the other one loads, leaving the file as the
        // only link between them.
        CXmlStorage store(Scratch(), "Meta");
        store.Init();
        // An XML element name cannot contain blanks, so the table name, like many of the keys, has
        // to be escaped on writing and restored on reading.
        ASSERT_TRUE(store.AddTable("Table with blanks"));
        ASSERT_TRUE(store.SelectTable("Table with blanks", false));
        // The records include "Frame Rate" and "Frame_x0020_Rate" together. If a blank became
        // _x0020_ while a literal _x0020_ was left alone, both keys would share one element and
        // the later value would replace the earlier.
        for (const auto& record : ROUND_TRIP_RECORDS) {
            ASSERT_TRUE(store.SetString(record.first, record.second)) << record.first;
        }
        ASSERT_TRUE(store.Commit());
    }
    CXmlStorage loaded(Scratch(), "Meta");
    ASSERT_TRUE(loaded.Init()) << ReadFile(PathOf("Meta.xml"));
    ASSERT_TRUE(loaded.SelectTable("Table with blanks", false));
    for (const auto& record : ROUND_TRIP_RECORDS) {
        std::string value;
        EXPECT_TRUE(loaded.GetString(value, record.first)) << record.first;
        EXPECT_EQ(record.second, value) << record.first;
    }
}

TEST_F(CXmlStorageTest, DocumentTypeDeclarationsAreNeverProcessed) {
    WriteFile("secret.txt", "SECRET");
    // Each level repeats the one below it eight times, so expanding l2 would give 64 copies of
    // "ha", 128 characters. Every further level would multiply that by eight.
    const std::string laughs =
        "<!ENTITY l0 \"ha\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
        "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">";
    WriteFile("Meta.xml", "<!DOCTYPE Meta [<!ENTITY file SYSTEM \"file://" + PathOf("secret.txt") + "\">" +
                              laughs + "]><Meta><General><A>&file;</A><B>&l2;</B></General></Meta>");
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("General", false));
    std::string value;
    ASSERT_TRUE(store.GetString(value, "A"));
    // A parser that resolved the SYSTEM entity would put the contents of secret.txt here; the
    // reference has to come back as the literal text &file; instead.
    EXPECT_EQ(std::string::npos, value.find("SECRET"));
    EXPECT_EQ("&file;", value);
    ASSERT_TRUE(store.GetString(value, "B"));
    EXPECT_EQ("&l2;", value);
    // The declaration is kept as it was and the document still loads after a commit.
    ASSERT_TRUE(store.Commit());
    EXPECT_NE(std::string::npos, ReadFile(PathOf("Meta.xml")).find("<!ENTITY file SYSTEM"));
    CXmlStorage reloaded(Scratch(), "Meta");
    EXPECT_TRUE(reloaded.Init());
}

TEST_F(CXmlStorageTest, DeepDocumentsNeitherCrashNorLoseTheirTables) {
    // Deep enough that code taking a stack frame per level would exhaust a usual stack, be it in
    // parsing, searching, writing or destroying the document.
    const int depth = 200000;
    std::string deep = "<Meta><General><K>v</K></General><Deep>";
    for (int i = 0; i < depth; ++i) {
        deep += "<d>";
    }
    for (int i = 0; i < depth; ++i) {
        deep += "</d>";
    }
    deep += "</Deep></Meta>";
    WriteFile("Meta.xml", deep);
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("Deep", false));
    ASSERT_TRUE(store.SelectTable("d", true));
    // General stands before the deep branch; it has to be found from the root again after the
    // selection has gone down into Deep.
    ASSERT_TRUE(store.SelectTable("General", false));
    std::string value;
    ASSERT_TRUE(store.GetString(value, "K"));
    EXPECT_EQ("v", value);
    EXPECT_TRUE(store.Commit());
    // Loads what Commit has just written, so the deep branch passes through the writer and the
    // parser once more.
    EXPECT_TRUE(CXmlStorage(Scratch(), "Meta").Init());

    // The same depth again, this time nested inside the document type declaration instead of the
    // elements.
    std::string deepDoctype = "<!DOCTYPE Meta [";
    for (int i = 0; i < depth; ++i) {
        deepDoctype += "<![INCLUDE[";
    }
    for (int i = 0; i < depth; ++i) {
        deepDoctype += "]]>";
    }
    WriteFile("Meta.xml", deepDoctype + "]><Meta/>");
    CXmlStorage doctype(Scratch(), "Meta");
    doctype.Init();  // either result will do; it must come back
    WriteFile("Meta.xml", std::string(depth, '<'));
    EXPECT_FALSE(CXmlStorage(Scratch(), "Meta").Init());
}

TEST_F(CXmlStorageTest, LoadedEncodingsAreSavedAsUtf8) {
    WriteFile("Meta.xml",
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Meta><General><K>\xE4</K></General></Meta>");
    CXmlStorage store(Scratch(), "Meta");
    ASSERT_TRUE(store.Init());
    ASSERT_TRUE(store.SelectTable("General", false));
    std::string value;
    ASSERT_TRUE(store.GetString(value, "K"));
    // The byte E4 is U+00E4 in ISO-8859-1, which takes the two bytes C3 A4 in UTF-8. Values are
    // handed out as UTF-8 whatever the file used.
    EXPECT_EQ("\xC3\xA4", value);
    ASSERT_TRUE(store.Commit());
    // The declaration has to change together with the bytes: under the old one, a reader would
    // take C3 A4 for two characters.
    EXPECT_NE(std::string::npos, ReadFile(PathOf("Meta.xml")).find("encoding=\"UTF-8\""));
    EXPECT_EQ("\xC3\xA4", ReadBack(Scratch(), "Meta", "General", "K"));

    // UTF-16 with a byte order mark.
    const char utf16[] = "\xFF\xFE<\0M\0/\0>\0";
    // The text contains zero bytes, so its length must be passed: two bytes of mark plus four
    // characters of two bytes make 10, and the -1 drops the terminator. The root is M and not
    // Meta, which Init accepts.
    WriteFile("Meta.xml", std::string(utf16, sizeof(utf16) - 1));
    EXPECT_TRUE(CXmlStorage(Scratch(), "Meta").Init());
}

TEST_F(CXmlStorageTest, OnlyRegularFilesOfBoundedSizeAreLoaded) {
    fs::create_directories(PathOf("Meta.xml"));
    // The path exists but is a folder, so existence alone must not be enough to load it.
    EXPECT_FALSE(CXmlStorage(Scratch(), "Meta").Init());
    fs::remove(PathOf("Meta.xml"));
    WriteFile("Meta.xml", "<Meta/>");
    // Comes to 68,157,440 bytes, nearly all of them a hole that reads as zeros.
    fs::resize_file(PathOf("Meta.xml"), 65u * 1024u * 1024u);  // sparse: cheap to make
    EXPECT_FALSE(CXmlStorage(Scratch(), "Meta").Init());
}

}  // namespace
