// Script timers of the scheduler: free-standing script entries and target-bound script timers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/scheduler.h"
#include "engine/script_engine.h"
#include "recording_script_engine.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

class Probe : public Ref {
public:
    Probe() = default;
};

// The recording engine, with readable lines ("A 7 0.6": target A, handler 7, elapsed 0.6; "- 7 0.6"
// for an entry without target) and a hook that runs inside a handler's call.
class ScriptCalls : public testing::RecordingScriptEngine {
public:
    std::map<uint32_t, std::string> names;
    // Set by a test to act on the scheduler in the middle of a tick, from inside a handler's call.
    std::function<void(int handler)> during;

    int executeFunctionWithTargetAndFloat(int handler, Ref* target, float elapsed) override {
        // Targets are looked up by object id, so a test has to name its probes through probe() for
        // the line to be readable.
        record(names[target->objectId()], handler, elapsed);
        return 0;
    }
    int executeSchedule(int handler, float elapsed) override {
        record("-", handler, elapsed);
        return 0;
    }

private:
    void record(const std::string& who, int handler, float elapsed) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %d %.1f", who.c_str(), handler, elapsed);
        log->push_back(line);
        // The hook runs after the line is logged, so whatever it triggers, such as "release 7", is
        // listed behind the call that caused it.
        if (during) during(handler);
    }
};

// Gives each test its own scheduler, a current recording engine and two named targets. The members
// are public because the case lambdas reach them through a ScriptTimerTest reference, which
// protected access would not allow from a derived test class.
class ScriptTimerTest : public ::testing::Test {
public:
    void SetUp() override {
        scheduler = Scheduler::create();
        // create() leaves its reference to the autorelease pool. Retaining and then draining makes
        // the fixture the only owner, so releasing the scheduler later destroys it at that moment.
        scheduler->retain();
        AutoreleasePool::shared().drain();
        engine = new ScriptCalls();
        ScriptEngineManager::shared().setScriptEngine(engine);
        engine->release();
        // Probes come after the engine, since probe() writes their names into it.
        a = probe("A");
        b = probe("B");
    }
    void TearDown() override {
        // The scheduler goes first because its destruction releases entry handlers through the
        // current engine, which therefore must still be installed. One test has already destroyed
        // it, so this call also has to cope with the pointer that the earlier call left behind.
        releaseAndClear(scheduler);
        ScriptEngineManager::shared().removeScriptEngine();
        for (Probe* p : probes) p->release();
        AutoreleasePool::shared().drain();
    }
    // The creating reference is kept until TearDown, so a probe without timers has a reference
    // count of 1.
    Probe* probe(const std::string& name) {
        probes.push_back(new Probe());
        engine->names[probes.back()->objectId()] = name;
        return probes.back();
    }
    // Ticks once per frame time; the log gets "|" between frames.
    Log run(const std::vector<float>& frames) {
        // Drops lines logged while the case was being arranged, so the result covers the ticks
        // alone.
        engine->calls.clear();
        for (float dt : frames) {
            // Draining before each tick lets go of entries the pool still holds. Otherwise their
            // "release" lines would come later than the removal that causes them.
            AutoreleasePool::shared().drain();
            scheduler->tick(dt);
            engine->calls.push_back("|");
        }
        return engine->calls;
    }
    void nativeTimer(Probe* target, const char* key) {
        // The timer reads `engine` when it fires, so after an engine swap it logs to whichever
        // engine the fixture points at. The key is captured as a bare pointer and must outlive the
        // timer, which string literals do.
        scheduler->schedule(target, key, [this, key](float) { engine->calls.push_back(key); }, 0, false);
    }

    Scheduler* scheduler = nullptr;
    ScriptCalls* engine = nullptr;  // current while the test runs
    std::vector<Probe*> probes;
    Probe* a = nullptr;
    Probe* b = nullptr;
};

// One scenario: arrange sets up timers on the shared fixture, then run(frames) has to yield
// exactly the expected log.
struct TimerCase {
    const char* name;
    std::function<void(ScriptTimerTest&)> arrange;
    std::vector<float> frames;
    Log expected;
};

