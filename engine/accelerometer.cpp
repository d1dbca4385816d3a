// Accelerometer dispatch: the delegate list with deferred changes and the sampling interval.
#include "engine/accelerometer.h"

#include <algorithm>
#include <cmath>

namespace engine {

AccelerometerDispatcher* AccelerometerDispatcher::create() {
    return createAutoreleased<AccelerometerDispatcher>();
}

void AccelerometerDispatcher::setDelegate(AccelerometerDelegate* delegate) {
    request({PendingChange::Kind::RemoveAll, nullptr});
    if (delegate) request({PendingChange::Kind::Add, delegate});
}

void AccelerometerDispatcher::addDelegate(AccelerometerDelegate* delegate) {
    if (delegate) request({PendingChange::Kind::Add, delegate});
}

void AccelerometerDispatcher::removeDelegate(AccelerometerDelegate* delegate) {
    if (delegate) request({PendingChange::Kind::Remove, delegate});
}

void AccelerometerDispatcher::request(const PendingChange& change) {
    if (m_dispatchDepth == 0) {
        apply(change);
        return;
    }
    if (change.kind != PendingChange::Kind::Add) {
        for (Entry& entry : m_delegates) {
            if (change.kind == PendingChange::Kind::RemoveAll || entry.delegate == change.delegate) {
                entry.removed = true;
            }
        }
    }
    m_pending.push_back(change);
}

void AccelerometerDispatcher::apply(const PendingChange& change) {
    if (change.kind == PendingChange::Kind::RemoveAll) {
        m_delegates.clear();
        return;
    }
    auto it = std::find_if(m_delegates.begin(), m_delegates.end(),
                           [&](const Entry& entry) { return entry.delegate == change.delegate; });
    if (change.kind == PendingChange::Kind::Add) {
        if (it == m_delegates.end()) m_delegates.push_back({change.delegate, false});
    } else if (it != m_delegates.end()) {
        m_delegates.erase(it);
    }
}

bool AccelerometerDispatcher::isEnabled() const {
    // Pending changes count already: a delegate removed during a delivery no longer keeps the sensor on.
    std::vector<AccelerometerDelegate*> live;
    for (const Entry& entry : m_delegates) {
        if (!entry.removed) live.push_back(entry.delegate);
    }
    for (const PendingChange& change : m_pending) {
        if (change.kind == PendingChange::Kind::RemoveAll) {
            live.clear();
        } else if (change.kind == PendingChange::Kind::Remove) {
            live.erase(std::remove(live.begin(), live.end(), change.delegate), live.end());
        } else {
            live.push_back(change.delegate);
        }
    }
    return !live.empty();
}

void AccelerometerDispatcher::setAccelerometerInterval(double seconds) {
    if (std::isfinite(seconds) && seconds > 0) m_interval = seconds;
}

void AccelerometerDispatcher::dispatch(double x, double y, double z, double timestamp) {
    Acceleration acceleration;
    acceleration.x = x;
    acceleration.y = y;
    acceleration.z = z;
    acceleration.timestamp = timestamp;

    // A delegate may drop the last outside reference to this dispatcher.
    retain();
    ++m_dispatchDepth;
    // The list does not change while the depth is above zero.
    for (size_t i = 0; i < m_delegates.size(); ++i) {
        const Entry& entry = m_delegates[i];
        if (!entry.removed) entry.delegate->didAccelerate(acceleration);
    }
    if (--m_dispatchDepth == 0) {
        while (!m_pending.empty()) {
            std::vector<PendingChange> pending;
            pending.swap(m_pending);
            for (const PendingChange& change : pending) apply(change);
        }
    }
    release();
}

}  // namespace engine
