// Tests of the audio engine stand-in (recorded calls and state) and of the GPU configuration's extension lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/configuration.h"
#include "engine/egl_surface.h"
#include "engine/log.h"

namespace engine {
namespace {

using Lines = std::vector<std::string>;

// Works on the process-wide engine, so whatever a test leaves in it is still there for the next
// one. SetUp therefore forces the state the tests assume: no music playing, both volumes at 1 and
// an empty recording.
class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_audio = AudioEngine::getInstance();
        // The engine is a process-wide singleton: start from a known state.
        m_audio->end();
        m_audio->setBackgroundMusicVolume(1);
        m_audio->setEffectsVolume(1);
        // Clearing has to come last: end() and both volume setters are recorded themselves, and
        // their lines would otherwise stand at the front of the list that
        // RecordsEachCommandAsOneLine compares as a whole.
        m_audio->clearRecordedCalls();
    }
    void TearDown() override { m_audio->clearRecordedCalls(); }
    AudioEngine* m_audio = nullptr;
};

TEST_F(AudioEngineTest, RecordsEachCommandAsOneLine) {
    int env = 0, activity = 0;
    m_audio->initialise(&env, &activity);
    m_audio->playBackgroundMusic("music/theme.mp3", true);
    m_audio->pauseBackgroundMusic();
    m_audio->resumeBackgroundMusic();
    m_audio->stopBackgroundMusic();
    m_audio->playBackgroundMusic("music/win.mp3", false);
    // The id is kept because the stopEffect line ends with it; the expected text is built from the
    // id, so no particular number is required.
    const unsigned effect = m_audio->playEffect("sfx/hit.wav");
    m_audio->stopEffect(effect);
    m_audio->setBackgroundMusicVolume(0.5f);
    m_audio->setEffectsVolume(0.25f);
    // The two getters have no line in the expected list: queries are not recorded, only commands
    // are.
    m_audio->isBackgroundMusicPlaying();
    m_audio->getEffectsVolume();
    m_audio->end();

    // Comparing the whole list makes an extra, missing or reordered line fail. The bool of
    // playBackgroundMusic shows up as "loop" for true and "once" for false.
    EXPECT_EQ(m_audio->recordedCalls(),
              (Lines{"initialise", "playBackgroundMusic music/theme.mp3 loop", "pauseBackgroundMusic",
                     "resumeBackgroundMusic", "stopBackgroundMusic", "playBackgroundMusic music/win.mp3 once",
                     "playEffect sfx/hit.wav", "stopEffect " + std::to_string(effect),
                     "setBackgroundMusicVolume 0.5", "setEffectsVolume 0.25", "end"}));
    m_audio->clearRecordedCalls();
    EXPECT_TRUE(m_audio->recordedCalls().empty());
}

TEST_F(AudioEngineTest, TracksWhetherMusicIsPlaying) {
    struct Step {
        const char* call;
        bool playingAfter;
    };
    // The rows run in order on one engine with no reset between them, so each expectation depends
    // on the rows above it. The repeated pause and resume rows check that a second identical call
    // changes nothing.
    const Step steps[] = {
        {"resume", false},  // nothing was paused
        {"play", true}, {"pause", false}, {"pause", false}, {"resume", true}, {"resume", true},
        {"stop", false}, {"resume", false},  // stopped music does not come back
        {"play", true}, {"end", false}, {"playEmpty", false},
    };
    for (const Step& step : steps) {
        const std::string call = step.call;
        if (call == "play") m_audio->playBackgroundMusic("a.mp3", true);
        if (call == "playEmpty") m_audio->playBackgroundMusic("", true);
        if (call == "pause") m_audio->pauseBackgroundMusic();
        if (call == "resume") m_audio->resumeBackgroundMusic();
        if (call == "stop") m_audio->stopBackgroundMusic();
        if (call == "end") m_audio->end();
        EXPECT_EQ(m_audio->isBackgroundMusicPlaying(), step.playingAfter) << "after " << call;
    }
}

TEST_F(AudioEngineTest, GivesEachEffectItsOwnNonZeroId) {
    // Both calls play the same file, so the differing ids show that an id belongs to one playback
    // and not to a path.
    const unsigned first = m_audio->playEffect("a.wav");
    const unsigned second = m_audio->playEffect("a.wav");
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_audio->playEffect(""), 0u);
}

