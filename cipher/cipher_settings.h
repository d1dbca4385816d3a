// CipherSettings: the packet cipher's substitution table and initial key word, shared with the game server.
//
// Both values are part of the wire format: client and server must use the same ones. The defaults
// live in cipher_settings.cpp and nowhere else. To use other values, either
//   - call CipherSettings::loadFile(name) at start-up with a property list resolved through
//     FileUtils (a package resource, a patched file or an absolute path) of the form
//       <dict>
//         <key>table</key>      <data>...256 bytes, base64...</data>
//         <key>initialKey</key> <integer>305419896</integer>   (-2147483648 .. 4294967295)
//       </dict>
//   - or call CipherSettings::install(settings) with values made in code.
// Packets already on their way keep the settings they started with; later calls use the new ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct CipherSettings {
    static constexpr size_t kTableSize = 256;

    std::array<uint8_t, kTableSize> table{};
    uint32_t initialKey = 0;

    // The project's values.
    static const CipherSettings& defaults();
    // The values in force. The reference stays valid for the life of the process, even after an
    // install replaces them.
    static const CipherSettings& current();
    // Puts values in force for every later cipher call, on any thread.
    static void install(const CipherSettings& settings);
    static void restoreDefaults();
    // Reads and installs the property list described above. A file that cannot be read, or that lacks
    // either value or holds a wrong one, changes nothing; the reason goes to *error when given.
    static bool loadFile(const std::string& name, std::string* error = nullptr);
};
