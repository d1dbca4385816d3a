// Tests of JniHelper inside a JVM embedded in the test: strings both ways, static calls, threads, message boxes,
// finish requests.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/activity.h"
#include "engine/jni_helper.h"
#include "engine/message_box.h"
#include "support/embedded_jvm.h"

using engine::JniHelper;

namespace {

// Runs JniHelper against a real Java VM and checks its results through plain JNI calls, so the
// helper is not judged only by itself. testVM passes JniHelper::onLoad to the embedded VM's start,
// which is how the helper gets the VM that getEnv depends on. The fixture asks for that VM before
// each test and then takes the environment. Afterwards it fails the test if a Java exception is
// pending or the captured VM output holds a warning. Java-side lists, counters and properties can
// outlast a test, so tests compare against the newest entries or a count taken beforehand.
JavaVM* testVM() {
    return jvm_testing::embeddedVM(GAME_JAVA_CLASSES, [](JavaVM* vm) { JniHelper::onLoad(vm); });
}

class JniHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(testVM(), nullptr) << "cannot start the JVM";
        m_env = JniHelper::getEnv();
        ASSERT_NE(m_env, nullptr);
    }

    // These are EXPECTs, not ASSERTs, so the output is cleared even after a failure and one test's
    // warning is not charged to the next. The lock is held across both the search and the clear.
    void TearDown() override {
        EXPECT_FALSE(m_env->ExceptionCheck()) << "a Java exception was left pending";
        std::lock_guard<std::mutex> lock(jvm_testing::outputMutex());
        EXPECT_EQ(jvm_testing::output().find("WARNING"), std::string::npos) << jvm_testing::output();
        jvm_testing::output().clear();
    }

    // Reads the UTF-16 units straight from the VM, so string2jstring is checked without relying on
    // jstring2string. The length counts units, not characters: U+1F600 followed by '!' gives 3.
    std::u16string javaChars(jstring s) {
        std::u16string units(static_cast<size_t>(m_env->GetStringLength(s)), u'\0');
        m_env->GetStringRegion(s, 0, static_cast<jsize>(units.size()), reinterpret_cast<jchar*>(units.data()));
        return units;
    }

    std::vector<std::string> shownMessageBoxes() {
        std::vector<std::string> lines;
        jclass activity = m_env->FindClass("engine/EngineActivity");
        // A failed FindClass leaves its exception pending, so returning here with an empty list
        // still makes TearDown report the failure.
        if (m_env->ExceptionCheck() || !activity) return lines;
        jmethodID shown = m_env->GetStaticMethodID(activity, "shownMessageBoxes", "()[Ljava/lang/String;");
        EXPECT_FALSE(m_env->ExceptionCheck());
        auto array = static_cast<jobjectArray>(m_env->CallStaticObjectMethod(activity, shown));
        EXPECT_FALSE(m_env->ExceptionCheck());
        for (jsize i = 0; array && i < m_env->GetArrayLength(array); ++i) {
            auto line = static_cast<jstring>(m_env->GetObjectArrayElement(array, i));
            EXPECT_FALSE(m_env->ExceptionCheck());
            lines.push_back(JniHelper::jstring2string(line));
            // This native thread does not return to Java between iterations, so nothing else would
            // free the local reference; without this they pile up, one per message.
            m_env->DeleteLocalRef(line);
        }
        m_env->DeleteLocalRef(array);
        m_env->DeleteLocalRef(activity);
        return lines;
    }

    // A JNIEnv belongs to one thread. This one is for the thread that runs the test; a worker must
    // get its own from JniHelper::getEnv.
    JNIEnv* m_env = nullptr;
};

TEST_F(JniHelperTest, StringsRoundTripThroughJavaAsUtf16) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // Characters past U+FFFF and embedded NULs are where modified UTF-8 (NewStringUTF) goes wrong.
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
        {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        jstring s = JniHelper::string2jstring(c.utf8);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(javaChars(s), c.utf16);
        EXPECT_EQ(JniHelper::jstring2string(s), c.utf8);
        m_env->DeleteLocalRef(s);
    }
}

