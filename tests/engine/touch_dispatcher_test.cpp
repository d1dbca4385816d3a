// Tests of touch dispatch: priority order, claiming and swallowing, deferred changes, and host finger tracking.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/touch.h"
#include "engine/touch_delegate.h"
#include "engine/touch_dispatcher.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

// Ids are joined in vector order, so touches 1 and 2 give "1,2" and an empty vector gives "". The
// pointers are dereferenced unchecked, so a null has to be dropped by the dispatcher before it
// reaches a delegate that logs through here.
std::string ids(const std::vector<Touch*>& touches) {
    std::string out;
    for (const Touch* touch : touches) {
        if (!out.empty()) out += ",";
        out += std::to_string(touch->getId());
    }
    return out;
}

// Id and view location, e.g. "1(10,20)".
std::string where(const Touch* touch) {
    char buffer[64];
    const Point p = touch->getLocationInView();
    // %g prints whole numbers without a decimal point, which is why the expected strings read
    // "3(15,25)" and not "3(15.0,25.0)".
    std::snprintf(buffer, sizeof buffer, "%d(%g,%g)", touch->getId(), static_cast<double>(p.x),
                  static_cast<double>(p.y));
    return buffer;
}

// Logs one line per touch and phase. Its answer to touchBegan and one side effect are set per test
// through the public functions, and several delegates write to the same log so that their relative
// order can be compared.
class Targeted : public TargetedTouchDelegate {
public:
    Targeted(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}

    // Logs first, then runs the action, then asks for the claim. The delegate's own line therefore
    // precedes anything the action causes, and the claim is still returned when the action has
    // just removed this delegate from the dispatcher.
    bool touchBegan(Touch* touch) override {
        m_log.push_back(m_name + " began " + std::to_string(touch->getId()));
        if (onBegan) {
            // One shot, so that a second dispatch shows the state the first one left.
            auto action = std::move(onBegan);
            // A moved-from std::function is left in an unspecified state, so it is cleared
            // explicitly; otherwise the test above could find it set again on the next dispatch.
            onBegan = nullptr;
            action();
        }
        return claims(touch);
    }
    void touchMoved(Touch* touch) override { m_log.push_back(m_name + " moved " + std::to_string(touch->getId())); }
    void touchEnded(Touch* touch) override { m_log.push_back(m_name + " ended " + std::to_string(touch->getId())); }
    void touchCancelled(Touch* touch) override {
        m_log.push_back(m_name + " cancelled " + std::to_string(touch->getId()));
    }

    // Declining is the default, so a delegate logs only its began lines until a test replaces
    // this.
    std::function<bool(Touch*)> claims = [](Touch*) { return false; };
    std::function<void()> onBegan;

private:
    std::string m_name;
    // Refers to the fixture's log, which outlives the delegates because they are locals of the
    // test body or members built on top of it.
    Log& m_log;
};

// Gets the touches of an event as one set, so it logs one line listing the ids where Targeted logs
// a line for each touch.
class Standard : public StandardTouchDelegate {
public:
    Standard(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}
    void touchesBegan(const std::vector<Touch*>& touches) override { m_log.push_back(m_name + " began " + ids(touches)); }
    void touchesMoved(const std::vector<Touch*>& touches) override { m_log.push_back(m_name + " moved " + ids(touches)); }
    void touchesEnded(const std::vector<Touch*>& touches) override { m_log.push_back(m_name + " ended " + ids(touches)); }
    void touchesCancelled(const std::vector<Touch*>& touches) override {
        m_log.push_back(m_name + " cancelled " + ids(touches));
    }

private:
    std::string m_name;
    Log& m_log;
};

// Gives each test its own dispatcher and an empty log. The autorelease pool is shared between
// tests, so it is emptied in TearDown.
class TouchDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dispatcher = TouchDispatcher::create();
        // The creation reference belongs to the pool. Without this one, a drain inside a test body
        // would destroy the dispatcher.
        m_dispatcher->retain();
    }
    void TearDown() override {
        // In the test that drops the last reference during dispatch this call has already been
        // made from a callback, so here it runs a second time on the same member.
        releaseAndClear(m_dispatcher);
        // Lets go of the touches the test created. Left in the pool, they would carry over into
        // the next test.
        AutoreleasePool::shared().drain();
    }
    // Log entries since the last call.
    Log take() {
        Log out;
        // The swap empties m_log in place. Delegates hold a reference to that very object, so it
        // must stay where it is.
        out.swap(m_log);
        return out;
    }

    TouchDispatcher* m_dispatcher = nullptr;
    Log m_log;
};

