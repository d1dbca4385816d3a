// CrashUpload: the two crash server endpoints (derived from the router URL) and their HTTP posts.
#pragma once

#include <cstddef>
#include <string>

namespace patcher {
class TransferStop;
}

namespace crash {

class CrashUpload {
public:
    static constexpr const char* kArchivePath = "/minidump_ver2.php";
    static constexpr const char* kLuaReportPath = "/luadump_ver2.php";
    static constexpr const char* kArchiveContentType = "application/x-gtar";
    // A crash server that cannot be reached gives up sooner than a content server: nothing waits for
    // the post, and what it did not take is sent again next time. Beyond the connection, the transport
    // settings' low-speed limit ends a post that stalls.
    static constexpr long kConnectTimeoutMs = 5000;

    // routerUrl with everything from its first "/version" on replaced by replacement; empty when the
    // router URL holds no "/version".
    static std::string EndpointUrl(const std::string& routerUrl, const char* replacement);
    static std::string ArchiveUrl(const std::string& routerUrl) { return EndpointUrl(routerUrl, kArchivePath); }
    static std::string LuaReportUrl(const std::string& routerUrl) { return EndpointUrl(routerUrl, kLuaReportPath); }

    // Posts text as the request body, its length announced in advance. Returns the HTTP status, or 0
    // when the URL was refused, no answer came or stop (when given) was requested.
    static long PostLuaReport(const std::string& url, const std::string& text, patcher::TransferStop* stop = nullptr);
    // Posts the multipart form "package" (text) + "dumpfile" (the archive file). Same result as above.
    static long PostArchive(const std::string& url, const std::string& packageName, const std::string& archivePath,
                            patcher::TransferStop* stop = nullptr);

    static bool IsSuccess(long status) { return status >= 200 && status < 300; }

    // The read callback of PostLuaReport; state is a ReportState.
    struct ReportState {
        const char* text;
        size_t total;
        size_t offset;
    };
    static size_t ReadReportChunk(char* destination, size_t size, size_t count, void* state);
};

}  // namespace crash
