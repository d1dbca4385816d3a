// The device-services bridge: identity values, calls to the platform singleton through JNI, and the result
// notifications of com.veskworks.platform.VeskFriendsInterfaceForCpp.
#include "bridge/vesk_friends.h"

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "engine/jni_helper.h"
#include "engine/log.h"

using engine::JniHelper;
using engine::JniLocalRef;
using engine::JniMethod;
using engine::JniString;

namespace bridge {

namespace {

constexpr const char* kPlatformClass = "com/veskworks/platform/VeskFriends";
constexpr const char* kInterfaceClass = "com/veskworks/platform/VeskFriendsInterfaceForCpp";

int veskGameId = 0;  // 0 = not initialised
char veskMarketName[16] = "";
char veskAppVersion[16] = "";
char veskPlatformId[32] = "";

template <size_t N>
void copyText(char (&to)[N], const char* from) {
    std::strncpy(to, from ? from : "", N - 1);
    to[N - 1] = '\0';
}

// ---- the Java side, found once ----

struct Platform {
    jclass friendsClass = nullptr;
    jobject instance = nullptr;
    jclass interfaceClass = nullptr;
    jmethodID interfaceConstructor = nullptr;
};

std::mutex g_platformMutex;
std::atomic<bool> g_platformKnown{false};
Platform g_platform;

void registerNatives(JNIEnv* env, jclass interfaceClass);

// The first call with a VM looks the classes up (the GL thread makes it, at start: Android finds the
// application's classes only from threads that came from Java). Missing classes stay missing.
const Platform& platform() {
    if (g_platformKnown.load(std::memory_order_acquire)) return g_platform;
    std::lock_guard<std::mutex> lock(g_platformMutex);
    if (g_platformKnown.load(std::memory_order_relaxed)) return g_platform;
    JNIEnv* env = JniHelper::getEnv();
    static const Platform kNone;
    if (!env) return kNone;
    Platform found;
    found.friendsClass = JniHelper::findClassGlobal(kPlatformClass);
    if (found.friendsClass) {
        static JniMethod getInstance("getInstance", "()Lcom/veskworks/platform/VeskFriends;", true);
        if (jmethodID method = getInstance.get(found.friendsClass)) {
            JniLocalRef<jobject> instance(env->CallStaticObjectMethod(found.friendsClass, method), env);
            if (!JniHelper::clearException(env) && instance) found.instance = env->NewGlobalRef(instance.get());
            JniHelper::clearException(env);
        }
        if (!found.instance) engine::log("device services: no %s singleton", kPlatformClass);
    }
    found.interfaceClass = JniHelper::findClassGlobal(kInterfaceClass);
    if (found.interfaceClass) {
        found.interfaceConstructor = env->GetMethodID(found.interfaceClass, "<init>", "(J)V");
        if (JniHelper::clearException(env)) found.interfaceConstructor = nullptr;
        registerNatives(env, found.interfaceClass);
    }
    g_platform = found;
    g_platformKnown.store(true, std::memory_order_release);
    return g_platform;
}

// Each platform method is looked up once, on first use.
std::string callText(JniMethod& method) {
    const Platform& p = platform();
    return JniHelper::callStringMethod(p.instance, method.get(p.friendsClass));
}

template <typename... Args>
void callVoid(JniMethod& method, Args... args) {
    const Platform& p = platform();
    JniHelper::callVoidMethod(p.instance, method.get(p.friendsClass), args...);
}

template <typename... Args>
bool callBool(JniMethod& method, Args... args) {
    const Platform& p = platform();
    return JniHelper::callBooleanMethod(p.instance, method.get(p.friendsClass), args...);
}

#define VESK_TEXT_METHOD(name) JniMethod name{#name, "()Ljava/lang/String;"}
#define VESK_VOID_METHOD(name) JniMethod name{#name, "()V"}
#define VESK_BOOL_METHOD(name) JniMethod name{#name, "()Z"}
#define VESK_STRING_TO_BOOL_METHOD(name) JniMethod name{#name, "(Ljava/lang/String;)Z"}

struct Methods {
    VESK_TEXT_METHOD(getPackageName);
    VESK_TEXT_METHOD(getEmailAddress);
    VESK_TEXT_METHOD(getOSVersion);
    VESK_TEXT_METHOD(getDeviceModel);
    VESK_TEXT_METHOD(getCurrentAppVersion);
    VESK_TEXT_METHOD(getDeviceId);
    VESK_TEXT_METHOD(getPhoneNumber);
    VESK_TEXT_METHOD(getSimCountry);
    VESK_TEXT_METHOD(getNetworkOperatorName);
    VESK_TEXT_METHOD(getNetworkOperator);
    VESK_TEXT_METHOD(getSimOperatorName);
    VESK_TEXT_METHOD(getSimOperator);
    VESK_TEXT_METHOD(getContactList);
    VESK_TEXT_METHOD(getUpdateURL);
    VESK_TEXT_METHOD(getExternalStroagePath);  // spelled so on the Java side
    VESK_TEXT_METHOD(getLaunchInfo);
    VESK_VOID_METHOD(loadLineServiceProperties);
    JniMethod pubLocalNoti{"pubLocalNoti", "(Ljava/lang/String;D)V"};
    VESK_VOID_METHOD(removeAllLocalNoti);
    JniMethod selectPhoto{"selectPhoto", "(II)V"};
    JniMethod takePhoto{"takePhoto", "(II)V"};
    JniMethod getLocation{"getLocation", "([D)Z"};
    JniMethod revGeoCoding{"revGeoCoding", "(IDD)V"};
    JniMethod startWebPage{"startWebPage", "(Ljava/lang/String;)V"};
    VESK_STRING_TO_BOOL_METHOD(isApplicationInstalled);
    JniMethod launchAnotherApplication{"launchAnotherApplication", "(Ljava/lang/String;)V"};
    VESK_VOID_METHOD(setKeepScreenOn);
    VESK_VOID_METHOD(clearKeepScreenOn);
    VESK_BOOL_METHOD(getSMSAvailability);
    JniMethod sendSMS{"sendSMS", "(Ljava/lang/String;Ljava/lang/String;)V"};
    JniMethod sendMMS{"sendMMS", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"};
    JniMethod setPushConnectionInfo{"setPushConnectionInfo", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"};
    VESK_VOID_METHOD(registerGCM);
    VESK_VOID_METHOD(unregisterGCM);
    VESK_VOID_METHOD(registerBaiduPushService);
    VESK_VOID_METHOD(removeLaunchInfo);
    JniMethod checkNicknameValidity{"checkNicknameValidity", "(Ljava/lang/String;)Ljava/lang/String;"};
    JniMethod sendEmail{"sendEmail", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"};
    VESK_STRING_TO_BOOL_METHOD(addImageToAlbum);
    VESK_VOID_METHOD(beginBackgroundTask);
    JniMethod endBackgroundTask{"endBackgroundTask", "(Z)V"};
    JniMethod facebookAppInvite{"facebookAppInvite", "(Ljava/lang/String;Ljava/lang/String;)Z"};
    VESK_BOOL_METHOD(connectGooglePlayServices);
    VESK_BOOL_METHOD(isGooglePlayServicesConnected);
    VESK_BOOL_METHOD(googlePlayServicesDisplayAchievements);
    VESK_BOOL_METHOD(googlePlayServicesDisplayQuests);
    VESK_STRING_TO_BOOL_METHOD(googlePlayServicesAchievementsUnlock);
    JniMethod googlePlayServicesIncrementalAchievementsUnlock{"googlePlayServicesIncrementalAchievementsUnlock",
                                                              "(Ljava/lang/String;I)Z"};
    JniMethod googlePlayServicesProceedEvent{"googlePlayServicesProceedEvent", "(Ljava/lang/String;I)Z"};
    VESK_STRING_TO_BOOL_METHOD(IsPermissionGranted);
    VESK_STRING_TO_BOOL_METHOD(ShouldShowRequestPermissionRationale);
    JniMethod RequestPermission{"RequestPermission", "(Ljava/lang/String;)V"};
    JniMethod ShowManagePackage{"ShowManagePackage", "(Ljava/lang/String;)V"};
};

#undef VESK_TEXT_METHOD
#undef VESK_VOID_METHOD
#undef VESK_BOOL_METHOD
#undef VESK_STRING_TO_BOOL_METHOD

Methods& methods() {
    static Methods all;
    return all;
}

// ---- the result notifications ----

std::atomic<VeskFriendsCallback*> g_callback{nullptr};
jobject g_interfaceObject = nullptr;  // GL thread only

std::mutex g_remoteMutex;
RemoteNotificationHandler g_remoteHandler;

jlong handleOf(VeskFriendsCallback* callback) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(callback));
}

// The callback a result is for, or nullptr when the handle is not the current callback's: the object it
// named may be gone (the application object was replaced).
VeskFriendsCallback* callbackFor(jlong handle) {
    VeskFriendsCallback* callback = g_callback.load();
    if (!callback || handleOf(callback) != handle) {
        engine::log("device services: a result for a replaced callback was dropped");
        return nullptr;
    }
    return callback;
}

// The text of a Java string, or nullptr for null.
struct ResultText {
    explicit ResultText(jstring text) : isNull(text == nullptr), value(JniHelper::jstring2string(text)) {}
    const char* get() const { return isNull ? nullptr : value.c_str(); }
    bool isNull;
    std::string value;
};

void JNICALL onSelectPhotoResult(JNIEnv*, jobject, jlong handle, jboolean ok) {
    if (VeskFriendsCallback* callback = callbackFor(handle)) callback->OnSelectPhotoResult(ok == JNI_TRUE);
}

void JNICALL onRevGeoCodingResult(JNIEnv*, jobject, jlong handle, jint code, jstring text) {
    const ResultText address(text);
    if (VeskFriendsCallback* callback = callbackFor(handle)) callback->OnRevGeoCodingResult(code, address.get());
}

void JNICALL onSendSMSResult(JNIEnv*, jobject, jlong handle, jboolean ok) {
    if (VeskFriendsCallback* callback = callbackFor(handle)) callback->OnSendSMSResult(ok == JNI_TRUE);
}

void JNICALL onSendMMSResult(JNIEnv*, jobject, jlong handle, jboolean ok) {
    if (VeskFriendsCallback* callback = callbackFor(handle)) callback->OnSendMMSResult(ok == JNI_TRUE);
}

void JNICALL onRequestPermissionResult(JNIEnv*, jobject, jlong handle, jint granted) {
    if (VeskFriendsCallback* callback = callbackFor(handle)) callback->OnRequestPermissionResult(granted != 0);
}

void JNICALL onManagePermissionResult(JNIEnv*, jobject, jlong handle, jint granted) {
    if (VeskFriendsCallback* callback = callbackFor(handle)) callback->OnManagePermissionResult(granted != 0);
}

void JNICALL onGooglePlayConnected(JNIEnv*, jobject, jlong handle, jboolean a, jboolean b) {
    if (VeskFriendsCallback* callback = callbackFor(handle)) {
        callback->OnGooglePlayConnected(a == JNI_TRUE, b == JNI_TRUE);
    }
}

void JNICALL onFacebookAppInviteResult(JNIEnv*, jobject, jlong handle, jint code, jstring text) {
    const ResultText result(text);
    if (VeskFriendsCallback* callback = callbackFor(handle)) callback->OnFacebookAppInviteResult(code, result.get());
}

// The handle is not needed: the event goes to the application.
void JNICALL onRemoteNotificationReceived(JNIEnv*, jobject, jlong, jstring payload) {
    const std::string text = JniHelper::jstring2string(payload);
    RemoteNotificationHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_remoteMutex);
        handler = g_remoteHandler;
    }
    if (handler) handler(text);
}

// Registered rather than exported: the natives then resolve whichever binary holds the bridge.
void registerNatives(JNIEnv* env, jclass interfaceClass) {
    const JNINativeMethod natives[] = {
        {const_cast<char*>("nativeOnSelectPhotoResult"), const_cast<char*>("(JZ)V"),
         reinterpret_cast<void*>(&onSelectPhotoResult)},
        {const_cast<char*>("nativeOnRevGeoCodingResult"), const_cast<char*>("(JILjava/lang/String;)V"),
         reinterpret_cast<void*>(&onRevGeoCodingResult)},
        {const_cast<char*>("nativeOnSendSMSResult"), const_cast<char*>("(JZ)V"),
         reinterpret_cast<void*>(&onSendSMSResult)},
        {const_cast<char*>("nativeOnSendMMSResult"), const_cast<char*>("(JZ)V"),
         reinterpret_cast<void*>(&onSendMMSResult)},
        {const_cast<char*>("nativeOnRequestPermissionResult"), const_cast<char*>("(JI)V"),
         reinterpret_cast<void*>(&onRequestPermissionResult)},
        {const_cast<char*>("nativeOnManagePermissionResult"), const_cast<char*>("(JI)V"),
         reinterpret_cast<void*>(&onManagePermissionResult)},
        {const_cast<char*>("nativeOnGooglePlayConnected"), const_cast<char*>("(JZZ)V"),
         reinterpret_cast<void*>(&onGooglePlayConnected)},
        {const_cast<char*>("nativeOnFacebookAppInviteResult"), const_cast<char*>("(JILjava/lang/String;)V"),
         reinterpret_cast<void*>(&onFacebookAppInviteResult)},
        {const_cast<char*>("nativeOnRemoteNotificationReceived"), const_cast<char*>("(JLjava/lang/String;)V"),
         reinterpret_cast<void*>(&onRemoteNotificationReceived)},
    };
    if (env->RegisterNatives(interfaceClass, natives, sizeof natives / sizeof natives[0]) != JNI_OK) {
        JniHelper::clearException(env);
        engine::log("device services: cannot register the result notifications of %s", kInterfaceClass);
    }
}

}  // namespace

