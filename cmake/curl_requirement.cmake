# libcurl 7.85 is the oldest with the protocol-name options the transport rules set
# (CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR): an older one fails here, at configure time.
set(GAME_CURL_MIN_VERSION 7.85)
find_package(CURL ${GAME_CURL_MIN_VERSION} REQUIRED)
