// The packet cipher: known answers, round trips, key carry-over, null keys and the digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/cipher_settings.h"
#include "cipher/packet_cipher.h"
#include "tests/engine/pattern_bytes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using engine::testing::patternBytes;

// Exercises the stream cipher against fixed answers first and then by its properties. Each byte is
// masked with a table entry picked by the low byte of the running key, and the plain byte then
// drives MorphKey to the next key. Encrypting, decrypting and hashing the same data from one start
// key therefore end on the same word, which several tests rely on. The helpers pass the key
// pointer through, so a test can watch the key advance or give null to start from the settings.
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The key is input and output: the word it points to holds the advanced key afterwards. The result
// is as long as the input, as the cipher adds no header or padding.
Bytes encrypted(const Bytes& plain, uint32_t* key) {
    Bytes out(plain.size());
    PacketEncrypter::encrypt(out.data(), plain.data(), plain.size(), key);
    return out;
}

// Needs the key word that encryption started from, not the one it ended on.
Bytes decrypted(const Bytes& cipher, uint32_t* key) {
    Bytes out(cipher.size());
    PacketEncrypter::decrypt(out.data(), cipher.data(), cipher.size(), key);
    return out;
}

class PacketCipherTest : public ::testing::Test {
protected:
    // The settings are shared by the whole process, so a counting table left installed would
    // change the answers of tests that expect the defaults.
    void TearDown() override { CipherSettings::restoreDefaults(); }

    // T[i] = i + 1: small enough to follow each step on paper.
    static void installCountingTable(uint32_t initialKey) {
        CipherSettings settings;
        // The last entry, 255 + 1, wraps to 0 in a byte, so the table still holds each value once.
        for (size_t i = 0; i < CipherSettings::kTableSize; ++i) settings.table[i] = static_cast<uint8_t>(i + 1);
        settings.initialKey = initialKey;
        CipherSettings::install(settings);
    }
};

// With T[i] = i + 1, key 0x04030201 (k0..k3 = 01 02 03 04) and x = 0x10:
//   k0' = 01 + T[02] - 10 = 01 + 03 - 10 = F4
//   k1' = 02 - (03 ^ T[10]) = 02 - (03 ^ 11) = 02 - 12 = F0
//   k2' = 03 ^ (10 + T[04]) = 03 ^ 15 = 16
//   k3' = 04 + T[10] - F4 = 04 + 11 - F4 = 21
//   word 2116F0F4 rotated left by 3 = 08B787A1
TEST_F(PacketCipherTest, MorphKeyFollowsTheScheduleStepByStep) {
    // MorphKey gets its key as an argument, so the initial word 0 has no part in the result.
    installCountingTable(0);
    uint32_t key = 0x04030201u;
    MorphKey(key, 0x10);
    EXPECT_EQ(key, 0x08B787A1u);
}

// The same first step seen through encrypt: 0x10 with halves exchanged is 0x01, with neighbouring
// bits exchanged 0x02, XOR T[k0 = 01] = 02 gives 0x00. The later bytes continue from key 08B787A1.
TEST_F(PacketCipherTest, EncryptKnownAnswerWithCountingTable) {
    installCountingTable(0x04030201u);
    // The second byte can be checked by hand too: 0x00 stays 0x00 under both exchanges, the key's
    // low byte is A1, and T[A1] = A2 is the output.
    const Bytes plain = {0x10, 0x00, 0xFF, 'A', 'B'};
    uint32_t key = 0x04030201u;
    EXPECT_EQ(encrypted(plain, &key), (Bytes{0x00, 0xA2, 0xAF, 0xFA, 0x64}));
    EXPECT_EQ(key, 0xC9D2A1DCu);
}

// The default table and initial key word are the wire format shared with the server: these answers
// change only when those values do, which breaks every deployed server.
TEST_F(PacketCipherTest, DefaultSettingsKnownAnswers) {
    struct Case {
        std::string plain;
        Bytes cipher;
        uint32_t finalKey;
    };
    // The explicit length 6 keeps the zero byte, at which a plain C string would end.
    const Case cases[] = {
        {"hello", {0xC1, 0x96, 0x54, 0xE2, 0x3F}, 0x7646B82Du},
        {std::string("PKT\0\xff\x7f", 6), {0x82, 0x31, 0x50, 0x7A, 0x3C, 0x3C}, 0x04E15101u},
    };
    // Three routes must agree on the final key or the bytes: a null key, the hash, and the initial
    // word passed in by hand.
    for (const Case& c : cases) {
        const Bytes plain = bytesOf(c.plain);
        EXPECT_EQ(encrypted(plain, nullptr), c.cipher) << c.plain;
        EXPECT_EQ(PacketEncrypter::calcHash(plain.data(), plain.size(), nullptr), c.finalKey) << c.plain;
        uint32_t key = CipherSettings::defaults().initialKey;
        encrypted(plain, &key);
        EXPECT_EQ(key, c.finalKey) << c.plain;
    }
}

