// CURLDownloader: the game's one HTTP GET object, into memory or through a write-behind buffer into a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace patcher {

class TransferStop;

class CURLDownloader {
public:
    // Called with a kind ("CRC ERROR") and a detail text.
    using ErrorCallback = std::function<void(const std::string& kind, const std::string& detail)>;

    // Write-behind buffer of a patch slot, and the buffer of the version request and downloaded sprites.
    static constexpr int kPatchBufferSize = 262144;
    static constexpr int kSmallBufferSize = 32768;
    // Largest body accepted; a larger announced or received size ends the transfer. Content-Length comes
    // from the server, so nothing is ever sized from it.
    static constexpr uint64_t kMaxFileBodyBytes = uint64_t(1) << 31;
    static constexpr uint64_t kMaxMemoryBodyBytes = uint64_t(1) << 26;

    // capacity > 0 reserves that many buffer bytes.
    explicit CURLDownloader(int capacity);
    ~CURLDownloader();
    CURLDownloader(const CURLDownloader&) = delete;
    CURLDownloader& operator=(const CURLDownloader&) = delete;

    // Buffer mode. Closes a file left open by an earlier use, restarts counting and the CRC, and puts the
    // transport rules on the handle. False when the rules refuse url (logged); the handle is then set up
    // so that a transfer started anyway fails before connecting.
    bool Init(const std::string& url);
    // File mode into path (opened "wb"); false when the URL is refused or the file did not open.
    bool Init(const std::string& url, const std::string& path);
    // File mode whose completion also needs the body's CRC-32 to equal crc.
    bool Init(const std::string& url, const std::string& path, uint32_t crc);
    bool Init(const std::string& url, const std::string& path, uint32_t crc, ErrorCallback callback);
    void SetErrorCallback(ErrorCallback callback);

    void AddHeader(const std::string& line);
    void ClearHeader();

    // Runs the transfer on the calling thread, then Close(); true when libcurl reported success. A stop
    // set here (it must outlive the downloader's transfers; null: none) ends it early, as a failure.
    bool Download();
    void SetStop(TransferStop* stop) { m_stop = stop; }
    // libcurl's result of the last Download().
    CURLcode GetResult() const { return m_result; }

    // 0 before a response.
    long GetStatusCode() const;
    // The announced body length; -1 when none was announced.
    int64_t GetContentSize() const;
    uint64_t GetReceived() const { return m_received; }
    uint32_t GetCrc() const { return m_runningCrc; }
    const std::string& GetUrl() const { return m_url; }

    // 200, an announced length (0 included) equal to the bytes received, no failed write, and the CRC
    // when asked. A response without a length is never complete.
    bool IsCompleted();
    std::string GetStringFromBuffer() const;
    // Writes the buffer to the file; returns the bytes written.
    size_t FlushBuffer();
    // Flushes and closes the file; false when a write or the close failed. True when no file was open.
    bool Close();

    // The transfer handle, for callers that drive it from a multi handle.
    CURL* GetHandle() const { return m_handle; }

private:
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    size_t OnChunk(const char* data, size_t length);

    CURL* m_handle = nullptr;
    // Download() runs the handle here: its connections stay open from one transfer to the next.
    CURLM* m_multi = nullptr;
    curl_slist* m_headers = nullptr;
    FILE* m_file = nullptr;
    bool m_writeFailed = false;
    uint64_t m_received = 0;
    std::vector<char> m_buffer;
    uint32_t m_runningCrc = 0;
    uint32_t m_expectedCrc = 0;
    bool m_checkCrc = false;
    std::string m_url;
    bool m_errorCallbackSet = false;
    ErrorCallback m_errorCallback;

    size_t m_capacity = 0;
    CURLcode m_result = CURLE_OK;
    TransferStop* m_stop = nullptr;
};

}  // namespace patcher
