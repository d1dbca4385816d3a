// libFuzzer target: arbitrary bytes as a zip package, indexed and every entry read whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/zip_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every rejected input logs a line; printing them would drown the fuzzer's own output.
    static const bool quiet = (engine::setLogSink([](const std::string&) {}), true);
    (void)quiet;

    engine::ZipIndex index;
    if (!index.openMemory(data, size)) return 0;
    std::vector<unsigned char> out;
    for (const std::string& name : index.names()) {
        const engine::ZipIndex::Entry* entry = index.find(name);
        if (index.read(name, out) && (!entry || out.size() != entry->uncompressedSize)) __builtin_trap();
    }
    return 0;
}
