// Scheduler: timer firing, frame order, removal and addition during a tick, pausing and posted work.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ref.h"
#include "engine/scheduler.h"
#include "recording_script_engine.h"
#include "engine/script_engine.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

// Drives a scheduler tick by tick and checks who was called, in what order and with what time.
// Callbacks append names to a shared log, and tickLog() clears that log before a tick and returns
// what the tick added. Targets are bare reference-counted objects: the test holds one reference to
// each, so a count of 1 means the scheduler has let go and 2 that it still holds on. The tables of
// cases run an action from inside a callback, then compare that tick and the next.
class Probe : public Ref {
public:
    Probe() = default;
};

// The members are public because the case tables call logger() through a SchedulerTest pointer.
// Test bodies live in derived classes, which may not reach protected members through a base
// pointer.
class SchedulerTest : public ::testing::Test {
public:
    void SetUp() override {
        m_scheduler = Scheduler::create();
        // tick() drains the autorelease pool, so without this reference the scheduler would be
        // gone before its first tick.
        m_scheduler->retain();
    }
    void TearDown() override {
        // The scheduler goes first, so that it drops its references and callbacks while the probes
        // and the log still exist. One test has already released and cleared it, so this must also
        // cope with a null pointer.
        releaseAndClear(m_scheduler);
        for (Probe* probe : m_probes) probe->release();
        AutoreleasePool::shared().drain();
    }
    // A target the test holds one reference to.
    Probe* target() {
        m_probes.push_back(new Probe());
        return m_probes.back();
    }
    // Like the director: the pool is drained between frames, so the scheduler's references are
    // the only ones left on its timers.
    void tick(float dt) {
        AutoreleasePool::shared().drain();
        m_scheduler->tick(dt);
    }
    // Ticks once and returns what was logged during that tick.
    Log tickLog(float dt) {
        m_log.clear();
        tick(dt);
        return m_log;
    }
    // Keeps its own copy of the name but a plain pointer to the fixture, so it must not be called
    // after the fixture is gone. The elapsed time is ignored.
    std::function<void(float)> logger(const std::string& name) {
        return [this, name](float) { m_log.push_back(name); };
    }

    Scheduler* m_scheduler = nullptr;
    std::vector<Probe*> m_probes;
    Log m_log;
};

// --- timers ---

struct FiringCase {
    const char* name;
    float interval;
    unsigned repeat;
    float delay;
    float dt;
    int ticks;
    // (tick number from 1, elapsed passed to the callback)
    std::vector<std::pair<int, float>> fires;
    bool scheduledAtEnd;
};

TEST_F(SchedulerTest, TimerFiresWhenElapsedReachesInterval) {
    const FiringCase cases[] = {
        {"zero interval fires every tick, first with 0", 0, kRepeatForever, 0, 0.1f, 3,
         {{1, 0}, {2, 0.1f}, {3, 0.1f}}, true},
        {"first tick only starts the clock", 0.5f, kRepeatForever, 0, 0.2f, 7, {{4, 0.6f}, {7, 0.6f}}, true},
        {"long frames fire once per tick", 1, kRepeatForever, 0, 2, 3, {{2, 2}, {3, 2}}, true},
        {"repeat 2 fires three times, then is removed", 0.1f, 2, 0, 0.1f, 6,
         {{2, 0.1f}, {3, 0.1f}, {4, 0.1f}}, false},
        {"delay before the first firing", 0.1f, 1, 0.3f, 0.2f, 5, {{3, 0.4f}, {4, 0.2f}}, false},
    };
    for (const FiringCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe* owner = target();
        std::vector<std::pair<int, float>> fires;
        // Declared outside the loop because the callback captures it by reference and reads the
        // number of the tick in progress.
        int tickNumber = 0;
        m_scheduler->schedule(owner, "t", [&](float elapsed) { fires.emplace_back(tickNumber, elapsed); },
                              c.interval, false, c.repeat, c.delay);
        for (tickNumber = 1; tickNumber <= c.ticks; ++tickNumber) tick(c.dt);
        // Stops the test on a different count, since the loop below indexes both lists together.
        ASSERT_EQ(fires.size(), c.fires.size());
        for (size_t i = 0; i < fires.size(); ++i) {
            EXPECT_EQ(fires[i].first, c.fires[i].first) << "firing " << i;
            EXPECT_NEAR(fires[i].second, c.fires[i].second, 1e-5f) << "firing " << i;
        }
        EXPECT_EQ(m_scheduler->isScheduled(owner, "t"), c.scheduledAtEnd);
        // The callback refers to locals of this iteration, so a timer that repeats forever must be
        // gone before they are. For the cases that ended by themselves this finds nothing left to
        // remove.
        m_scheduler->unscheduleAllSelectorsForTarget(owner);
    }
}

