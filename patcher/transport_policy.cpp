// TransportPolicy: TLS verification, protocol and redirect limits, and the loopback rule for plain http.
#include "patcher/transport_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace patcher {

namespace {

// The longest a transfer wait blocks without looking at its stop, should a wake-up be missed.
constexpr int kStopCheckMs = 100;

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

TransportSettings& storedSettings() {
    static TransportSettings settings;
    return settings;
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

bool parseUrl(const char* url, UrlParts& parts) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || !url) return false;
    // No scheme guessing: "host/path" is not a URL here.
    if (curl_url_set(handle.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    if (ok) {
        parts.scheme = scheme;
        parts.host = host;
        std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    curl_free(scheme);
    curl_free(host);
    return ok;
}

bool isLoopbackAddress(const curl_sockaddr* address) {
    if (address->family == AF_INET) {
        if (address->addrlen < sizeof(sockaddr_in)) return false;
        sockaddr_in in;
        std::memcpy(&in, &address->addr, sizeof in);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (address->family == AF_INET6) {
        if (address->addrlen < sizeof(sockaddr_in6)) return false;
        sockaddr_in6 in6;
        std::memcpy(&in6, &address->addr, sizeof in6);
        if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// The URL the handle is about to reach: after a redirect libcurl has already moved its effective URL on.
bool currentTarget(CURL* handle, UrlParts& parts) {
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK) return false;
    return parseUrl(url, parts);
}

// Called before every name lookup, so a refused plain-http host is never even resolved.
int resolverStart(void*, void*, void* clientp) {
    if (TransportPolicy::kPlainHttpAnyHost) return 0;
    UrlParts parts;
    if (!currentTarget(static_cast<CURL*>(clientp), parts)) return 1;
    if (parts.scheme == "http" && !TransportPolicy::isLoopbackHost(parts.host)) return 1;
    return 0;
}

// Called for every new connection: plain http must go to a loopback name that resolved to a loopback
// address (a name pinned elsewhere, or a redirect to another host, ends here).
curl_socket_t openSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose == CURLSOCKTYPE_IPCXN && !TransportPolicy::kPlainHttpAnyHost) {
        UrlParts parts;
        if (!currentTarget(static_cast<CURL*>(clientp), parts)) return CURL_SOCKET_BAD;
        if (parts.scheme == "http" &&
            (!TransportPolicy::isLoopbackHost(parts.host) || !isLoopbackAddress(address))) {
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

TransportSettings TransportPolicy::settings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return storedSettings();
}

void TransportPolicy::setSettings(const TransportSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    storedSettings() = settings;
}

void TransportPolicy::globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool TransportPolicy::isLoopbackHost(const std::string& host) {
    std::string lower(host);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "127.0.0.1" || lower == "::1" || lower == "[::1]" || lower == "localhost";
}

bool TransportPolicy::checkUrl(const std::string& url, std::string* reason) {
    auto refuse = [reason](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (url.find('\0') != std::string::npos) return refuse("malformed URL");
    UrlParts parts;
    if (!parseUrl(url.c_str(), parts)) return refuse("malformed URL");
    if (parts.scheme == "https") return true;
    if (parts.scheme != "http") return refuse("protocol not allowed");
    if (!kPlainHttpAnyHost && !isLoopbackHost(parts.host)) {
        return refuse("plain http is allowed for loopback hosts only");
    }
    return true;
}

void TransportPolicy::apply(CURL* handle, const std::string& url) {
    const TransportSettings current = settings();

    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!current.caBundlePath.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, current.caBundlePath.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else {
        // A reused handle may carry an earlier bundle: restore libcurl's built-in defaults.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        const bool known = info->age >= CURLVERSION_NINTH;
        curl_easy_setopt(handle, CURLOPT_CAINFO, known ? info->cainfo : nullptr);
        curl_easy_setopt(handle, CURLOPT_CAPATH, known ? info->capath : nullptr);
    }

    UrlParts parts;
    const bool secure = parseUrl(url.c_str(), parts) && parts.scheme == "https";
    // A transfer that starts on https stays on https through every redirect.
    const char* protocols = secure ? "https" : "http,https";
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, current.maxRedirects);
    // No total time limit: a large file on a slow link takes as long as it needs while it moves.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, current.connectTimeoutMs);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, current.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, current.lowSpeedSeconds);
    // Loopback traffic never goes through a proxy from the environment.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");

    curl_easy_setopt(handle, CURLOPT_RESOLVER_START_FUNCTION, &resolverStart);
    curl_easy_setopt(handle, CURLOPT_RESOLVER_START_DATA, handle);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, handle);
}

CURLcode TransportPolicy::perform(CURL* handle, TransferStop* stop, CURLM* reused) {
    if (!handle) return CURLE_FAILED_INIT;
    CURLM* multi = reused ? reused : curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        if (!reused) curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    if (stop) stop->attach(multi);
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    // Bounded by the transfer's own limits (connect timeout, low-speed limit) and by the stop.
    for (bool done = false; !done;) {
        if (stop && stop->requested()) break;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE || message->easy_handle != handle) continue;
            result = message->data.result;
            done = true;
        }
        if (done) break;
        // A wake-up from the stop ends the wait early; the timeout is only a backstop.
        curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr);
    }
    if (stop) stop->detach(multi);
    curl_multi_remove_handle(multi, handle);
    if (!reused) curl_multi_cleanup(multi);
    return result;
}

void TransferStop::request() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requested.store(true, std::memory_order_release);
    for (CURLM* multi : m_waiting) curl_multi_wakeup(multi);
}

void TransferStop::attach(CURLM* multi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.push_back(multi);
    if (m_requested.load(std::memory_order_relaxed)) curl_multi_wakeup(multi);
}

void TransferStop::detach(CURLM* multi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), multi), m_waiting.end());
}

}  // namespace patcher
