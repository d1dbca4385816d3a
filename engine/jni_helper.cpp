// JavaVM and JNIEnv bookkeeping, UTF-8/UTF-16 conversion and static method calls for the platform layer.
#include "engine/jni_helper.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <vector>

#include "engine/activity.h"
#include "engine/log.h"
#include "engine/message_box.h"
#include "engine/utf8.h"

namespace engine {

namespace {

// Gives native code a JNIEnv for the thread it runs on and wraps Java calls so that a Java
// exception is printed, cleared and turned into a plain failure value. The whole helper hangs on
// this VM pointer, so onLoad or setJavaVM must run first; until then getEnv returns null and the
// wrapped calls fail. Calls by name look up the class and method each time through StaticMethod,
// while calls by id pass through envForCall, with ids that JniMethod can cache. The pointer is
// atomic because several threads may read it.
std::atomic<JavaVM*> g_vm{nullptr};

// Detaches, when the thread exits, a thread this helper attached.
struct ThreadAttachment {
    // Set by attachCurrentThread on the thread it attached. A thread that already belonged to the
    // VM, such as a Java one, keeps false and is left attached.
    bool attachedHere = false;
    ~ThreadAttachment() {
        JavaVM* vm = g_vm.load();
        if (attachedHere && vm) vm->DetachCurrentThread();
    }
};
// A thread has its own copy, destroyed as the thread ends. This matters because a native thread
// must be detached from the VM before it exits.
thread_local ThreadAttachment t_attachment;

constexpr char32_t kReplacement = 0xFFFD;

// Joins surrogate pairs into one code point before encoding and turns a lone surrogate into
// U+FFFD, so no surrogate reaches utf8::append.
std::string utf16ToUtf8(const std::vector<jchar>& units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // counts as a lone one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // The low half is used up here; otherwise it would come round again as a lone
            // surrogate and add a stray U+FFFD.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        utf8::append(out, c);
    }
    return out;
}

// Strict UTF-8 (no overlong forms, encoded surrogates or values past U+10FFFF), checked through the
// allowed range of each second byte. Each maximal invalid subsequence becomes one U+FFFD, as the usual
// decoders do, and decoding resumes at the byte that broke it.
std::vector<jchar> utf8ToUtf16(const std::string& text) {
    std::vector<jchar> out;
    // No sequence yields more units than it has bytes (four bytes give two units), so this
    // reservation is enough.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        // Limits for the second byte. They start as the full continuation range, and the leads E0,
        // ED, F0 and F4 narrow them below.
        unsigned char low = 0x80, high = 0xBF;
        char32_t c = 0;
        // C0 and C1 could start only overlong forms, so they fall to the last branch, together
        // with stray continuation bytes and leads above F4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;   // overlong below U+10000
            if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            out.push_back(static_cast<jchar>(kReplacement));
            ++i;
            continue;
        }
        // Counts the bytes accepted so far, the lead included. Text that ends inside a sequence
        // stops the loop early, just as a bad byte does.
        size_t k = 1;
        for (; k < length && i + k < n; ++k) {
            const unsigned char b = s[i + k];
            if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) break;
            // For F0 9F 98 80, c goes through 0, 0x1F, 0x7D8 and 0x1F600.
            c = (c << 6) | (b & 0x3F);
        }
        // Skips the accepted bytes but not the one that broke the sequence, which is read again as
        // a possible lead: E2 82 41 gives U+FFFD and then the letter A.
        i += k;
        if (k < length) {
            out.push_back(static_cast<jchar>(kReplacement));
        } else if (c >= 0x10000) {
            // 0x1F600 becomes 0xF600 here; its upper bits then give D83D and its low ten bits
            // DE00.
            c -= 0x10000;
            out.push_back(static_cast<jchar>(0xD800 + (c >> 10)));
            out.push_back(static_cast<jchar>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<jchar>(c));
        }
    }
    return out;
}

