// The stage, clock and recorded handler calls of the effect player's and the effect drivers' tests: frames of
// 1/8 s and effects of 8 frames a second, so every keyframe time is a whole number of frames.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "effects/vfx.h"
#include "effects/vfx_delegate.h"
#include "effects/vfx_dispatcher.h"
#include "engine/director.h"
#include "engine/gl_test_fixture.h"
#include "engine/recording_script_engine.h"
#include "engine/scheduler.h"
#include "engine/texture_cache.h"
#include "vfx_test_support.h"

namespace effects {
namespace testing {

constexpr float kFrameDt = 0.125f;

class EffectStageTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_engine = engine::createAutoreleased<engine::testing::RecordingScriptEngine>();
        m_engine->log = &m_calls;
        // Each handler call is noted with the frame it happened in.
        m_engine->onIntegerCall = [this] {
            m_calls.back() = std::to_string(m_frame) + ": " + m_calls.back();
            if (onCall) onCall();
        };
        engine::ScriptEngineManager::shared().setScriptEngine(m_engine);
        m_stage = engine::Node::create();
        m_stage->retain();
        m_stage->onEnter();
        m_folder.image("dot.png", engine::testing::kRed);
        m_folder.image("blue.png", engine::testing::kBlue);
    }
    void TearDown() override {
        m_stage->onExit();
        m_stage->removeAllChildrenWithCleanup(true);
        engine::releaseAndClear(m_stage);
        engine::AutoreleasePool::shared().drain();
        engine::ScriptEngineManager::shared().removeScriptEngine();
        VfxDispatcher::purgeDictionaryCache();
        VfxDelegate::purgeDictionaryCache();
        VeskVfx::purgeDictionaryCache();
        engine::TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }
    // Writes an effect file from a description; returns its path.
    std::string effect(const std::string& json) { return m_folder.effect("fx" + std::to_string(++m_files) + ".vfx", json); }
    void tick(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            ++m_frame;
            engine::Director::getInstance()->getScheduler()->tick(kFrameDt);
        }
    }
    // Handler calls that are not releases.
    std::vector<std::string> handlerCalls() const {
        std::vector<std::string> calls;
        for (const std::string& call : m_calls)
            if (call.find("integer") != std::string::npos) calls.push_back(call);
        return calls;
    }
    bool released(int handler) const {
        for (const std::string& call : m_calls)
            if (call == "release " + std::to_string(handler)) return true;
        return false;
    }

    EffectFolder m_folder;
    engine::testing::RecordingScriptEngine* m_engine = nullptr;
    std::vector<std::string> m_calls;
    std::function<void()> onCall;  // runs inside every handler call
    engine::Node* m_stage = nullptr;
    int m_frame = 0;
    int m_files = 0;
};

// A keyframe object of an effect description.
inline std::string key(int frame, const std::string& values = "") {
    return "{\"frame\": " + std::to_string(frame) + (values.empty() ? "" : ", " + values) + "}";
}

}  // namespace testing
}  // namespace effects
