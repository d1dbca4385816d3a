// Tests of the patch store: versioned names, the version table and resolver, sizes, metadata, remove list, marker, folders.
#include "patcher/vesk_patcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <cctype>
#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "patch_store_test_support.h"
#include "patcher/content_names.h"

namespace patcher {
namespace {

using engine::testing::gzipCompress;
using engine::testing::isFolder;
using engine::testing::pathExists;
using engine::testing::TempFolder;
using testing::PatchStoreTest;
using testing::readFile;
using testing::writeFile;

using RemoveList = std::vector<std::pair<std::string, int32_t>>;

// ---- versioned names ----

TEST(ContentNamesTest, NumberedNamesPutTheVersionBeforeTheExtension) {
    // The number goes before the last dot of the last path component, or at the end when that
    // component has no dot: a.tar.gz with 12 becomes a.tar__12.gz.
    EXPECT_EQ(NumberedName("img/a.pvr", 3), "img/a__3.pvr");
    EXPECT_EQ(NumberedName("data/x", 7), "data/x__7");
    EXPECT_EQ(NumberedName("a.tar.gz", 12), "a.tar__12.gz");
    // A dot in a folder name is no extension.
    EXPECT_EQ(NumberedName("v1.2/readme", 3), "v1.2/readme__3");
    EXPECT_EQ(NumberedName("big", kMaxContentVersion), "big__2147483647");
}

TEST(ContentNamesTest, ParsingAcceptsExactlyTheNamesTheResolverBuilds) {
    struct Case {
        const char* name;
        bool ok;
        const char* key;
        int32_t version;
    };
    // The extension is cut off first, then the last "__" before it is taken. In a___3.txt that
    // separator starts at the second underscore, which leaves a_ as the stem. In v.1__3 the
    // extension is .1__3, so the stem v holds no separator and the name is refused.
    const Case cases[] = {
        {"img/a__3.pvr", true, "img/a.pvr", 3},
        {"img/a__12.png", true, "img/a.png", 12},
        {"data/x__7", true, "data/x", 7},
        {"a__b__9.txt", true, "a__b.txt", 9},  // the last separator counts
        {"a___3.txt", true, "a_.txt", 3},
        {"v1.2/readme__3", true, "v1.2/readme", 3},
        {"dir/__4.hidden", true, "dir/.hidden", 4},
        {"x__2147483647", true, "x", 2147483647},
        {"data/x__7b.txt", false, "", 0},  // not all digits
        {"img/a.pvr", false, "", 0},       // no separator
        {"img/a__.pvr", false, "", 0},     // no digits
        {"img/a__0.pvr", false, "", 0},    // versions are positive
        {"img/a__03.pvr", false, "", 0},   // would resolve to a__3.pvr, which is not this file
        {"img/a__-3.pvr", false, "", 0},
        {"img/a__3.pvr.gz", false, "", 0},  // "3.pvr" before the last extension
        {"x__2147483648", false, "", 0},   // beyond the signed 32-bit table
        {"x__99999999999999999999", false, "", 0},
        {"a__1/b.txt", false, "", 0},  // the separator belongs to a folder
        {"v.1__3", false, "", 0},      // the key v.1 would resolve to v__3.1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values that no successful parse in the table gives. They show that a refused name
        // leaves the caller's key as it was.
        std::string key = "untouched";
        int32_t version = -1;
        EXPECT_EQ(ParseNumberedName(c.name, key, version), c.ok);
        // The second parser must accept and refuse the same names as the first; a difference would
        // let the list reader and the version table disagree about a file.
        NumberedNameParts parts;
        EXPECT_EQ(SplitNumberedName(c.name, parts), c.ok);
        if (c.ok) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(version, c.version);
            // The round trip is the reason for refusing a__03.pvr: its key and version 3 would
            // build a__3.pvr, a different file.
            EXPECT_EQ(NumberedName(key, version), c.name);
            // The list reader's key, built without allocating, follows the same rules.
            char buffer[64];
            // The parts are used together with the name they were split from, so the name is
            // passed again. For img/a__12.png both ways must give img/a.pvr. The longest accepted
            // name in the table has 14 characters, well within the buffer.
            EXPECT_EQ(BuildListEntryKey(c.name, parts, buffer), ListEntryKey(key));
            EXPECT_EQ(parts.version, c.version);
        } else {
            EXPECT_EQ(key, "untouched");
        }
    }
}

TEST(ContentNamesTest, ImageKeyRules) {
    // Requests: the first ".png" anywhere becomes ".pvr".
    EXPECT_EQ(RequestKey("img/a.png"), "img/a.pvr");
    // Just the first match is replaced, and the comparison minds the case. The request rule and
    // the list rule are therefore not interchangeable: with two .png endings the request key still
    // ends in .png.
    EXPECT_EQ(RequestKey("img/a.png.png"), "img/a.pvr.png");
    EXPECT_EQ(RequestKey("img/a.jpg"), "img/a.jpg");
    EXPECT_EQ(RequestKey("img/a.PNG"), "img/a.PNG");
    // List entries: only an extension that is exactly ".png".
    EXPECT_EQ(ListEntryKey("img/a.png"), "img/a.pvr");
    EXPECT_EQ(ListEntryKey("img/a.png.txt"), "img/a.png.txt");
    EXPECT_EQ(ListEntryKey("img/a.pngx"), "img/a.pngx");
    EXPECT_EQ(ListEntryKey("img.png/a"), "img.png/a");
}

TEST(ContentNamesTest, SafeNamesStayInsideTheirFolder) {
    struct Case {
        // A std::string and not a char pointer, because the last case holds a zero byte: 8
        // characters, the zero and 5 more make the 14 given there. A char pointer would end at
        // a__1.txt, which is a different test.
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"img/a__3.pvr", true},
        {"..a__1.txt", true},
        {"a..b/c__1.txt", true},
        {"a/.../b__1", true},
        {".a/.b__1.txt", true},
        {"a b/c#d%e__1.txt", true},
        {"\xc3\xbc/\xe2\x82\xac__1.txt", true},
        // Empty and "." components would be a second spelling of another name.
        {"./a__1.txt", false},
        {"a/./b__1.txt", false},
        {"a/.", false},
        {"a//b__1.txt", false},
        {"a/b__1.txt/", false},
        {"/", false},
        // Control bytes cannot stand in a list line or a URL.
        {"a\rb__1.txt", false},
        {"a\nb__1.txt", false},
        {"a\tb__1.txt", false},
        {"a\x7f__1.txt", false},
        {"", false},
        {"/etc/passwd__1", false},
        {"..", false},
        {"../x__1.txt", false},
        {"a/../../x__1.txt", false},
        {"a/..", false},
        {"a\\..\\x__1.txt", false},
        {"a\\x__1.txt", false},
        {std::string("a__1.txt\0/../b", 14), false},
    };
    // Dots are refused when a whole component is "." or "..", so a/.../b__1 passes. Bytes from
    // 0x80 up pass as well, which UTF-8 names need; they must not be taken for control bytes where
    // char is signed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeContentName(c.name), c.safe);
    }
}

