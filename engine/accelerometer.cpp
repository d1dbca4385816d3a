// Accelerometer dispatch: delivery over the delegate list, and the sampling interval.
#include "engine/accelerometer.h"

#include <cmath>

namespace engine {

AccelerometerDispatcher* AccelerometerDispatcher::create() {
    return createAutoreleased<AccelerometerDispatcher>();
}

void AccelerometerDispatcher::setDelegate(AccelerometerDelegate* delegate) {
    m_delegates.removeAll();
    m_delegates.add(delegate);
}

void AccelerometerDispatcher::addDelegate(AccelerometerDelegate* delegate) { m_delegates.add(delegate); }

void AccelerometerDispatcher::removeDelegate(AccelerometerDelegate* delegate) { m_delegates.remove(delegate); }

// Pending changes count already: a delegate removed during a delivery no longer keeps the sensor on.
bool AccelerometerDispatcher::isEnabled() const { return !m_delegates.empty(); }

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
    m_delegates.deliver([&acceleration](AccelerometerDelegate* delegate) { delegate->didAccelerate(acceleration); });
    release();
}

}  // namespace engine
