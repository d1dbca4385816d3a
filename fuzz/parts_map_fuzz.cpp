// libFuzzer target: the texts of object and simple-object part images. The first byte picks totalParts and
// whether variants are read; the rest is the atlas text, then after the first zero byte the parts map. Every
// quad must come from a line that had room for it, and every image index must be a variant of its own layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "render/character/motion_info.h"
#include "render/object/object_atlas_text.h"
#include "render/object/vesk_simple_object_system.h"

namespace {

// An image index names a variant 0..totalParts-1 of a layer the resolver handed out.
void checkImageIndex(render::ImageIndex image, int32_t layer, int totalParts, size_t layerCount) {
    if (layer < 0 || static_cast<size_t>(layer) >= layerCount) __builtin_trap();
    const render::ImageIndex variant = image - static_cast<render::ImageIndex>(layer) * totalParts;
    if (variant < 0 || variant >= totalParts) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int totalParts = data[0] & 0x3f;
    const bool withVariants = (data[0] & 0x40) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    const std::string atlasText = rest.substr(0, zero);
    const std::string partsMap = zero == std::string::npos ? std::string() : rest.substr(zero + 1);

    // The object reader: a region takes a line of at least seven fields (six commas).
    size_t lines = 1;
    for (char c : atlasText) lines += c == '\n';
    if (render::readObjectAtlasText(atlasText).size() > lines) __builtin_trap();

    std::unordered_map<std::string, int32_t> layers;
    const render::LayerNameResolver resolve = [&layers](const std::string& name) {
        return layers.emplace(name, static_cast<int32_t>(layers.size())).first->second;
    };
    render::VeskSimpleObjectInfo* info = render::VeskSimpleObjectInfo::create(nullptr);
    const size_t left = info->readAtlasText(atlasText, withVariants, totalParts, 64, 32, resolve);
    if (left + info->getLayers().size() > lines) __builtin_trap();
    for (const auto& entry : info->getQuads()) {
        // The quad's layer is the one whose range holds the index.
        if (totalParts <= 0) __builtin_trap();
        const int32_t layer = static_cast<int32_t>(entry.first / totalParts);
        if (info->getLayers().count(layer) == 0) __builtin_trap();
        checkImageIndex(entry.first, layer, totalParts, layers.size());
    }
    const size_t layersAfterAtlas = layers.size();

    const render::PartsMapReading reading = info->readPartsMap(partsMap, totalParts, resolve);
    if (!reading.parseError.empty() || reading.rootNotObject) {
        // Nothing read: no layer named.
        if (layers.size() != layersAfterAtlas) __builtin_trap();
    }
    for (int part = -1; part <= totalParts; ++part) {
        for (const auto& layer : layers) {
            const std::optional<render::ImageIndex> image = info->partImage(part, layer.second);
            if (!image) continue;
            if (part < 0 || part >= totalParts) __builtin_trap();
            checkImageIndex(*image, layer.second, totalParts, layers.size());
        }
    }
    info->release();
    return 0;
}
