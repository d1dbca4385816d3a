// The packet cipher's key schedule, its byte transforms and the script function PacketEncrypt.
#include "cipher/packet_cipher.h"

#include <cmath>

#include <lua.hpp>

#include "cipher_settings.h"

namespace {

using Table = std::array<uint8_t, CipherSettings::kTableSize>;

// Bytes are taken arithmetically (k0 = least significant), so the word means the same on any host.
inline uint32_t morph(const Table& t, uint32_t key, uint8_t x) {
    const uint8_t k0 = static_cast<uint8_t>(key);
    const uint8_t k1 = static_cast<uint8_t>(key >> 8);
    const uint8_t k2 = static_cast<uint8_t>(key >> 16);
    const uint8_t k3 = static_cast<uint8_t>(key >> 24);
    const uint8_t n0 = static_cast<uint8_t>(k0 + t[k1] - x);
    const uint8_t n1 = static_cast<uint8_t>(k1 - (k2 ^ t[x]));
    const uint8_t n2 = static_cast<uint8_t>(k2 ^ static_cast<uint8_t>(x + t[k3]));
    const uint8_t n3 = static_cast<uint8_t>(k3 + t[x] - n0);
    const uint32_t word = uint32_t{n0} | uint32_t{n1} << 8 | uint32_t{n2} << 16 | uint32_t{n3} << 24;
    return word << 3 | word >> 29;
}

// Exchanging the 4-bit halves and exchanging neighbouring bits are each their own inverse and
// commute, so this one transform serves both directions.
inline uint8_t scramble(uint8_t x) {
    const uint8_t halves = static_cast<uint8_t>(x << 4 | x >> 4);
    return static_cast<uint8_t>((halves & 0x55) << 1 | (halves & 0xAA) >> 1);
}

}  // namespace

void MorphKey(uint32_t& key, uint8_t x) { key = morph(CipherSettings::current().table, key, x); }

void PacketEncrypter::encrypt(unsigned char* dst, const unsigned char* src, size_t len, uint32_t* key) {
    const CipherSettings& settings = CipherSettings::current();
    const Table& t = settings.table;
    uint32_t word = key ? *key : settings.initialKey;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t x = src[i];
        dst[i] = static_cast<unsigned char>(scramble(x) ^ t[static_cast<uint8_t>(word)]);
        word = morph(t, word, x);
    }
    if (key) *key = word;
}

void PacketEncrypter::decrypt(unsigned char* dst, const unsigned char* src, size_t len, uint32_t* key) {
    const CipherSettings& settings = CipherSettings::current();
    const Table& t = settings.table;
    uint32_t word = key ? *key : settings.initialKey;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t x = scramble(static_cast<uint8_t>(src[i] ^ t[static_cast<uint8_t>(word)]));
        dst[i] = x;
        word = morph(t, word, x);
    }
    if (key) *key = word;
}

uint32_t PacketEncrypter::calcHash(const unsigned char* data, size_t len, uint32_t* key) {
    const CipherSettings& settings = CipherSettings::current();
    uint32_t word = key ? *key : settings.initialKey;
    for (size_t i = 0; i < len; ++i) word = morph(settings.table, word, data[i]);
    if (key) *key = word;
    return word;
}

namespace {

// Scripts hold key words as signed 32-bit numbers, and may pass the unsigned form too; both wrap to
// the same word. Casting an out-of-range double straight to an integer would be undefined.
bool keyFromNumber(lua_Number number, uint32_t& key) {
    if (!std::isfinite(number)) return false;
    double wrapped = std::fmod(std::trunc(number), 4294967296.0);
    if (wrapped < 0) wrapped += 4294967296.0;
    key = static_cast<uint32_t>(wrapped);
    return true;
}

}  // namespace

// Only plain C values live here: a Lua error unwinds with longjmp, which skips C++ destructors.
int PacketEncrypt_Lua(lua_State* L) {
    uint32_t key = 0;
    if (!keyFromNumber(luaL_checknumber(L, 1), key)) luaL_argerror(L, 1, "finite number expected");
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    if (length == 0) {
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int32_t>(key)));
        lua_pushlstring(L, "", 0);
        return 2;
    }
    // A userdata buffer belongs to the collector, so an out-of-memory error below leaks nothing.
    auto* buffer = static_cast<unsigned char*>(lua_newuserdata(L, length));
    PacketEncrypter::encrypt(buffer, reinterpret_cast<const unsigned char*>(data), length, &key);
    lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int32_t>(key)));
    lua_pushlstring(L, reinterpret_cast<const char*>(buffer), length);
    return 2;
}
