// Tests of the keypad dispatcher (message and key-code mapping, deferred changes) and accelerometer delivery.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/accelerometer.h"
#include "engine/keypad_dispatcher.h"
#include "engine/ref.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

// Exercises the keypad and accelerometer dispatchers with small delegates that record what they
// receive. A delegate can also run one action from inside its callback, which is how the tests add
// or remove delegates in the middle of a delivery. Both dispatchers follow the same rule: a
// removed delegate is not called again, while an added one waits for the next delivery. Each
// fixture creates a new dispatcher, holds a reference to it for the length of the test, then
// releases it and drains the autorelease pool.
class Keys : public KeypadDelegate {
public:
    // Keeps a reference to the log, so several delegates can write to one log and the order of
    // calls between them is visible. The log must outlive the delegate.
    Keys(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}
    void keyBackClicked() override { note("back"); }
    void keyMenuClicked() override { note("menu"); }
    void keyCustomClicked(int type) override { note("custom " + std::to_string(type)); }

    std::function<void()> onKey;  // runs once, inside the next delivery

private:
    // Logs first and acts second, so the call is on record even when the action removes this
    // delegate.
    void note(const std::string& what) {
        m_log.push_back(m_name + " " + what);
        if (onKey) {
            // The action is moved out and the member cleared before the call, so it runs once, and
            // it could set a new onKey without having it wiped afterwards. The explicit clear is
            // needed because a moved-from std::function may hold anything.
            auto action = std::move(onKey);
            onKey = nullptr;
            action();
        }
    }
    std::string m_name;
    Log& m_log;
};

class KeypadDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dispatcher = KeypadDispatcher::create();
        // The fixture's own reference, given back in TearDown before the pool is drained.
        m_dispatcher->retain();
    }
    void TearDown() override {
        releaseAndClear(m_dispatcher);
        AutoreleasePool::shared().drain();
    }
    // Hands over the log and leaves it empty, so each check sees only the calls made since the one
    // before.
    Log take() {
        Log out;
        out.swap(m_log);
        return out;
    }

    KeypadDispatcher* m_dispatcher = nullptr;
    Log m_log;
};

// Type 1 is back, 2 is menu, and 3 to 6 are custom messages that pass their own number on. The
// cases test both ends of the custom range and the values just outside. A refused type returns
// false and reaches nobody; 82 is refused here although it is a valid key code.
TEST_F(KeypadDispatcherTest, MapsMessageTypesToCallbacks) {
    struct Case {
        int type;
        bool dispatched;
        Log calls;
    };
    const Case cases[] = {
        {1, true, {"k back"}},         {2, true, {"k menu"}},         {3, true, {"k custom 3"}},
        {6, true, {"k custom 6"}},     {0, false, {}},                {7, false, {}},
        {-1, false, {}},               {INT_MIN, false, {}},        {82, false, {}},
    };
    Keys keys("k", m_log);
    m_dispatcher->addDelegate(&keys);
    for (const Case& c : cases) {
        SCOPED_TRACE("message " + std::to_string(c.type));
        EXPECT_EQ(m_dispatcher->dispatchKeypadMSG(c.type), c.dispatched);
        EXPECT_EQ(take(), c.calls);
    }
}

// BackOnly does not override the custom callback, so the base class version runs. The message
// still counts as dispatched, and the back count of 1 shows that it was not turned into a back
// key.
TEST_F(KeypadDispatcherTest, DefaultCustomHandlerIgnoresCustomMessages) {
    struct BackOnly : KeypadDelegate {
        int backs = 0;
        void keyBackClicked() override { ++backs; }
        void keyMenuClicked() override {}
    } delegate;
    m_dispatcher->addDelegate(&delegate);
    EXPECT_TRUE(m_dispatcher->dispatchKeypadMSG(kKeypadCustomFirst));
    EXPECT_TRUE(m_dispatcher->dispatchKeypadMSG(kKeypadBack));
    EXPECT_EQ(delegate.backs, 1);
}