TEST_F(SchedulerTest, SchedulingAnExistingKeyOnlyChangesTheInterval) {
    Probe* owner = target();
    m_scheduler->schedule(owner, "t", logger("first"), 10, false);
    // The interval drops from 10 to 0, so a firing on the very first tick proves the new interval,
    // and the name "first" proves the old callback was kept.
    m_scheduler->schedule(owner, "t", logger("second"), 0, false);
    EXPECT_EQ(tickLog(0.1f), Log{"first"});
}

TEST_F(SchedulerTest, ScriptTimersCallTheCurrentEngine) {
    // The manager is shared by the whole process, so an engine left behind by another test would
    // receive the calls below.
    ASSERT_EQ(ScriptEngineManager::shared().currentEngine(), nullptr);
    Probe* owner = target();
    // No engine: script timers fire into nothing.
    m_scheduler->addTimerToEntry(m_scheduler->findOrCreateTargetEntry(owner, false),
                                 Timer::createWithScriptHandler(7, owner, 0));
    // A null target is accepted for script timers and gets an entry of its own. Its firings arrive
    // as "schedule" calls, those with a target as "target" calls.
    m_scheduler->addTimerToEntry(m_scheduler->findOrCreateTargetEntry(nullptr, false),
                                 Timer::createWithScriptHandler(8, nullptr, 0));
    tick(0.5f);

    auto* engine = new testing::RecordingScriptEngine();
    ScriptEngineManager::shared().setScriptEngine(engine);
    // The manager keeps the engine alive from here on; `engine` stays usable until
    // removeScriptEngine() at the end.
    engine->release();
    // The clocks started on the previous tick even though nobody was listening, so this firing
    // reports 0.5 and not 0.
    tick(0.5f);
    EXPECT_EQ(engine->calls, (Log{"target 7 " + std::to_string(owner->objectId()) + " 0.500000",
                                  "schedule 8 0.500000"}));

    // Script timers belong to the target like native ones.
    m_scheduler->unscheduleAllSelectorsForTarget(owner);
    m_scheduler->unscheduleAllSelectorsForTarget(nullptr);
    EXPECT_EQ(m_scheduler->findTargetEntry(owner), nullptr);
    engine->calls.clear();
    tick(0.5f);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(owner->referenceCount(), 1u);
    ScriptEngineManager::shared().removeScriptEngine();
}

// --- frame order ---

TEST_F(SchedulerTest, FrameRunsPostedWorkThenUpdatesByPriorityThenTimersByTarget) {
    Probe* a = target();
    Probe* b = target();
    // b is scheduled before a and again after it. Timers are grouped by target, in the order the
    // targets first appeared, so b2 runs ahead of a1 although it was added later.
    m_scheduler->schedule(b, "b1", logger("timer b1"), 0, false);
    m_scheduler->schedule(a, "a1", logger("timer a1"), 0, false);
    m_scheduler->schedule(b, "b2", logger("timer b2"), 0, false);
    const std::pair<const char*, int> updates[] = {{"p5 first", 5}, {"p-3 first", -3}, {"p0 first", 0},
                                                   {"system", kPrioritySystem}, {"p0 second", 0},
                                                   {"p-3 second", -3}, {"p5 second", 5}};
    // Each update gets its own target, because a second update for the same target would be
    // ignored. The priorities arrive unsorted and with repeats: lower values must run first, and
    // equal ones in the order they were added.
    for (const auto& [name, priority] : updates) m_scheduler->scheduleUpdate(target(), priority, false, logger(name));
    // Posted last and expected first: posted work runs before updates and timers.
    m_scheduler->performInGLThread([this] { m_log.push_back("posted"); });

    EXPECT_EQ(tickLog(0.1f), (Log{"posted", "system", "p-3 first", "p-3 second", "p0 first", "p0 second",
                                  "p5 first", "p5 second", "timer b1", "timer b2", "timer a1"}));
}

