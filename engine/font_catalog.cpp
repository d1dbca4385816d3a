// Font name lookup over FileUtils and the font folders, and the per-file FreeType face cache.
#include "engine/font_catalog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "engine/file_utils.h"
#include "engine/log.h"

namespace engine {

namespace {

// Resolves font names to file paths and opens those files as FreeType faces; a caller passes the
// path from pathForFontName on to faceForFile. Names with a font extension go through FileUtils
// first, and both kinds of name are then matched against listings of the font folders, which are
// read once and reused. Faces are cached by full path together with the bytes they were opened
// from. The catalog owns them, so callers must not free a face, and destroyInstance makes every
// face handed out invalid.
FontCatalog* g_instance = nullptr;

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool hasFontExtension(const std::string& name) {
    const std::string lower = lowercase(name);
    auto endsWith = [&lower](const char* suffix) {
        const size_t n = std::char_traits<char>::length(suffix);
        // The strict comparison rejects a name that is nothing but the extension: ".ttf" has 4
        // characters, which is not more than 4.
        return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return endsWith(".ttf") || endsWith(".otf");
}

// Family names and file stems written in different ways compare equal: "DejaVu Sans Bold" ~ "DejaVuSans-Bold".
std::string familyKey(const std::string& name) {
    std::string key;
    for (unsigned char c : name) {
        if (c == ' ' || c == '-' || c == '_') continue;
        key.push_back(static_cast<char>(std::tolower(c)));
    }
    return key;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& fileName) {
    const size_t dot = fileName.find_last_of('.');
    // Only the last dot counts, so "a.b.ttf" gives "a.b".
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

}  // namespace

FontCatalog* FontCatalog::getInstance() {
    // Built on first use. After destroyInstance the next call makes a new catalog with empty
    // caches and the default folder, so folders set earlier must be set again.
    if (!g_instance) g_instance = new FontCatalog();
    return g_instance;
}

void FontCatalog::destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

FontCatalog::FontCatalog() : m_folders{kSystemFontFolder} {
    if (FT_Error error = FT_Init_FreeType(&m_library)) {
        log("FontCatalog: FreeType cannot start (error %d)", static_cast<int>(error));
        // With a null library, names can still be resolved to paths, but faceForFile returns
        // nullptr for every file.
        m_library = nullptr;
    }
}

FontCatalog::~FontCatalog() {
    // The order matters: each face is closed while its bytes are still in the map, and the library
    // goes last because FT_Done_FreeType would itself free faces that are still open.
    for (auto& entry : m_faces) FT_Done_Face(entry.second->face);
    m_faces.clear();
    if (m_library) FT_Done_FreeType(m_library);
}

void FontCatalog::setFontFolders(std::vector<std::string> folders) {
    m_folders = std::move(folders);
    // The next lookup reads the folders again, even if the list is the same, so this call also
    // picks up newly added files. Loaded faces are kept.
    m_folderFiles.clear();
}

const std::vector<std::string>& FontCatalog::folderFiles(const std::string& folder) {
    auto found = m_folderFiles.find(folder);
    if (found != m_folderFiles.end()) return found->second;
    std::vector<std::string> files;
    std::error_code error;
    // The error_code overloads keep a missing or unreadable folder from throwing; the loop just
    // ends. Whatever was found by then, even an empty list, is cached until setFontFolders is
    // called.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        if (hasFontExtension(path) && it->is_regular_file(error)) files.push_back(path);
    }
    // Directory order differs between machines; the first match must not.
    std::sort(files.begin(), files.end());
    // References to unordered_map values survive later insertions, so the returned list stays
    // valid until setFontFolders clears the map.
    return m_folderFiles.emplace(folder, std::move(files)).first->second;
}

// The key must already be in the form compared here: a lower-case file name when byFileName is
// true, otherwise the result of familyKey. Earlier folders win over later ones, and within a
// folder the first path in sorted order wins.
std::string FontCatalog::findInFolders(const std::string& key, bool byFileName) {
    for (const std::string& folder : m_folders) {
        for (const std::string& path : folderFiles(folder)) {
            const std::string name = baseName(path);
            if (byFileName ? lowercase(name) == key : familyKey(stem(name)) == key) return path;
        }
    }
    return std::string();
}

std::string FontCatalog::pathForFontName(const std::string& fontName) {
    if (hasFontExtension(fontName)) {
        FileUtils* files = FileUtils::getInstance();
        const std::string fullPath = files->fullPathForFilename(fontName);
        if (files->isFileExist(fullPath)) return fullPath;
        // The folders are searched by bare name, so "fonts/Title.TTF" looks for "title.ttf" in
        // each of them.
        const std::string inFolders = findInFolders(lowercase(baseName(fontName)), true);
        if (!inFolders.empty()) return inFolders;
        // A file asked for by name is that file: another font in its place would hide the mistake.
        log("FontCatalog: the font file '%s' does not exist", fontName.c_str());
        return std::string();
    } else if (!fontName.empty()) {
        const std::string inFolders = findInFolders(familyKey(fontName), false);
        if (!inFolders.empty()) return inFolders;
    }
    // An empty name comes straight here. The fallback is looked up on each such call; only the log
    // line is limited to once per name.
    const std::string fallback = findInFolders(familyKey(kFallbackFontName), false);
    if (m_reportedUnknownNames.insert(fontName).second) {
        if (fallback.empty()) {
            log("FontCatalog: no font file for '%s', and the fallback font %s is missing too", fontName.c_str(),
                kFallbackFontName);
        } else {
            log("FontCatalog: no font file for '%s', using %s", fontName.c_str(), kFallbackFontName);
        }
    }
    return fallback;
}

FT_Face FontCatalog::faceForFile(const std::string& fullPath) {
    auto found = m_faces.find(fullPath);
    if (found != m_faces.end()) return found->second->face;
    if (!m_library || fullPath.empty()) return nullptr;

    auto loaded = std::make_unique<LoadedFace>();
    FileData data = FileUtils::getInstance()->getFileData(fullPath);
    if (!data) {
        log("FontCatalog: cannot read the font file %s", fullPath.c_str());
        return nullptr;
    }
    // The bytes move into their final owner before FreeType gets a pointer to them. LoadedFace
    // lives on the heap, so moving the unique_ptr into the map later leaves that buffer where it
    // is.
    loaded->bytes = std::move(data.bytes);
    const FT_Error error = FT_New_Memory_Face(m_library, loaded->bytes.data(),
                                              static_cast<FT_Long>(loaded->bytes.size()), 0, &loaded->face);
    if (error) {
        log("FontCatalog: %s is damaged or not a font (FreeType error %d)", fullPath.c_str(), static_cast<int>(error));
        return nullptr;
    }
    // Labels size their text freely and look characters up by Unicode code point.
    const char* problem = nullptr;
    if (!FT_IS_SCALABLE(loaded->face)) {
        problem = "has no scalable outlines";
    } else if (FT_Select_Charmap(loaded->face, FT_ENCODING_UNICODE) != 0) {
        problem = "has no Unicode character map";
    } else if (FT_Set_Char_Size(loaded->face, 0, 12 * 64, 72, 72) != 0) {
        // The trial size is 12 * 64 = 768 in units of 1/64 point; at 72 dpi a point is one pixel,
        // so this asks for 12 pixels.
        problem = "cannot be sized";
    }
    if (problem) {
        log("FontCatalog: the font %s %s", fullPath.c_str(), problem);
        // LoadedFace does not close its face by itself, so this must happen before the return
        // frees the bytes.
        FT_Done_Face(loaded->face);
        return nullptr;
    }
    // Taken before the move, which leaves loaded null.
    FT_Face face = loaded->face;
    m_faces.emplace(fullPath, std::move(loaded));
    return face;
}

}  // namespace engine
