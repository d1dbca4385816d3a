// Character frame benchmark: 200 characters playing motions (update, quad rebuild on frame change, one indexed
// draw each through the node visit) against a raw GL caller submitting the same quads from prepared arrays.
//
// Both sides run on a small headless pbuffer (256 x 256, characters at half size) so that fill rate does not
// dominate, and both end each frame with glFinish, as a frame ends with a buffer swap: the software rasteriser
// then finishes one frame's work before the next begins, instead of queued work of one side or iteration
// landing in another. The ratio compares the CPU time of the benchmark (GL) thread; the waiting in glFinish
// is not CPU time, the driver's work on the calling thread (state validation, vertex setup) is, on both sides.
// The rasteriser frees its per-frame memory at the top of the heap, which the allocator would hand back to the
// kernel and fault in again every frame; main keeps it, so that the times are those of submitting the frame.
// Run by hand, not by ctest:
//   build/bin/character_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/node.h"
#include "engine/scheduler.h"
#include "ratio_reporter.h"
#include "gl_stage.h"
#include "render/character/character_test_support.h"  // part images and motions written by code

using render::LayerQuad;
using render::MotionClock;
using render::VeskCharacter;
using render::VeskCharacterSystem;

namespace {

constexpr int kScreenSize = 256;
constexpr int kCharacters = 200;
constexpr float kFrameTime = 1.0f / 30;
constexpr float kCharacterScale = 0.5f;

// Four layers per body slot, each a 16 x 16 quadrant of the slot's 32 x 32 image.
constexpr int kPartSize = 32;
constexpr int kLayerSize = 16;
const char* const kSlotLayers[5][4] = {
    {"1_body_upper", "1_arm_L_upper", "1_arm_L_lower", "1_arm_R_upper"},
    {"1_head", "1_hair_T", "1_hair_B", "1_hair_L"},
    {"1_face", "1_face_blink1", "1_face_smile1", "1_face_talk1"},
    {"1_pants", "1_leg_L_upper", "1_leg_L_lower", "1_leg_R_upper"},
    {"1_body_pelvis", "1_arm_L_hand", "1_arm_R_hand", "1_leg_L_foot"},
};
constexpr int kLayerChoices = 5 * 4;

struct MotionShape {
    const char* name;
    int frames;
    int placements;
};
const MotionShape kMotions[] = {{"walk", 8, 14}, {"wave", 6, 18}, {"idle", 12, 10}, {"run", 5, 20}};
constexpr int kMotionCount = sizeof kMotions / sizeof kMotions[0];

// Slot part "bench<slot>": four quadrants of their own colour, one layer each, laid out around the
// character's origin.
void writeBenchParts(render::testing::CharacterContent& content) {
    for (int slot = 0; slot < 5; ++slot) {
        engine::testing::Picture picture(kPartSize, kPartSize);
        std::vector<render::testing::CharacterAtlasLine> lines;
        for (int k = 0; k < 4; ++k) {
            const int qx = (k % 2) * kLayerSize, qy = (k / 2) * kLayerSize;
            const engine::Color4B colour(static_cast<unsigned char>(40 + 50 * slot),
                                         static_cast<unsigned char>(60 * k), 120, 255);
            for (int y = qy; y < qy + kLayerSize; ++y) {
                for (int x = qx; x < qx + kLayerSize; ++x) picture.at(x, y) = colour;
            }
            const int id = VeskCharacterSystem::sharedSystem()->getLayerIdFromName(kSlotLayers[slot][k]);
            lines.push_back({id, 55 + 10 * k, 20 + 14 * slot, kLayerSize, kLayerSize,
                             render::testing::kSlotPlaces[slot].x + qx, render::testing::kSlotPlaces[slot].y + qy});
        }
        content.writePart("bench" + std::to_string(slot), picture, render::testing::atlasText(lines));
    }
}

// Placement p of frame f: a layer chosen by p, turned and moved a little from frame to frame.
tools::MotionDescription benchMotion(int motion, const MotionShape& shape) {
    tools::MotionDescription description;
    for (int f = 0; f < shape.frames; ++f) {
        description.frames.emplace_back();
        for (int p = 0; p < shape.placements; ++p) {
            const int choice = (p * 7 + motion * 3) % kLayerChoices;
            tools::MotionPlacement placement;
            placement.layer = kSlotLayers[choice / 4][choice % 4];
            const float angle = 0.3f * std::sin(0.7f * static_cast<float>(f) + static_cast<float>(p));
            placement.a = std::cos(angle);
            placement.b = std::sin(angle);
            placement.c = -std::sin(angle);
            placement.d = std::cos(angle);
            placement.tx = 6 * std::sin(0.5f * static_cast<float>(f + p));
            placement.ty = 4 * std::cos(0.9f * static_cast<float>(f) + static_cast<float>(p));
            description.frames.back().push_back(placement);
        }
    }
    return description;
}

// The raw caller's view of one character: its own clock, the frame it shows and the prepared quads of that
// frame, its atlas and its model-view matrix.
struct RawCharacter {
    float elapsed = 0;
    float speed = 1;
    int motion = 0;
    int builtFrame = -1;
    const std::vector<LayerQuad>* quads = nullptr;
    GLuint texture = 0;
    GLfloat modelView[16];
};

class CharacterStage {
public:
    bool setUp(std::string& error);
    void tearDown();

