// Device-services bridge placeholder until the bridge lands: the identity values are kept; the callback
// is not handed to the Java side yet, so no result ever arrives.
#include "bridge/vesk_friends.h"

#include <cstring>

namespace bridge {

namespace {

int veskGameId = 0;  // 0 = not initialised
char veskMarketName[16] = "";
char veskAppVersion[16] = "";

void copyText(char (&to)[16], const char* from) {
    std::strncpy(to, from ? from : "", sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

}  // namespace

bool VeskFriendsInit(int gameId, const char* market, const char* revision) {
    if (gameId == 0 || veskGameId != 0) return false;
    veskGameId = gameId;
    copyText(veskMarketName, market);
    copyText(veskAppVersion, revision);
    return true;
}

void VeskFriendsInit(VeskFriendsCallback*) {}

const char* VeskGetMarketName() { return veskMarketName; }

const char* VeskGetAppRevision() { return veskAppVersion; }

}  // namespace bridge
