// JNI plumbing of the platform layer: the process's JavaVM, each thread's JNIEnv, strings, static calls.
#pragma once

#include <jni.h>

#include <initializer_list>
#include <string>

namespace engine {

class JniHelper {
public:
    // What JNI_OnLoad does: stores the VM and installs the platform's handlers (message boxes go to
    // engine.EngineActivity.showMessageBox, finish requests to engine.EngineActivity.finishActivity).
    // Returns the JNI version the library needs.
    static jint onLoad(JavaVM* vm);

    static void setJavaVM(JavaVM* vm);
    static JavaVM* getJavaVM();

    // The calling thread's env; a thread that is not attached yet is attached, and detached again when it
    // exits. nullptr without a VM or when attaching fails.
    static JNIEnv* getEnv();
    static JNIEnv* attachCurrentThread();
    // Detaches the calling thread only when this helper attached it: a thread that came from Java keeps
    // its Java frames and stays attached.
    static void detachCurrentThread();

    // Prints and clears a pending Java exception; true when there was one.
    static bool clearException(JNIEnv* env);

    // UTF-16 → UTF-8; "" for null. An unpaired surrogate becomes U+FFFD. Clears a pending exception first,
    // since JNI string calls are not allowed while one is pending.
    static std::string jstring2string(jstring str);
    // UTF-8 → a new local reference; invalid bytes become U+FFFD. nullptr without an env.
    static jstring string2jstring(const std::string& str);

    // Calls a static void method; className in JNI form ("engine/EngineActivity"). Object arguments are
    // the caller's references. False (with any Java exception printed and cleared) when the class or
    // method is missing or the call threw.
    static bool callStaticVoidMethod(const char* className, const char* methodName, const char* signature, ...);
    // Calls static void method(String, ...) with the strings as arguments.
    static bool callStaticVoidMethodWithStrings(const char* className, const char* methodName,
                                                std::initializer_list<std::string> args);
    // Calls static String method(String, ...) with the strings as arguments; its result in UTF-8, "" when it
    // returned null or failed as callStaticVoidMethod does. Every local reference is freed and every Java
    // exception cleared before it returns.
    static std::string callStaticStringMethodWithStrings(const char* className, const char* methodName,
                                                         std::initializer_list<std::string> args);
};

}  // namespace engine