// Registers every name twice, as "t-" in the targeted list and as "s-" in the standard list. No
// delegate claims, so the touch passes through both lists completely.
TEST_F(TouchDispatcherTest, ServesTargetedThenStandardEachByPriorityWithTiesInAdditionOrder) {
    // Added out of order; INT_MIN against INT_MAX overflows a comparison by subtraction.
    const std::vector<std::pair<std::string, int>> table = {
        {"max", INT_MAX}, {"zeroA", 0}, {"min", INT_MIN}, {"minusOne", -1}, {"zeroB", 0}, {"one", 1},
    };
    // The dispatcher is given raw addresses. Holding the delegates through unique_ptr keeps those
    // addresses valid while the vectors grow and reallocate.
    std::vector<std::unique_ptr<Targeted>> targeted;
    std::vector<std::unique_ptr<Standard>> standard;
    for (const auto& [name, priority] : table) {
        targeted.push_back(std::make_unique<Targeted>("t-" + name, m_log));
        m_dispatcher->addTargetedDelegate(targeted.back().get(), priority, false);
        // Targeted and standard delegates are added alternately, so a log with the two kinds in
        // separate groups cannot be a by-product of insertion order.
        standard.push_back(std::make_unique<Standard>("s-" + name, m_log));
        m_dispatcher->addStandardDelegate(standard.back().get(), priority);
    }

    m_dispatcher->touchesBegan({Touch::create(1, 0, 0)});

    // The tie is between zeroA, added second, and zeroB, added fifth: they must come out in that
    // order in both groups.
    EXPECT_EQ(take(), (Log{"t-min began 1", "t-minusOne began 1", "t-zeroA began 1", "t-zeroB began 1",
                           "t-one began 1", "t-max began 1", "s-min began 1", "s-minusOne began 1",
                           "s-zeroA began 1", "s-zeroB began 1", "s-one began 1", "s-max began 1"}));
}

TEST_F(TouchDispatcherTest, SetPriorityReordersAndTiesStillFollowAdditionOrder) {
    Targeted a("a", m_log), b("b", m_log), c("c", m_log);
    Standard s("s", m_log), r("r", m_log);
    m_dispatcher->addTargetedDelegate(&a, 0, false);
    m_dispatcher->addTargetedDelegate(&b, 1, false);
    m_dispatcher->addTargetedDelegate(&c, 2, false);
    m_dispatcher->addStandardDelegate(&s, 0);
    m_dispatcher->addStandardDelegate(&r, 1);
    Touch* touch = Touch::create(1, 0, 0);

    // Targeted priorities become b 1, c 2, a 5 and the standard ones r -1, s 0. The changes are
    // made between dispatches, so they must show in the very next one.
    m_dispatcher->setPriority(5, &a);
    m_dispatcher->setPriority(-1, &r);
    m_dispatcher->touchesBegan({touch});
    EXPECT_EQ(take(), (Log{"b began 1", "c began 1", "a began 1", "r began 1", "s began 1"}));

    // a now ties with b; a was added first.
    m_dispatcher->setPriority(1, &a);
    // Breaking ties by the time of the last priority change would give b, a, c here. The expected
    // a, b, c shows that a keeps its original place in the addition order when its priority
    // changes.
    m_dispatcher->touchesBegan({touch});
    EXPECT_EQ(take(), (Log{"a began 1", "b began 1", "c began 1", "r began 1", "s began 1"}));
}

