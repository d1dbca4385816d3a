// Tile and TileBatchNode from Lua: the registered names, making and ending them, a floor built by a script
// (children, atlas indices, flips, colours) drawn in one call, and the batch's records written from a table.
#include <gtest/gtest.h>

#include <string>

#include "engine/file_test_support.h"
#include "engine/gl.h"
#include "engine/sprite_test_support.h"
#include "engine/texture_cache.h"
#include "script_test_fixture.h"
#include "widgets/tile.h"
#include "widgets/tile_batch_node.h"

namespace bindings {
namespace testing {
namespace {

using namespace engine::testing;

// Gives scripts two globals holding paths: `file`, a real 128 by 128 picture, and `missing`, a
// path in the same folder where nothing was written. Tests build tiles and batches from them in
// Lua, then compare what Lua reports with the batch's native records and the draw call counter.
class TilesScriptTest : public ScriptTest {
protected:
    // The Lua state comes from the base SetUp, so that has to run before the globals are set.
    void SetUp() override {
        ScriptTest::SetUp();
        Owned<engine::Image> image(makeImage(quadrantPicture(128, 128)));
        const std::string file = m_folder.file("tile.png");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its picture.
        ASSERT_TRUE(image->saveToFile(file));
        lua_pushstring(L, file.c_str());
        // lua_setglobal pops the string pushed before it, so the stack ends as it began.
        lua_setglobal(L, "file");
        lua_pushstring(L, m_folder.file("missing.png").c_str());
        lua_setglobal(L, "missing");
    }
    // The texture cache is a singleton that outlasts the test, so it is emptied here, after the
    // base teardown.
    void TearDown() override {
        ScriptTest::TearDown();
        engine::TextureCache::getInstance()->removeAllTextures();
    }