// Key codes are a separate numbering from message types: 4 and 82 arrive as back and menu, whereas
// 1 and 2, which mean back and menu as messages, are not handled as keys.
TEST_F(KeypadDispatcherTest, HandlesOnlyTheBackAndMenuKeys) {
    struct Case {
        int keyCode;
        bool handled;
        Log calls;
    };
    // 3 home, 24 volume up, 66 enter, 0 unknown: all left to the host.
    const Case cases[] = {
        {4, true, {"k back"}}, {82, true, {"k menu"}}, {1, false, {}},  {2, false, {}},
        {3, false, {}},        {24, false, {}},        {66, false, {}}, {0, false, {}},
    };
    Keys keys("k", m_log);
    m_dispatcher->addDelegate(&keys);
    for (const Case& c : cases) {
        SCOPED_TRACE("key code " + std::to_string(c.keyCode));
        EXPECT_EQ(m_dispatcher->handleKeyDown(c.keyCode), c.handled);
        EXPECT_EQ(take(), c.calls);
    }
    // Handled even with nobody listening: the host must not act on back or menu itself.
    m_dispatcher->removeDelegate(&keys);
    EXPECT_TRUE(m_dispatcher->handleKeyDown(kHostKeyCodeBack));
}

// Adding a delegate a second time changes nothing: it is called once and keeps its first place.
TEST_F(KeypadDispatcherTest, ServesDelegatesInOrderOfAdditionOnce) {
    Keys a("a", m_log), b("b", m_log);
    m_dispatcher->addDelegate(&a);
    m_dispatcher->addDelegate(&b);
    m_dispatcher->addDelegate(&a);
    m_dispatcher->dispatchKeypadMSG(kKeypadBack);
    EXPECT_EQ(take(), (Log{"a back", "b back"}));
}

