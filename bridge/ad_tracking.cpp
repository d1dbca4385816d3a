// The ad-tracking bridges: static calls into the PartyTrack and IGAWorks SDK classes, and their script modules.
#include "bridge/ad_tracking.h"

#include <lua.hpp>

#include <atomic>
#include <mutex>

#include "engine/jni_helper.h"

using engine::JniHelper;
using engine::JniMethod;
using engine::JniString;

namespace bridge {

namespace {

// A class found on the first use that has a VM, and kept for the process (thread-safe); nullptr when it is
// missing. The modules' openers use each once on the GL thread, where Android finds the application's classes.
class JavaClass {
public:
    explicit constexpr JavaClass(const char* name) : m_name(name) {}
    jclass get() {
        if (m_known.load(std::memory_order_acquire)) return m_class;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_known.load(std::memory_order_relaxed) && JniHelper::getEnv()) {
            m_class = JniHelper::findClassGlobal(m_name);
            m_known.store(true, std::memory_order_release);
        }
        return m_class;
    }

private:
    const char* m_name;
    std::mutex m_mutex;
    std::atomic<bool> m_known{false};
    jclass m_class = nullptr;
};

JavaClass g_track("it/partytrack/sdk/Track");
JavaClass g_igawCommon("com/igaworks/IgawCommon");
JavaClass g_adbrix("com/igaworks/adbrix/IgawAdbrix");
JavaClass g_igawHelper("com/veskworks/platform/IgawHelper");

template <typename... Args>
void callStatic(JavaClass& cls, JniMethod& method, Args... args) {
    jclass found = cls.get();
    JniHelper::callStaticVoidMethod(found, method.get(found), args...);
}

void callWithTexts(JavaClass& cls, JniMethod& method, const char* a) {
    const JniString ja(a);
    callStatic(cls, method, ja.get());
}

void callWithTexts(JavaClass& cls, JniMethod& method, const char* a, const char* b) {
    const JniString ja(a), jb(b);
    callStatic(cls, method, ja.get(), jb.get());
}

constexpr const char* kOneText = "(Ljava/lang/String;)V";
constexpr const char* kTwoTexts = "(Ljava/lang/String;Ljava/lang/String;)V";

// ---- the script modules ----

int partytrackDisableAdvertisementOptimize(lua_State*) {
    PartyTrack_disableAdvertisementOptimize();
    return 0;
}

int partytrackSetOptionalParam(lua_State* L) {
    const char* key = luaL_checkstring(L, 1);
    const char* value = luaL_checkstring(L, 2);
    PartyTrack_setOptionalParam(key, value);
    return 0;
}

// A number, or a text that reads as one, is an event id; another text an event name; anything else nothing.
int partytrackTrackEvent(lua_State* L) {
    if (lua_isnumber(L, 1)) {
        PartyTrack_event(static_cast<int>(lua_tointeger(L, 1)));
    } else if (lua_type(L, 1) == LUA_TSTRING) {
        PartyTrack_event(lua_tostring(L, 1));
    }
    return 0;
}

int partytrackSetDebugEnabled(lua_State* L) {
    PartyTrack_setDebugMode(lua_toboolean(L, 1) != 0);
    return 0;
}

int partytrackPurchase(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const float price = lua_isnumber(L, 2) ? static_cast<float>(lua_tonumber(L, 2)) : 0.0f;
    const char* currency = luaL_checkstring(L, 3);
    const int count = static_cast<int>(luaL_checkinteger(L, 4));
    PartyTrack_purchase(name, price, currency, count);
    return 0;
}

int adbrixSetUserId(lua_State* L) {
    ADBrix_setUserId(luaL_checkstring(L, 1));
    return 0;
}

int adbrixSetAge(lua_State* L) {
    ADBrix_setAge(static_cast<int>(luaL_checkinteger(L, 1)));
    return 0;
}

int adbrixSetGender(lua_State* L) {
    ADBrix_setGender(static_cast<int>(luaL_checkinteger(L, 1)));
    return 0;
}

// The two-text form when a second text is given; nil or nothing gives the one-text form.
template <void (*One)(const char*), void (*Two)(const char*, const char*)>
int adbrixOneOrTwo(lua_State* L) {
    const char* a = luaL_checkstring(L, 1);
    const char* b = luaL_optstring(L, 2, nullptr);
    if (b) {
        Two(a, b);
    } else {
        One(a);
    }
    return 0;
}

int adbrixGetReferralKey(lua_State* L) {
    lua_pushinteger(L, ADBrix_getReferralKey());
    return 1;
}

const luaL_Reg kPartyTrack[] = {
    {"disableAdvertisementOptimize", partytrackDisableAdvertisementOptimize},
    {"setOptionalParam", partytrackSetOptionalParam},
    {"trackEvent", partytrackTrackEvent},
    {"setDebugEnabled", partytrackSetDebugEnabled},
    {"purchase", partytrackPurchase},
    {nullptr, nullptr},
};

const luaL_Reg kAdbrix[] = {
    {"setUserId", adbrixSetUserId},
    {"setAge", adbrixSetAge},
    {"setGender", adbrixSetGender},
    {"firstTimeExperience", adbrixOneOrTwo<ADBrix_firstTimeExperience, ADBrix_firstTimeExperience>},
    {"retention", adbrixOneOrTwo<ADBrix_retention, ADBrix_retention>},
    {"buy", adbrixOneOrTwo<ADBrix_buy, ADBrix_buy>},
    {"getReferralKey", adbrixGetReferralKey},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_adbrix(lua_State* L) {
    g_igawCommon.get();
    g_adbrix.get();
    g_igawHelper.get();
    luaL_register(L, "adbrix", kAdbrix);
    return 1;
}

int luaopen_partytrack(lua_State* L) {
    g_track.get();
    luaL_register(L, "partytrack", kPartyTrack);
    return 1;
}

void PartyTrack_disableAdvertisementOptimize() {
    static JniMethod method("disableAdvertisementOptimize", "()V", true);
    callStatic(g_track, method);
}

void PartyTrack_setOptionalParam(const char* key, const char* value) {
    static JniMethod method("setOptionalParam", kTwoTexts, true);
    callWithTexts(g_track, method, key, value);
}

void PartyTrack_event(const char* name) {
    static JniMethod method("event", kOneText, true);
    callWithTexts(g_track, method, name);
}

void PartyTrack_event(int id) {
    static JniMethod method("event", "(I)V", true);
    callStatic(g_track, method, jint{id});
}

void PartyTrack_setDebugMode(bool enabled) {
    static JniMethod method("setDebugMode", "(Z)V", true);
    callStatic(g_track, method, static_cast<jboolean>(enabled ? JNI_TRUE : JNI_FALSE));
}

void PartyTrack_purchase(const char* name, float price, const char* currency, int count) {
    static JniMethod method("payment", "(Ljava/lang/String;FLjava/lang/String;I)V", true);
    const JniString javaName(name), javaCurrency(currency);
    // A float argument travels as a double through the variable arguments; JNI reads it so.
    callStatic(g_track, method, javaName.get(), static_cast<double>(price), javaCurrency.get(), jint{count});
}

void ADBrix_setUserId(const char* id) {
    static JniMethod method("setUserId", kOneText, true);
    callWithTexts(g_igawCommon, method, id);
}

void ADBrix_setAge(int age) {
    static JniMethod method("setAge", "(I)V", true);
    callStatic(g_igawCommon, method, jint{age});
}

void ADBrix_setGender(int gender) {
    static JniMethod method("setGender", "(I)V", true);
    callStatic(g_igawCommon, method, jint{gender});
}

void ADBrix_firstTimeExperience(const char* name) {
    static JniMethod method("firstTimeExperience", kOneText, true);
    callWithTexts(g_adbrix, method, name);
}

void ADBrix_firstTimeExperience(const char* name, const char* param) {
    static JniMethod method("firstTimeExperience", kTwoTexts, true);
    callWithTexts(g_adbrix, method, name, param);
}

void ADBrix_retention(const char* name) {
    static JniMethod method("retention", kOneText, true);
    callWithTexts(g_adbrix, method, name);
}

void ADBrix_retention(const char* name, const char* param) {
    static JniMethod method("retention", kTwoTexts, true);
    callWithTexts(g_adbrix, method, name, param);
}

void ADBrix_buy(const char* name) {
    static JniMethod method("buy", kOneText, true);
    callWithTexts(g_adbrix, method, name);
}

void ADBrix_buy(const char* name, const char* param) {
    static JniMethod method("buy", kTwoTexts, true);
    callWithTexts(g_adbrix, method, name, param);
}

int32_t ReferralKeyLow32(int64_t key) {
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(key));
    return low <= 0x7FFFFFFFu ? static_cast<int32_t>(low) : -static_cast<int32_t>(~low) - 1;
}

int32_t ADBrix_getReferralKey() {
    static JniMethod method("getReferralKey", "()J", true);
    jclass found = g_igawHelper.get();
    return ReferralKeyLow32(JniHelper::callStaticLongMethod(found, method.get(found)));
}

}  // namespace bridge
