// Motion format: the dance-info parser, the motion file reader, the placement transform and the clock.
#include "render/character/motion_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/message_box.h"

namespace render {
namespace {

// Writes dance-info bytes element by element, so that fixtures read as what they contain.
class DanceInfoBuilder {
public:
    // One record is 25 bytes: the layer byte, then six floats in the order a, b, c, d, tx, ty. A
    // layer of 0 would read as the byte that closes a frame, so layer numbers start at 1.
    DanceInfoBuilder& record(uint8_t layer, float a, float b, float c, float d, float tx, float ty) {
        m_bytes.push_back(layer);
        for (float value : {a, b, c, d, tx, ty}) putFloat(value);
        return *this;
    }
    // A record whose matrix is a translation by (tx, 0): tx tells placements apart.
    DanceInfoBuilder& record(uint8_t layer, float tx) { return record(layer, 1, 0, 0, 1, tx, 0); }
    // Closes a frame; a second one in a row (a frame with no record) ends the frame list.
    DanceInfoBuilder& end() {
        m_bytes.push_back(0);
        return *this;
    }
    DanceInfoBuilder& name(const std::string& text) {
        // The length goes into a single byte and no terminator follows, so "body" becomes 4, b, o,
        // d, y. Text above 255 bytes would wrap the length and shift whatever comes after it.
        m_bytes.push_back(static_cast<unsigned char>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Appends a raw byte, for data that stops right after a layer number or a name length.
    DanceInfoBuilder& byte(uint8_t value) {
        m_bytes.push_back(value);
        return *this;
    }
    // Drops the last count bytes, to cut a record or name short.
    DanceInfoBuilder& cut(size_t count) {
        // count must not exceed the bytes written so far, or the unsigned subtraction wraps to a
        // huge size.
        m_bytes.resize(m_bytes.size() - count);
        return *this;
    }
    std::vector<unsigned char> bytes() const { return m_bytes; }

private:
    void putFloat(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Shifting the bit pattern puts the low byte first whatever the host's byte order: 1.0f,
        // which is 0x3F800000, goes out as 00 00 80 3F.
        for (int shift = 0; shift < 32; shift += 8) m_bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }

    std::vector<unsigned char> m_bytes;
};

// The catalogue side: fixed ids for known names, 99 for any other; remembers every call.
struct RecordingResolver {
    // Repeated names are kept, so resolving a name twice shows up as a longer list.
    std::vector<std::string> calls;
    LayerNameResolver function() {
        // The lambda holds this, so the resolver object must stay in place for as long as the
        // returned function may be called.
        return [this](const std::string& name) {
            calls.push_back(name);
            static const std::map<std::string, int32_t> ids = {{"body", 10}, {"head", 20}, {"arm", 30}};
            const auto found = ids.find(name);
            // 99 differs from the 0 that a layer without a name gets, so a wrongly cut name can be
            // told from a missing one.
            return found == ids.end() ? 99 : found->second;
        };
    }
};

// A placement as the tests see it: resolved layer and the record's tx.
using Placed = std::pair<int32_t, float>;

// Input bytes with the frames and resolver calls they must produce. Resolved layers in frames are
// the ids of RecordingResolver, not the layer numbers of the records.
struct ParseCase {
    const char* what;
    std::vector<unsigned char> bytes;
    std::vector<std::vector<Placed>> frames;
    std::vector<std::string> resolved;  // resolver calls, in order
};

std::vector<ParseCase> parseCases() {
    using B = DanceInfoBuilder;
    // Layer numbers index the name table from 1: with the names body and head, record(2, 2)
    // becomes {20, 2}. In the truncated record case, 15 of the second record's 25 bytes remain, so
    // no name is ever reached and the closed frame keeps layer 0. In the truncated name case the
    // length says 8 but 5 bytes follow, so "headg" must not reach the resolver and layer 2 becomes
    // 0.
    return {
        {"empty data", {}, {}, {}},
        // The name's bytes would read as a closed frame of layer 25 if they were taken for records.
        {"first byte 0: no frames, the rest is names", B().end().name(std::string(24, '\x01') + '\0').bytes(), {}, {}},
        {"lone 0 ends the frame list, names follow",
         B().record(1, 1).end().record(2, 2).record(1, 3).end().end().name("body").name("head").bytes(),
         {{{10, 1}}, {{20, 2}, {10, 3}}},
         {"body", "head"}},
        {"same layer twice in a frame: two placements in order",
         B().record(1, 5).record(2, 6).record(1, 7).end().end().name("body").name("head").bytes(),
         {{{10, 5}, {20, 6}, {10, 7}}},
         {"body", "head"}},
        {"each name resolved once, in placement order; unused names not at all",
         B().record(2, 1).record(1, 2).end().record(1, 3).record(2, 4).end().end()
             .name("body").name("head").name("arm").bytes(),
         {{{20, 1}, {10, 2}}, {{10, 3}, {20, 4}}},
         {"head", "body"}},
        {"layer number without a name resolves to 0",
         B().record(1, 1).record(3, 2).record(255, 3).end().end().name("body").name("head").bytes(),
         {{{10, 1}, {0, 2}, {0, 3}}},
         {"body"}},
        {"empty name is an entry of its own",
         B().record(2, 1).end().end().name("").name("head").bytes(), {{{20, 1}}}, {"head"}},
        {"truncated record ends the motion; closed frames stay without names",
         B().record(1, 1).end().record(2, 2).cut(10).bytes(),
         {{{0, 1}}},
         {}},
        {"layer byte at the very end ends the motion", B().record(1, 1).end().byte(1).bytes(), {{{0, 1}}}, {}},
        {"unclosed last frame is dropped", B().record(1, 1).end().record(2, 2).bytes(), {{{0, 1}}}, {}},
        {"truncated name: names before it stay",
         B().record(1, 1).end().record(2, 2).end().end().name("body").name("headgear").cut(3).bytes(),
         {{{10, 1}}, {{0, 2}}},
         {"body"}},
        {"name length byte at the very end",
         B().record(1, 1).end().end().name("body").byte(7).bytes(), {{{10, 1}}}, {"body"}},
    };
}

TEST(MotionParse, FrameListNameTableAndCutData) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.what);
        // A new resolver for each case, so that its call list holds the names of this case alone.
        RecordingResolver resolver;
        MotionInfo* motion = parseDanceInfo(c.bytes.data(), c.bytes.size(), resolver.function());
        ASSERT_NE(motion, nullptr);
        std::vector<std::vector<Placed>> frames;
        for (const MotionFrame& frame : motion->frames()) {
            frames.emplace_back();
            // Element 6 of the matrix is tx, the value that tells the placements of a case apart.
            for (const MotionPlacement& placement : frame) frames.back().emplace_back(placement.layer, placement.matrix.m[6]);
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(motion->frameCount(), c.frames.size());
        // The order matters: names are resolved as placements first use them, so a first record of
        // layer 2 puts head before body.
        EXPECT_EQ(resolver.calls, c.resolved);
        // The parser hands over one reference, which the caller has to give back.
        motion->release();
    }
}

TEST(MotionParse, NeverReadsPastLength) {
    // The byte after length closes the frame and ends the list; reading it would give one frame.
    const std::vector<unsigned char> bytes = DanceInfoBuilder().record(1, 1).end().end().bytes();
    RecordingResolver resolver;
    // The data is 27 bytes, a record and two zeros, so a length of 25 ends exactly after the
    // record. Its frame is then unclosed and is dropped.
    MotionInfo* motion = parseDanceInfo(bytes.data(), bytes.size() - 2, resolver.function());
    EXPECT_EQ(motion->frameCount(), 0u);
    motion->release();
}

TEST(MotionParse, PlacementMatrixHoldsTheRecordValues) {
    const std::vector<unsigned char> bytes =
        DanceInfoBuilder().record(1, 0.5f, -2, 3.25f, 4, -100.5f, 1e6f).end().end().name("body").bytes();
    RecordingResolver resolver;
    MotionInfo* motion = parseDanceInfo(bytes.data(), bytes.size(), resolver.function());
    ASSERT_EQ(motion->frameCount(), 1u);
    ASSERT_EQ(motion->frames()[0].size(), 1u);
    // The six floats land in elements 0, 1, 3, 4, 6 and 7, and the parser fills the rest with 0, 0
    // and 1. All values are exact in single precision and differ from each other, so plain
    // equality finds a swapped pair.
    const float expected[9] = {0.5f, -2, 0, 3.25f, 4, 0, -100.5f, 1e6f, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(motion->frames()[0][0].matrix.m[i], expected[i]) << "element " << i;
    motion->release();
}

TEST(MotionInfo, CreatedWithOneReferenceNotAutoreleased) {
    // With no data there is no name to look up, so a null resolver is enough here.
    MotionInfo* motion = parseDanceInfo(nullptr, 0, nullptr);
    EXPECT_EQ(motion->referenceCount(), 1u);
    EXPECT_FALSE(engine::AutoreleasePool::shared().contains(motion));
    EXPECT_EQ(motion->frameCount(), 0u);
    motion->release();
}

TEST(MotionPlacement, TransformFlipsIntoYUpNodeSpace) {
    const Matrix m{{2, 3, 0, 5, 7, 0, 11, 13, 1}};
    // x is m[0] * x + m[3] * y + m[6] = 2 + 50 + 11 = 63. y is the negated sum of m[1] * x, m[4] *
    // y and m[7], -(3 + 70 + 13) = -86, so the translation is flipped as well.
    EXPECT_EQ(transformPlacement(m, 1, 10), engine::Point(2 + 50 + 11, -(3 + 70 + 13)));
    const Matrix identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    EXPECT_EQ(transformPlacement(identity, 4, 6), engine::Point(4, -6));
}

// position depends on elapsed and speed alone; shown and played are then derived from position and
// frameCount.
struct ClockCase {
    const char* what;
    float elapsed, speed;
    size_t frameCount;
    int position, shown, played;
};

TEST(MotionClock, PositionFrameShownAndPlayedCount) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The clock runs at 24 frames per second: one second gives position 24, which in a 10-frame
    // motion is frame 24 % 10 = 4 after 24 / 10 = 2 full plays. Half a second at speed 0.1 gives
    // 1.2, cut to 1. A motion without frames must give 0 for both instead of dividing by zero, and
    // values an int can't hold must be caught before the conversion, which is undefined for them.
    const ClockCase cases[] = {
        {"one second of a 10-frame motion", 1.0f, 1.0f, 10, 24, 4, 2},
        {"start", 0.0f, 1.0f, 10, 0, 0, 0},
        {"double speed", 1.0f, 2.0f, 10, 48, 8, 4},
        {"cut toward zero", 0.5f, 0.1f, 10, 1, 1, 0},
        // 5/24 in single precision times 24 is exactly 5; in double it is just below.
        {"single precision", 5 / 24.0f, 1.0f, 10, 5, 5, 0},
        {"no frames", 1.0f, 1.0f, 0, 24, 0, 0},
        {"paused by speed 0", 3.0f, 0.0f, 10, 0, 0, 0},
        {"negative speed holds the first frame", 1.0f, -1.0f, 10, 0, 0, 0},
        {"negative elapsed holds the first frame", -1.0f, 1.0f, 10, 0, 0, 0},
        {"not a number", nan, 1.0f, 10, 0, 0, 0},
        {"beyond the int range saturates", 1e30f, 1.0f, 10, INT_MAX, INT_MAX % 10, INT_MAX / 10},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int p = MotionClock::framePosition(c.elapsed, c.speed);
        EXPECT_EQ(p, c.position);
        EXPECT_EQ(MotionClock::frameShown(p, c.frameCount), c.shown);
        EXPECT_EQ(MotionClock::playedCount(p, c.frameCount), c.played);
    }
}

TEST(MotionClock, NegativePositionCountsAsFirstFrame) {
    // In int arithmetic -7 % 10 is -7, which can't index a frame, so negative positions need
    // handling of their own.
    EXPECT_EQ(MotionClock::frameShown(-7, 10), 0);
    EXPECT_EQ(MotionClock::playedCount(-7, 10), 0);
}

// Gives each test a temporary folder and collects message boxes. The file utilities and the box
// handler outlive a test, so SetUp saves their state for TearDown to put back.
class MotionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_files = engine::FileUtils::getInstance();
        m_previousResourcePath = m_files->getResourcePath();
        // Setting a handler returns the one it replaces. The new one holds this, so it has to be
        // taken out again before the fixture is destroyed.
        m_previousHandler = engine::setMessageBoxHandler(
            [this](const std::string& message, const std::string&) { m_boxes.push_back(message); });
    }
    void TearDown() override {
        engine::setMessageBoxHandler(m_previousHandler);
        if (!m_previousResourcePath.empty()) m_files->setResourcePath(m_previousResourcePath);
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder.file(name);
        engine::testing::writeFile(path, bytes);
        return path;
    }
    static std::string text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

