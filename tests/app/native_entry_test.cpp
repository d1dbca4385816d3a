// The application's JNI entry points called as the Java side calls them: the design size of the first
// surface, surfaces that are ignored, the atlases rebuilt and the GPU information gathered in a new GL context,
// sound set-up and library load.
#include <jni.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/game_application.h"
#include "app/shell_test_support.h"
#include "engine/application.h"
#include "engine/audio_engine.h"
#include "engine/configuration.h"
#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/texture_cache.h"
#include "engine/texture_test_support.h"  // readTexture
#include "render/character/character_test_support.h"
#include "render/character/vesk_character.h"
#include "render/character/vesk_character_system.h"
#include "render/object/vesk_object.h"
#include "render/object/vesk_object_system.h"

extern "C" {
jint JNI_OnLoad(JavaVM* vm, void* reserved);
void Java_engine_EngineActivity_soundInit(JNIEnv* env, jobject activity);
void Java_engine_EngineRenderer_nativeOnSurfaceCreated(JNIEnv* env, jclass renderer);
void Java_engine_EngineRenderer_nativeOnSurfaceChanged(JNIEnv* env, jclass renderer, jint width, jint height);
// The engine's entry points of the GL surface itself.
jboolean Java_engine_EngineRenderer_nativeInitGL(JNIEnv* env, jclass renderer, jint width, jint height);
void Java_engine_EngineRenderer_nativeOnSurfaceLost(JNIEnv* env, jclass renderer);
}

namespace app {
namespace {

using engine::Color4B;
using engine::testing::Picture;

// The fixture's bridge set-up stops each application created here at its instance initialisation, so a
// surface change only lays out the view and makes the application.
class NativeEntryTest : public testing::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        engine::Director::getInstance()->setOpenGLView(nullptr);
    }
    void TearDown() override {
        engine::Director::getInstance()->setOpenGLView(nullptr);
        ShellTest::TearDown();
    }

    static void surfaceChanged(int width, int height) {
        Java_engine_EngineRenderer_nativeOnSurfaceChanged(nullptr, nullptr, width, height);
    }
};

TEST_F(NativeEntryTest, TheFirstSurfaceGivesA720PointDesignAndAViewOfHalfIt) {
    struct Case {
        int width, height;
        float designWidth;
        float viewWidth;
    };
    const Case cases[] = {
        {1920, 1080, 1280, 640},
        {1280, 800, 1152, 576},
        {854, 480, 1281, 640},  // 1281.0 truncates to 1281, halved toward zero
        {1280, 720, 1280, 640},
        {720, 1280, 405, 202},
    };
    engine::Director* director = engine::Director::getInstance();
    engine::GLView* view = engine::GLView::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        director->setOpenGLView(nullptr);
        surfaceChanged(c.width, c.height);
        EXPECT_EQ(director->getOpenGLView(), view);
        EXPECT_EQ(view->getFrameSize(), engine::Size(static_cast<float>(c.width), static_cast<float>(c.height)));
        EXPECT_EQ(director->getDefaultViewSize(), engine::Size(c.designWidth, 720));
        EXPECT_EQ(view->getSize(), engine::Size(c.viewWidth, 360));
        // Each start-up makes a GameApplication (the one before it is destroyed first).
        EXPECT_NE(dynamic_cast<GameApplication*>(engine::Application::shared()), nullptr);
    }
}