    // As a member, the folder exists before SetUp and until after TearDown, so the picture's path
    // holds for the whole test.
    TempFolder m_folder;
};

TEST_F(TilesScriptTest, TheNamesAreFunctions) {
    // The names are only looked up, not called, so this catches a missing registration without
    // needing a usable object.
    for (const char* name :
         {"new", "new_local", "delete", "tileWithFile", "initWithFile", "draw", "getTexture", "useBatchNode",
          "useSelfRender", "getAtlasIndex", "setAtlasIndex", "isDirty", "setDirty", "updateTransform", "isFlipX",
          "setFlipX", "isFlipY", "setFlipY", "getColor", "setColor", "getOpacity", "setOpacity", "setPosition"}) {
        EXPECT_EQ(text("type(Tile." + std::string(name) + ")"), "function") << name;
    }
    for (const char* name :
         {"new", "new_local", "delete", "batchNodeWithFile", "initWithTexture", "initWithFile", "increaseCapacity",
          "removeChildAtIndex", "visit", "addChild", "reorderChild", "removeChild", "removeAllChildrenWithCleanup",
          "draw", "updateTriangles", "setPosition"}) {
        EXPECT_EQ(text("type(TileBatchNode." + std::string(name) + ")"), "function") << name;
    }
}

TEST_F(TilesScriptTest, MakingAndEndingThem) {
    struct Case {
        const char* call;
        const char* type;  // of the result; "nil" for none
    };
    // Covers the ways to get an object: the factory with a file, new, new_local and calling the
    // class itself. A missing picture is expected to give nil.
    const Case cases[] = {
        {"Tile:tileWithFile(file)", "Tile"},
        {"Tile:tileWithFile(missing)", "nil"},
        {"Tile:new()", "Tile"},
        {"Tile:new_local()", "Tile"},
        {"Tile()", "Tile"},
        {"TileBatchNode:batchNodeWithFile(file)", "TileBatchNode"},
        {"TileBatchNode:batchNodeWithFile(missing)", "nil"},
        {"TileBatchNode:new()", "TileBatchNode"},
        {"TileBatchNode()", "TileBatchNode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The script must succeed in the nil cases too: a factory that cannot load its file
        // returns nil and raises no error.
        ASSERT_EQ(run(std::string("made = ") + c.call), "");
        // The and/or form turns a nil result into the string 'nil', so one comparison serves both
        // outcomes.
        EXPECT_EQ(text("made and tolua.type(made) or 'nil'"), c.type);
    }
    // Made empty, then given a texture; delete ends them (nil is ignored).
    ASSERT_EQ(run("t = Tile:new(); ok = t:initWithFile(file)\n"
                  "b = TileBatchNode:new(); bok = b:initWithTexture(t:getTexture())\n"
                  "fail = Tile:new():initWithFile(missing)\n"
                  "b:addChild(t)"),
              "");
    EXPECT_TRUE(truth("ok"));
    EXPECT_TRUE(truth("bok"));
    // initWithFile reports a missing picture by returning false; the script around it ran without
    // an error.
    EXPECT_FALSE(truth("fail"));
    EXPECT_DOUBLE_EQ(number("t:getTexture():getPixelsWide()"), 128);
    // The batch goes first although the tile is still its child, and the tile must still be there
    // for its own delete. The last call uses a dot, because nil has no methods to reach with a
    // colon.
    ASSERT_EQ(run("b:delete(); t:delete(); Tile.delete(nil)"), "");
    // Draining the pool drops the references it still holds, so the checks below see what remains
    // after that.
    engine::AutoreleasePool::shared().drain();
    // The Lua variable still exists, but object<>() finds no native tile behind it any more.
    EXPECT_EQ(object<widgets::Tile>("t"), nullptr);
    EXPECT_EQ(object<widgets::TileBatchNode>("b"), nullptr);
}

TEST_F(TilesScriptTest, AFloorBuiltByAScript) {
    // The positions make two columns and two rows: tile 1 at (48, 0), tile 2 at (144, 0), tile 3
    // at (48, 48) and tile 4 at (144, 48). The addChild calls cover its three forms: tile alone
    // with z 0, with a z, and with a z and a tag.
    ASSERT_EQ(run("floor = TileBatchNode:batchNodeWithFile(file)\n"
                  "tiles = {}\n"
                  "for i = 1, 4 do\n"
                  "  tiles[i] = Tile:tileWithFile(file)\n"
                  "  tiles[i]:setPosition(48 + 96 * ((i - 1) % 2), 48 * math.floor((i - 1) / 2))\n"
                  "end\n"
                  "floor:addChild(tiles[1])\n"
                  "floor:addChild(tiles[2], 2)\n"
                  "floor:addChild(tiles[3], 1, 33)\n"
                  "floor:addChild(tiles[4], -1)\n"
                  "tiles[2]:setFlipX(true)\n"
                  "tiles[3]:setColor(Color3B(10, 20, 30))\n"
                  "tiles[3]:setOpacity(128)"),
              "");
    // In child order: 4 (z -1), 1 (z 0), 3 (z 1), 2 (z 2).
    EXPECT_DOUBLE_EQ(number("tiles[4]:getAtlasIndex()"), 0);
    // Atlas indices follow the z order, not the order of adding: tile 1 was added first but sits
    // at 1, behind tile 4 with its z of -1.
    EXPECT_DOUBLE_EQ(number("tiles[1]:getAtlasIndex()"), 1);
    EXPECT_DOUBLE_EQ(number("tiles[3]:getAtlasIndex()"), 2);
    EXPECT_DOUBLE_EQ(number("tiles[2]:getAtlasIndex()"), 3);
    EXPECT_DOUBLE_EQ(number("tiles[3]:getTag()"), 33);
    EXPECT_TRUE(truth("tiles[2]:isFlipX()"));
    EXPECT_FALSE(truth("tiles[2]:isFlipY()"));
    EXPECT_DOUBLE_EQ(number("tiles[3]:getColor().g"), 20);
    EXPECT_DOUBLE_EQ(number("tiles[3]:getOpacity()"), 128);
    // The changes to tile 3 are still pending, because nothing has drawn the batch yet.
    EXPECT_TRUE(truth("tiles[3]:isDirty()"));

    // The counter is reset so that only the visit below is counted.
    engine::gl::resetDrawCallCount();
    ASSERT_EQ(run("floor:visit()"), "");
    EXPECT_EQ(engine::gl::drawCallCount(), 1u);
    // The visit brought the pending changes into the batch's records and cleared the tile's flag.
    EXPECT_FALSE(truth("tiles[3]:isDirty()"));
    auto* floor = object<widgets::TileBatchNode>("floor");
    ASSERT_NE(floor, nullptr);
    // Each tile takes nine records in a row, so the tile at index i starts at i * 9. Tile 3 has
    // index 2 and starts at 18; the count is asserted first because the next check reads that
    // element.
    ASSERT_EQ(floor->getCount(), 4u);
    // Tile 3's record: its colour with its opacity.
    EXPECT_EQ(floor->getRecords()[2 * 9].colors, engine::Color4B(10, 20, 30, 128));

    // Reordering, removing by position and by tile, and emptying.
    ASSERT_EQ(run("floor:reorderChild(tiles[4], 5)"), "");
    // With z 5, tile 4 moves from the front to the end and the others shift down by one: the order
    // is now 1, 3, 2, 4.
    EXPECT_DOUBLE_EQ(number("tiles[4]:getAtlasIndex()"), 3);
    EXPECT_DOUBLE_EQ(number("tiles[1]:getAtlasIndex()"), 0);
    // Position 0 is tile 1 by now, which leaves 3, 2, 4 and makes tile 3 the first.
    ASSERT_EQ(run("floor:removeChildAtIndex(0, true)"), "");
    EXPECT_EQ(floor->getCount(), 3u);
    EXPECT_DOUBLE_EQ(number("tiles[3]:getAtlasIndex()"), 0);
    // Called without a cleanup argument. Tiles 2 and 4 remain, so tile 2 moves to index 0.
    ASSERT_EQ(run("floor:removeChild(tiles[3])"), "");
    EXPECT_EQ(floor->getCount(), 2u);
    EXPECT_DOUBLE_EQ(number("tiles[2]:getAtlasIndex()"), 0);
    // Growing is tried while the batch holds two tiles, and it reports success.
    EXPECT_TRUE(truth("floor:increaseCapacity()"));
    ASSERT_EQ(run("floor:removeAllChildrenWithCleanup(true)"), "");
    EXPECT_EQ(floor->getCount(), 0u);
    engine::gl::resetDrawCallCount();
    // An empty batch must not issue a draw call at all.
    ASSERT_EQ(run("floor:draw()"), "");
    EXPECT_EQ(engine::gl::drawCallCount(), 0u);
    // A tile that draws itself, from Lua.
    engine::gl::resetDrawCallCount();
    // Tile 1 left the batch earlier, but it can still be used from the script's table. After
    // useSelfRender it needs no batch to draw.
    ASSERT_EQ(run("tiles[1]:useSelfRender(); tiles[1]:draw()"), "");
    EXPECT_EQ(engine::gl::drawCallCount(), 1u);
    // The batch plumbing as scripts reach it: a slot the batch does not have is never written.
    ASSERT_EQ(run("tiles[1]:useBatchNode(floor); tiles[1]:setAtlasIndex(7); tiles[1]:setDirty(true)\n"
                  "tiles[1]:updateTransform()"),
              "");
    // setAtlasIndex keeps the 7 although the batch is empty. updateTransform then clears the dirty
    // flag even though there was no slot to write.
    EXPECT_DOUBLE_EQ(number("tiles[1]:getAtlasIndex()"), 7);
    EXPECT_FALSE(truth("tiles[1]:isDirty()"));
    EXPECT_EQ(floor->getCount(), 0u);
    // useBatchNode only links the tile to the batch: the count stays 0, so the tile did not become
    // a child.
    EXPECT_EQ(object<widgets::Tile>("tiles[1]")->getBatchNode(), floor);
}

TEST_F(TilesScriptTest, RecordsWrittenFromATable) {
    // vertices(x) returns nine entries, where entry i has position (x + i, 2 * i), red i, alpha
    // 200 and u = i / 10, with v left out. Lua counts from 1 and the records from 0, so
    // vertices(100) puts x 101 in a tile's vertex 0.
    ASSERT_EQ(run("floor = TileBatchNode:batchNodeWithFile(file)\n"
                  "floor:addChild(Tile:tileWithFile(file))\n"
                  "floor:addChild(Tile:tileWithFile(file))\n"
                  "function vertices(x)\n"
                  "  local list = {}\n"
                  "  for i = 1, 9 do\n"
                  "    list[i] = {vertices = {x = x + i, y = 2 * i}, colors = Color4B(i, 0, 0, 200), texCoords = {u = i / 10}}\n"
                  "  end\n"
                  "  return list\n"
                  "end"),
              "");
    auto* floor = object<widgets::TileBatchNode>("floor");
    ASSERT_NE(floor, nullptr);
    // One call to updateTriangles, and the x that must stand in the named record afterwards,
    // whether the call wrote it or not.
    struct Case {
        const char* name;
        const char* code;
        const char* error;  // part of the Lua error; "" for none
        size_t record;
        float x;  // of the record's vertex 0 afterwards
    };
    // The cases run in order on one batch and build on each other. The index 2 case expects 101
    // because the first case wrote it. The error cases expect the older 201: with eight vertices
    // the error comes at the ninth, after eight good ones, and still nothing of the 500 series may
    // reach the records.
    const Case cases[] = {
        {"record 1", "floor:updateTriangles(vertices(100), 1)", "", 1, 101},
        {"record 0", "floor:updateTriangles(vertices(200), 0)", "", 0, 201},
        {"an index past the records changes nothing", "floor:updateTriangles(vertices(300), 2)", "", 1, 101},
        {"a negative index neither", "floor:updateTriangles(vertices(300), -1)", "", 0, 201},
        {"a colour table and no texture numbers",
         "local v = vertices(400); v[1] = {vertices = {x = 7}, colors = {r = 1, g = 2, b = 3}, texCoords = {}}\n"
         "floor:updateTriangles(v, 1)",
         "", 1, 7},
        {"eight vertices", "local v = vertices(500); v[9] = nil; floor:updateTriangles(v, 0)", "vertex 9 is not a table",
         0, 201},
        {"no position table", "local v = vertices(500); v[3].vertices = nil; floor:updateTriangles(v, 0)",
         "vertex 3 has no table 'vertices'", 0, 201},
        {"not a table", "floor:updateTriangles(5, 0)", "a table of 9 vertices", 0, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = run(c.code);
        // An empty expected text marks a call that must succeed, so run() has to return an empty
        // string as well.
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        // Checked after errors too, to show that a refused table left the record alone.
        EXPECT_FLOAT_EQ(floor->getRecords()[c.record * 9].vertices.x, c.x);
    }
    // Vertex 0 of record 1 as the case with the colour table left it. The fields missing there get
    // defaults: alpha 255, y 0 and u 0.
    const engine::V2F_C4B_T2F& written = floor->getRecords()[9];
    EXPECT_EQ(written.colors, engine::Color4B(1, 2, 3, 255));
    EXPECT_FLOAT_EQ(written.vertices.y, 0);
    EXPECT_FLOAT_EQ(written.texCoords.u, 0);
    // Offset 4 is the fifth vertex, i = 5 in vertices(400), which that case did not replace: red
    // 5, alpha 200 and u = 5 / 10.
    EXPECT_EQ(floor->getRecords()[9 + 4].colors, engine::Color4B(5, 0, 0, 200));
    EXPECT_FLOAT_EQ(floor->getRecords()[9 + 4].texCoords.u, 0.5f);
    // No draw has happened in this test, so the batch still counts as changed.
    EXPECT_TRUE(floor->isDirty());
}

}  // namespace
}  // namespace testing
}  // namespace bindings