    engine::FileUtils* m_files = nullptr;
    engine::testing::TempFolder m_folder;
    // Texts of the boxes raised during the test; the handler's second argument is dropped.
    std::vector<std::string> m_boxes;
    std::string m_previousResourcePath;
    engine::MessageBoxHandler m_previousHandler;
};

TEST_F(MotionFileTest, PlainAndGzipFilesFromDisk) {
    const std::vector<unsigned char> motion = DanceInfoBuilder().record(1, 1).end().end().name("body").bytes();
    const std::string plain(motion.begin(), motion.end());
    const std::string plainPath = write("plain", plain);
    const std::string gzipPath = write("packed", engine::testing::gzipCompress(plain));
    // 0x78 0x9c is a valid zlib header and also layer 120 followed by a float's first byte.
    const std::string zlibLike = std::string("\x78\x9c", 2) + plain.substr(2);
    // Only the first two bytes differ from the plain file, so a reader that took them for a zlib
    // header would try to inflate ordinary motion data.
    const std::string zlibLikePath = write("zliblike", zlibLike);

    // Each file is read with and without gzip awareness where that changes the outcome. The
    // compressed case compares with a second gzipCompress call, so equal input has to compress to
    // equal bytes.
    struct Case {
        const char* what;
        std::string path;
        bool gzipAware;
        std::string expected;
    } cases[] = {
        {"plain file as stored", plainPath, false, plain},
        {"plain file through the gzip reader passes unchanged", plainPath, true, plain},
        {"gzip file through the gzip reader", gzipPath, true, plain},
        {"gzip file without the gzip reader stays compressed", gzipPath, false, engine::testing::gzipCompress(plain)},
        {"only the gzip magic switches to inflating", zlibLikePath, true, zlibLike},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(readMotionFile(c.path, c.gzipAware, bytes));
        EXPECT_EQ(text(bytes), c.expected);
    }
}

