// Linked into every test executable: drains the autorelease pool after each test, as the director does
// after each frame, so that objects a test created autoreleased die with the test and not at exit.
#include <gtest/gtest.h>

#include "engine/ref.h"

namespace {

class PoolDrainListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { engine::AutoreleasePool::shared().drain(); }
};

const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PoolDrainListener);
    return true;
}();

}  // namespace