// Claiming and swallowing are separate: a touch is withheld from later delegates only if the
// delegate both claims it and was added with swallowing on. Moves and ends reach a targeted
// delegate only if it claimed the touch in its began.
TEST_F(TouchDispatcherTest, ClaimingAndSwallowingDecideWhoSeesEachPhase) {
    struct Case {
        const char* name;
        bool firstClaims;
        bool firstSwallows;
        // Each phase has its own expected log, since the test empties the log between phases.
        Log began, moved, ended;
    };
    // "a" (priority 0) is the delegate under test, "b" (priority 1) always claims, "s" is standard.
    const Case cases[] = {
        {"claims and swallows", true, true, {"a began 1"}, {"a moved 1"}, {"a ended 1"}},
        {"claims without swallowing", true, false,
         {"a began 1", "b began 1", "s began 1"},
         {"a moved 1", "b moved 1", "s moved 1"},
         {"a ended 1", "b ended 1", "s ended 1"}},
        {"declines with swallowing on", false, true,
         {"a began 1", "b began 1", "s began 1"},
         {"b moved 1", "s moved 1"},
         {"b ended 1", "s ended 1"}},
        {"declines without swallowing", false, false,
         {"a began 1", "b began 1", "s began 1"},
         {"b moved 1", "s moved 1"},
         {"b ended 1", "s ended 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Targeted a("a", m_log), b("b", m_log);
        Standard s("s", m_log);
        a.claims = [&](Touch*) { return c.firstClaims; };
        b.claims = [](Touch*) { return true; };
        m_dispatcher->addTargetedDelegate(&a, 0, c.firstSwallows);
        m_dispatcher->addTargetedDelegate(&b, 1, false);
        // Its priority 0 is ahead of b's 1, yet s is expected after b: priorities order delegates
        // within a list, and the targeted list is served first.
        m_dispatcher->addStandardDelegate(&s, 0);
        Touch* touch = Touch::create(1, 0, 0);

        m_dispatcher->touchesBegan({touch});
        EXPECT_EQ(take(), c.began);
        m_dispatcher->touchesMoved({touch});
        EXPECT_EQ(take(), c.moved);
        m_dispatcher->touchesEnded({touch});
        EXPECT_EQ(take(), c.ended);
        // The dispatcher still holds the addresses of a, b and s, which go out of scope at the end
        // of this iteration. Without the removal the next iteration would call destroyed objects.
        m_dispatcher->removeAllDelegates();
    }
}

// Swallowing works per touch, not per event: a takes touch 1 away from the others while touch 2 of
// the same event travels on.
TEST_F(TouchDispatcherTest, SwallowingTakesOnlyTheClaimedTouchesOutOfTheSet) {
    Targeted a("a", m_log), b("b", m_log);
    Standard s("s", m_log);
    a.claims = [](Touch* touch) { return touch->getId() == 1; };
    m_dispatcher->addTargetedDelegate(&a, 0, true);
    m_dispatcher->addTargetedDelegate(&b, 1, false);
    m_dispatcher->addStandardDelegate(&s, 0);
    std::vector<Touch*> touches = {Touch::create(1, 0, 0), Touch::create(2, 0, 0)};

    m_dispatcher->touchesBegan(touches);
    // a is offered both touches before b is offered one, so the dispatch walks delegates on the
    // outside and touches on the inside.
    EXPECT_EQ(take(), (Log{"a began 1", "a began 2", "b began 2", "s began 2"}));
    m_dispatcher->touchesMoved(touches);
    // b is absent because it declined touch 2 in began; the standard delegate needs no claim and
    // still gets it.
    EXPECT_EQ(take(), (Log{"a moved 1", "s moved 2"}));
}

// Runs the same scenario for both ways a touch can finish, since each has to drop the claim, the
// swallowing and the reference that goes with them.
TEST_F(TouchDispatcherTest, EndAndCancelReleaseTheClaim) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "ended");
        Targeted a("a", m_log), b("b", m_log);
        Standard s("s", m_log);
        a.claims = [](Touch*) { return true; };
        m_dispatcher->addTargetedDelegate(&a, 0, true);
        m_dispatcher->addTargetedDelegate(&b, 1, false);
        m_dispatcher->addStandardDelegate(&s, 0);
        Touch* touch = Touch::create(1, 0, 0);
        // Taken before the claim as a baseline, so the checks below don't depend on how many
        // references the pool or the creation contribute.
        const unsigned unclaimedCount = touch->referenceCount();

        m_dispatcher->touchesBegan({touch});
        EXPECT_GT(touch->referenceCount(), unclaimedCount) << "a claim must keep its touch alive";
        // Discards the began line so that the next comparison sees the final phase alone.
        take();
        if (cancel) {
            m_dispatcher->touchesCancelled({touch});
            EXPECT_EQ(take(), (Log{"a cancelled 1"}));
        } else {
            m_dispatcher->touchesEnded({touch});
            EXPECT_EQ(take(), (Log{"a ended 1"}));
        }
        // A higher count would mean that the claim's reference was leaked, a lower one that it was
        // released twice.
        EXPECT_EQ(touch->referenceCount(), unclaimedCount);

        // No longer claimed: a late move passes a by and is no longer swallowed.
        m_dispatcher->touchesMoved({touch});
        EXPECT_EQ(take(), (Log{"s moved 1"}));
        m_dispatcher->removeAllDelegates();
    }
}

