// The one JVM a test process may embed (a JVM cannot be created twice): -Xcheck:jni on, its own messages
// (the check's warnings among them) captured for the tests to read. The thread that creates it is a Java thread.
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace jvm_testing {

inline std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}

// What the JVM printed; read and clear it under outputMutex().
inline std::string& output() {
    static std::string text;
    return text;
}

inline jint JNICALL captureOutput(FILE*, const char* format, va_list args) {
    char buffer[2048];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> lock(outputMutex());
    output() += buffer;
    return n;
}

// Creates the JVM on the first call, with the class path given, and hands it to adopt (how the code under test
// learns its VM); later calls return the same VM. nullptr when it cannot be created.
inline JavaVM* embeddedVM(const std::string& classPath, void (*adopt)(JavaVM*)) {
    static JavaVM* vm = [&] {
        std::string option = "-Djava.class.path=" + classPath;
        JavaVMOption options[3];
        options[0].optionString = option.data();
        options[1].optionString = const_cast<char*>("-Xcheck:jni");
        options[2].optionString = const_cast<char*>("vfprintf");
        options[2].extraInfo = reinterpret_cast<void*>(&captureOutput);
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = 3;
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        JavaVM* created = nullptr;
        JNIEnv* env = nullptr;
        if (JNI_CreateJavaVM(&created, reinterpret_cast<void**>(&env), &args) != JNI_OK) return created;
        adopt(created);
        return created;
    }();
    return vm;
}

}  // namespace jvm_testing
