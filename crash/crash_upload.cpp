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

// Returning the full byte count tells libcurl the data was taken; a smaller count would fail the
// transfer, and with no callback at all libcurl would write the server's answer to stdout.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// A handle for url with the transport rules and the crash connect timeout; null when the rules refuse url.
Handle openHandle(const std::string& url) {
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
    // The policy goes on before the options below, because a later curl_easy_setopt replaces an
    // earlier value of the same option.
    patcher::TransportPolicy::apply(h, url);
    // The policy's connect timeout is for content downloads; a crash post never waits longer than its own.
    const long policyConnect = patcher::TransportPolicy::settings().connectTimeoutMs;
    // The smaller limit wins: a policy value of 2000 stays 2000 and 30000 becomes 5000. Zero or
    // less also becomes 5000, since libcurl reads 0 as its own, much longer default.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     policyConnect > 0 ? std::min(policyConnect, CrashUpload::kConnectTimeoutMs)
                                       : CrashUpload::kConnectTimeoutMs);
    // Posts run on worker threads: no SIGALRM-based name lookup timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discardBody);
    return handle;
}

long perform(CURL* handle, const std::string& url, patcher::TransferStop* stop) {
    const CURLcode result = patcher::TransportPolicy::perform(handle, stop);
    // Stays 0 when the transfer fails, which IsSuccess rejects like any status outside 200 to 299.
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    else engine::log("[CrashUpload] post to %s failed: %s", url.c_str(), curl_easy_strerror(result));
    return status;
}

}  // namespace

// With kArchivePath, "router/game/version?x=1" becomes "router/game/minidump_ver2.php": the query
// goes along with the rest of the tail.
std::string CrashUpload::EndpointUrl(const std::string& routerUrl, const char* replacement) {
    const size_t at = routerUrl.find("/version");
    if (at == std::string::npos) return std::string();
    return routerUrl.substr(0, at) + replacement;
}

// libcurl calls this repeatedly, and offset carries the position between calls. With 4096 bytes of
// room, a 10000-byte report goes out as 4096, 4096 and 1808; a further call returns 0, the end of
// the body. As n never exceeds left, offset cannot pass total and the subtraction cannot wrap.
size_t CrashUpload::ReadReportChunk(char* destination, size_t size, size_t count, void* state) {
    ReportState* report = static_cast<ReportState*>(state);
    const size_t room = size * count;
    const size_t left = report->total - report->offset;
    const size_t n = std::min(room, left);
    std::copy(report->text + report->offset, report->text + report->offset + n, destination);
    report->offset += n;
    return n;
}

long CrashUpload::PostLuaReport(const std::string& url, const std::string& text, patcher::TransferStop* stop) {
    Handle handle = openHandle(url);
    if (!handle) return 0;
    // Holds a pointer into text, not a copy, so text must stay unchanged until perform returns.
    ReportState state{text.data(), text.size(), 0};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &CrashUpload::ReadReportChunk);
    curl_easy_setopt(h, CURLOPT_READDATA, &state);
    // Without this size libcurl would not know the length of a body that comes from a read
    // callback. It must equal state.total.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    return perform(h, url, stop);
}

long CrashUpload::PostArchive(const std::string& url, const std::string& packageName,
                              const std::string& archivePath, patcher::TransferStop* stop) {
    Handle handle = openHandle(url);
    if (!handle) return 0;
    CURL* h = handle.get();
    // Declared after handle, so it is destroyed first, and only once the transfer that reads it is
    // over.
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(h), &curl_mime_free);
    if (!form) return 0;
    curl_mimepart* package = curl_mime_addpart(form.get());
    curl_mime_name(package, "package");
    curl_mime_data(package, packageName.c_str(), packageName.size());
    curl_mimepart* dump = curl_mime_addpart(form.get());
    curl_mime_name(dump, "dumpfile");
    // Only the path is attached here; libcurl reads the contents during the transfer, so the
    // archive must stay in place until perform returns.
    if (curl_mime_filedata(dump, archivePath.c_str()) != CURLE_OK) {
        engine::log("[CrashUpload] cannot read %s", archivePath.c_str());
        return 0;
    }
    curl_mime_type(dump, kArchiveContentType);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    return perform(h, url, stop);
}

}  // namespace crash