// Each case makes its change while a is being served, then compares that delivery and the next
// one. Removal silences a delegate at once, so b is skipped although its turn had not come. An
// addition shows only in the second delivery, which is why removing and re-adding b gives "a back"
// first and "a back", "b back" afterwards.
TEST_F(KeypadDispatcherTest, ChangesDuringDeliveryWaitForItsEnd) {
    struct Case {
        const char* name;
        std::function<void(KeypadDispatcher*, Keys& a, Keys& b, Keys& c)> during;  // inside a's callback
        Log first, second;
    };
    using D = KeypadDispatcher*;
    const Case cases[] = {
        {"remove a later one", [](D d, Keys&, Keys& b, Keys&) { d->removeDelegate(&b); },
         {"a back"}, {"a back"}},
        {"remove itself", [](D d, Keys& a, Keys&, Keys&) { d->removeDelegate(&a); },
         {"a back", "b back"}, {"b back"}},
        {"add", [](D d, Keys&, Keys&, Keys& c) { d->addDelegate(&c); },
         {"a back", "b back"}, {"a back", "b back", "c back"}},
        {"remove and re-add", [](D d, Keys&, Keys& b, Keys&) {
             d->removeDelegate(&b);
             d->addDelegate(&b);
         },
         {"a back"}, {"a back", "b back"}},
        {"add and remove", [](D d, Keys&, Keys&, Keys& c) {
             d->addDelegate(&c);
             d->removeDelegate(&c);
         },
         {"a back", "b back"}, {"a back", "b back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New delegates for every case. The third is not added here; only some of the actions do
        // that.
        Keys a("a", m_log), b("b", m_log), extra("c", m_log);
        m_dispatcher->addDelegate(&a);
        m_dispatcher->addDelegate(&b);
        // Runs in the first delivery only, since the delegate clears its action before running it.
        // The second delivery therefore shows the settled list.
        a.onKey = [&] { c.during(m_dispatcher, a, b, extra); };
        m_dispatcher->dispatchKeypadMSG(kKeypadBack);
        EXPECT_EQ(take(), c.first);
        m_dispatcher->dispatchKeypadMSG(kKeypadBack);
        EXPECT_EQ(take(), c.second);
        // The dispatcher outlives these locals, so none may stay in its list when the loop turn
        // ends. Some of them are no longer or were never added, so removeDelegate has to accept
        // that.
        for (Keys* k : {&a, &b, &extra}) m_dispatcher->removeDelegate(k);
    }
}

// After the callback returns, the object no longer exists. The dispatcher must therefore not touch
// the pointer again, neither while finishing this delivery nor in the next one, and still has to
// serve the delegate behind it both times.
TEST_F(KeypadDispatcherTest, DelegateMayDeleteItselfAfterRemoval) {
    struct SelfDeleting : KeypadDelegate {
        KeypadDispatcher* dispatcher = nullptr;
        void keyBackClicked() override {
            dispatcher->removeDelegate(this);
            delete this;
        }
        void keyMenuClicked() override {}
    };
    // Allocated with new because its callback deletes it.
    auto* doomed = new SelfDeleting;
    doomed->dispatcher = m_dispatcher;
    Keys after("after", m_log);
    m_dispatcher->addDelegate(doomed);
    m_dispatcher->addDelegate(&after);
    m_dispatcher->dispatchKeypadMSG(kKeypadBack);
    m_dispatcher->dispatchKeypadMSG(kKeypadBack);
    EXPECT_EQ(take(), (Log{"after back", "after back"}));
}

// A delegate that is also a Ref: the dispatcher holds a reference to it while it is added, and a
// removal during a delivery drops that reference only when the delivery ends.
TEST_F(KeypadDispatcherTest, HoldsAReferenceOnDelegatesThatAreRefs) {
    struct Counted : KeypadDelegate, Ref {
        KeypadDispatcher* dispatcher = nullptr;
        unsigned countInCall = 0;
        bool init() { return true; }
        void keyBackClicked() override {
            dispatcher->removeDelegate(this);
            release();  // the test's own reference: only the dispatcher's is left
            countInCall = referenceCount();
        }
        void keyMenuClicked() override {}
    };
    auto* counted = new Counted;
    counted->dispatcher = m_dispatcher;
    m_dispatcher->addDelegate(counted);
    m_dispatcher->addDelegate(counted);  // once only
    // One reference from new and one from the dispatcher. Adding the delegate again must not take
    // another, or the single removal below would leave the count at 2.
    EXPECT_EQ(counted->referenceCount(), 2u);
    m_dispatcher->removeDelegate(counted);
    EXPECT_EQ(counted->referenceCount(), 1u);

    // The count goes to 2 here and to 3 with the retain below. In the callback the removal is held
    // back, so the release there brings it to 2, the value recorded. When the delivery ends the
    // dispatcher drops its reference and 1 is left, which the last release gives up.
    m_dispatcher->addDelegate(counted);
    counted->retain();  // kept to read the count after the delivery
    m_dispatcher->dispatchKeypadMSG(kKeypadBack);
    EXPECT_EQ(counted->countInCall, 2u) << "still held while being called";
    EXPECT_EQ(counted->referenceCount(), 1u);
    counted->release();
}

// Stores every sample and then runs onSample once, cleared before the call in the same way as the
// keypad delegate's action, so a test has to set it again for another delivery.
class Motion : public AccelerometerDelegate {
public:
    void didAccelerate(const Acceleration& a) override {
        samples.push_back(a);
        if (onSample) {
            auto action = std::move(onSample);
            onSample = nullptr;
            action();
        }
    }
    std::vector<Acceleration> samples;
    std::function<void()> onSample;
};

class AccelerometerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dispatcher = AccelerometerDispatcher::create();
        m_dispatcher->retain();
    }
    void TearDown() override {
        releaseAndClear(m_dispatcher);
        AutoreleasePool::shared().drain();
    }
    AccelerometerDispatcher* m_dispatcher = nullptr;
};

