// The font catalog: font names resolved to font files, and the FreeType faces loaded from them.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace engine {

// Used on the GL thread only, like the labels that draw with its faces.
class FontCatalog {
public:
    // Unknown names are drawn with this family.
    static constexpr const char* kFallbackFontName = "DejaVu Sans";
    // The folder of the system's DejaVu fonts, searched by default.
    static constexpr const char* kSystemFontFolder = "/usr/share/fonts/truetype/dejavu";

    static FontCatalog* getInstance();
    // Drops every face, the FreeType library and the instance itself.
    static void destroyInstance();

    // Folders searched for font names, in order.
    void setFontFolders(std::vector<std::string> folders);
    const std::vector<std::string>& getFontFolders() const { return m_folders; }

    // The full path of the file a font name stands for:
    // - a name ending in ".ttf" or ".otf" is a file, through FileUtils (package or disk) when it exists there,
    //   else looked for by its file name in the font folders; "" (with a log line) when it is in neither;
    // - any other name is matched against the file names of the font folders, ignoring case, spaces, '-'
    //   and '_' ("DejaVu Sans Bold" finds DejaVuSans-Bold.ttf);
    // - such a name found nowhere stands for kFallbackFontName, with one log line per such name, and gives
    //   "" when not even the fallback font can be found.
    std::string pathForFontName(const std::string& fontName);

    // The face of a font file, loaded once per file and kept for the process; nullptr (with a log line) when
    // the file cannot be read or is not a usable font. A failure is not remembered: the file may be replaced.
    FT_Face faceForFile(const std::string& fullPath);
    size_t loadedFaceCount() const { return m_faces.size(); }

    FontCatalog(const FontCatalog&) = delete;
    FontCatalog& operator=(const FontCatalog&) = delete;

private:
    struct LoadedFace {
        std::vector<unsigned char> bytes;  // FreeType reads memory faces in place: kept as long as the face
        FT_Face face = nullptr;
    };

    FontCatalog();
    ~FontCatalog();
    // The path of the first font-folder file whose key matches; "" when none does.
    std::string findInFolders(const std::string& key, bool byFileName);
    const std::vector<std::string>& folderFiles(const std::string& folder);

    FT_Library m_library = nullptr;
    std::vector<std::string> m_folders;
    std::unordered_map<std::string, std::vector<std::string>> m_folderFiles;  // folder → its font files
    std::unordered_map<std::string, std::unique_ptr<LoadedFace>> m_faces;    // full path → face
    std::set<std::string> m_reportedUnknownNames;
};

}  // namespace engine
