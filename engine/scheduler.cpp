// Timers and the scheduler's frame: posted work, update entries, target timers, then script entries.
#include "engine/scheduler.h"

#include <algorithm>

#include "engine/log.h"
#include "engine/script_engine.h"

namespace engine {

// --- Timer ---

Timer* Timer::createWithCallback(Ref* target, const std::string& key, std::function<void(float)> callback,
                                 float interval, unsigned repeat, float delay) {
    // No retain() is made on the target here; the TargetEntry that stores the timer keeps the
    // target alive. The timer comes back autoreleased, so a caller that keeps it must retain it,
    // as addTimerToEntry() does.
    Timer* timer = new Timer();
    timer->m_target = target;
    timer->m_key = key;
    timer->m_callback = std::move(callback);
    timer->setInterval(interval);
    timer->m_repeat = repeat;
    timer->m_delay = delay;
    // A positive delay replaces the interval for the first firing only: with delay 2 and interval
    // 1 the timer fires about 2, 3 and 4 seconds after its start.
    timer->m_useDelay = delay > 0;
    timer->autorelease();
    return timer;
}

Timer* Timer::createWithScriptHandler(int handler, Ref* target, float interval) {
    Timer* timer = new Timer();
    timer->m_target = target;
    timer->m_scriptHandler = handler;
    timer->setInterval(interval);
    timer->autorelease();
    return timer;
}

void Timer::update(float dt) {
    if (m_done) return;
    // A negative value means not started: this update only starts the clock and its dt is not
    // counted. With interval 0.5 and dt 0.2 the elapsed time runs 0, 0.2, 0.4, 0.6, so the fourth
    // update fires; interval 0 without a delay fires on the first.
    if (m_elapsed < 0) {
        m_elapsed = 0;
        m_timesExecuted = 0;
    } else {
        m_elapsed += dt;
    }
    if (m_useDelay) {
        if (m_elapsed < m_delay) return;
        m_useDelay = false;
    } else if (m_elapsed < m_interval) {
        return;
    }
    fire();
}

void Timer::fire() {
    // The callback gets the whole time since the last firing, and nothing beyond the interval
    // carries over: 0.6 against an interval of 0.5 is reported as 0.6 and the clock restarts from
    // 0.
    const float elapsed = m_elapsed;
    // State first: the callback may change or remove this timer.
    m_elapsed = 0;
    ++m_timesExecuted;
    // m_repeat counts the firings after the first: a value of 2 allows three, as the count goes 1,
    // 2, 3 and only 3 exceeds 2. The flag only stops update(); updateTimers() takes the timer out.
    if (m_repeat != kRepeatForever && m_timesExecuted > m_repeat) m_done = true;
    if (m_callback) m_callback(elapsed);
    if (m_scriptHandler != 0) {
        if (ScriptEngine* engine = ScriptEngineManager::shared().currentEngine()) {
            if (m_target) {
                engine->executeFunctionWithTargetAndFloat(m_scriptHandler, m_target, elapsed);
            } else {
                engine->executeSchedule(m_scriptHandler, elapsed);
            }
        }
    }
}

// --- ScriptHandlerEntry ---

namespace {
int g_lastScriptEntryId = 0;  // GL thread only
// Room for the script entries on first use; a scene rarely has more.
constexpr size_t kInitialScriptEntries = 20;
// Room for a target's timers when its first script timer comes; the vector doubles beyond.
constexpr size_t kInitialTargetTimers = 10;
}  // namespace

ScriptHandlerEntry* ScriptHandlerEntry::create(int handler, float interval, bool paused) {
    auto* entry = new ScriptHandlerEntry();
    entry->m_timer = Timer::createWithScriptHandler(handler, nullptr, interval);
    entry->m_timer->retain();
    entry->m_handler = handler;
    entry->m_paused = paused;
    // Incremented before use, so ids begin at 1 and 0 is left for scheduleScriptFunc() to report
    // failure.
    entry->m_entryId = ++g_lastScriptEntryId;
    entry->autorelease();
    return entry;
}

void ScriptHandlerEntry::forgetHandler() {
    // With 0 here the destructor skips removeLuaHandler(), which would otherwise hand the old
    // engine's handler id to whichever engine is current by then.
    m_handler = 0;
    m_markedForDeletion = true;  // the tick removes marked entries without updating them
}

ScriptHandlerEntry::~ScriptHandlerEntry() {
    releaseAndClear(m_timer);
    if (m_handler != 0) {
        if (ScriptEngine* engine = ScriptEngineManager::shared().currentEngine()) engine->removeLuaHandler(m_handler);
    }
}

// --- Scheduler ---

Scheduler::Scheduler() {
    // The observer captures a bare this, so the destructor must unregister it before taking
    // anything apart.
    m_replacedObserverId = ScriptEngineManager::shared().addReplacedObserver([this] { forgetScriptHandlers(); });
}

Scheduler* Scheduler::create() {
    Scheduler* scheduler = new Scheduler();
    scheduler->autorelease();
    return scheduler;
}

Scheduler::~Scheduler() {
    ScriptEngineManager::shared().removeReplacedObserver(m_replacedObserverId);
    // Detach everything first: releasing a target may run a destructor that calls back in.
    std::vector<UpdateEntry*> updates;
    updates.swap(m_updates);
    std::vector<TargetEntry*> targets;
    targets.swap(m_targets);
    m_updateByTarget.clear();
    m_targetByRef.clear();
    for (UpdateEntry* entry : updates) {
        Ref* target = entry->target;
        delete entry;
        target->release();
    }
    for (TargetEntry* entry : targets) {
        for (Timer* timer : entry->timers) timer->release();
        if (entry->target) entry->target->release();
        delete entry;
    }
    std::vector<ScriptHandlerEntry*> scriptEntries;
    scriptEntries.swap(m_scriptEntries);
    for (ScriptHandlerEntry* entry : scriptEntries) entry->release();
}

void Scheduler::tick(float dt) {
    if (m_updateLocked) {
        log("Scheduler::tick: called from inside a tick; ignored");
        return;
    }
    // While this flag is set, an unscheduled update entry is only marked, and script entries are
    // left for the walk below to erase.
    m_updateLocked = true;
    if (m_timeScale != 1.0f) dt *= m_timeScale;

    std::vector<std::function<void()>> posted;
    {
        // The lock covers only the swap. Work runs after it is dropped, so work that posts more
        // work does not deadlock, and the new item waits for the next tick.
        std::lock_guard<std::mutex> lock(m_postedMutex);
        posted.swap(m_posted);
    }
    for (auto& work : posted) work();

    // A snapshot: callbacks may schedule entries, which are inserted by priority into m_updates.
    // Removed entries are only marked, so every pointer in the snapshot stays valid.
    m_updatesSnapshot = m_updates;
    for (UpdateEntry* entry : m_updatesSnapshot) {
        // Tested at the moment of the call, so an entry paused or unscheduled by an earlier
        // callback of this same walk no longer runs.
        if (!entry->paused && !entry->markedForDeletion) entry->callback(dt);
    }
    m_updatesSnapshot.clear();

    // Entries removed at once during this walk adjust m_currentTargetIndex.
    for (m_currentTargetIndex = 0; m_currentTargetIndex < static_cast<long>(m_targets.size());) {
        TargetEntry* entry = m_targets[static_cast<size_t>(m_currentTargetIndex)];
        // While set, removeEntryIfEmpty() only marks this entry, which updateTimers() is still
        // using.
        m_currentTarget = entry;
        if (!entry->paused) updateTimers(entry, dt);
        m_currentTarget = nullptr;
        if (entry->markedForDeletion && entry->timers.empty()) {
            removeTargetEntryNow(entry);  // it is at m_currentTargetIndex; the next one moves into place
        } else {
            entry->markedForDeletion = false;
            ++m_currentTargetIndex;
        }
    }
    m_currentTargetIndex = -1;
    m_timersAddedDuringTick.clear();

    updateScriptEntries(dt);

    // Runs with the lock still on: if a released target's destructor unschedules another update,
    // that entry is only marked and goes at the end of the next tick.
    deleteUpdateEntriesMarkedForDeletion();
    m_updateLocked = false;
}

void Scheduler::updateTimers(TargetEntry* entry, float dt) {
    // removeTimerFromEntry moves runningIndex back when it removes a timer at or before it.
    for (entry->runningIndex = 0; entry->runningIndex < static_cast<int>(entry->timers.size());
         ++entry->runningIndex) {
        Timer* timer = entry->timers[static_cast<size_t>(entry->runningIndex)];
        if (wasAddedDuringTick(timer)) continue;
        timer->retain();  // survives being unscheduled by its own callback
        entry->runningTimer = timer;
        entry->runningTimerRemoved = false;
        timer->update(dt);
        // If the callback has already unscheduled this timer, runningIndex no longer points at it,
        // and removing by index would drop the wrong one. For timers A, B, C with B done at index
        // 1, B is erased, runningIndex falls to 0 and the loop steps to 1, where C now is.
        if (!entry->runningTimerRemoved && timer->isDone()) {
            removeTimerFromEntry(entry, static_cast<size_t>(entry->runningIndex));
            removeEntryIfEmpty(entry);
        }
        entry->runningTimer = nullptr;
        entry->runningTimerRemoved = false;
        timer->release();
        if (entry->paused) break;  // paused by one of its own callbacks
    }
    // Tells removeTimerFromEntry() and unscheduleAllSelectorsForTarget() that no walk is under way
    // in this entry.
    entry->runningIndex = -1;
}

void Scheduler::updateScriptEntries(float dt) {
    // From the last to the first: entries appended by a handler land behind the walk and first run
    // next tick. Only this walk erases entries while the tick runs, so index i stays valid.
    for (size_t i = m_scriptEntries.size(); i-- > 0;) {
        ScriptHandlerEntry* entry = m_scriptEntries[i];
        // When a mark takes effect depends on the walk's direction: the handler at index 3 can
        // mark entry 1 and have it dropped this tick, but entry 3 marked by the handler at 1 goes
        // next tick.
        if (entry->isMarkedForDeletion()) {
            m_scriptEntries.erase(m_scriptEntries.begin() + static_cast<long>(i));
            entry->release();
        } else if (!entry->isPaused()) {
            entry->retain();
            entry->getTimer()->update(dt);
            entry->release();
        }
    }
}

bool Scheduler::wasAddedDuringTick(const Timer* timer) const {
    return !m_timersAddedDuringTick.empty() &&
           std::find(m_timersAddedDuringTick.begin(), m_timersAddedDuringTick.end(), timer) !=
               m_timersAddedDuringTick.end();
}

// --- update entries ---

Scheduler::UpdateEntry* Scheduler::findUpdateEntry(Ref* target) const {
    auto it = m_updateByTarget.find(target);
    return it == m_updateByTarget.end() ? nullptr : it->second;
}

void Scheduler::scheduleUpdate(Ref* target, int priority, bool paused, std::function<void(float)> callback) {
    if (!target || !callback) {
        log("Scheduler::scheduleUpdate: %s", target ? "empty callback" : "null target");
        return;
    }
    // An update already scheduled stays as it is: the priority, paused flag and callback of the
    // second call are ignored.
    if (findUpdateEntry(target)) return;
    auto* entry = new UpdateEntry();
    entry->target = target;
    entry->priority = priority;
    entry->paused = paused;
    entry->callback = std::move(callback);
    target->retain();
    // After every entry of the same priority: equal priorities run in the order they were scheduled.
    auto at = std::upper_bound(m_updates.begin(), m_updates.end(), priority,
                               [](int p, const UpdateEntry* e) { return p < e->priority; });
    // Into priorities -1, 0, 0, 5 a new 0 goes in at index 3, in front of the 5.
    m_updates.insert(at, entry);
    m_updateByTarget[target] = entry;
}

void Scheduler::unscheduleUpdate(Ref* target) {
    UpdateEntry* entry = findUpdateEntry(target);
    if (!entry) return;
    // Forgotten by the map at once, even in a tick, so the target can be scheduled anew while the
    // marked entry waits. The marked entry keeps its reference on the target until it is deleted.
    m_updateByTarget.erase(target);
    if (m_updateLocked) {
        // The tick may be inside this entry's callback; it is deleted when the tick ends.
        entry->markedForDeletion = true;
        return;
    }
    m_updates.erase(std::find(m_updates.begin(), m_updates.end(), entry));
    delete entry;
    target->release();
}

void Scheduler::deleteUpdateEntriesMarkedForDeletion() {
    std::vector<UpdateEntry*> dead;
    auto keep = std::stable_partition(m_updates.begin(), m_updates.end(),
                                      [](const UpdateEntry* e) { return !e->markedForDeletion; });
    dead.assign(keep, m_updates.end());
    m_updates.erase(keep, m_updates.end());
    // Releasing may destroy targets, whose destructors may call back in: the lists are consistent now.
    for (UpdateEntry* entry : dead) {
        Ref* target = entry->target;
        delete entry;
        target->release();
    }
}

// --- timers ---

Scheduler::TargetEntry* Scheduler::findTargetEntry(Ref* target) const {
    auto it = m_targetByRef.find(target);
    return it == m_targetByRef.end() ? nullptr : it->second;
}

Scheduler::TargetEntry* Scheduler::findOrCreateTargetEntry(Ref* target, bool paused) {
    if (TargetEntry* entry = findTargetEntry(target)) {
        // An entry emptied during its own walk is put back in use here. The paused argument
        // applies only to a new entry; an existing one keeps its state.
        entry->markedForDeletion = false;
        return entry;
    }
    auto* entry = new TargetEntry();
    entry->target = target;
    entry->paused = paused;
    if (target) target->retain();  // a null target holds script timers that belong to no object
    m_targets.push_back(entry);
    m_targetByRef[target] = entry;
    return entry;
}

void Scheduler::addTimerToEntry(TargetEntry* entry, Timer* timer) {
    if (!entry || !timer) return;
    timer->retain();
    entry->timers.push_back(timer);
    entry->markedForDeletion = false;
    // updateTimers() skips timers on this list, so one scheduled from a callback of the same
    // target is not run by the walk still going over that target.
    if (m_updateLocked) m_timersAddedDuringTick.push_back(timer);
}

void Scheduler::removeTimerFromEntry(TargetEntry* entry, size_t index) {
    if (!entry || index >= entry->timers.size()) return;
    Timer* timer = entry->timers[index];
    entry->timers.erase(entry->timers.begin() + static_cast<long>(index));
    // Keeps the walk in step: with runningIndex 2, removing index 0 slides the running timer to 1.
    // Removing the running timer itself leaves the index one short, and the loop's increment lands
    // on its successor.
    if (entry->runningIndex >= 0 && static_cast<int>(index) <= entry->runningIndex) --entry->runningIndex;
    if (timer == entry->runningTimer) entry->runningTimerRemoved = true;
    if (!m_timersAddedDuringTick.empty()) {
        auto it = std::find(m_timersAddedDuringTick.begin(), m_timersAddedDuringTick.end(), timer);
        // The pointer must leave the list along with the timer, or a later timer at the same
        // address could be mistaken for it.
        if (it != m_timersAddedDuringTick.end()) m_timersAddedDuringTick.erase(it);
    }
    timer->release();  // a running timer is still held by the tick
}

void Scheduler::removeEntryIfEmpty(TargetEntry* entry) {
    if (!entry || !entry->timers.empty()) return;
    if (entry == m_currentTarget) {
        entry->markedForDeletion = true;
    } else {
        removeTargetEntryNow(entry);
    }
}

void Scheduler::removeTargetEntryNow(TargetEntry* entry) {
    auto it = std::find(m_targets.begin(), m_targets.end(), entry);
    if (it == m_targets.end()) return;
    const long index = it - m_targets.begin();
    m_targets.erase(it);
    // With the walk at 4, removing entry 1 moves the current entry to 3. An equal index is the
    // tick removing its own entry, and stays put for the successor.
    if (index < m_currentTargetIndex) --m_currentTargetIndex;
    m_targetByRef.erase(entry->target);
    // The list and the map are settled before any release, since destroying a callback or the
    // target may call back into the scheduler.
    std::vector<Timer*> timers;
    timers.swap(entry->timers);
    Ref* target = entry->target;
    delete entry;
    for (Timer* timer : timers) timer->release();
    if (target) target->release();
}

void Scheduler::schedule(Ref* target, const std::string& key, std::function<void(float)> callback,
                         float interval, bool paused, unsigned repeat, float delay) {
    if (!target || !callback) {
        log("Scheduler::schedule '%s': %s", key.c_str(), target ? "empty callback" : "null target");
        return;
    }
    TargetEntry* entry = findOrCreateTargetEntry(target, paused);
    for (Timer* timer : entry->timers) {
        // A known key only has its interval changed; the new callback, repeat count and delay are
        // dropped. Script timers are told apart by handler, so they are passed over.
        if (timer->getScriptHandler() == 0 && timer->getKey() == key) {
            timer->setInterval(interval);
            return;
        }
    }
    addTimerToEntry(entry, Timer::createWithCallback(target, key, std::move(callback), interval, repeat, delay));
}

void Scheduler::unschedule(Ref* target, const std::string& key) {
    TargetEntry* entry = findTargetEntry(target);
    if (!entry) return;
    for (size_t i = 0; i < entry->timers.size(); ++i) {
        const Timer* timer = entry->timers[i];
        if (timer->getScriptHandler() == 0 && timer->getKey() == key) {
            removeTimerFromEntry(entry, i);
            removeEntryIfEmpty(entry);
            return;
        }
    }
}

bool Scheduler::isScheduled(Ref* target, const std::string& key) const {
    const TargetEntry* entry = findTargetEntry(target);
    if (!entry) return false;
    return std::any_of(entry->timers.begin(), entry->timers.end(), [&key](const Timer* timer) {
        return timer->getScriptHandler() == 0 && timer->getKey() == key;
    });
}

void Scheduler::unscheduleAllSelectorsForTarget(Ref* target) {
    // Keep the target alive until both of its entries are gone.
    if (target) target->retain();
    std::vector<Timer*> removed;
    if (TargetEntry* entry = findTargetEntry(target)) {
        removed.swap(entry->timers);
        for (Timer* timer : removed) {
            if (timer == entry->runningTimer) entry->runningTimerRemoved = true;
            auto it = std::find(m_timersAddedDuringTick.begin(), m_timersAddedDuringTick.end(), timer);
            if (it != m_timersAddedDuringTick.end()) m_timersAddedDuringTick.erase(it);
        }
        // The tick's loop over this entry's timers steps on to index 0: whatever is added from now on.
        if (entry->runningIndex >= 0) entry->runningIndex = -1;
        removeEntryIfEmpty(entry);
    }
    unscheduleUpdate(target);
    // Last: destroying a timer's callback may call back in.
    for (Timer* timer : removed) timer->release();
    if (target) target->release();
}

void Scheduler::unscheduleAll() {
    std::vector<Ref*> targets;
    for (const TargetEntry* entry : m_targets) targets.push_back(entry->target);
    for (const UpdateEntry* entry : m_updates) {
        if (!entry->markedForDeletion) targets.push_back(entry->target);
    }
    // A target with both timers and an update is listed twice; it is retained and released twice,
    // and its second unscheduling finds nothing. All are held before the first goes, because
    // dropping one target could otherwise destroy another still in the list.
    for (Ref* target : targets) {
        if (target) target->retain();
    }
    for (Ref* target : targets) unscheduleAllSelectorsForTarget(target);
    for (Ref* target : targets) {
        if (target) target->release();
    }
    removeAllScriptEntries();
}

// --- script timers ---

int Scheduler::scheduleScriptFunc(int handler, float interval, bool paused) {
    if (handler == 0) {
        log("Scheduler::scheduleScriptFunc: no handler");
        return 0;
    }
    if (m_scriptEntries.capacity() == 0) m_scriptEntries.reserve(kInitialScriptEntries);
    ScriptHandlerEntry* entry = ScriptHandlerEntry::create(handler, interval, paused);
    entry->retain();
    m_scriptEntries.push_back(entry);
    return entry->getEntryId();
}

void Scheduler::unscheduleScriptEntry(int entryId) {
    // Only marks the entry, even between ticks: it stays in the list, and keeps its handler, until
    // a tick's walk over the script entries reaches it.
    for (auto it = m_scriptEntries.rbegin(); it != m_scriptEntries.rend(); ++it) {
        if ((*it)->getEntryId() == entryId) {
            (*it)->markForDeletion();
            return;
        }
    }
}

void Scheduler::removeAllScriptEntries() {
    if (m_updateLocked) {
        // The tick may be walking the list; it removes marked entries itself.
        for (ScriptHandlerEntry* entry : m_scriptEntries) entry->markForDeletion();
        return;
    }
    std::vector<ScriptHandlerEntry*> entries;
    entries.swap(m_scriptEntries);
    for (ScriptHandlerEntry* entry : entries) entry->release();
}

void Scheduler::forgetScriptHandlers() {
    for (ScriptHandlerEntry* entry : m_scriptEntries) entry->forgetHandler();
    if (!m_updateLocked) removeAllScriptEntries();
    std::vector<TargetEntry*> targets(m_targets);
    for (TargetEntry* entry : targets) {
        bool removed = false;
        // Backwards, so an erased timer does not shift those still to be visited. The entry is
        // tested for emptiness only afterwards, as that may delete it.
        for (size_t i = entry->timers.size(); i-- > 0;) {
            if (entry->timers[i]->getScriptHandler() != 0) {
                removeTimerFromEntry(entry, i);
                removed = true;
            }
        }
        if (removed) removeEntryIfEmpty(entry);
    }
}

int Scheduler::scheduleScriptHandlerWithTarget(int handler, Ref* target, float interval, bool paused) {
    if (handler == 0 || !target) {
        log("Scheduler::scheduleScriptHandlerWithTarget: %s", target ? "no handler" : "null target");
        return 0;
    }
    TargetEntry* entry = findOrCreateTargetEntry(target, paused);
    if (entry->timers.capacity() < kInitialTargetTimers) entry->timers.reserve(kInitialTargetTimers);
    // There is no search for a duplicate: scheduling the same handler twice adds two timers, and
    // each unscheduleScriptHandlerWithTarget() takes off one.
    addTimerToEntry(entry, Timer::createWithScriptHandler(handler, target, interval));
    return handler;
}

void Scheduler::unscheduleScriptHandlerWithTarget(int handler, Ref* target) {
    if (handler == 0 || !target) return;
    TargetEntry* entry = findTargetEntry(target);
    if (!entry) return;
    for (size_t i = 0; i < entry->timers.size(); ++i) {
        if (entry->timers[i]->getScriptHandler() == handler) {
            removeTimerFromEntry(entry, i);
            removeEntryIfEmpty(entry);
            return;
        }
    }
}

// --- pausing ---

void Scheduler::pauseTarget(Ref* target) {
    // The two entries are independent, and a target with neither is left untouched, so pausing
    // first and scheduling later has no effect on the new entry.
    if (TargetEntry* entry = findTargetEntry(target)) entry->paused = true;
    if (UpdateEntry* entry = findUpdateEntry(target)) entry->paused = true;
}

void Scheduler::resumeTarget(Ref* target) {
    if (TargetEntry* entry = findTargetEntry(target)) entry->paused = false;
    if (UpdateEntry* entry = findUpdateEntry(target)) entry->paused = false;
}

bool Scheduler::isTargetPaused(Ref* target) const {
    // The timers' entry decides when both exist, and the update entry is asked only when there is
    // none. A target with nothing scheduled counts as not paused.
    if (const TargetEntry* entry = findTargetEntry(target)) return entry->paused;
    if (const UpdateEntry* entry = findUpdateEntry(target)) return entry->paused;
    return false;
}

// --- posted work ---

void Scheduler::performInGLThread(std::function<void()> work) {
    // An empty function is dropped here because calling it in tick() would throw. The mutex guards
    // m_posted alone, which is what lets other threads post.
    if (!work) return;
    std::lock_guard<std::mutex> lock(m_postedMutex);
    m_posted.push_back(std::move(work));
}

}  // namespace engine
