// PatchServer: the test patch server (tests/patch_server/patch_server.py) as a child process of a test.
//
//   patcher::testing::PatchServer server(root);           // http://127.0.0.1:<ephemeral port>, files from root
//   ASSERT_TRUE(server.ok());
//   server.url("/files/a.bin");                           // "http://127.0.0.1:PORT/files/a.bin"
//   server.routerUrl();                                   // url("/router/version.php")
//   server.setRouterAnswer("ok\n{server}/files/\nlist_1\ninfo\n");   // "{server}" becomes the server's address
//   server.setFault("/files/a.bin", R"({"drop_after": 100, "times": 2})");
//   server.clearFaults(); server.control(R"({"clear_requests": true})");
//   for (const RecordedRequest& r : server.requests()) r.header("Connection");
//   for (const CrashUpload& u : server.crashUploads()) u.field("package"), u.files[0].path;
//
// The fault keys (status, redirect, drop_after, wrong_bytes, no_length, content_length, rate, delay,
// times) and every control command are listed at the top of patch_server.py. For HTTPS, make a
// throw-away CA and a server certificate for 127.0.0.1 with the openssl command:
//
//   patcher::testing::TestCertificates certs(folder, "trusted");   // folder/trusted-ca.pem, ...
//   PatchServerOptions options; options.tls = &certs;
//   PatchServer server(root, options);                              // https://127.0.0.1:PORT
//
// The server is started with python3 (PATCH_SERVER_PYTHON overrides it; PATCH_SERVER_SCRIPT overrides
// the script path), prints its port on its first stdout line, and is stopped by the destructor
// (SIGTERM, then SIGKILL after 3 seconds, then reaped). It also stops by itself when the test dies.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zlib.h>

#include "patcher/transport_policy.h"
#include "support/child_process.h"

extern char** environ;

