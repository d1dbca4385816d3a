// The texture cache's out-of-memory recovery: free, retry, leave a marker or fall back and finish the app.
#include "render/image/texture_recovery.h"

#include <cstdio>

#include "engine/activity.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/texture_cache.h"
#include "render/character/vesk_character_system.h"
#include "render/object/vesk_object_system.h"
#include "render/object/vesk_simple_object_system.h"

namespace render {

namespace {

// Goes from false to true only: later failures still fall back, but the activity is asked once.
bool s_terminationRequested = false;

void logNullTexture() { engine::log("ERROR!! texture is null from [%s(%d)]", "addImage", 471); }

void freeUnusedImages() {
    engine::log("Removing Unused Data to FREE MEMORY");
    engine::TextureCache::getInstance()->removeUnusedTextures();
    VeskCharacterSystem::sharedSystem()->removeUnusedParts();
    VeskObjectSystem::sharedSystem()->removeUnusedParts();
    VeskSimpleObjectSystem::getInstance()->removeUnusedParts();
}

// Creates (or empties) the marker file in the writable folder.
void writeRecoveryMarker() {
    const std::string folder = engine::FileUtils::getInstance()->getWritablePath();
    const std::string markerPath = folder + kRecoveryMarkerName;
    engine::log("Writing Recovery Log to a file '%s'", markerPath.c_str());
    // Without a writable folder the bare name would land in the working directory: reported as a failure.
    FILE* file = folder.empty() ? nullptr : std::fopen(markerPath.c_str(), "wb");
    if (!file || std::fclose(file) != 0) engine::log("Error!! Writing file '%s' - FAIL", markerPath.c_str());
}

}  // namespace

void installTextureRecovery() { engine::TextureCache::setLoadFailureHandler(recoverTextureLoad); }

engine::Texture2D* recoverTextureLoad(const std::string& path, const std::string& fullPath) {
    logNullTexture();
    freeUnusedImages();
    engine::log("Reloading texture");
    engine::TextureCache* cache = engine::TextureCache::getInstance();
    if (engine::Texture2D* texture = cache->addImage(path, true)) {
        engine::log("Reloading texture from '%s' - SUCCESS", path.c_str());
        writeRecoveryMarker();
        return texture;
    }
    // The retry does not come back to this handler: its failure on a file that is there is reported here,
    // as the first one was.
    if (engine::FileUtils::getInstance()->isFileExist(fullPath)) logNullTexture();
    engine::log("Reloading texture from '%s' - FAIL", path.c_str());
    engine::log("Load empty texture");
    engine::Texture2D* empty = cache->transparentTexture();
    if (!s_terminationRequested) {
        engine::log("TERMINATE App gracefully... (NO SEND Lua/Android Dumps)");
        // Set first: whatever the request runs must not ask again.
        s_terminationRequested = true;
        engine::finishActivity();
    }
    return empty;
}

bool isTerminationRequested() { return s_terminationRequested; }

}  // namespace render
