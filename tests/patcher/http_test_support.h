// Shared set-up of the HTTP tests: a temporary root served by the test patch server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "patcher/patch_server_fixture.h"
#include "patcher/transport_policy.h"

namespace patcher {
namespace testing {

// A served root folder, an output folder and the transport settings restored after each test.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedSettings = TransportPolicy::settings();
        m_root = m_temp.path() + "/root";
        m_out = m_temp.path() + "/out/";
        ASSERT_TRUE(engine::FileUtils::createDirectories(m_root));
        ASSERT_TRUE(engine::FileUtils::createDirectories(m_out));
    }
    void TearDown() override {
        m_server.reset();
        TransportPolicy::setSettings(m_savedSettings);
    }

    PatchServer& startServer(const PatchServerOptions& options = PatchServerOptions()) {
        m_server = std::make_unique<PatchServer>(m_root, options);
        EXPECT_TRUE(m_server->ok()) << "the test patch server did not start";
        return *m_server;
    }

    // Writes a file below the served root (folders made as needed).
    void serve(const std::string& name, const std::string& bytes) {
        const std::string path = m_root + "/" + name;
        ASSERT_TRUE(engine::FileUtils::createDirectories(path.substr(0, path.rfind('/'))));
        engine::testing::writeFile(path, bytes);
    }

    void setConnectTimeoutMs(long milliseconds) {
        TransportSettings settings = TransportPolicy::settings();
        settings.connectTimeoutMs = milliseconds;
        TransportPolicy::setSettings(settings);
    }

    // A transfer slower than bytesPerSecond on average over `seconds` fails.
    void setLowSpeedLimit(long bytesPerSecond, long seconds) {
        TransportSettings settings = TransportPolicy::settings();
        settings.lowSpeedBytesPerSecond = bytesPerSecond;
        settings.lowSpeedSeconds = seconds;
        TransportPolicy::setSettings(settings);
    }

    void trustCa(const std::string& caFile) {
        TransportSettings settings = TransportPolicy::settings();
        settings.caBundlePath = caFile;
        TransportPolicy::setSettings(settings);
    }

    engine::testing::TempFolder m_temp;
    std::string m_root;
    std::string m_out;
    std::unique_ptr<PatchServer> m_server;
    TransportSettings m_savedSettings;
};

}  // namespace testing
}  // namespace patcher
