// Scheduler: per-frame update entries by priority, interval timers per target, and work posted to the GL thread.
#pragma once

#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ref.h"

namespace engine {

constexpr unsigned kRepeatForever = UINT_MAX - 1;
// Priority of the engine's own per-frame work (the action manager); runs before everything else.
constexpr int kPrioritySystem = INT_MIN;

// A timer of one target: a native callback or a script handler called every `interval` seconds.
// elapsed is -1 until the first update, which only starts the clock; a timer fires when elapsed
// reaches the interval and passes the elapsed time to its callback.
class Timer : public Ref {
public:
    // Fires 1 + repeat times (kRepeatForever: forever); the first time after `delay` seconds when
    // delay > 0, then every `interval`.
    static Timer* createWithCallback(Ref* target, const std::string& key, std::function<void(float)> callback,
                                     float interval, unsigned repeat = kRepeatForever, float delay = 0);
    // A timer that calls a script handler through the current script engine: with the target when
    // there is one, as a plain schedule callback otherwise.
    static Timer* createWithScriptHandler(int handler, Ref* target, float interval);

    void update(float dt);

    float getInterval() const { return m_interval; }
    void setInterval(float interval) { m_interval = interval < 0 ? 0 : interval; }
    float getElapsed() const { return m_elapsed; }
    const std::string& getKey() const { return m_key; }
    int getScriptHandler() const { return m_scriptHandler; }
    Ref* getTarget() const { return m_target; }
    // True once a timer with a repeat count has fired its last time.
    bool isDone() const { return m_done; }

private:
    Timer() = default;
    void fire();

    Ref* m_target = nullptr;  // not retained
    std::string m_key;
    std::function<void(float)> m_callback;
    int m_scriptHandler = 0;
    float m_interval = 0;
    float m_elapsed = -1;
    unsigned m_repeat = kRepeatForever;
    unsigned m_timesExecuted = 0;
    float m_delay = 0;
    bool m_useDelay = false;
    bool m_done = false;
};

// A free-standing script timer: a script handler called every `interval` seconds, known by its entry
// id. Entry ids come from one process-wide counter (the first is 1) and are never reused.
class ScriptHandlerEntry : public Ref {
public:
    static ScriptHandlerEntry* create(int handler, float interval, bool paused);

    int getEntryId() const { return m_entryId; }
    int getHandler() const { return m_handler; }
    Timer* getTimer() const { return m_timer; }
    bool isPaused() const { return m_paused; }
    bool isMarkedForDeletion() const { return m_markedForDeletion; }
    void markForDeletion() { m_markedForDeletion = true; }
    // The handler's Lua state is gone: the entry must neither call nor release it any more.
    void forgetHandler();

protected:
    ScriptHandlerEntry() = default;
    // Releases the timer, and the script handler through the current script engine.
    ~ScriptHandlerEntry() override;

private:
    Timer* m_timer = nullptr;  // retained
    int m_handler = 0;
    int m_entryId = 0;
    bool m_paused = false;
    bool m_markedForDeletion = false;
};

class Scheduler : public Ref {
public:
    static Scheduler* create();

    // Scales every dt passed to tick; 1 by default.
    void setTimeScale(float scale) { m_timeScale = scale; }
    float getTimeScale() const { return m_timeScale; }

    // Runs one frame: posted work, update entries by priority (lowest first), target timers in
    // target insertion order, script entries from the last to the first, then cleans up update entries
    // removed during the tick. Update entries and timers added during a tick first run in the next one.
    void tick(float dt);

    // One update entry per target; rescheduling an existing target is ignored.
    void scheduleUpdate(Ref* target, int priority, bool paused, std::function<void(float)> callback);
    void unscheduleUpdate(Ref* target);

    // Adds a timer named `key` to the target; scheduling an existing key only changes its interval.
    // `paused` applies when the target has no timers yet; otherwise the target keeps its state.
    void schedule(Ref* target, const std::string& key, std::function<void(float)> callback, float interval,
                  bool paused, unsigned repeat = kRepeatForever, float delay = 0);
    void unschedule(Ref* target, const std::string& key);
    bool isScheduled(Ref* target, const std::string& key) const;

    // Removes the target's timers (native and script) and its update entry.
    void unscheduleAllSelectorsForTarget(Ref* target);
    // Also removes every script entry (during a tick: marks them, the tick removes them).
    void unscheduleAll();

