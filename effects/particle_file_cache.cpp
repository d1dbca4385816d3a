// The parsed particle files of the process, by full path.
#include "particle_file_cache.h"

#include <unordered_map>

#include "engine/file_utils.h"
#include "engine/log.h"
#include "engine/plist.h"

namespace effects {

const engine::Value* ParticleFileCache::dictionaryFor(const std::string& fullPath) {
    // Node-based: the addresses handed out stay valid as the map grows.
    static std::unordered_map<std::string, engine::Value> cache;
    const auto found = cache.find(fullPath);
    if (found != cache.end()) return &found->second;
    const engine::FileData data = engine::FileUtils::getInstance()->getFileData(fullPath);
    engine::Value dictionary = data ? engine::parsePlist(data.data(), data.size()) : engine::Value();
    if (!dictionary.isDictionary()) {
        engine::log("VeskParticleSystem: '%s' is not a readable particle file", fullPath.c_str());
        return nullptr;
    }
    return &cache.emplace(fullPath, std::move(dictionary)).first->second;
}

}  // namespace effects
