// The patch run's crash upload step: packs each minidump with its Lua report, posts the archive, and
// keeps what the crash server did not take for the next run.
#include "crash/crash_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "crash_report.h"
#include "crash_upload.h"
#include "engine/file_utils.h"
#include "engine/log.h"
#include "patcher/transport_policy.h"
#include "patcher/vesk_patcher.h"
#include "tar_gzip_writer.h"

namespace crash {

namespace {

using engine::endsWith;

constexpr const char* kArchiveName = "crashdump.tar.gz";
constexpr const char* kMinidumpSuffix = ".dmp";
// Regular file, read/write/execute for everyone (octal 100777), as the crash server expects.
constexpr unsigned kEntryMode = 33279;
// A minidump is written before its report: one without a report is left alone this long, in case the
// dump callback is still writing the report beside it.
constexpr std::time_t kUnpairedGraceSeconds = 60;

std::time_t modificationTime(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) engine::log("[CrashUpload] cannot delete %s", path.c_str());
}

// Builds the archive of one minidump and its report; false when the archive could not be created.
bool buildArchive(const std::string& folder, const std::string& dump, const std::string& report,
                  const std::string& archive) {
    CrashDumpUtils::TarGZipArchiveWriter writer(archive);
    if (!writer.isOpen()) return false;
    // A short entry still leaves an archive worth sending: the server keeps what arrived.
    if (!writer.AddToArchive(folder + dump, dump, kEntryMode)) engine::log("[CrashUpload] short entry %s", dump.c_str());
    if (!writer.AddToArchive(folder + report, report, kEntryMode)) {
        engine::log("[CrashUpload] short entry %s", report.c_str());
    }
    return writer.Close();
}

}  // namespace

size_t BoundDumpFolder(const std::string& folder) {
    struct Crash {
        timespec time;
        std::string dump;
        long long bytes;
    };
    std::vector<std::string> names;
    patcher::GetFileList(folder, names, "", false);
    std::vector<Crash> crashes;
    for (const std::string& name : names) {
        if (!endsWith(name, kMinidumpSuffix)) continue;
        struct stat dump;
        if (::stat((folder + name).c_str(), &dump) != 0 || !S_ISREG(dump.st_mode)) continue;
        struct stat report;
        const long long reportBytes =
            ::stat((folder + name + kReportFileSuffix).c_str(), &report) == 0 ? report.st_size : 0;
        crashes.push_back(Crash{dump.st_mtim, name, static_cast<long long>(dump.st_size) + reportBytes});
    }
    // Newest first; the same time falls back on the name, so the order never depends on the listing.
    std::sort(crashes.begin(), crashes.end(), [](const Crash& a, const Crash& b) {
        if (a.time.tv_sec != b.time.tv_sec) return a.time.tv_sec > b.time.tv_sec;
        if (a.time.tv_nsec != b.time.tv_nsec) return a.time.tv_nsec > b.time.tv_nsec;
        return a.dump > b.dump;
    });
    long long bytes = 0;
    size_t kept = 0;
    for (; kept < crashes.size(); ++kept) {
        if (kept > 0 && (kept == kMaxDumpFolderCrashes || bytes + crashes[kept].bytes > kMaxDumpFolderBytes)) break;
        bytes += crashes[kept].bytes;
    }
    for (size_t i = kept; i < crashes.size(); ++i) {
        engine::log("[CrashUpload] the dump folder is full, dropping %s", crashes[i].dump.c_str());
        removeFile(folder + crashes[i].dump + kReportFileSuffix);
        removeFile(folder + crashes[i].dump);
    }
    return crashes.size() - kept;
}

int SendCrashDumps(const std::string& folder, const std::string& packageName, const std::string& routerUrl,
                   patcher::TransferStop* stop) {
    if (folder.empty()) return 0;
    std::vector<std::string> names;
    patcher::GetFileList(folder, names, "", false);
    std::sort(names.begin(), names.end());

    const std::string url = CrashUpload::ArchiveUrl(routerUrl);
    const std::string archive = folder + kArchiveName;
    const std::time_t now = std::time(nullptr);
    bool keptSome = false;
    int posted = 0;
    for (const std::string& dump : names) {
        if (stop && stop->requested()) break;
        if (!endsWith(dump, kMinidumpSuffix)) continue;
        const std::string report = dump + kReportFileSuffix;
        if (!std::binary_search(names.begin(), names.end(), report)) {
            if (now - modificationTime(folder + dump) < kUnpairedGraceSeconds) continue;
            // The crash died before its report was written, or the report could not be: the crash still
            // goes up, in the archive's usual two members, with a report that says so.
            const unsigned long dumpTime = static_cast<unsigned long>(modificationTime(folder + dump));
            if (!WriteReportFile(folder + report, GetLostReportString(dumpTime))) {
                engine::log("[CrashUpload] cannot write the lost report of %s, kept for the next run", dump.c_str());
                continue;
            }
            engine::log("[CrashUpload] %s lost its report; a report made now goes with it", dump.c_str());
        }
        long status = 0;
        if (!url.empty() && buildArchive(folder, dump, report, archive)) {
            status = CrashUpload::PostArchive(url, packageName, archive, stop);
        }
        ::unlink(archive.c_str());
        if (CrashUpload::IsSuccess(status)) {
            removeFile(folder + report);
            removeFile(folder + dump);
            ++posted;
        } else {
            engine::log("[CrashUpload] crash upload of %s failed (status %ld), kept for the next run", dump.c_str(),
                        status);
            keptSome = true;
        }
    }

    // What waits for the next run stays within the folder's bounds.
    if (keptSome) BoundDumpFolder(folder);
    return posted;
}

}  // namespace crash
