// content-publish, run as the content team runs it: packages and patch sets made from small folders and read
// back through the engine's package index, the patch run's list reader and the store's resolution.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "effects/keyframe_file.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/image.h"
#include "engine/inflate.h"
#include "engine/pvr_image.h"
#include "engine/zip_index.h"
#include "patcher/file_crc.h"
#include "patcher/patch_list.h"
#include "patcher/scramble.h"
#include "patcher/vesk_patcher.h"
#include "render/character/motion_info.h"
#include "tools/effect_writer.h"
#include "tools/keyframe_writer.h"
#include "tools/motion_writer.h"
#include "tools/png_text_chunks.h"

// POSIX leaves this declaration to the program. run() hands it to posix_spawn, so the tool gets
// the environment of the test program.
extern char** environ;

namespace {

using engine::testing::TempFolder;
using engine::testing::pathExists;
using engine::testing::readFile;
using engine::testing::writeFile;

// Real exit codes lie between 0 and 255, so the starting value -1 cannot be mistaken for one the
// tool returned.
struct RunResult {
    int status = -1;  // exit code; -1 when the tool did not run or was killed
    std::string out;
    std::string err;
};

// The tool is built into the same folder as this test program.
std::string toolPath() {
    // readlink() writes no terminating zero and returns the length instead, so the string is built
    // from that length.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // posix_spawn does not search PATH, so this bare name is looked for in the working folder.
    if (length <= 0) return "content-publish";
    std::string path(self, static_cast<size_t>(length));
    // For "/build/tests/run_tests" this keeps "/build/tests/" and appends the tool's name. Without
    // a slash, npos + 1 wraps to 0 and the bare name is left.
    return path.substr(0, path.find_last_of('/') + 1) + "content-publish";
}

// An RGBA image with straight alpha whose every pixel differs, saved as a PNG by the engine.
void writePng(const std::string& path, int width, int height, uint32_t seed) {
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    // The seed shifts the whole pattern: with seed 1 the first two bytes are 101 and 138, with
    // seed 2 they are 202 and 239. Images with different seeds therefore differ in content, which
    // the patch tests need for a redrawn picture.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 37 + seed * 101) % 251);
    // The loop starts at the first alpha byte and steps over four pixels, so bytes 3, 19, 35 and
    // so on become 255. The pattern itself stops at 250, which leaves the other pixels
    // translucent, so that premultiplying changes them.
    for (size_t i = 3; i < pixels.size(); i += 16) pixels[i] = 255;  // some opaque pixels among the translucent
    engine::Image* image = new engine::Image();
    // A failing ASSERT returns from this helper and not from the test that called it; the test
    // itself carries on.
    ASSERT_TRUE(image->initWithRawData(pixels.data(), width, height));
    ASSERT_TRUE(image->saveToFile(path));
    image->release();
}

// A PNG as writePng makes it, with text chunks of its own (a part image made by another program).
void writePngWithChunks(const std::string& path, const std::vector<tools::PngTextChunk>& chunks) {
    writePng(path, 6, 4, 3);
    const std::string plain = readFile(path);
    std::vector<unsigned char> withChunks;
    std::string error;
    ASSERT_TRUE(tools::insertPngTextChunks(std::vector<unsigned char>(plain.begin(), plain.end()), chunks,
                                           withChunks, error))
        << error;
    // Replaces the plain PNG under the same path; its bytes were read into memory before.
    writeFile(path, std::string(withChunks.begin(), withChunks.end()));
}

// Differs from writePng in the path's extension and not in the calls, so the extension picks the
// format. ImagesAreStoredScrambled needs the file to be longer than 200 bytes, which matters if
// the size or the colour is changed.
void writeJpeg(const std::string& path) {
    std::vector<unsigned char> pixels(32 * 16 * 4, 200);
    engine::Image* image = new engine::Image();
    ASSERT_TRUE(image->initWithRawData(pixels.data(), 32, 16));
    ASSERT_TRUE(image->saveToFile(path));
    image->release();
}

// The pixels the engine decodes from a PNG file (premultiplied, as textures get them).
std::vector<unsigned char> decodedPixels(const std::string& path) {
    // The bytes are read by the test helper and decoded from memory, so the result does not depend
    // on the package, the patch folder or the store. An image that cannot be decoded gives an
    // empty vector.
    const std::string bytes = readFile(path);
    engine::Image* image = new engine::Image();
    std::vector<unsigned char> pixels;
    if (image->initWithData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
        pixels.assign(image->getData(), image->getData() + image->getDataLen());
    }
    image->release();
    return pixels;
}

// A version 2 PVR texture, RGBA8888, 2 x 2.
std::string pvr2Bytes() {
    std::string bytes;
    using B = engine::testing::ZipBuilder;
    // Thirteen fields of 4 bytes make the 52-byte header, whose length is the first field. The
    // picture of 2 x 2 pixels at 32 bits each needs the 16 bytes appended below. A change of size
    // has to be made in all of these places.
    for (uint32_t field : {52u, 2u, 2u, 0u, 0x12u, 16u, 32u, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u, 0x21525650u, 1u})
        B::put32(bytes, field);
    bytes += std::string(16, '\x7f');
    return bytes;
}

// Reads the list with the patch run's own reader and parser, so a list the tool writes is judged
// by the code that will consume it. The map orders entries by name, which lets tests compare
// against a sorted list; of two lines with one name the later would remain.
std::map<std::string, patcher::PatchListEntry> readList(const std::string& path) {
    std::map<std::string, patcher::PatchListEntry> entries;
    patcher::PatchListReader reader(path);
    EXPECT_TRUE(reader.isOpen()) << path;
    std::string line;
    for (;;) {
        const patcher::PatchListReader::Status status = reader.next(line);
        if (status == patcher::PatchListReader::Status::End) break;
        EXPECT_EQ(status, patcher::PatchListReader::Status::Line) << path;
        // The failure is already recorded above; leaving the loop keeps a reader that goes on
        // reporting an error from running forever.
        if (status != patcher::PatchListReader::Status::Line) break;
        patcher::PatchListEntry entry;
        // The parser returns null for a line it accepts.
        EXPECT_EQ(patcher::ParsePatchListLine(line, entry), nullptr) << line;
        entries[entry.name] = entry;
    }
    return entries;
}

// Text that ends in a line break yields one more, empty element: "a\nb\n" gives "a", "b" and "".
// Callers either skip it or count on it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    patcher::split(text, '\n', out);
    return out;
}