// Each case changes the delegate lists from inside a's touchBegan. The expected logs show two
// rules: a removal silences the delegate at once, even for the rest of the running dispatch, while
// an addition or a new priority takes effect from the next dispatch.
TEST_F(TouchDispatcherTest, ChangesMadeDuringDispatchWaitForItsEnd) {
    struct Case {
        const char* name;
        // Run from inside a's touchBegan in the first dispatch.
        std::function<void(TouchDispatcher*, Targeted& a, Targeted& b, Targeted& c, Standard& s)> during;
        // "first" is the log of the dispatch in which the change is made, with touch 1; "second"
        // is the log of the one after it, with touch 2.
        Log first, second;
    };
    using D = TouchDispatcher*;
    const Case cases[] = {
        {"nothing", [](D, Targeted&, Targeted&, Targeted&, Standard&) {},
         {"a began 1", "b began 1", "s began 1"}, {"a began 2", "b began 2", "s began 2"}},
        {"remove a later targeted", [](D d, Targeted&, Targeted& b, Targeted&, Standard&) { d->removeDelegate(&b); },
         {"a began 1", "s began 1"}, {"a began 2", "s began 2"}},
        {"remove a standard", [](D d, Targeted&, Targeted&, Targeted&, Standard& s) { d->removeDelegate(&s); },
         {"a began 1", "b began 1"}, {"a began 2", "b began 2"}},
        {"remove itself", [](D d, Targeted& a, Targeted&, Targeted&, Standard&) { d->removeDelegate(&a); },
         {"a began 1", "b began 1", "s began 1"}, {"b began 2", "s began 2"}},
        {"remove and re-add", [](D d, Targeted&, Targeted& b, Targeted&, Standard&) {
             d->removeDelegate(&b);
             // Adding b back does not undo the removal for the running dispatch: b stays silent
             // for touch 1 and is served again, in its old place, for touch 2.
             d->addTargetedDelegate(&b, 1, false);
         },
         {"a began 1", "s began 1"}, {"a began 2", "b began 2", "s began 2"}},
        {"add ahead of itself", [](D d, Targeted&, Targeted&, Targeted& c, Standard&) {
             // Priority -1 sorts ahead of a, which is already being served, so c can first appear
             // in the second log.
             d->addTargetedDelegate(&c, -1, false);
         },
         {"a began 1", "b began 1", "s began 1"}, {"c began 2", "a began 2", "b began 2", "s began 2"}},
        {"add then remove", [](D d, Targeted&, Targeted&, Targeted& c, Standard&) {
             d->addTargetedDelegate(&c, -1, false);
             // The removal must also cancel an addition that is still waiting. If it looked only
             // at the active list, c would turn up in the second log.
             d->removeDelegate(&c);
         },
         {"a began 1", "b began 1", "s began 1"}, {"a began 2", "b began 2", "s began 2"}},
        {"remove all", [](D d, Targeted&, Targeted&, Targeted&, Standard&) { d->removeAllDelegates(); },
         {"a began 1"}, {}},
        {"remove all then add", [](D d, Targeted&, Targeted&, Targeted& c, Standard&) {
             d->removeAllDelegates();
             // The order of the two calls counts: the addition comes after the removal and must
             // survive it, leaving c as the only delegate for touch 2.
             d->addTargetedDelegate(&c, 0, false);
         },
         {"a began 1"}, {"c began 2"}},
        {"reprioritise", [](D d, Targeted&, Targeted& b, Targeted&, Standard&) { d->setPriority(-5, &b); },
         {"a began 1", "b began 1", "s began 1"}, {"b began 2", "a began 2", "s began 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable already uses the name c, so the delegate that logs as "c" is called
        // extra here. It starts unregistered, and only the cases that add it can make it log.
        Targeted a("a", m_log), b("b", m_log), extra("c", m_log);
        Standard s("s", m_log);
        m_dispatcher->addTargetedDelegate(&a, 0, false);
        m_dispatcher->addTargetedDelegate(&b, 1, false);
        m_dispatcher->addStandardDelegate(&s, 0);
        // Runs while touchesBegan is still on the stack, and once only, because touchBegan clears
        // it before calling it.
        a.onBegan = [&] { c.during(m_dispatcher, a, b, extra, s); };

        m_dispatcher->touchesBegan({Touch::create(1, 0, 0)});
        EXPECT_EQ(take(), c.first);
        // A different id keeps lines of the second dispatch from being mistaken for late ones of
        // the first.
        m_dispatcher->touchesBegan({Touch::create(2, 0, 0)});
        EXPECT_EQ(take(), c.second);
        // Also drops extra where a case added it. The delegates are locals of this iteration, so
        // none may stay registered.
        m_dispatcher->removeAllDelegates();
    }
}

// Three objects delete themselves in one dispatch: the targeted one at 0, then "both" at 1, then
// the standard one at -1. They claim without swallowing, so the touch gets through to s.
TEST_F(TouchDispatcherTest, DelegateMayRemoveAndDeleteItselfInsideItsCallback) {
    // Under the address sanitizer any later use of the deleted delegates fails the test.
    class SelfDeleting : public TargetedTouchDelegate, public StandardTouchDelegate {
    public:
        explicit SelfDeleting(TouchDispatcher* dispatcher) : m_dispatcher(dispatcher) {}
        bool touchBegan(Touch*) override {
            // Removal has to come before the delete, since the dispatcher holds a raw pointer and
            // the member used to reach it dies with the object. After the delete the method may
            // touch no member, so it returns a constant.
            m_dispatcher->removeDelegate(this);
            delete this;
            return true;  // a claim that must be dropped with the delegate
        }
        void touchesBegan(const std::vector<Touch*>&) override {
            m_dispatcher->removeDelegate(this);
            delete this;
        }

    private:
        TouchDispatcher* m_dispatcher;
    };
    Standard s("s", m_log);
    m_dispatcher->addTargetedDelegate(new SelfDeleting(m_dispatcher), 0, false);
    m_dispatcher->addStandardDelegate(new SelfDeleting(m_dispatcher), -1);
    // Registered both ways: one removal covers both, so the object is deleted once.
    auto* both = new SelfDeleting(m_dispatcher);
    m_dispatcher->addTargetedDelegate(both, 1, false);
    // "both" is deleted while the targeted list is served. Were this second registration still
    // active when the standard list is reached, touchesBegan would run on a destroyed object and
    // delete it again.
    m_dispatcher->addStandardDelegate(both, 1);
    m_dispatcher->addStandardDelegate(&s, 0);
    Touch* touch = Touch::create(1, 0, 0);

    m_dispatcher->touchesBegan({touch});
    // The deleted delegates had returned true for this touch, so a claim that outlived them would
    // be called here and in the end phase.
    m_dispatcher->touchesMoved({touch});
    m_dispatcher->touchesEnded({touch});
    EXPECT_EQ(take(), (Log{"s began 1", "s moved 1", "s ended 1"}));
}

// The release in a's callback drops the last outside reference while the dispatcher is still in
// the middle of its loop.
TEST_F(TouchDispatcherTest, SurvivesLosingItsLastReferenceDuringDispatch) {
    // Only the test's reference is left once the pool has let go of the creation reference.
    AutoreleasePool::shared().drain();
    // Pins the premise: with a second reference left, the release in the callback would destroy
    // nothing and the test would pass without proving its point.
    ASSERT_EQ(m_dispatcher->referenceCount(), 1u);
    Targeted a("a", m_log), b("b", m_log);
    m_dispatcher->addTargetedDelegate(&a, 0, false);
    m_dispatcher->addTargetedDelegate(&b, 1, false);
    // The callback hands the member itself to releaseAndClear, so the call below goes through a
    // separate copy of the pointer.
    TouchDispatcher* dispatcher = m_dispatcher;
    a.onBegan = [&] { releaseAndClear(m_dispatcher); };

    dispatcher->touchesBegan({Touch::create(1, 0, 0)});
    // b is served after a's callback has returned, so the dispatcher has to stay alive until the
    // whole dispatch is over, not just until that callback ends.
    EXPECT_EQ(take(), (Log{"a began 1", "b began 1"}));
}

TEST_F(TouchDispatcherTest, SkipsNullAndRepeatedTouchesAndNothingWhileDispatchIsOff) {
    Targeted a("a", m_log);
    Standard s("s", m_log);
    m_dispatcher->addTargetedDelegate(&a, 0, false);
    m_dispatcher->addStandardDelegate(&s, 0);
    Touch* touch = Touch::create(1, 0, 0);

    // The null is dropped and the repeat counts once, so a is offered touch 1 a single time and s
    // gets a set of one.
    m_dispatcher->touchesBegan({touch, nullptr, touch});
    EXPECT_EQ(take(), (Log{"a began 1", "s began 1"}));
    // With nothing left after filtering, s must not be called at all: a call with an empty set
    // would still log "s began ".
    m_dispatcher->touchesBegan({nullptr});
    m_dispatcher->touchesBegan({});
    EXPECT_EQ(take(), Log{});

    m_dispatcher->setDispatchEvents(false);
    // Both ways in are tried while dispatch is off: a direct call with a touch, and a host event
    // carrying a finger id.
    m_dispatcher->touchesBegan({touch});
    m_dispatcher->handleTouchesBegin(7, 1, 2);
    EXPECT_EQ(take(), Log{});
    EXPECT_NE(m_dispatcher->findLiveTouch(7), nullptr) << "host fingers are tracked while dispatch is off";
    m_dispatcher->setDispatchEvents(true);
    m_dispatcher->touchesMoved({touch});
    // Events skipped while dispatch was off are not replayed; only the new move arrives. a stays
    // out because it declined this touch earlier.
    EXPECT_EQ(take(), (Log{"s moved 1"}));
}

// Host side: fingers by id. "h" claims without swallowing, "s" logs ids and view locations.
class HostTouchTest : public TouchDispatcherTest {
protected:
    class Located : public StandardTouchDelegate {
    public:
        explicit Located(Log& log) : m_log(log) {}
        void touchesBegan(const std::vector<Touch*>& t) override { add("began", t); }
        void touchesMoved(const std::vector<Touch*>& t) override { add("moved", t); }
        void touchesEnded(const std::vector<Touch*>& t) override { add("ended", t); }
        void touchesCancelled(const std::vector<Touch*>& t) override { add("cancelled", t); }

    private:
        // Writes one line per event and appends each finger after a space, as in "cancelled
        // 1(10,10) 3(30,30)". Locations are read during the callback, so they show what a delegate
        // sees at that moment.
        void add(const char* phase, const std::vector<Touch*>& touches) {
            std::string line = phase;
            for (const Touch* touch : touches) line += " " + where(touch);
            m_log.push_back(line);
        }
        Log& m_log;
    };

    void SetUp() override {
        // The base version creates m_dispatcher, so it has to run before the delegate can be
        // added.
        TouchDispatcherTest::SetUp();
        m_dispatcher->addStandardDelegate(&m_located, 0);
    }
    // The count is taken from ids alone, so xs and ys must be at least as long.
    void move(std::vector<int> ids, std::vector<float> xs, std::vector<float> ys) {
        m_dispatcher->handleTouchesMove(static_cast<int>(ids.size()), ids.data(), xs.data(), ys.data());
    }
    void cancel(std::vector<int> ids, std::vector<float> xs, std::vector<float> ys) {
        m_dispatcher->handleTouchesCancel(static_cast<int>(ids.size()), ids.data(), xs.data(), ys.data());
    }

    // m_log belongs to the base class and is therefore constructed before this member and
    // destroyed after it.
    Located m_located{m_log};
};

TEST_F(HostTouchTest, FollowsOneFingerThroughBeginMoveEnd) {
    std::vector<Touch*> seen;
    class Recorder : public TargetedTouchDelegate {
    public:
        explicit Recorder(std::vector<Touch*>& seen) : m_seen(seen) {}
        bool touchBegan(Touch* t) override { m_seen.push_back(t); return true; }
        void touchMoved(Touch* t) override { m_seen.push_back(t); }
        void touchEnded(Touch* t) override { m_seen.push_back(t); }

    private:
        std::vector<Touch*>& m_seen;
    } recorder(seen);
    // Added without swallowing, so the fixture's standard delegate still logs the same events.
    m_dispatcher->addTargetedDelegate(&recorder, 0, false);

    m_dispatcher->handleTouchesBegin(3, 10, 20);
    // Kept for comparison with the recorded pointers. After the finger is lifted it is used as an
    // address only and not dereferenced.
    Touch* touch = m_dispatcher->findLiveTouch(3);
    ASSERT_NE(touch, nullptr);
    EXPECT_EQ(touch->getStartLocationInView(), Point(10, 20));

    move({3}, {15}, {25});
    EXPECT_EQ(touch->getLocationInView(), Point(15, 25));
    // A move shifts the old location into the previous one, (10,20) here, while the start location
    // stays put.
    EXPECT_EQ(touch->getPreviousLocationInView(), Point(10, 20));
    EXPECT_EQ(touch->getStartLocationInView(), Point(10, 20));

    m_dispatcher->handleTouchesEnd(3, 16, 26);
    // The end event brings its own position, and the touch is updated before delegates hear of it:
    // the last entry shows (16,26), not the (15,25) of the move.
    EXPECT_EQ(take(), (Log{"began 3(10,20)", "moved 3(15,25)", "ended 3(16,26)"}));
    EXPECT_EQ(m_dispatcher->findLiveTouch(3), nullptr);
    EXPECT_EQ(m_dispatcher->liveTouchCount(), 0u);
    // One Touch object per finger, so claims made in began hold for its later phases.
    EXPECT_EQ(seen, (std::vector<Touch*>{touch, touch, touch}));
}

TEST_F(HostTouchTest, IgnoresFingersItDoesNotKnow) {
    m_dispatcher->handleTouchesBegin(1, 1, 1);
    take();

    // Finger 9 has never begun, so move, end and cancel for it must neither reach a delegate nor
    // start tracking it.
    move({9}, {5}, {5});
    m_dispatcher->handleTouchesEnd(9, 5, 5);
    cancel({9}, {5}, {5});
    EXPECT_EQ(take(), Log{});

    // Known ids in the same event still go through; a repeated id keeps its first position.
    move({9, 1, 1}, {5, 6, 7}, {5, 6, 7});
    EXPECT_EQ(take(), (Log{"moved 1(6,6)"}));

    m_dispatcher->handleTouchesBegin(1, 50, 50);
    EXPECT_EQ(take(), Log{}) << "a begin for a finger already down is ignored";
    // The ignored begin must not reset the finger either, so its start is still (1,1) and not
    // (50,50).
    EXPECT_EQ(m_dispatcher->findLiveTouch(1)->getStartLocationInView(), Point(1, 1));

    m_dispatcher->handleTouchesEnd(1, 8, 8);
    // Id 1 is unknown again after its end, so this move and the second end leave no trace.
    move({1}, {9}, {9});
    m_dispatcher->handleTouchesEnd(1, 9, 9);
    EXPECT_EQ(take(), (Log{"ended 1(8,8)"}));
}

TEST_F(HostTouchTest, RejectsMalformedArraysWithoutDispatching) {
    m_dispatcher->handleTouchesBegin(1, 1, 1);
    take();
    // These give each call valid arguments of length one, so that a bad count or one null array is
    // usually all that is wrong with it.
    const int id = 1;
    const float value = 2;
    m_dispatcher->handleTouchesMove(0, &id, &value, &value);
    m_dispatcher->handleTouchesMove(-3, &id, &value, &value);
    m_dispatcher->handleTouchesMove(1, nullptr, &value, &value);
    m_dispatcher->handleTouchesMove(1, &id, nullptr, &value);
    m_dispatcher->handleTouchesCancel(1, &id, &value, nullptr);
    m_dispatcher->handleTouchesCancel(-1, nullptr, nullptr, nullptr);
    EXPECT_EQ(take(), Log{});
    // The finger is still tracked, so a malformed cancel changes no state besides sending no
    // event.
    EXPECT_EQ(m_dispatcher->liveTouchCount(), 1u);
}

TEST_F(HostTouchTest, KeepsAtMostFiveFingers) {
    // Six fingers go down, ids 0 to 5. The first five fill the limit and the sixth is turned away
    // without pushing out an older one.
    for (int id = 0; id <= 5; ++id) m_dispatcher->handleTouchesBegin(id, static_cast<float>(id), 0);
    EXPECT_EQ(take(), (Log{"began 0(0,0)", "began 1(1,0)", "began 2(2,0)", "began 3(3,0)", "began 4(4,0)"}));
    EXPECT_EQ(m_dispatcher->liveTouchCount(), TouchDispatcher::kMaxLiveTouches);
    EXPECT_EQ(m_dispatcher->findLiveTouch(5), nullptr);

    // The rejected finger stays unknown for its later events, while finger 4 in the same move is
    // still served.
    move({5, 4}, {9, 9}, {9, 9});
    m_dispatcher->handleTouchesEnd(5, 9, 9);
    EXPECT_EQ(take(), (Log{"moved 4(9,9)"}));

    // A lifted finger frees a place.
    m_dispatcher->handleTouchesEnd(0, 0, 0);
    m_dispatcher->handleTouchesBegin(5, 5, 5);
    EXPECT_EQ(take(), (Log{"ended 0(0,0)", "began 5(5,5)"}));
}

TEST_F(HostTouchTest, CancelEndsEveryListedFingerInOneEvent) {
    m_dispatcher->handleTouchesBegin(1, 1, 1);
    m_dispatcher->handleTouchesBegin(2, 2, 2);
    m_dispatcher->handleTouchesBegin(3, 3, 3);
    take();

    // The unknown 9 sits in the middle on purpose: skipping it must not shift the coordinates, so
    // finger 3 still gets 30 and not 90.
    cancel({1, 9, 3}, {10, 90, 30}, {10, 90, 30});
    EXPECT_EQ(take(), (Log{"cancelled 1(10,10) 3(30,30)"}));
    // Only the listed fingers are cancelled; finger 2 stays down.
    EXPECT_EQ(m_dispatcher->liveTouchCount(), 1u);
    EXPECT_NE(m_dispatcher->findLiveTouch(2), nullptr);

    // The id is free again: a new finger starts fresh.
    m_dispatcher->handleTouchesBegin(1, 4, 4);
    EXPECT_EQ(m_dispatcher->findLiveTouch(1)->getStartLocationInView(), Point(4, 4));
}

TEST_F(HostTouchTest, HoldsEachFingerWhileDownAndLetsGoAfter) {
    Touch* kept = nullptr;
    class Keeper : public TargetedTouchDelegate {
    public:
        explicit Keeper(Touch*& kept) : m_kept(kept) {}
        bool touchBegan(Touch* touch) override {
            m_kept = touch;
            // Balanced by the release at the end of the test. It lets the touch be inspected after
            // the dispatcher has dropped it.
            touch->retain();
            return true;
        }

    private:
        Touch*& m_kept;
    } keeper(kept);
    m_dispatcher->addTargetedDelegate(&keeper, 0, true);

    m_dispatcher->handleTouchesBegin(1, 1, 1);
    // The pool's reference is gone; the dispatcher's keeps the finger alive.
    AutoreleasePool::shared().drain();
    move({1}, {2}, {2});
    ASSERT_NE(m_dispatcher->findLiveTouch(1), nullptr);
    EXPECT_EQ(m_dispatcher->findLiveTouch(1)->getLocationInView(), Point(2, 2));

    // Ends both holds the dispatcher had on the touch, the one for the tracked finger and the one
    // for the swallowing claim.
    m_dispatcher->handleTouchesEnd(1, 3, 3);
    AutoreleasePool::shared().drain();
    // Guards the count check below, which would dereference null if the delegate had never been
    // called.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->referenceCount(), 1u) << "only the delegate's own reference may be left";
    kept->release();
}

}  // namespace
}  // namespace engine