// All cases run on the same scheduler and engine, so each one has to be cleared away before the
// next starts.
TEST_F(ScriptTimerTest, EdgeCases) {
    using T = ScriptTimerTest&;
    const TimerCase cases[] = {
        {"interval 0 fires on every update, the first time with elapsed 0",
         [](T t) { t.scheduler->scheduleScriptFunc(7, 0, false); },
         {0.1f, 0.1f, 0.1f},
         {"- 7 0.0", "|", "- 7 0.1", "|", "- 7 0.1", "|"}},
        {"interval 0.5 under 0.2 s frames fires at the fourth update with 0.6, then 0.6 s later",
         [](T t) { t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0.5f, false); },
         {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f},
         {"|", "|", "|", "A 7 0.6", "|", "|", "|", "A 7 0.6", "|"}},
        {"pausing a target pauses its script and native timers alike; resuming resumes both",
         [](T t) {
             t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0, false);
             t.nativeTimer(t.a, "native");
             // This pauses the whole target, so the script timer and the native one stop together.
             // Their first update comes in the second frame, which is why handler 7 reports
             // elapsed 0.0 there and not 0.1.
             t.scheduler->pauseTarget(t.a);
             // B runs after A: in the first frame A is still paused.
             t.scheduler->schedule(t.b, "resume", [&t](float) {
                 t.engine->calls.push_back("resume A");
                 t.scheduler->resumeTarget(t.a);
             }, 0, false, 0);
         },
         {0.1f, 0.1f},
         {"resume A", "|", "A 7 0.0", "native", "|"}},
        {"paused = true for a target that already runs timers does not pause it",
         [](T t) {
             t.nativeTimer(t.a, "native");
             // The native timer has already made an entry for A, and the paused flag counts only
             // when the call creates that entry. The next case shows the flag taking effect on a
             // new target.
             t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0, true);
         },
         {0.1f},
         {"native", "A 7 0.0", "|"}},
        {"paused = true for a new target starts it paused",
         [](T t) { t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0, true); },
         {0.1f},
         {"|"}},
        {"a timer that unschedules itself finishes its call and is not called again",
         [](T t) {
             t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0, false);
             t.scheduler->scheduleScriptHandlerWithTarget(8, t.a, 0, false);
             t.engine->during = [&t](int handler) {
                 // Handler 8 sits right behind the timer being removed. It must still get its turn
                 // in this frame, so the removal may not make the loop skip a timer.
                 if (handler == 7) t.scheduler->unscheduleScriptHandlerWithTarget(7, t.a);
             };
         },
         {0.1f, 0.1f},
         {"A 7 0.0", "A 8 0.0", "|", "A 8 0.1", "|"}},
        {"two entries scheduled in one frame run in the reverse of their scheduling order",
         [](T t) {
             t.scheduler->scheduleScriptFunc(7, 0, false);
             t.scheduler->scheduleScriptFunc(8, 0, false);
         },
         {0.1f},
         {"- 8 0.0", "- 7 0.0", "|"}},
        {"script entries run after the target timers",
         [](T t) {
             t.scheduler->scheduleScriptFunc(9, 0, false);
             // Scheduled second but run first: target timers have their turn before the script
             // entries whatever the order of scheduling.
             t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0, false);
         },
         {0.1f},
         {"A 7 0.0", "- 9 0.0", "|"}},
        {"a paused entry is not updated",
         [](T t) { t.scheduler->scheduleScriptFunc(7, 0, true); },
         {0.1f},
         {"|"}},
        {"an entry unscheduled from its own call is removed at the next tick, releasing its handler",
         [](T t) {
             const int id = t.scheduler->scheduleScriptFunc(7, 0, false);
             // Unscheduling only marks the entry. The "release 7" line therefore falls behind the
             // first "|", when the following tick removes it.
             t.engine->during = [&t, id](int) { t.scheduler->unscheduleScriptEntry(id); };
         },
         {0.1f, 0.1f},
         {"- 7 0.0", "|", "release 7", "|"}},
        {"an entry scheduled from a handler first runs in the next tick",
         [](T t) {
             t.scheduler->scheduleScriptFunc(7, 0, false);
             t.engine->during = [&t](int handler) {
                 if (handler == 7) {
                     t.engine->during = nullptr;
                     t.scheduler->scheduleScriptFunc(8, 0, false);
                 }
             };
         },
         {0.1f, 0.1f},
         {"- 7 0.0", "|", "- 8 0.0", "- 7 0.1", "|"}},
        {"the same handler scheduled twice for one target runs twice; unscheduling removes the first",
         [](T t) {
             t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0, false);
             // The intervals tell the two timers apart. Unscheduling takes the one with interval
             // 0, and the survivor starts at 0 in the first frame, reaches 0.5 in the second and
             // fires with 1.0 in the third.
             t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 1, false);
             t.scheduler->unscheduleScriptHandlerWithTarget(7, t.a);
         },
         {0.5f, 0.5f, 0.5f},
         {"|", "|", "A 7 1.0", "|"}},
        {"unknown ids, handlers and targets do nothing",
         [](T t) {
             t.scheduler->scheduleScriptFunc(7, 0, false);
             t.scheduler->scheduleScriptHandlerWithTarget(8, t.a, 0, false);
             t.scheduler->unscheduleScriptEntry(999999);
             t.scheduler->unscheduleScriptHandlerWithTarget(9, t.a);
             // Handler 8 exists, but for A; asking with B must leave A's timer alone, as the
             // expected "A 8 0.0" confirms.
             t.scheduler->unscheduleScriptHandlerWithTarget(8, t.b);
             t.scheduler->unscheduleScriptHandlerWithTarget(0, t.a);
             t.scheduler->unscheduleScriptHandlerWithTarget(8, nullptr);
         },
         {0.1f},
         {"A 8 0.0", "- 7 0.0", "|"}},
        {"unscheduleAllSelectorsForTarget takes the target's script timers too, without releasing handlers",
         [](T t) {
             t.scheduler->scheduleScriptHandlerWithTarget(7, t.a, 0, false);
             t.scheduler->scheduleScriptHandlerWithTarget(8, t.b, 0, false);
             // The log has no "release 7": target-bound handlers are not released by the
             // scheduler, unlike those of free-standing entries.
             t.scheduler->unscheduleAllSelectorsForTarget(t.a);
         },
         {0.1f},
         {"B 8 0.0", "|"}},
        {"unscheduleAll from a handler removes every entry in that tick, releasing their handlers",
         [](T t) {
             t.scheduler->scheduleScriptFunc(7, 0, false);
             t.scheduler->scheduleScriptFunc(8, 0, false);
             // Entry 8 is newer and runs first, so 7 is removed before its turn and released at
             // once. Entry 8 is in the middle of its own call, so its release shows up only in the
             // second frame.
             t.engine->during = [&t](int) { t.scheduler->unscheduleAll(); };
         },
         {0.1f, 0.1f},
         {"- 8 0.0", "release 7", "|", "release 8", "|"}},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        EXPECT_EQ(run(c.frames), c.expected);
        // The hook goes first so that nothing below can run it. Unscheduled entries may only be
        // marked, and the tick is what takes them out of the list; then the log is emptied of the
        // release lines this caused.
        engine->during = nullptr;
        scheduler->unscheduleAll();
        AutoreleasePool::shared().drain();
        scheduler->tick(0);
        engine->calls.clear();
        EXPECT_TRUE(scheduler->getScriptHandlerEntries().empty());
    }
}