TEST_F(NativeEntryTest, SurfacesWithoutAreaAreIgnoredAndALaterSizeRefitsTheView) {
    engine::Director* director = engine::Director::getInstance();
    engine::GLView* view = engine::GLView::shared();
    const std::vector<std::pair<int, int>> unusable = {{0, 720}, {1280, 0}, {-1280, 720}, {1280, -1}};
    for (const auto& [width, height] : unusable) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        engine::Application* before = engine::Application::shared();
        surfaceChanged(width, height);
        EXPECT_EQ(director->getOpenGLView(), nullptr);
        EXPECT_EQ(engine::Application::shared(), before);
    }
    // A surface created before any view is the first one: nothing to restore.
    Java_engine_EngineRenderer_nativeOnSurfaceCreated(nullptr, nullptr);
    EXPECT_EQ(director->getOpenGLView(), nullptr);

    surfaceChanged(1920, 1080);
    engine::Application* first = engine::Application::shared();
    surfaceChanged(1920, 1080);  // the same size again changes nothing
    EXPECT_EQ(engine::Application::shared(), first);
    // A resized window: the same application, the view fitted as at start and the director's size with it.
    surfaceChanged(1280, 800);
    EXPECT_EQ(engine::Application::shared(), first);
    EXPECT_EQ(view->getFrameSize(), engine::Size(1280, 800));
    EXPECT_EQ(director->getDefaultViewSize(), engine::Size(1152, 720));
    EXPECT_EQ(view->getSize(), engine::Size(576, 360));
    EXPECT_EQ(director->getWinSize(), engine::Size(576, 360));
    surfaceChanged(0, 800);
    EXPECT_EQ(view->getFrameSize(), engine::Size(1280, 800));
}

// Characters and objects composed in one GL context, with part images in a content folder that resource names
// resolve to.
class LostContextTest : public NativeEntryTest, protected render::testing::CharacterContent {
protected:
    void SetUp() override {
        NativeEntryTest::SetUp();
        render::VeskCharacterSystem::destroyInstance();
        engine::TextureCache::destroyInstance();
        install();
    }
    void TearDown() override {
        // The scheduler holds every node whose update is scheduled until its cleanup.
        const std::vector<render::VeskCharacter*> characters = render::VeskCharacter::liveCharacters();
        for (render::VeskCharacter* character : characters) character->cleanup();
        const std::vector<render::VeskObject*> objects = render::VeskObject::liveObjects();
        for (render::VeskObject* object : objects) object->cleanup();
        engine::AutoreleasePool::shared().drain();
        render::VeskObject::removeAllAtlasTextures();
        render::VeskObjectSystem::sharedSystem()->removeUnusedParts();
        render::VeskCharacterSystem::destroyInstance();
        // No texture of this test's context may stay cached for a later one.
        engine::TextureCache::destroyInstance();
        uninstall();
        NativeEntryTest::TearDown();
    }
};

TEST_F(LostContextTest, ANewContextDropsAndRebuildsTheAtlasesOfCharactersAndObjects) {
    // The Java side's order: the GL surface, then the first surface change, which lays out the view.
    ASSERT_TRUE(Java_engine_EngineRenderer_nativeInitGL(nullptr, nullptr, 64, 64));
    surfaceChanged(64, 64);
    ASSERT_NE(engine::Director::getInstance()->getOpenGLView(), nullptr);

    writeBodyParts();
    render::testing::Retained<render::VeskCharacter> character(render::VeskCharacter::character(engine::Point()));
    for (int slot = 0; slot < 5; ++slot) ASSERT_TRUE(character->setParts(slot, "body" + std::to_string(slot)));
    ASSERT_TRUE(character->createAtlas());
    // A two-layer object: a 8 x 20 trunk and a 16 x 16 crown, packed side by side.
    writePart("tree_trunk", Picture(8, 20, Color4B(120, 60, 20, 255)), "trunk,128,108,8,20,0,0");
    writePart("tree_crown", Picture(16, 16, Color4B(0, 160, 0, 255)), "crown,124,92,16,16,0,0");
    render::testing::Retained<render::VeskObject> object(render::VeskObject::character(engine::Point()));
    object->setParts("tree_trunk,tree_crown");
    object->createAtlas();
    ASSERT_NE(character->getAtlas(), nullptr);
    ASSERT_NE(object->getAtlas(), nullptr);
    const std::vector<Color4B> characterPixels = engine::testing::readTexture(character->getAtlas());
    const std::vector<Color4B> objectPixels = engine::testing::readTexture(object->getAtlas());
    const auto drawn = [](const std::vector<Color4B>& pixels) {
        return std::count_if(pixels.begin(), pixels.end(), [](const Color4B& c) { return c.a != 0; });
    };
    ASSERT_EQ(drawn(characterPixels), 5 * render::testing::kBodySize * render::testing::kBodySize +
                                          render::testing::kEffectWidth * render::testing::kEffectHeight);
    ASSERT_EQ(drawn(objectPixels), 8 * 20 + 16 * 16);

    // Every GL object of the old context is gone with it.
    Java_engine_EngineRenderer_nativeOnSurfaceLost(nullptr, nullptr);
    ASSERT_TRUE(Java_engine_EngineRenderer_nativeInitGL(nullptr, nullptr, 64, 64));
    Java_engine_EngineRenderer_nativeOnSurfaceCreated(nullptr, nullptr);

    ASSERT_NE(character->getAtlas(), nullptr);
    ASSERT_NE(object->getAtlas(), nullptr);
    EXPECT_TRUE(engine::testing::readTexture(character->getAtlas()) == characterPixels);
    EXPECT_TRUE(engine::testing::readTexture(object->getAtlas()) == objectPixels);
    // The rebuilt object atlas is registered again, for objects made from the same parts later.
    EXPECT_EQ(render::VeskObjectSystem::sharedSystem()->getVeskObjectAtlas("tree_trunk,tree_crown").texture,
              object->getAtlas());
}