// Gives each test a small content folder and a package path in a temporary folder of its own. The
// tool runs as a separate process, while the store and the file utilities that read its output
// back live in this process and are shared by all tests, so they have to be put back afterwards.
class ContentPublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        content = temp.file("content");
        ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/images"));
        ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/script"));
        ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/data"));
        // The files stand for the different treatments: a PNG that becomes a PVR texture, a JPEG
        // that keeps its format, a script, a name without an extension, and a dot file the tool
        // leaves out.
        writePng(content + "/images/star.png", 7, 5, 1);
        writeJpeg(content + "/images/photo.jpg");
        writeFile(content + "/script/main.lua", "Log('packaged')\n");
        writeFile(content + "/data/table", "a table without an extension\n");
        writeFile(content + "/.hidden", "editor droppings\n");
        package = temp.file("game.apk");
    }

    void TearDown() override {
        // The store, the file utilities and the image loader outlive the test. Once the store is
        // destroyed, hooks still installed in the other two would reach into it, so they are
        // cleared along with it, and the next test starts without a patch folder or a filter from
        // this one.
        patcher::VeskPatcher::destroyInstance();
        engine::FileUtils* files = engine::FileUtils::getInstance();
        files->setMakeFullPathCallback(nullptr);
        files->setOriginalFileSizeCallback(nullptr);
        files->setPopupNotify(true);
        engine::Image::setFileDataFilter(nullptr);
    }

    // Runs the tool to its end and collects exit code, output and errors. Output goes to files and
    // not to pipes, so a talkative tool cannot block on a full pipe while this side is waiting for
    // it. Each run truncates the files, so a result holds the text of its own run.
    RunResult run(const std::vector<std::string>& args) {
        RunResult result;
        const std::string outPath = temp.file("tool.out");
        const std::string errPath = temp.file("tool.err");
        std::vector<std::string> all = {toolPath()};
        all.insert(all.end(), args.begin(), args.end());
        // argv points into the strings of "all", so that vector has to be complete before the
        // first pointer is taken and must not change until the process has been started.
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(&arg[0]);
        // The argument array has to end with a null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        // Released before the result is checked, so the early return below does not leak the
        // actions.
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
        if (spawned != 0) return result;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A tool ended by a signal has no exit code, and the result keeps its -1.
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        // Read after waitpid(), when the tool can write no more.
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return result;
    }

    // For tests in which the package is a starting point and not the subject. A failure is
    // recorded here with the tool's own message.
    void makePackage() {
        const RunResult result = run({"package", content, package});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // Makes the store read the package and, when given, a patch folder holding a patch set's files.
    patcher::VeskPatcher* openStore(const std::string& patchSet = std::string()) {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        // This folder plays the device's storage: a package is set as the resource path, and
        // patched files lie in "patch" below it.
        const std::string writable = temp.file("device");
        EXPECT_TRUE(engine::FileUtils::createDirectories(writable + "/patch"));
        files->setWritablePath(writable);
        files->setResourcePath(package);
        if (!patchSet.empty()) {
            // "names" is written by the test, not by the tool, and has to exist before this call.
            // It lists just the served content files, so the CRC list itself is not copied to the
            // device folder.
            for (const std::string& name : lines(readFile(patchSet + "/names"))) {
                // The element after the last line break is empty; without this check it would be
                // taken for a file.
                if (name.empty()) continue;
                const std::string target = writable + "/patch/" + name;
                // Names carry folders: for "images/star__3.pvr" the folder "patch/images" is made
                // before the file is written.
                EXPECT_TRUE(engine::FileUtils::createDirectories(target.substr(0, target.find_last_of('/'))));
                writeFile(target, readFile(patchSet + "/files/" + name));
            }
        }
        // The package path and the patch files are put in place first, so that the version table
        // rebuilt here can take in both.
        patcher::VeskPatcher* store = patcher::VeskPatcher::GetInstance();
        store->Init({});
        store->RebuildVersionTable();
        return store;
    }

    // What the store reads for a request name: resolved, read through the file utilities, unscrambled
    // as the image loader does.
    std::string resolvedBytes(const std::string& name) {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        engine::FileData data = files->getFileData(files->fullPathForFilename(name));
        EXPECT_TRUE(data.ok) << name;
        patcher::UnscrambleContentFile(files->fullPathForFilename(name), data.bytes);
        return std::string(data.bytes.begin(), data.bytes.end());
    }

    // Reads a texture by its request name through the store, so openStore() has to come first.
    // Along the way it checks that the file is a version 3 PVR with premultiplied alpha.
    std::vector<unsigned char> texturePixels(const std::string& name) {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        engine::PvrImage* pvr = new engine::PvrImage();
        std::vector<unsigned char> pixels;
        if (pvr->initWithFile(files->fullPathForFilename(name))) {
            EXPECT_EQ(pvr->getVersion(), 3);
            EXPECT_TRUE(pvr->isPremultipliedAlpha());
            // Copies the size of the first level from the start of the data. The copy is needed
            // because the image is released before the pixels are returned.
            pixels.assign(pvr->getData(), pvr->getData() + pvr->getLevel(0).size);
        }
        pvr->release();
        return pixels;
    }

    TempFolder temp;
    std::string content;
    std::string package;
};

TEST_F(ContentPublishTest, PackageHoldsNumberedAssetsThatTheStoreResolves) {
    const RunResult result = run({"package", content, package});
    ASSERT_EQ(result.status, 0) << result.err;
    // Skipping a file is reported on the error stream but is no failure: the exit code above is
    // still 0.
    EXPECT_NE(result.err.find("skipped .hidden"), std::string::npos) << result.err;

    engine::ZipIndex index;
    ASSERT_TRUE(index.openFile(package));
    // The version goes in front of the extension, or at the end where there is none: "data/table"
    // becomes "data/table__1". The PNG changes its extension to ".pvr", the JPEG keeps its own.
    EXPECT_EQ(index.names(), (std::vector<std::string>{"assets/data/table__1", "assets/images/photo__1.jpg",
                                                       "assets/images/star__1.pvr", "assets/script/main__1.lua"}));

    patcher::VeskPatcher* store = openStore();
    const struct {
        const char* request;
        const char* resolved;
    } kResolutions[] = {
        {"images/star.png", "images/star__1.pvr"},  // the key rule: a PNG request finds the PVR texture
        {"images/photo.jpg", "images/photo__1.jpg"},
        {"script/main.lua", "script/main__1.lua"},
        {"data/table", "data/table__1"},
    };
    for (const auto& expected : kResolutions) {
        std::string out;
        EXPECT_TRUE(store->MakeFullPath(expected.request, out)) << expected.request;
        // A packaged file resolves to a name without the "assets/" it has inside the package.
        EXPECT_EQ(out, expected.resolved);
    }
    EXPECT_EQ(resolvedBytes("script/main.lua"), readFile(content + "/script/main.lua"));
    EXPECT_EQ(resolvedBytes("data/table"), readFile(content + "/data/table"));
    EXPECT_EQ(resolvedBytes("images/photo.jpg"), readFile(content + "/images/photo.jpg"));
    // Equal pixels show that the texture was premultiplied just as the engine premultiplies a PNG,
    // and that the conversion lost nothing.
    EXPECT_EQ(texturePixels("images/star.png"), decodedPixels(content + "/images/star.png"));
}

