// Finish requests to the platform's handler, counted.
#include "engine/activity.h"

#include <atomic>
#include <mutex>

#include "engine/log.h"

namespace engine {

namespace {
// Passes finish requests to one replaceable process-wide handler and counts them. The mutex guards
// the handler; the atomic counter is updated and read without it.
std::mutex g_handlerMutex;
FinishActivityHandler g_handler;
std::atomic<int> g_requests{0};
}  // namespace

void finishActivity() {
    g_requests.fetch_add(1);
    // The copy is called after the lock is released, so a handler may itself install another one
    // without deadlocking.
    FinishActivityHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        handler = g_handler;
    }
    if (handler) {
        handler();
    } else {
        log("activity: finish requested (no platform handler)");
    }
}

FinishActivityHandler setFinishActivityHandler(FinishActivityHandler handler) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    FinishActivityHandler old = std::move(g_handler);
    g_handler = std::move(handler);
    return old;
}

int finishActivityRequestCount() { return g_requests.load(); }

}  // namespace engine
