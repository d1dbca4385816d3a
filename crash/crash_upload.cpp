// CrashUpload: endpoint derivation and the libcurl posts, under the game's transport rules.
#include "crash_upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "engine/log.h"
#include "patcher/transport_policy.h"

namespace crash {

namespace {

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl's progress callback: nonzero ends the transfer.
int abortWhenSet(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// A handle for url with the transport rules and the crash time limits; null when the rules refuse url.
Handle openHandle(const std::string& url, long totalTimeoutMs) {
    Handle handle(nullptr, &curl_easy_cleanup);
    std::string reason;
    if (!patcher::TransportPolicy::checkUrl(url, &reason)) {
        engine::log("[CrashUpload] refused %s: %s", url.c_str(), reason.c_str());
        return handle;
    }
    patcher::TransportPolicy::globalInit();
    handle.reset(curl_easy_init());
    if (!handle) return handle;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    patcher::TransportPolicy::apply(h, url);
    // The policy's limit is for content downloads; a crash post never gets longer than its own.
    const long policyTimeout = patcher::TransportPolicy::settings().timeoutMs;
    const long timeout = policyTimeout > 0 ? std::min(policyTimeout, totalTimeoutMs) : totalTimeoutMs;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(CrashUpload::kConnectTimeoutMs, timeout));
    // Posts run on worker threads: no SIGALRM-based name lookup timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discardBody);
    return handle;
}

long perform(CURL* handle, const std::string& url) {
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    else engine::log("[CrashUpload] post to %s failed: %s", url.c_str(), curl_easy_strerror(result));
    return status;
}

}  // namespace

std::string CrashUpload::EndpointUrl(const std::string& routerUrl, const char* replacement) {
    const size_t at = routerUrl.find("/version");
    if (at == std::string::npos) return std::string();
    return routerUrl.substr(0, at) + replacement;
}

size_t CrashUpload::ReadReportChunk(char* destination, size_t size, size_t count, void* state) {
    ReportState* report = static_cast<ReportState*>(state);
    const size_t room = size * count;
    const size_t left = report->total - report->offset;
    const size_t n = std::min(room, left);
    std::copy(report->text + report->offset, report->text + report->offset + n, destination);
    report->offset += n;
    return n;
}

long CrashUpload::PostLuaReport(const std::string& url, const std::string& text, const std::atomic<bool>* abort) {
    Handle handle = openHandle(url, kReportTimeoutMs);
    if (!handle) return 0;
    ReportState state{text.data(), text.size(), 0};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &CrashUpload::ReadReportChunk);
    curl_easy_setopt(h, CURLOPT_READDATA, &state);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    if (abort) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abortWhenSet);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    return perform(h, url);
}

long CrashUpload::PostArchive(const std::string& url, const std::string& packageName,
                              const std::string& archivePath) {
    Handle handle = openHandle(url, kArchiveTimeoutMs);
    if (!handle) return 0;
    CURL* h = handle.get();
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(h), &curl_mime_free);
    if (!form) return 0;
    curl_mimepart* package = curl_mime_addpart(form.get());
    curl_mime_name(package, "package");
    curl_mime_data(package, packageName.c_str(), packageName.size());
    curl_mimepart* dump = curl_mime_addpart(form.get());
    curl_mime_name(dump, "dumpfile");
    if (curl_mime_filedata(dump, archivePath.c_str()) != CURLE_OK) {
        engine::log("[CrashUpload] cannot read %s", archivePath.c_str());
        return 0;
    }
    curl_mime_type(dump, kArchiveContentType);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    return perform(h, url);
}

}  // namespace crash