TEST_F(PacketCipherTest, DecryptRestoresEverySizeAndEndsOnTheSameKey) {
    const size_t sizes[] = {0, 1, 2, 3, 7, 15, 16, 255, 256, 1023, 4096, 65537};
    const uint32_t startKeys[] = {0u, 0xFFFFFFFFu, 0x80000000u, CipherSettings::defaults().initialKey};
    for (size_t size : sizes) {
        for (uint32_t start : startKeys) {
            const Bytes plain = patternBytes<Bytes>(size, static_cast<uint32_t>(size) ^ start);
            uint32_t encryptKey = start;
            const Bytes cipher = encrypted(plain, &encryptKey);
            uint32_t decryptKey = start;
            EXPECT_EQ(decrypted(cipher, &decryptKey), plain) << "size " << size << " key " << start;
            EXPECT_EQ(decryptKey, encryptKey) << "size " << size << " key " << start;
            if (size >= 16) {
                EXPECT_NE(cipher, plain) << "size " << size;
            }
        }
    }
}

TEST_F(PacketCipherTest, EncryptAndDecryptWorkInPlace) {
    const Bytes plain = patternBytes<Bytes>(300, 9);
    uint32_t key = 77;
    const Bytes expected = encrypted(plain, &key);

    Bytes buffer = plain;
    key = 77;
    PacketEncrypter::encrypt(buffer.data(), buffer.data(), buffer.size(), &key);
    EXPECT_EQ(buffer, expected);
    key = 77;
    PacketEncrypter::decrypt(buffer.data(), buffer.data(), buffer.size(), &key);
    EXPECT_EQ(buffer, plain);
}

TEST_F(PacketCipherTest, PacketSplitAcrossCallsEncryptsAsOne) {
    const Bytes plain = patternBytes<Bytes>(101, 5);
    uint32_t wholeKey = 0x12345678u;
    const Bytes whole = encrypted(plain, &wholeKey);
    for (size_t split : {size_t{0}, size_t{1}, size_t{50}, size_t{100}, size_t{101}}) {
        uint32_t key = 0x12345678u;
        Bytes parts = encrypted(Bytes(plain.begin(), plain.begin() + split), &key);
        const Bytes rest = encrypted(Bytes(plain.begin() + split, plain.end()), &key);
        parts.insert(parts.end(), rest.begin(), rest.end());
        EXPECT_EQ(parts, whole) << "split at " << split;
        EXPECT_EQ(key, wholeKey) << "split at " << split;

        // Decryption continues across calls the same way.
        uint32_t decryptKey = 0x12345678u;
        Bytes back = decrypted(Bytes(whole.begin(), whole.begin() + split), &decryptKey);
        const Bytes backRest = decrypted(Bytes(whole.begin() + split, whole.end()), &decryptKey);
        back.insert(back.end(), backRest.begin(), backRest.end());
        EXPECT_EQ(back, plain) << "split at " << split;
    }
}

TEST_F(PacketCipherTest, NullKeyStartsFromTheInitialWordEveryTime) {
    const Bytes plain = bytesOf("same packet twice");
    const Bytes first = encrypted(plain, nullptr);
    EXPECT_EQ(encrypted(plain, nullptr), first) << "a null key keeps no state between calls";
    // Passing the initial word gives the same bytes as passing null; the difference is that the
    // caller's variable is advanced.
    uint32_t key = CipherSettings::current().initialKey;
    EXPECT_EQ(encrypted(plain, &key), first);
    EXPECT_EQ(decrypted(first, nullptr), plain);
}

TEST_F(PacketCipherTest, DecryptWithAnotherKeyDoesNotRestore) {
    const Bytes plain = patternBytes<Bytes>(64, 3);
    uint32_t key = 1;
    const Bytes cipher = encrypted(plain, &key);
    key = 2;
    EXPECT_NE(decrypted(cipher, &key), plain);
}

TEST_F(PacketCipherTest, HashIsTheKeyThatEncryptionEndsOn) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{33}, size_t{1000}}) {
        const Bytes data = patternBytes<Bytes>(size, 11);
        uint32_t encryptKey = 0xCAFEF00Du;
        encrypted(data, &encryptKey);
        uint32_t hashKey = 0xCAFEF00Du;
        EXPECT_EQ(PacketEncrypter::calcHash(data.data(), data.size(), &hashKey), encryptKey) << size;
        EXPECT_EQ(hashKey, encryptKey) << "the given key word is advanced too";
    }
    const Bytes empty;
    EXPECT_EQ(PacketEncrypter::calcHash(empty.data(), 0, nullptr), CipherSettings::current().initialKey);
}

TEST_F(PacketCipherTest, HashTellsApartDataThatDiffersInOneByte) {
    Bytes data = patternBytes<Bytes>(40, 21);
    const uint32_t original = PacketEncrypter::calcHash(data.data(), data.size(), nullptr);
    data[17] ^= 0x01;
    EXPECT_NE(PacketEncrypter::calcHash(data.data(), data.size(), nullptr), original);
}

}  // namespace