bool VeskFriendsInit(int gameId, const char* market, const char* revision) {
    if (gameId == 0 || veskGameId != 0) return false;
    veskGameId = gameId;
    copyText(veskMarketName, market);
    copyText(veskAppVersion, revision);
    return true;
}

void VeskFriendsInit(VeskFriendsCallback* callback) {
    g_callback.store(callback);
    const Platform& p = platform();
    JNIEnv* env = JniHelper::getEnv();
    if (!env || !callback || !p.interfaceConstructor) return;
    jobject made = JniHelper::newObjectGlobal(p.interfaceClass, p.interfaceConstructor, handleOf(callback));
    if (g_interfaceObject) env->DeleteGlobalRef(g_interfaceObject);
    g_interfaceObject = made;
}

void VeskFriendsForget(VeskFriendsCallback* callback) {
    VeskFriendsCallback* expected = callback;
    g_callback.compare_exchange_strong(expected, nullptr);
}

void SetRemoteNotificationHandler(RemoteNotificationHandler handler) {
    std::lock_guard<std::mutex> lock(g_remoteMutex);
    g_remoteHandler = std::move(handler);
}

const char* VeskGetMarketName() { return veskMarketName; }
const char* VeskGetAppRevision() { return veskAppVersion; }
const char* VeskGetPlatformId() { return veskPlatformId; }