    engine::Node* root() const { return m_root; }
    std::vector<RawCharacter>& raw() { return m_raw; }
    // Advances a raw character's clock and picks the prepared quads of the frame now shown; true when the
    // frame changed.
    bool advance(RawCharacter& raw, float dt) const {
        raw.elapsed += dt;
        const int frame = MotionClock::frameShown(MotionClock::framePosition(raw.elapsed, raw.speed),
                                                  m_prepared[static_cast<size_t>(raw.motion)].size());
        if (frame == raw.builtFrame) return false;
        raw.builtFrame = frame;
        raw.quads = &m_prepared[static_cast<size_t>(raw.motion)][static_cast<size_t>(frame)];
        return true;
    }

private:
    bool captureFrames(std::string& error);
    bool checkRawMatchesCharacters(std::string& error);

    render::testing::CharacterContent m_content;
    engine::Node* m_root = nullptr;  // retained; holds the characters
    // For each motion and frame, the quads a character draws (the shadow first), captured from a character.
    std::vector<std::vector<std::vector<LayerQuad>>> m_prepared;
    std::vector<RawCharacter> m_raw;
};

bool CharacterStage::setUp(std::string& error) {
    if (!bench::startDirector(kScreenSize)) {
        error = "no GL context";
        return false;
    }

    m_content.install();
    writeBenchParts(m_content);
    for (int m = 0; m < kMotionCount; ++m) m_content.writeMotion(kMotions[m].name, benchMotion(m, kMotions[m]));

    m_root = engine::Node::create();
    m_root->retain();
    m_raw.resize(kCharacters);
    for (int i = 0; i < kCharacters; ++i) {
        const engine::Point position(8 + static_cast<float>(i % 20) * 12.5f, 12 + static_cast<float>(i / 20) * 24);
        VeskCharacter* character = VeskCharacter::character(position);
        for (int slot = 0; slot < 5; ++slot) character->setParts(slot, "bench" + std::to_string(slot));
        if (!character->createAtlas()) {
            error = "atlas not composed";
            return false;
        }
        character->setScale(kCharacterScale);
        character->setFlip(i % 3 == 0);
        // Staggered speeds and phases, so that frames change at different times.
        const float speed = 0.7f + 0.6f * static_cast<float>((i * 37) % kCharacters) / (kCharacters - 1);
        const float phase = static_cast<float>(i) * 0.0107f;
        const int motion = i % kMotionCount;
        character->setMotion(kMotions[motion].name);
        character->setAnimSpeed(speed);
        character->update(phase);
        m_root->addChild(character);

        RawCharacter& raw = m_raw[static_cast<size_t>(i)];
        raw.elapsed = phase;
        raw.speed = speed;
        raw.motion = motion;
        raw.texture = character->getAtlas()->getName();
        const engine::AffineTransform t = character->nodeToParentTransform();
        const GLfloat m[16] = {t.a, t.b, 0, 0, t.c, t.d, 0, 0, 0, 0, 1, 0, t.tx, t.ty, 0, 1};
        std::memcpy(raw.modelView, m, sizeof m);
        // The raw caller sets the atlas's wrap mode once, when it makes the texture.
        engine::gl::bindTexture2D(raw.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // Running, as in a running scene: the characters' scheduled updates are resumed.
    m_root->onEnter();
    engine::AutoreleasePool::shared().drain();
    return captureFrames(error) && checkRawMatchesCharacters(error);
}

// Steps a character of speed 1 to the middle of every frame of every motion and copies the quads it draws.
bool CharacterStage::captureFrames(std::string& error) {
    VeskCharacter* capture = new VeskCharacter();
    bool ok = capture->init();
    for (int slot = 0; ok && slot < 5; ++slot) ok = capture->setParts(slot, "bench" + std::to_string(slot));
    ok = ok && capture->createAtlas();
    m_prepared.assign(kMotionCount, {});
    for (int m = 0; ok && m < kMotionCount; ++m) {
        capture->setMotion(kMotions[m].name);
        capture->update(0.5f / MotionClock::kFramesPerSecond);
        for (int f = 0; f < kMotions[m].frames; ++f) {
            capture->draw();
            if (capture->getQuads().size() != static_cast<size_t>(1 + kMotions[m].placements)) {
                error = "a captured frame misses layers";
                ok = false;
                break;
            }
            m_prepared[static_cast<size_t>(m)].push_back(capture->getQuads());
            capture->update(1.0f / MotionClock::kFramesPerSecond);
        }
    }
    capture->release();
    if (!ok && error.empty()) error = "capture character not composed";
    return ok;
}

// The raw clocks pick the very quads that the characters build: one visit, then a quad-by-quad comparison.
bool CharacterStage::checkRawMatchesCharacters(std::string& error) {
    m_root->visit();
    const std::vector<engine::Node*>& children = m_root->getChildren();
    for (size_t i = 0; i < m_raw.size(); ++i) {
        advance(m_raw[i], 0);
        const std::vector<LayerQuad>& built = static_cast<VeskCharacter*>(children[i])->getQuads();
        const std::vector<LayerQuad>& prepared = *m_raw[i].quads;
        if (built.size() != prepared.size() ||
            std::memcmp(built.data(), prepared.data(), built.size() * sizeof(LayerQuad)) != 0) {
            error = "prepared quads differ from character " + std::to_string(i);
            return false;
        }
    }
    glFinish();
    return true;
}

void CharacterStage::tearDown() {
    if (m_root) {
        m_root->onExit();
        m_root->cleanup();
        engine::releaseAndClear(m_root);
    }
    engine::AutoreleasePool::shared().drain();
    VeskCharacterSystem::destroyInstance();
    render::testing::CharacterContent::uninstall();
    engine::GLView::shared()->destroyContext();
}

std::unique_ptr<CharacterStage> s_stage;
std::string s_stageError;

CharacterStage* stage() {
    if (!s_stage && s_stageError.empty()) {
        s_stage = std::make_unique<CharacterStage>();
        if (!s_stage->setUp(s_stageError)) {
            if (s_stageError.empty()) s_stageError = "set-up failed";
        }
    }
    return s_stageError.empty() ? s_stage.get() : nullptr;
}

// Draw calls and quads per frame; a frame must draw each character in exactly one call.
void reportDraws(benchmark::State& state) {
    const double frames = static_cast<double>(state.iterations());
    const unsigned draws = engine::gl::drawCallCount();
    state.counters["draws/frame"] = draws / frames;
    state.counters["quads/frame"] = engine::gl::drawnIndexCount() / 6.0 / frames;
    if (draws != static_cast<unsigned>(kCharacters) * state.iterations()) {
        state.SkipWithError(("draw calls per frame are not " + std::to_string(kCharacters)).c_str());
    }
}

void BM_CharacterFrame(benchmark::State& state) {
    CharacterStage* s = stage();
    if (!s) {
        state.SkipWithError(s_stageError.c_str());
        return;
    }
    engine::Scheduler* scheduler = engine::Director::getInstance()->getScheduler();
    engine::Node* root = s->root();
    engine::gl::resetDrawCallCount();
    for (auto _ : state) {
        scheduler->tick(kFrameTime);
        glClear(GL_COLOR_BUFFER_BIT);
        root->visit();
        glFinish();
    }
    reportDraws(state);
}
BENCHMARK(BM_CharacterFrame)->Unit(benchmark::kMicrosecond);

// Baseline: the same quads from the prepared arrays, with only the state a raw caller needs: the colour array
// off and the constant colour once a frame; per character its transform, atlas, pointers and one draw.
void BM_BaselineRawFrame(benchmark::State& state) {
    CharacterStage* s = stage();
    if (!s) {
        state.SkipWithError(s_stageError.c_str());
        return;
    }
    std::vector<RawCharacter>& raw = s->raw();
    const uint16_t* indices = VeskCharacterSystem::sharedSystem()->getIndices();
    size_t frameChanges = 0;
    engine::gl::resetDrawCallCount();
    for (auto _ : state) {
        for (RawCharacter& c : raw) frameChanges += s->advance(c, kFrameTime);
        glClear(GL_COLOR_BUFFER_BIT);
        glPushMatrix();
        glDisableClientState(GL_COLOR_ARRAY);
        glColor4f(1, 1, 1, 1);
        for (const RawCharacter& c : raw) {
            glPushMatrix();
            glMultMatrixf(c.modelView);
            glBindTexture(GL_TEXTURE_2D, c.texture);
            const LayerQuad* quads = c.quads->data();
            glVertexPointer(2, GL_FLOAT, sizeof(render::QuadVertex), &quads[0].v[0].x);
            glTexCoordPointer(2, GL_FLOAT, sizeof(render::QuadVertex), &quads[0].v[0].u);
            engine::gl::drawElements(GL_TRIANGLES, static_cast<GLsizei>(6 * c.quads->size()), GL_UNSIGNED_SHORT,
                                     indices);
            glPopMatrix();
        }
        glEnableClientState(GL_COLOR_ARRAY);
        glPopMatrix();
        glFinish();
    }
    // The texture binds above went past the engine's cache.
    engine::gl::invalidateState();
    state.counters["frame changes/frame"] = static_cast<double>(frameChanges) / static_cast<double>(state.iterations());
    reportDraws(state);
}
BENCHMARK(BM_BaselineRawFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const int result = bench::runWithRatios(argc, argv, {{"BM_CharacterFrame", "BM_BaselineRawFrame"}});
    if (s_stage) s_stage->tearDown();
    s_stage.reset();
    if (!s_stageError.empty()) std::fprintf(stderr, "character_bench: %s\n", s_stageError.c_str());
    return result;
}
