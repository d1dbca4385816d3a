// Host and test control of the publisher SDK stand-in: device values, logged-in user, clock, log sink,
// the player and friends its servers know, injected failures, and the deliveries of its persistent
// registrations.
//
// The desktop runner and the tests set what a real device would report. Each setter takes effect for
// every later call on any thread. Values not set keep the defaults below.
//
// What the stand-in's operations answer (each answer is queued for the next updateCallbacks):
// - login, loginWithUserOnDeviceIdx, loginCancelUnregister, the account switches and tryAutoLogin (after a
//   login in this process) succeed with (player id, auth type, player name, {"userId": "<id>",
//   "nickname": "<name>"}); a guest login without guest auth data is given new data
//   (getLoggedInGuestAuthData), a VeskFriends login needs an e-mail address and a password, a credential
//   without a known type fails with kInvalidAuthCode.
// - getGameFriends answers the friend list (a JSON array); searchGameUsersByNick the friends whose
//   "nickname" contains the text.
// - every other operation with callbacks succeeds with empty values.
// - an operation named in the failure settings calls its failure callback instead, with the code and
//   message set there.
// Passwords, guest auth data, session cookies, e-mail addresses and phone numbers are never logged, put
// in the call journal or written anywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sdk/sdk_export.h"

namespace VeskSDK {
namespace HostControl {

constexpr const char* kDefaultPackageName = "com.example.game";
constexpr const char* kDefaultOSName = "Android";
constexpr const char* kDefaultOSVersion = "4.4.2";
constexpr const char* kDefaultDeviceModel = "desktop";
// No device id by default: readers must cope with an empty one.
constexpr const char* kDefaultDeviceId = "";
constexpr int kDefaultLoggedInUserId = 0;
constexpr const char* kDefaultCountryCode = "US";
constexpr const char* kDefaultMarketName = "GOOG";
constexpr const char* kDefaultPackageVersion = "1.0";

// Settings read from the environment at start and at reset():
// the player's id (a positive decimal 64-bit integer) and name,
constexpr const char* kPlayerIdVariable = "VESKSDK_PLAYER_ID";
constexpr const char* kPlayerNameVariable = "VESKSDK_PLAYER_NAME";
constexpr long long kDefaultPlayerId = 1000001;
constexpr const char* kDefaultPlayerName = "Guest";
// the friend list as JSON text, or a file holding it (the file wins),
constexpr const char* kFriendsVariable = "VESKSDK_FRIENDS";
constexpr const char* kFriendsFileVariable = "VESKSDK_FRIENDS_FILE";
constexpr const char* kDefaultFriendsJson =
    "[{\"userId\": \"1000002\", \"nickname\": \"Mika\"}, {\"userId\": \"1000003\", \"nickname\": \"Toru\"}]";
// and the operations that fail: "login,getGameFriends=-7" (a code after "=", else kDefaultFailureCode).
constexpr const char* kFailVariable = "VESKSDK_FAIL";
constexpr int kDefaultFailureCode = -1000;
constexpr const char* kDefaultFailureMessage = "failed by setting";
constexpr int kInvalidAuthCode = -1001;
constexpr int kNoSavedLoginCode = -1002;

VESKSDK_API void setPackageName(const std::string& name);
VESKSDK_API void setOSName(const std::string& name);
VESKSDK_API void setOSVersion(const std::string& version);
VESKSDK_API void setDeviceModel(const std::string& model);
VESKSDK_API void setDeviceId(const std::string& id);
VESKSDK_API void setLoggedInUserId(int userId);

// Freezes getTimeOfDay at the given seconds (set it again to move time on); useSystemClock undoes it.
VESKSDK_API void setTimeOfDay(double seconds);
VESKSDK_API void useSystemClock();

// Receives each debugLog line without its newline. The sink is called under the log's own lock, so
// lines never interleave and no line reaches a sink after it was replaced; it must not call debugLog.
// An empty sink restores standard output. Returns the previous sink.
using DebugLogSink = std::function<void(const std::string& line)>;
VESKSDK_API DebugLogSink setDebugLogSink(DebugLogSink sink);

// Queues a callback as an asynchronous SDK operation would; it runs in the next updateCallbacks.
// Safe from any thread.
VESKSDK_API void postCallback(std::function<void()> callback);
VESKSDK_API size_t pendingCallbackCount();

// The player and friends the stand-in's servers answer with; an empty friends text means the default.
VESKSDK_API void setPlayer(long long playerId, const std::string& name);
VESKSDK_API void setFriendsJson(const std::string& json);
VESKSDK_API void setCachedDir(const std::string& dir);

// Makes the operation of that name call its failure callback with this code and message; clearFailures
// takes every injected failure away (the environment's too).
VESKSDK_API void setFailure(const std::string& operation, int code, const std::string& message);
VESKSDK_API void clearFailures();

// Queues a delivery to the latest push, purchase or chat registration, as the servers would.
VESKSDK_API void deliverPush(bool fromLaunch, const std::string& json);
VESKSDK_API void deliverPurchase(bool ok, const std::string& json);
VESKSDK_API void deliverChatMessage(const std::string& json);

// One line per operation called with arguments ("sendMessage 1 lobby hello"), secrets shown as
// "<hidden>"; the same lines go to the debug log with the prefix "[VeskSDK] ".
VESKSDK_API std::vector<std::string> callJournal();

// Back to the defaults: device values, user id, system clock, standard output, a logged-out player with
// the environment's settings; drops queued callbacks.
VESKSDK_API void reset();

}  // namespace HostControl
}  // namespace VeskSDK