void VeskSetPlatformId(const char* platformId) {
    if (platformId) copyText(veskPlatformId, platformId);
}

double VeskGetTimeOfDay() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) * 0.000001;
}

std::string VeskGetPackageName() { return callText(methods().getPackageName); }
std::string VeskGetEmailAddress() { return callText(methods().getEmailAddress); }
std::string VeskGetOSVersion() { return callText(methods().getOSVersion); }
std::string VeskGetDeviceModel() { return callText(methods().getDeviceModel); }
std::string VeskGetCurrentAppVersion() { return callText(methods().getCurrentAppVersion); }
std::string VeskGetDeviceId() { return callText(methods().getDeviceId); }
std::string VeskGetPhoneNumber() { return callText(methods().getPhoneNumber); }
std::string VeskGetSimCountry() { return callText(methods().getSimCountry); }
std::string VeskGetNetworkOperatorName() { return callText(methods().getNetworkOperatorName); }
std::string VeskGetNetworkOperator() { return callText(methods().getNetworkOperator); }
std::string VeskGetSimOperatorName() { return callText(methods().getSimOperatorName); }
std::string VeskGetSimOperator() { return callText(methods().getSimOperator); }
std::string VeskGetContactList() { return callText(methods().getContactList); }
std::string VeskGetUpdateURL() { return callText(methods().getUpdateURL); }
std::string VeskGetExternalStoragePath() { return callText(methods().getExternalStroagePath); }
std::string VeskGetLaunchInfo() { return callText(methods().getLaunchInfo); }

