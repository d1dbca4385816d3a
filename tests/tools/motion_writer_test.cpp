// Motion descriptions written as dance-info files: the exact bytes, the errors, and a round trip through the
// character catalogue's parser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "render/character/motion_info.h"
#include "tools/motion_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs both steps in turn, JSON to description and description to bytes. It uses EXPECT because
// ASSERT needs a function that returns void, so after a failed step it still returns whatever
// bytes there are, and the caller's comparison reports as well.
Bytes write(const std::string& json) {
    tools::MotionDescription motion;
    std::string error;
    EXPECT_TRUE(tools::parseMotionDescription(json, motion, error)) << error;
    Bytes bytes;
    EXPECT_TRUE(tools::writeDanceInfo(motion, bytes, error)) << error;
    return bytes;
}

// Layers are numbered from 1 in the order the frames first name them. Here "1_head" becomes 1 and
// "2_body" becomes 2, and the second frame reuses 1 for the head.
TEST(MotionWriter, WritesRecordsFrameEndsAndNamesInOrderOfFirstUse) {
    // Both placement forms; left-out values are the identity's.
    const Bytes bytes = write(R"({"frames": [
        [["1_head", 1, 0, 0, 1, 0, -50]],
        [{"layer": "2_body", "tx": 2.5}, {"layer": "1_head", "a": -1}]
    ]})");
    // A placement is one number byte and six little-endian 32-bit floats, 25 bytes in all. -50 is
    // 0xC2480000, so it stands here as 00 00 48 c2. A zero where a layer number would be ends a
    // frame, and one more zero ends the list, so zero cannot number a layer. Each name follows its
    // length in one byte.
    const Bytes expected = {
        // frame 0: layer 1, (1, 0, 0, 1, 0, -50)
        0x01, 0x00, 0x00, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f, 0, 0, 0, 0, 0x00, 0x00, 0x48,
        0xc2, 0x00,
        // frame 1: layer 2, (1, 0, 0, 1, 2.5, 0); layer 1, (-1, 0, 0, 1, 0, 0)
        0x02, 0x00, 0x00, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0x40, 0, 0, 0,
        0, 0x01, 0x00, 0x00, 0x80, 0xbf, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
        // end of the frame list, then the name table
        0x00, 6, '1', '_', 'h', 'e', 'a', 'd', 6, '2', '_', 'b', 'o', 'd', 'y'};
    EXPECT_EQ(bytes, expected);
}

// The single zero is the end of the frame list. The name table has no count or end mark of its
// own, so without names it adds no bytes.
TEST(MotionWriter, AMotionWithoutFramesIsALoneZero) { EXPECT_EQ(write(R"({"frames": []})"), Bytes{0}); }

TEST(MotionWriter, DescriptionErrorsNameThePlace) {
    // Each message is a part of the full error text. Lines and columns count from 1: in the first
    // case the third line has two blanks, then [["a", and column 9 is the 1 that stands where a
    // comma is due. Frame and placement indexes count from 0. 1e39 is a valid double but lies
    // above the largest float, about 3.4e38.
    const struct {
        const char* json;
        const char* message;
    } kCases[] = {
        {"{\"frames\": [\n  [[\"a\", 1, 0, 0, 1, 0, 0]],\n  [[\"a\" 1]]]}", "line 3, column 9"},
        {"[]", "is an object {\"frames\""},
        {"{}", "\"frames\" is missing"},
        {R"({"frames": {}})", "\"frames\" is missing or not an array"},
        {R"({"frames": [], "fps": 24})", "unknown member \"fps\""},
        {R"({"frames": [], "frames": []})", "\"frames\" is given twice"},
        {R"({"frames": [[], 3]})", "frames[1] is not an array"},
        {R"({"frames": [["a"]]})", "frames[0][0]: a placement is an object or an array"},
        {R"({"frames": [[["a", 1, 0, 0, 1, 0]]]})", "frames[0][0]: a compact placement is [layer, a, b, c, d, tx, ty]"},
        {R"({"frames": [[["a", 1, 0, 0, 1, 0, "0"]]]})", "frames[0][0]: \"ty\" is not a number"},
        {R"({"frames": [[[7, 1, 0, 0, 1, 0, 0]]]})", "frames[0][0]: the layer name is not a string"},
        {R"({"frames": [[{"tx": 1}]]})", "frames[0][0]: no \"layer\""},
        {R"({"frames": [[{"layer": "a"}, {"layer": "b", "tx": true}]]})", "frames[0][1]: \"tx\" is not a number"},
        {R"({"frames": [[{"layer": "a", "x": 1}]]})", "frames[0][0]: unknown member \"x\""},
        {R"({"frames": [[{"layer": "a", "d": 1, "d": 2}]]})", "frames[0][0]: \"d\" is given twice"},
        {R"({"frames": [[{"layer": "a", "c": 1e39}]]})", "frames[0][0]: \"c\" does not fit a 32-bit float"},
    };
    for (const auto& test : kCases) {
        tools::MotionDescription motion;
        std::string error;
        EXPECT_FALSE(tools::parseMotionDescription(test.json, motion, error)) << test.json;
        EXPECT_NE(error.find(test.message), std::string::npos) << test.json << ": " << error;
    }
}

