// A JVM embedded in the test process with -Xcheck:jni, its own messages captured, for the bridge tests. The
// class path is GAME_BRIDGE_CLASS_PATH: the project's Java classes, or a folder without them.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/jni_helper.h"
#include "engine/log.h"
#include "support/embedded_jvm.h"

namespace bridge_testing {

inline std::mutex& jvmOutputMutex() { return jvm_testing::outputMutex(); }
inline std::string& jvmOutput() { return jvm_testing::output(); }

// The tests play the GL thread on the thread that creates the JVM.
inline JavaVM* testVM() {
    return jvm_testing::embeddedVM(GAME_BRIDGE_CLASS_PATH, [](JavaVM* vm) { engine::JniHelper::setJavaVM(vm); });
}

// Checks after each test that no exception is pending and -Xcheck:jni said nothing; the log is kept.
class JvmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(testVM(), nullptr) << "cannot start the JVM";
        m_env = engine::JniHelper::getEnv();
        ASSERT_NE(m_env, nullptr);
        m_previousSink = engine::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        });
    }

    void TearDown() override {
        engine::setLogSink(m_previousSink);
        EXPECT_FALSE(m_env->ExceptionCheck()) << "a Java exception was left pending";
        m_env->ExceptionClear();
        std::lock_guard<std::mutex> lock(jvmOutputMutex());
        EXPECT_EQ(jvmOutput().find("WARNING"), std::string::npos) << jvmOutput();
        jvmOutput().clear();
    }

    std::string logText() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::string text;
        for (const std::string& line : m_log) text += line + "\n";
        return text;
    }

    // A static method's result as a string array, through plain JNI (not the code under test).
    std::vector<std::string> staticStrings(const char* className, const char* method) {
        std::vector<std::string> lines;
        jclass cls = m_env->FindClass(className);
        if (m_env->ExceptionCheck() || !cls) {
            m_env->ExceptionClear();
            ADD_FAILURE() << "no class " << className;
            return lines;
        }
        jmethodID id = m_env->GetStaticMethodID(cls, method, "()[Ljava/lang/String;");
        EXPECT_FALSE(m_env->ExceptionCheck()) << method;
        auto array = static_cast<jobjectArray>(m_env->CallStaticObjectMethod(cls, id));
        EXPECT_FALSE(m_env->ExceptionCheck()) << method;
        const jsize length = array ? m_env->GetArrayLength(array) : 0;
        for (jsize i = 0; i < length; ++i) {
            auto line = static_cast<jstring>(m_env->GetObjectArrayElement(array, i));
            EXPECT_FALSE(m_env->ExceptionCheck());
            lines.push_back(engine::JniHelper::jstring2string(line));
            m_env->DeleteLocalRef(line);
        }
        if (array) m_env->DeleteLocalRef(array);
        m_env->DeleteLocalRef(cls);
        return lines;
    }

    // Calls a static method of signature sig with the arguments given, through plain JNI.
    template <typename... Args>
    void callStatic(const char* className, const char* method, const char* sig, Args... args) {
        jclass cls = m_env->FindClass(className);
        ASSERT_TRUE(cls) << className;
        jmethodID id = m_env->GetStaticMethodID(cls, method, sig);
        ASSERT_FALSE(m_env->ExceptionCheck()) << method;
        ASSERT_TRUE(id) << method;
        m_env->CallStaticVoidMethod(cls, id, args...);
        EXPECT_FALSE(m_env->ExceptionCheck());
        m_env->ExceptionClear();
        m_env->DeleteLocalRef(cls);
    }

    void setProperty(const std::string& name, const std::string& value) {
        jclass system = m_env->FindClass("java/lang/System");
        jmethodID set = m_env->GetStaticMethodID(system, "setProperty",
                                                 "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
        jstring key = m_env->NewStringUTF(name.c_str());
        jstring text = m_env->NewStringUTF(value.c_str());
        jobject previous = m_env->CallStaticObjectMethod(system, set, key, text);
        EXPECT_FALSE(m_env->ExceptionCheck());
        if (previous) m_env->DeleteLocalRef(previous);
        m_env->DeleteLocalRef(text);
        m_env->DeleteLocalRef(key);
        m_env->DeleteLocalRef(system);
    }

    void clearProperty(const std::string& name) {
        jclass system = m_env->FindClass("java/lang/System");
        jmethodID clear = m_env->GetStaticMethodID(system, "clearProperty", "(Ljava/lang/String;)Ljava/lang/String;");
        jstring key = m_env->NewStringUTF(name.c_str());
        jobject previous = m_env->CallStaticObjectMethod(system, clear, key);
        EXPECT_FALSE(m_env->ExceptionCheck());
        if (previous) m_env->DeleteLocalRef(previous);
        m_env->DeleteLocalRef(key);
        m_env->DeleteLocalRef(system);
    }

    JNIEnv* m_env = nullptr;

private:
    engine::LogSink m_previousSink;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

}  // namespace bridge_testing