void VeskLoadLineServiceProperties() { callVoid(methods().loadLineServiceProperties); }

void VeskPubLocalNoti(const char* text, double seconds) {
    const JniString javaText(text);
    callVoid(methods().pubLocalNoti, javaText.get(), static_cast<jdouble>(seconds));
}

void VeskRemoveAllLocalNoti() { callVoid(methods().removeAllLocalNoti); }
void VeskSelectPhoto(int width, int height) { callVoid(methods().selectPhoto, jint{width}, jint{height}); }
void VeskTakePhoto(int width, int height) { callVoid(methods().takePhoto, jint{width}, jint{height}); }

bool VeskGetLocation(double& latitude, double& longitude) {
    const Platform& p = platform();
    jmethodID method = methods().getLocation.get(p.friendsClass);
    JNIEnv* env = JniHelper::getEnv();
    if (!env || !p.instance || !method) return false;
    JniHelper::clearException(env);
    JniLocalRef<jdoubleArray> location(env->NewDoubleArray(2), env);
    if (JniHelper::clearException(env) || !location) return false;
    if (!JniHelper::callBooleanMethod(p.instance, method, location.get())) return false;
    jdouble values[2] = {0, 0};
    env->GetDoubleArrayRegion(location.get(), 0, 2, values);
    if (JniHelper::clearException(env)) return false;
    latitude = values[0];
    longitude = values[1];
    return true;
}