// The check reads names eight bytes at a time: every kind of fault must be found wherever it lies,
// across word boundaries and in the last, partial word.
TEST(ContentNamesTest, SafeNameChecksHoldAtEveryPosition) {
    // Lengths up to 40 cover five full eight-byte words and each possible remainder from 0 to 7,
    // with the changed byte at each position.
    for (size_t size = 1; size <= 40; ++size) {
        for (size_t at = 0; at < size; ++at) {
            const std::string plain(size, 'a');
            SCOPED_TRACE("size " + std::to_string(size) + " at " + std::to_string(at));
            EXPECT_TRUE(IsSafeContentName(plain));
            std::string name = plain;
            name[at] = '\\';
            EXPECT_FALSE(IsSafeContentName(name));
            // The values include both ends of the low control range, 0x00 and 0x1f, and 0x7f,
            // which stands apart from it.
            for (const char refused : {'\0', '\r', '\n', '\x1f', '\x7f'}) {
                name[at] = refused;
                EXPECT_FALSE(IsSafeContentName(name)) << int(refused);
            }
            // A "/" makes an empty component only at either end.
            name[at] = '/';
            // With size 3 and the slash at 1 the name is a/a and passes. With size 1 the slash is
            // at both ends and the name is refused.
            EXPECT_EQ(IsSafeContentName(name), at > 0 && at + 1 < size) << name;
            // A space is 0x20, the value right above the refused range, so an off-by-one in the
            // range check shows here.
            name[at] = ' ';
            EXPECT_TRUE(IsSafeContentName(name));
            if (at + 1 < size) {
                // ".." inside a component is a name; as a whole component it leaves the folder.
                name = plain;
                // With size 2 the pair is the whole name ".." and must be refused; with size 3 it
                // gives "..a" or "a..", both ordinary names.
                name[at] = name[at + 1] = '.';
                EXPECT_EQ(IsSafeContentName(name), size > 2) << name;
                // Slashes on the sides that exist turn the same pair into a component of its own:
                // aaaaa with the pair at 1 becomes /../a. At the start or the end of the name one
                // slash is enough.
                if (at > 0) name[at - 1] = '/';
                if (at + 2 < size) name[at + 2] = '/';
                EXPECT_FALSE(IsSafeContentName(name)) << name;
            }
        }
    }
}

TEST(ContentNamesTest, UrlPathsKeepUnreservedCharactersAndSlashesAndEncodeTheRest) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"img/a__3.pvr", "img/a__3.pvr"},
        {"A-Z_a.z~0__9", "A-Z_a.z~0__9"},
        {"a b__2.txt", "a%20b__2.txt"},
        {"a#b__2.txt", "a%23b__2.txt"},
        {"d/100%/x?y__2.txt", "d/100%25/x%3Fy__2.txt"},
        {"\xc3\xbc__2.txt", "%C3%BC__2.txt"},
        {"a+b&c=d;e__1", "a%2Bb%26c%3Dd%3Be__1"},
    };
    for (const auto& c : cases) {
        // The function appends, so the text already in the string must come through unchanged,
        // with its colon and slashes unencoded.
        std::string url = "http://h/files/";
        // Encoding works byte by byte with upper-case hex digits: the two UTF-8 bytes C3 BC become
        // %C3%BC. A percent sign in a name becomes %25, so that a server decoding the path gets
        // the stored name back.
        AppendUrlPath(url, c.name);
        EXPECT_EQ(url, std::string("http://h/files/") + c.path) << c.name;
    }
}

TEST(SplitTest, KeepsEmptyPiecesAndTheLastOne) {
    // The old element shows that split replaces the contents of the vector and does not add to
    // them.
    std::vector<std::string> out = {"stale"};
    split("ok\nhttp://h/\nlist_1\n", '\n', out);
    // Three separators give four pieces, the last one empty. Code that reads such an answer by
    // index has to allow for that empty tail.
    EXPECT_EQ(out, (std::vector<std::string>{"ok", "http://h/", "list_1", ""}));
    split("", '\n', out);
    EXPECT_EQ(out, std::vector<std::string>{""});
    split("a,,b", ',', out);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
}

// ---- the version table and the resolver ----

