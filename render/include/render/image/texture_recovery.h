// Texture memory recovery: when a texture file that exists cannot be loaded, every cached image that nothing
// else holds is freed and the load tried once more; a second failure gives the empty texture and asks the
// application to finish.
#pragma once

#include <string>

namespace engine {
class Texture2D;
}

namespace render {

// The empty file left in the writable folder by every recovery that succeeded.
constexpr const char* kRecoveryMarkerName = "RecoveredFromNullTexture";

// Installs recoverTextureLoad as the texture cache's load-failure handler. Once at start-up, on the GL thread.
void installTextureRecovery();

// The handler: frees the texture cache's unused textures and the render catalogues' unused parts, then
// retries the load of path (fullPath is its full path). On success it writes the marker and returns the
// texture; on failure it returns the cache's shared transparent texture (nullptr without a GL context) and,
// the first time in the process, asks the activity to finish. GL thread only.
engine::Texture2D* recoverTextureLoad(const std::string& path, const std::string& fullPath);

// Whether a failed recovery has asked the activity to finish; it asks once per process.
bool isTerminationRequested();

}  // namespace render
