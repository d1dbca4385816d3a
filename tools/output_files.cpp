// Durable output for the publishing tool: fsync, rename, fsync of the folder; folder creation and removal.
#include "output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/file_utils.h"

namespace tools {

namespace {

// "out/a.bin" gives "out", "a.bin" gives "." and "/a.bin" gives "/", so the result can always be
// opened as a folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Takes the reason from errno, so writeWholeFile builds its message before it closes or unlinks
// anything.
std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool commitFile(const std::string& temporary, const std::string& target, std::string& error) {
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // target's name on incomplete data.
    if (!syncPath(temporary, O_RDONLY)) {
        error = failure("cannot flush", temporary);
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = failure("cannot rename " + temporary + " to", target);
        return false;
    }
    // Without this the rename itself may be lost in a power cut.
    if (!syncPath(folderOf(target), O_RDONLY | O_DIRECTORY)) {
        // By now the target has been replaced, so this failure does not mean that the old file is
        // still there.
        error = failure("cannot flush the folder of", target);
        return false;
    }
    return true;
}

bool writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
    if (!makeFolders(folderOf(path), error)) return false;
    // Next to the target, so that the rename stays within one file system. O_TRUNC below clears
    // what an interrupted run left under this name.
    const std::string temporary = path + ".partial";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failure("cannot create", temporary);
        return false;
    }
    const unsigned char* data = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        // write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at byte
        // 4 with 6 left. An interrupted call is repeated.
        const ssize_t put = ::write(fd, data, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = failure("cannot write", temporary);
            ok = false;
            break;
        }
        data += put;
        left -= static_cast<size_t>(put);
    }
    // A write error can show up as late as close. It is reported only if nothing failed earlier,
    // which keeps the first reason.
    if (::close(fd) != 0 && ok) {
        error = failure("cannot write", temporary);
        ok = false;
    }
    if (ok) ok = commitFile(temporary, path, error);
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool makeFolders(const std::string& path, std::string& error) {
    if (engine::FileUtils::createDirectories(path)) return true;
    error = failure("cannot create the folder", path);
    return false;
}

bool removeTree(const std::string& path) {
    struct stat info;
    // lstat looks at a link itself, so a link to a folder is unlinked below and its target is left
    // alone.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;
    bool ok = true;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The recursive call stands before "&& ok" so that the remaining entries are still
            // deleted after one has failed.
            if (name != "." && name != "..") ok = removeTree(path + "/" + name) && ok;
        }
        ::closedir(dir);
    } else {
        ok = false;
    }
    return ::rmdir(path.c_str()) == 0 && ok;
}

std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::string();
    return resolved;
}

}  // namespace tools
