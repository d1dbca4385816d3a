// Effect descriptions written as effect files: the keys and defaults written, and the errors. (The effect
// player's tests load files this writer makes.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/plist.h"
#include "engine/value.h"
#include "tools/effect_writer.h"

namespace {

// Writes the description and parses the bytes back, so the tests check what a reader of the file
// gets. EXPECT is used because ASSERT needs a void function. After a failed write the parse still
// runs on whatever the bytes hold, and the caller must check the result.
engine::Value write(const std::string& json) {
    std::vector<unsigned char> bytes;
    std::string error;
    EXPECT_TRUE(tools::writeEffectFile(json, bytes, error)) << error;
    return engine::parsePlist(bytes.data(), bytes.size());
}

// The three layers take different paths: an ordinary layer gets defaults filled in, a function
// layer keeps frames alone, and a curve layer has no keyframes.
TEST(EffectWriter, WritesTheFileKeysWithEveryKeyframeValue) {
    const engine::Value effect = write(R"({"FPS": 30, "DELAY": 0.5, "GRACEFULRELEASE": true, "Layers": [
        {"layerName": "spark", "fileName": "spark.png", "anchorX": 0, "KeyFrames": [
            {"frame": 0}, {"frame": 15, "x": 20, "alpha": 0.25, "visible": false, "emitter": 1, "fileName": "b.png"}]},
        {"layerName": "_FUNCTION", "servedNodeName": "onHit", "KeyFrames": [10, {"frame": 20}]},
        {"curveOnly": true, "servedNodeName": "hero", "relativeCurve": 1, "relRefX": 3, "KeyFrames": []}]})");
    ASSERT_TRUE(effect.isDictionary());
    // The JSON gives the whole number 30, but the expected value is built from a double.
    EXPECT_EQ(effect["FPS"], engine::Value(30.0));
    EXPECT_EQ(effect["DELAY"], engine::Value(0.5));
    EXPECT_EQ(effect["GRACEFULRELEASE"].asInt(), 1);
    const engine::Value& layers = effect["Layers"];
    // An ASSERT, since the at(0) to at(2) calls below rely on three layers.
    ASSERT_EQ(layers.size(), 3u);

    const engine::Value& shown = layers.at(0);
    EXPECT_EQ(shown["layerName"].asString(), "spark");
    // An anchorX given as 0 stays 0, while the anchorY left out becomes 0.5, so a given zero must
    // not be treated as missing.
    EXPECT_EQ(shown["anchorX"].asFloat(), 0);
    EXPECT_EQ(shown["anchorY"].asFloat(), 0.5f);
    const engine::Value& first = shown["KeyFrames"].at(0);
    EXPECT_TRUE(first["frame"].isInteger());
    // Keyframe 0 gives only its frame, so the first column holds the defaults: 1 for the scales
    // and alpha, 0 for the rest. In the second column only x (20) and alpha (0.25) differ, being
    // the ones keyframe 1 sets.
    const struct {
        const char* key;
        float first, second;
    } values[] = {{"x", 0, 20},      {"y", 0, 0},     {"scaleX", 1, 1},   {"scaleY", 1, 1},
                  {"skewX", 0, 0},   {"skewY", 0, 0}, {"rotation", 0, 0}, {"alpha", 1, 0.25f}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.key);
        // Even whole values such as 0 and 1 must be stored as reals, unlike the integer frame.
        EXPECT_TRUE(first[v.key].isReal());
        EXPECT_EQ(first[v.key].asFloat(), v.first);
        EXPECT_EQ(shown["KeyFrames"].at(1)[v.key].asFloat(), v.second);
    }
    // These keys have no written default: they appear only when the keyframe gives them.
    EXPECT_FALSE(first.contains("visible"));
    EXPECT_FALSE(first.contains("fileName"));
    const engine::Value& second = shown["KeyFrames"].at(1);
    EXPECT_EQ(second["frame"].asInt(), 15);
    EXPECT_EQ(second["visible"].asInt(), 0);
    EXPECT_EQ(second["emitter"].asInt(), 1);
    EXPECT_EQ(second["fileName"].asString(), "b.png");

    const engine::Value& function = layers.at(1);
    EXPECT_FALSE(function.contains("anchorX"));
    ASSERT_EQ(function["KeyFrames"].size(), 2u);
    // A function key may be a bare number, like 10, or an object with a frame. The size of 1 shows
    // that none of the eight keyframe values are added here.
    EXPECT_EQ(function["KeyFrames"].at(1)["frame"].asInt(), 20);
    EXPECT_EQ(function["KeyFrames"].at(1).size(), 1u);

    const engine::Value& curve = layers.at(2);
    EXPECT_EQ(curve["curveOnly"].asInt(), 1);
    EXPECT_EQ(curve["relRefX"].asFloat(), 3);
    // Unlike the missing anchorY above, a missing relRefY is left out of the file.
    EXPECT_FALSE(curve.contains("relRefY"));
}

