// One finger on the screen: its id and its current, previous and first locations in view coordinates.
#pragma once

#include "engine/geometry.h"
#include "engine/ref.h"

namespace engine {

class Touch : public Ref {
public:
    static Touch* create(int id, float x, float y);

    int getId() const { return m_id; }
    // View coordinates: the frame's pixels as the platform reports them, origin top-left.
    Point getLocationInView() const { return m_point; }
    Point getPreviousLocationInView() const { return m_previousPoint; }
    Point getStartLocationInView() const { return m_startPoint; }
    // GL coordinates: origin bottom-left, in design points (through the director).
    Point getLocation() const;
    Point getPreviousLocation() const;
    // Moves the touch; the old location becomes the previous one.
    void setTouchInfo(int id, float x, float y);

private:
    Touch() = default;
    int m_id = 0;
    Point m_point, m_previousPoint, m_startPoint;
};

}  // namespace engine
