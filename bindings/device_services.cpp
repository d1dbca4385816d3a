// The device-services module "VeskFriends": script functions over the device-services bridge, the platform
// flags, and the result callbacks into the table's On... fields.
#include "bindings/device_services.h"

#include <string>

#include "engine/script_engine.h"

using namespace bridge;

namespace bindings {

namespace {

constexpr const char* kTableName = "VeskFriends";
constexpr const char* kMarkerKey = "VeskFriendsLua.stateMarker";
constexpr const char* kMarkerMetatable = "VeskFriendsLua.stateMarkerMeta";

// Arguments are read with Lua's usual conversions: a text argument that is nil (or a table) is no text.
const char* text(lua_State* L, int index) { return lua_tostring(L, index); }
int integer(lua_State* L, int index) { return static_cast<int>(lua_tointeger(L, index)); }

void pushText(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }

template <std::string (*Get)()>
int textResult(lua_State* L) {
    pushText(L, Get());
    return 1;
}

template <const char* (*Get)()>
int storedText(lua_State* L) {
    lua_pushstring(L, Get());
    return 1;
}

template <void (*Do)()>
int noArguments(lua_State*) {
    Do();
    return 0;
}

template <bool (*Ask)()>
int flagResult(lua_State* L) {
    lua_pushboolean(L, Ask());
    return 1;
}

template <void (*Do)(const char*)>
int oneText(lua_State* L) {
    Do(text(L, 1));
    return 0;
}

template <bool (*Ask)(const char*)>
int oneTextFlag(lua_State* L) {
    lua_pushboolean(L, Ask(text(L, 1)));
    return 1;
}

template <bool (*Ask)(const char*, int)>
int textAndIntegerFlag(lua_State* L) {
    lua_pushboolean(L, Ask(text(L, 1), integer(L, 2)));
    return 1;
}

template <void (*Do)(int, int)>
int twoIntegers(lua_State* L) {
    Do(integer(L, 1), integer(L, 2));
    return 0;
}

int setPlatformId(lua_State* L) {
    VeskSetPlatformId(text(L, 1));
    return 0;
}

int pubLocalNoti(lua_State* L) {
    VeskPubLocalNoti(text(L, 1), lua_tonumber(L, 2));
    return 0;
}

int getTimeOfDay(lua_State* L) {
    lua_pushnumber(L, VeskGetTimeOfDay());
    return 1;
}

int getLocation(lua_State* L) {
    double latitude = 0, longitude = 0;
    if (!VeskGetLocation(latitude, longitude)) return 0;
    lua_pushnumber(L, latitude);
    lua_pushnumber(L, longitude);
    return 2;
}

int revGeoCoding(lua_State* L) {
    VeskRevGeoCoding(integer(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3));
    return 0;
}

int openAppStore(lua_State* L) {
    VeskOpenAppStore(text(L, 1), text(L, 2));
    return 0;
}

int sendSMS(lua_State* L) {
    VeskSendSMS(text(L, 1), text(L, 2));
    return 0;
}

int sendMMS(lua_State* L) {
    lua_pushboolean(L, VeskSendMMS(text(L, 1), text(L, 2), text(L, 3), text(L, 4)));
    return 1;
}

int setPushConnectionInfo(lua_State* L) {
    VeskSetPushConnectionInfo(text(L, 1), text(L, 2), text(L, 3));
    return 0;
}

int sendEmail(lua_State* L) {
    VeskSendEmail(text(L, 1), text(L, 2), text(L, 3));
    return 0;
}

int checkNicknameValidity(lua_State* L) {
    pushText(L, VeskCheckNicknameValidity(text(L, 1)));
    return 1;
}

int facebookAppInvite(lua_State* L) {
    lua_pushboolean(L, VeskFacebookAppInvite(text(L, 1), text(L, 2)));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"GetMarketName", storedText<VeskGetMarketName>},
    {"GetAppRevision", storedText<VeskGetAppRevision>},
    {"SetPlatformId", setPlatformId},
    {"GetEmailAddress", textResult<VeskGetEmailAddress>},
    {"GetOSVersion", textResult<VeskGetOSVersion>},
    {"GetDeviceModel", textResult<VeskGetDeviceModel>},
    {"GetCurrentAppVersion", textResult<VeskGetCurrentAppVersion>},
    {"GetDeviceId", textResult<VeskGetDeviceId>},
    {"GetPhoneNumber", textResult<VeskGetPhoneNumber>},
    {"GetSimCountry", textResult<VeskGetSimCountry>},
    {"GetNetworkOperatorName", textResult<VeskGetNetworkOperatorName>},
    {"GetNetworkOperator", textResult<VeskGetNetworkOperator>},
    {"GetSimOperatorName", textResult<VeskGetSimOperatorName>},
    {"GetSimOperator", textResult<VeskGetSimOperator>},
    {"GetContactList", textResult<VeskGetContactList>},
    {"GetExternalStoragePath", textResult<VeskGetExternalStoragePath>},
    {"GetPackageName", textResult<VeskGetPackageName>},
    {"PubLocalNoti", pubLocalNoti},
    {"RemoveAllLocalNoti", noArguments<VeskRemoveAllLocalNoti>},
    {"SetKeepScreenOn", noArguments<VeskSetKeepScreenOn>},
    {"ClearKeepScreenOn", noArguments<VeskClearKeepScreenOn>},
    {"RegisterForRemoteNotification", noArguments<VeskRegisterForRemoteNotification>},
    {"UnregisterForRemoteNotification", noArguments<VeskUnregisterForRemoteNotification>},
    {"GetTimeOfDay", getTimeOfDay},
    {"SelectPhoto", twoIntegers<VeskSelectPhoto>},
    {"TakePhoto", twoIntegers<VeskTakePhoto>},
    {"GetLocation", getLocation},
    {"RevGeoCoding", revGeoCoding},
    {"StartWebPage", oneText<VeskStartWebPage>},
    {"LaunchAnotherApplication", oneText<VeskLaunchAnotherApplication>},
    {"ExcludePathFromBackup", oneText<VeskExcludePathFromBackup>},
    {"RequestPermission", oneText<RequestPermission>},
    {"ShowManagePackage", oneText<ShowManagePackage>},
    {"OpenAppStore", openAppStore},
    {"IsApplicationInstalled", oneTextFlag<VeskIsApplicationInstalled>},
    {"AddImageToAlbum", oneTextFlag<VeskAddImageToAlbum>},
    {"GooglePlayServicesAchievementsUnlock", oneTextFlag<VeskGooglePlayServicesAchievementsUnlock>},
    {"IsPermissionGranted", oneTextFlag<IsPermissionGranted>},
    {"ShouldShowRequestPermissionRationale", oneTextFlag<ShouldShowRequestPermissionRationale>},
    {"GetSMSAvailability", flagResult<VeskGetSMSAvailability>},
    {"ConnectGooglePlayServices", flagResult<VeskConnectGooglePlayServices>},
    {"IsGooglePlayServicesConnected", flagResult<VeskIsGooglePlayServicesConnected>},
    {"GooglePlayServicesDisplayAchievements", flagResult<VeskGooglePlayServicesDisplayAchievements>},
    {"GooglePlayServicesDisplayQuests", flagResult<VeskGooglePlayServicesDisplayQuests>},
    {"SendSMS", sendSMS},
    {"SendMMS", sendMMS},
    {"SetPushConnectionInfo", setPushConnectionInfo},
    {"SendEmail", sendEmail},
    {"CheckNicknameValidity", checkNicknameValidity},
    {"FacebookAppInvite", facebookAppInvite},
    {"GooglePlayServicesIncrementalAchievementsUnlock",
     textAndIntegerFlag<VeskGooglePlayServicesIncrementalAchievementsUnlock>},
    {"GooglePlayServicesProceedEvent", textAndIntegerFlag<VeskGooglePlayServicesProceedEvent>},
    {nullptr, nullptr},
};

bool endsWith(const std::string& value, const std::string& suffix) {
    return value.size() >= suffix.size() && value.compare(value.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool beginsWith(const std::string& value, const std::string& prefix) { return value.compare(0, prefix.size(), prefix) == 0; }

void setFlag(lua_State* L, const char* name, bool value) {
    lua_pushboolean(L, value);
    lua_setfield(L, -2, name);
}

// Empty or null texts reach the scripts as nil.
void pushOptionalText(lua_State* L, const char* value) {
    if (value && *value) {
        lua_pushstring(L, value);
    } else {
        lua_pushnil(L);
    }
}

}  // namespace

VeskFriendsLua::VeskFriendsLua() {
    // The host whose state this holds may be replaced without its state closing (something else keeps it):
    // a state that is no longer the current host's gets no results.
    m_replacedObserver = engine::ScriptEngineManager::shared().addReplacedObserver([this] {
        engine::ScriptEngine* current = engine::ScriptEngineManager::shared().currentEngine();
        if (!current || current->getLuaState() != m_luaState) forgetState();
    });
}

VeskFriendsLua::~VeskFriendsLua() {
    engine::ScriptEngineManager::shared().removeReplacedObserver(m_replacedObserver);
    forgetState();
    bridge::VeskFriendsForget(this);
}

void VeskFriendsLua::forgetState() {
    // The marker lives as long as its state: disarmed here, it has nobody to tell when the state closes.
    if (m_marker) m_marker->owner = nullptr;
    m_marker = nullptr;
    m_luaState = nullptr;
}

int VeskFriendsLua::markerCollected(lua_State* L) {
    auto* marker = static_cast<StateMarker*>(lua_touserdata(L, 1));
    if (marker && marker->owner) {
        VeskFriendsLua* owner = marker->owner;
        marker->owner = nullptr;
        if (owner->m_marker == marker) {
            owner->m_marker = nullptr;
            owner->m_luaState = nullptr;
        }
    }
    return 0;
}

void VeskFriendsLua::VeskFriendsLuaInit(lua_State* L, lua_CFunction errorHandler) {
    forgetState();
    m_luaState = L;
    m_errorHandler = errorHandler;
    if (!L) return;

    // One marker per state and owner: its finaliser runs when the state closes.
    auto* marker = static_cast<StateMarker*>(lua_newuserdata(L, sizeof(StateMarker)));
    marker->owner = this;
    if (luaL_newmetatable(L, kMarkerMetatable)) {
        lua_pushcfunction(L, &VeskFriendsLua::markerCollected);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    lua_getfield(L, LUA_REGISTRYINDEX, kMarkerKey);
    if (auto* earlier = static_cast<StateMarker*>(lua_touserdata(L, -1))) earlier->owner = nullptr;
    lua_pop(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, kMarkerKey);
    m_marker = marker;

    lua_newtable(L);
    luaL_register(L, nullptr, kFunctions);
    const std::string packageName = VeskGetPackageName();
    const std::string osVersion = VeskGetOSVersion();
    setFlag(L, "availableBackgroundTask", true);
    setFlag(L, "gsp", true);
    setFlag(L, "kakao", endsWith(packageName, "4kakao"));
    setFlag(L, "vesk", false);
    setFlag(L, "android", beginsWith(osVersion, "Android"));
    setFlag(L, "iOS", beginsWith(osVersion, "iOS"));
    lua_setglobal(L, kTableName);
}

int VeskFriendsLua::pcall(lua_State* L, int argumentCount, int resultCount) {
    if (!m_errorHandler) return lua_pcall(L, argumentCount, resultCount, 0);
    const int handlerIndex = lua_gettop(L) - argumentCount;
    lua_pushcfunction(L, m_errorHandler);
    lua_insert(L, handlerIndex);
    const int status = lua_pcall(L, argumentCount, resultCount, handlerIndex);
    lua_remove(L, handlerIndex);
    return status;
}

bool VeskFriendsLua::pushCallback(const char* field) {
    lua_State* L = m_luaState;
    lua_getglobal(L, kTableName);
    if (!lua_istable(L, -1)) return false;
    lua_getfield(L, -1, field);
    if (!lua_isfunction(L, -1)) return false;
    lua_remove(L, -2);
    return true;
}

template <typename PushArguments>
void VeskFriendsLua::deliver(const char* field, int argumentCount, PushArguments pushArguments) {
    lua_State* L = m_luaState;
    if (!L) return;
    const int top = lua_gettop(L);
    if (pushCallback(field)) {
        pushArguments(L);
        pcall(L, argumentCount, 0);
    }
    lua_settop(L, top);
}

void VeskFriendsLua::OnSelectPhotoResult(bool success) {
    deliver("OnSelectPhotoResult", 1, [=](lua_State* L) { lua_pushboolean(L, success); });
}

void VeskFriendsLua::OnRevGeoCodingResult(int requestId, const char* address) {
    deliver("OnRevGeoCodingResult", 2, [=](lua_State* L) {
        lua_pushinteger(L, requestId);
        pushOptionalText(L, address);
    });
}

void VeskFriendsLua::OnSendSMSResult(bool success) {
    deliver("OnSendSMSResult", 1, [=](lua_State* L) { lua_pushboolean(L, success); });
}

void VeskFriendsLua::OnSendMMSResult(bool success) {
    deliver("OnSendMMSResult", 1, [=](lua_State* L) { lua_pushboolean(L, success); });
}

void VeskFriendsLua::OnImageAddedToAlbum(bool success) {
    deliver("OnImageAddedToAlbum", 1, [=](lua_State* L) { lua_pushboolean(L, success); });
}

void VeskFriendsLua::OnRequestPermissionResult(bool granted) {
    deliver("OnRequestPermissionResult", 1, [=](lua_State* L) { lua_pushboolean(L, granted); });
}

void VeskFriendsLua::OnManagePermissionResult(bool granted) {
    deliver("OnManagePermissionResult", 1, [=](lua_State* L) { lua_pushboolean(L, granted); });
}

void VeskFriendsLua::OnGooglePlayConnected(bool connected, bool signedIn) {
    deliver("OnGooglePlayConnected", 2, [=](lua_State* L) {
        lua_pushboolean(L, connected);
        lua_pushboolean(L, signedIn);
    });
}

void VeskFriendsLua::OnFacebookAppInviteResult(int result, const char* text) {
    deliver("OnFacebookAppInviteResult", 2, [=](lua_State* L) {
        lua_pushinteger(L, result);
        pushOptionalText(L, text);
    });
}


}  // namespace bindings
