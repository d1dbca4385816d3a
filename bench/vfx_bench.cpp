// An effect with 2,000 live particles (one particle layer, repeating) against the engine's particle system
// with the same particle file: one frame's update and draw each.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/vfx.h"
#include "effects/vfx_particles.h"
#include "engine/director.h"
#include "engine/gl.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/log.h"
#include "engine/particle_system_quad.h"
#include "engine/ref.h"
#include "ratio_reporter.h"
#include "tools/effect_writer.h"
#include "gl_stage.h"

namespace {

constexpr float kFrame = 1.0f / 60;
constexpr unsigned kParticles = 2000;

// Ends with a slash once set, so file names are appended to it directly.
std::string g_folder;

// Removes the fixture folder when the program ends.
void removeFolder() {
    // The files go before their folders, because rmdir removes only empty directories. A file that
    // was never written just makes its unlink fail, which is ignored.
    for (const char* name : {"images/spark.plist", "images/spark.png", "spark.vfx"}) ::unlink((g_folder + name).c_str());
    ::rmdir((g_folder + "images").c_str());
    ::rmdir(g_folder.c_str());
}

void writeText(const std::string& path, const std::string& text) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// 2,000 particles living 2 s, spread over a 200-point square, drifting and turning.
bool setUpOnce() {
    engine::setLogSink([](const std::string&) {});
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/vfx-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return false;
    g_folder = std::string(made) + "/";
    // Registered as soon as the folder exists, so that the early returns below also leave nothing
    // behind at exit.
    std::atexit(removeFolder);
    ::mkdir((g_folder + "images").c_str(), 0755);
    // 1,000 particles a second, each living 2 s, level off at 2,000, which is also the maximum:
    // the pool fills and then stays about full.
    writeText(g_folder + "images/spark.plist",
              "<plist><dict><key>maxParticles</key><integer>" + std::to_string(kParticles) +
                  "</integer><key>particleLifespan</key><real>2</real><key>duration</key><real>-1</real>"
                  "<key>startParticleSize</key><real>6</real><key>finishParticleSize</key><real>2</real>"
                  "<key>sourcePositionVariancex</key><real>100</real><key>sourcePositionVariancey</key><real>100</real>"
                  "<key>speed</key><real>20</real><key>angleVariance</key><real>180</real>"
                  "<key>rotationEnd</key><real>90</real><key>startColorAlpha</key><real>1</real>"
                  "<key>finishColorAlpha</key><real>0</real><key>emissionRate</key><real>1000</real>"
                  "<key>textureFileName</key><string>spark.png</string>"
                  "<key>blendFuncSource</key><integer>770</integer>"
                  "<key>blendFuncDestination</key><integer>771</integer></dict></plist>");
    // Both systems draw the same 8 x 8 white square.
    {
        std::vector<unsigned char> white(8 * 8 * 4, 255);
        engine::Image* image = new engine::Image();
        const bool saved = image->initWithRawData(white.data(), 8, 8) && image->saveToFile(g_folder + "images/spark.png");
        image->release();
        if (!saved) return false;
    }
    std::vector<unsigned char> effect;
    std::string error;
    // Both key frames hold the layer at (128, 128), the point where the baseline puts its system,
    // so the two draw in the same place. 60 frames at 30 FPS make the effect 2 s long.
    if (!tools::writeEffectFile(R"({"FPS": 30, "Layers": [{"fileName": "spark.plist", "KeyFrames": [
            {"frame": 0, "x": 128, "y": 128}, {"frame": 60, "x": 128, "y": 128}]}]})",
                                effect, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    writeText(g_folder + "spark.vfx", std::string(effect.begin(), effect.end()));
    return bench::startDirector(256);
}

bool ready(benchmark::State& state) {
    // The static runs the set-up on the first call only. A failure is remembered too, so each
    // later benchmark is skipped without another try.
    static const bool ok = setUpOnce();
    if (!ok) state.SkipWithError("no GL context or fixture");
    return ok;
}

// Runs frames until the pool is full, so both measure 2,000 live particles.
template <typename Step>
void warmUp(Step step, engine::ParticleSystem* system) {
    // At 1,000 a second a frame adds about 17 particles, so 1,980 are reached after some 120
    // frames. The margin of 20 covers a frame's worth of deaths and births around the maximum. The
    // limit of 600 frames (10 s) ends the loop if the pool never fills; the particles counter then
    // shows the lower number.
    for (int i = 0; i < 600 && system->getParticleCount() < kParticles - 20; ++i) step();
}

void BM_BaseParticleSystem(benchmark::State& state) {
    if (!ready(state)) return;
    engine::ParticleSystemQuad* system = engine::ParticleSystemQuad::create(g_folder + "images/spark.plist");
    system->retain();
    system->setPosition(engine::Point(128, 128));
    // Time advances by a fixed step, not by the clock, so a slow machine simulates the same frames
    // as a fast one.
    const auto frame = [&] {
        system->update(kFrame);
        glClear(GL_COLOR_BUFFER_BIT);
        system->visit();
        glFinish();
    };
    warmUp(frame, system);
    for (auto _ : state) frame();
    state.counters["particles"] = system->getParticleCount();
    system->release();
    engine::AutoreleasePool::shared().drain();
}
BENCHMARK(BM_BaseParticleSystem)->Unit(benchmark::kMicrosecond);

void BM_EffectParticleLayer(benchmark::State& state) {
    if (!ready(state)) return;
    effects::VeskVfx* vfx = effects::VeskVfx::vfxWithFile(g_folder + "spark.vfx", false, false);
    vfx->retain();
    // The effect lasts 2 s, about as long as the warm-up, so it has to repeat to keep emitting
    // while frames are timed.
    vfx->setRepeatForever();
    vfx->play();
    // Not retained here: the pointer is used only while vfx is held, and its count is read before
    // the release below.
    effects::VeskParticleSystem* system = vfx->getParticleLayers().at(0);
    const auto frame = [&] {
        vfx->update(kFrame);
        glClear(GL_COLOR_BUFFER_BIT);
        vfx->visit();
        glFinish();
    };
    warmUp(frame, system);
    for (auto _ : state) frame();
    state.counters["particles"] = system->getParticleCount();
    vfx->release();
    engine::AutoreleasePool::shared().drain();
}
BENCHMARK(BM_EffectParticleLayer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A ratio above 1 means the effect layer takes longer than the engine's system. If a filter
    // leaves either one out, no ratio is printed.
    return bench::runWithRatios(argc, argv, {{"BM_EffectParticleLayer", "BM_BaseParticleSystem"}});
}
