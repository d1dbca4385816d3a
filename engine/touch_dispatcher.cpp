// Touch dispatch: priority lists, claims and swallowing, deferred changes, and the host's fingers by id.
#include "engine/touch_dispatcher.h"

#include <algorithm>

#include "engine/touch.h"

namespace engine {

namespace {
// Turns host finger events into Touch objects and delivers them to delegates. The host entry
// points keep a table of live touches by id, update it and call dispatch, which offers the touches
// to targeted delegates first and passes what was not swallowed to standard ones. Claims made in
// the began phase decide who gets the later phases of a touch. While m_dispatchDepth is above
// zero, changes to the delegates are queued in m_pending, and the outermost dispatch applies them
// in order. The table and each claim hold their own reference to a touch.
template <typename T>
bool contains(const std::vector<T*>& list, const T* item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}
}  // namespace

TouchDispatcher* TouchDispatcher::create() { return createAutoreleased<TouchDispatcher>(); }

TouchDispatcher::~TouchDispatcher() {
    // Claims and the live table hold separate references, so a touch that is both down and claimed
    // is released once for each.
    for (Handler& handler : m_targeted) releaseClaims(handler);
    for (Touch* touch : m_liveTouches) touch->release();
}

void TouchDispatcher::addTargetedDelegate(TargetedTouchDelegate* delegate, int priority, bool swallowsTouches) {
    if (!delegate) return;
    PendingChange change{PendingChange::Kind::AddTargeted};
    // TouchDelegate is a virtual base, so an object registered both ways gives the same identity
    // pointer in both lists, and one remove or setPriority call finds both entries.
    change.identity = delegate;
    change.targeted = delegate;
    change.priority = priority;
    change.swallows = swallowsTouches;
    if (m_dispatchDepth > 0) {
        // Inserting now could reallocate the list while dispatchTargeted or dispatchStandard holds
        // a reference into it.
        m_pending.push_back(change);
    } else {
        apply(change);
    }
}

void TouchDispatcher::addStandardDelegate(StandardTouchDelegate* delegate, int priority) {
    if (!delegate) return;
    PendingChange change{PendingChange::Kind::AddStandard};
    change.identity = delegate;
    change.standard = delegate;
    change.priority = priority;
    if (m_dispatchDepth > 0) {
        m_pending.push_back(change);
    } else {
        apply(change);
    }
}

void TouchDispatcher::removeDelegate(TouchDelegate* delegate) {
    if (!delegate) return;
    PendingChange change{PendingChange::Kind::Remove};
    change.identity = delegate;
    if (m_dispatchDepth > 0) {
        // Silenced now so that the rest of this dispatch skips it; erased when the dispatch ends.
        for (auto* list : {&m_targeted, &m_standard}) {
            for (Handler& handler : *list) {
                if (handler.identity == delegate) handler.removed = true;
            }
        }
        // The queue keeps call order, so a delegate removed and then added again in one callback
        // ends up registered, with a fresh entry whose removed flag is off.
        m_pending.push_back(change);
    } else {
        apply(change);
    }
}

void TouchDispatcher::removeAllDelegates() {
    PendingChange change{PendingChange::Kind::RemoveAll};
    if (m_dispatchDepth > 0) {
        for (auto* list : {&m_targeted, &m_standard}) {
            // Entries are only flagged here; a delegate added later in the same dispatch is queued
            // behind this change and survives it.
            for (Handler& handler : *list) handler.removed = true;
        }
        m_pending.push_back(change);
    } else {
        apply(change);
    }
}

void TouchDispatcher::setPriority(int priority, TouchDelegate* delegate) {
    if (!delegate) return;
    PendingChange change{PendingChange::Kind::SetPriority};
    change.identity = delegate;
    change.priority = priority;
    // The running dispatch finishes in the old order, since sorting now would move entries under
    // its index.
    if (m_dispatchDepth > 0) {
        m_pending.push_back(change);
    } else {
        apply(change);
    }
}

void TouchDispatcher::apply(const PendingChange& change) {
    auto registered = [&](const std::vector<Handler>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Handler& handler) { return handler.identity == change.identity; });
    };
    switch (change.kind) {
        case PendingChange::Kind::AddTargeted:
        case PendingChange::Kind::AddStandard: {
            const bool targeted = change.kind == PendingChange::Kind::AddTargeted;
            std::vector<Handler>& list = targeted ? m_targeted : m_standard;
            // Checked when the change is applied, not when it is queued, so of two adds of one
            // delegate in the same callback the first wins and the second does nothing.
            if (registered(list)) return;
            Handler handler;
            handler.identity = change.identity;
            handler.targeted = change.targeted;
            handler.standard = change.standard;
            handler.priority = change.priority;
            handler.swallows = change.swallows;
            insertHandler(list, std::move(handler));
            return;
        }
        case PendingChange::Kind::Remove:
            eraseHandlers(m_targeted, change.identity);
            eraseHandlers(m_standard, change.identity);
            return;
        case PendingChange::Kind::RemoveAll:
            // The claims are raw pointers with a reference each, so clearing the list without this
            // would leak them.
            for (Handler& handler : m_targeted) releaseClaims(handler);
            m_targeted.clear();
            m_standard.clear();
            return;
        case PendingChange::Kind::SetPriority:
            for (auto* list : {&m_targeted, &m_standard}) {
                bool changed = false;
                for (Handler& handler : *list) {
                    // An unchanged priority leaves the flag off and saves the sort.
                    if (handler.identity == change.identity && handler.priority != change.priority) {
                        handler.priority = change.priority;
                        changed = true;
                    }
                }
                if (changed) sortHandlers(*list);
            }
            return;
    }
}