// Three targets with timers a0 a1 a2 | b0 | c0, all firing every tick. One timer (the actor) does
// something to the scheduler on its first call; the log of two ticks shows who ran.
struct Targets {
    Ref *a, *b, *c, *d;  // d has no timers at first
};
struct RemovalCase {
    const char* name;
    const char* actor;
    // Receives the fixture for its logger, the scheduler to change and the targets to change it
    // for.
    std::function<void(SchedulerTest*, Scheduler*, const Targets&)> act;
    Log first, second;
};

TEST_F(SchedulerTest, TimersAddedOrRemovedDuringATick) {
    using T = const Targets&;
    using F = SchedulerTest*;
    using S = Scheduler*;
    // What a tick logs when the action does not disturb it. An action may only affect what has not
    // run yet in the same tick; the second tick shows its lasting effect.
    const Log all{"a0", "a1", "a2", "b0", "c0"};
    const RemovalCase cases[] = {
        {"removes itself", "a1", [](F, S s, T t) { s->unschedule(t.a, "a1"); }, all, {"a0", "a2", "b0", "c0"}},
        {"removes an earlier timer: the next one still runs", "a1", [](F, S s, T t) { s->unschedule(t.a, "a0"); },
         all, {"a1", "a2", "b0", "c0"}},
        {"removes an earlier timer and itself", "a1",
         [](F, S s, T t) {
             // Two timers go, one before the running one and the running one itself. If the loop's
             // position is not corrected for both, a2 is skipped in this tick.
             s->unschedule(t.a, "a0");
             s->unschedule(t.a, "a1");
         },
         all, {"a2", "b0", "c0"}},
        {"removes a later timer", "a1", [](F, S s, T t) { s->unschedule(t.a, "a2"); }, {"a0", "a1", "b0", "c0"},
         {"a0", "a1", "b0", "c0"}},
        {"removes all of its target's", "a1", [](F, S s, T t) { s->unscheduleAllSelectorsForTarget(t.a); },
         {"a0", "a1", "b0", "c0"}, {"b0", "c0"}},
        {"removes an earlier target: the next target still runs", "b0",
         [](F, S s, T t) { s->unscheduleAllSelectorsForTarget(t.a); }, all, {"b0", "c0"}},
        {"removes an earlier target and its own", "b0",
         [](F, S s, T t) {
             // The same situation one level up: the entries for a and b both vanish during b's
             // turn, and c must still get its turn.
             s->unscheduleAllSelectorsForTarget(t.a);
             s->unscheduleAllSelectorsForTarget(t.b);
         },
         all, {"c0"}},
        {"removes a later target", "a1", [](F, S s, T t) { s->unscheduleAllSelectorsForTarget(t.b); },
         {"a0", "a1", "a2", "c0"}, {"a0", "a1", "a2", "c0"}},
        {"removes everything", "a1", [](F, S s, T) { s->unscheduleAll(); }, {"a0", "a1"}, {}},
        {"adds a timer to its target: it starts next tick", "a1",
         [](F f, S s, T t) { s->schedule(t.a, "a3", f->logger("a3"), 0, false); }, all,
         {"a0", "a1", "a2", "a3", "b0", "c0"}},
        {"adds a timer to a later target: it starts next tick", "a1",
         [](F f, S s, T t) { s->schedule(t.b, "b1", f->logger("b1"), 0, false); }, all,
         {"a0", "a1", "a2", "b0", "b1", "c0"}},
        {"adds a new target: it starts next tick", "a1",
         [](F f, S s, T t) { s->schedule(t.d, "d0", f->logger("d0"), 0, false); }, all,
         {"a0", "a1", "a2", "b0", "c0", "d0"}},
        {"pauses its target", "a1", [](F, S s, T t) { s->pauseTarget(t.a); }, {"a0", "a1", "b0", "c0"}, {"b0", "c0"}},
        {"pauses a later target", "a1", [](F, S s, T t) { s->pauseTarget(t.b); }, {"a0", "a1", "a2", "c0"},
         {"a0", "a1", "a2", "c0"}},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Targets t{target(), target(), target(), target()};
        // Limits the action to one call, so the second tick shows its result and not a repetition.
        bool acted = false;
        for (const auto& [owner, key] : std::vector<std::pair<Ref*, std::string>>{
                 {t.a, "a0"}, {t.a, "a1"}, {t.a, "a2"}, {t.b, "b0"}, {t.c, "c0"}}) {
            // `key = key` makes a copy, as a structured binding cannot be captured by name in
            // C++17. The references to `c`, `t` and `acted` stay valid because unscheduleAll()
            // runs before the iteration ends.
            m_scheduler->schedule(owner, key, [this, &c, &t, &acted, key = key](float) {
                m_log.push_back(key);
                if (key == c.actor && !acted) {
                    acted = true;
                    c.act(this, m_scheduler, t);
                }
                m_log.push_back(key);  // uses the closure after the call: it must still be alive
                // Takes the extra line off again, so each call still logs its name once.
                m_log.pop_back();
            }, 0, false);
        }
        EXPECT_EQ(tickLog(0.1f), c.first);
        EXPECT_EQ(tickLog(0.1f), c.second);
        m_scheduler->unscheduleAll();
        // Whatever the action removed or added, the scheduler must have returned each of its
        // references exactly once.
        for (Ref* probe : {t.a, t.b, t.c, t.d}) EXPECT_EQ(probe->referenceCount(), 1u);
    }
}

