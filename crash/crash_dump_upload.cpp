// The patch run's crash upload step: packs each minidump with its Lua report, posts the archive, and
// keeps what the crash server did not take for the next run.
#include "crash/crash_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <utility>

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
constexpr const char* kReportSuffix = ".luadump";
// Regular file, read/write/execute for everyone (octal 100777), as the crash server expects.
constexpr unsigned kEntryMode = 33279;
// Crashes whose upload failed are kept for the next run, but no more than this many, so that a device
// that never reaches the crash server does not fill up.
constexpr size_t kMaxPendingCrashes = 10;
// A minidump is written before its report: one without a report is left alone this long, in case the
// dump callback is still writing the report beside it.
constexpr std::time_t kUnpairedGraceSeconds = 60;

std::time_t modificationTime(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) engine::log("[CrashUpload] cannot delete %s", path.c_str());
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

int SendCrashDumps(const std::string& folder, const std::string& packageName, const std::string& routerUrl,
                   patcher::TransferStop* stop) {
    if (folder.empty()) return 0;
    std::vector<std::string> names;
    patcher::GetFileList(folder, names, "", false);
    std::sort(names.begin(), names.end());

    const std::string url = CrashUpload::ArchiveUrl(routerUrl);
    const std::string archive = folder + kArchiveName;
    const std::time_t now = std::time(nullptr);
    std::vector<std::pair<std::time_t, std::string>> pending;
    int posted = 0;
    for (const std::string& dump : names) {
        if (stop && stop->requested()) break;
        if (!endsWith(dump, kMinidumpSuffix)) continue;
        const std::string report = dump + kReportSuffix;
        if (!std::binary_search(names.begin(), names.end(), report)) {
            if (now - modificationTime(folder + dump) >= kUnpairedGraceSeconds) removeFile(folder + dump);
            continue;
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
            pending.emplace_back(modificationTime(folder + dump), dump);
        }
    }

    if (pending.size() > kMaxPendingCrashes) {
        std::sort(pending.begin(), pending.end());
        for (size_t i = 0; i < pending.size() - kMaxPendingCrashes; ++i) {
            engine::log("[CrashUpload] too many pending crashes, dropping %s", pending[i].second.c_str());
            removeFile(folder + pending[i].second + kReportSuffix);
            removeFile(folder + pending[i].second);
        }
    }
    return posted;
}

}  // namespace crash
