// VersionTable: linear probing over a power-of-two slot array, keys in one byte store.
#include "patcher/version_table.h"

#include <cstring>

namespace patcher {

namespace {

// Room before the table grows: at most three slots in four are used, so probe runs stay short.
constexpr size_t kFirstCapacity = 64;

uint64_t load64(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The last step of MurmurHash3: spreads every input bit over the low bits that pick the slot.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

// Keys are short: compared a word at a time in line rather than through a call to memcmp.
bool sameBytes(std::string_view a, std::string_view b) {
    const size_t size = a.size();
    if (size != b.size()) return false;
    if (size < 8) {
        for (size_t i = 0; i < size; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    for (size_t at = 0; at + 8 < size; at += 8) {
        if (load64(a.data() + at) != load64(b.data() + at)) return false;
    }
    // The last word ends with the keys (overlapping the one before when the size is no multiple of eight).
    return load64(a.data() + size - 8) == load64(b.data() + size - 8);
}

}  // namespace

uint32_t VersionTable::hashOf(std::string_view key) {
    // Eight bytes a step: keys are paths of a few dozen bytes.
    const size_t size = key.size();
    const char* const bytes = key.data();
    uint64_t h = size * 0x9e3779b97f4a7c15ull;
    if (size < 8) {
        for (size_t i = 0; i < size; ++i) h = (h << 8) | static_cast<unsigned char>(bytes[i]);
        return static_cast<uint32_t>(mix(h));
    }
    // Whole words, then the last eight bytes (overlapping the last word when the size is no multiple of
    // eight; the size is in the seed, so that costs nothing in spread).
    size_t at = 0;
    for (; at + 8 <= size; at += 8) h = (h ^ load64(bytes + at)) * 0x100000001b3ull + (h >> 29);
    if (at < size) h = (h ^ load64(bytes + size - 8)) * 0x100000001b3ull + (h >> 29);
    return static_cast<uint32_t>(mix(h));
}

std::string_view VersionTable::keyAt(const Slot& slot) const {
    uint32_t length;
    std::memcpy(&length, m_keys.data() + slot.keyOffset, sizeof length);
    return std::string_view(m_keys.data() + slot.keyOffset + sizeof length, length);
}

size_t VersionTable::probe(std::string_view key, uint32_t hash) const {
    const size_t mask = m_capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.keyOffset == kEmpty || (slot.hash == hash && sameBytes(keyAt(slot), key))) return i;
    }
}

std::atomic<int32_t>* VersionTable::find(std::string_view key) const {
    if (m_count == 0) return nullptr;
    const Slot& slot = m_slots[probe(key, hashOf(key))];
    return slot.keyOffset == kEmpty ? nullptr : &slot.value;
}

std::atomic<int32_t>* VersionTable::insert(std::string_view key) {
    if ((m_count + 1) * 4 > m_capacity * 3) grow();
    const uint32_t hash = hashOf(key);
    Slot& slot = m_slots[probe(key, hash)];
    if (slot.keyOffset != kEmpty) return &slot.value;
    // Offsets are 32-bit; a store of 4 GiB of keys is far beyond any content set.
    const size_t offset = m_keys.size();
    if (static_cast<uint64_t>(offset) + sizeof(uint32_t) + key.size() >= kEmpty) return nullptr;
    const uint32_t length = static_cast<uint32_t>(key.size());
    m_keys.resize(offset + sizeof length + key.size());
    std::memcpy(m_keys.data() + offset, &length, sizeof length);
    if (!key.empty()) std::memcpy(m_keys.data() + offset + sizeof length, key.data(), key.size());
    slot.hash = hash;
    slot.keyOffset = static_cast<uint32_t>(offset);
    slot.value.store(0, std::memory_order_relaxed);
    ++m_count;
    return &slot.value;
}

void VersionTable::grow() {
    const size_t capacity = m_capacity == 0 ? kFirstCapacity : m_capacity * 2;
    std::unique_ptr<Slot[]> old = std::move(m_slots);
    const size_t oldCapacity = m_capacity;
    m_slots = std::make_unique<Slot[]>(capacity);
    m_capacity = capacity;
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < oldCapacity; ++i) {
        const Slot& from = old[i];
        if (from.keyOffset == kEmpty) continue;
        size_t at = from.hash & mask;
        while (m_slots[at].keyOffset != kEmpty) at = (at + 1) & mask;
        m_slots[at].hash = from.hash;
        m_slots[at].keyOffset = from.keyOffset;
        m_slots[at].value.store(from.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

void VersionTable::clear() {
    m_slots.reset();
    m_capacity = 0;
    m_count = 0;
    m_keys.clear();
}

}  // namespace patcher
