// The SDK's callback pump: queued callbacks run only inside updateCallbacks, in order, on its thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sdk/host_control.h"
#include "sdk/vesk_sdk.h"

namespace {

using namespace VeskSDK;

// Checks when and where callbacks handed to HostControl::postCallback run: the tests queue
// closures, mostly from record, which append a name to delivered, then call updateCallbacks and
// compare the names. The queue belongs to the process and not to the fixture, so it is reset
// before and after each test. A closure from record holds the fixture's address, and one left
// queued would write into a destroyed fixture at a later pump.
class CallbackPumpTest : public ::testing::Test {
protected:
    void SetUp() override { HostControl::reset(); }
    void TearDown() override { HostControl::reset(); }
    std::vector<std::string> delivered;
    auto record(const std::string& name) {
        return [this, name] { delivered.push_back(name); };
    }
};

TEST_F(CallbackPumpTest, CallbacksWaitForThePumpAndRunInQueueOrder) {
    HostControl::postCallback(record("first"));
    HostControl::postCallback(record("second"));
    HostControl::postCallback(nullptr);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(HostControl::pendingCallbackCount(), 2u) << "an empty callback is not queued";

    updateCallbacks();
    EXPECT_EQ(delivered, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(HostControl::pendingCallbackCount(), 0u);

    updateCallbacks();
    EXPECT_EQ(delivered.size(), 2u) << "each callback is delivered once";
}

TEST_F(CallbackPumpTest, CallbackQueuedDuringDeliveryWaitsForTheNextPump) {
    // A pump that ran until the queue was empty would deliver both names in one call, and would
    // never return for a callback that always posts itself again.
    HostControl::postCallback([this] {
        delivered.push_back("outer");
        HostControl::postCallback(record("inner"));
    });
    updateCallbacks();
    EXPECT_EQ(delivered, (std::vector<std::string>{"outer"}));
    updateCallbacks();
    EXPECT_EQ(delivered, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(CallbackPumpTest, CallbacksQueuedOnAnotherThreadRunOnThePumpingThread) {
    // A default thread id matches no running thread, so the comparison also fails if the callback
    // never ran.
    std::thread::id ranOn;
    std::thread poster([&ranOn] { HostControl::postCallback([&ranOn] { ranOn = std::this_thread::get_id(); }); });
    poster.join();
    updateCallbacks();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(CallbackPumpTest, ThrowingCallbackLosesNoneOfTheOthers) {
    HostControl::postCallback(record("a"));
    HostControl::postCallback([] { throw std::runtime_error("boom"); });
    HostControl::postCallback(record("b"));
    HostControl::postCallback(record("c"));
    // The exception leaves updateCallbacks after "a"; "b" and "c" stay queued, and "d", posted
    // later, runs behind them.
    EXPECT_THROW(updateCallbacks(), std::runtime_error);
    EXPECT_EQ(delivered, (std::vector<std::string>{"a"}));
    HostControl::postCallback(record("d"));
    updateCallbacks();
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(CallbackPumpTest, ResetDropsQueuedCallbacks) {
    HostControl::postCallback(record("dropped"));
    HostControl::reset();
    updateCallbacks();
    EXPECT_TRUE(delivered.empty());
}

}  // namespace
