// TransportPolicy: the transport rules every HTTP transfer of the game follows (TLS, redirects, plain http).
#pragma once

#include <cstdint>
#include <string>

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
    // Total time of one transfer, connection included.
    long timeoutMs = 60000;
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
    // timeout, and a check of every name resolved and every connection opened, which is what stops a
    // redirect from reaching plain http on another host.
    static void apply(CURL* handle, const std::string& url);
};

}  // namespace patcher