TEST_F(JniHelperTest, InvalidTextBecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The number of replacements follows from how far each sequence is valid. A correct but
    // unfinished prefix gives one: e6 97 before 'x', or f0 9f 98 at the end. When the second byte
    // cannot follow the first, each byte is replaced by itself: a0 is not allowed after ed, so ed
    // a0 80 gives three.
    const Case cases[] = {
        {"\xff", u"\uFFFD"},
        {"a\xc3", u"a\uFFFD"},                              // truncated at the end
        {"\xe6\x97x", u"\uFFFDx"},                          // truncated before a plain byte, which is kept
        {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},            // overlong '/' in three bytes
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\x80\x80ok", u"\uFFFD\uFFFDok"},                  // stray continuation bytes
        {"\xf0\x9f\x98", u"\uFFFD"},                        // a four-byte character cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        jstring s = JniHelper::string2jstring(c.utf8);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(javaChars(s), c.utf16);
        m_env->DeleteLocalRef(s);
    }

    // A low surrogate with no high one before it, and a high surrogate with nothing after it.
    // NewString takes raw units, so it can build this text, which string2jstring does not produce
    // from UTF-8.
    const jchar unpaired[] = {0xDC00, 'a', 0xD800};
    jstring s = m_env->NewString(unpaired, 3);
    // The literal is split around "a" because a hex escape takes every hex digit that follows:
    // "\xbda" would be read as one escape.
    EXPECT_EQ(JniHelper::jstring2string(s), "\xef\xbf\xbd" "a" "\xef\xbf\xbd");
    m_env->DeleteLocalRef(s);
    EXPECT_EQ(JniHelper::jstring2string(nullptr), "");
}

TEST_F(JniHelperTest, PendingExceptionsAreClearedNotPropagated) {
    jstring s = JniHelper::string2jstring("still readable");
    jclass illegalState = m_env->FindClass("java/lang/IllegalStateException");
    ASSERT_FALSE(m_env->ExceptionCheck());
    // Thrown only after the string and the class are ready, since most JNI calls are not allowed
    // while an exception is pending. The conversion below has to clear it and still return the
    // text.
    m_env->ThrowNew(illegalState, "left by an earlier call");
    EXPECT_EQ(JniHelper::jstring2string(s), "still readable");
    EXPECT_FALSE(m_env->ExceptionCheck());
    m_env->DeleteLocalRef(s);
    m_env->DeleteLocalRef(illegalState);

    // Thread.sleep(-1) throws IllegalArgumentException.
    EXPECT_FALSE(JniHelper::callStaticVoidMethod("java/lang/Thread", "sleep", "(J)V", jlong(-1)));
    EXPECT_FALSE(m_env->ExceptionCheck());
    // The same method with a valid argument succeeds, so the false above came from the exception
    // and not from a failed lookup. It also shows that the helper still works after a failure.
    EXPECT_TRUE(JniHelper::callStaticVoidMethod("java/lang/Thread", "sleep", "(J)V", jlong(0)));
}