TEST_F(SchedulerTest, TargetIsRetainedWhileItHasTimersAndReleasedWhenItsLastTimerRemovesItself) {
    Probe* owner = target();
    // Logs nothing itself; it only removes its own timer while the scheduler is still walking this
    // target's timers.
    m_scheduler->schedule(owner, "once", [this, owner](float) { m_scheduler->unschedule(owner, "once"); }, 0, false);
    m_scheduler->schedule(owner, "later", logger("later"), 0, false, 0);  // fires once, then is done
    // Two timers but one extra reference: the target is retained once for its entry, not once per
    // timer.
    EXPECT_EQ(owner->referenceCount(), 2u);
    EXPECT_EQ(tickLog(0.1f), Log{"later"});
    EXPECT_EQ(m_scheduler->findTargetEntry(owner), nullptr);
    EXPECT_EQ(owner->referenceCount(), 1u);
}

TEST_F(SchedulerTest, EmptiedTargetRefilledDuringItsTurnKeepsItsEntry) {
    Probe* owner = target();
    // For a moment the target has no timers while its turn is still running. Dropping the entry at
    // that point, or at the end of the turn without looking again, would lose "new".
    m_scheduler->schedule(owner, "old", [this, owner](float) {
        m_scheduler->unschedule(owner, "old");
        m_scheduler->schedule(owner, "new", logger("new"), 0, false);
    }, 0, false);
    tick(0.1f);
    EXPECT_TRUE(m_scheduler->isScheduled(owner, "new"));
    EXPECT_EQ(tickLog(0.1f), Log{"new"});
    EXPECT_EQ(owner->referenceCount(), 2u);
}

// Update entries u1 (priority 0), u2 (0), u3 (1); u2 acts on its first call.
struct UpdateCase {
    const char* name;
    // t4 has no update entry when the action runs, so it can serve as the one to add.
    std::function<void(SchedulerTest*, Scheduler*, Ref* t1, Ref* t2, Ref* t3, Ref* t4)> act;
    Log first, second;
};