void VeskRevGeoCoding(int requestId, double latitude, double longitude) {
    callVoid(methods().revGeoCoding, jint{requestId}, jdouble{latitude}, jdouble{longitude});
}

void VeskStartWebPage(const char* url) {
    const JniString javaUrl(url);
    callVoid(methods().startWebPage, javaUrl.get());
}

void VeskOpenAppStore(const char*, const char* url) { VeskStartWebPage(url); }

bool VeskIsApplicationInstalled(const char* packageName) {
    const JniString name(packageName);
    return callBool(methods().isApplicationInstalled, name.get());
}

void VeskLaunchAnotherApplication(const char* packageName) {
    const JniString name(packageName);
    callVoid(methods().launchAnotherApplication, name.get());
}

void VeskSetKeepScreenOn() { callVoid(methods().setKeepScreenOn); }
void VeskClearKeepScreenOn() { callVoid(methods().clearKeepScreenOn); }
bool VeskGetSMSAvailability() { return callBool(methods().getSMSAvailability); }

void VeskSendSMS(const char* number, const char* text) {
    const JniString javaNumber(number);
    const JniString javaText(text);
    callVoid(methods().sendSMS, javaNumber.get(), javaText.get());
}

bool VeskSendMMS(const char* a, const char* b, const char* c, const char* d) {
    const JniString ja(a), jb(b), jc(c), jd(d);
    return callBool(methods().sendMMS, ja.get(), jb.get(), jc.get(), jd.get());
}

