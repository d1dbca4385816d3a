// DelegateList: the delegates of a dispatcher, with changes made during a delivery deferred to its end.
#pragma once

#include <algorithm>
#include <vector>

namespace engine {

// Delegates are served in the order they were added; adding one already there leaves it where it is.
// Additions and removals made during a delivery take effect when the outermost delivery ends, except
// that a removed delegate is not called again in that delivery. The list does not own its delegates.
template <typename Delegate>
class DelegateList {
public:
    void add(Delegate* delegate) {
        if (delegate) request({Change::Kind::Add, delegate});
    }
    void remove(Delegate* delegate) {
        if (delegate) request({Change::Kind::Remove, delegate});
    }
    void removeAll() { request({Change::Kind::RemoveAll, nullptr}); }

    // Whether a delegate is registered once the pending changes are made.
    bool empty() const {
        std::vector<Delegate*> live;
        for (const Entry& entry : m_entries) {
            if (!entry.removed) live.push_back(entry.delegate);
        }
        for (const Change& change : m_pending) {
            if (change.kind == Change::Kind::RemoveAll) {
                live.clear();
            } else if (change.kind == Change::Kind::Remove) {
                live.erase(std::remove(live.begin(), live.end(), change.delegate), live.end());
            } else {
                live.push_back(change.delegate);
            }
        }
        return live.empty();
    }

    // Calls call(delegate) for each delegate. A delegate may drop the last reference to the list's owner:
    // the owner keeps itself alive around the delivery.
    template <typename Call>
    void deliver(Call&& call) {
        ++m_depth;
        // The list does not change while the depth is above zero; flags may.
        for (const Entry& entry : m_entries) {
            if (!entry.removed) call(entry.delegate);
        }
        if (--m_depth == 0 && !m_pending.empty()) {
            std::vector<Change> pending;
            pending.swap(m_pending);
            for (const Change& change : pending) apply(change);
        }
    }

private:
    struct Entry {
        Delegate* delegate;
        bool removed;
    };
    struct Change {
        enum class Kind { Add, Remove, RemoveAll } kind;
        Delegate* delegate;
    };

    void request(const Change& change) {
        if (m_depth == 0) {
            apply(change);
            return;
        }
        if (change.kind != Change::Kind::Add) {
            for (Entry& entry : m_entries) {
                if (change.kind == Change::Kind::RemoveAll || entry.delegate == change.delegate) entry.removed = true;
            }
        }
        m_pending.push_back(change);
    }

    void apply(const Change& change) {
        if (change.kind == Change::Kind::RemoveAll) {
            m_entries.clear();
            return;
        }
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const Entry& entry) { return entry.delegate == change.delegate; });
        if (change.kind == Change::Kind::Add) {
            if (it == m_entries.end()) m_entries.push_back({change.delegate, false});
        } else if (it != m_entries.end()) {
            m_entries.erase(it);
        }
    }

    std::vector<Entry> m_entries;
    std::vector<Change> m_pending;
    int m_depth = 0;
};

}  // namespace engine
