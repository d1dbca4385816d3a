// The application's JNI entry points called as the Java side calls them: the design size of the first
// surface, surfaces that are ignored, sound set-up and library load.
#include <jni.h>

#include <string>
#include <vector>

#include "app/game_application.h"
#include "app/shell_test_support.h"
#include "engine/application.h"
#include "engine/audio_engine.h"
#include "engine/director.h"
#include "engine/gl_view.h"

extern "C" {
jint JNI_OnLoad(JavaVM* vm, void* reserved);
void Java_engine_EngineActivity_soundInit(JNIEnv* env, jobject activity);
void Java_engine_EngineRenderer_nativeOnSurfaceCreated(JNIEnv* env, jclass renderer);
void Java_engine_EngineRenderer_nativeOnSurfaceChanged(JNIEnv* env, jclass renderer, jint width, jint height);
}

namespace app {
namespace {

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

TEST_F(NativeEntryTest, SurfacesWithoutAreaAndLaterChangesAreIgnored) {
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
    surfaceChanged(1280, 800);  // rotation or resize
    EXPECT_EQ(engine::Application::shared(), first);
    EXPECT_EQ(view->getFrameSize(), engine::Size(1920, 1080));
    EXPECT_EQ(director->getDefaultViewSize(), engine::Size(1280, 720));
    EXPECT_EQ(view->getSize(), engine::Size(640, 360));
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
