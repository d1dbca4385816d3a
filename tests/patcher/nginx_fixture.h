// NginxServer: a stock nginx serving a folder of static files on a loopback port, as a child process of a
// test or a benchmark, the way a studio deploys a patch set (a static server or CDN).
//
//   if (!patcher::testing::NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
//   patcher::testing::NginxOptions options;
//   options.tls = &certs;        // HTTPS with a TestCertificates server certificate (patch_server_fixture.h)
//   options.http2 = true;        // offer HTTP/2 (over TLS through ALPN)
//   patcher::testing::NginxServer server(root, workFolder, options);
//   ASSERT_TRUE(server.ok()) << server.errorLog();
//   server.url("/files/a.bin");  // "https://127.0.0.1:PORT/files/a.bin"
//   server.accessLog();          // one entry per request: protocol, status, URI
//
// The configuration, the logs, the pid file and nginx's temporary folders live in workFolder; nothing is
// written elsewhere. nginx runs in the foreground as one process (no master, no workers: it runs as the
// current user and one signal stops all of it), on a port the system picked as free; when another
// program takes that port first, another one is tried. The destructor stops it (SIGTERM, then SIGKILL
// after 3 seconds, then reaped); it is also killed when the thread that started it ends.
// The nginx binary is looked up as $NGINX, then in PATH, then as /usr/sbin/nginx.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "patcher/patch_server_fixture.h"
#include "support/child_process.h"
#include "support/loopback_port.h"

namespace patcher {
namespace testing {

struct NginxOptions {
    const TestCertificates* tls = nullptr;  // serve HTTPS with this server certificate
    bool http2 = false;                     // offer HTTP/2 (with tls: through ALPN)
};

// One request of the access log.
struct NginxRequest {
    std::string protocol;  // "HTTP/1.1", "HTTP/2.0"
    int status = 0;
    std::string uri;  // as requested, with its query
};

class NginxServer {
public:
    // The nginx program, or "" when there is none.
    static std::string binary() {
        if (const char* configured = std::getenv("NGINX")) return configured;
        const char* path = std::getenv("PATH");
        std::stringstream folders(path ? path : "");
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            const std::string candidate = folder + "/nginx";
            if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "";
    }
    static bool available() { return !binary().empty(); }

    // Serves root (which may be filled, or even made, after the start) from workFolder (which must exist).
    NginxServer(const std::string& root, const std::string& workFolder, const NginxOptions& options = NginxOptions())
        : m_root(root), m_work(workFolder), m_options(options) {
        const std::string program = binary();
        if (program.empty()) return;
        ::mkdir((m_work + "/temp").c_str(), 0700);
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) start(program);
    }
    ~NginxServer() { stop(); }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    std::string origin() const {
        return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
    }
    std::string url(const std::string& path) const { return origin() + path; }
    std::string errorLog() const { return readText(m_work + "/error.log"); }

    std::vector<NginxRequest> accessLog() const {
        std::vector<NginxRequest> requests;
        std::stringstream lines(readText(m_work + "/access.log"));
        std::string line;
        while (std::getline(lines, line)) {
            std::stringstream fields(line);
            NginxRequest request;
            fields >> request.protocol >> request.status >> request.uri;
            if (!request.protocol.empty()) requests.push_back(request);
        }
        return requests;
    }

    // Stops nginx and reaps it; safe to call twice.
    void stop() {
        if (m_pid <= 0) return;
        testing_support::stopChildProcess(m_pid);
        m_pid = -1;
        m_port = 0;
    }

private:
    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static bool accepts(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    void writeConfig(int port) const {
        const std::string temp = m_work + "/temp";
        std::ofstream config(m_work + "/nginx.conf");
        config << "worker_processes 1;\n"
               << "error_log " << m_work << "/error.log info;\n"
               << "events { worker_connections 256; }\n"
               << "http {\n"
               << "    types { }\n"
               << "    default_type application/octet-stream;\n"
               << "    log_format requests '$server_protocol $status $request_uri';\n"
               << "    access_log " << m_work << "/access.log requests;\n"
               << "    client_body_temp_path " << temp << "/body;\n"
               << "    proxy_temp_path " << temp << "/proxy;\n"
               << "    fastcgi_temp_path " << temp << "/fastcgi;\n"
               << "    uwsgi_temp_path " << temp << "/uwsgi;\n"
               << "    scgi_temp_path " << temp << "/scgi;\n"
               << "    sendfile on;\n"
               << "    keepalive_requests 100000;\n"
               << "    server {\n"
               << "        listen 127.0.0.1:" << port << (m_options.tls ? " ssl" : "")
               << (m_options.http2 ? " http2" : "") << ";\n";
        if (m_options.tls) {
            config << "        ssl_certificate " << m_options.tls->certFile << ";\n"
                   << "        ssl_certificate_key " << m_options.tls->keyFile << ";\n";
        }
        config << "        root " << m_root << ";\n"
               << "    }\n"
               << "}\n";
    }

    void start(const std::string& program) {
        const int port = testing_support::freeLoopbackPort();
        if (port == 0) return;
        writeConfig(port);
        std::remove((m_work + "/error.log").c_str());
        const std::vector<std::string> argv = {program,
                                               "-p",
                                               m_work + "/",
                                               "-c",
                                               m_work + "/nginx.conf",
                                               "-e",
                                               m_work + "/error.log",
                                               "-g",
                                               "daemon off; master_process off; pid " + m_work + "/nginx.pid;"};
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) return;
        if (child == 0) {
            // Only async-signal-safe calls between fork and exec. Killed with the thread that started it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        m_pid = child;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // It ended: most likely the port was taken meanwhile; the caller tries another.
                m_pid = -1;
                return;
            }
            if (accepts(port)) {
                m_port = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
    }

    std::string m_root;
    std::string m_work;
    NginxOptions m_options;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace testing
}  // namespace patcher
