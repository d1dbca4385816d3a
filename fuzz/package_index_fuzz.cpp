// libFuzzer target: arbitrary bytes as the game package, read through the file utilities' index into the patch store.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/file_utils.h"
#include "engine/log.h"
#include "patcher/content_names.h"
#include "patcher/vesk_patcher.h"

namespace {

// Removes a folder tree; the copies of one input must not be found by the next.
void removeTree(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    std::vector<std::string> entries;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") entries.push_back(name);
        }
        ::closedir(dir);
    }
    for (const std::string& name : entries) removeTree(path + "/" + name);
    ::rmdir(path.c_str());
}

// Packages go into root, the writable folder is root/data: after a run, data may hold only patch/.
struct Sandbox {
    std::string root;
    std::string writable;
    Sandbox() {
        char pattern[] = "/tmp/package-index-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        root = made;
        writable = root + "/data/";
        if (::mkdir(writable.c_str(), 0700) != 0) std::abort();
        engine::FileUtils::getInstance()->setWritablePath(writable);
        patcher::VeskPatcher::GetInstance()->Init({});
    }
    ~Sandbox() { removeTree(root); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every rejected input logs a line; printing them would drown the fuzzer's own output.
    static const bool quiet = (engine::setLogSink([](const std::string&) {}), true);
    (void)quiet;
    static Sandbox sandbox;
    static unsigned long long counter = 0;

    // The file utilities index one package path once: each input gets a new name.
    const std::string package = sandbox.root + "/game-" + std::to_string(counter++) + ".apk";
    if (FILE* out = std::fopen(package.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    engine::FileUtils* files = engine::FileUtils::getInstance();
    files->setResourcePath(package);

    patcher::VeskPatcher* store = patcher::VeskPatcher::GetInstance();
    store->ClearVersionTable();
    std::vector<std::string> names;
    store->GetBundledFileList(names);
    store->ProcessList(names, -1);

    for (const std::string& name : names) {
        std::string key;
        int32_t version = 0;
        if (!patcher::ParseNumberedName(name, key, version)) continue;
        if (patcher::NumberedName(key, version) != name) __builtin_trap();
        std::string out;
        // Only safe names enter the table; what resolves is a package-relative name inside the package.
        if (store->MakeFullPath(key, out) && (!patcher::IsSafeContentName(name) || !patcher::IsSafeContentName(out)))
            __builtin_trap();
    }

    // Copies land in the patch folder only, whatever names the package holds.
    store->UnzipFilesFromResource("", true);
    std::vector<std::string> written;
    patcher::GetFileList(sandbox.writable, written, "", true);
    for (const std::string& path : written) {
        if (path.compare(0, 6, "patch/") != 0) __builtin_trap();
    }
    removeTree(sandbox.writable + "patch");
    ::unlink(package.c_str());
    return 0;
}
