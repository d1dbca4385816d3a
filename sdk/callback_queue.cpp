// Queueing and delivery of the SDK's pending callbacks.
#include "callback_queue.h"

#include <utility>

namespace VeskSDK {
namespace detail {

void CallbackQueue::post(Callback callback) {
    if (!callback) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.push_back(std::move(callback));
}

size_t CallbackQueue::pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

void CallbackQueue::clear() {
    std::deque<Callback> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_pending);
    }
    // Destroyed outside the lock: a callback's captures may post or log when they go.
}

void CallbackQueue::deliver() {
    std::deque<Callback> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_pending);
    }
    while (!batch.empty()) {
        Callback callback = std::move(batch.front());
        batch.pop_front();
        try {
            callback();
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.insert(m_pending.begin(), std::make_move_iterator(batch.begin()),
                             std::make_move_iterator(batch.end()));
            throw;
        }
    }
}

}  // namespace detail
}  // namespace VeskSDK
