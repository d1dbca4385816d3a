// Device information of the publisher SDK stand-in: defaults, host setters, clock, debug log, threads.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sdk/host_control.h"
#include "sdk/platform_dependencies.h"
#include "sdk/vesk_sdk.h"

namespace {

using namespace VeskSDK;

// Checks the device information that the host sets through HostControl and the game reads through
// PlatformDependencies and getLoggedInUserId. The values are shared by the whole process, so the
// fixture resets them around each test. Further tests cover the clock, the debug log with its
// replaceable sink, access from several threads, and which symbols the shared library exports.
class PlatformDependenciesTest : public ::testing::Test {
protected:
    void SetUp() override { HostControl::reset(); }
    void TearDown() override { HostControl::reset(); }
};

// One text value with its getter and setter as plain function pointers, so that the same checks
// can run over a table. The name serves only for messages and for making distinct new values.
struct TextValue {
    const char* name;
    std::string (*get)();
    void (*set)(const std::string&);
    const char* defaultValue;
};

const TextValue kTextValues[] = {
    {"packageName", &PlatformDependencies::getPackageName, &HostControl::setPackageName, "com.example.game"},
    {"osName", &PlatformDependencies::getOSName, &HostControl::setOSName, "Android"},
    {"osVersion", &PlatformDependencies::getOSVersion, &HostControl::setOSVersion, "4.4.2"},
    {"deviceModel", &PlatformDependencies::getDeviceModel, &HostControl::setDeviceModel, "desktop"},
    {"deviceId", &PlatformDependencies::getDeviceId, &HostControl::setDeviceId, ""},
};

TEST_F(PlatformDependenciesTest, TextValuesStartAtTheirDefaults) {
    for (const TextValue& value : kTextValues) EXPECT_EQ(value.get(), value.defaultValue) << value.name;
    // The user id is a number and does not fit the text table, so it is checked apart.
    EXPECT_EQ(getLoggedInUserId(), 0);
}

TEST_F(PlatformDependenciesTest, EachSetterChangesOnlyItsOwnValueAndResetRestoresAll) {
    for (const TextValue& changed : kTextValues) {
        const std::string newValue = std::string("set-") + changed.name;
        changed.set(newValue);
        for (const TextValue& value : kTextValues) {
            // Both loops walk the table by reference, so equal addresses mean the same row. With
            // loop copies the addresses would never match.
            if (&value == &changed) {
                EXPECT_EQ(value.get(), newValue) << value.name;
            } else {
                EXPECT_EQ(value.get(), value.defaultValue) << value.name << " changed by " << changed.name;
            }
        }
        HostControl::reset();
    }
    // Two values are changed together here, so one reset has to restore more than the last change.
    HostControl::setDeviceId("abc");
    HostControl::setLoggedInUserId(-7);
    EXPECT_EQ(getLoggedInUserId(), -7);
    HostControl::reset();
    for (const TextValue& value : kTextValues) EXPECT_EQ(value.get(), value.defaultValue) << value.name;
    EXPECT_EQ(getLoggedInUserId(), 0);
}

TEST_F(PlatformDependenciesTest, ValuesKeepEmbeddedZerosAndEmptyTexts) {
    // The explicit length 3 matters: built from the literal alone, the string would end at the
    // zero and hold just "a".
    HostControl::setDeviceModel(std::string("a\0b", 3));
    EXPECT_EQ(PlatformDependencies::getDeviceModel(), std::string("a\0b", 3));
    HostControl::setOSName("");
    EXPECT_EQ(PlatformDependencies::getOSName(), "");
}

TEST_F(PlatformDependenciesTest, TimeOfDayFollowsTheSystemClockUnlessFrozen) {
    // The system clock itself, not time(): glibc's time() reads a coarse clock that can lag a tick behind, so
    // just after a second begins it may still give the second before.
    const auto seconds = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double before = seconds();
    const double now = PlatformDependencies::getTimeOfDay();
    const double after = seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);

    HostControl::setTimeOfDay(1234.5);
    EXPECT_EQ(PlatformDependencies::getTimeOfDay(), 1234.5);
    HostControl::setTimeOfDay(1240.25);
    EXPECT_EQ(PlatformDependencies::getTimeOfDay(), 1240.25);

