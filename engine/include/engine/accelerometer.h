// Accelerometer samples and the dispatcher that delivers them to accelerometer delegates.
#pragma once

#include "engine/delegate_list.h"
#include "engine/ref.h"

namespace engine {

// One sample: x, y, z in units of standard gravity, timestamp in seconds.
struct Acceleration {
    double x = 0, y = 0, z = 0;
    double timestamp = 0;
};

// Not reference counted: remove a delegate before destroying it. Removing it from inside its own
// callback is safe.
class AccelerometerDelegate {
public:
    virtual ~AccelerometerDelegate() = default;
    virtual void didAccelerate(const Acceleration& acceleration) = 0;
};

// Delegates are served in the order they were added. Changes made during a delivery take effect when it
// ends, except that a removed delegate is not called again in that delivery.
class AccelerometerDispatcher : public Ref {
public:
    static AccelerometerDispatcher* create();
    AccelerometerDispatcher() = default;  // for createAutoreleased; use create()
    bool init() { return true; }

    // Replaces every delegate with this one; nullptr leaves none.
    void setDelegate(AccelerometerDelegate* delegate);
    // A delegate already added is left where it is.
    void addDelegate(AccelerometerDelegate* delegate);
    void removeDelegate(AccelerometerDelegate* delegate);
    // Enabled while at least one delegate is registered: the host samples the sensor only then.
    bool isEnabled() const;

    // Seconds between samples the host is asked for. Values that are not positive and finite are ignored.
    static constexpr double kDefaultInterval = 1.0 / 60;
    void setAccelerometerInterval(double seconds);
    double getAccelerometerInterval() const { return m_interval; }

    void dispatch(double x, double y, double z, double timestamp);

protected:
    ~AccelerometerDispatcher() override = default;

private:
    DelegateList<AccelerometerDelegate> m_delegates;
    double m_interval = kDefaultInterval;
};

}  // namespace engine
