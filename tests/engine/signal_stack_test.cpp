// ScopedSignalStack: a thread gets an alternate signal stack for the object's life, and the one it had back.
#include "engine/signal_stack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace engine {
namespace {

// Runs each case on a fresh thread, which first sets or disables its alternate signal stack and
// then creates a ScopedSignalStack. Inside the scope the thread must have a stack of at least
// kSize, its own one if that was large enough. After the scope the earlier setting must be back.
// currentStack reads the setting without changing it, because sigaltstack gets a null new stack.
stack_t currentStack() {
    stack_t current;
    std::memset(&current, 0, sizeof(current));
    sigaltstack(nullptr, &current);
    return current;
}

TEST(ScopedSignalStackTest, InstallsOneUnlessTheThreadHasOneLargeEnoughAndPutsThePreviousBack) {
    struct Case {
        const char* name;
        size_t previousSize;  // 0: none
        bool keepsPrevious;
    };
    const Case cases[] = {
        {"none before", 0, false},
        {"a small one before", 32 * 1024, false},
        {"a large one before", ScopedSignalStack::kSize * 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a thread of its own, so this one's stack setting stays as it is.
        std::thread([&c] {
            // Declared outside the inner scope, since it must outlive its use as a signal stack.
            // Size 1 in the case without one keeps data() a real address for the ss_sp comparison.
            std::vector<char> previous(c.previousSize ? c.previousSize : 1);
            if (c.previousSize) {
                stack_t stack;
                std::memset(&stack, 0, sizeof(stack));
                stack.ss_sp = previous.data();
                stack.ss_size = c.previousSize;
                // A failed ASSERT returns from this lambda only, so the loop still runs the
                // remaining cases.
                ASSERT_EQ(sigaltstack(&stack, nullptr), 0);
            } else {
                stack_t disable;
                std::memset(&disable, 0, sizeof(disable));
                disable.ss_flags = SS_DISABLE;
                ASSERT_EQ(sigaltstack(&disable, nullptr), 0);
            }
            {
                ScopedSignalStack scoped;
                EXPECT_TRUE(scoped.active());
                const stack_t during = currentStack();
                EXPECT_FALSE(during.ss_flags & SS_DISABLE);
                EXPECT_GE(during.ss_size, ScopedSignalStack::kSize);
                EXPECT_EQ(during.ss_sp == previous.data(), c.keepsPrevious);
            }
            const stack_t after = currentStack();
            if (c.previousSize) {
                EXPECT_EQ(after.ss_sp, previous.data());
                EXPECT_EQ(after.ss_size, c.previousSize);
            } else {
                EXPECT_TRUE(after.ss_flags & SS_DISABLE);
            }
            // Switched off before previous is freed, or the thread would keep a signal stack in
            // released memory.
            stack_t disable;
            std::memset(&disable, 0, sizeof(disable));
            disable.ss_flags = SS_DISABLE;
            sigaltstack(&disable, nullptr);
        }).join();
    }
}

}  // namespace
}  // namespace engine