struct ResolutionCase {
    // Serves as the failure text and, with its punctuation replaced, as the name of the generated
    // test.
    const char* what;
    // Stored names as they would be listed from the package; the test records them with sign -1
    // and the patched ones with +1.
    std::vector<std::string> package;
    std::vector<std::string> patched;
    const char* request;
    // Empty: the request resolves to nothing. "patch:" prefix: a file in the patch folder.
    const char* expected;
    // Keys with positive versions, compared in order: the entries must stand in the order in which
    // the patched files lost.
    RemoveList removeList;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ResolutionCase& c, std::ostream* out) { *out << c.what; }

// The leading :: is needed because inside this namespace plain testing means patcher::testing.
class ResolutionTest : public PatchStoreTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionTest, ResolvesToTheCurrentVersion) {
    const ResolutionCase& c = GetParam();
    // The sign tells where a file lies: negative for the package, positive for the patch folder.
    // The higher number wins whatever its sign. A patched file that loses goes on the remove list,
    // a packaged one does not, since it cannot be deleted.
    store()->ProcessList(c.package, -1);
    store()->ProcessList(c.patched, +1);

    // A request the store does not know must leave the output string alone, which this start value
    // makes visible.
    std::string out = "untouched";
    const bool known = store()->MakeFullPath(c.request, out);
    std::string expected = c.expected;
    // The prefix has 6 characters. It stands in for the real folder because the parameters are
    // fixed before the fixture has one.
    if (expected.compare(0, 6, "patch:") == 0) expected = patchPath() + expected.substr(6);
    if (expected.empty()) {
        EXPECT_FALSE(known);
        EXPECT_EQ(out, "untouched");
        // When the store has no answer, the file utilities hand the request back unchanged, so
        // files without a number can still be opened by their plain name.
        EXPECT_EQ(files()->fullPathForFilename(c.request), c.request);
    } else {
        EXPECT_TRUE(known);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(files()->fullPathForFilename(c.request), expected);
    }
    EXPECT_EQ(store()->GetFileRemoveList(), c.removeList);
}

