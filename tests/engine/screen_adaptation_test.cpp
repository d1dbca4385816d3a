// The director's screen adaptation: display modes and their scale factors, the full-screen sizes, and the
// one-shot screenshot served after the scene is drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/layer.h"
#include "engine/scene.h"
#include "engine/script_engine.h"
#include "engine/texture_cache.h"
#include "file_test_support.h"
#include "gl_test_fixture.h"
#include "recording_script_engine.h"

namespace engine {
namespace {

using testing::RecordingScriptEngine;
using Log = std::vector<std::string>;

// Installs a recording script engine for each test and afterwards puts back the shared director
// and view state that the tests change.
class ScreenAdaptationTest : public testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_engine = createAutoreleased<RecordingScriptEngine>();
        ScriptEngineManager::shared().setScriptEngine(m_engine);
    }

    // The director, the view and the engine manager are shared between tests, so what a test
    // changed is undone here. A pending screenshot handler is dropped first, while the script
    // engine that has to release it is still installed.
    void TearDown() override {
        Director* director = Director::getInstance();
        director->unregisterScreenshotHandler();
        ScriptEngineManager::shared().removeScriptEngine();
        director->setDisplayMode(VeskDisplayMode_Normal);
        // One test turns this off; it is turned on again before the scale factor is reset on the
        // next line.
        GLView::shared()->setCanSetContentScaleFactor(true);
        GLView::shared()->setContentScaleFactor(1);
        director->setDefaultViewSize(Size());
        director->end();
        // Some tests make a larger context, so the small one is set up again before the base
        // fixture finishes.
        SetUpContext(64, 64);
        GLTest::TearDown();
    }

    // A frame of the size without a surface of it: enough for the view's arithmetic.
    void useFrame(float width, float height) { GLView::shared()->setFrameSize(width, height); }

    // Hands over the recorded lines and leaves the list empty, so each check sees only what
    // happened since the last one. It reads m_engine alone: a test that installs another engine
    // has to look at that engine's calls.
    Log take() {
        Log out;
        out.swap(m_engine->calls);
        return out;
    }

    RecordingScriptEngine* m_engine = nullptr;
};

TEST_F(ScreenAdaptationTest, FullScreenFitsTheDesignToTheScreensAspectWithinTheLimits) {
    struct Case {
        const char* name;
        Size defaultView, frame;
        float minimum, maximum;
        bool enable;
        Size screenView, glView;
    };
    // The frame's width / height is clamped to the limits. The landscape rows keep the height:
    // 1024 / 768 = 1.333 is raised to 1.5, and 720 * 1.5 = 1080. The portrait rows keep the width:
    // 1080 / 1920 = 0.5625 is raised to 0.6, and 720 / 0.6 = 1200. The view size is half the
    // screen view size in each row.
    const Case cases[] = {
        // 2400 / 1080 = 2.222 is above the limit of 2.0.
        {"clamped to the maximum", {1280, 720}, {2400, 1080}, 1.333f, 2.0f, true, {1440, 720}, {720, 360}},
        // 720 * 2.2222223 = 1600.0001, plus 0.5, floored.
        {"within the limits", {1280, 720}, {2400, 1080}, 1.333f, 2.5f, true, {1600, 720}, {800, 360}},
        {"clamped to the minimum", {1280, 720}, {1024, 768}, 1.5f, 2.0f, true, {1080, 720}, {540, 360}},
        // 720 / 0.5625 + 0.5, floored.
        {"portrait", {720, 1280}, {1080, 1920}, 0.5f, 0.75f, true, {720, 1280}, {360, 640}},
        {"portrait, clamped", {720, 1280}, {1080, 1920}, 0.6f, 0.75f, true, {720, 1200}, {360, 600}},
        {"off: the default view", {1280, 720}, {2400, 1080}, 1.333f, 2.0f, false, {1280, 720}, {640, 360}},
    };
    Director* director = Director::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useFrame(c.frame.width, c.frame.height);
        director->setDefaultViewSize(c.defaultView);
        // Setting the default view also resets the screen view, even when the same default was set
        // before, so the result of the previous case does not carry over.
        EXPECT_EQ(director->getScreenViewSize(), c.defaultView);
        director->enableFullScreen(c.enable, c.minimum, c.maximum);
        EXPECT_EQ(director->getScreenViewSize(), c.screenView);
        EXPECT_EQ(GLView::shared()->getSize(), c.glView);
        EXPECT_EQ(director->getWinSize(), c.glView);
        EXPECT_EQ(director->getDefaultViewSize(), c.defaultView);
    }
}

