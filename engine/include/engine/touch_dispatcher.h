// The touch dispatcher: delivers touch events to targeted and standard delegates in priority order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ref.h"
#include "engine/touch_delegate.h"

namespace engine {

class Touch;

// Targeted delegates are served first, then standard ones; within each kind the lowest priority number
// comes first and equal priorities keep the order in which the delegates were added.
// Changes to the delegates made from inside a callback take effect when the outermost dispatch ends,
// except that a removed delegate is not called again, even later in the same dispatch.
class TouchDispatcher : public Ref {
public:
    static TouchDispatcher* create();
    TouchDispatcher() = default;  // for createAutoreleased; use create()
    bool init() { return true; }

    // A delegate already registered as targeted (or standard) is left as it is.
    void addTargetedDelegate(TargetedTouchDelegate* delegate, int priority, bool swallowsTouches);
    void addStandardDelegate(StandardTouchDelegate* delegate, int priority);
    // Removes the delegate from both kinds; its claims on touches are dropped.
    void removeDelegate(TouchDelegate* delegate);
    void removeAllDelegates();
    // Equal priorities still order by when each delegate was first added.
    void setPriority(int priority, TouchDelegate* delegate);

    // While off, dispatches deliver nothing (the host touches are still tracked).
    void setDispatchEvents(bool dispatch) { m_dispatchEvents = dispatch; }
    bool isDispatchEvents() const { return m_dispatchEvents; }

    // One event with every touch that changed in it. Null and repeated touches are skipped.
    void touchesBegan(const std::vector<Touch*>& touches);
    void touchesMoved(const std::vector<Touch*>& touches);
    void touchesEnded(const std::vector<Touch*>& touches);
    void touchesCancelled(const std::vector<Touch*>& touches);

    // Host side: fingers by id in view coordinates. Begin of an id already down, a finger beyond
    // kMaxLiveTouches, and move/end/cancel of an id not down are ignored.
    static constexpr size_t kMaxLiveTouches = 5;
    void handleTouchesBegin(int id, float x, float y);
    void handleTouchesMove(int count, const int* ids, const float* xs, const float* ys);
    void handleTouchesEnd(int id, float x, float y);
    void handleTouchesCancel(int count, const int* ids, const float* xs, const float* ys);
    // The touch currently down under the id, or nullptr.
    Touch* findLiveTouch(int id) const;
    size_t liveTouchCount() const { return m_liveTouches.size(); }

protected:
    ~TouchDispatcher() override;

private:
    enum class Phase { Began, Moved, Ended, Cancelled };

    struct Handler {
        TouchDelegate* identity = nullptr;
        TargetedTouchDelegate* targeted = nullptr;
        StandardTouchDelegate* standard = nullptr;
        int priority = 0;
        uint64_t order = 0;  // when first added: breaks priority ties
        bool swallows = false;
        bool removed = false;  // removed during a dispatch; erased once it ends
        std::vector<Touch*> claimed;  // retained
    };

    struct PendingChange {
        enum class Kind { AddTargeted, AddStandard, Remove, RemoveAll, SetPriority } kind;
        TouchDelegate* identity = nullptr;
        TargetedTouchDelegate* targeted = nullptr;
        StandardTouchDelegate* standard = nullptr;
        int priority = 0;
        bool swallows = false;
    };

    void dispatch(Phase phase, const std::vector<Touch*>& touches);
    void dispatchTargeted(Phase phase, std::vector<Touch*>& remaining);
    void dispatchStandard(Phase phase, const std::vector<Touch*>& remaining);
    void apply(const PendingChange& change);
    void insertHandler(std::vector<Handler>& list, Handler handler);
    void eraseHandlers(std::vector<Handler>& list, TouchDelegate* identity);
    static void releaseClaims(Handler& handler);
    static void sortHandlers(std::vector<Handler>& list);
    // Drops the live touch of the id from the table; the caller owns the reference it held.
    Touch* takeLiveTouch(int id);

    std::vector<Handler> m_targeted;
    std::vector<Handler> m_standard;
    std::vector<PendingChange> m_pending;
    std::vector<Touch*> m_liveTouches;  // retained; ids are unique
    uint64_t m_nextOrder = 0;
    int m_dispatchDepth = 0;
    bool m_dispatchEvents = true;
};

}  // namespace engine
