// The parsed particle files of the process, by full path: each file is read and parsed once, then shared by
// every particle system made from it.
#pragma once

#include <string>

#include "engine/value.h"

namespace effects {

class ParticleFileCache {
public:
    // The dictionary of the file at fullPath (already resolved through the file utilities), read and cached
    // on first use; nullptr (with a log line) when the file cannot be read or is not a dictionary, which is
    // not cached, so a file that appears later is read then. GL thread only; entries are never dropped, so
    // the pointer stays valid.
    static const engine::Value* dictionaryFor(const std::string& fullPath);
};

}  // namespace effects