TEST_F(JniHelperTest, MissingStaticMethodsFailCleanly) {
    struct Case {
        const char* className;
        const char* method;
        const char* signature;
    };
    // Each case breaks a different part of the lookup: the class, the method name, then the
    // signature.
    const Case cases[] = {
        {"engine/NoSuchClass", "showMessageBox", "(Ljava/lang/String;Ljava/lang/String;)V"},
        {"engine/EngineActivity", "noSuchMethod", "(Ljava/lang/String;Ljava/lang/String;)V"},
        {"engine/EngineActivity", "showMessageBox", "(Ljava/lang/String;)V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.className) + "." + c.method + c.signature);
        EXPECT_FALSE(JniHelper::callStaticVoidMethod(c.className, c.method, c.signature, nullptr, nullptr));
        EXPECT_FALSE(m_env->ExceptionCheck());
    }
    EXPECT_FALSE(JniHelper::callStaticVoidMethodWithStrings("engine/EngineActivity", "showMessageBox", {"one"}));
    EXPECT_FALSE(m_env->ExceptionCheck());
}

TEST_F(JniHelperTest, StaticStringCallsGiveTheResultOrEmptyAndLeaveNothingBehind) {
    const std::string value = "caf\xc3\xa9 \xf0\x9f\x98\x80";  // past U+FFFF, as a property of the runner may be
    ASSERT_EQ(JniHelper::callStaticStringMethodWithStrings("java/lang/System", "setProperty",
                                                           {"jni.helper.test", value}),
              "")
        << "the property was not set before: setProperty returns null";
    struct Case {
        const char* why;
        const char* className;
        const char* method;
        // An initializer_list does not own its strings. They live as long as the cases array
        // because each list is written in place in its initializer.
        std::initializer_list<std::string> args;
        std::string result;
    };
    // A null result, an exception and a failed lookup all come back as "", so a caller cannot tell
    // them apart.
    const Case cases[] = {
        {"a value", "java/lang/System", "getProperty", {"jni.helper.test"}, value},
        {"two arguments", "java/lang/System", "getProperty", {"jni.helper.missing", "fallback"}, "fallback"},
        {"a null result", "java/lang/System", "getProperty", {"jni.helper.missing"}, ""},
        {"the call throws", "java/lang/System", "getProperty", {""}, ""},  // an empty key is refused
        {"no such class", "engine/NoSuchClass", "getProperty", {"jni.helper.test"}, ""},
        {"no such method", "java/lang/System", "noSuchMethod", {"jni.helper.test"}, ""},
        {"no method of that many strings", "java/lang/System", "getProperty", {"a", "b", "c"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // More calls than the JVM's local reference capacity: one reference left behind per call shows as
        // a -Xcheck:jni warning, which TearDown fails on.
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(JniHelper::callStaticStringMethodWithStrings(c.className, c.method, c.args), c.result);
            ASSERT_FALSE(m_env->ExceptionCheck());
        }
    }
}

TEST_F(JniHelperTest, MessageBoxesReachTheActivityFromAnyThread) {
    engine::showMessageBox("Saved \xe2\x9c\x93", "Title");
    std::thread worker([] { engine::showMessageBox("From a worker", "Worker"); });
    worker.join();
    const std::vector<std::string> shown = shownMessageBoxes();
    ASSERT_GE(shown.size(), 2u);
    // Counted from the end, because boxes shown earlier in the same VM may still be listed. The
    // worker starts after the first box is shown and is joined before the list is read, which
    // fixes the order.
    EXPECT_EQ(shown[shown.size() - 2], "Title: Saved \xe2\x9c\x93");
    EXPECT_EQ(shown.back(), "Worker: From a worker");
}

TEST_F(JniHelperTest, FinishRequestsReachTheActivity) {
    jclass activity = m_env->FindClass("engine/EngineActivity");
    ASSERT_FALSE(m_env->ExceptionCheck());
    jmethodID count = m_env->GetStaticMethodID(activity, "finishRequestCount", "()I");
    ASSERT_FALSE(m_env->ExceptionCheck());
    // Both counters are read before the request so that only the increase is checked.
    const jint javaBefore = m_env->CallStaticIntMethod(activity, count);
    const int nativeBefore = engine::finishActivityRequestCount();
    engine::finishActivity();
    // No activity was created here: the request is counted on both sides and reaches nothing else.
    EXPECT_EQ(m_env->CallStaticIntMethod(activity, count), javaBefore + 1);
    EXPECT_EQ(engine::finishActivityRequestCount(), nativeBefore + 1);
    m_env->DeleteLocalRef(activity);
}

// Thread.activeCount covers the calling thread's group and its subgroups, so the number means
// something only when compared with another taken from the same thread.
int javaThreadCount(JNIEnv* env) {
    jclass thread = env->FindClass("java/lang/Thread");
    EXPECT_FALSE(env->ExceptionCheck());
    jmethodID activeCount = env->GetStaticMethodID(thread, "activeCount", "()I");
    EXPECT_FALSE(env->ExceptionCheck());
    const jint count = env->CallStaticIntMethod(thread, activeCount);
    EXPECT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(thread);
    return count;
}

TEST_F(JniHelperTest, OnlyThreadsAttachedHereAreDetached) {
    JavaVM* vm = JniHelper::getJavaVM();
    // This thread started the JVM: it is a Java thread and must stay attached.
    JniHelper::detachCurrentThread();
    JNIEnv* env = nullptr;
    // GetEnv reports whether the thread is attached without attaching it. JniHelper::getEnv would
    // attach it again and hide a wrong detach.
    EXPECT_EQ(vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4), JNI_OK);

    const int before = javaThreadCount(m_env);
    std::thread explicitDetach([vm] {
        JNIEnv* first = JniHelper::getEnv();
        ASSERT_NE(first, nullptr);
        // A second call on an attached thread must return the same environment.
        EXPECT_EQ(JniHelper::getEnv(), first);
        JniHelper::detachCurrentThread();
        JNIEnv* after = nullptr;
        EXPECT_EQ(vm->GetEnv(reinterpret_cast<void**>(&after), JNI_VERSION_1_4), JNI_EDETACHED);
    });
    explicitDetach.join();
    // A thread that never detaches is detached when it exits; otherwise the VM counts it forever.
    std::thread detachOnExit([] { ASSERT_NE(JniHelper::getEnv(), nullptr); });
    detachOnExit.join();
    // Both workers have been joined by now, so their exit cleanup is over. One left attached would
    // make this count higher than before.
    EXPECT_EQ(javaThreadCount(m_env), before);
}

}  // namespace
