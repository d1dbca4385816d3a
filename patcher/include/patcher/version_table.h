// VersionTable: the patch store's key → version table, open-addressed in one flat array.
//
// Every resolution and every list line looks a key up here, so a lookup builds no string and touches
// few cache lines: a slot holds the key's hash, where its bytes lie and the value; the keys themselves
// sit one after another in a single byte store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace patcher {

class VersionTable {
public:
    VersionTable() = default;
    VersionTable(const VersionTable&) = delete;
    VersionTable& operator=(const VersionTable&) = delete;

    // The value of key, or nullptr. Values stay atomic: a copy from the package may change one while
    // the lock-free resolver reads it.
    std::atomic<int32_t>* find(std::string_view key) const;
    // The value of key, added as 0 when absent; nullptr only when the key store is full (4 GiB).
    // Adding may move every slot and key: no other thread may read the table meanwhile.
    std::atomic<int32_t>* insert(std::string_view key);
    void clear();
    size_t size() const { return m_count; }

    // Calls visit(key, value) for every entry, in no particular order. The key views stay valid until
    // the next insert or clear.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        for (size_t i = 0; i < m_capacity; ++i) {
            if (m_slots[i].keyOffset != kEmpty) visit(keyAt(m_slots[i]), m_slots[i].value);
        }
    }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t keyOffset = kEmpty;  // into m_keys: a 32-bit length, then the bytes
        mutable std::atomic<int32_t> value{0};
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;

    static uint32_t hashOf(std::string_view key);
    std::string_view keyAt(const Slot& slot) const;
    // The slot of key, or the empty slot where it would go.
    size_t probe(std::string_view key, uint32_t hash) const;
    void grow();

    std::unique_ptr<Slot[]> m_slots;
    size_t m_capacity = 0;  // a power of two, or 0
    size_t m_count = 0;
    std::vector<char> m_keys;
};

}  // namespace patcher