    // Script timers. A free-standing entry calls its handler with the elapsed time; it is removed
    // during the tick after unscheduleScriptEntry, which releases its handler. Returns the entry id,
    // 0 when handler is 0.
    int scheduleScriptFunc(int handler, float interval, bool paused);
    // Marks the last entry with this id for deletion; an unknown id does nothing.
    void unscheduleScriptEntry(int entryId);
    const std::vector<ScriptHandlerEntry*>& getScriptHandlerEntries() const { return m_scriptEntries; }
    // A script timer among the target's own timers: it pauses, resumes and goes with the target.
    // `paused` applies only when the target has no timers yet. The same handler may be scheduled
    // more than once. Returns handler; 0 (nothing scheduled) for handler 0 or a null target.
    int scheduleScriptHandlerWithTarget(int handler, Ref* target, float interval, bool paused);
    // Removes the target's first timer with this handler. The handler itself is not released: the
    // script owns it.
    void unscheduleScriptHandlerWithTarget(int handler, Ref* target);

    // Pause or resume the target's timers and its update entry, where they exist.
    void pauseTarget(Ref* target);
    void resumeTarget(Ref* target);
    bool isTargetPaused(Ref* target) const;

    // Thread-safe: runs `work` on the GL thread at the start of the next tick.
    void performInGLThread(std::function<void()> work);

protected:
    Scheduler();
    ~Scheduler() override;

public:
    // Per-target element: the target (retained), its paused flag and its timers in insertion order.
    // Left open so that script timers can live among a target's native timers.
    struct TargetEntry {
        Ref* target = nullptr;
        bool paused = false;
        std::vector<Timer*> timers;  // retained
        int runningIndex = -1;
        Timer* runningTimer = nullptr;
        bool runningTimerRemoved = false;
        bool markedForDeletion = false;
    };
    TargetEntry* findTargetEntry(Ref* target) const;
    TargetEntry* findOrCreateTargetEntry(Ref* target, bool paused);
    // Appends `timer` (retained) to the entry; during a tick it first runs in the next one.
    void addTimerToEntry(TargetEntry* entry, Timer* timer);
    // Removes `timer` from the entry, keeping a timer that is running alive until its call returns.
    void removeTimerFromEntry(TargetEntry* entry, size_t index);
    // Removes an emptied entry now, or after its turn when the tick is processing it.
    void removeEntryIfEmpty(TargetEntry* entry);

private:
    struct UpdateEntry {
        Ref* target = nullptr;  // retained
        int priority = 0;
        bool paused = false;
        bool markedForDeletion = false;
        std::function<void(float)> callback;
    };

    UpdateEntry* findUpdateEntry(Ref* target) const;
    void updateTimers(TargetEntry* entry, float dt);
    void updateScriptEntries(float dt);
    void removeAllScriptEntries();
    // When the script engine is replaced, its handler ids mean nothing in the new Lua state: script
    // entries and target-bound script timers are dropped instead of calling into the new state.
    void forgetScriptHandlers();
    int m_replacedObserverId = 0;
    void removeTargetEntryNow(TargetEntry* entry);
    void deleteUpdateEntriesMarkedForDeletion();
    bool wasAddedDuringTick(const Timer* timer) const;

    std::vector<UpdateEntry*> m_updates;  // sorted by priority, stable; may hold entries marked for deletion
    std::unordered_map<Ref*, UpdateEntry*> m_updateByTarget;  // live (unmarked) entries only
    std::vector<UpdateEntry*> m_updatesSnapshot;  // the entries a tick iterates over
    std::vector<TargetEntry*> m_targets;   // insertion order
    std::unordered_map<Ref*, TargetEntry*> m_targetByRef;
    TargetEntry* m_currentTarget = nullptr;
    // Index of m_currentTarget in m_targets while the tick walks the targets, -1 otherwise.
    long m_currentTargetIndex = -1;
    std::vector<Timer*> m_timersAddedDuringTick;
    std::vector<ScriptHandlerEntry*> m_scriptEntries;  // retained, in scheduling order
    bool m_updateLocked = false;
    float m_timeScale = 1.0f;

    std::mutex m_postedMutex;
    std::vector<std::function<void()>> m_posted;
};

}  // namespace engine
