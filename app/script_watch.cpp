// ScriptWatch: polls the scripts in the scripts folder by file size and modification time.
#include "script_watch.h"

#include <filesystem>
#include <system_error>

#include "app/app_settings.h"
#include "engine/director.h"
#include "engine/log.h"
#include "patch_scene.h"

namespace fs = std::filesystem;

namespace app {

ScriptFolderSnapshot::ScriptFolderSnapshot(std::string folder) : m_folder(std::move(folder)), m_files(take()) {}

bool ScriptFolderSnapshot::changed() {
    Files now = take();
    const bool different = now != m_files;
    m_files = std::move(now);
    return different;
}

namespace {

// Editors save through files of their own beside the script (sed's and vim's temporaries, swap and lock
// files: "sedAb12Cd", ".main.lua.swp", "4913", ".#main.lua"); only scripts count, so one save restarts once.
bool isScript(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name[0] == '.' || name[0] == '#') return false;
    const std::string extension = path.extension().string();
    return extension == ".lua" || extension == ".luac";
}

}  // namespace

ScriptFolderSnapshot::Files ScriptFolderSnapshot::take() const {
    Files files;
    std::error_code error;
    fs::recursive_directory_iterator it(m_folder, fs::directory_options::skip_permission_denied, error);
    const fs::recursive_directory_iterator end;
    // A file that goes while the folder is read is simply not in this look: the next one sees the rest.
    for (size_t seen = 0; !error && it != end && seen < kMaxEntries; it.increment(error), ++seen) {
        std::error_code entryError;
        // Hidden folders (".git", editors' backup folders) hold no scripts.
        if (it->path().filename().string().rfind('.', 0) == 0 && it->is_directory(entryError)) {
            it.disable_recursion_pending();
            continue;
        }
        if (!isScript(it->path()) || !it->is_regular_file(entryError)) continue;
        const std::uintmax_t size = it->file_size(entryError);
        if (entryError) continue;
        const fs::file_time_type time = it->last_write_time(entryError);
        if (entryError) continue;
        files[it->path().string()] = {size, static_cast<std::int64_t>(time.time_since_epoch().count())};
    }
    return files;
}

struct ScriptWatch::State {
    explicit State(const std::string& folder) : snapshot(folder) {}
    ScriptFolderSnapshot snapshot;
    std::chrono::steady_clock::time_point lastLook = std::chrono::steady_clock::now();
};

std::unique_ptr<ScriptWatch::State>& ScriptWatch::state() {
    static std::unique_ptr<State> current;
    return current;
}

void ScriptWatch::StartIfAsked() {
    if (!AppSettings::watchScripts()) {
        Stop();
        return;
    }
    state() = std::make_unique<State>(AppSettings::scriptsFolder());
    engine::log("scripts: watching %s", state()->snapshot.folder().c_str());
    // One hook for the process: it does nothing while no watch runs.
    static bool hookAdded = false;
    if (!hookAdded) {
        engine::Director::getInstance()->addAfterSceneDrawnHook(&ScriptWatch::Poll);
        hookAdded = true;
    }
}

void ScriptWatch::Stop() { state().reset(); }

bool ScriptWatch::Running() { return state() != nullptr; }

void ScriptWatch::Poll() {
    State* watch = state().get();
    if (!watch) return;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - watch->lastLook < kPollInterval) return;
    watch->lastLook = now;
    if (!watch->snapshot.changed()) return;
    engine::log("scripts changed: restarting");
    PatchScene::RestartWithChangedScripts();
}

}  // namespace app