TEST_F(ContentPublishTest, ImagesAreStoredScrambled) {
    makePackage();
    engine::ZipIndex index;
    ASSERT_TRUE(index.openFile(package));
    std::vector<unsigned char> stored;
    ASSERT_TRUE(index.read("assets/images/photo__1.jpg", stored));
    const std::string original = readFile(content + "/images/photo.jpg");
    // The mask changes bytes in place and adds none, so the length has to stay the same.
    ASSERT_EQ(stored.size(), original.size());
    // A shorter file would leave nothing after the masked part, and the substr calls below could
    // not tell the two parts apart.
    ASSERT_GT(original.size(), 200u);
    // The first 200 bytes differ under the mask, the rest is the JPEG as it was.
    EXPECT_NE(std::string(stored.begin(), stored.begin() + 200), original.substr(0, 200));
    EXPECT_EQ(std::string(stored.begin() + 200, stored.end()), original.substr(200));
    // The same function removes the mask: applied to the masked bytes a second time, it gives back
    // the original.
    patcher::ScrambleBytes(stored);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), original);

    ASSERT_TRUE(index.read("assets/images/star__1.pvr", stored));
    patcher::ScrambleBytes(stored);
    // The four bytes with which a version 3 PVR file begins.
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + 4), "PVR\x03");
}

TEST_F(ContentPublishTest, RebuildsAreByteIdentical) {
    makePackage();
    const std::string first = readFile(package);
    // The second run writes over the first package. A time stamp, or an order taken from the
    // folder listing, would make the bytes differ.
    makePackage();
    EXPECT_EQ(readFile(package), first);
    // The temporary name must be gone once the package stands under its final one.
    EXPECT_FALSE(pathExists(package + ".partial"));
}

// Sets up the situation of a first patch. The package is made from the original content and the
// folder is changed afterwards, so against the package one file has changed, two are new and three
// are equal.
class PatchSetTest : public ContentPublishTest {
protected:
    void SetUp() override {
        ContentPublishTest::SetUp();
        // Has to come before the changes below: the package is the state that --since compares
        // with.
        makePackage();
        // Version 3 of the content: a redrawn star and new files; the script and the photo stay as packaged.
        writePng(content + "/images/star.png", 9, 4, 2);
        ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/text"));
        // 3000 equal letters compress very well, and the length is a number that the list's
        // uncompressed size can be checked against.
        writeFile(content + "/text/notes.txt", std::string(3000, 'n'));
        writeFile(content + "/sound.ogg", "not really a sound");
        patchSet = temp.file("patchset");
    }

