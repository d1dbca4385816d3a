// The packet cipher: key schedule, byte-wise encryption and decryption, keyed digest, and its Lua function.
//
// The cipher state is one 32-bit key word that every plaintext byte advances. Callers keep the word
// after one packet and pass it with the next, so consecutive packets continue one key stream. The
// substitution table and the initial key word come from CipherSettings::current().
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

// Advances the key word with the plaintext byte x.
void MorphKey(uint32_t& key, uint8_t x);

class PacketEncrypter {
public:
    // Encrypts len bytes of src into dst (dst may equal src). *key is used and advanced; a null key
    // starts from the initial key word and leaves no trace.
    static void encrypt(unsigned char* dst, const unsigned char* src, size_t len, uint32_t* key);
    // The inverse of encrypt, with the same key handling.
    static void decrypt(unsigned char* dst, const unsigned char* src, size_t len, uint32_t* key);
    // Advances the key word (or a copy of the initial one when key is null) with every byte of data
    // and returns the final word.
    static uint32_t calcHash(const unsigned char* data, size_t len, uint32_t* key);
};

// The script global PacketEncrypt(key, data) → advanced key (signed 32-bit number), encrypted string.
// key is a number taken modulo 2^32; data is a string (a number is used in its text form). Any other
// data raises an argument error.
int PacketEncrypt_Lua(lua_State* L);
