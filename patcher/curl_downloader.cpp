// CURLDownloader: a libcurl easy transfer with a running CRC-32, a write-behind file buffer and the completion rule.
#include "patcher/curl_downloader.h"

#include <zlib.h>

#include "engine/log.h"
#include "patcher/transport_policy.h"

namespace patcher {

namespace {

uint32_t crc32Update(uint32_t crc, const char* data, size_t length) {
    // zlib takes lengths as uInt.
    while (length > 0) {
        const uInt step = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data), step));
        data += step;
        length -= step;
    }
    return crc;
}

}  // namespace

CURLDownloader::CURLDownloader(int capacity) {
    TransportPolicy::globalInit();
    m_handle = curl_easy_init();
    m_multi = curl_multi_init();
    if (capacity > 0) {
        m_capacity = static_cast<size_t>(capacity);
        m_buffer.reserve(m_capacity);
    }
}

CURLDownloader::~CURLDownloader() {
    Close();
    ClearHeader();
    if (m_handle) curl_easy_cleanup(m_handle);
    if (m_multi) curl_multi_cleanup(m_multi);
}

bool CURLDownloader::Init(const std::string& url) {
    // A file left open by an earlier use gets its buffered bytes before the buffer is reused.
    Close();
    m_url = url;
    m_buffer.clear();
    m_received = 0;
    m_runningCrc = 0;
    m_checkCrc = false;
    m_writeFailed = false;
    m_result = CURLE_OK;
    if (!m_handle) return false;

    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CURLDownloader::WriteCallback);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxMemoryBodyBytes));
    // Also refuses at resolve and connect time what checkUrl refuses here, so a caller that ignores the
    // result and runs the handle still gets no connection.
    TransportPolicy::apply(m_handle, url);

    std::string reason;
    if (!TransportPolicy::checkUrl(url, &reason)) {
        engine::log("[CURLDownloader] refused %s: %s", url.c_str(), reason.c_str());
        return false;
    }
    return true;
}

bool CURLDownloader::Init(const std::string& url, const std::string& path) {
    if (!Init(url)) return false;
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxFileBodyBytes));
    m_file = std::fopen(path.c_str(), "wb");
    m_writeFailed = false;
    if (!m_file) return false;
    // The write-behind buffer already makes large blocks; a second buffer in stdio would only copy.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    return true;
}

bool CURLDownloader::Init(const std::string& url, const std::string& path, uint32_t crc) {
    const bool ok = Init(url, path);
    m_runningCrc = 0;
    m_expectedCrc = crc;
    m_checkCrc = true;
    return ok;
}

bool CURLDownloader::Init(const std::string& url, const std::string& path, uint32_t crc, ErrorCallback callback) {
    const bool ok = Init(url, path, crc);
    SetErrorCallback(std::move(callback));
    return ok;
}

void CURLDownloader::SetErrorCallback(ErrorCallback callback) {
    m_errorCallback = std::move(callback);
    m_errorCallbackSet = true;
}

void CURLDownloader::AddHeader(const std::string& line) {
    // A line break would smuggle a second header (or a body) into the request.
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        engine::log("[CURLDownloader] header refused: line break in it");
        return;
    }
    if (curl_slist* appended = curl_slist_append(m_headers, line.c_str())) m_headers = appended;
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
}

void CURLDownloader::ClearHeader() {
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
}

bool CURLDownloader::Download() {
    char error[CURL_ERROR_SIZE] = {0};
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, error);
    m_result = m_handle && m_multi ? TransportPolicy::perform(m_handle, m_stop, m_multi) : CURLE_FAILED_INIT;
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    Close();
    if (m_result != CURLE_OK) {
        engine::log("[CURLDownloader] %s: %s", m_url.c_str(), error[0] ? error : curl_easy_strerror(m_result));
    }
    return m_result == CURLE_OK;
}

long CURLDownloader::GetStatusCode() const {
    long code = 0;
    if (!m_handle || curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
    return code;
}

int64_t CURLDownloader::GetContentSize() const {
    curl_off_t size = -1;
    if (!m_handle || curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) {
        return -1;
    }
    return static_cast<int64_t>(size);
}

bool CURLDownloader::IsCompleted() {
    if (GetStatusCode() != 200) return false;
    // A body without an announced length could have been cut anywhere. An announced length of 0 is a
    // whole empty body (an empty content file).
    const int64_t size = GetContentSize();
    if (size < 0 || static_cast<uint64_t>(size) != m_received) return false;
    if (m_writeFailed) return false;
    if (!m_checkCrc || m_runningCrc == m_expectedCrc) return true;
    if (m_errorCallbackSet && m_errorCallback) {
        // The "%s,%lu,%lu" form: URL, expected CRC, received CRC, both in decimal.
        m_errorCallback("CRC ERROR",
                        m_url + "," + std::to_string(m_expectedCrc) + "," + std::to_string(m_runningCrc));
    }
    return false;
}

std::string CURLDownloader::GetStringFromBuffer() const {
    return std::string(m_buffer.begin(), m_buffer.end());
}

size_t CURLDownloader::FlushBuffer() {
    if (!m_file || m_buffer.empty()) return 0;
    const size_t written = std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file);
    if (written == m_buffer.size()) {
        m_buffer.clear();
    } else {
        if (std::ferror(m_file)) m_writeFailed = true;
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return written;
}

bool CURLDownloader::Close() {
    if (!m_file) return true;
    FlushBuffer();
    bool ok = !m_writeFailed && m_buffer.empty();
    if (std::fclose(m_file) != 0) ok = false;
    m_file = nullptr;
    // Bytes that never reached the file make the transfer incomplete, whoever asks afterwards.
    if (!ok) m_writeFailed = true;
    return ok;
}

size_t CURLDownloader::WriteCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<CURLDownloader*>(self)->OnChunk(data, size * count);
}

size_t CURLDownloader::OnChunk(const char* data, size_t length) {
    // A body beyond the cap ends the transfer: a server without a length cannot fill memory or disk.
    const uint64_t cap = m_file ? kMaxFileBodyBytes : kMaxMemoryBodyBytes;
    if (length > cap - m_received) return 0;
    m_received += length;
    m_runningCrc = crc32Update(m_runningCrc, data, length);

    if (!m_file) {
        m_buffer.insert(m_buffer.end(), data, data + length);
        return length;
    }
    const size_t room = m_buffer.capacity() - m_buffer.size();
    if (length <= room) {
        m_buffer.insert(m_buffer.end(), data, data + length);
    } else {
        m_buffer.insert(m_buffer.end(), data, data + room);
        FlushBuffer();
        m_buffer.insert(m_buffer.end(), data + room, data + length);
    }
    // A file that refuses bytes cannot become complete; stop instead of buffering the rest.
    return m_writeFailed ? 0 : length;
}

}  // namespace patcher
