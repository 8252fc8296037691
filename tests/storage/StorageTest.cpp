/*
 * Exercises the typed GetValue and SetValue accessors of IStorage on top of a map-backed store,
 * and the choice of store class made by CreateStorage. The accessors convert between numbers and
 * text and reach the records through the virtual GetString and SetString, so the tests plant text
 * in the public map or look there for what was written. Parameterised cases cover the number
 * syntax; single tests cover defaults, empty text, a refused write and the global locale.
 */
#include <TovCommon/FileSystemStorage.h>
#include <TovCommon/Storage.h>
#include <TovCommon/XmlStorage.h>

#include <gtest/gtest.h>

#include <locale>
#include <map>

using TovCommon::IStorage;

namespace {

// A store that answers from a map, so the typed accessors are tested on their own.
class MapStorage : public IStorage {
public:
    bool Init() override { return true; }
    bool Commit() override { return true; }
    bool SelectTable(const std::string&, bool) override { return true; }
    bool SelectTableInsertion(const std::string&, const std::string&, bool) override { return true; }
    bool AddTable(const std::string&) override { return true; }
    bool GetNextRecord(std::string&, std::string&) override { return false; }
    const std::string& GetStorageDir() const override { return mDir; }
    // A miss overwrites value with empty text, so a default has to be applied after this call, not
    // before it. A key that is present with empty text returns true, unlike a missing one.
    bool GetString(std::string& value, const std::string& key) override {
        const auto found = mRecords.find(key);
        value = found == mRecords.end() ? "" : found->second;
        return found != mRecords.end();
    }
    bool SetString(const std::string& key, const std::string& value) override {
        mRecords[key] = value;
        // The record is stored even when writes are refused; the flag changes the reported result
        // alone.
        return mAcceptWrites;
    }

    std::map<std::string, std::string> mRecords;
    bool mAcceptWrites = true;

private:
    std::string mDir;
};

struct UnsignedCase {
    const char* text;
    bool found;
    unsigned int expected;
};

class IStorageUnsigned : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(IStorageUnsigned, GetValueConvertsWholeDecimalNumbersOnly) {
    MapStorage store;
    store.mRecords["Key"] = GetParam().text;
    // No case expects 1, so a GetValue that left value untouched would fail every case.
    unsigned int value = 1;
    EXPECT_EQ(GetParam().found, store.GetValue(value, "Key", 77u)) << GetParam().text;
    EXPECT_EQ(GetParam().expected, value) << GetParam().text;
}

// "-1" is accepted and wraps modulo 2^32 to 4294967295, while "4294967296", one above the 32-bit
// maximum, is rejected and gives the default 77. The whole text has to be the number: a blank on
// either side, a trailing letter, a hex prefix or a fraction gives the default as well.
INSTANTIATE_TEST_SUITE_P(Texts, IStorageUnsigned,
                         ::testing::Values(UnsignedCase{"42", true, 42}, UnsignedCase{"+7", true, 7},
                                           UnsignedCase{"-1", true, 4294967295u},
                                           UnsignedCase{"4294967295", true, 4294967295u},
                                           UnsignedCase{"0", true, 0}, UnsignedCase{"4294967296", false, 77},
                                           UnsignedCase{"12a", false, 77}, UnsignedCase{" 12", false, 77},
                                           UnsignedCase{"12 ", false, 77}, UnsignedCase{"", false, 77},
                                           UnsignedCase{"-", false, 77}, UnsignedCase{"0x10", false, 77},
                                           UnsignedCase{"1.5", false, 77}));

TEST(IStorage, GetValueOfMissingKeyGivesDefault) {
    MapStorage store;
    unsigned int number = 1;
    std::string text = "before";
    EXPECT_FALSE(store.GetValue(number, "Missing", 5u));
    EXPECT_EQ(5u, number);
    EXPECT_FALSE(store.GetValue(text, "Missing", std::string("fallback")));
    EXPECT_EQ("fallback", text);
}

TEST(IStorage, GetStringValueTreatsEmptyTextAsMissing) {
    MapStorage store;
    store.mRecords["Empty"] = "";
    store.mRecords["Name"] = " abc ";
    std::string value;
    // GetString reports this key as found, yet GetValue has to return false and hand out the
    // default. Blanks do count as text, so " abc " below comes back untrimmed.
    EXPECT_FALSE(store.GetValue(value, "Empty", std::string("default")));
    EXPECT_EQ("default", value);
    EXPECT_TRUE(store.GetValue(value, "Name", std::string("default")));
    EXPECT_EQ(" abc ", value);
}

TEST(IStorage, SetValueWritesDecimalTextAndPassesTheStoreResult) {
    MapStorage store;
    EXPECT_TRUE(store.SetValue(30u, "FPS"));
    EXPECT_TRUE(store.SetValue(4294967295u, "Max"));
    EXPECT_TRUE(store.SetValue(std::string("abc"), "Name"));
    EXPECT_EQ("30", store.mRecords["FPS"]);
    EXPECT_EQ("4294967295", store.mRecords["Max"]);
    EXPECT_EQ("abc", store.mRecords["Name"]);
    store.mAcceptWrites = false;
    EXPECT_FALSE(store.SetValue(1u, "FPS"));
}

// Groups of three digits separated by an apostrophe.
class ApostropheGrouping : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return '\''; }
    // The numeric value of the character is the group size and the last entry repeats, so 1234567
    // is written as 1'234'567.
    std::string do_grouping() const override { return "\3"; }
};

TEST(IStorage, TypedAccessFollowsTheGlobalLocaleGrouping) {
    // The new locale owns the facet and deletes it with its last copy, so there is no delete here.
    // The global locale belongs to the whole process and has to be put back.
    const std::locale saved =
        std::locale::global(std::locale(std::locale::classic(), new ApostropheGrouping));
    MapStorage store;
    unsigned int value = 0;
    store.mRecords["Grouped"] = "1'234'567";
    const bool readGrouped = store.GetValue(value, "Grouped", 0u);
    const bool written = store.SetValue(1234567u, "Written");
    // Restored before the first expectation, which is why the results were kept in variables:
    // failure messages and later tests must not see the apostrophes.
    std::locale::global(saved);

    EXPECT_TRUE(readGrouped);
    EXPECT_EQ(1234567u, value);
    EXPECT_TRUE(written);
    EXPECT_EQ("1'234'567", store.mRecords["Written"]);
}

TEST(IStorage, CreateStorageChoosesXmlOnlyForTypeZero) {
    const auto xml = IStorage::CreateStorage(IStorage::eXmlStorage, "dir", "name");
    const auto folder = IStorage::CreateStorage(IStorage::eFileSystemStorage, "dir", "name");
    // 7 is neither of the two values used above; it has to end in the folder store, so XML is not
    // the fallback.
    const auto other = IStorage::CreateStorage(static_cast<IStorage::EStorageType>(7), "dir", "name");
    EXPECT_NE(nullptr, dynamic_cast<TovCommon::CXmlStorage*>(xml.get()));
    EXPECT_NE(nullptr, dynamic_cast<TovCommon::CFileSystemStorage*>(folder.get()));
    EXPECT_NE(nullptr, dynamic_cast<TovCommon::CFileSystemStorage*>(other.get()));
    EXPECT_EQ("dir", xml->GetStorageDir());
    EXPECT_EQ("dir", other->GetStorageDir());
}

}  // namespace
