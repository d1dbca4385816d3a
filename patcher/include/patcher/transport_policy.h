// TransportPolicy: the transport rules every HTTP transfer of the game follows (TLS, redirects, plain http).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

// Build setting: 1 lets plain http reach any host (a closed development network); by default plain
// http is accepted for loopback hosts only, because patched files include scripts the game runs.
#ifndef GAME_PATCHER_PLAIN_HTTP_ANY_HOST
#define GAME_PATCHER_PLAIN_HTTP_ANY_HOST 0
#endif

namespace patcher {

struct TransportSettings {
    // PEM file of the trusted certificate authorities; empty: the system's bundle.
    std::string caBundlePath;
    long maxRedirects = 5;
    // Time to set up a connection (name lookup and TLS handshake included).
    long connectTimeoutMs = 10000;
    // A transfer whose average speed stays below lowSpeedBytesPerSecond for lowSpeedSeconds fails: a
    // transfer that moves, however slowly, may take as long as it needs; one that stalls ends. Even a
    // poor mobile link moves kilobytes a second, so 100 bytes a second over 20 seconds is a stall, and
    // 20 seconds is short enough that a dead connection is retried while the user still waits for it.
    long lowSpeedBytesPerSecond = 100;
    long lowSpeedSeconds = 20;
};

// A request, from any thread, that the transfers watching it end: each of their waits is woken at once
// (curl_multi_wakeup) and returns. Once requested it stays requested.
class TransferStop {
public:
    TransferStop() = default;
    TransferStop(const TransferStop&) = delete;
    TransferStop& operator=(const TransferStop&) = delete;

    void request();
    bool requested() const { return m_requested.load(std::memory_order_acquire); }

    // A multi handle whose waits the stop wakes; it must be detached before it is cleaned up. Attaching
    // to a stop already requested wakes the handle's next wait at once.
    void attach(CURLM* multi);
    void detach(CURLM* multi);

private:
    std::atomic<bool> m_requested{false};
    std::mutex m_mutex;
    std::vector<CURLM*> m_waiting;
};

class TransportPolicy {
public:
    static constexpr bool kPlainHttpAnyHost = GAME_PATCHER_PLAIN_HTTP_ANY_HOST != 0;

    // The process-wide settings; safe to read from any thread while another one replaces them.
    static TransportSettings settings();
    static void setSettings(const TransportSettings& settings);

    // libcurl's global initialisation, done once before the first handle.
    static void globalInit();

    // "127.0.0.1", "::1" (bracketed or not) and "localhost", compared without regard to case.
    static bool isLoopbackHost(const std::string& host);

    // Whether a transfer may start at url: https anywhere, plain http only to a loopback host unless the
    // build allows any host; nothing else. On refusal, reason tells why.
    static bool checkUrl(const std::string& url, std::string* reason);

    // Puts the rules on a handle whose URL is (or is about to be) url: peer and host verification on, the
    // CA bundle, the protocols and redirect protocols (never https to http), the redirect limit, the
    // connect timeout and low-speed limit, and a check of every name resolved and every connection opened, which is what stops a
    // redirect from reaching plain http on another host.
    static void apply(CURL* handle, const std::string& url);

    // Runs the transfer of handle on the calling thread like curl_easy_perform, but waits on a multi
    // handle that stop (when given) wakes: a stop ends the transfer within milliseconds, with
    // CURLE_ABORTED_BY_CALLBACK. The transfer runs on multi when given (its connections then stay open
    // for the next transfer on it), else on a multi handle of its own.
    static CURLcode perform(CURL* handle, TransferStop* stop, CURLM* multi = nullptr);
};

}  // namespace patcher