    HostControl::useSystemClock();
    EXPECT_GE(PlatformDependencies::getTimeOfDay(), before);
}

TEST_F(PlatformDependenciesTest, DebugLogFormatsOneLineToTheSink) {
    std::vector<std::string> lines;
    const HostControl::DebugLogSink previous =
        HostControl::setDebugLogSink([&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(previous) << "standard output is the empty sink";

    PlatformDependencies::debugLog("LUA ERROR OCCURED: %s", "attempt to call nil");
    const std::string longText(5000, 'x');
    PlatformDependencies::debugLog("%s|%d", longText.c_str(), 42);
    PlatformDependencies::debugLog(nullptr);

    // Three calls give two lines, since a null format writes nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "LUA ERROR OCCURED: attempt to call nil");
    EXPECT_EQ(lines[1], longText + "|42") << "a line longer than the stack buffer is kept whole";

    // The sink refers to the local vector, so it has to be taken out before the vector goes out of
    // scope.
    const HostControl::DebugLogSink mine = HostControl::setDebugLogSink(nullptr);
    EXPECT_TRUE(mine) << "replacing a sink hands back the one in force";
}

TEST_F(PlatformDependenciesTest, DebugLogWritesToStandardOutputByDefault) {
    ::testing::internal::CaptureStdout();
    // The format has no line break; the one expected below is added on the way to standard output.
    PlatformDependencies::debugLog("uid %d of %s", 17, "tester");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "uid 17 of tester\n");
}

// Long values live on the heap, so a read racing a write would copy a torn or freed buffer.
TEST_F(PlatformDependenciesTest, ReadersOnOtherThreadsSeeWholeValuesWhileTheHostSetsThem) {
    // The texts differ in letter and in length, so a mix of old length and new bytes equals
    // neither of them.
    const std::string first(200, 'a');
    const std::string second(300, 'b');
    HostControl::setDeviceModel(first);
    HostControl::setPackageName(first);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            const std::string& value = (i % 2) ? second : first;
            HostControl::setDeviceModel(value);
            HostControl::setPackageName(value);
            HostControl::setLoggedInUserId(i);
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string model = PlatformDependencies::getDeviceModel();
                const std::string package = PlatformDependencies::getPackageName();
                // Model and package are set one after the other, so a reader may see one old and
                // one new. Only each value by itself has to be whole.
                if ((model != first && model != second) || (package != first && package != second)) ++torn;
                (void)getLoggedInUserId();
                (void)PlatformDependencies::getTimeOfDay();
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(PlatformDependenciesTest, DebugLogLinesFromManyThreadsArriveWhole) {
    std::vector<std::string> lines;
    // The vector has no lock of its own, so the checks below rest on debugLog calling the sink for
    // one line at a time.
    HostControl::setDebugLogSink([&lines](const std::string& line) { lines.push_back(line); });
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) PlatformDependencies::debugLog("thread %d line %d", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    HostControl::setDebugLogSink(nullptr);

    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    std::vector<int> nextLine(kThreads, 0);
    for (const std::string& line : lines) {
        int thread = -1;
        int index = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &index), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_EQ(index, nextLine[thread]++) << "each thread's lines keep their order";
    }
}

// Only the SDK's own interface leaves the shared library; its internals stay hidden.
TEST(VeskSdkLibrary, ExportsItsInterfaceAndHidesItsInternals) {
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&VeskSDK::getLoggedInUserId), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_NE(std::string(info.dli_fname).find("libvesksdk.so"), std::string::npos) << info.dli_fname;
    // RTLD_NOLOAD gives a handle only for a library that is already loaded, so the lookups look at
    // the copy this program runs with.
    void* library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    // The lookups need mangled names, in which a number gives the length of the name after it, as
    // in 17getLoggedInUserId. When a function is renamed or its parameters change, its string must
    // change too: a stale name yields null whether or not the function is exported.
    EXPECT_NE(dlsym(library, "_ZN7VeskSDK17getLoggedInUserIdEv"), nullptr);
    EXPECT_NE(dlsym(library, "_ZN7VeskSDK20PlatformDependencies8debugLogEPKcz"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN7VeskSDK6detail8SdkState8instanceEv"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN7VeskSDK6detail13CallbackQueue7deliverEv"), nullptr);
    dlclose(library);
}

}  // namespace
