// ScriptWatch: notices a saved change under the development scripts folder and restarts the game with
// the new scripts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace app {

// The files under a folder by their size and modification time; changed() compares with the last look.
class ScriptFolderSnapshot {
public:
    explicit ScriptFolderSnapshot(std::string folder);

    // True when a file's size or time differs, or a file came or went, since the last call (or the
    // construction). Takes the new state either way.
    bool changed();
    const std::string& folder() const { return m_folder; }

    // A folder tree larger than this is looked at only this far: each look stays bounded.
    static constexpr size_t kMaxEntries = 20000;

private:
    using Files = std::map<std::string, std::pair<std::uintmax_t, std::int64_t>>;
    Files take() const;

    std::string m_folder;
    Files m_files;
};

class ScriptWatch {
public:
    // At most this often the folder is looked at, on the GL thread.
    static constexpr std::chrono::milliseconds kPollInterval{250};

    // Starts watching the scripts folder of the settings when they ask for it (--watch): the director
    // calls poll after each drawn scene. A second start watches anew.
    static void StartIfAsked();
    static void Stop();
    // Whether a watch runs: a script error then waits for the next change instead of restarting at once.
    static bool Running();
    // Looks at the folder when the interval has passed; on a change, restarts at the patch scene.
    static void Poll();

private:
    struct State;
    static std::unique_ptr<State>& state();
};

}  // namespace app