TEST_F(MotionFileTest, MissingOrDamagedFileFails) {
    // Filled beforehand, so that the check for an empty vector proves that a failed read clears
    // old content.
    std::vector<unsigned char> bytes = {1, 2, 3};
    EXPECT_FALSE(readMotionFile(m_folder.file("missing"), true, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(readMotionFile(m_folder.file("missing"), false, bytes));
    EXPECT_FALSE(readMotionFile("", false, bytes));
    // A missing motion is an expected case, not worth a message box.
    EXPECT_TRUE(m_boxes.empty());

    std::string damaged = engine::testing::gzipCompress(std::string(1000, 'x'));
    // The gzip magic at the start survives the cut, so the reader does begin to inflate and then
    // runs out of data; it must fail rather than return the part it got.
    damaged.resize(damaged.size() / 2);
    EXPECT_FALSE(readMotionFile(write("damaged", damaged), true, bytes));
}

TEST_F(MotionFileTest, PackageEntryIsReadAsStoredEvenWhenGzipAware) {
    const std::string packed = engine::testing::gzipCompress("motion bytes");
    const std::string package = write("game.apk", engine::testing::ZipBuilder().add("assets/ani/walk", packed).build());
    // With a package as the resource path, the relative name ani/walk is found as the entry
    // assets/ani/walk.
    m_files->setResourcePath(package);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(readMotionFile("ani/walk", true, bytes));
    // The entry starts with the gzip magic, yet the reader must return it still compressed;
    // inflating it would give "motion bytes" instead.
    EXPECT_EQ(text(bytes), packed);
}

}  // namespace
}  // namespace render
