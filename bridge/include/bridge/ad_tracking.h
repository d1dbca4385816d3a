// The ad-tracking bridges: the PartyTrack and IGAWorks ADBrix calls (static Java methods) and the script
// modules "partytrack" and "adbrix" that every script engine host opens.
#pragma once

#include <cstdint>

struct lua_State;

namespace bridge {

// Each opens its module as a global table of its name and leaves it on the stack.
int luaopen_adbrix(lua_State* L);
int luaopen_partytrack(lua_State* L);

// Without the SDK's class or method each does nothing. Texts are UTF-8; a null text is passed as null.
void PartyTrack_disableAdvertisementOptimize();
void PartyTrack_setOptionalParam(const char* key, const char* value);
void PartyTrack_event(const char* name);
void PartyTrack_event(int id);
void PartyTrack_setDebugMode(bool enabled);
void PartyTrack_purchase(const char* name, float price, const char* currency, int count);
void ADBrix_setUserId(const char* id);
void ADBrix_setAge(int age);
void ADBrix_setGender(int gender);
void ADBrix_firstTimeExperience(const char* name);
void ADBrix_firstTimeExperience(const char* name, const char* param);
void ADBrix_retention(const char* name);
void ADBrix_retention(const char* name, const char* param);
void ADBrix_buy(const char* name);
void ADBrix_buy(const char* name, const char* param);
// The Java long's low 32 bits, as a signed value (the game's server knows the key in that form); 0 without
// the class.
int32_t ADBrix_getReferralKey();
// The low 32 bits of a 64-bit key, read as two's complement: well defined for every value.
int32_t ReferralKeyLow32(int64_t key);

}  // namespace bridge
