// CallbackQueue: the SDK's pending callbacks, queued from any thread and delivered by updateCallbacks.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace VeskSDK {
namespace detail {

class CallbackQueue {
public:
    using Callback = std::function<void()>;

    void post(Callback callback);
    size_t pending() const;
    void clear();

    // Runs the callbacks queued before the call, in order, outside the lock (a callback may post).
    // When one throws, the ones not yet run go back to the front of the queue before the exception
    // leaves, so none is lost.
    void deliver();

private:
    mutable std::mutex m_mutex;
    std::deque<Callback> m_pending;
};

}  // namespace detail
}  // namespace VeskSDK