TEST_F(ScreenAdaptationTest, FullScreenOffRestoresTheDefaultView) {
    Director* director = Director::getInstance();
    useFrame(2400, 1080);
    director->setDefaultViewSize(Size(1280, 720));
    director->enableFullScreen(true, 1.333f, 2.0f);
    // Makes sure full screen really changed the view; without this the checks below could pass
    // with nothing to restore.
    ASSERT_EQ(director->getScreenViewSize(), Size(1440, 720));
    director->enableFullScreen(false, 1.333f, 2.0f);
    EXPECT_EQ(director->getScreenViewSize(), Size(1280, 720));
    EXPECT_EQ(director->getWinSize(), Size(640, 360));
}

TEST_F(ScreenAdaptationTest, FullScreenWithoutADefaultViewChangesNothing) {
    Director* director = Director::getInstance();
    // No default view size is set in this test, so there is no design to fit and the view must
    // keep the 64 x 64 of the context.
    director->enableFullScreen(true, 1.0f, 2.0f);
    EXPECT_EQ(director->getScreenViewSize(), Size());
    EXPECT_EQ(GLView::shared()->getSize(), Size(64, 64));
}

TEST(FullScreenRatioTest, ClampsTheRatioToTheLimits) {
    struct Case {
        float minimum, maximum, ratio, expected;
    };
    // In the crossed row the ratio 1.0 is raised to 2.0 by the minimum and then cut to 1.5 by the
    // maximum, so the maximum has to be applied last.
    const Case cases[] = {
        {1.333f, 2.0f, 2.2222223f, 2.0f}, {1.333f, 2.0f, 1.0f, 1.333f}, {1.333f, 2.0f, 1.5f, 1.5f},
        {2.0f, 1.5f, 1.0f, 1.5f},  // crossed limits: the maximum wins
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Director::getFullScreenRatio(c.minimum, c.maximum, c.ratio), c.expected)
            << c.minimum << " " << c.maximum << " " << c.ratio;
    }
}

TEST_F(ScreenAdaptationTest, DisplayModesSetTheScaleFactors) {
    struct Case {
        int mode;
        float contentScale;
        bool retina;
        float internalScale;
    };
    // OnlyHD doubles just the internal factor, while AutoHD doubles the public one too and reports
    // retina. Modes come back after different predecessors, which shows that the factors depend on
    // the mode alone and do not build up from one change to the next.
    const Case cases[] = {
        {VeskDisplayMode_OnlyHD, 1, false, 2},
        {VeskDisplayMode_AutoHD, 2, true, 2},
        {VeskDisplayMode_Normal, 1, false, 1},
        {VeskDisplayMode_AutoHD, 2, true, 2},
        {VeskDisplayMode_OnlyHD, 1, false, 2},
    };
    Director* director = Director::getInstance();
    useFrame(1280, 720);
    GLView::shared()->create(640, 360);
    director->setProjection2D();
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        EXPECT_TRUE(director->setDisplayMode(c.mode));
        EXPECT_EQ(director->getDisplayMode(), c.mode);
        EXPECT_FLOAT_EQ(director->getContentScaleFactor(), c.contentScale);
        EXPECT_EQ(director->isRetinaDisplay(), c.retina);
        EXPECT_FLOAT_EQ(director->getInternalContentScaleFactor(), c.internalScale);
        EXPECT_FLOAT_EQ(GLView::shared()->getContentScaleFactor(), c.internalScale);
        // The window size in points is the same in every mode; only the pixel size follows the
        // internal factor, for example 640 * 2 = 1280.
        EXPECT_EQ(director->getWinSize(), Size(640, 360));
        EXPECT_EQ(director->getWinSizeInPixels(), Size(640 * c.internalScale, 360 * c.internalScale));
    }
}