TEST_F(NativeEntryTest, EveryNewContextIsGatheredForScriptsAskingForTheGLExtensions) {
    engine::Configuration* configuration = engine::Configuration::getInstance();
    const auto scriptExtensions = [] {
        return testing::evaluate(PatchScene::InitializeLuaEngine(true)->getLuaState(), "GetGLExtensions()");
    };
    configuration->setExtensionsForTesting("");
    ASSERT_TRUE(Java_engine_EngineRenderer_nativeInitGL(nullptr, nullptr, 64, 64));
    surfaceChanged(64, 64);
    EXPECT_TRUE(configuration->supportsExtension("GL_OES_framebuffer_object")) << configuration->getExtensions();
    EXPECT_GT(configuration->getMaxTextureSize(), 0);
    const std::string first = scriptExtensions();
    EXPECT_EQ(first, "string:" + configuration->getExtensions());
    EXPECT_NE(first.find("GL_OES_framebuffer_object"), std::string::npos) << first;

    // What the lost context left is not taken for the new one's.
    configuration->setExtensionsForTesting("GL_OLD_context");
    Java_engine_EngineRenderer_nativeOnSurfaceLost(nullptr, nullptr);
    ASSERT_TRUE(Java_engine_EngineRenderer_nativeInitGL(nullptr, nullptr, 64, 64));
    Java_engine_EngineRenderer_nativeOnSurfaceCreated(nullptr, nullptr);
    EXPECT_FALSE(configuration->supportsExtension("GL_OLD_context"));
    EXPECT_TRUE(configuration->supportsExtension("GL_OES_framebuffer_object")) << configuration->getExtensions();
    EXPECT_EQ(scriptExtensions(), first);
    configuration->setExtensionsForTesting("");
}

TEST_F(NativeEntryTest, SoundInitLogsAndInitialisesTheAudioEngine) {
    engine::AudioEngine::getInstance()->clearRecordedCalls();
    Java_engine_EngineActivity_soundInit(nullptr, nullptr);
    EXPECT_EQ(m_log.lines(), std::vector<std::string>{"SoundInit"});
    EXPECT_EQ(engine::AudioEngine::getInstance()->recordedCalls(), std::vector<std::string>{"initialise"});
}

TEST_F(NativeEntryTest, LibraryLoadAsksForJni14) {
    // The load installs the Java side's message box; the fixture's recorder puts the old one back.
    EXPECT_EQ(JNI_OnLoad(nullptr, nullptr), 0x10004);
}

}  // namespace
}  // namespace app