TEST_F(ScriptTimerTest, EntryIdsIncreaseAcrossSchedulersAndAreNeverReused) {
    const int first = scheduler->scheduleScriptFunc(7, 0, false);
    EXPECT_GT(first, 0);
    scheduler->unscheduleScriptEntry(first);
    scheduler->tick(0);
    // The first entry is completely gone before the next is made, so an id taken from live entries
    // or from the list's size would repeat here.
    AutoreleasePool::shared().drain();
    const int second = scheduler->scheduleScriptFunc(7, 0, false);
    EXPECT_EQ(second, first + 1);

    Scheduler* other = Scheduler::create();
    // The second scheduler continues the same numbering, so ids are unique across schedulers and
    // not just within one.
    EXPECT_EQ(other->scheduleScriptFunc(8, 0, false), second + 1);
    EXPECT_EQ(scheduler->scheduleScriptFunc(0, 0, false), 0) << "handler 0 makes no entry";
    // What remains is the second entry: the first was removed and handler 0 added nothing.
    EXPECT_EQ(scheduler->getScriptHandlerEntries().size(), 1u);
    engine->calls.clear();
    AutoreleasePool::shared().drain();  // destroys `other`, releasing its entry's handler
    EXPECT_EQ(engine->calls, Log{"release 8"});
}

TEST_F(ScriptTimerTest, UnschedulingMarksTheLastEntryWithTheIdAndRemovesItAtTheNextTick) {
    // An interval of 10 keeps the entry from firing, so the log can contain nothing but its
    // release.
    const int id = scheduler->scheduleScriptFunc(7, 10, false);
    // Without this the pool would still hold the entry, and the tick below could not release its
    // handler.
    AutoreleasePool::shared().drain();
    scheduler->unscheduleScriptEntry(id);
    ASSERT_EQ(scheduler->getScriptHandlerEntries().size(), 1u);
    EXPECT_TRUE(scheduler->getScriptHandlerEntries()[0]->isMarkedForDeletion());
    EXPECT_TRUE(engine->calls.empty()) << "the handler is released only when the entry goes";
    scheduler->tick(0.1f);
    EXPECT_TRUE(scheduler->getScriptHandlerEntries().empty());
    EXPECT_EQ(engine->calls, Log{"release 7"});
}