namespace {
// Compares, never subtracts: priorities span the whole int range.
bool servedBefore(int priorityA, uint64_t orderA, int priorityB, uint64_t orderB) {
    if (priorityA != priorityB) return priorityA < priorityB;
    return orderA < orderB;
}
}  // namespace

void TouchDispatcher::insertHandler(std::vector<Handler>& list, Handler handler) {
    // The counter only grows, so the new entry goes after all those of equal priority: adding
    // priority 0 to a list with priorities 0, 0, 5 puts it at index 2. It also means upper_bound
    // never meets an equal element.
    handler.order = m_nextOrder++;
    auto position = std::upper_bound(list.begin(), list.end(), handler, [](const Handler& a, const Handler& b) {
        return servedBefore(a.priority, a.order, b.priority, b.order);
    });
    list.insert(position, std::move(handler));
}

void TouchDispatcher::sortHandlers(std::vector<Handler>& list) {
    // std::sort is not stable, but order is unique within a list, so no two entries compare equal
    // and the result is fully determined.
    std::sort(list.begin(), list.end(), [](const Handler& a, const Handler& b) {
        return servedBefore(a.priority, a.order, b.priority, b.order);
    });
}

void TouchDispatcher::eraseHandlers(std::vector<Handler>& list, TouchDelegate* identity) {
    for (auto it = list.begin(); it != list.end();) {
        if (it->identity == identity) {
            // Must precede the erase, which destroys the claimed list without releasing its
            // touches.
            releaseClaims(*it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void TouchDispatcher::releaseClaims(Handler& handler) {
    std::vector<Touch*> claimed;
    // Emptying the handler's list first means it never holds a pointer whose reference has already
    // been given up.
    claimed.swap(handler.claimed);
    for (Touch* touch : claimed) touch->release();
}

void TouchDispatcher::touchesBegan(const std::vector<Touch*>& touches) { dispatch(Phase::Began, touches); }
void TouchDispatcher::touchesMoved(const std::vector<Touch*>& touches) { dispatch(Phase::Moved, touches); }
void TouchDispatcher::touchesEnded(const std::vector<Touch*>& touches) { dispatch(Phase::Ended, touches); }
void TouchDispatcher::touchesCancelled(const std::vector<Touch*>& touches) { dispatch(Phase::Cancelled, touches); }

void TouchDispatcher::dispatch(Phase phase, const std::vector<Touch*>& touches) {
    // Only delivery stops here; the host methods have already updated the live table by this
    // point.
    if (!m_dispatchEvents) return;
    std::vector<Touch*> remaining;
    remaining.reserve(touches.size());
    for (Touch* touch : touches) {
        // Keeps the first occurrence and the order of the event, so {A, null, B, A} becomes {A,
        // B}.
        if (touch && !contains(remaining, touch)) remaining.push_back(touch);
    }
    if (remaining.empty()) return;

    // A callback may drop the last outside reference to this dispatcher or to a touch.
    retain();
    // A separate copy is needed because dispatchTargeted erases swallowed touches from remaining,
    // and each retain here must be matched by a release below.
    const std::vector<Touch*> held = remaining;
    for (Touch* touch : held) touch->retain();

    // The handler lists do not change while the depth is above zero, so indexes and references stay valid.
    ++m_dispatchDepth;
    dispatchTargeted(phase, remaining);
    // Touches claimed by a delegate that does not swallow are still in remaining, so standard
    // delegates see them too.
    if (!remaining.empty()) dispatchStandard(phase, remaining);
    // A dispatch started from inside a callback takes the depth from 2 back to 1 and leaves the
    // queue alone, because the outer loop is still using the lists.
    if (--m_dispatchDepth == 0) {
        while (!m_pending.empty()) {
            std::vector<PendingChange> pending;
            // Applying from a local list keeps the iteration valid even if m_pending were to grow
            // meanwhile.
            pending.swap(m_pending);
            for (const PendingChange& change : pending) apply(change);
        }
    }

    for (Touch* touch : held) touch->release();
    // Must be the last statement: it may drop the final reference and destroy this dispatcher.
    release();
}

void TouchDispatcher::dispatchTargeted(Phase phase, std::vector<Touch*>& remaining) {
    for (size_t i = 0; i < m_targeted.size() && !remaining.empty(); ++i) {
        Handler& handler = m_targeted[i];
        for (size_t j = 0; j < remaining.size();) {
            // Tested before each touch, not once per handler, because the callback for the
            // previous touch may have removed this delegate, which might already be destroyed.
            if (handler.removed) break;
            Touch* touch = remaining[j];
            bool taken = false;
            if (phase == Phase::Began) {
                taken = handler.targeted->touchBegan(touch);
                // A touch already claimed is not retained again, so one release is enough. If the
                // delegate removed itself inside touchBegan and still returned true, the claim is
                // recorded here and released when its entry is erased.
                if (taken && !contains(handler.claimed, touch)) {
                    touch->retain();
                    handler.claimed.push_back(touch);
                }
            } else {
                // Later phases reach only delegates that claimed this touch; for the others it
                // stays in remaining untouched.
                auto claim = std::find(handler.claimed.begin(), handler.claimed.end(), touch);
                if (claim != handler.claimed.end()) {
                    taken = true;
                    if (phase == Phase::Moved) {
                        handler.targeted->touchMoved(touch);
                    } else {
                        // Dropped before the call so that a nested dispatch sees the claim released;
                        // the dispatch itself still holds the touch.
                        handler.claimed.erase(claim);
                        touch->release();
                        if (phase == Phase::Ended) {
                            handler.targeted->touchEnded(touch);
                        } else {
                            handler.targeted->touchCancelled(touch);
                        }
                    }
                }
            }
            if (taken && handler.swallows) {
                // The next touch slides into position j, so j must not advance: with {A, B, C},
                // swallowing A at 0 puts B at 0. Delegates further down the list never see A in
                // this event.
                remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(j));
            } else {
                ++j;
            }
        }
    }
}

void TouchDispatcher::dispatchStandard(Phase phase, const std::vector<Touch*>& remaining) {
    for (size_t i = 0; i < m_standard.size(); ++i) {
        Handler& handler = m_standard[i];
        // A delegate earlier in this loop, or a targeted one before it, may have removed this
        // handler during the same event.
        if (handler.removed) continue;
        switch (phase) {
            case Phase::Began: handler.standard->touchesBegan(remaining); break;
            case Phase::Moved: handler.standard->touchesMoved(remaining); break;
            case Phase::Ended: handler.standard->touchesEnded(remaining); break;
            case Phase::Cancelled: handler.standard->touchesCancelled(remaining); break;
        }
    }
}

Touch* TouchDispatcher::findLiveTouch(int id) const {
    for (Touch* touch : m_liveTouches) {
        if (touch->getId() == id) return touch;
    }
    return nullptr;
}

Touch* TouchDispatcher::takeLiveTouch(int id) {
    for (auto it = m_liveTouches.begin(); it != m_liveTouches.end(); ++it) {
        if ((*it)->getId() == id) {
            Touch* touch = *it;
            m_liveTouches.erase(it);
            return touch;
        }
    }
    return nullptr;
}

void TouchDispatcher::handleTouchesBegin(int id, float x, float y) {
    // With five touches down a sixth is not recorded, so its later move and end find nothing and
    // are dropped as well.
    if (findLiveTouch(id) || m_liveTouches.size() >= kMaxLiveTouches) return;
    Touch* touch = Touch::create(id, x, y);
    // This is the table's own reference; the autoreleased one from create will go away by itself.
    touch->retain();
    // Added before the dispatch so that a callback can already find the touch by its id.
    m_liveTouches.push_back(touch);
    dispatch(Phase::Began, {touch});
}

void TouchDispatcher::handleTouchesMove(int count, const int* ids, const float* xs, const float* ys) {
    if (count <= 0 || !ids || !xs || !ys) return;
    std::vector<Touch*> moved;
    for (int i = 0; i < count; ++i) {
        // Unknown ids are skipped one by one; if none is left, dispatch returns on the empty list.
        Touch* touch = findLiveTouch(ids[i]);
        // An id listed twice keeps its first position.
        if (!touch || contains(moved, touch)) continue;
        touch->setTouchInfo(ids[i], xs[i], ys[i]);
        moved.push_back(touch);
    }
    dispatch(Phase::Moved, moved);
}

void TouchDispatcher::handleTouchesEnd(int id, float x, float y) {
    // Taken out of the table before the callbacks run, so they no longer find the id as live and
    // it can begin again at once.
    Touch* touch = takeLiveTouch(id);
    if (!touch) return;
    touch->setTouchInfo(id, x, y);
    dispatch(Phase::Ended, {touch});
    // Gives up the reference taken over from the table, now that the callbacks are done.
    touch->release();
}

void TouchDispatcher::handleTouchesCancel(int count, const int* ids, const float* xs, const float* ys) {
    if (count <= 0 || !ids || !xs || !ys) return;
    std::vector<Touch*> cancelled;
    for (int i = 0; i < count; ++i) {
        // An id listed twice is found only the first time, so its touch is neither moved nor
        // released twice.
        Touch* touch = takeLiveTouch(ids[i]);
        if (!touch) continue;
        touch->setTouchInfo(ids[i], xs[i], ys[i]);
        cancelled.push_back(touch);
    }
    dispatch(Phase::Cancelled, cancelled);
    for (Touch* touch : cancelled) touch->release();
}

}  // namespace engine