TEST_F(SchedulerTest, UpdateEntriesAddedOrRemovedDuringATick) {
    const Log all{"u1", "u2", "u3"};
    const UpdateCase cases[] = {
        {"removes itself", [](SchedulerTest*, Scheduler* s, Ref*, Ref* t2, Ref*, Ref*) { s->unscheduleUpdate(t2); },
         all, {"u1", "u3"}},
        {"removes an earlier entry", [](SchedulerTest*, Scheduler* s, Ref* t1, Ref*, Ref*, Ref*) { s->unscheduleUpdate(t1); },
         all, {"u2", "u3"}},
        {"removes a later entry", [](SchedulerTest*, Scheduler* s, Ref*, Ref*, Ref* t3, Ref*) { s->unscheduleUpdate(t3); },
         {"u1", "u2"}, {"u1", "u2"}},
        {"adds an entry: it starts next tick",
         [](SchedulerTest* f, Scheduler* s, Ref*, Ref*, Ref*, Ref* t4) { s->scheduleUpdate(t4, -1, false, f->logger("u4")); },
         all, {"u4", "u1", "u2", "u3"}},
        {"replaces itself with another priority and callback",
         [](SchedulerTest* f, Scheduler* s, Ref*, Ref* t2, Ref*, Ref*) {
             // The removal has to come first, since scheduling an update for a target that already
             // has one is ignored. With priority 2 the new entry sorts behind u3, which has 1.
             s->unscheduleUpdate(t2);
             s->scheduleUpdate(t2, 2, false, f->logger("u2 again"));
         },
         all, {"u1", "u3", "u2 again"}},
        {"pauses a later entry", [](SchedulerTest*, Scheduler* s, Ref*, Ref*, Ref* t3, Ref*) { s->pauseTarget(t3); },
         {"u1", "u2"}, {"u1", "u2"}},
        {"removes everything", [](SchedulerTest*, Scheduler* s, Ref*, Ref*, Ref*, Ref*) { s->unscheduleAll(); },
         {"u1", "u2"}, {}},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe* t1 = target();
        Probe* t2 = target();
        Probe* t3 = target();
        Probe* t4 = target();
        bool acted = false;
        m_scheduler->scheduleUpdate(t1, 0, false, logger("u1"));
        // The closure keeps this string by value, so reading it after the action touches the
        // closure's own memory.
        const std::string name = "u2";
        m_scheduler->scheduleUpdate(t2, 0, false, [&, name](float) {
            m_log.push_back(name);
            if (!acted) {
                acted = true;
                c.act(this, m_scheduler, t1, t2, t3, t4);
            }
            m_log.push_back(name);  // the closure must outlive its own removal
            m_log.pop_back();
        });
        // Priority 1 puts u3 behind u2, so it is still to come when u2 acts: removing or pausing
        // it must take effect within the same tick.
        m_scheduler->scheduleUpdate(t3, 1, false, logger("u3"));
        EXPECT_EQ(tickLog(0.1f), c.first);
        EXPECT_EQ(tickLog(0.1f), c.second);
        m_scheduler->unscheduleAll();
        for (Probe* probe : {t1, t2, t3, t4}) EXPECT_EQ(probe->referenceCount(), 1u);
    }
}

TEST_F(SchedulerTest, ReschedulingAnUpdateTargetIsIgnored) {
    Probe* owner = target();
    m_scheduler->scheduleUpdate(owner, 0, false, logger("first"));
    // Neither the new priority nor the new callback may replace what is registered.
    m_scheduler->scheduleUpdate(owner, -5, false, logger("second"));
    EXPECT_EQ(tickLog(0.1f), Log{"first"});
}

// --- pausing, time scale, posted work ---

TEST_F(SchedulerTest, PausedTargetsSkipTimersAndUpdatesUntilResumed) {
    Probe* owner = target();
    m_scheduler->schedule(owner, "timer", logger("timer"), 0, true);
    m_scheduler->scheduleUpdate(owner, 0, true, logger("update"));
    // An existing element keeps its paused state.
    m_scheduler->schedule(owner, "second", logger("second"), 0, false);
    EXPECT_TRUE(m_scheduler->isTargetPaused(owner));
    EXPECT_EQ(tickLog(0.1f), Log{});

    // A single call resumes the target's update and its timers alike, though they were registered
    // separately.
    m_scheduler->resumeTarget(owner);
    EXPECT_FALSE(m_scheduler->isTargetPaused(owner));
    EXPECT_EQ(tickLog(0.1f), (Log{"update", "timer", "second"}));

    m_scheduler->pauseTarget(owner);
    EXPECT_EQ(tickLog(0.1f), Log{});
}

