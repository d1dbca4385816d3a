// ClippingNode from scripts: its class and base, its rectangle as tables, and a sprite clipped to it in a
// render target read back by pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_test_support.h"
#include "engine/image.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

class ClippingScriptTest : public ScriptTest {};

TEST_F(ClippingScriptTest, AClippingNodeClipsASprite) {
    engine::testing::TempFolder folder;
    {
        std::vector<unsigned char> pixels(8 * 8 * 4, 255);
        auto* image = new engine::Image();
        ASSERT_TRUE(image->initWithRawData(pixels.data(), 8, 8));
        ASSERT_TRUE(image->saveToFile(folder.file("white.png")));
        image->release();
    }
    setGlobal("png", folder.file("white.png"));
    ASSERT_EQ(run("clip = ClippingNode:create({width = 4, height = 3})\n"
                  "clip:setPosition(2, 1)\n"
                  "clip:setClipOrigin({x = 1, y = 0})\n"
                  "sprite = Sprite:create(png)\n"
                  "sprite:setAnchorPoint({x = 0, y = 0})\n"
                  "clip:addChild(sprite)\n"
                  "target = RenderTexture:create(12, 12)\n"
                  "target:beginWithClear(0, 0, 1, 1)\n"
                  "clip:visit()\n"
                  "ClippingNode:create():visit()\n"
                  "target:endToLua()\n"
                  "image = target:newImage()"),
              "");
    EXPECT_EQ(text("tolua.type(clip)"), "ClippingNode");
    EXPECT_TRUE(truth("rawequal(getmetatable(ClippingNode), Node)"));
    EXPECT_EQ(number("clip:getClipOrigin().x"), 1);
    EXPECT_EQ(text("(function(r) return r.origin.x .. ',' .. r.origin.y .. ',' .. r.size.width .. ',' .. "
                   "r.size.height end)(clip:getClipRect())"),
              "1,0,4,3");
    // The sprite covers (2, 1) to (10, 9) in the target; the clip (3, 1) to (7, 4). Image rows run top first.
    const char* pixel = "(function(x, glY) local c = image:getPixel(x, 11 - glY) "
                        "return c.r .. ',' .. c.g .. ',' .. c.b end)";
    const struct {
        int x, glY;
        const char* colour;
    } samples[] = {
        {3, 1, "255,255,255"}, {6, 3, "255,255,255"},  // inside the clip
        {2, 2, "0,0,255"},     {7, 2, "0,0,255"},      // the sprite left and right of the clip
        {4, 4, "0,0,255"},     {4, 8, "0,0,255"},      // above it
    };
    for (const auto& s : samples) {
        EXPECT_EQ(text(std::string(pixel) + "(" + std::to_string(s.x) + ", " + std::to_string(s.glY) + ")"),
                  s.colour)
            << s.x << "," << s.glY;
    }
}

}  // namespace
}  // namespace testing
}  // namespace bindings