TEST_F(ScreenAdaptationTest, ModesAreRefusedByAViewWithoutScaleFactorsAndForValuesThatAreNone) {
    Director* director = Director::getInstance();
    for (int notAMode : {-1, 3, 100}) {
        // A refusal must come before anything is stored, so the mode is checked after each bad
        // value.
        EXPECT_FALSE(director->setDisplayMode(notAMode)) << notAMode;
        EXPECT_EQ(director->getDisplayMode(), VeskDisplayMode_Normal);
    }
    // The mode is still Normal here, so asking for OnlyHD is a real change that needs the view's
    // consent. When the view refuses, both the mode and the internal factor must stay as they
    // were.
    GLView::shared()->setCanSetContentScaleFactor(false);
    EXPECT_FALSE(director->setDisplayMode(VeskDisplayMode_OnlyHD));
    EXPECT_EQ(director->getDisplayMode(), VeskDisplayMode_Normal);
    EXPECT_FLOAT_EQ(director->getInternalContentScaleFactor(), 1);
    // The current mode is no change, whatever the view can do.
    EXPECT_TRUE(director->setDisplayMode(VeskDisplayMode_Normal));
}

TEST_F(ScreenAdaptationTest, SettingTheSameModeAgainKeepsTheTextures) {
    Director* director = Director::getInstance();
    // Puts a 1 x 1 texture in the cache under the key "red". The image is released straight away,
    // as only the cached texture is looked up later.
    auto loadTexture = [] {
        Image* image = new Image();
        const unsigned char pixel[4] = {255, 0, 0, 255};
        EXPECT_TRUE(image->initWithRawData(pixel, 1, 1));
        TextureCache::getInstance()->addImage(image, "red");
        image->release();
    };
    // The mode is switched before the texture is loaded, because this change would purge it.
    ASSERT_TRUE(director->setDisplayMode(VeskDisplayMode_OnlyHD));
    loadTexture();
    ASSERT_NE(TextureCache::getInstance()->textureForKey("red"), nullptr);
    // Setting the current mode reports success but must skip the purge, or every texture would
    // have to be loaded again for nothing.
    EXPECT_TRUE(director->setDisplayMode(VeskDisplayMode_OnlyHD));
    EXPECT_NE(TextureCache::getInstance()->textureForKey("red"), nullptr);
    EXPECT_TRUE(director->setDisplayMode(VeskDisplayMode_Normal));
    EXPECT_EQ(TextureCache::getInstance()->textureForKey("red"), nullptr) << "a change purges the textures";
}