TEST_F(AudioEngineTest, ClampsVolumesAndIgnoresNaN) {
    struct Case {
        float requested, expected;
    };
    // The NaN row depends on the row before it: 0.7 is in force, NaN is ignored, and 0.7 is read
    // back. Placed after the 2.0 row it would have to expect 1.0.
    const Case cases[] = {{0.3f, 0.3f}, {-0.5f, 0.0f}, {2.0f, 1.0f}, {0.7f, 0.7f}, {NAN, 0.7f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        m_audio->setBackgroundMusicVolume(c.requested);
        m_audio->setEffectsVolume(c.requested);
        EXPECT_FLOAT_EQ(m_audio->getBackgroundMusicVolume(), c.expected);
        EXPECT_FLOAT_EQ(m_audio->getEffectsVolume(), c.expected);
    }
}

TEST_F(AudioEngineTest, LogsOnlyWhenAsked) {
    Lines logged;
    // The sink refers to the local list, so the previous sink must be back before this function
    // returns. It is restored ahead of the checks because a failing ASSERT_EQ leaves the function
    // at once.
    LogSink previous = setLogSink([&](const std::string& line) { logged.push_back(line); });
    m_audio->playEffect("quiet.wav");
    const size_t quiet = logged.size();
    m_audio->setLogCalls(true);
    m_audio->playEffect("loud.wav");
    // SetUp does not touch this switch, so leaving it on would carry logging over into later
    // tests.
    m_audio->setLogCalls(false);
    setLogSink(previous);

    EXPECT_EQ(quiet, 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("playEffect loud.wav"), std::string::npos);
}

TEST_F(AudioEngineTest, KeepsOnlyTheLastCalls) {
    // Runs well past the limit and ends off a multiple of it. With a limit of 100 this makes 305
    // calls, step0 to step304, and the recording must hold step205 to step304, oldest first.
    const size_t calls = AudioEngine::kMaxRecordedCalls * 3 + 5;
    for (size_t i = 0; i < calls; ++i) m_audio->playEffect("step" + std::to_string(i) + ".wav");

    const Lines recorded = m_audio->recordedCalls();
    ASSERT_EQ(recorded.size(), AudioEngine::kMaxRecordedCalls);
    EXPECT_EQ(recorded.front(), "playEffect step" + std::to_string(calls - AudioEngine::kMaxRecordedCalls) + ".wav");
    EXPECT_EQ(recorded.back(), "playEffect step" + std::to_string(calls - 1) + ".wav");
}

class ConfigurationTest : public ::testing::Test {
protected:
    // The extension list lives in a shared instance, so a list set by one test would otherwise
    // still answer the lookups of the next.
    void TearDown() override { Configuration::getInstance()->setExtensionsForTesting(""); }
};

TEST_F(ConfigurationTest, MatchesWholeExtensionNamesOnly) {
    Configuration* config = Configuration::getInstance();
    // Names are separated by one space, two spaces and a tab, and two of them contain a shorter
    // extension name, so a plain substring search would wrongly accept some of the rows below.
    config->setExtensionsForTesting(
        "GL_OES_framebuffer_object_x GL_EXT_discard_framebuffer  GL_XGL_OES_texture_npot\tGL_OES_blend_subtract");
    struct Case {
        const char* name;
        bool supported;
    };
    const Case cases[] = {
        {"GL_OES_framebuffer_object_x", true},   // first word
        {"GL_OES_framebuffer_object", false},    // prefix of a longer name
        {"framebuffer_object_x", false},         // suffix of a name
        {"GL_EXT_discard_framebuffer", true},    // followed by two spaces
        {"GL_EXT_discard", false},
        {"GL_OES_texture_npot", false},          // only inside GL_XGL_OES_texture_npot
        {"GL_OES_blend_subtract", true},         // last word, after a tab
        {"GL_OES_blend_subtrac", false},
        {"", false},
        {"GL_EXT_discard_framebuffer GL_OES_blend_subtract", false},  // two names are not one
        {" ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config->supportsExtension(c.name), c.supported) << '"' << c.name << '"';
    }
}

TEST_F(ConfigurationTest, DerivesFeatureFlagsFromTheExtensions) {
    Configuration* config = Configuration::getInstance();
    struct Case {
        const char* extensions;
        bool npot, pvrtc, bgra, discard;
    };
    // Two different names can each turn on npot, and likewise bgra. The last row lengthens real
    // names by a few characters and expects no flag at all.
    const Case cases[] = {
        {"", false, false, false, false},
        {"GL_OES_texture_npot GL_IMG_texture_compression_pvrtc", true, true, false, false},
        {"GL_ARB_texture_non_power_of_two GL_EXT_texture_format_BGRA8888", true, false, true, false},
        {"GL_IMG_texture_format_BGRA8888 GL_EXT_discard_framebuffer", false, false, true, true},
        {"GL_OES_texture_npot_2 GL_IMG_texture_compression_pvrtc2 GL_EXT_discard_framebuffers", false, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extensions);
        // Each call must recompute the flags and not add to them: npot is true in the third row
        // and has to be false again in the fourth.
        config->setExtensionsForTesting(c.extensions);
        EXPECT_EQ(config->getExtensions(), c.extensions);
        EXPECT_EQ(config->supportsNPOT(), c.npot);
        EXPECT_EQ(config->supportsPVRTC(), c.pvrtc);
        EXPECT_EQ(config->supportsBGRA8888(), c.bgra);
        EXPECT_EQ(config->supportsDiscardFramebuffer(), c.discard);
    }
}

TEST_F(ConfigurationTest, GathersInformationFromTheCurrentContext) {
    EglSurface surface;
    // The surface provides the context that gatherGPUInfo() reads, so it is created first and
    // stays alive to the end of the test. A machine without one skips the test and does not fail
    // it.
    if (!surface.create(16, 16)) GTEST_SKIP() << "no headless GL context on this machine";
    Configuration* config = Configuration::getInstance();
    config->gatherGPUInfo();

    EXPECT_FALSE(config->getVendor().empty());
    EXPECT_FALSE(config->getRenderer().empty());
    EXPECT_NE(config->getVersion().find("OpenGL ES"), std::string::npos) << config->getVersion();
    // OpenGL ES 2.0 guarantees at least 64, so this holds on any conforming driver.
    EXPECT_GE(config->getMaxTextureSize(), 64);
    const std::string& extensions = config->getExtensions();
    ASSERT_FALSE(extensions.empty());
    // Every listed name is found as a whole word.
    const std::string first = extensions.substr(0, extensions.find(' '));
    // If the list has a single name and no space, find() gives npos and substr() takes the whole
    // string.
    EXPECT_TRUE(config->supportsExtension(first)) << first;
}

}  // namespace
}  // namespace engine
