// LazySprite: a sprite that shows nothing until it is first drawn while visible, then loads its image file
// in the background through the texture cache and takes the texture when the load completes.
#pragma once

#include <string>

#include "engine/sprite.h"

namespace engine {
class Texture2D;
}

namespace widgets {

class LazySprite : public engine::Sprite {
public:
    // Where the image of the sprite is in its life.
    enum LoadState {
        kLoadNoFile = 0,         // no file yet (a web sprite waiting for its download)
        kLoadFilePresent = 1,    // the file is there, not loaded
        kLoadRequested = 2,      // the background load runs
        kLoadDone = 3,           // the load completed (with the texture, or blank when it failed)
    };

    // Autoreleased, in state kLoadFilePresent; nullptr for an empty path.
    static LazySprite* lazySpriteWithFile(const std::string& path);
    // Stores the path and shows the shared transparent texture; no file is touched. False for an empty path.
    bool initWithFile(const std::string& path);
    // Completion of the background load, on the GL thread: takes the texture with its whole rectangle. A
    // failed load (nullptr) keeps the transparent texture.
    void LoadCallback(engine::Texture2D* texture);

    // Asks for the load the first time the sprite is drawn while visible.
    void draw() override;

    int getLoadState() const { return m_loadState; }
    const std::string& getFilePath() const { return m_filePath; }

    LazySprite();

protected:
    ~LazySprite() override;

    std::string m_filePath;
    int m_loadState = kLoadFilePresent;
};

}  // namespace widgets
