// Property lists: Value conversions, the SAX reader on good and malformed documents, and the writer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/file_utils.h"
#include "engine/plist.h"
#include "engine/value.h"
#include "tests/engine/file_test_support.h"

namespace engine {
namespace {

using testing::LogRecorder;
using testing::TempFolder;

// The explicit length lets bytes above 0x7F and embedded zeros reach the parser whole; the cast
// changes only the signedness of the characters.
Value parse(const std::string& text) {
    return parsePlist(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The text in front of the body is 61 characters long: 38 for the XML declaration, 21 for the
// opening tag and two line breaks. The Truncated case below depends on this, as it cuts at 60.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// One input and what each conversion must give. The name becomes part of the test's name, so it
// has to be unique in its table and made of letters, digits or underscores. There is no field for
// asFloat, whose expected result is derived from asDouble.
struct ConversionCase {
    const char* name;
    Value value;
    bool asBool;
    int asInt;
    double asDouble;
    const char* asString;
};

class ValueConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ValueConversionTest, ConvertsLikeAPropertyListReader) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(c.value.asBool(), c.asBool);
    EXPECT_EQ(c.value.asInt(), c.asInt);
    EXPECT_DOUBLE_EQ(c.value.asDouble(), c.asDouble);
    EXPECT_FLOAT_EQ(c.value.asFloat(), static_cast<float>(c.asDouble));
    EXPECT_EQ(c.value.asString(), c.asString);
}

// An integer beyond the range of int is clamped by asInt: 2^40 gives 2147483647, while asDouble
// and asString keep 1099511627776. Reals are cut toward zero, so 2.75 gives 2 and -1.5 gives -1. A
// string counts as a number only if all of it is one, apart from blanks around it: " 12 " gives
// 12, but "12abc" gives 0. YES is true as a bool yet 0 as a number.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueConversionTest,
    ::testing::Values(ConversionCase{"Null", Value(), false, 0, 0.0, ""},
                      ConversionCase{"True", Value(true), true, 1, 1.0, "true"},
                      ConversionCase{"Integer", Value(-42), true, -42, -42.0, "-42"},
                      ConversionCase{"BigInteger", Value(int64_t{1} << 40), true, 2147483647, 1099511627776.0,
                                     "1099511627776"},
                      ConversionCase{"Real", Value(2.75), true, 2, 2.75, "2.75"},
                      ConversionCase{"RealTenth", Value(0.1), true, 0, 0.1, "0.1"},
                      ConversionCase{"NegativeReal", Value(-1.5), true, -1, -1.5, "-1.5"},
                      ConversionCase{"StringReal", Value("1.5"), true, 1, 1.5, "1.5"},
                      ConversionCase{"StringIntegerPadded", Value(" 12 "), true, 12, 12.0, " 12 "},
                      ConversionCase{"StringExponent", Value("1e3"), true, 1000, 1000.0, "1e3"},
                      ConversionCase{"StringYes", Value("YES"), true, 0, 0.0, "YES"},
                      ConversionCase{"StringFalse", Value("false"), false, 0, 0.0, "false"},
                      ConversionCase{"StringZero", Value("0"), false, 0, 0.0, "0"},
                      ConversionCase{"StringWord", Value("abc"), false, 0, 0.0, "abc"},
                      ConversionCase{"StringTrailingJunk", Value("12abc"), false, 0, 0.0, "12abc"},
                      ConversionCase{"Array", Value::makeArray(), false, 0, 0.0, ""}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST(ValueTest, LookupsOfWhatIsMissingGiveNull) {
    Value dictionary = Value::makeDictionary();
    dictionary.set("a", 1);
    EXPECT_TRUE(dictionary["missing"].isNull());
    // The second lookup is made on an integer, which has no members. It gives null as well, so a
    // chain of lookups needs no check at each step.
    EXPECT_TRUE(dictionary["a"]["deeper"].isNull());
    EXPECT_TRUE(dictionary.at(0).isNull());
    // Starts out null; the first append turns it into an array.
    Value array;
    array.append("x");
    EXPECT_TRUE(array.isArray());
    EXPECT_EQ(array.at(0).asString(), "x");
    EXPECT_TRUE(array.at(1).isNull());
    EXPECT_TRUE(array["key"].isNull());
    // The result tells whether the key was there, so erasing the same key again gives false.
    EXPECT_TRUE(dictionary.erase("a"));
    EXPECT_FALSE(dictionary.erase("a"));
}

TEST(ValueTest, CopiesAreDeepAndAssigningFromAChildIsSafe) {
    Value root;
    // The returned reference points at the stored value, so the next line fills the dictionary in
    // place. It must not be used as that dictionary once "inner" is set to something else below.
    Value& inner = root.set("inner", Value::makeDictionary());
    inner.set("list", Value::makeArray()).append(7);
    Value copy = root;
    root.set("inner", "replaced");
    EXPECT_EQ(copy["inner"]["list"].at(0).asInt(), 7);

    // The child lives inside the value being overwritten.
    copy = copy["inner"];
    EXPECT_EQ(copy["list"].at(0).asInt(), 7);
    Value moved = std::move(copy);
    // The cast drops const, since moving from a const value would select copy assignment and leave
    // the move path untried. The source is again a child of the target, so its content has to be
    // taken out before the target's old content is released.
    moved = std::move(const_cast<Value&>(moved["list"]));
    EXPECT_EQ(moved.at(0).asInt(), 7);
}

TEST(PlistTest, ReadsNestedStructuresAndEveryScalarType) {
    const Value root = parse(plist(R"(<dict>
    <key>name</key> <string>  spaced &amp; &lt;escaped&gt; &#65;&#x263A; </string>
    <key>count</key><integer> -17 </integer>
    <key>big</key><integer>9007199254740993</integer>
    <key>ratio</key><real>0.25</real>
    <key>exp</key><real>-1.5e2</real>
    <key>on</key><true/>
    <key>off</key><false/>
    <key>when</key><date>2024-02-03T04:05:06Z</date>
    <key>blob</key><data>
        AAEC
        /w==
    </data>
    <key>frames</key>
    <array>
        <dict><key>x</key><integer>1</integer><key>sub</key><array><string>deep</string></array></dict>
        <array/>
        <dict/>
        <string/>
        <string><![CDATA[<raw>]]></string>
    </array>
    <key></key><string>empty key</string>
</dict>)"));
    ASSERT_TRUE(root.isDictionary());
    // Blanks at both ends of a string are kept, unlike those around an integer. The reference
    // &#65; is A, and &#x263A; becomes the three UTF-8 bytes E2 98 BA.
    EXPECT_EQ(root["name"].asString(), "  spaced & <escaped> A\xE2\x98\xBA ");
    EXPECT_TRUE(root["count"].isInteger());
    EXPECT_EQ(root["count"].asInt(), -17);
    // This is 2^53 + 1, which no double holds exactly: read by way of floating point it would end
    // in 2 instead of 3.
    EXPECT_EQ(root["big"].asInt64(), 9007199254740993LL);
    EXPECT_TRUE(root["ratio"].isReal());
    EXPECT_DOUBLE_EQ(root["ratio"].asDouble(), 0.25);
    EXPECT_DOUBLE_EQ(root["exp"].asDouble(), -150.0);
    EXPECT_TRUE(root["on"].isBool());
    EXPECT_TRUE(root["on"].asBool());
    EXPECT_TRUE(root["off"].isBool());
    EXPECT_FALSE(root["off"].asBool());
    EXPECT_EQ(root["when"].asString(), "2024-02-03T04:05:06Z");
    // AAEC decodes to 00 01 02 and /w== to FF, with the line break and indentation between them
    // skipped. The length is given because the literal would otherwise end at its leading zero
    // byte.
    EXPECT_EQ(root["blob"].asString(), std::string("\x00\x01\x02\xff", 4));
    const Value& frames = root["frames"];
    ASSERT_TRUE(frames.isArray());
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames.at(0)["x"].asInt(), 1);
    EXPECT_EQ(frames.at(0)["sub"].at(0).asString(), "deep");
    EXPECT_TRUE(frames.at(1).isArray());
    EXPECT_EQ(frames.at(1).size(), 0u);
    EXPECT_TRUE(frames.at(2).isDictionary());
    // An empty string element is a string of length zero, not null.
    EXPECT_TRUE(frames.at(3).isString());
    EXPECT_EQ(frames.at(3).asString(), "");
    EXPECT_EQ(frames.at(4).asString(), "<raw>");
    EXPECT_EQ(root[""].asString(), "empty key");
    // The empty key counts as a key like the ten others.
    EXPECT_EQ(root.size(), 11u);
}

TEST(PlistTest, AcceptsABareRootValueAndADoctype) {
    EXPECT_EQ(parse("<array><integer>3</integer></array>").at(0).asInt(), 3);
    EXPECT_EQ(parse("<string>alone</string>").asString(), "alone");
    EXPECT_EQ(parse(plist("<integer>5</integer>")).asInt(), 5);
    EXPECT_TRUE(parse(plist("<true/>")).asBool());
    // The named DTD is neither fetched nor needed.
    const Value withDoctype = parse(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"http://127.0.0.1:9/none.dtd\">\n"
        "<plist version=\"1.0\"><dict><key>k</key><string>v</string></dict></plist>");
    EXPECT_EQ(withDoctype["k"].asString(), "v");
}

TEST(PlistTest, LaterDuplicateKeyWins) {
    EXPECT_EQ(parse(plist("<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>"))["k"]
                  .asInt(),
              2);
}

// The name is used as the test's suffix, under the same rules as in ConversionCase.
struct MalformedCase {
    const char* name;
    std::string document;
};

class MalformedPlistTest : public ::testing::TestWithParam<MalformedCase> {};

// The wording of the log is left open here; only a null value and at least one line are required.
// The recorder has to exist before the parse to receive that line.
TEST_P(MalformedPlistTest, GivesNullAndSaysWhy) {
    LogRecorder log;
    const Value value = parse(GetParam().document);
    EXPECT_TRUE(value.isNull());
    EXPECT_FALSE(log.lines().empty());
}

// Truncated keeps the first 60 characters and so ends right after the opening plist tag.
// IntegerOverflow is about 10^20, above the int64_t maximum of about 9.2 * 10^18. In CutBase64,
// QUJD is a full group that decodes to ABC, and the single R left over has 6 bits, too few for a
// byte. DataAfterPadding goes on after a complete QQ==. The bytes FF and FE occur nowhere in valid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Documents, MalformedPlistTest,
    ::testing::Values(
        MalformedCase{"Empty", ""}, MalformedCase{"NotXml", "just words"},
        MalformedCase{"Truncated", plist("<dict><key>a</key><string>b</string></dict>").substr(0, 60)},
        MalformedCase{"UnbalancedTags", plist("<dict><key>a</key><string>b</dict></string>")},
        MalformedCase{"UnclosedDict", "<plist><dict><key>a</key><true/></plist>"},
        MalformedCase{"ValueWithoutKey", plist("<dict><string>orphan</string></dict>")},
        MalformedCase{"KeyWithoutValue", plist("<dict><key>a</key><integer>1</integer><key>b</key></dict>")},
        MalformedCase{"TwoKeysInARow", plist("<dict><key>a</key><key>b</key><true/></dict>")},
        MalformedCase{"KeyInArray", plist("<array><key>a</key></array>")},
        MalformedCase{"KeyAtTopLevel", plist("<key>a</key>")},
        MalformedCase{"UnknownElement", plist("<dict><key>a</key><colour>red</colour></dict>")},
        MalformedCase{"ElementInsideString", plist("<string>a<b/>c</string>")},
        MalformedCase{"ElementInsideKey", plist("<dict><key><dict/></key><true/></dict>")},
        MalformedCase{"TextInDict", plist("<dict>stray<key>a</key><true/></dict>")},
        MalformedCase{"TextInTrue", plist("<true>yes</true>")},
        MalformedCase{"BadInteger", plist("<integer>12x</integer>")},
        MalformedCase{"RealInInteger", plist("<integer>1.5</integer>")},
        MalformedCase{"IntegerOverflow", plist("<integer>99999999999999999999</integer>")},
        MalformedCase{"BadReal", plist("<real>one</real>")},
        MalformedCase{"BadBase64", plist("<data>ab$d</data>")},
        MalformedCase{"CutBase64", plist("<data>QUJDR</data>")},
        MalformedCase{"DataAfterPadding", plist("<data>QQ==QQ==</data>")},
        MalformedCase{"TwoTopLevelValues", plist("<string>a</string><string>b</string>")},
        MalformedCase{"EmptyPlist", plist("")}, MalformedCase{"NestedPlist", plist("<plist><true/></plist>")},
        MalformedCase{"ValueOutsidePlist", "<root><plist><true/></plist></root>"},
        MalformedCase{"UndefinedEntity", plist("<string>&nope;</string>")},
        MalformedCase{"InternalEntityNotExpanded",
                      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY boom \"big\">]>"
                      "<plist><string>&boom;</string></plist>"},
        MalformedCase{"InvalidUtf8", plist("<string>\xff\xfe</string>")}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// An entity defined in an external DTD on disk must not be loaded or expanded.
TEST(PlistTest, ExternalEntitiesAreNotLoaded) {
    TempFolder folder;
    testing::writeFile(folder.file("secret.txt"), "secret contents");
    // Expanding &leak; would take two loads, first this DTD for the declaration and then the text
    // file it names.
    testing::writeFile(folder.file("evil.dtd"), "<!ENTITY leak SYSTEM \"file://" + folder.file("secret.txt") + "\">");
    const std::string document = "<?xml version=\"1.0\"?><!DOCTYPE plist SYSTEM \"file://" + folder.file("evil.dtd") +
                                 "\"><plist><string>&leak;</string></plist>";
    LogRecorder log;
    const Value value = parse(document);
    EXPECT_TRUE(value.isNull());
    // A null value alone is not enough: the file's text must not surface in an error message
    // either.
    EXPECT_EQ(log.joined().find("secret contents"), std::string::npos);

    // Here the document itself declares the entity, so ignoring external DTDs does not cover this
    // case; the entity's own file must stay unread as well.
    const std::string inline_ = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY leak SYSTEM \"file://" +
                                folder.file("secret.txt") + "\">]><plist><string>&leak;</string></plist>";
    EXPECT_TRUE(parse(inline_).isNull());
}

TEST(PlistTest, WrittenDocumentsReadBackTheSame) {
    Value root;
    root.set("text", "a & b < c > d \"quoted\" 'single'");
    // An XML parser turns a raw CR LF into LF, so the pair survives only if the writer does not
    // emit the CR as it is.
    root.set("lines", "first\r\nsecond\tthird\n");
    // The e is written as \x65 because a hex escape takes in every hex digit that follows: \x9Fe
    // would be read as one number.
    root.set("unicode", "gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x8E\xAE");
    root.set("binary", std::string("\x00\x01\x1f bytes \xff", 10));
    root.set("integer", int64_t{-9007199254740993LL});
    root.set("real", 0.1);
    // The largest finite double: a writer that rounded its last digit up would produce text that
    // overflows.
    root.set("huge", 1.7976931348623157e308);
    root.set("yes", true);
    root.set("no", false);
    // A property list has no null, so the writer leaves out this entry and the null in the list
    // below.
    root.set("skipped", Value());
    Value& list = root.set("list", Value::makeArray());
    list.append(1);
    list.append(Value::makeDictionary());
    list.append(Value::makeArray());
    list.append(Value());
    list.append("");
    // Each set returns the value just stored, so the chain goes down a level at a time and ends
    // with 2.5 at nested, deeper, leaf.
    root.set("nested", Value::makeDictionary()).set("deeper", Value::makeDictionary()).set("leaf", 2.5);

    std::string text;
    ASSERT_TRUE(serializePlist(root, text));
    const Value back = parse(text);
    // What should come back is built by hand: without the "skipped" key, and with four list items
    // instead of five, the empty string moving up to index 3.
    Value expected = root;
    expected.erase("skipped");
    Value expectedList = Value::makeArray();
    expectedList.append(1);
    expectedList.append(Value::makeDictionary());
    expectedList.append(Value::makeArray());
    expectedList.append("");
    expected.set("list", expectedList);
    EXPECT_EQ(back, expected) << text;
    // The control bytes in "binary" are not allowed in XML 1.0 text, even as character references.
    EXPECT_NE(text.find("<data>"), std::string::npos) << "binary strings go out as data";

    // A null root is written as an empty dictionary.
    std::string empty;
    ASSERT_TRUE(serializePlist(Value(), empty));
    EXPECT_TRUE(parse(empty).isDictionary());

    // A key has no data form to fall back on, so one with a control character makes the whole
    // write fail.
    Value badKey;
    badKey.set(std::string("\x01key", 4), 1);
    LogRecorder log;
    EXPECT_FALSE(serializePlist(badKey, text));
}

TEST(PlistTest, WriteFileReplacesAtomicallyAndReadFileUsesTheFullPath) {
    TempFolder folder;
    const std::string path = folder.file("settings.plist");
    testing::writeFile(path, "old");
    Value value;
    value.set("level", 4);
    ASSERT_TRUE(writePlistFile(value, path));
    // The single entry shows that no temporary file is left beside the target.
    EXPECT_EQ(TempFolder::listFolder(folder.path()), std::vector<std::string>{"settings.plist"});

    FileUtils* files = FileUtils::getInstance();
    // The lambda refers to the local folder while FileUtils is shared, so the callback has to be
    // cleared before this test returns.
    files->setMakeFullPathCallback([&](const std::string& name, std::string& fullPath) {
        fullPath = folder.file(name);
        return true;
    });
    EXPECT_EQ(readPlistFile("settings.plist")["level"].asInt(), 4);
    files->setMakeFullPathCallback(nullptr);

    LogRecorder log;
    // Missing parent folders are not created, and the failed write leaves nothing behind.
    EXPECT_FALSE(writePlistFile(value, folder.file("no/such/folder/x.plist")));
    EXPECT_FALSE(testing::pathExists(folder.file("no")));
    // Keeps the expected failure from raising a message box.
    files->setPopupNotify(false);
    EXPECT_TRUE(readPlistFile(folder.file("absent.plist")).isNull());
    files->setPopupNotify(true);
}

}  // namespace
}  // namespace engine