// Paints every frame row y in its own colour (y's low byte, y's high byte, 0x55), over the whole frame.
class RowPattern : public Node {
public:
    static RowPattern* create() { return createAutoreleased<RowPattern>(); }
    // Clears one scissored row at a time. glClear obeys the scissor box but not the viewport, so
    // rows outside the viewport are painted too, and a capture taken from the wrong place shows
    // wrong row numbers. Two bytes are needed since a frame can have more than 256 rows: row 300
    // gives red 44 and green 1.
    void draw() override {
        glEnable(GL_SCISSOR_TEST);
        const int height = static_cast<int>(GLView::shared()->getFrameSize().height);
        const int width = static_cast<int>(GLView::shared()->getFrameSize().width);
        for (int y = 0; y < height; ++y) {
            glScissor(0, y, width, 1);
            glClearColor((y & 0xFF) / 255.0f, (y >> 8) / 255.0f, 0x55 / 255.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // The scissor test and the clear colour are GL state that outlives this call; left as they
        // were, they would affect the clears that follow.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
    }
};

TEST_F(ScreenAdaptationTest, TheScreenshotHoldsTheViewportTopRowFirst) {
    // A 640 x 280 design in a 1280 x 720 frame: viewport (0, 80, 1280, 560).
    SetUpContext(1280, 720);
    // The design is scaled by 2, the smaller of 1280 / 640 and 720 / 280, to 1280 x 560. The
    // remaining 160 rows make two bars of 80.
    GLView::shared()->create(640, 280);
    ASSERT_EQ(GLView::shared()->getViewPort(), Rect(0, 80, 1280, 560));
    Director* director = Director::getInstance();
    director->setProjection2D();
    Scene* scene = Scene::create();
    scene->addChild(RowPattern::create());
    director->runWithScene(scene);
    testing::TempFolder folder;
    director->registerScreenshotHandler(folder.file("cut.png"), 4);
    director->drawScene(0);
    // The handler gets 1 for a written file and is released after its call, not before.
    EXPECT_EQ(take(), (Log{"integer 4 1", "release 4"}));

    Image* image = new Image();
    ASSERT_TRUE(image->initWithFile(folder.file("cut.png")));
    EXPECT_EQ(image->getWidth(), 1280);
    ASSERT_EQ(image->getHeight(), 560);
    // The file holds no alpha, so the offsets below step by 3 bytes per pixel.
    ASSERT_EQ(image->getBytesPerPixel(), 3);
    for (int row : {0, 1, 279, 558, 559}) {
        // The viewport covers the frame rows 80 to 639. The file starts with the top one, so row 0
        // is 639 (red 127, green 2) and row 559 is 80.
        const int screenRow = 639 - row;  // counted from the bottom
        for (int x : {0, 640, 1279}) {
            const unsigned char* p = image->getData() + (static_cast<size_t>(row) * 1280 + x) * 3;
            EXPECT_EQ(p[0], screenRow & 0xFF) << "row " << row << " x " << x;
            EXPECT_EQ(p[1], screenRow >> 8) << "row " << row << " x " << x;
            EXPECT_EQ(p[2], 0x55) << "row " << row << " x " << x;
        }
    }
    image->release();
}

TEST_F(ScreenAdaptationTest, AFullScreenDesignFillsTheScreenshotOfItsViewport) {
    struct Case {
        const char* name;
        float maximum;
        Rect viewPort;  // frame pixels
    };
    // A 480 x 216 frame (2400 x 1080 scaled by 0.2) under a 1280 x 720 default view: 2.0 leaves bars of 24
    // pixels left and right, 2.5 fills the frame.
    const Case cases[] = {
        {"letterboxed at 2.0", 2.0f, Rect(24, 0, 432, 216)},
        {"filled at 2.5", 2.5f, Rect(0, 0, 480, 216)},
    };
    SetUpContext(480, 216);
    Director* director = Director::getInstance();
    director->setDefaultViewSize(Size(1280, 720));
    ASSERT_TRUE(director->setDisplayMode(VeskDisplayMode_OnlyHD));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is 360 high in both cases, so the scale is 216 / 360 = 0.6. A maximum of 2.0
        // gives a width of 720 * 0.6 = 432 and bars of (480 - 432) / 2 = 24; with 2.5 the width is
        // 800 * 0.6 = 480.
        director->enableFullScreen(true, 1.333f, c.maximum);
        ASSERT_EQ(GLView::shared()->getViewPort(), c.viewPort);
        Scene* scene = Scene::create();
        // Read after enableFullScreen, since the window size differs between the cases and the
        // layer has to cover exactly this one.
        const Size win = director->getWinSize();
        scene->addChild(ColorLayer::create(Color4B(0, 200, 100, 255), win.width, win.height));
        director->replaceScene(scene);
        testing::TempFolder folder;
        director->registerScreenshotHandler(folder.file("full.png"), 3);
        director->drawScene(0);
        EXPECT_EQ(take(), (Log{"integer 3 1", "release 3"}));

        Image* image = new Image();
        ASSERT_TRUE(image->initWithFile(folder.file("full.png")));
        EXPECT_EQ(image->getWidth(), static_cast<int>(c.viewPort.size.width));
        EXPECT_EQ(image->getHeight(), static_cast<int>(c.viewPort.size.height));
        size_t off = 0;
        // The bound i + 2 keeps p[2] inside the data. Mismatches are counted rather than checked
        // one by one, so a bad image gives one failure and not one for each pixel.
        for (size_t i = 0; i + 2 < image->getDataLen(); i += 3) {
            const unsigned char* p = image->getData() + i;
            if (p[0] != 0 || p[1] != 200 || p[2] != 100) ++off;
        }
        EXPECT_EQ(off, 0u) << "the design covers its whole viewport";
        image->release();
        // Only the letterboxed case has a bar. The column just left of the viewport, x = 23, must
        // stay black in the frame itself.
        if (c.viewPort.origin.x > 0) {
            EXPECT_EQ(pixelAt(static_cast<int>(c.viewPort.origin.x) - 1, 100), Color4B(0, 0, 0, 255)) << "the bar";
        }
    }
}

TEST_F(ScreenAdaptationTest, AScreenshotIsServedAtTheNextDrawnFrameOnceAndWithoutTheOverlay) {
    Director* director = Director::getInstance();
    Scene* scene = Scene::create();
    // The red layer fills the lower half of the 64 x 64 frame, and the blue notification node
    // below covers its lowest 8 rows.
    scene->addChild(ColorLayer::create(Color4B(255, 0, 0, 255), 64, 32));
    director->runWithScene(scene);
    director->setNotificationNode(ColorLayer::create(Color4B(0, 0, 255, 255), 64, 8));
    testing::TempFolder folder;
    director->drawScene(0);
    director->registerScreenshotHandler(folder.file("shot.png"), 7);
    // Covers the frame drawn before the request as well as the registration itself: neither may
    // call the handler.
    EXPECT_TRUE(take().empty());
    director->drawScene(0);
    EXPECT_EQ(take(), (Log{"integer 7 1", "release 7"}));
    director->drawScene(0);
    EXPECT_TRUE(take().empty()) << "one shot only";
    // The notification node is held by the director, not by the scene, so it is taken off by hand.
    director->setNotificationNode(nullptr);

    Image* image = new Image();
    ASSERT_TRUE(image->initWithFile(folder.file("shot.png")));
    ASSERT_EQ(image->getWidth(), 64);
    ASSERT_EQ(image->getHeight(), 64);
    // Rows count from the top of the image, so row 63 is the bottom of the frame.
    auto pixel = [&](int x, int topRow) {
        const unsigned char* p = image->getData() + (static_cast<size_t>(topRow) * 64 + x) * 3;
        return Color4B(p[0], p[1], p[2], 255);
    };
    // This pixel lies where the blue node is drawn on screen. Red here means the capture was made
    // after the scene but before the node.
    EXPECT_EQ(pixel(10, 63), Color4B(255, 0, 0, 255)) << "the scene, not the notification node over it";
    EXPECT_EQ(pixel(10, 40), Color4B(255, 0, 0, 255));
    // Image row 10 is 53 rows above the bottom, higher than the 32 rows of the layer, so only the
    // cleared background is there.
    EXPECT_EQ(pixel(10, 10), Color4B(0, 0, 0, 255));
    image->release();
}

TEST_F(ScreenAdaptationTest, ScreenshotRequestsReplaceAndReport) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> requests;  // file name in the folder ("" for none), handler
        Log whenRegistered, afterFrame;
    };
    // Every non-zero handler is released exactly once, whether it was served, failed or was
    // replaced. A path that cannot be written is not reported on registration but at the next
    // frame, with 0 as the data. Handler 0 leaves no trace at all.
    const Case cases[] = {
        {"a later request wins; the earlier handler is released uncalled",
         {{"a.png", 7}, {"b.png", 8}}, {"release 7"}, {"integer 8 1", "release 8"}},
        {"a format that cannot be written", {{"shot.bmp", 9}}, {}, {"integer 9 0", "release 9"}},
        {"a folder that does not exist", {{"missing/shot.png", 10}}, {}, {"integer 10 0", "release 10"}},
        {"a jpeg", {{"shot.jpg", 11}}, {}, {"integer 11 1", "release 11"}},
        {"no handler: no request", {{"none.png", 0}}, {}, {}},
    };
    Director* director = Director::getInstance();
    director->runWithScene(Scene::create());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no file from an earlier case is in the way.
        testing::TempFolder folder;
        for (const auto& [name, handler] : c.requests) director->registerScreenshotHandler(folder.file(name), handler);
        EXPECT_EQ(take(), c.whenRegistered);
        director->drawScene(0);
        EXPECT_EQ(take(), c.afterFrame);
    }
    // The last request was served or never made, so this call must not release a handler a second
    // time.
    director->unregisterScreenshotHandler();
    EXPECT_TRUE(take().empty()) << "nothing registered: nothing to release";
}