TEST(EffectWriter, DescriptionErrorsNameThePlace) {
    // Each message is a fragment of the expected error, so some rows leave out the place.
    // Positions in the text count from 1: in the first row the stray brace is the 18th character
    // after the line break. Layer and keyframe indexes count from 0. The 1e300 row is a valid
    // double but too large for a float.
    const struct {
        const char* json;
        const char* message;
    } kCases[] = {
        {"{\"Layers\": [\n  {\"KeyFrames\": [}]}", "line 2, column 18"},
        {"[]", "the effect: is not an object"},
        {"{}", "\"Layers\" must be an array"},
        {R"({"Layers": [], "fps": 24})", "unknown key \"fps\""},
        {R"({"Layers": [], "Layers": []})", "\"Layers\" is given twice"},
        {R"({"FPS": 0, "Layers": []})", "FPS: must be a number above 0"},
        {R"({"DELAY": -1, "Layers": []})", "DELAY: must be seconds, 0 or more"},
        {R"({"GRACEFULRELEASE": 2, "Layers": []})", "GRACEFULRELEASE: is not a flag"},
        {R"({"Layers": [3]})", "Layers[0]: is not an object"},
        {R"({"Layers": [{}]})", "Layers[0]: \"KeyFrames\" must be an array"},
        {R"({"Layers": [{"fileName": 3, "KeyFrames": []}]})", "Layers[0]: \"fileName\" is not a string"},
        {R"({"Layers": [{"anchorX": "0", "KeyFrames": []}]})", "Layers[0]: \"anchorX\" is not a number"},
        {R"({"Layers": [{"KeyFrames": [{"x": 1}]}]})", "Layers[0].KeyFrames[0]: \"frame\" must be a whole number"},
        {R"({"Layers": [{"KeyFrames": [{"frame": 1.5}]}]})", "\"frame\" must be a whole number"},
        {R"({"Layers": [{"KeyFrames": [{"frame": 2}, {"frame": 1}]}]})",
         "Layers[0].KeyFrames[1]: frame 1 comes before the one above it"},
        {R"({"Layers": [{"KeyFrames": [{"frame": 0, "alpha": "1"}]}]})",
         "Layers[0].KeyFrames[0]: \"alpha\" is not a number"},
        {R"({"Layers": [{"KeyFrames": [{"frame": 0, "x": 1e300}]}]})", "\"x\" is not a number (32-bit float)"},
        {R"({"Layers": [{"KeyFrames": [{"frame": 0, "visible": 2}]}]})", "\"visible\" is not a flag"},
        {R"({"Layers": [{"KeyFrames": [{"frame": 0, "colour": 2}]}]})", "unknown key \"colour\""},
        {R"({"Layers": [{"layerName": "_FUNCTION", "KeyFrames": [1]}]})", "a function layer needs \"servedNodeName\""},
        {R"({"Layers": [{"layerName": "_FUNCTION", "servedNodeName": "f", "KeyFrames": ["1"]}]})",
         "Layers[0].KeyFrames[0]: a function key is a whole number of frames"},
        {R"({"Layers": [{"layerName": "_FUNCTION", "servedNodeName": "f", "KeyFrames": [{"frame": 1, "x": 0}]}]})",
         "Layers[0].KeyFrames[0]: unknown key \"x\""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        // Fresh for each row, so an earlier row's message can't satisfy a later check.
        std::vector<unsigned char> bytes;
        std::string error;
        EXPECT_FALSE(tools::writeEffectFile(c.json, bytes, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