namespace patcher {
namespace testing {

inline uint32_t crcOf(const std::string& bytes) {
    return static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Runs argv (argv[0] looked up in PATH) with its output discarded; returns its exit status or -1.
inline int runQuietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A throw-away CA and a server certificate signed by it for IP 127.0.0.1 (elliptic-curve keys: fast).
class TestCertificates {
public:
    TestCertificates(const std::string& folder, const std::string& name) {
        const std::string base = folder + "/" + name;
        caFile = base + "-ca.pem";
        caKeyFile = base + "-ca.key";
        certFile = base + "-server.pem";
        keyFile = base + "-server.key";
        const std::string request = base + "-server.csr";
        const std::string extensions = base + "-server.ext";
        std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n"
                                     "basicConstraints=critical,CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=serverAuth\n";
        m_ok = runQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", caKeyFile, "-out", caFile, "-days", "2", "-subj",
                           "/CN=Throwaway Patch CA " + name}) == 0 &&
               runQuietly({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", keyFile, "-out", request, "-subj", "/CN=127.0.0.1"}) == 0 &&
               runQuietly({"openssl", "x509", "-req", "-in", request, "-CA", caFile, "-CAkey", caKeyFile,
                           "-set_serial", std::to_string(1000 + ::getpid()), "-days", "2", "-extfile",
                           extensions, "-out", certFile}) == 0;
    }

    bool ok() const { return m_ok; }

    std::string caFile, caKeyFile, certFile, keyFile;

private:
    bool m_ok = false;
};

// One request the server saw (the /_ endpoints excepted).
struct RecordedRequest {
    std::string method;
    std::string path;  // with its query
    int connection = 0;  // the same number for requests on one connection
    int status = 0;
    bool tls = false;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (compared without case), or "" when absent.
    std::string header(const std::string& name) const {
        for (const auto& entry : headers) {
            if (::strcasecmp(entry.first.c_str(), name.c_str()) == 0) return entry.second;
        }
        return "";
    }
};

// One crash upload the server received and stored.
struct CrashUpload {
    struct File {
        std::string field, filename, contentType, path;
        long size = 0;
    };
    std::string endpoint;  // "minidump" or "luadump"
    std::string path;
    std::string contentType;  // of the request
    long size = 0;            // of the request body
    std::string bodyPath;     // where the whole request body was stored
    std::vector<std::pair<std::string, std::string>> fields;  // text fields of a multipart form
    std::vector<File> files;                                  // file parts, stored at File::path

    std::string field(const std::string& name) const {
        for (const auto& entry : fields) {
            if (entry.first == name) return entry.second;
        }
        return "";
    }
};

// A server that takes connections and never answers: a listening socket on 127.0.0.1 that nobody
// reads (the kernel completes the connections into its backlog), like a router that accepts and hangs.
class SilentListener {
public:
    SilentListener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (m_socket >= 0) ::close(m_socket);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool ok() const { return m_port != 0; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_socket = -1;
    int m_port = 0;
};

struct PatchServerOptions {
    const TestCertificates* tls = nullptr;  // serve HTTPS with this server certificate
    std::string routerPath = "/router/version.php";
    std::string crashDir;  // where uploads are stored; default root + "/_crash"
    bool verbose = false;  // the server's request log on standard error
};

class PatchServer {
public:
    explicit PatchServer(const std::string& rootDir, const PatchServerOptions& options = PatchServerOptions())
        : m_options(options) {
        TransportPolicy::globalInit();
        start(rootDir);
    }
    ~PatchServer() { stop(); }
    PatchServer(const PatchServer&) = delete;
    PatchServer& operator=(const PatchServer&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    std::string origin() const {
        return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
    }
    std::string url(const std::string& path) const { return origin() + path; }
    std::string routerUrl() const { return url(m_options.routerPath); }

    // POST /_control with a JSON object; true when the server took it.
    bool control(const std::string& json) const { return fetch("POST", "/_control", json).first == 200; }
    bool setFault(const std::string& path, const std::string& faultJson) const {
        return control("{\"faults\": {" + quote(path) + ": " + faultJson + "}}");
    }
    bool clearFaults() const { return control(R"({"clear_faults": true})"); }
    bool setRouterAnswer(const std::string& text) const {
        return control("{\"router_answer\": " + quote(text) + "}");
    }

    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        for (const Record& record : records(fetch("GET", "/_requests?format=kv", "").second)) {
            RecordedRequest request;
            for (const auto& item : record) {
                const std::string& value = item.second.empty() ? std::string() : item.second[0];
                if (item.first == "method") request.method = value;
                if (item.first == "path") request.path = value;
                if (item.first == "connection") request.connection = std::atoi(value.c_str());
                if (item.first == "status") request.status = std::atoi(value.c_str());
                if (item.first == "tls") request.tls = value == "1";
                if (item.first == "header" && item.second.size() == 2) {
                    request.headers.emplace_back(item.second[0], item.second[1]);
                }
            }
            out.push_back(request);
        }
        return out;
    }

    // The requests for one path (query excluded from the comparison).
    std::vector<RecordedRequest> requestsFor(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& request : requests()) {
            if (request.path.substr(0, request.path.find('?')) == path) out.push_back(request);
        }
        return out;
    }

    std::vector<CrashUpload> crashUploads() const {
        std::vector<CrashUpload> out;
        for (const Record& record : records(fetch("GET", "/_crash?format=kv", "").second)) {
            CrashUpload upload;
            for (const auto& item : record) {
                const std::vector<std::string>& v = item.second;
                const std::string value = v.empty() ? std::string() : v[0];
                if (item.first == "endpoint") upload.endpoint = value;
                if (item.first == "path") upload.path = value;
                if (item.first == "content_type") upload.contentType = value;
                if (item.first == "size") upload.size = std::atol(value.c_str());
                if (item.first == "body_path") upload.bodyPath = value;
                if (item.first == "field" && v.size() == 2) upload.fields.emplace_back(v[0], v[1]);
                if (item.first == "file" && v.size() == 5) {
                    upload.files.push_back({v[0], v[1], v[2], v[4], std::atol(v[3].c_str())});
                }
            }
            out.push_back(upload);
        }
        return out;
    }

    // Stops the server and reaps it; safe to call twice.
    void stop() {
        if (m_pid <= 0) return;
        testing_support::stopChildProcess(m_pid);
        m_pid = -1;
        m_port = 0;
    }

private:
    using Record = std::vector<std::pair<std::string, std::vector<std::string>>>;

    static std::string scriptPath() {
        if (const char* path = std::getenv("PATCH_SERVER_SCRIPT")) return path;
        std::string here = __FILE__;
        here = here.substr(0, here.rfind('/'));
        return here.substr(0, here.rfind('/')) + "/patch_server/patch_server.py";
    }

    void start(const std::string& rootDir) {
        const char* python = std::getenv("PATCH_SERVER_PYTHON");
        std::vector<std::string> argv = {python ? python : "python3", scriptPath(), "--root", rootDir,
                                         "--router-path", m_options.routerPath};
        if (!m_options.crashDir.empty()) argv.insert(argv.end(), {"--crash-dir", m_options.crashDir});
        if (m_options.tls) {
            argv.insert(argv.end(), {"--tls-cert", m_options.tls->certFile, "--tls-key", m_options.tls->keyFile});
        }
        if (m_options.verbose) argv.push_back("--verbose");
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(&arg[0]);
        args.push_back(nullptr);

        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        const int spawned = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0) {
            m_pid = -1;
            ::close(pipeEnds[0]);
            return;
        }

        // The first line is the port; nothing else is ever written there, so the pipe can close after it.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting = {pipeEnds[0], POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char chunk[64];
            const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
            if (got <= 0) break;
            line.append(chunk, static_cast<size_t>(got));
        }
        ::close(pipeEnds[0]);
        m_port = line.find('\n') == std::string::npos ? 0 : std::atoi(line.c_str());
        if (m_port <= 0) stop();
    }

    static size_t collect(char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    // A control request, made with libcurl directly so that it does not depend on the code under test.
    std::pair<long, std::string> fetch(const std::string& method, const std::string& path,
                                       const std::string& body) const {
        std::pair<long, std::string> result(0, "");
        if (!ok()) return result;
        CURL* handle = curl_easy_init();
        if (!handle) return result;
        const std::string target = url(path);
        curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &PatchServer::collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.second);
        if (m_options.tls) curl_easy_setopt(handle, CURLOPT_CAINFO, m_options.tls->caFile.c_str());
        if (method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        if (curl_easy_perform(handle) == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.first);
        curl_easy_cleanup(handle);
        return result;
    }

    static std::string quote(const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out += escaped;
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    static std::string unescape(const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    static Record::value_type parseLine(const std::string& line) {
        const size_t equals = line.find('=');
        Record::value_type item(line.substr(0, equals), {});
        if (equals == std::string::npos) return item;
        // Split by hand: an empty last component (a header without value) must survive.
        size_t start = equals + 1;
        for (;;) {
            const size_t tab = line.find('\t', start);
            item.second.push_back(unescape(line.substr(start, tab == std::string::npos ? tab : tab - start)));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        return item;
    }

    static std::vector<Record> records(const std::string& text) {
        std::vector<Record> out;
        Record current;
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty()) {
                if (!current.empty()) out.push_back(current);
                current.clear();
            } else {
                current.push_back(parseLine(line));
            }
        }
        if (!current.empty()) out.push_back(current);
        return out;
    }

    PatchServerOptions m_options;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace testing
}  // namespace patcher
