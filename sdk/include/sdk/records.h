// The publisher SDK's record types: a JSON document as text, the login credential, the platform ids.
#pragma once

#include <string>

namespace VeskSDK {

// A JSON document held as its text (what the SDK's JSON parser reads, Json::parseJson).
struct JsonString {
    std::string text;
};

enum VeskAuthType : int {
    VeskAuthType_None = -1,
    VeskAuthType_Guest = 0,
    VeskAuthType_VeskFriends = 1,
    VeskAuthType_Kakao = 2,
    VeskAuthType_Facebook = 3,
    VeskAuthType_GooglePlus = 4,
    VeskAuthType_Naver = 5,
    VeskAuthType_Twitter = 6,
};

enum ZephMessageType : int {
    ZephMessageType_Private = 0,
    ZephMessageType_Public = 1,
};

// A login credential. The default record has no type and every text empty. guestAuthData and passwd
// are secrets: the SDK neither logs nor writes them anywhere.
struct VeskAuthInfo {
    VeskAuthType authType = VeskAuthType_None;
    std::string guestAuthData;
    std::string email;
    std::string passwd;
    std::string nickname;
};

// The logged-in user's id with each platform; empty where there is none.
struct PlatformIdInfo {
    std::string veskfriendsId;
    std::string kakaoId;
    std::string facebookId;
    std::string googleplusId;
    std::string naverId;
    std::string twitterId;
};

}  // namespace VeskSDK