TEST_F(ScreenAdaptationTest, ARequestMadeByTheHandlerWaitsForTheNextFrame) {
    Director* director = Director::getInstance();
    director->runWithScene(Scene::create());
    testing::TempFolder folder;
    // Registers a second screenshot from inside the first one's callback. The check for handler 1
    // ends the chain; without it each served request would make another.
    struct Again : RecordingScriptEngine {
        std::string path;
        int executeFunctionWithIntegerData(int handler, int data) override {
            RecordingScriptEngine::executeFunctionWithIntegerData(handler, data);
            if (handler == 1) Director::getInstance()->registerScreenshotHandler(path, 2);
            return 0;
        }
    };
    Again* engine = createAutoreleased<Again>();
    // Has to be set before the first frame is drawn, as the callback reads it.
    engine->path = folder.file("again.png");
    ScriptEngineManager::shared().setScriptEngine(engine);
    director->registerScreenshotHandler(folder.file("first.png"), 1);
    director->drawScene(0);
    // There is no "release 2" yet: the request made during the callback must survive the cleanup
    // of the one being served. If the director cleared its request only after the callback,
    // handler 2 would be lost. This list is never emptied, so the later check repeats these lines.
    EXPECT_EQ(engine->calls, (Log{"integer 1 1", "release 1"}));
    EXPECT_EQ(director->getScreenshotHandler(), 2);
    director->drawScene(0);
    EXPECT_EQ(engine->calls, (Log{"integer 1 1", "release 1", "integer 2 1", "release 2"}));
}

TEST_F(ScreenAdaptationTest, AReplacedScriptEngineTakesItsScreenshotRequestWithIt) {
    Director* director = Director::getInstance();
    director->runWithScene(Scene::create());
    testing::TempFolder folder;
    // Registered while m_engine is installed, so the number 5 belongs to that engine.
    director->registerScreenshotHandler(folder.file("stale.png"), 5);
    RecordingScriptEngine* next = createAutoreleased<RecordingScriptEngine>();
    ScriptEngineManager::shared().setScriptEngine(next);
    // The request is dropped by the change of engine itself, before any frame is drawn. A handler
    // number has no meaning in another engine, so neither a call nor a release may reach the new
    // one.
    EXPECT_EQ(director->getScreenshotHandler(), 0);
    director->drawScene(0);
    EXPECT_TRUE(next->calls.empty()) << "the new engine must not hear of the old engine's handler";
}

}  // namespace
}  // namespace engine