// The case with three patched versions, step by step: packaged 1 is beaten by patched 2; then 7
// beats 2, which puts 2 on the remove list; then 4 loses to 7 and is listed after it. The result
// is version 7 and the list 2, 4.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ResolutionTest,
    ::testing::Values(
        ResolutionCase{"newer patch wins", {"img/a__3.pvr"}, {"img/a__5.pvr"}, "img/a.png", "patch:img/a__5.pvr", {}},
        ResolutionCase{"newer package wins, old patch removed", {"img/a__5.pvr"}, {"img/a__3.pvr"}, "img/a.png",
                       "img/a__5.pvr", {{"img/a.pvr", 3}}},
        ResolutionCase{"equal versions keep the package", {"img/a__4.pvr"}, {"img/a__4.pvr"}, "img/a.png",
                       "img/a__4.pvr", {}},
        ResolutionCase{"two patched versions, listed 3 then 5", {}, {"img/a__3.pvr", "img/a__5.pvr"}, "img/a.pvr",
                       "patch:img/a__5.pvr", {{"img/a.pvr", 3}}},
        ResolutionCase{"two patched versions, listed 5 then 3", {}, {"img/a__5.pvr", "img/a__3.pvr"}, "img/a.pvr",
                       "patch:img/a__5.pvr", {{"img/a.pvr", 3}}},
        ResolutionCase{"two packaged versions: nothing to remove", {"img/a__5.pvr", "img/a__3.pvr"}, {}, "img/a.png",
                       "img/a__5.pvr", {}},
        ResolutionCase{"versions compare as numbers", {}, {"t/a__10.txt", "t/a__9.txt"}, "t/a.txt",
                       "patch:t/a__10.txt", {{"t/a.txt", 9}}},
        ResolutionCase{"three patched versions", {"t/a__1.txt"}, {"t/a__2.txt", "t/a__7.txt", "t/a__4.txt"},
                       "t/a.txt", "patch:t/a__7.txt", {{"t/a.txt", 2}, {"t/a.txt", 4}}},
        ResolutionCase{"no extension", {"data/x__7", "data/x__7b.txt"}, {}, "data/x", "data/x__7", {}},
        ResolutionCase{"not all digits is no version", {"data/x__7b.txt"}, {}, "data/x.txt", "", {}},
        ResolutionCase{"stored name asked for as such", {"data/x__7"}, {}, "data/x__7", "", {}},
        ResolutionCase{"absolute path", {"img/a__3.pvr"}, {}, "/img/a.png", "", {}},
        ResolutionCase{"no version entry", {"img/a__3.pvr"}, {}, "img/b.png", "", {}},
        ResolutionCase{"a stored .png is no request's key", {"img/b__2.png"}, {}, "img/b.png", "", {}},
        ResolutionCase{"jpeg keeps its key", {"img/c__2.jpg"}, {}, "img/c.jpg", "img/c__2.jpg", {}},
        ResolutionCase{"dot in a folder name", {}, {"v1.2/readme__3"}, "v1.2/readme", "patch:v1.2/readme__3", {}},
        ResolutionCase{"leading zero is no version", {}, {"t/a__03.txt"}, "t/a.txt", "", {}},
        ResolutionCase{"traversal names never enter the table", {"../x__1.txt"}, {"a/../../y__2.txt"},
                       "../x.txt", "", {}}),
    [](const ::testing::TestParamInfo<ResolutionCase>& info) {
        std::string name = info.param.what;
        // GoogleTest allows letters, digits and underscores in these names and needs them to be
        // unique, so two texts must not differ in punctuation alone. The cast matters because
        // isalnum is undefined for negative values.
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(PatchStoreTest, RebuildingReadsThePackageAndThePatchFolderAndTheEngineReadsTheWinner) {
    usePackage({{"assets/img/a__3.pvr", "packaged 3"},
                {"assets/img/b__4.pvr", "packaged b"},
                {"assets/snd/", ""},
                {"assets/script/PatchScene.lua", "return 1"},
                {"other/ignored__1.txt", "not an asset"}});
    putPatched("img/a__5.pvr", "patched 5");
    putPatched("img/b__2.pvr", "patched old b");
    // A file without a version: it must show up in the folder listing but get no entry in the
    // version table or the remove list.
    putPatched("crc_list_2326a", "list");

    std::vector<std::string> bundled;
    store()->GetBundledFileList(bundled);
    // Compared without sorting, so the order counts. The "assets/" prefix is cut off, and the
    // folder entry and the file outside assets are left out.
    EXPECT_EQ(bundled, (std::vector<std::string>{"img/a__3.pvr", "img/b__4.pvr", "script/PatchScene.lua"}));
    std::vector<std::string> patched;
    store()->GetPatchedFileList(patched);
    // A directory walk returns its entries in no fixed order, so the list is sorted before it is
    // compared.
    std::sort(patched.begin(), patched.end());
    EXPECT_EQ(patched, (std::vector<std::string>{"crc_list_2326a", "img/a__5.pvr", "img/b__2.pvr"}));

    store()->RebuildVersionTable();
    EXPECT_EQ(store()->GetVersion("img/a.pvr"), 5);
    // Packaged 4 beats patched 2, hence the negative sign, and the patched file becomes the one
    // entry of the remove list.
    EXPECT_EQ(store()->GetVersion("img/b.pvr"), -4);
    EXPECT_EQ(store()->GetFileRemoveList(), (RemoveList{{"img/b.pvr", 2}}));

    // Resolves and reads the way the engine does, so the checks below cover the store and the file
    // utilities together.
    auto read = [](const std::string& name) {
        const engine::FileData data = files()->getFileData(files()->fullPathForFilename(name));
        return std::string(data.bytes.begin(), data.bytes.end());
    };
    EXPECT_EQ(read("img/a.png"), "patched 5");
    EXPECT_EQ(read("img/b.png"), "packaged b");
    EXPECT_EQ(read("script/PatchScene.lua"), "return 1");

    // A rebuild starts from nothing: what the last one found is forgotten.
    TempFolder::removeTree(patchPath() + "img");
    store()->RebuildVersionTable();
    // With the patched files gone the packaged version 3 is current again. Had the old 5 been
    // kept, it would still win over 3. The remove list is empty too, since the patched
    // img/b__2.pvr went with the folder.
    EXPECT_EQ(store()->GetVersion("img/a.pvr"), -3);
    EXPECT_TRUE(store()->GetFileRemoveList().empty());
}

TEST_F(PatchStoreTest, FullPathsAreDescribedByWhereTheyLie) {
    usePackage({{"assets/img/a__3.pvr", "packaged 3"}, {"assets/script/plain.lua", "return 1"}});
    putPatched("script/b__5.lua", "patched 5");
    store()->RebuildVersionTable();
    struct Case {
        std::string name;  // resolved through the file utilities, as a script is
        std::string description;
    };
    // The answer depends on the resolved path: inside the patch folder, a numbered name known from
    // the package, or a path elsewhere, which comes back as it is.
    const Case cases[] = {
        {"script/b.lua", "patch (version 5)"},
        {"img/a.png", "package (version 3)"},
        {"script/plain.lua", "package"},  // not numbered: the store does not know it
        {m_folder.file("elsewhere/x.lua"), m_folder.file("elsewhere/x.lua")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store()->DescribeFullPath(files()->fullPathForFilename(c.name)), c.description) << c.name;
    }
    // A fresh store has no patch folder yet: no path lies in it.
    VeskPatcher::destroyInstance();
    // Until Init has run the patch path is empty, and an empty string is a prefix of any path. The
    // store must not take that for a match.
    EXPECT_EQ(store()->DescribeFullPath(patchPath() + "script/b__5.lua"), patchPath() + "script/b__5.lua");
}

TEST_F(PatchStoreTest, FileListsRecurseAndLeaveFoldersOut) {
    putPatched("a/b/c__1.txt", "1");
    putPatched("a/d__2.txt", "2");
    putPatched("top", "3");
    ASSERT_EQ(::mkdir((patchPath() + "empty").c_str(), 0770), 0);
    std::vector<std::string> all;
    GetFileList(patchPath(), all, "", true);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a/b/c__1.txt", "a/d__2.txt", "top"}));
    std::vector<std::string> flat;
    // The third argument names the subfolder to list and stays in front of the results, so they
    // are still relative to the root. Without recursion a/b/c__1.txt is left out.
    GetFileList(patchPath(), flat, "a/", false);
    EXPECT_EQ(flat, std::vector<std::string>{"a/d__2.txt"});
}

TEST_F(PatchStoreTest, PatchedFileExistsOnlyForReadableRegularFiles) {
    putPatched("img/a__5.pvr", "x");
    EXPECT_EQ(store()->GetPatchedFileFullPath("img/a__5.pvr"), patchPath() + "img/a__5.pvr");
    EXPECT_TRUE(store()->IsPatchedFileExists("img/a__5.pvr"));
    // The folder img exists because the file above was put into it, so mere existence is not
    // enough to pass.
    EXPECT_FALSE(store()->IsPatchedFileExists("img"));
    EXPECT_FALSE(store()->IsPatchedFileExists("img/missing__1.pvr"));
}

// ---- commits and the remove list ----

TEST_F(PatchStoreTest, CommitRecordsTheVersionAndDeletesWhatTheRemoveListHeldForItsKey) {
    putPatched("img/a__3.pvr", "old");
    putPatched("img/a__5.pvr", "older current");
    putPatched("img/c__1.pvr", "other key");
    // After this 5 is current for img/a.pvr, and 3 has lost and waits on the remove list. The
    // files are really on disk, so the deletions can be checked.
    store()->ProcessList({"img/a__3.pvr", "img/a__5.pvr", "img/c__1.pvr"}, +1);
    ASSERT_EQ(store()->GetFileRemoveList(), (RemoveList{{"img/a.pvr", 3}}));
    // The run found another version wanted: the current one goes on the list too.
    store()->AddToFileRemoveList("img/a.pvr", 5);
    // An entry for another key. The commit of img/a must leave it alone, and the version 9 has no
    // file, so trying to delete it would not help anyone.
    store()->AddToFileRemoveList("img/c.pvr", 9);

    putPatched("img/a__6.pvr", "new");
    // The commit parses key and version from the name, makes 6 current, and deletes the files of
    // the listed versions of that key, here 3 and 5. Neither a rebuild nor a separate run of the
    // remove list is needed.
    EXPECT_TRUE(store()->OnDownloadSuccess("img/a__6.pvr"));
    EXPECT_EQ(store()->GetVersion("img/a.pvr"), 6);
    EXPECT_FALSE(pathExists(patchPath() + "img/a__3.pvr"));
    EXPECT_FALSE(pathExists(patchPath() + "img/a__5.pvr"));
    EXPECT_TRUE(pathExists(patchPath() + "img/a__6.pvr"));
    EXPECT_TRUE(pathExists(patchPath() + "img/c__1.pvr"));
    EXPECT_EQ(store()->GetFileRemoveList(), (RemoveList{{"img/c.pvr", 9}}));
    EXPECT_EQ(files()->fullPathForFilename("img/a.png"), patchPath() + "img/a__6.pvr");
}

TEST_F(PatchStoreTest, CommitNeverDeletesTheVersionItRecords) {
    putPatched("snd/b__2.ogg", "wanted");
    // Puts the very version that is about to be committed on the list. The commit has to drop the
    // entry but keep the file.
    store()->AddToFileRemoveList("snd/b.ogg", 2);
    EXPECT_TRUE(store()->OnDownloadSuccess("snd/b__2.ogg"));
    EXPECT_TRUE(pathExists(patchPath() + "snd/b__2.ogg"));
    EXPECT_TRUE(store()->GetFileRemoveList().empty());
    // Nor does executing the list delete what requests resolve to.
    store()->AddToFileRemoveList("snd/b.ogg", 2);
    // Version 2 is current at this point, so running the list must skip its file, even though the
    // entry names it exactly.
    store()->ExecuteFileRemoveList();
    EXPECT_TRUE(pathExists(patchPath() + "snd/b__2.ogg"));
}

TEST_F(PatchStoreTest, CommitOfAnExtensionlessNameAndOfAPng) {
    putPatched("data/x__3", "old");
    store()->ProcessList({"data/x__3"}, +1);
    store()->AddToFileRemoveList("data/x", 3);
    // No file data/x__8 was written. The commit trusts its caller that the download is in place
    // and does not look for it.
    EXPECT_TRUE(store()->OnDownloadSuccess("data/x__8"));
    EXPECT_EQ(store()->GetVersion("data/x"), 8);
    EXPECT_FALSE(pathExists(patchPath() + "data/x__3"));
    EXPECT_EQ(files()->fullPathForFilename("data/x"), patchPath() + "data/x__8");
    // A downloaded .png keeps its own key, which no request reaches.
    EXPECT_TRUE(store()->OnDownloadSuccess("img/a__4.png"));
    EXPECT_EQ(store()->GetVersion("img/a.png"), 4);
    // Requests for img/a.png look up img/a.pvr, and the commit of a .png leaves that key without a
    // version. 0 is the answer for an unknown key.
    EXPECT_EQ(store()->GetVersion("img/a.pvr"), 0);
}

TEST_F(PatchStoreTest, RemoveListEntries) {
    store()->AddToFileRemoveList("a.txt", 0);
    // Negative numbers mark packaged files and 0 means no version, so neither may enter the list
    // of files to delete.
    store()->AddToFileRemoveList("a.txt", -2);
    EXPECT_TRUE(store()->GetFileRemoveList().empty());
    store()->AddToFileRemoveList("a.txt", 2);
    store()->AddToFileRemoveList("a.txt", 3);
    EXPECT_TRUE(store()->RemoveFromFileRemoveList("a.txt", 2));
    // The result tells whether an entry was found, and key and version must both match. The second
    // call therefore returns false, and so does the next one with a different key.
    EXPECT_FALSE(store()->RemoveFromFileRemoveList("a.txt", 2));
    EXPECT_FALSE(store()->RemoveFromFileRemoveList("b.txt", 3));
    EXPECT_EQ(store()->GetFileRemoveList(), (RemoveList{{"a.txt", 3}}));

    putPatched("a__3.txt", "x");
    putPatched("gone__1.txt", "y");
    // The entry is made while the file still exists; the file is then deleted behind the store's
    // back, so removing it must fail.
    store()->AddToFileRemoveList("gone.txt", 1);
    ::unlink((patchPath() + "gone__1.txt").c_str());
    m_log.clear();
    store()->ExecuteFileRemoveList();
    EXPECT_FALSE(pathExists(patchPath() + "a__3.txt"));
    // The entry whose deletion failed is gone as well: a run empties the list here and leaves
    // nothing to retry, apart from the logged error.
    EXPECT_TRUE(store()->GetFileRemoveList().empty());
    EXPECT_TRUE(m_log.contains("ERROR!! Removing file (path:" + patchPath() + "gone__1.txt) failed")) << m_log.joined();
}

TEST_F(PatchStoreTest, SetPatchedVersionMakesAFileFoundInThePatchFolderCurrent) {
    store()->ProcessList({"t/a__5.txt"}, -1);
    // This sets the version without comparing: patched 3 replaces packaged 5. A caller that wants
    // the highest version has to compare beforehand.
    store()->SetPatchedVersion("t/a.txt", 3);
    EXPECT_EQ(files()->fullPathForFilename("t/a.txt"), patchPath() + "t/a__3.txt");
}

// ---- sizes and metadata ----

TEST_F(PatchStoreTest, SizeOfAPatchedFileMovesToItsFullPathWhenFirstResolved) {
    // A size is first kept under the numbered name from the list. The first resolution moves it to
    // the full path, which is the name the engine asks with later.
    store()->ProcessList({"img/a__4.pvr"}, +1);
    store()->AddOriginalFileSize("img/a__4.pvr", 4096);
    store()->AddOriginalFileSize("img/a__4.pvr", 1);  // the first value stays
    store()->AddOriginalFileSize("img/z__1.pvr", 0);  // no size
    const std::string fullPath = patchPath() + "img/a__4.pvr";
    // 0 stands for an unknown size. The file has not been resolved yet, so nothing is stored under
    // its full path.
    EXPECT_EQ(store()->GetOriginalFileSize(fullPath), 0u);

    EXPECT_EQ(files()->fullPathForFilename("img/a.png"), fullPath);
    EXPECT_EQ(store()->GetOriginalFileSize(fullPath), 4096u);
    EXPECT_EQ(store()->GetOriginalFileSize("img/a__4.pvr"), 0u);
    size_t size = 0;
    // The file utilities pass the question on to the store. Unlike the store's own getter they
    // report an unknown size by returning false.
    EXPECT_TRUE(files()->getOriginalFileSize(fullPath, size));
    EXPECT_EQ(size, 4096u);
    EXPECT_FALSE(files()->getOriginalFileSize(patchPath() + "img/z__1.pvr", size));

    // A later list entry for the same name waits again, and the first full-path value stays.
    store()->AddOriginalFileSize("img/a__4.pvr", 77);
    std::string out;
    // Resolving again finds 4096 already stored under the full path. The waiting 77 is thrown
    // away, not moved, which is why the numbered name gives 0 afterwards.
    EXPECT_TRUE(store()->MakeFullPath("img/a.pvr", out));
    EXPECT_EQ(store()->GetOriginalFileSize(fullPath), 4096u);
    EXPECT_EQ(store()->GetOriginalFileSize("img/a__4.pvr"), 0u);
}

TEST_F(PatchStoreTest, SizeOfAPackagedFileIsKnownUnderItsNumberedName) {
    store()->ProcessList({"snd/b__2.ogg"}, -1);
    store()->AddOriginalFileSize("snd/b__2.ogg", 300);
    EXPECT_EQ(store()->GetOriginalFileSize("snd/b__2.ogg"), 300u);
    EXPECT_EQ(files()->fullPathForFilename("snd/b.ogg"), "snd/b__2.ogg");
    // A packaged file resolves to its numbered name, so the key of the size is already the right
    // one and must survive the resolution unmoved.
    EXPECT_EQ(store()->GetOriginalFileSize("snd/b__2.ogg"), 300u);
}

TEST_F(PatchStoreTest, TheEnginesGzipReadNeedsTheRecordedSize) {
    const std::string text(100, 'q');
    // The text inflates to 100 bytes. A recorded size that is too small (40) and one that is too
    // large (150) must both fail.
    const struct {
        const char* name;
        uint32_t recorded;
        bool ok;
    } cases[] = {{"data/equal__1.txt", 100, true}, {"data/less__1.txt", 40, false}, {"data/more__1.txt", 150, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putPatched(c.name, gzipCompress(text));
        store()->ProcessList({c.name}, +1);
        store()->AddOriginalFileSize(c.name, c.recorded);
        std::string key;
        int32_t version = 0;
        ASSERT_TRUE(ParseNumberedName(c.name, key, version));
        // The order matters: the list gives the version, then the size is recorded, and this
        // resolution moves the size to the full path, where the gzip read looks for it.
        const std::string fullPath = files()->fullPathForFilename(key);
        ASSERT_EQ(fullPath, patchPath() + c.name);
        // A recorder per case, so that a message from one case cannot satisfy or spoil the check
        // of the next.
        engine::testing::LogRecorder log;
        const engine::FileData data = files()->getGzipFileData(fullPath);
        EXPECT_EQ(data.ok, c.ok);
        // A failed read returns no bytes at all, not the part that did inflate.
        EXPECT_EQ(data.size(), c.ok ? text.size() : 0u);
        EXPECT_EQ(log.contains(fullPath + " does not inflate to its recorded size of " + std::to_string(c.recorded)),
                  !c.ok)
            << log.joined();
    }
}

TEST_F(PatchStoreTest, MetadataUsesTheImageKeyAndKeepsTheFirstValue) {
    store()->AddMetadata("img/a.pvr", "frame=2");
    // The second text for a key is ignored. Lookups go through the request rule, so img/a.png
    // finds what was stored under img/a.pvr.
    store()->AddMetadata("img/a.pvr", "frame=9");
    store()->AddMetadata("snd/b.ogg", "any,text");
    const char* first = store()->GetMetadata("img/a.png");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "frame=2");
    EXPECT_STREQ(store()->GetMetadata("img/a.pvr"), "frame=2");
    EXPECT_STREQ(store()->GetMetadata("snd/b.ogg"), "any,text");
    EXPECT_EQ(store()->GetMetadata("img/none.png"), nullptr);
    // Handed-out texts stay valid while the table grows.
    for (int i = 0; i < 2000; ++i) store()->AddMetadata("k" + std::to_string(i), "v");
    // Both sides are char pointers, so this compares addresses and not texts. The 2000 additions
    // make the table grow, and the stored text must not move when it does.
    EXPECT_EQ(store()->GetMetadata("img/a.png"), first);
    EXPECT_STREQ(first, "frame=2");
}

// ---- the validation marker ----

TEST_F(PatchStoreTest, ValidationMarker) {
    const std::string marker = m_writable + "invalid_patch";
    EXPECT_EQ(store()->GetInvalidPatchFilePath(), marker);
    EXPECT_FALSE(store()->ShouldValidatePatch());
    // Without a marker this must stay silent, as a missing file is the normal state here and no
    // error.
    store()->ValidatePatch();  // nothing to delete, nothing logged
    EXPECT_FALSE(m_log.contains("ERROR!!"));

    store()->InvalidatePatch();
    EXPECT_TRUE(m_log.contains("[VeskPatcher] invalidate patch"));
    EXPECT_TRUE(store()->ShouldValidatePatch());
    // The state is carried by the existence of the file; its content stays empty.
    EXPECT_EQ(readFile(marker), "");
    store()->InvalidatePatch();  // twice is still one empty marker
    EXPECT_EQ(readFile(marker), "");

    store()->ValidatePatch();
    EXPECT_FALSE(store()->ShouldValidatePatch());
    EXPECT_FALSE(pathExists(marker));
}

TEST_F(PatchStoreTest, ValidationMarkerBeforeInitAndWithoutAWritablePath) {
    const std::string marker = m_writable + "invalid_patch";
    // From here on store() gives a fresh instance on which Init has not run, so it has no paths of
    // its own yet.
    VeskPatcher::destroyInstance();
    // A script may invalidate before the first Init: the file utilities' writable path is used.
    store()->InvalidatePatch();
    EXPECT_TRUE(pathExists(marker));
    store()->ValidatePatch();
    EXPECT_FALSE(pathExists(marker));

    // With no writable path at all there is no marker, and nothing lands in the working directory.
    VeskPatcher::destroyInstance();
    // With an empty base the marker's path would be the bare name invalid_patch, which the system
    // would take relative to the working directory.
    files()->setWritablePath("");
    store()->InvalidatePatch();
    EXPECT_FALSE(store()->ShouldValidatePatch());
    EXPECT_FALSE(pathExists("invalid_patch"));
    EXPECT_FALSE(store()->EnsurePathExists("", "patch", false));
    EXPECT_FALSE(pathExists("patch"));
    // The file utilities outlive the store instance, so the empty path would otherwise stay in
    // force after this test's checks.
    files()->setWritablePath(m_writable);
}

// ---- folders ----

TEST_F(PatchStoreTest, EnsurePathExistsCreatesTheFoldersOfRel) {
    // Covers single folders, nested ones whose parent must be made first, and a path with a
    // trailing slash.
    for (const char* rel : {"patch", "files", "veskfriends/etc", "veskfriends/pic", "patch/img/ui/"}) {
        SCOPED_TRACE(rel);
        EXPECT_TRUE(store()->EnsurePathExists(m_writable, rel, false));
        EXPECT_TRUE(isFolder(m_writable + rel));
        // An existing folder is fine.
        EXPECT_TRUE(store()->EnsurePathExists(m_writable, rel, true));
    }
    struct stat info;
    ASSERT_EQ(::stat((m_writable + "veskfriends/etc").c_str(), &info), 0);
    // The octal mask picks the access bits of others (07) and the setuid, setgid and sticky bits
    // (07000). Mode 0770 gives 0 and passes; 0775 would leave 05.
    EXPECT_EQ(info.st_mode & 07007, 0u) << "others get no access";
}

TEST_F(PatchStoreTest, EnsurePathExistsReportsAFileInTheWay) {
    writeFile(m_writable + "files", "a file, not a folder");
    EXPECT_FALSE(store()->EnsurePathExists(m_writable, "files/inner", false));
    // 17 is EEXIST on Linux. It comes from the component files, which exists but is no folder,
    // while the message names the whole requested path with a slash added.
    EXPECT_TRUE(m_log.contains("VeskPatcher Error: mkdir " + m_writable + "files/inner/ failed (17)")) << m_log.joined();
}

// ---- copying packaged files ----

TEST_F(PatchStoreTest, UnzipWithAPrefixCopiesEveryPackagedKeyBeginningWithIt) {
    usePackage({{"assets/img/a__3.pvr", "a three"},
                {"assets/img/b__2.pvr", "b two"},
                {"assets/imgx/c__1.pvr", "c one"},
                {"assets/snd/d__1.ogg", "d one"}});
    // A patched file whose key also begins with the prefix. It is already in the folder, so it
    // must not be counted among the copies.
    putPatched("img/e__4.pvr", "e four");
    store()->RebuildVersionTable();

    m_log.clear();
    // The prefix is compared with the keys as plain text. Its final slash is what keeps imgx/c
    // out; img without the slash would match that key too.
    EXPECT_EQ(store()->UnzipFilesFromResource("img/", true), 2);
    EXPECT_EQ(readFile(patchPath() + "img/a__3.pvr"), "a three");
    EXPECT_EQ(readFile(patchPath() + "img/b__2.pvr"), "b two");
    EXPECT_FALSE(pathExists(patchPath() + "imgx/c__1.pvr"));
    EXPECT_FALSE(pathExists(patchPath() + "snd"));
    EXPECT_TRUE(m_log.contains("img/a__3.pvr file unzipped to " + patchPath() + "img/a__3.pvr")) << m_log.joined();
    EXPECT_EQ(files()->fullPathForFilename("img/a.png"), patchPath() + "img/a__3.pvr");
    EXPECT_EQ(files()->fullPathForFilename("img/b.png"), patchPath() + "img/b__2.pvr");
    EXPECT_EQ(files()->fullPathForFilename("imgx/c.png"), "imgx/c__1.pvr");
    // Copying keeps the number but turns the sign, from -3 to 3, so the resolver now points to the
    // patch folder without a rebuild.
    EXPECT_EQ(store()->GetVersion("img/a.pvr"), 3);

    // Copied entries are patched now: a second call finds nothing to copy.
    EXPECT_EQ(store()->UnzipFilesFromResource("img/", true), 0);
    // Without isPrefix only the key itself is copied.
    EXPECT_EQ(store()->UnzipFilesFromResource("snd", false), 0);
    // The argument is the key without a number; the store supplies the current version and copies
    // snd/d__1.ogg.
    EXPECT_EQ(store()->UnzipFilesFromResource("snd/d.ogg", false), 1);
    EXPECT_EQ(readFile(patchPath() + "snd/d__1.ogg"), "d one");
}

TEST_F(PatchStoreTest, UnzipFailureLeavesTheEntryInThePackage) {
    // Enters the name straight into the table with no such file in the package, so the copy has to
    // fail.
    store()->ProcessList({"img/missing__2.pvr"}, -1);
    EXPECT_EQ(store()->UnzipFilesFromResource("img/missing.pvr", false), 0);
    EXPECT_TRUE(m_log.contains("unzipFileFromResource failed img/missing__2.pvr -> " + patchPath() +
                               "img/missing__2.pvr"))
        << m_log.joined();
    // The sign may change only after a copy has succeeded. Otherwise requests would be sent to a
    // file that does not exist in the patch folder.
    EXPECT_EQ(store()->GetVersion("img/missing.pvr"), -2);
    EXPECT_EQ(files()->fullPathForFilename("img/missing.png"), "img/missing__2.pvr");
}

// ---- names that would leave their folder ----

TEST_F(PatchStoreTest, TraversalNamesAreNeverResolvedWrittenOrDeleted) {
    // A file next to the patch folder that a traversal would reach.
    writeFile(m_writable + "outside__1.txt", "keep me");
    // The last name needs its explicit length of 26 (8 characters, a zero byte, 17 more); without
    // it the string would end at a__1.txt and test nothing. The third is an absolute path, the
    // fourth uses backslashes.
    const std::vector<std::string> unsafe = {
        "../outside__1.txt", "img/../../outside__1.txt", m_writable + "outside__1.txt",
        "..\\outside__1.txt", std::string("a__1.txt\0../outside__1.txt", 26)};
    usePackage({{"assets/../outside__1.txt", "evil"}, {"assets/img/../../outside__1.txt", "evil"}});
    store()->RebuildVersionTable();
    for (const std::string& name : unsafe) {
        SCOPED_TRACE(name);
        // Entered with both signs, as patched and as packaged, so that neither way into the table
        // is left out.
        store()->ProcessList({name}, +1);
        store()->ProcessList({name}, -1);
        EXPECT_FALSE(store()->OnDownloadSuccess(name));
        std::string key;
        int32_t version = 0;
        // Key and version are available only for names that parse. For those the deletion is tried
        // directly and also by way of the remove list, which runs after the loop.
        if (ParseNumberedName(name, key, version)) {
            store()->RemoveFileFromFolder(patchPath(), key, version);
            store()->AddToFileRemoveList(key, version);
            std::string out;
            EXPECT_FALSE(store()->MakeFullPath(key, out));
        }
        EXPECT_FALSE(store()->IsPatchedFileExists(name));
        EXPECT_FALSE(store()->EnsurePathExists(patchPath(), name + "/sub", false));
    }
    // An empty prefix matches any key, so a count of 0 shows that none of these names got into the
    // table as a packaged file.
    EXPECT_EQ(store()->UnzipFilesFromResource("", true), 0);
    store()->ExecuteFileRemoveList();
    // The unchanged text rules out two things at once: a deletion, and an overwrite with the
    // content of the packaged entries.
    EXPECT_EQ(readFile(m_writable + "outside__1.txt"), "keep me");
    EXPECT_FALSE(pathExists(m_writable + "outside__1.txt/sub"));
    EXPECT_TRUE(m_log.contains("[VeskPatcher] unsafe file name skipped: ../outside__1.txt")) << m_log.joined();
    EXPECT_TRUE(m_log.contains("[VeskPatcher] not a versioned file name, not recorded: ../outside__1.txt"));
}

// ---- initialisation ----

TEST_F(PatchStoreTest, InitInstallsTheStoreInTheFileUtilitiesAndDestroyRemovesIt) {
    EXPECT_FALSE(files()->isPopupNotify());
    EXPECT_EQ(store()->GetPatchPath(), m_writable + "patch/");
    // No dump folder was handed down: none is used.
    EXPECT_EQ(store()->GetDumpPath(), "");
    patcher::PatchRunSettings settings;
    settings.dumpPath = m_writable + "dumps";
    // Set before the second Init, after which the dump path is in use. The store adds the trailing
    // slash itself.
    store()->SetRunSettings(settings);
    store()->Init({});
    EXPECT_EQ(store()->GetDumpPath(), m_writable + "dumps/");
    store()->ProcessList({"img/a__3.pvr"}, -1);
    EXPECT_EQ(files()->fullPathForFilename("img/a.png"), "img/a__3.pvr");

    // Switching the resolver must not lose the table that was filled before: the same request has
    // to give the same answer.
    store()->UseLockFreeResolver();
    EXPECT_EQ(files()->fullPathForFilename("img/a.png"), "img/a__3.pvr");

    // Destroying the store must also take its resolver and size lookup out of the file utilities,
    // or these would call into an object that is gone. Requests then come back unchanged, and the
    // popup setting is on again.
    VeskPatcher::destroyInstance();
    EXPECT_EQ(files()->fullPathForFilename("img/a.png"), "img/a.png");
    EXPECT_TRUE(files()->isPopupNotify());
    size_t size = 0;
    EXPECT_FALSE(files()->getOriginalFileSize("img/a__3.pvr", size));
}

}  // namespace
}  // namespace patcher
