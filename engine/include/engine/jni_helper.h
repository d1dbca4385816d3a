// JNI plumbing of the platform layer: the process's JavaVM, each thread's JNIEnv, strings, classes and methods
// found once, and instance and static calls that clear every Java exception and free every local reference.
#pragma once

#include <jni.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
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

    // A global reference to the class, or nullptr (logged, exception cleared) when it is missing. Android finds
    // the application's classes only from threads that came from Java: call it on the GL thread and keep it.
    static jclass findClassGlobal(const char* className);

    // Calls through a method found before (JniMethod). Each returns the empty result (false, "", 0, nullptr)
    // when the env, the object (or class) or the method is missing or the call threw; a thrown exception is
    // printed and cleared, and the result's local reference is freed. Object arguments are the caller's
    // references (a JniLocalRef, say).
    static bool callVoidMethod(jobject object, jmethodID method, ...);
    static bool callBooleanMethod(jobject object, jmethodID method, ...);
    static std::string callStringMethod(jobject object, jmethodID method, ...);
    static bool callStaticVoidMethod(jclass cls, jmethodID method, ...);
    static jlong callStaticLongMethod(jclass cls, jmethodID method, ...);
    // A new global reference to a new object; nullptr when construction failed.
    static jobject newObjectGlobal(jclass cls, jmethodID constructor, ...);
};

// A local reference made on this thread, deleted when this goes: a native thread has no Java frame that would
// free it, and a long-running call must not pile them up.
template <typename T>
class JniLocalRef {
public:
    JniLocalRef() = default;
    // env, when given, is the calling thread's (saves looking it up again).
    explicit JniLocalRef(T ref, JNIEnv* env = nullptr) : m_ref(ref), m_env(env) {}
    ~JniLocalRef() { reset(); }
    JniLocalRef(const JniLocalRef&) = delete;
    JniLocalRef& operator=(const JniLocalRef&) = delete;

    T get() const { return m_ref; }
    explicit operator bool() const { return m_ref != nullptr; }
    void reset(T ref = nullptr) {
        if (m_ref) {
            if (JNIEnv* env = m_env ? m_env : JniHelper::getEnv()) env->DeleteLocalRef(m_ref);
        }
        m_ref = ref;
    }

private:
    T m_ref = nullptr;
    JNIEnv* m_env = nullptr;
};

// A Java string argument from UTF-8 text; a null text gives a null string.
class JniString : public JniLocalRef<jstring> {
public:
    explicit JniString(const char* text)
        : JniLocalRef(text ? JniHelper::string2jstring(text) : nullptr, text ? JniHelper::getEnv() : nullptr) {}
};

// A method looked up once, on the first call that has its class, and kept: a method id stays valid while its
// class is held by a global reference. Thread-safe; a missing method is logged once and stays missing.
class JniMethod {
public:
    constexpr JniMethod(const char* name, const char* signature, bool isStatic = false)
        : m_name(name), m_signature(signature), m_static(isStatic) {}
    JniMethod(const JniMethod&) = delete;
    JniMethod& operator=(const JniMethod&) = delete;

    // nullptr without a class or when the class has no such method.
    jmethodID get(jclass cls);
    const char* name() const { return m_name; }

private:
    const char* m_name;
    const char* m_signature;
    bool m_static;
    std::once_flag m_once;
    std::atomic<jmethodID> m_id{nullptr};
};

}  // namespace engine
