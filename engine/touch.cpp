// Touch: location bookkeeping, and conversion to GL coordinates through the director.
#include "engine/touch.h"

#include "engine/director.h"

namespace engine {

// A new touch starts with its three locations equal, setTouchInfo later shifts the current one
// into the previous, and GL locations are converted on each call.
Touch* Touch::create(int id, float x, float y) {
    Touch* touch = new Touch();
    touch->m_id = id;
    touch->m_point = touch->m_previousPoint = touch->m_startPoint = Point(x, y);
    touch->autorelease();
    return touch;
}

void Touch::setTouchInfo(int id, float x, float y) {
    m_id = id;
    // Must come before m_point is overwritten, or both would hold the new location.
    m_previousPoint = m_point;
    m_point = Point(x, y);
}

Point Touch::getLocation() const { return Director::getInstance()->convertToGL(getLocationInView()); }

Point Touch::getPreviousLocation() const {
    return Director::getInstance()->convertToGL(getPreviousLocationInView());
}

}  // namespace engine