TEST_F(ScriptTimerTest, TargetBoundTimersHoldTheTargetUntilTheLastOneGoes) {
    // A target-bound timer is identified by its handler, which is what the call returns;
    // free-standing entries get a separate id.
    EXPECT_EQ(scheduler->scheduleScriptHandlerWithTarget(7, a, 0, false), 7);
    EXPECT_EQ(scheduler->scheduleScriptHandlerWithTarget(8, a, 0, false), 8);
    // Two timers but one extra reference: the probe's own plus one held for the target as a whole,
    // 1 + 1 = 2.
    EXPECT_EQ(a->referenceCount(), 2u);
    EXPECT_EQ(scheduler->scheduleScriptHandlerWithTarget(0, a, 0, false), 0);
    EXPECT_EQ(scheduler->scheduleScriptHandlerWithTarget(9, nullptr, 0, false), 0);

    scheduler->unscheduleScriptHandlerWithTarget(7, a);
    // Handler 8 still needs the target, so its entry and reference stay until that timer goes as
    // well.
    EXPECT_NE(scheduler->findTargetEntry(a), nullptr);
    scheduler->unscheduleScriptHandlerWithTarget(8, a);
    EXPECT_EQ(scheduler->findTargetEntry(a), nullptr);
    EXPECT_EQ(a->referenceCount(), 1u);
    EXPECT_TRUE(engine->calls.empty()) << "target-bound handlers belong to the script";
}

TEST_F(ScriptTimerTest, ALastTimerUnscheduledDuringItsOwnCallTakesTheTargetEntryAfterItsTurn) {
    scheduler->scheduleScriptHandlerWithTarget(7, a, 0, false);
    engine->during = [this](int) {
        scheduler->unscheduleScriptHandlerWithTarget(7, a);
        // The scheduler is still working through this entry while the handler runs, so dropping it
        // here would pull it out from under the loop.
        EXPECT_NE(scheduler->findTargetEntry(a), nullptr) << "removed after its turn, not during it";
    };
    EXPECT_EQ(run({0.1f, 0.1f}), (Log{"A 7 0.0", "|", "|"}));
    EXPECT_EQ(scheduler->findTargetEntry(a), nullptr);
    EXPECT_EQ(a->referenceCount(), 1u);
}

// Handler ids belong to the Lua state that made them: after the engine is replaced they would call nil
// in the new state every frame (and each error would restart the game), so they are dropped.
TEST_F(ScriptTimerTest, ReplacingTheScriptEngineDropsScriptTimersAndKeepsNativeOnes) {
    // The mix matters: a free-standing entry, a target with script timers alone, and a target that
    // also has a native timer. The first two have to vanish completely, while B keeps its entry
    // for the native timer.
    scheduler->scheduleScriptFunc(7, 0, false);
    scheduler->scheduleScriptHandlerWithTarget(8, a, 0, false);
    scheduler->scheduleScriptHandlerWithTarget(9, b, 0, false);
    nativeTimer(b, "native b");
    AutoreleasePool::shared().drain();

    auto* next = new ScriptCalls();
    // The names are copied while the old engine still exists, so a script timer that wrongly
    // survived would show up readably, as "B 9 0.0" for instance.
    next->names = engine->names;
    ScriptEngineManager::shared().setScriptEngine(next);
    next->release();
    // Replacing the engine destroyed the old one, since the manager held its only reference. The
    // fixture's pointer has to be moved before run() or the native timer uses it.
    engine = next;
    EXPECT_EQ(run({0.1f, 0.1f}), (Log{"native b", "|", "native b", "|"}));
    EXPECT_EQ(scheduler->findTargetEntry(a), nullptr);
    EXPECT_EQ(a->referenceCount(), 1u);
    EXPECT_TRUE(scheduler->getScriptHandlerEntries().empty());
}

TEST_F(ScriptTimerTest, DestroyingTheSchedulerReleasesEntryHandlers) {
    scheduler->scheduleScriptFunc(7, 0, false);
    scheduler->scheduleScriptFunc(8, 0, false);
    // The pool's references have to go first, or the entries would outlive the scheduler and
    // release nothing yet.
    AutoreleasePool::shared().drain();
    releaseAndClear(scheduler);
    // Handlers are released in scheduling order, although the entries run in reverse.
    EXPECT_EQ(engine->calls, (Log{"release 7", "release 8"}));
}

}  // namespace
}  // namespace engine