// The first delegate is added twice but must get the sample once. All four values arrive unchanged
// and in the same order.
TEST_F(AccelerometerTest, DeliversEachSampleToEveryDelegate) {
    Motion first, second;
    m_dispatcher->addDelegate(&first);
    m_dispatcher->addDelegate(&second);
    m_dispatcher->addDelegate(&first);
    m_dispatcher->dispatch(0.25, -1.0, 9.5, 1234.5);

    for (const Motion* m : {&first, &second}) {
        // Stops here if the count is wrong, because the lines below read the first sample.
        ASSERT_EQ(m->samples.size(), 1u);
        EXPECT_DOUBLE_EQ(m->samples[0].x, 0.25);
        EXPECT_DOUBLE_EQ(m->samples[0].y, -1.0);
        EXPECT_DOUBLE_EQ(m->samples[0].z, 9.5);
        EXPECT_DOUBLE_EQ(m->samples[0].timestamp, 1234.5);
    }
}

// The enabled state follows the list of delegates and has no switch of its own in this test: it
// turns on with the first delegate and off when the last one goes, by removal or by setting a null
// delegate. With nobody listening, a dispatch reaches no one, so the second delegate's count stays
// at 1.
TEST_F(AccelerometerTest, EnabledExactlyWhileSomeoneListens) {
    Motion first, second;
    EXPECT_FALSE(m_dispatcher->isEnabled());
    m_dispatcher->addDelegate(&first);
    EXPECT_TRUE(m_dispatcher->isEnabled());

    // setDelegate replaces every delegate.
    m_dispatcher->setDelegate(&second);
    m_dispatcher->dispatch(1, 2, 3, 4);
    EXPECT_TRUE(first.samples.empty());
    EXPECT_EQ(second.samples.size(), 1u);

    m_dispatcher->setDelegate(nullptr);
    EXPECT_FALSE(m_dispatcher->isEnabled());
    m_dispatcher->dispatch(1, 2, 3, 4);
    EXPECT_EQ(second.samples.size(), 1u);

    m_dispatcher->addDelegate(&first);
    m_dispatcher->removeDelegate(&first);
    EXPECT_FALSE(m_dispatcher->isEnabled());
}

// In the first delivery a removes b and adds c: b gets nothing, and c has to wait. The second
// gives a its second sample and c its first. In the third, a clears the list before c's turn, so c
// stays at one sample.
TEST_F(AccelerometerTest, ChangesDuringDeliveryWaitForItsEnd) {
    Motion a, b, c;
    m_dispatcher->addDelegate(&a);
    m_dispatcher->addDelegate(&b);
    a.onSample = [&] {
        m_dispatcher->removeDelegate(&b);
        m_dispatcher->addDelegate(&c);
        // c is not served yet but already keeps the sensor on.
        EXPECT_TRUE(m_dispatcher->isEnabled());
    };
    m_dispatcher->dispatch(0, 0, 1, 1);
    EXPECT_EQ(a.samples.size(), 1u);
    EXPECT_TRUE(b.samples.empty());
    EXPECT_TRUE(c.samples.empty());

    m_dispatcher->dispatch(0, 0, 1, 2);
    EXPECT_EQ(a.samples.size(), 2u);
    EXPECT_TRUE(b.samples.empty());
    EXPECT_EQ(c.samples.size(), 1u);

    // Clearing from inside a delivery turns the sensor off right away and silences the rest.
    a.onSample = [&] {
        m_dispatcher->setDelegate(nullptr);
        EXPECT_FALSE(m_dispatcher->isEnabled());
    };
    m_dispatcher->dispatch(0, 0, 1, 3);
    EXPECT_EQ(c.samples.size(), 1u);
    EXPECT_FALSE(m_dispatcher->isEnabled());
}

// A valid interval is set first, and each bad value must leave it in place. NaN and infinity need
// their own check: NaN compares false with everything, so a test for "zero or less" would let it
// through, and infinity is positive.
TEST_F(AccelerometerTest, KeepsTheIntervalOnlyWhenPositiveAndFinite) {
    EXPECT_DOUBLE_EQ(m_dispatcher->getAccelerometerInterval(), AccelerometerDispatcher::kDefaultInterval);
    m_dispatcher->setAccelerometerInterval(0.1);
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) m_dispatcher->setAccelerometerInterval(bad);
    EXPECT_DOUBLE_EQ(m_dispatcher->getAccelerometerInterval(), 0.1);
}

}  // namespace
}  // namespace engine
