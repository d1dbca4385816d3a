// The files an effect fuzz input may name, in a temporary folder removed at exit: images/dot.png,
// images/spark.plist (a particle file the extended particle system accepts) and back.vfx (which nests fx.vfx,
// the input). Also a 64 x 64 headless GL context with the director attached; false when there is none.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/image.h"
#include "engine/log.h"

namespace effect_fuzz {

inline std::string& folder() {
    static std::string path;
    return path;
}

inline void removeFolder() {
    for (const char* name : {"images/dot.png", "images/spark.plist", "back.vfx", "fx.vfx"})
        ::unlink((folder() + name).c_str());
    ::rmdir((folder() + "images").c_str());
    ::rmdir(folder().c_str());
}

inline void writeText(const std::string& path, const std::string& text) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// pattern: the mkdtemp pattern of the folder, e.g. "/tmp/effect-fuzz-XXXXXX".
inline bool setUpOnce(std::string pattern) {
    engine::setLogSink([](const std::string&) {});
    if (const char* made = ::mkdtemp(pattern.data())) folder() = std::string(made) + "/";
    std::atexit(removeFolder);
    ::mkdir((folder() + "images").c_str(), 0755);
    engine::Image* image = new engine::Image();
    const unsigned char pixels[4 * 4 * 4] = {255, 0, 0, 255};
    if (image->initWithRawData(pixels, 4, 4, 8, false)) image->saveToFile(folder() + "images/dot.png");
    image->release();
    writeText(folder() + "images/spark.plist",
              "<plist><dict><key>maxParticles</key><integer>50</integer><key>particleLifespan</key><real>0.5</real>"
              "<key>startParticleSize</key><real>4</real><key>emissionRate</key><real>100</real>"
              "<key>textureFileName</key><string>dot.png</string>"
              "<key>blendFuncSource</key><integer>770</integer>"
              "<key>blendFuncDestination</key><integer>771</integer></dict></plist>");
    writeText(folder() + "back.vfx",
              "<plist><dict><key>Layers</key><array><dict><key>fileName</key><string>fx.vfx</string>"
              "<key>anchorX</key><real>0</real><key>anchorY</key><real>0</real><key>KeyFrames</key><array/>"
              "</dict></array></dict></plist>");

    engine::GLView* view = engine::GLView::shared();
    if (!view->initContext(64, 64)) return false;
    view->setFrameSize(64, 64);
    view->create(64, 64);
    engine::Director::getInstance()->setOpenGLView(view);
    engine::Director::getInstance()->setGLDefaultValues();
    return true;
}

}  // namespace effect_fuzz
