// Effect fixtures: a folder with effect files written by the publishing tool's effect writer from JSON,
// solid-colour images and particle files, as an effect's base path expects them ("images/" below it).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "effects/vfx.h"
#include "engine/file_test_support.h"
#include "engine/image.h"
#include "engine/ref.h"
#include "engine/sprite_test_support.h"
#include "tools/effect_writer.h"

namespace effects {
namespace testing {

class EffectFolder {
public:
    EffectFolder() { ::mkdir(m_folder.file("images").c_str(), 0755); }
    ~EffectFolder() { VeskVfx::purgeDictionaryCache(); }

    // Writes name (below the folder) from an effect description; returns its full path.
    std::string effect(const std::string& name, const std::string& json) const {
        std::vector<unsigned char> bytes;
        std::string error;
        EXPECT_TRUE(tools::writeEffectFile(json, bytes, error)) << name << ": " << error;
        const std::string path = m_folder.file(name);
        engine::testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    // A w x h image of one colour as images/name.
    void image(const std::string& name, engine::Color4B colour, int w = 8, int h = 8) const {
        engine::testing::Owned<engine::Image> picture(
            engine::testing::makeImage(engine::testing::Picture(w, h, colour), false));
        ASSERT_TRUE(picture->saveToFile(m_folder.file("images/" + name)));
    }
    // A particle file as images/name: a still emitter of a white square (images/particle_white.png) with a pool
    // of max particles living `life` seconds (emitted at max / life a second), size points each.
    void particles(const std::string& name, int max, double life, double size = 8) const {
        char text[2048];
        std::snprintf(text, sizeof text,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>maxParticles</key><integer>%d</integer>"
                      "<key>particleLifespan</key><real>%g</real>"
                      "<key>duration</key><real>-1</real>"
                      "<key>startParticleSize</key><real>%g</real>"
                      "<key>finishParticleSize</key><real>%g</real>"
                      "<key>speed</key><real>0</real><key>emitterType</key><integer>0</integer>"
                      "<key>startColorRed</key><real>1</real><key>startColorGreen</key><real>1</real>"
                      "<key>startColorBlue</key><real>1</real><key>startColorAlpha</key><real>1</real>"
                      "<key>finishColorRed</key><real>1</real><key>finishColorGreen</key><real>1</real>"
                      "<key>finishColorBlue</key><real>1</real><key>finishColorAlpha</key><real>1</real>"
                      "<key>emissionRate</key><real>%g</real>"
                      "<key>textureFileName</key><string>particle_white.png</string>"
                      "<key>blendFuncSource</key><integer>770</integer>"
                      "<key>blendFuncDestination</key><integer>771</integer>"
                      "</dict></plist>\n",
                      max, life, size, size, life > 0 ? max / life : 0.0);
        engine::testing::writeFile(m_folder.file("images/" + name), text);
        image("particle_white.png", engine::Color4B(255, 255, 255, 255));
    }
    std::string file(const std::string& name) const { return m_folder.file(name); }

private:
    engine::testing::TempFolder m_folder;
};

}  // namespace testing
}  // namespace effects