TEST_F(SchedulerTest, TimeScaleMultipliesDt) {
    Probe* owner = target();
    std::vector<float> updates, fires;
    // Updates get the scaled step itself, 0.1 * 2 = 0.2, while a timer adds that step to its clock
    // and compares the sum with its interval.
    m_scheduler->scheduleUpdate(owner, 0, false, [&](float dt) { updates.push_back(dt); });
    m_scheduler->schedule(owner, "t", [&](float elapsed) { fires.push_back(elapsed); }, 0.3f, false);
    m_scheduler->setTimeScale(2);
    for (int i = 0; i < 3; ++i) tick(0.1f);
    ASSERT_EQ(updates.size(), 3u);
    for (float dt : updates) EXPECT_FLOAT_EQ(dt, 0.2f);
    // Unscaled it would fire on the fourth tick; scaled the clock reads 0, 0.2, 0.4.
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_FLOAT_EQ(fires[0], 0.4f);
}

TEST_F(SchedulerTest, WorkPostedFromOtherThreadsRunsOnTheNextTick) {
    int counter = 0;  // touched by posted work only, on the ticking thread
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Four threads post 100 increments each. The counter can be a plain int because
            // posting only queues the work.
            for (int i = 0; i < 100; ++i) m_scheduler->performInGLThread([&counter] { ++counter; });
        });
    }
    // Joining first makes sure all 400 posts are queued before the tick, so the count below is
    // exact.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 0);
    // Work posted by posted work waits for the following tick.
    m_scheduler->performInGLThread([&] { m_scheduler->performInGLThread([&counter] { counter += 1000; }); });
    tick(0.1f);
    EXPECT_EQ(counter, 400);
    tick(0.1f);
    EXPECT_EQ(counter, 1400);
}

TEST_F(SchedulerTest, DestroyingTheSchedulerReleasesTargetsAndCallbacks) {
    Probe* timerOwner = target();
    Probe* updateOwner = target();
    auto token = std::make_shared<int>(0);
    m_scheduler->schedule(timerOwner, "t", [token](float) {}, 0, true);
    m_scheduler->scheduleUpdate(updateOwner, 0, false, [token](float) {});
    // The pool may still hold references to freshly created timers, which would keep their
    // callbacks and tokens alive after the scheduler is gone.
    AutoreleasePool::shared().drain();
    // One for the local variable and one for each of the two callbacks. It falls to 1 only when
    // both closures have been destroyed.
    EXPECT_EQ(token.use_count(), 3);
    releaseAndClear(m_scheduler);
    EXPECT_EQ(timerOwner->referenceCount(), 1u);
    EXPECT_EQ(updateOwner->referenceCount(), 1u);
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(SchedulerTest, BadInputIsIgnored) {
    Probe* owner = target();
    m_scheduler->schedule(nullptr, "t", logger("t"), 0, false);
    // An empty callback must be turned away when it is scheduled, because calling an empty
    // std::function throws.
    m_scheduler->schedule(owner, "t", nullptr, 0, false);
    m_scheduler->scheduleUpdate(nullptr, 0, false, logger("u"));
    m_scheduler->unschedule(owner, "missing");
    m_scheduler->unscheduleUpdate(owner);
    m_scheduler->pauseTarget(owner);
    m_scheduler->performInGLThread(nullptr);
    // Pausing a target the scheduler does not know leaves no paused entry behind.
    EXPECT_FALSE(m_scheduler->isTargetPaused(owner));
    EXPECT_EQ(tickLog(0.1f), Log{});
    // A count above 1 would mean one of the refused calls had retained the target anyway.
    EXPECT_EQ(owner->referenceCount(), 1u);
}

}  // namespace
}  // namespace engine
