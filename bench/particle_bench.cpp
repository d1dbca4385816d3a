// Particle benchmark: the effects' extended particle system with 2,000 live particles, one frame's update and
// draw, against the engine's quad particle system with the same emitter.
//
// Both run on a small headless pbuffer (128 x 128, 4-point particles) so that fill rate does not dominate, and
// both end each frame with glFinish, as a frame ends with a buffer swap. The ratio compares CPU time of the
// benchmark (GL) thread. The extended system is measured twice: with the engine system's emitter as it is, and
// with what authored files add (a middle colour with its hold, a separate height, an elliptical area).
// Run by hand, not by ctest:
//   build/bin/particle_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <vector>

#include "effects/particle_system_ext.h"
#include "engine/director.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/particle_system_quad.h"
#include "engine/ref.h"
#include "engine/texture_cache.h"
#include "ratio_reporter.h"
#include "gl_stage.h"

namespace {

constexpr int kScreenSize = 128;
constexpr unsigned kParticles = 2000;
constexpr float kFrame = 1.0f / 60;

bool g_contextTried = false;
bool g_context = false;

bool ensureContext() {
    if (g_contextTried) return g_context;
    g_contextTried = true;
    if (!bench::startDirector(kScreenSize)) return false;
    g_context = true;
    return true;
}

engine::Texture2D* dotTexture() {
    std::vector<unsigned char> pixels(8 * 8 * 4, 255);
    engine::Image* image = new engine::Image();
    image->initWithRawData(pixels.data(), 8, 8);
    engine::Texture2D* texture = engine::TextureCache::getInstance()->addImage(image, "bench:particle-dot");
    image->release();
    return texture;
}

// The one emitter both systems get: a fountain over the middle of the frame whose pool stays full (2 s lives,
// 1,200 a second into 2,000 slots), with colour, size and spin changing over each life.
void configure(engine::ParticleSystemQuad* system) {
    system->setTexture(dotTexture());
    system->setBlendFunc(engine::kBlendPremultiplied);
    system->setPosition(kScreenSize / 2.0f, kScreenSize / 4.0f);
    system->setPositionType(engine::ParticleSystem::PositionType::Relative);
    system->setDuration(engine::ParticleSystem::kDurationInfinity);
    system->setEmissionRate(1200);
    system->setLife(2);
    system->setLifeVar(0.1f);
    system->setAngle(90);
    system->setAngleVar(30);
    system->setSpeed(40);
    system->setSpeedVar(10);
    system->setGravity(engine::Point(0, -20));
    system->setRadialAccel(5);
    system->setTangentialAccel(3);
    system->setPosVar(engine::Point(10, 4));
    system->setStartSize(4);
    system->setStartSizeVar(1);
    system->setEndSize(2);
    system->setStartSpin(0);
    system->setEndSpin(180);
    system->setStartColor(engine::Color4F(1, 0.8f, 0.2f, 1));
    system->setStartColorVar(engine::Color4F(0, 0.1f, 0.1f, 0));
    system->setEndColor(engine::Color4F(1, 0, 0, 0));
    system->setRandomSeed(11);
}

void addAuthoredExtras(effects::VeskParticleSystem* system) {
    system->setMiddleColor(engine::Color4F(1, 1, 1, 1));
    system->setMiddleColorReachTime(0.4f);
    system->setMiddleColorReachTimeVar(0.1f);
    system->setMiddleColorLife(0.5f);
    system->setStartSizeY(6);
    system->setEndSizeY(3);
    system->setPositionVarType(effects::VeskParticleSystem::PositionVarType::Ellipse);
    system->setColor(engine::Color3B(255, 200, 255));
}

// Fills the pool, then measures frames of update, draw and glFinish. About 20 particles die in each step
// after its emission, so a frame draws a few less than the pool.
void runFrames(benchmark::State& state, engine::ParticleSystemQuad* system) {
    for (int i = 0; i < 180; ++i) system->update(kFrame);
    if (system->getParticleCount() < kParticles * 0.97) {
        state.SkipWithError("the pool is not full");
        return;
    }
    for (auto _ : state) {
        system->update(kFrame);
        glClear(GL_COLOR_BUFFER_BIT);
        system->visit();
        glFinish();
    }
    state.counters["particles"] = static_cast<double>(system->getParticleCount());
}

template <typename System>
System* makeSystem() {
    System* system = new System();
    system->initWithTotalParticles(kParticles);
    configure(system);
    return system;
}

void BM_BaselineEngineParticles(benchmark::State& state) {
    if (!ensureContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    engine::ParticleSystemQuad* system = makeSystem<engine::ParticleSystemQuad>();
    runFrames(state, system);
    system->release();
}
BENCHMARK(BM_BaselineEngineParticles)->Unit(benchmark::kMicrosecond);

void BM_ExtendedParticlesSameEmitter(benchmark::State& state) {
    if (!ensureContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    effects::VeskParticleSystem* system = makeSystem<effects::VeskParticleSystem>();
    runFrames(state, system);
    system->release();
}
BENCHMARK(BM_ExtendedParticlesSameEmitter)->Unit(benchmark::kMicrosecond);

void BM_ExtendedParticlesAuthored(benchmark::State& state) {
    if (!ensureContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    effects::VeskParticleSystem* system = makeSystem<effects::VeskParticleSystem>();
    addAuthoredExtras(system);
    runFrames(state, system);
    system->release();
}
BENCHMARK(BM_ExtendedParticlesAuthored)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The rasteriser's per-frame memory stays with the process instead of going back to the kernel each frame.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    return bench::runWithRatios(argc, argv,
                                {{"BM_ExtendedParticlesSameEmitter", "BM_BaselineEngineParticles"},
                                 {"BM_ExtendedParticlesAuthored", "BM_BaselineEngineParticles"}});
}