    // The common patch set: version 3, following the package. It returns the result without
    // judging it, since some tests expect a refusal. The address is just text for the router
    // answer; nothing is fetched from it.
    RunResult makePatchSet(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"patchset", content, patchSet, "--version", "3", "--since", package,
                                         "--base-url", "http://127.0.0.1:1/cdn", "--info", "three"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Writes the served file names of the list (for openStore).
    void noteNames() {
        std::string names;
        // Uses the names from the list and not those in the folder, so a file missing from the
        // list never reaches the device folder.
        for (const auto& entry : readList(patchSet + "/files/crc_list_3")) names += entry.first + "\n";
        writeFile(patchSet + "/names", names);
    }

    std::string patchSet;
};

TEST_F(PatchSetTest, ListRouterAnswerAndServedFilesAgree) {
    // Metadata that itself looks like "d" and "z" fields must come back as it was given.
    const RunResult result = makePatchSet({"--gzip", ".txt", "--meta", "images/star.png=d7,z9,frame=2"});
    ASSERT_EQ(result.status, 0) << result.err;

    const std::vector<std::string> answer = lines(readFile(patchSet + "/router_answer.txt"));
    // Five lines, each ended by a line break, split into six elements; the last one is empty and
    // is checked below.
    ASSERT_EQ(answer.size(), 6u);
    EXPECT_EQ(answer[0], "ok");
    // The base address was given without a final slash. The tool adds it, because file names are
    // appended directly.
    EXPECT_EQ(answer[1], "http://127.0.0.1:1/cdn/");
    // The answer names the list without the "crc_" that its file name carries.
    EXPECT_EQ(answer[2], "list_3");
    EXPECT_EQ(answer[3], "three");
    EXPECT_EQ(answer[4], std::to_string(patcher::FileCrc32(patchSet + "/files/crc_list_3")));
    // This is the checksum of the list file itself; those of the content files stand inside the
    // list.
    EXPECT_EQ(answer[5], "");

    const auto entries = readList(patchSet + "/files/crc_list_3");
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    // Changed and new files carry the new version; files equal to the packaged ones keep their number.
    EXPECT_EQ(names, (std::vector<std::string>{"data/table__1", "images/photo__1.jpg", "images/star__3.pvr",
                                               "script/main__1.lua", "sound__3.ogg", "text/notes__3.txt"}));
    for (const auto& entry : entries) {
        // The checksum covers the file as it is served, so for the compressed notes it is that of
        // the gzip data and not of the 3000 letters.
        EXPECT_EQ(patcher::FileCrc32(patchSet + "/files/" + entry.first), entry.second.crc) << entry.first;
        EXPECT_NE(entry.second.crc, 0u) << entry.first;
    }
    EXPECT_EQ(entries.at("images/star__3.pvr").metadata, "d7,z9,frame=2");
    // Size 0 marks a file that is served as it is. For a compressed one the field holds the length
    // after unpacking, 3000 for the notes.
    EXPECT_EQ(entries.at("images/star__3.pvr").uncompressedSize, 0u);
    EXPECT_EQ(entries.at("text/notes__3.txt").uncompressedSize, 3000u);
    EXPECT_EQ(entries.at("script/main__1.lua").metadata, "");

    const std::string notes = readFile(patchSet + "/files/text/notes__3.txt");
    std::vector<unsigned char> inflated;
    // The served file is the compressed one although its name still ends in ".txt"; unpacking has
    // to give back the source text.
    ASSERT_TRUE(engine::inflateData(reinterpret_cast<const unsigned char*>(notes.data()), notes.size(), inflated));
    EXPECT_EQ(std::string(inflated.begin(), inflated.end()), std::string(3000, 'n'));
}

TEST_F(PatchSetTest, StoreResolvesPatchedFilesOverPackagedOnes) {
    ASSERT_EQ(makePatchSet().status, 0);
    // openStore() reads the names file, so it has to be written first.
    noteNames();
    patcher::VeskPatcher* store = openStore(patchSet);
    // The path ends with a slash, as the joined names below rely on.
    const std::string patchFolder = store->GetPatchPath();
    const struct {
        const char* request;
        std::string resolved;
    } kResolutions[] = {
        {"images/star.png", patchFolder + "images/star__3.pvr"},
        {"text/notes.txt", patchFolder + "text/notes__3.txt"},
        // Equal versions: the packaged copy stays the current one.
        {"script/main.lua", "script/main__1.lua"},
        {"images/photo.jpg", "images/photo__1.jpg"},
    };
    for (const auto& expected : kResolutions) {
        std::string out;
        EXPECT_TRUE(store->MakeFullPath(expected.request, out)) << expected.request;
        EXPECT_EQ(out, expected.resolved);
    }
    // This time the texture is read from the patch folder, and the pixels have to be those of the
    // redrawn star.
    EXPECT_EQ(texturePixels("images/star.png"), decodedPixels(content + "/images/star.png"));
}

TEST_F(PatchSetTest, WithoutAPackageEveryFileIsNew) {
    const RunResult result =
        run({"patchset", content, patchSet, "--version", "2", "--base-url", "{server}/files"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The test patch server writes its own address for the placeholder; the "/" is added for the file names.
    EXPECT_EQ(lines(readFile(patchSet + "/router_answer.txt"))[1], "{server}/files/");
    for (const auto& entry : readList(patchSet + "/files/crc_list_2")) {
        // Without --since there is no earlier number to keep, so even content that equals the
        // packaged files is given version 2.
        EXPECT_NE(entry.first.find("__2"), std::string::npos) << entry.first;
    }
}

TEST_F(PatchSetTest, AnEarlierPatchSetIsReplacedWhole) {
    ASSERT_EQ(makePatchSet().status, 0);
    // The follow-up is made against the package again, so the star becomes version 4. A merge into
    // the old folder would have left star__3.pvr lying beside it.
    ASSERT_EQ(run({"patchset", content, patchSet, "--version", "4", "--since", package, "--base-url",
                   "http://127.0.0.1:1/"})
                  .status,
              0);
    EXPECT_TRUE(pathExists(patchSet + "/files/crc_list_4"));
    EXPECT_FALSE(pathExists(patchSet + "/files/crc_list_3"));
    EXPECT_FALSE(pathExists(patchSet + "/files/images/star__3.pvr"));
    EXPECT_FALSE(pathExists(patchSet + ".partial"));
    // Neither the set being built nor the one moved aside may remain after a successful run.
    EXPECT_FALSE(pathExists(patchSet + ".previous"));
}

// A build system deletes the output of a rule whose command changed before running it again: the set without
// its router answer is still recognised by its list and replaced.
TEST_F(PatchSetTest, AnEarlierPatchSetWithoutItsRouterAnswerIsReplaced) {
    ASSERT_EQ(makePatchSet().status, 0);
    // A result of 0 also proves that the first run had written the file under this name.
    ASSERT_EQ(::unlink((patchSet + "/router_answer.txt").c_str()), 0);
    // A stray file inside the folder shows whether the folder is replaced as a whole: it must be
    // gone after the next run.
    writeFile(patchSet + "/news.png", "added beside the set");
    ASSERT_EQ(makePatchSet().status, 0);
    EXPECT_TRUE(pathExists(patchSet + "/router_answer.txt"));
    EXPECT_FALSE(pathExists(patchSet + "/news.png"));
}

// The output path may be mistyped, so a folder is replaced only if its list shows it to be a patch
// set. Here there is a "files" folder but no list in it, and the tool must stop before touching
// anything.
TEST_F(PatchSetTest, AFolderThatIsNoPatchSetIsNotReplaced) {
    ASSERT_TRUE(engine::FileUtils::createDirectories(patchSet));
    writeFile(patchSet + "/precious.txt", "keep me");
    // A served folder without a list is no patch set either.
    ASSERT_TRUE(engine::FileUtils::createDirectories(patchSet + "/files"));
    writeFile(patchSet + "/files/photo.png", "keep me too");
    const RunResult result = makePatchSet();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not replacing it"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(patchSet + "/precious.txt"), "keep me");
}

// --since an earlier patch set: what it holds with equal bytes keeps its number, so the next patch fetches only
// what changed since that set; the new set may be written over the one it follows.
TEST_F(PatchSetTest, FilesEqualToAnEarlierPatchSetsKeepItsNumbers) {
    ASSERT_EQ(makePatchSet({"--gzip", ".txt"}).status, 0);
    // The only change between the two sets, hence "1 new, 5 as before" in the tool's report below.
    writeFile(content + "/sound.ogg", "a louder sound");
    // The tool runs in this program's working folder.
    const std::string relativeSet = std::filesystem::relative(patchSet).string();
    // The order matters: the last case writes over the set that the other two name with --since,
    // so it cannot run before them.
    const struct {
        const char* what;
        bool overTheEarlierSet;
        std::string since;
    } cases[] = {{"beside the earlier set", false, patchSet},
                 {"beside the earlier set, named by a relative path", false, relativeSet},
                 {"over the earlier set", true, patchSet}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = c.overTheEarlierSet ? patchSet : temp.file("patchset-4");
        // Both cases beside the earlier set use this folder. Removing it first keeps the second
        // from finding the first one's result there.
        if (!c.overTheEarlierSet) TempFolder::removeTree(out);
        // --gzip is repeated because files are compared as they are served: the notes were
        // compressed in the earlier set.
        const RunResult result = run({"patchset", content, out, "--version", "4", "--since", c.since, "--base-url",
                                      "http://127.0.0.1:1/cdn", "--gzip", ".txt"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("1 new at version 4, 5 as before"), std::string::npos) << result.out;
        std::vector<std::string> names;
        for (const auto& entry : readList(out + "/files/crc_list_4")) {
            names.push_back(entry.first);
            EXPECT_EQ(patcher::FileCrc32(out + "/files/" + entry.first), entry.second.crc) << entry.first;
        }
        // The package's numbers pass through the earlier set; the gzip-compressed notes are equal too.
        EXPECT_EQ(names, (std::vector<std::string>{"data/table__1", "images/photo__1.jpg", "images/star__3.pvr",
                                                   "script/main__1.lua", "sound__4.ogg", "text/notes__3.txt"}));
        // The set records its own version, which a later run compares with the version it is asked
        // to write.
        EXPECT_EQ(readFile(out + "/patch_set_version.txt"), "4\n");
    }
}

// A patch set may not go back in version behind the set it replaces in its folder or the set it follows
// (devices that have the newer one would keep its files), unless forced.
TEST_F(PatchSetTest, AVersionLowerThanTheSetItReplacesOrFollowsIsRefusedUnlessForced) {
    struct Case {
        const char* what;
        bool since;             // --since the version 3 set, written elsewhere; else over it
        bool withoutRecord;     // the earlier set's version record removed: its highest file number counts
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"replacing with a lower version", false, false, {"--version", "2"}, 1,
         "--version 2 is lower than 3, the version of the patch set it would replace in"},
        {"replacing with the same version", false, false, {"--version", "3"}, 0, "list_3"},
        {"replacing with a lower version, forced", false, false, {"--version", "2", "--force"}, 0, "list_2"},
        {"replacing a set without its record", false, true, {"--version", "2"}, 1, "is lower than 3"},
        {"following a lower version", true, false, {"--version", "2"}, 1,
         "--version 2 is lower than 3, the version of the --since patch set"},
        // Nothing changed since the set, so every file keeps its number.
        {"following a lower version, forced", true, false, {"--version", "2", "--force"}, 0, "0 new at version 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt for every case, because the one before may have replaced the set and the end of
        // the loop removes it.
        ASSERT_EQ(makePatchSet().status, 0);
        if (c.withoutRecord) {
            // With the record gone the version has to come from the file names, where star__3.pvr
            // and the other files of that version give 3.
            ASSERT_EQ(::unlink((patchSet + "/patch_set_version.txt").c_str()), 0);
        }
        const std::string out = c.since ? temp.file("following") : patchSet;
        std::vector<std::string> args = {"patchset", content, out, "--base-url", "http://127.0.0.1:1/"};
        if (c.since) args.insert(args.end(), {"--since", patchSet});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = run(args);
        EXPECT_EQ(result.status, c.status) << result.err;
        // Refusals are written to the error stream and reports to the output, so the text is
        // looked for in both.
        EXPECT_NE((result.err + result.out).find(c.message), std::string::npos) << result.err << result.out;
        if (c.status != 0) {
            // Nothing is written; the earlier set stays whole.
            EXPECT_FALSE(c.since && pathExists(out));
            EXPECT_TRUE(pathExists(patchSet + "/files/crc_list_3"));
            EXPECT_FALSE(pathExists(patchSet + ".partial"));
        }
        // In the cases without --since both names are the same folder, and the second call finds
        // nothing left to remove.
        TempFolder::removeTree(patchSet);
        TempFolder::removeTree(out);
    }
}

// Content the tool writes itself: a motion from its description, part images with their text chunks.
class PartContentTest : public ContentPublishTest {
protected:
    void SetUp() override {
        ContentPublishTest::SetUp();
        ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/ani"));
        ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/charAtlas"));
        // The part before ".motion.json" is the request name, so this file is asked for as
        // "ani/walk".
        writeFile(content + "/ani/walk.motion.json", kWalk);
        writePng(content + "/charAtlas/body.png", 8, 6, 4);
        // A sidecar adds text chunks to the PNG whose name it carries. The atlas is given as a
        // list here, and its items reach the chunk joined by line breaks.
        writeFile(content + "/charAtlas/body.png.chunks.json",
                  R"({"VESK_Atlas": ["1,0,0,8,6,0,0", "2,0,0,4,3,8,0"], "VESK_DesiredFormat": "RGBA4444"})");
        // The other way to have chunks: they are already in the PNG and there is no sidecar, so
        // the tool has to carry them over.
        writePngWithChunks(content + "/charAtlas/own.png", {{"VESK_Atlas", "3,0,0,6,4,0,0"}});
    }

    // The image the engine's loader makes of a request, read as the runtime reads it: resolved by the store,
    // unscrambled by the filter the store installs, decoded by signature.
    struct LoadedImage {
        bool ok = false;
        std::vector<unsigned char> pixels;
        std::vector<engine::Image::TextChunk> chunks;
    };
    // Needs openStore() before it. Pixels and chunks are copied out because the image is released
    // before the function returns; if loading fails, both stay empty.
    LoadedImage loadImage(const std::string& request) {
        LoadedImage loaded;
        engine::Image* image = new engine::Image();
        loaded.ok = image->initWithFile(engine::FileUtils::getInstance()->fullPathForFilename(request));
        if (loaded.ok) {
            loaded.pixels.assign(image->getData(), image->getData() + image->getDataLen());
            loaded.chunks = image->getTextChunks();
        }
        image->release();
        return loaded;
    }

    // Builds the expected bytes with the writer functions called in this process. A comparison
    // with them shows that the tool publishes exactly what the writer gives; what the bytes mean
    // is checked by parsing them.
    std::vector<unsigned char> describedMotion(const std::string& json) {
        tools::MotionDescription motion;
        std::vector<unsigned char> bytes;
        std::string error;
        EXPECT_TRUE(tools::parseMotionDescription(json, motion, error)) << error;
        EXPECT_TRUE(tools::writeDanceInfo(motion, bytes, error)) << error;
        return bytes;
    }

    // Two frames that use both ways to write a layer, the list and the object. "1_body" appears in
    // both frames, "1_head" in the first alone.
    static constexpr const char* kWalk =
        R"({"frames": [[["1_body", 1, 0, 0, 1, 0, 0], {"layer": "1_head", "ty": -50}], [["1_body", -1, 0, 0, 1, 0, 0]]]})";
};

TEST_F(PartContentTest, EffectDescriptionsArePublishedAsEffectFiles) {
    ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/fx"));
    const std::string json = R"({"FPS": 30, "Layers": [{"fileName": "spark.png", "KeyFrames": [{"frame": 0}]}]})";
    writeFile(content + "/fx/boom.vfx.json", json);
    // The second extension, ".efx", with no layers at all: an empty effect is accepted.
    writeFile(content + "/fx/old.efx.json", R"({"Layers": []})");
    const RunResult result = run({"package", content, package});
    ASSERT_EQ(result.status, 0) << result.err;
    engine::ZipIndex index;
    ASSERT_TRUE(index.openFile(package));
    // ".json" is dropped before the version is put in, so the result is "boom__1.vfx" and not
    // "boom.vfx__1.json".
    EXPECT_FALSE(index.contains("assets/fx/boom.vfx__1.json"));
    EXPECT_TRUE(index.contains("assets/fx/old__1.efx"));
    std::vector<unsigned char> stored;
    ASSERT_TRUE(index.read("assets/fx/boom__1.vfx", stored));
    std::vector<unsigned char> expected;
    std::string error;
    ASSERT_TRUE(tools::writeEffectFile(json, expected, error)) << error;
    // The bytes come straight from the package and match without unscrambling, so effect files are
    // stored unmasked.
    EXPECT_EQ(stored, expected);
}

TEST_F(PartContentTest, MotionsAndPartImagesArePackagedUnderTheirRequestNames) {
    const RunResult result = run({"package", content, package});
    ASSERT_EQ(result.status, 0) << result.err;
    engine::ZipIndex index;
    ASSERT_TRUE(index.openFile(package));
    // The sidecar is not published; both part images sit under the ".pvr" name requests for ".png" find.
    EXPECT_EQ(index.names(),
              (std::vector<std::string>{"assets/ani/walk__1", "assets/charAtlas/body__1.pvr",
                                        "assets/charAtlas/own__1.pvr", "assets/data/table__1",
                                        "assets/images/photo__1.jpg", "assets/images/star__1.pvr",
                                        "assets/script/main__1.lua"}));

    openStore();
    const std::string motion = resolvedBytes("ani/walk");
    const std::vector<unsigned char> expected = describedMotion(kWalk);
    EXPECT_EQ(std::vector<unsigned char>(motion.begin(), motion.end()), expected);
    std::vector<std::string> names;
    // The parser asks for a number for each layer name, and the lambda hands out 1, 2 and so on.
    // Two names are recorded although "1_body" occurs in both frames, so a name that comes back is
    // not asked for again.
    render::MotionInfo* parsed = render::parseDanceInfo(
        reinterpret_cast<const unsigned char*>(motion.data()), motion.size(), [&](const std::string& name) {
            names.push_back(name);
            return static_cast<int32_t>(names.size());
        });
    EXPECT_EQ(parsed->frameCount(), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{"1_body", "1_head"}));
    parsed->release();

    const LoadedImage body = loadImage("charAtlas/body.png");
    ASSERT_TRUE(body.ok);
    // The two list items of the sidecar arrive as one text with a line break between them, and the
    // chunks keep the order of the sidecar.
    EXPECT_EQ(body.chunks, (std::vector<engine::Image::TextChunk>{{"VESK_Atlas", "1,0,0,8,6,0,0\n2,0,0,4,3,8,0"},
                                                                  {"VESK_DesiredFormat", "RGBA4444"}}));
    const LoadedImage own = loadImage("charAtlas/own.png");
    ASSERT_TRUE(own.ok);
    EXPECT_EQ(own.chunks, (std::vector<engine::Image::TextChunk>{{"VESK_Atlas", "3,0,0,6,4,0,0"}}));
    EXPECT_EQ(own.pixels, decodedPixels(content + "/charAtlas/own.png"));

    // Stored scrambled, like every file under a PVR name: the PNG bytes show only after unscrambling.
    std::vector<unsigned char> stored;
    ASSERT_TRUE(index.read("assets/charAtlas/body__1.pvr", stored));
    // In a PNG file the letters "PNG" follow the first byte of the signature, so bytes 1 to 3 are
    // compared.
    EXPECT_NE(std::string(stored.begin() + 1, stored.begin() + 4), "PNG");
    patcher::ScrambleBytes(stored);
    EXPECT_EQ(std::string(stored.begin() + 1, stored.begin() + 4), "PNG");
    // Only chunks were added: the decoded pixels are those of the source PNG.
    engine::Image* decoded = new engine::Image();
    // Decoded from memory, so no filter runs on the way; that is why the bytes were unscrambled by
    // hand above.
    ASSERT_TRUE(decoded->initWithData(stored.data(), stored.size()));
    const std::string source = readFile(content + "/charAtlas/body.png");
    engine::Image* original = new engine::Image();
    ASSERT_TRUE(original->initWithData(reinterpret_cast<const unsigned char*>(source.data()), source.size()));
    EXPECT_EQ(std::vector<unsigned char>(decoded->getData(), decoded->getData() + decoded->getDataLen()),
              std::vector<unsigned char>(original->getData(), original->getData() + original->getDataLen()));
    decoded->release();
    original->release();
}

// A keyframe description is published as the keyframe file of its name, which the player reads through the store.
TEST_F(ContentPublishTest, KeyframeDescriptionsArePublishedAsKeyframeFiles) {
    ASSERT_TRUE(engine::FileUtils::createDirectories(content + "/ani"));
    const std::string json = R"({"entries": [{"source": {"name": "wave", "sprite": "images/star.png", "y": 40},
        "keyframes": [{"duration": 0.5, "rotation": 20, "easing": 1}], "repeatForever": true}]})";
    writeFile(content + "/ani/wave.plist.keyframes.json", json);
    makePackage();
    engine::ZipIndex index;
    ASSERT_TRUE(index.openFile(package));
    const std::vector<std::string> names = index.names();
    // From "wave.plist.keyframes.json" the last two parts are dropped, and the version goes in
    // front of ".plist".
    EXPECT_NE(std::find(names.begin(), names.end(), "assets/ani/wave__1.plist"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "assets/ani/wave__1.plist.keyframes.json"), names.end());

    openStore();
    std::string expected, error;
    ASSERT_TRUE(tools::writeKeyframeFile(json, expected, error)) << error;
    // Resolved through the store and compared with the writer's output, which shows that nothing
    // was changed on the way into the package.
    EXPECT_EQ(resolvedBytes("ani/wave.plist"), expected);
    std::vector<effects::KeyframeEntry> entries;
    // Takes the request name and not a path, so it depends on the store opened above.
    ASSERT_TRUE(effects::loadKeyframeFile("ani/wave.plist", entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source.sprite, "images/star.png");
    EXPECT_FLOAT_EQ(entries[0].source.y, 40);
    ASSERT_EQ(entries[0].steps.size(), 1u);
    EXPECT_EQ(entries[0].steps[0].rotation, 20.0f);
    EXPECT_TRUE(entries[0].repeatForever);
}