void VeskSetPushConnectionInfo(const char* a, const char* b, const char* c) {
    const JniString ja(a), jb(b), jc(c);
    callVoid(methods().setPushConnectionInfo, ja.get(), jb.get(), jc.get());
}

void VeskRegisterForRemoteNotification() { callVoid(methods().registerGCM); }
void VeskUnregisterForRemoteNotification() { callVoid(methods().unregisterGCM); }
void VeskRegisterForBaiduPushService() { callVoid(methods().registerBaiduPushService); }
void VeskRemoveLaunchInfo() { callVoid(methods().removeLaunchInfo); }

std::string VeskCheckNicknameValidity(const char* nickname) {
    const Platform& p = platform();
    const JniString name(nickname);
    return JniHelper::callStringMethod(p.instance, methods().checkNicknameValidity.get(p.friendsClass), name.get());
}

void VeskSendEmail(const char* a, const char* b, const char* c) {
    const JniString ja(a), jb(b), jc(c);
    callVoid(methods().sendEmail, ja.get(), jb.get(), jc.get());
}

bool VeskAddImageToAlbum(const char* path) {
    const JniString javaPath(path);
    return callBool(methods().addImageToAlbum, javaPath.get());
}

void VeskExcludePathFromBackup(const char*) {}

void VeskBeginBackgroundTask() { callVoid(methods().beginBackgroundTask); }

void VeskEndBackgroundTask(bool success) {
    callVoid(methods().endBackgroundTask, static_cast<jboolean>(success ? JNI_TRUE : JNI_FALSE));
}

bool VeskFacebookAppInvite(const char* a, const char* b) {
    const JniString ja(a), jb(b);
    return callBool(methods().facebookAppInvite, ja.get(), jb.get());
}

bool VeskConnectGooglePlayServices() { return callBool(methods().connectGooglePlayServices); }
bool VeskIsGooglePlayServicesConnected() { return callBool(methods().isGooglePlayServicesConnected); }
bool VeskGooglePlayServicesDisplayAchievements() { return callBool(methods().googlePlayServicesDisplayAchievements); }
bool VeskGooglePlayServicesDisplayQuests() { return callBool(methods().googlePlayServicesDisplayQuests); }

bool VeskGooglePlayServicesAchievementsUnlock(const char* id) {
    const JniString javaId(id);
    return callBool(methods().googlePlayServicesAchievementsUnlock, javaId.get());
}

bool VeskGooglePlayServicesIncrementalAchievementsUnlock(const char* id, int steps) {
    const JniString javaId(id);
    return callBool(methods().googlePlayServicesIncrementalAchievementsUnlock, javaId.get(), jint{steps});
}

bool VeskGooglePlayServicesProceedEvent(const char* id, int count) {
    const JniString javaId(id);
    return callBool(methods().googlePlayServicesProceedEvent, javaId.get(), jint{count});
}

bool IsPermissionGranted(const char* permission) {
    const JniString name(permission);
    return callBool(methods().IsPermissionGranted, name.get());
}

bool ShouldShowRequestPermissionRationale(const char* permission) {
    const JniString name(permission);
    return callBool(methods().ShouldShowRequestPermissionRationale, name.get());
}

void RequestPermission(const char* permission) {
    const JniString name(permission);
    callVoid(methods().RequestPermission, name.get());
}

void ShowManagePackage(const char* packageName) {
    const JniString name(packageName);
    callVoid(methods().ShowManagePackage, name.get());
}

}  // namespace bridge