// Builds a description directly, one inner list of layer names per frame, with the numbers left at
// the struct's defaults. Going round the JSON parser lets the writer's own checks be reached. An
// empty inner list gives a frame without placements.
tools::MotionDescription framesOf(std::vector<std::vector<std::string>> layers) {
    tools::MotionDescription motion;
    for (const auto& frame : layers) {
        motion.frames.emplace_back();
        for (const std::string& layer : frame) {
            tools::MotionPlacement placement;
            placement.layer = layer;
            motion.frames.back().push_back(placement);
        }
    }
    return motion;
}

TEST(MotionWriter, WriterLimits) {
    std::vector<std::string> manyNames;
    // Gives layer0 to layer254, which is as many names as a single byte can number once zero is
    // taken as the end mark.
    for (int i = 0; i < 255; ++i) manyNames.push_back("layer" + std::to_string(i));
    std::vector<std::string> tooManyNames = manyNames;
    tooManyNames.push_back("one more");
    tools::MotionDescription notFinite = framesOf({{"a"}});
    // Set in the struct itself, so the value reaches the writer without passing the parser's range
    // check.
    notFinite.frames[0][0].ty = std::numeric_limits<float>::infinity();

    // In the 256-name case the first frame takes number 1 for "layer0". The second frame names it
    // again without using up a number, layer1 to layer254 take 2 to 255, and "one more" at index
    // 255 finds none left.
    const struct {
        const char* what;
        tools::MotionDescription motion;
        const char* message;  // nullptr: written
    } kCases[] = {
        {"255 names", framesOf({manyNames}), nullptr},
        {"256 names", framesOf({{"layer0"}, tooManyNames}), "frames[1][255]: layer \"one more\" would be the 256th"},
        {"255-byte name", framesOf({{std::string(255, 'n')}}), nullptr},
        {"256-byte name", framesOf({{"a", std::string(256, 'n')}}), "frames[0][1]: the layer name must be 1 to 255"},
        {"empty name", framesOf({{"a"}, {""}}), "frames[1][0]: the layer name must be 1 to 255"},
        {"empty frame", framesOf({{"a"}, {}, {"b"}}), "frames[1] is empty"},
        {"infinite value", notFinite, "frames[0][0]: \"ty\" is not a finite number"},
    };
    for (const auto& test : kCases) {
        // The marker byte shows whether a refused motion touched the output: it must still be
        // there after each failure.
        Bytes out = {9};
        std::string error;
        const bool written = tools::writeDanceInfo(test.motion, out, error);
        if (!test.message) {
            EXPECT_TRUE(written) << test.what << ": " << error;
            // For the cases at the limit, success is all that is checked here; their bytes are not
            // compared.
            continue;
        }
        EXPECT_FALSE(written) << test.what;
        EXPECT_NE(error.find(test.message), std::string::npos) << test.what << ": " << error;
        EXPECT_EQ(out, Bytes{9}) << test.what;
    }
}

TEST(MotionWriter, TheCatalogueParserReadsBackWhatWasDescribed) {
    // Covers both placement forms, a layer that comes twice in one frame, and layers whose order
    // in the second frame differs from their numbering.
    const std::string json = R"({"frames": [
        [{"layer": "1_head", "a": 0.5, "b": -0.25, "c": 0.125, "d": 2, "tx": -3, "ty": 40.5}],
        [["2_body", 1, 0, 0, 1, 7, 8], ["1_head", -1, 0, 0, 1, 0, 0], ["2_body", 1, 0, 0, -1, 0, 1e-3]]
    ]})";
    tools::MotionDescription motion;
    std::string error;
    // ASSERT stops the test here, since the later steps index into what these calls produce.
    ASSERT_TRUE(tools::parseMotionDescription(json, motion, error)) << error;
    Bytes bytes;
    ASSERT_TRUE(tools::writeDanceInfo(motion, bytes, error)) << error;

    // The ids differ from the file's own numbers 1 and 2, so a parser that handed out the file's
    // numbers without resolving the names would fail the layer check below.
    const std::map<std::string, int32_t> ids = {{"1_head", 11}, {"2_body", 22}};
    std::vector<std::string> resolved;
    render::MotionInfo* parsed = render::parseDanceInfo(bytes.data(), bytes.size(), [&](const std::string& name) {
        resolved.push_back(name);
        return ids.at(name);
    });
    ASSERT_NE(parsed, nullptr);
    // Each name is resolved once, in name table order, although the three frames' worth of uses
    // repeat them.
    EXPECT_EQ(resolved, (std::vector<std::string>{"1_head", "2_body"}));
    // The counts are asserted before the loops use the description's indexes on the parsed frames.
    ASSERT_EQ(parsed->frameCount(), motion.frames.size());
    for (size_t f = 0; f < motion.frames.size(); ++f) {
        const render::MotionFrame& frame = parsed->frames()[f];
        ASSERT_EQ(frame.size(), motion.frames[f].size()) << "frame " << f;
        for (size_t p = 0; p < frame.size(); ++p) {
            const tools::MotionPlacement& described = motion.frames[f][p];
            // The six values fill a 3 by 3 matrix as (a, b, 0), (c, d, 0), (tx, ty, 1). They are
            // compared with the described floats and not with the JSON text, so even 1e-3, which
            // has no exact binary form, must come back equal to the last bit.
            const float expected[9] = {described.a, described.b, 0, described.c, described.d, 0,
                                       described.tx, described.ty, 1};
            EXPECT_EQ(frame[p].layer, ids.at(described.layer)) << f << "/" << p;
            for (int i = 0; i < 9; ++i) EXPECT_EQ(frame[p].matrix.m[i], expected[i]) << f << "/" << p << " m" << i;
        }
    }
    parsed->release();
}

}  // namespace