// A static method's class (a local reference, deleted with this) and id. Finding them clears the exception a
// missing one raises; the method is null then.
class StaticMethod {
public:
    // A pending exception is cleared first, since JNI lookups must not run with one pending. After
    // a failed lookup the object still exists but tests false, and callers must check that before
    // using id().
    StaticMethod(JNIEnv* env, const char* className, const char* methodName, const char* signature) : m_env(env) {
        JniHelper::clearException(env);
        m_class = env->FindClass(className);
        if (JniHelper::clearException(env) || !m_class) {
            log("JNI: class %s not found", className);
            return;
        }
        // A method id is valid while its class stays loaded, and the reference in m_class keeps it
        // loaded until the call is over.
        m_method = env->GetStaticMethodID(m_class, methodName, signature);
        if (JniHelper::clearException(env) || !m_method) {
            m_method = nullptr;
            log("JNI: static method %s.%s%s not found", className, methodName, signature);
        }
    }
    ~StaticMethod() {
        if (m_class) m_env->DeleteLocalRef(m_class);
    }
    // A copy would delete the same local reference twice.
    StaticMethod(const StaticMethod&) = delete;
    StaticMethod& operator=(const StaticMethod&) = delete;

    explicit operator bool() const { return m_method != nullptr; }
    jclass cls() const { return m_class; }
    jmethodID id() const { return m_method; }

private:
    JNIEnv* m_env;
    jclass m_class = nullptr;
    jmethodID m_method = nullptr;
};

// Texts as Java string arguments. The local references die with this: the caller may be a native thread
// with no Java frame to free them.
class StringArguments {
public:
    // Converts the texts in order and stores a null for one that fails, so later arguments keep
    // their positions. Callers must check converted() before passing values() to a call.
    StringArguments(JNIEnv* env, std::initializer_list<std::string> texts) : m_env(env) {
        m_values.reserve(texts.size());
        for (const std::string& text : texts) {
            jvalue value;
            value.l = JniHelper::string2jstring(text);
            if (!value.l) m_converted = false;
            m_values.push_back(value);
        }
    }
    ~StringArguments() {
        for (const jvalue& value : m_values) {
            if (value.l) m_env->DeleteLocalRef(value.l);
        }
    }
    StringArguments(const StringArguments&) = delete;
    StringArguments& operator=(const StringArguments&) = delete;

    bool converted() const { return m_converted; }
    const jvalue* values() const { return m_values.data(); }

private:
    JNIEnv* m_env;
    std::vector<jvalue> m_values;
    bool m_converted = true;
};

// "(Ljava/lang/String;...)" with one String per argument, then the return type.
std::string stringsSignature(size_t count, const char* returnType) {
    // A count of 2 with return type "V" gives "(Ljava/lang/String;Ljava/lang/String;)V".
    std::string signature = "(";
    for (size_t i = 0; i < count; ++i) signature += "Ljava/lang/String;";
    return signature + ")" + returnType;
}

}  // namespace

// Stores the VM before installing the handlers, which need it when they fire. Both handlers fall
// back to the log when the Java call fails.
jint JniHelper::onLoad(JavaVM* vm) {
    setJavaVM(vm);
    setMessageBoxHandler([](const std::string& message, const std::string& title) {
        // The handler receives the message first, but the Java method is given the title first.
        // Both are strings, so the compiler would not notice a swap.
        if (!callStaticVoidMethodWithStrings("engine/EngineActivity", "showMessageBox", {title, message})) {
            log("message box [%s]: %s", title.c_str(), message.c_str());
        }
    });
    setFinishActivityHandler([] {
        if (!callStaticVoidMethod("engine/EngineActivity", "finishActivity", "()V")) {
            log("activity: cannot ask engine.EngineActivity to finish");
        }
    });
    // GetEnv asks for this same version in getEnv and attachCurrentThread; keep the three in step.
    return JNI_VERSION_1_4;
}

void JniHelper::setJavaVM(JavaVM* vm) { g_vm.store(vm); }

JavaVM* JniHelper::getJavaVM() { return g_vm.load(); }

// Attaches a detached thread as a side effect, and the thread then stays attached until
// detachCurrentThread or its exit. The env belongs to the calling thread and must not be handed to
// another.
JNIEnv* JniHelper::getEnv() {
    JavaVM* vm = g_vm.load();
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    const jint status = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
    if (status == JNI_OK) return env;
    if (status == JNI_EDETACHED) return attachCurrentThread();
    log("JNI: GetEnv failed (%d)", static_cast<int>(status));
    return nullptr;
}

// Asks GetEnv first, so a thread that is already attached gets its env without setting the flag
// that would make this helper detach it later.
JNIEnv* JniHelper::attachCurrentThread() {
    JavaVM* vm = g_vm.load();
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) == JNI_OK) return env;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
        log("JNI: cannot attach the thread to the VM");
        return nullptr;
    }
    t_attachment.attachedHere = true;
    return env;
}