TEST_F(PartContentTest, APatchSetCarriesChangedChunksAndKeepsUnchangedMotions) {
    makePackage();
    // Only the sidecar changes and the PNG stays as it was. The image still has to count as
    // changed, since the comparison is of what would be published, chunks included.
    writeFile(content + "/charAtlas/body.png.chunks.json", R"({"VESK_Atlas": "1,0,0,8,6,100,200"})");
    const std::string patchSet = temp.file("patchset");
    const RunResult result = run({"patchset", content, patchSet, "--version", "3", "--since", package,
                                  "--base-url", "http://127.0.0.1:1/"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto entries = readList(patchSet + "/files/crc_list_3");
    // The motion is written again from its description. It keeps number 1 only because the writer
    // gives the same bytes for the same description.
    ASSERT_TRUE(entries.count("ani/walk__1"));
    ASSERT_TRUE(entries.count("charAtlas/body__3.pvr"));
    ASSERT_TRUE(entries.count("charAtlas/own__1.pvr"));

    std::string names;
    for (const auto& entry : entries) names += entry.first + "\n";
    // openStore() takes the files to copy from this list; without it the patch folder would stay
    // empty.
    writeFile(patchSet + "/names", names);
    patcher::VeskPatcher* store = openStore(patchSet);
    std::string resolved;
    ASSERT_TRUE(store->MakeFullPath("charAtlas/body.png", resolved));
    // The patched image wins over the packaged body__1.pvr because its version is higher.
    EXPECT_EQ(resolved, store->GetPatchPath() + "charAtlas/body__3.pvr");
    // Read from the device's file system, where PVR textures must be version 3: the loader knows the PNG.
    const LoadedImage body = loadImage("charAtlas/body.png");
    ASSERT_TRUE(body.ok);
    EXPECT_EQ(body.chunks, (std::vector<engine::Image::TextChunk>{{"VESK_Atlas", "1,0,0,8,6,100,200"}}));
}

// Each case breaks one thing; the tool must refuse with a reason and leave no output behind.
struct Refusal {
    // Also turned into the name of the test, so two cases must not come out alike once their
    // spaces are replaced.
    const char* what;
    std::vector<std::string> extraContent;  // name=bytes pairs written into the content folder, in order
    std::vector<std::string> args;          // "{content}", "{package}", "{out}" are replaced
    // A part of the expected error text, which proves that the tool stopped for the intended
    // reason and not for some other.
    const char* message;
};

// Runs the same steps once for each row of the table further down, on the common content folder
// with the row's files added.
class RefusalTest : public ContentPublishTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, RefusesAndWritesNothing) {
    const Refusal& refusal = GetParam();
    // The package is made while the content is still good, so a broken file can only affect the
    // run under test. The changed script of one case also differs from the packaged one for this
    // reason.
    makePackage();
    const std::string packagedBytes = readFile(package);
    for (const std::string& item : refusal.extraContent) {
        // The first equals sign ends the name, so the bytes may contain further ones.
        const size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        const std::string path = content + "/" + name;
        ASSERT_TRUE(engine::FileUtils::createDirectories(path.substr(0, path.find_last_of('/'))));
        const std::string bytes = item.substr(equals + 1);
        // Bytes in angle brackets that match one of two fixed words stand for a generated file,
        // since binary data cannot be written conveniently in the table.
        if (bytes == "<part png>") {
            writePngWithChunks(path, {{"VESK_Atlas", "1,0,0,6,4,0,0"}});
        } else {
            writeFile(path, bytes == "<pvr2>" ? pvr2Bytes() : bytes);
        }
    }
    const std::string out = temp.file("out");
    std::vector<std::string> args;
    for (std::string arg : refusal.args) {
        for (const auto& placeholder : {std::make_pair(std::string("{content}"), content),
                                        std::make_pair(std::string("{package}"), package),
                                        std::make_pair(std::string("{out}"), out)}) {
            // Replaces a placeholder once per argument, also inside a longer one: "{out}.apk"
            // becomes the output path followed by ".apk". "{server}" is not among them and reaches
            // the tool as it is.
            const size_t at = arg.find(placeholder.first);
            if (at != std::string::npos) arg.replace(at, placeholder.first.size(), placeholder.second);
        }
        args.push_back(arg);
    }
    const RunResult result = run(args);
    EXPECT_NE(result.status, 0) << refusal.what;
    // A non-zero code alone would also come from a tool that crashed or did not start; the message
    // rules that out.
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << refusal.what << ": " << result.err;
    EXPECT_FALSE(pathExists(out)) << refusal.what;
    EXPECT_FALSE(pathExists(out + ".partial")) << refusal.what;
    // In these runs the package is at most an input, so its bytes have to be untouched.
    EXPECT_EQ(readFile(package), packagedBytes) << refusal.what;
}

// A command that is correct by itself, so in the cases that use it the added content is what has
// to cause the refusal. There is no --since, so the package plays no part.
const std::vector<std::string> kPatch = {"patchset", "{content}", "{out}", "--version", "2", "--base-url",
                                         "http://127.0.0.1:1/"};

// Appends the options under test to a copy, so kPatch stays the same for the other cases.
std::vector<std::string> patchWith(std::vector<std::string> extra) {
    std::vector<std::string> args = kPatch;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Some rows rest on counted values. In {"frames": [} the closing brace is the 13th character,
// hence "column 13". The metadata of 600 letters exceeds 511. Version 1 is refused with --since
// because the packaged script already has number 1 and its content has changed. star.pvr collides
// with star.png of the common content, as both are found under one key.
INSTANTIATE_TEST_SUITE_P(
    ContentPublish, RefusalTest,
    ::testing::Values(
        Refusal{"package name", {}, {"package", "{content}", "{out}"}, "must contain .apk or .obb"},
        Refusal{"missing folder", {}, {"package", "{content}/none", "{out}.apk"}, "no content folder"},
        Refusal{"versioned name", {"data/old__2.txt=x"}, kPatch, "already carries a version number"},
        Refusal{"one key twice", {"images/star.pvr=<pvr2>"}, kPatch, "(one key)"},
        Refusal{"png inside a name", {"data/shot.png.txt=x"}, kPatch, "appears before the end"},
        Refusal{"comma in a name", {"data/a,b.txt=x"}, kPatch, "comma"},
        Refusal{"backslash in a name", {"data/a\\b.txt=x"}, kPatch, "not a safe content name"},
        Refusal{"CR in a name", {"data/a\rb.txt=x"}, kPatch, "data/a\\x0db.txt: a control character"},
        Refusal{"tab in a folder name", {"da\tta/b.txt=x"}, kPatch, "a control character"},
        Refusal{"broken png", {"images/broken.png=not a png"}, kPatch, "not a PNG image"},
        Refusal{"broken jpeg", {"images/broken.jpg=not a jpeg"}, kPatch, "not an image"},
        Refusal{"pvr 2 in a patch", {"images/old.pvr=<pvr2>"}, kPatch, "must be version 3"},
        Refusal{"no version", {}, {"patchset", "{content}", "{out}", "--base-url", "http://h/"}, "needs --version"},
        Refusal{"no base url", {}, {"patchset", "{content}", "{out}", "--version", "2"}, "needs --base-url"},
        Refusal{"version 0", {}, {"patchset", "{content}", "{out}", "--version", "0", "--base-url", "http://h/"},
                "--version wants a whole number"},
        Refusal{"base url scheme", {}, {"patchset", "{content}", "{out}", "--version", "2", "--base-url", "ftp://h/"},
                "must start with http://, https:// or {server}"},
        Refusal{"data version path", {}, patchWith({"--data-version", "a/b"}), "--data-version"},
        Refusal{"metadata line break", {}, patchWith({"--meta", "data/table=a\nb"}), "line break"},
        Refusal{"metadata too long", {}, patchWith({"--meta", "data/table=" + std::string(600, 'm')}),
                "over the limit of 511"},
        Refusal{"metadata for nothing", {}, patchWith({"--meta", "data/none=x"}), "not in the content"},
        Refusal{"version not above package", {"script/main.lua=Log('changed')"},
                {"patchset", "{content}", "{out}", "--version", "1", "--since", "{package}", "--base-url", "http://h/"},
                "--version must be above"},
        Refusal{"unknown option", {}, patchWith({"--colour", "red"}), "unknown option --colour"},
        Refusal{"since a folder without a patch set", {}, patchWith({"--since", "{content}"}), "holds no patch set"},
        Refusal{"force for a package", {}, {"package", "{content}", "{out}.apk", "--force"},
                "--force belongs to patchset"},
        Refusal{"motion and file of one name", {"ani/walk=x", "ani/walk.motion.json={\"frames\": []}"}, kPatch,
                "ani/walk and ani/walk.motion.json would both be stored as ani/walk__1 (one key)"},
        Refusal{"motion named png", {"ani/walk.png.motion.json={\"frames\": []}"}, kPatch,
                "ani/walk.png.motion.json: a motion cannot be named like an image"},
        Refusal{"motion named pvr", {"ani/walk.pvr.motion.json={\"frames\": []}"}, kPatch,
                "a motion cannot be named like an image"},
        Refusal{"keyframes named png", {"ani/wave.png.keyframes.json={\"entries\": []}"}, kPatch,
                "ani/wave.png.keyframes.json: a keyframe animation cannot be named like an image"},
        Refusal{"keyframes and file of one name", {"ani/wave=x", "ani/wave.keyframes.json={\"entries\": []}"}, kPatch,
                "ani/wave and ani/wave.keyframes.json would both be stored as ani/wave__1 (one key)"},
        Refusal{"bad keyframes", {"ani/wave.plist.keyframes.json={\"entries\": [{}]}"}, kPatch,
                "ani/wave.plist.keyframes.json: entries[0]: \"source\" is missing"},
        Refusal{"bad motion", {"ani/walk.motion.json={\"frames\": [[]]}"}, kPatch,
                "ani/walk.motion.json: frames[0] is empty"},
        Refusal{"motion syntax", {"ani/walk.motion.json={\"frames\": [}"}, kPatch,
                "ani/walk.motion.json: line 1, column 13"},
        Refusal{"bad effect", {"fx/boom.vfx.json={\"Layers\": [{\"KeyFrames\": [{\"frame\": -1}]}]}"}, kPatch,
                "fx/boom.vfx.json: Layers[0].KeyFrames[0]: \"frame\" must be a whole number of frames"},
        Refusal{"effect syntax", {"fx/boom.efx.json={\"Layers\": [}"}, kPatch, "fx/boom.efx.json: line 1, column 13"},
        Refusal{"effect and file of one name", {"fx/boom.vfx=x", "fx/boom.vfx.json={\"Layers\": []}"}, kPatch,
                "fx/boom.vfx and fx/boom.vfx.json would both be stored as fx/boom__1.vfx (one key)"},
        Refusal{"sidecar without image", {"images/none.png.chunks.json={\"VESK_Atlas\": \"1\"}"}, kPatch,
                "images/none.png.chunks.json: there is no image images/none.png"},
        Refusal{"sidecar for a jpeg", {"images/photo.jpg.chunks.json={\"VESK_Atlas\": \"1\"}"}, kPatch,
                "text chunks belong to PNG images"},
        Refusal{"bad sidecar", {"images/star.png.chunks.json={\"VESK_Atlas\": 1}"}, kPatch,
                "images/star.png.chunks.json: \"VESK_Atlas\": a text is a string"},
        Refusal{"bad chunk key", {"images/star.png.chunks.json={\"\": \"x\"}"}, kPatch,
                "images/star.png.chunks.json: text chunk key \"\" is empty"},
        Refusal{"chunk in image and sidecar", {"images/own.png=<part png>", "images/own.png.chunks.json={\"VESK_Atlas\": \"2\"}"},
                kPatch, "images/own.png carries a VESK_Atlas chunk itself"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        std::string name = info.param.what;
        // Test names may hold only letters, digits and underscores, so "png inside a name" becomes
        // "png_inside_a_name". The cast is needed because isalnum() is undefined for negative char
        // values.
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