// Does nothing on a thread this helper did not attach. An env or local reference obtained on the
// thread must not be used afterwards.
void JniHelper::detachCurrentThread() {
    JavaVM* vm = g_vm.load();
    if (!vm || !t_attachment.attachedHere) return;
    vm->DetachCurrentThread();
    // Cleared so that the destructor at thread exit does not detach a second time.
    t_attachment.attachedHere = false;
}

// Returns true when an exception was pending, which callers read as failure of the JNI call just
// made. That reading holds only if nothing was pending before the call, hence the clearing calls
// ahead of JNI work.
bool JniHelper::clearException(JNIEnv* env) {
    if (!env || !env->ExceptionCheck()) return false;
    // Prints the pending exception, so it has to come before the exception is cleared.
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

// Copies UTF-16 units instead of asking JNI for its modified UTF-8, which encodes NUL and
// characters above U+FFFF differently from standard UTF-8. A null string, a missing env or an
// exception gives an empty result, and str remains the caller's to delete.
std::string JniHelper::jstring2string(jstring str) {
    if (!str) return std::string();
    JNIEnv* env = getEnv();
    if (!env) return std::string();
    clearException(env);
    const jsize length = env->GetStringLength(str);
    if (clearException(env)) return std::string();
    std::vector<jchar> units(static_cast<size_t>(length));
    if (length > 0) env->GetStringRegion(str, 0, length, units.data());
    if (clearException(env)) return std::string();
    return utf16ToUtf8(units);
}

// Returns a local reference that the caller must delete, or null on failure. An exception pending
// on entry is cleared and so lost to the caller.
jstring JniHelper::string2jstring(const std::string& str) {
    JNIEnv* env = getEnv();
    if (!env) return nullptr;
    clearException(env);
    // Plain ASCII without NULs reads the same in modified UTF-8: no conversion needed.
    if (std::all_of(str.begin(), str.end(), [](char c) { return c > 0; })) {
        jstring result = env->NewStringUTF(str.c_str());
        if (clearException(env)) return nullptr;
        return result;
    }
    const std::vector<jchar> units = utf8ToUtf16(str);
    static const jchar kNoUnits[1] = {0};
    jstring result = env->NewString(units.empty() ? kNoUnits : units.data(), static_cast<jsize>(units.size()));
    if (clearException(env)) return nullptr;
    return result;
}

// The variadic arguments must match signature exactly, as neither the compiler nor this code
// checks them. True means that the method was found and returned without an exception.
bool JniHelper::callStaticVoidMethod(const char* className, const char* methodName, const char* signature, ...) {
    JNIEnv* env = getEnv();
    if (!env) return false;
    const StaticMethod method(env, className, methodName, signature);
    if (!method) return false;
    va_list args;
    va_start(args, signature);
    env->CallStaticVoidMethodV(method.cls(), method.id(), args);
    va_end(args);
    return !clearException(env);
}

bool JniHelper::callStaticVoidMethodWithStrings(const char* className, const char* methodName,
                                                std::initializer_list<std::string> args) {
    JNIEnv* env = getEnv();
    if (!env) return false;
    // The temporary signature string lasts until the end of this statement, which is enough
    // because StaticMethod reads it only in its constructor.
    const StaticMethod method(env, className, methodName, stringsSignature(args.size(), "V").c_str());
    if (!method) return false;
    const StringArguments arguments(env, args);
    if (!arguments.converted()) return false;
    env->CallStaticVoidMethodA(method.cls(), method.id(), arguments.values());
    return !clearException(env);
}

std::string JniHelper::callStaticStringMethodWithStrings(const char* className, const char* methodName,
                                                         std::initializer_list<std::string> args) {
    JNIEnv* env = getEnv();
    if (!env) return std::string();
    const StaticMethod method(env, className, methodName, stringsSignature(args.size(), "Ljava/lang/String;").c_str());
    if (!method) return std::string();
    const StringArguments arguments(env, args);
    if (!arguments.converted()) return std::string();
    auto result = static_cast<jstring>(env->CallStaticObjectMethodA(method.cls(), method.id(), arguments.values()));
    const bool threw = clearException(env);
    // The result is not read after an exception. A null from Java also becomes an empty string, so
    // the caller cannot tell a failure from an empty answer.
    std::string text = threw ? std::string() : jstring2string(result);
    if (result) env->DeleteLocalRef(result);
    return text;
}

// Turns the local class reference, which is tied to this thread, into a global one that other
// threads may use. The caller owns the result and must free it with DeleteGlobalRef.
jclass JniHelper::findClassGlobal(const char* className) {
    JNIEnv* env = getEnv();
    if (!env) return nullptr;
    clearException(env);
    JniLocalRef<jclass> local(env->FindClass(className), env);
    if (clearException(env) || !local) {
        log("JNI: class %s not found", className);
        return nullptr;
    }
    auto global = static_cast<jclass>(env->NewGlobalRef(local.get()));
    // NewGlobalRef can run out of memory and return null; the null is then the failure value, with
    // no exception left pending.
    clearException(env);
    return global;
}

// Looks the method up once per JniMethod, even when several threads arrive together, and returns
// the stored id afterwards. A null cls returns before call_once and so does not use up the one
// attempt. Later calls do not look at which class they are given, so pass the same one.
jmethodID JniMethod::get(jclass cls) {
    if (!cls) return nullptr;
    std::call_once(m_once, [this, cls] {
        JNIEnv* env = JniHelper::getEnv();
        if (!env) return;
        JniHelper::clearException(env);
        // JNI looks up static and instance methods separately, so an id of the wrong kind is not
        // found.
        jmethodID id = m_static ? env->GetStaticMethodID(cls, m_name, m_signature)
                                : env->GetMethodID(cls, m_name, m_signature);
        if (JniHelper::clearException(env) || !id) {
            log("JNI: method %s%s not found", m_name, m_signature);
            return;
        }
        m_id.store(id);
    });
    return m_id.load();
}

namespace {

// The env for a call on target through method, with no exception pending; nullptr when the call cannot be made.
JNIEnv* envForCall(const void* target, jmethodID method) {
    // A null object or id makes the call fail here instead of reaching JNI, which does not accept
    // them.
    if (!target || !method) return nullptr;
    JNIEnv* env = JniHelper::getEnv();
    if (env) JniHelper::clearException(env);
    return env;
}

}  // namespace

bool JniHelper::callVoidMethod(jobject object, jmethodID method, ...) {
    JNIEnv* env = envForCall(object, method);
    if (!env) return false;
    va_list args;
    va_start(args, method);
    env->CallVoidMethodV(object, method, args);
    va_end(args);
    return !clearException(env);
}

bool JniHelper::callBooleanMethod(jobject object, jmethodID method, ...) {
    JNIEnv* env = envForCall(object, method);
    if (!env) return false;
    va_list args;
    va_start(args, method);
    const jboolean result = env->CallBooleanMethodV(object, method, args);
    va_end(args);
    // False stands both for a Java false and for a failed call. The exception test comes first so
    // that it runs whatever the result is.
    return !clearException(env) && result == JNI_TRUE;
}

std::string JniHelper::callStringMethod(jobject object, jmethodID method, ...) {
    JNIEnv* env = envForCall(object, method);
    if (!env) return std::string();
    va_list args;
    va_start(args, method);
    JniLocalRef<jstring> result(static_cast<jstring>(env->CallObjectMethodV(object, method, args)), env);
    va_end(args);
    if (clearException(env)) return std::string();
    return jstring2string(result.get());
}

bool JniHelper::callStaticVoidMethod(jclass cls, jmethodID method, ...) {
    JNIEnv* env = envForCall(cls, method);
    if (!env) return false;
    va_list args;
    va_start(args, method);
    env->CallStaticVoidMethodV(cls, method, args);
    va_end(args);
    return !clearException(env);
}

// Returns 0 on failure, which a caller cannot tell from a 0 returned by Java.
jlong JniHelper::callStaticLongMethod(jclass cls, jmethodID method, ...) {
    JNIEnv* env = envForCall(cls, method);
    if (!env) return 0;
    va_list args;
    va_start(args, method);
    const jlong result = env->CallStaticLongMethodV(cls, method, args);
    va_end(args);
    return clearException(env) ? 0 : result;
}

// Creates the object through a local reference and returns a global one, which the caller must
// free. A null result means that the constructor threw or a reference could not be made.
jobject JniHelper::newObjectGlobal(jclass cls, jmethodID constructor, ...) {
    JNIEnv* env = envForCall(cls, constructor);
    if (!env) return nullptr;
    va_list args;
    va_start(args, constructor);
    JniLocalRef<jobject> local(env->NewObjectV(cls, constructor, args), env);
    va_end(args);
    if (clearException(env) || !local) return nullptr;
    jobject global = env->NewGlobalRef(local.get());
    clearException(env);
    return global;
}

}  // namespace engine
