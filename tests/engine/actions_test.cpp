// Actions: interval timing, composition (sequence, spawn, repeat, ease), node property actions, and the
// action manager under changes made by running actions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/action_manager.h"
#include "engine/actions_ease.h"
#include "engine/actions_instant.h"
#include "engine/actions_interval.h"
#include "engine/node.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

// Logs every call it receives: "A start", "A 0.50" (an update), "A stop".
class Recorder : public ActionInterval {
public:
    static Recorder* create(Log* log, const std::string& name, float duration) {
        return createAutoreleased<Recorder>(log, name, duration);
    }
    bool init(Log* log, const std::string& name, float duration) {
        // The log is borrowed and must outlive the recorder and its clones. The fixture's m_log
        // does, because TearDown lets go of the actions before the fixture's members are
        // destroyed.
        m_log = log;
        m_name = name;
        return initWithDuration(duration);
    }
    void startWithTarget(Node* target) override {
        // The base class goes first here and last in stop(), so both log entries are written while
        // the action is set up on its target.
        ActionInterval::startWithTarget(target);
        m_log->push_back(m_name + " start");
    }
    void stop() override {
        m_log->push_back(m_name + " stop");
        ActionInterval::stop();
    }
    void update(float t) override {
        char text[32];
        // Two decimals hide small rounding errors of float time, so expected logs can be compared
        // as plain text.
        std::snprintf(text, sizeof text, " %.2f", static_cast<double>(t));
        m_log->push_back(m_name + text);
    }
    // Clones share the log and the name, so their entries can't be told apart from the original's.
    // A reversed recorder gets an apostrophe after its name instead.
    Recorder* clone() const override { return create(m_log, m_name, m_duration); }
    Recorder* reverse() const override { return create(m_log, m_name + "'", m_duration); }

private:
    Log* m_log = nullptr;
    std::string m_name;
};

// A node that fades and tints can act on, since it also implements ColorOpacity. It stores the
// values as given, so a test reads back exactly what the action wrote.
class ColorNode : public Node, public ColorOpacity {
public:
    static ColorNode* create() { return createAutoreleased<ColorNode>(); }
    void setColor(const Color3B& color) override { m_color = color; }
    const Color3B& getColor() const override { return m_color; }
    void setOpacity(uint8_t opacity) override { m_opacity = opacity; }
    uint8_t getOpacity() const override { return m_opacity; }
    void setOpacityModifyRGB(bool value) override { m_modifyRGB = value; }
    bool isOpacityModifyRGB() const override { return m_modifyRGB; }

private:
    Color3B m_color;
    uint8_t m_opacity = 255;
    bool m_modifyRGB = false;
};

// The members are public because the lambdas in the case tables reach them through an ActionsTest
// pointer, which protected access would not allow from inside a test's derived class.
class ActionsTest : public ::testing::Test {
public:
    void SetUp() override {
        m_manager = ActionManager::create();
        m_manager->retain();
        m_node = node();
    }
    void TearDown() override {
        // The manager goes first and drops its references to actions and targets. The loop then
        // gives back the test's own reference to each node, m_node included, since node() lists
        // that one too.
        releaseAndClear(m_manager);
        for (Node* n : m_nodes) n->release();
        AutoreleasePool::shared().drain();
    }
    // A node the test holds one reference to.
    ColorNode* node() {
        ColorNode* n = ColorNode::create();
        // Needed because update() drains the pool: without this reference a node that nothing else
        // holds would be destroyed at the first frame.
        n->retain();
        m_nodes.push_back(n);
        return n;
    }
    Recorder* rec(const std::string& name, float duration) { return Recorder::create(&m_log, name, duration); }
    // Like the director: the pool is drained between frames, so the manager's references are the
    // only ones left on the actions.
    void update(float dt) {
        // Drained before the step, so an action that the manager doesn't hold is already gone when
        // the step runs. Tests that call this may keep using an action pointer only while the
        // action is still running.
        AutoreleasePool::shared().drain();
        m_manager->update(dt);
    }
    // Runs `action` on the test node through the manager, one update per dt.
    void run(Action* action, const std::vector<float>& dts, Node* target = nullptr) {
        // The action is started inside addAction, not at the first update, so an empty dts list
        // gives an action that has started but has not been stepped.
        m_manager->addAction(action, target ? target : m_node, false);
        for (float dt : dts) update(dt);
    }
    size_t running(Node* target = nullptr) const {
        return m_manager->numberOfRunningActionsInTarget(target ? target : m_node);
    }

    ActionManager* m_manager = nullptr;
    ColorNode* m_node = nullptr;
    // Holds one reference per entry, given back in TearDown.
    std::vector<Node*> m_nodes;
    Log m_log;
};

// --- timing ---

struct TimingCase {
    const char* name;
    // Takes the fixture because the recorders it builds write to the fixture's log.
    std::function<Action*(ActionsTest*)> make;
    // One manager update per entry. The first one counts as elapsed 0 for an interval, so {0,
    // 1.5f} means 1.5 seconds.
    std::vector<float> dts;
    Log expected;
};

TEST_F(ActionsTest, TimingOfIntervalsAndCompositions) {
    using F = ActionsTest*;
    // Take three one-second members and {0, 1.5f, 1.5f}. At 1.5 seconds A gets its final 1.00 and
    // stops, and B starts and goes straight to 0.50 without a 0.00. At 3 seconds B ends, and C
    // starts and ends in the same frame. Repeat skips the 0.00 of later repetitions in the same
    // way, while RepeatForever logs it at each restart. In a spawn of unequal lengths the longer
    // member logs its start first, although updates follow the order of the members.
    const TimingCase cases[] = {
        {"the first step counts as elapsed 0, the last reaches 1", [](F f) { return f->rec("A", 1); },
         {0.25f, 0.25f, 0.25f, 0.25f, 0.25f},
         {"A start", "A 0.00", "A 0.25", "A 0.50", "A 0.75", "A 1.00", "A stop"}},
        {"a long first frame still starts at 0", [](F f) { return f->rec("A", 0.5f); }, {10, 10},
         {"A start", "A 0.00", "A 1.00", "A stop"}},
        {"zero length: one update(1)", [](F f) { return f->rec("A", 0); }, {0.1f},
         {"A start", "A 1.00", "A stop"}},

        {"sequence hands over at the split", [](F f) { return Sequence::create(f->rec("A", 1), f->rec("B", 1)); },
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {"A start", "A 0.00", "A 0.50", "A 1.00", "A stop", "B start", "B 0.00", "B 0.50", "B 1.00", "B stop"}},
        {"a frame past every member: each still ends once, in order",
         [](F f) { return Sequence::create({f->rec("A", 1), f->rec("B", 1), f->rec("C", 1)}); }, {0, 10},
         {"A start", "A 0.00", "A 1.00", "A stop", "B start", "B 1.00", "B stop", "C start", "C 1.00", "C stop"}},
        {"a frame past one member into the next",
         [](F f) { return Sequence::create({f->rec("A", 1), f->rec("B", 1), f->rec("C", 1)}); }, {0, 1.5f, 1.5f},
         {"A start", "A 0.00", "A 1.00", "A stop", "B start", "B 0.50", "B 1.00", "B stop", "C start", "C 1.00",
          "C stop"}},
        {"all members of zero length",
         [](F f) { return Sequence::create({f->rec("A", 0), f->rec("B", 0), f->rec("C", 0)}); }, {0.1f},
         {"A start", "A 1.00", "A stop", "B start", "B 1.00", "B stop", "C start", "C 1.00", "C stop"}},
        {"zero-length member in the middle",
         [](F f) { return Sequence::create({f->rec("A", 1), f->rec("Z", 0), f->rec("B", 1)}); },
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {"A start", "A 0.00", "A 0.50", "A 1.00", "A stop", "Z start", "Z 1.00", "Z stop", "B start", "B 0.00",
          "B 0.50", "B 1.00", "B stop"}},
        {"zero-length first member", [](F f) { return Sequence::create(f->rec("Z", 0), f->rec("A", 1)); },
         {0.5f, 0.5f, 0.5f},
         {"Z start", "Z 1.00", "Z stop", "A start", "A 0.00", "A 0.50", "A 1.00", "A stop"}},
        {"zero-length last member", [](F f) { return Sequence::create(f->rec("A", 1), f->rec("Z", 0)); }, {0, 1},
         {"A start", "A 0.00", "A 1.00", "A stop", "Z start", "Z 1.00", "Z stop"}},
        {"one-member list", [](F f) { return Sequence::create({f->rec("A", 1)}); }, {0, 1},
         {"A start", "A 0.00", "A 1.00", "A stop"}},

        {"spawn: the shorter member ends once, at its own time",
         [](F f) { return Spawn::create(f->rec("A", 1), f->rec("B", 2)); }, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {"B start", "A start", "A 0.00", "B 0.00", "A 0.50", "B 0.25", "A 1.00", "A stop", "B 0.50", "B 0.75",
          "B 1.00", "B stop"}},
        {"spawn with a zero-length member and a long frame",
         [](F f) { return Spawn::create({f->rec("Z", 0), f->rec("A", 1)}); }, {0, 5},
         {"A start", "Z start", "Z 1.00", "Z stop", "A 0.00", "A 1.00", "A stop"}},

        {"repeated sequence re-runs its members",
         [](F f) { return Repeat::create(Sequence::create(f->rec("A", 0.5f), f->rec("B", 0.5f)), 2); },
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         {"A start", "A 0.00", "A 1.00", "A stop", "B start", "B 0.00", "B 1.00", "B stop", "A start", "A 0.00",
          "A 1.00", "A stop", "B start", "B 0.00", "B 1.00", "B stop"}},
        {"repeat with a frame past every repetition", [](F f) { return Repeat::create(f->rec("A", 1), 3); }, {0, 10},
         {"A start", "A 0.00", "A 1.00", "A stop", "A start", "A 1.00", "A stop", "A start", "A 1.00", "A stop"}},
        {"repeat carries the remainder into the next repetition",
         [](F f) { return Repeat::create(f->rec("A", 1), 2); }, {0, 1.5f, 0.5f},
         {"A start", "A 0.00", "A 1.00", "A stop", "A start", "A 0.50", "A 1.00", "A stop"}},
        {"repeat of zero-length members", [](F f) { return Repeat::create(Sequence::create(f->rec("Z", 0), f->rec("Y", 0)), 2); },
         {0.1f},
         {"Z start", "Z 1.00", "Z stop", "Y start", "Y 1.00", "Y stop", "Z start", "Z 1.00", "Z stop", "Y start",
          "Y 1.00", "Y stop"}},

        {"repeat forever restarts at the end", [](F f) { return RepeatForever::create(f->rec("A", 1)); },
         {0.5f, 0.5f, 0.5f, 0.5f},
         {"A start", "A 0.00", "A 0.50", "A 1.00", "A stop", "A start", "A 0.00", "A 0.50"}},
        {"repeat forever: a long frame ends each repetition once",
         [](F f) { return RepeatForever::create(f->rec("A", 1)); }, {0, 2.5f},
         {"A start", "A 0.00", "A 1.00", "A stop", "A start", "A 0.00", "A 1.00", "A stop", "A start", "A 0.00",
          "A 0.50"}},
        {"repeat forever of zero length: once per frame", [](F f) { return RepeatForever::create(f->rec("Z", 0)); },
         {0.1f, 0.1f},
         {"Z start", "Z 1.00", "Z stop", "Z start", "Z 1.00", "Z stop", "Z start"}},

        {"ease hands the final 1 to its inner action", [](F f) { return EaseInOut::create(f->rec("A", 1), 3); },
         {0.5f, 0.5f, 0.5f}, {"A start", "A 0.00", "A 0.50", "A 1.00", "A stop"}},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        // The endless cases are still running when the next one begins, so they have to be
        // removed. The log is already empty at this point, so a stop logged by the removal would
        // show up in the next comparison.
        m_manager->removeAllActions();
        run(c.make(this), c.dts);
        EXPECT_EQ(m_log, c.expected);
    }
}

TEST_F(ActionsTest, FinishedActionIsRemovedAfterTheStepThatEndsIt) {
    // The two steps make the elapsed time 0 and then 0.5, so the one-second action is still
    // running. The third brings it to 1, and the action is gone when that same update returns.
    run(rec("A", 1), {0.5f, 0.5f});
    EXPECT_EQ(running(), 1u);
    update(0.5f);
    EXPECT_EQ(running(), 0u);
}

TEST_F(ActionsTest, CompositesSteppedByHandEndEachMemberOnce) {
    // Effects drive sequences with update() directly, sometimes repeating the last value.
    Sequence* sequence = Sequence::create({rec("A", 1), rec("Z", 0), rec("B", 1)});
    sequence->startWithTarget(m_node);
    // Of the two seconds, A fills the range up to 0.5, Z sits at 0.5 and B fills the rest. The
    // jump from 0 to 0.75 therefore ends A, runs Z and puts B at 0.50. The second 1.0 adds nothing
    // to the log. B has no stop entry because nobody calls stop() on the sequence.
    for (float t : {0.0f, 0.75f, 1.0f, 1.0f}) sequence->update(t);
    EXPECT_EQ(m_log, (Log{"A start", "A 0.00", "A 1.00", "A stop", "Z start", "Z 1.00", "Z stop", "B start",
                          "B 0.50", "B 1.00"}));
    // Started again, the members run again.
    m_log.clear();
    sequence->startWithTarget(m_node);
    // Goes to the end without a step at 0: each member still starts and gets its final 1, in
    // order.
    sequence->update(1);
    EXPECT_EQ(m_log, (Log{"A start", "A 1.00", "A stop", "Z start", "Z 1.00", "Z stop", "B start", "B 1.00"}));

    m_log.clear();
    // Equal lengths need no padding, so both members get the spawn's own t. The repeated 1.0 is
    // not passed on a second time here either.
    Spawn* spawn = Spawn::create(rec("A", 1), rec("B", 1));
    spawn->startWithTarget(m_node);
    for (float t : {0.5f, 1.0f, 1.0f}) spawn->update(t);
    EXPECT_EQ(m_log, (Log{"A start", "B start", "A 0.50", "B 0.50", "A 1.00", "B 1.00"}));
}

TEST_F(ActionsTest, RepeatOfInstantActionsRunsThemEveryTime) {
    int calls = 0;
    // Three repetitions of zero length fit into a single update, whatever its dt.
    run(Repeat::create(CallFunc::create([&] { ++calls; }), 3), {0.1f});
    EXPECT_EQ(calls, 3);
    calls = 0;
    // An instant at the start of a repeated sequence runs at the start of each repetition.
    run(Repeat::create(Sequence::create(CallFunc::create([&] { ++calls; }), DelayTime::create(1)), 2), {0, 1});
    EXPECT_EQ(calls, 2);
    // Elapsed 2 ends the repeat. The count stays at 2, so reaching the end does not begin a third
    // repetition.
    update(1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(running(), 0u);
}

TEST_F(ActionsTest, RepeatForeverSurvivesAHugeFrameWithTinyRepetitions) {
    RepeatForever* forever = RepeatForever::create(rec("A", 0.001f));
    // The long frame holds about 1e12 repetitions, too many to run one by one. Taking 0.001 off a
    // float near 1e9 doesn't even change it, as neighbouring floats there are 64 apart, so a loop
    // that only subtracts the duration would not end.
    run(forever, {0, 1e9f});
    // The pointer is still good although run() drained the pool, because an endless action stays
    // with the manager.
    EXPECT_FALSE(forever->getInnerAction()->isDone());
    EXPECT_EQ(running(), 1u);
}

// --- ease curves ---

struct EaseCase {
    const char* name;
    std::function<ActionEase*(ActionInterval*)> make;
    // t is the linear progress given to the ease; expected is the progress its inner action should
    // receive.
    float t, expected;
};

TEST_F(ActionsTest, EaseCurves) {
    // Two of the values by hand: in-out with rate 2 at 0.25 is half of 0.5 squared, 0.125, and at
    // 0.75 it mirrors that to 0.875. Back in at 0.5 is 0.25 * (1.35079 - 1.70158), about -0.088,
    // and back out gives 1.088 at the same point.
    const EaseCase cases[] = {
        {"in t^2", [](ActionInterval* a) { return EaseIn::create(a, 2); }, 0.5f, 0.25f},
        {"in ends at 1", [](ActionInterval* a) { return EaseIn::create(a, 2.5f); }, 1, 1},
        {"out t^(1/2)", [](ActionInterval* a) { return EaseOut::create(a, 2); }, 0.25f, 0.5f},
        {"out starts at 0", [](ActionInterval* a) { return EaseOut::create(a, 2); }, 0, 0},
        {"in-out first half", [](ActionInterval* a) { return EaseInOut::create(a, 2); }, 0.25f, 0.125f},
        {"in-out middle", [](ActionInterval* a) { return EaseInOut::create(a, 2); }, 0.5f, 0.5f},
        {"in-out second half", [](ActionInterval* a) { return EaseInOut::create(a, 2); }, 0.75f, 0.875f},
        {"in-out ends at 1", [](ActionInterval* a) { return EaseInOut::create(a, 3); }, 1, 1},
        {"sine in", [](ActionInterval* a) { return EaseSineIn::create(a); }, 1.0f / 3, 1 - std::cos(static_cast<float>(M_PI) / 6)},
        {"sine out ends at 1", [](ActionInterval* a) { return EaseSineOut::create(a); }, 1, 1},
        {"sine in-out middle", [](ActionInterval* a) { return EaseSineInOut::create(a); }, 0.5f, 0.5f},
        {"exponential in starts at exactly 0", [](ActionInterval* a) { return EaseExponentialIn::create(a); }, 0, 0},
        {"exponential out ends at exactly 1", [](ActionInterval* a) { return EaseExponentialOut::create(a); }, 1, 1},
        {"exponential in-out middle", [](ActionInterval* a) { return EaseExponentialInOut::create(a); }, 0.5f, 0.5f},
        {"back in dips below 0", [](ActionInterval* a) { return EaseBackIn::create(a); }, 0.5f, 0.25f * (2.70158f * 0.5f - 1.70158f)},
        {"back out overshoots 1", [](ActionInterval* a) { return EaseBackOut::create(a); }, 0.5f, 0.25f * (1.70158f - 2.70158f * 0.5f) + 1},
        {"back in-out ends at 1", [](ActionInterval* a) { return EaseBackInOut::create(a); }, 1, 1},
        {"bounce out first drop", [](ActionInterval* a) { return EaseBounceOut::create(a); }, 0.2f, 7.5625f * 0.04f},
        {"bounce in ends at 1", [](ActionInterval* a) { return EaseBounceIn::create(a); }, 1, 1},
        {"bounce in-out middle", [](ActionInterval* a) { return EaseBounceInOut::create(a); }, 0.5f, 0.5f},
    };
    for (const EaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Scaling from 0 to 1 makes the node's scale equal to the progress the inner action
        // receives, so getScaleX() reads the curve directly, including values below 0 and above 1.
        ScaleTo* inner = ScaleTo::create(1, 1);
        ActionEase* ease = c.make(inner);
        // Has to come before startWithTarget, where the inner action takes its start value.
        // Otherwise the scale left by the previous case would be the start.
        m_node->setScale(0);
        ease->startWithTarget(m_node);
        ease->update(c.t);
        EXPECT_FLOAT_EQ(m_node->getScaleX(), c.expected);
    }
    // A rate of 0 or a missing inner action gives null instead of an ease.
    EXPECT_EQ(EaseIn::create(rec("A", 1), 0), nullptr);
    EXPECT_EQ(EaseOut::create(nullptr, 2), nullptr);
    EXPECT_EQ(EaseBounceIn::create(nullptr), nullptr);
    // Reversed, each ease runs its mirror on the reversed inner action.
    EXPECT_NE(dynamic_cast<EaseSineOut*>(EaseSineIn::create(MoveBy::create(1, Point(1, 0)))->reverse()), nullptr);
    EXPECT_NE(dynamic_cast<EaseBackIn*>(EaseBackOut::create(MoveBy::create(1, Point(1, 0)))->reverse()), nullptr);
    EXPECT_NE(dynamic_cast<EaseBounceInOut*>(EaseBounceInOut::create(MoveBy::create(1, Point(1, 0)))->reverse()), nullptr);
    // MoveTo has no reverse, so the ease around it has none either and returns null rather than an
    // ease without an inner action.
    EXPECT_EQ(EaseExponentialIn::create(MoveTo::create(1, Point(1, 0)))->reverse(), nullptr);
}

// --- property actions ---

struct PropertyCase {
    const char* name;
    std::function<Action*()> make;
    std::function<std::vector<float>(ColorNode*)> read;
    // The values read at half the duration and at its end.
    std::vector<float> middle, end;
};

TEST_F(ActionsTest, PropertyActionsInterpolateFromTheStateAtStart) {
    auto position = [](ColorNode* n) { return std::vector<float>{n->getPosition().x, n->getPosition().y}; };
    auto scale = [](ColorNode* n) { return std::vector<float>{n->getScaleX(), n->getScaleY()}; };
    auto rotation = [](ColorNode* n) { return std::vector<float>{n->getRotation()}; };
    auto opacity = [](ColorNode* n) { return std::vector<float>{static_cast<float>(n->getOpacity())}; };
    auto color = [](ColorNode* n) {
        const Color3B& c = n->getColor();
        return std::vector<float>{static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
    };
    // From 350, rotate to 10 turns +20 through 360 and ends at 370: the angle is not brought back
    // into 0 to 360. Rotate to -100 is the same direction as 260, so it turns -90 by way of 305.
    // Halfway through a fade the opacity is 127.5, stored as 128. Tinting red from 20 to 200
    // passes 110.
    const PropertyCase cases[] = {
        {"move to", [] { return MoveTo::create(1, Point(30, 40)); }, position, {20, 30}, {30, 40}},
        {"move by", [] { return MoveBy::create(1, Point(10, -10)); }, position, {15, 15}, {20, 10}},
        {"scale to", [] { return ScaleTo::create(1, 4); }, scale, {3, 3}, {4, 4}},
        {"scale to x y", [] { return ScaleTo::create(1, 4, 0); }, scale, {3, 1}, {4, 0}},
        {"scale by multiplies the start", [] { return ScaleBy::create(1, 3); }, scale, {4, 4}, {6, 6}},
        {"rotate to goes the short way", [] { return RotateTo::create(1, 10); }, rotation, {360}, {370}},
        {"rotate to, negative", [] { return RotateTo::create(1, -100); }, rotation, {305}, {260}},
        {"rotate by", [] { return RotateBy::create(1, 90); }, rotation, {395}, {440}},
        {"fade to", [] { return FadeTo::create(1, 200); }, opacity, {150}, {200}},
        {"fade in from 0 whatever the start", [] { return FadeIn::create(1); }, opacity, {128}, {255}},
        {"fade out from 255", [] { return FadeOut::create(1); }, opacity, {128}, {0}},
        {"tint to", [] { return TintTo::create(1, 200, 100, 50); }, color, {110, 60, 35}, {200, 100, 50}},
        {"place", [] { return Place::create(Point(-1, -2)); }, position, {-1, -2}, {-1, -2}},
    };
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh node per case, with the start state set before the action is added, since "to"
        // and "by" actions both measure from the state they find at their start.
        ColorNode* n = node();
        n->setPosition(10, 20);
        n->setScale(2);
        n->setRotation(350);
        n->setOpacity(100);
        n->setColor(Color3B(20, 20, 20));
        run(c.make(), {0, 0.5f}, n);
        EXPECT_EQ(c.read(n), c.middle);
        update(0.5f);
        EXPECT_EQ(c.read(n), c.end);
        // Place is over after its first step, the others after one second, so nothing may be left
        // on the node by now.
        EXPECT_EQ(running(n), 0u);
    }
}

TEST_F(ActionsTest, ColorActionsOnAPlainNodeDoNothing) {
    Node* plain = Node::create();
    // Made without node(), so it needs its own reference to survive the drain in update(); the
    // release at the end matches it.
    plain->retain();
    // The actions still take their time on a node without color or opacity, and the sequence runs
    // through to its end and is removed.
    run(Sequence::create({FadeIn::create(1), TintTo::create(1, 1, 2, 3), FadeTo::create(0, 9)}), {0, 5}, plain);
    EXPECT_EQ(running(plain), 0u);
    plain->release();
}

TEST_F(ActionsTest, BlinkTogglesAndRestoresTheStartVisibility) {
    const struct {
        bool startVisible;
        // With two blinks in one second each blink lasts 0.5: hidden in its first half, visible in
        // its second. So 0.6 is 0.1 into the second blink and hidden, and 0.9 is visible. At
        // exactly 1 the visibility from the start returns.
        std::vector<std::pair<float, bool>> steps;  // (t, visible after update(t))
    } cases[] = {
        {true, {{0.1f, false}, {0.4f, true}, {0.6f, false}, {0.9f, true}, {1, true}}},
        {false, {{0.4f, true}, {1, false}}},
    };
    for (const auto& c : cases) {
        m_node->setVisible(c.startVisible);
        Blink* blink = Blink::create(1, 2);
        blink->startWithTarget(m_node);
        for (const auto& [t, visible] : c.steps) {
            blink->update(t);
            EXPECT_EQ(m_node->isVisible(), visible) << "t " << t;
        }
        // Removed half-way, stop() still restores it.
        blink->startWithTarget(m_node);
        blink->update(0.1f);
        blink->stop();
        EXPECT_EQ(m_node->isVisible(), c.startVisible);
    }
    // Zero blinks would leave no length for a single blink, so create returns null.
    EXPECT_EQ(Blink::create(1, 0), nullptr);
}

TEST_F(ActionsTest, InstantActions) {
    Node* parent = Node::create();
    parent->retain();
    Node* seen = nullptr;
    int calls = 0;
    // Starts hidden, so that Show has something to change.
    m_node->setVisible(false);
    // A callback adds 1 if it finds the expected visibility and 100 if not, so a total of 2 means
    // both were right. The sequence has zero length and is finished in one update.
    run(Sequence::create({Show::create(), CallFunc::create([&] { calls += m_node->isVisible() ? 1 : 100; }),
                          Hide::create(), CallFunc::create([&] { calls += m_node->isVisible() ? 100 : 1; }),
                          ToggleVisibility::create(), CallFunc::createWithNode([&](Node* n) { seen = n; })}),
        {0.1f});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, m_node);
    EXPECT_TRUE(m_node->isVisible());

    // The manager holds the target while RemoveSelf takes it from its last owner.
    Node* child = Node::create();
    // Once update() drains the pool, the parent and the manager hold the last references to the
    // child.
    parent->addChild(child);
    // The child is destroyed once the manager lets go of it, so the checks look at the parent and
    // leave the child pointer alone.
    run(RemoveSelf::create(), {0.1f}, child);
    EXPECT_EQ(parent->getChildrenCount(), 0u);
    parent->release();
}

// --- reverse and clone ---

TEST_F(ActionsTest, ReversedActionsUndoTheOriginal) {
    const struct {
        const char* name;
        std::function<Action*()> make;
    } cases[] = {
        {"move by", [] { return MoveBy::create(1, Point(10, 5)); }},
        {"sequence of moves",
         [] { return Sequence::create(MoveBy::create(1, Point(10, 0)), RotateBy::create(1, 30)); }},
        {"spawn", [] { return Spawn::create(ScaleBy::create(1, 2), MoveBy::create(2, Point(0, 7))); }},
        {"repeat", [] { return Repeat::create(RotateBy::create(0.5f, 45), 3); }},
        {"ease", [] { return EaseIn::create(MoveBy::create(1, Point(3, 3)), 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColorNode* n = node();
        // Away from the origin, so that an action resetting the position to zero would not pass
        // for one that undoes the move.
        n->setPosition(1, 2);
        Action* forward = c.make();
        Action* backward = forward->reverse();
        ASSERT_NE(backward, nullptr);
        // Every action in the table is a finite one, which these casts rely on. The longest pair
        // lasts 4 seconds, so the step of 10 runs forward and backward in a single frame.
        run(Sequence::create(static_cast<FiniteTimeAction*>(forward), static_cast<FiniteTimeAction*>(backward)),
            {0, 10}, n);
        // All three properties are checked in each case. Those an action doesn't touch keep their
        // defaults of scale 1 and rotation 0.
        EXPECT_NEAR(n->getPosition().x, 1, 1e-4f);
        EXPECT_NEAR(n->getPosition().y, 2, 1e-4f);
        EXPECT_NEAR(n->getScaleX(), 1, 1e-4f);
        EXPECT_NEAR(n->getRotation(), 0, 1e-4f);
    }
}

TEST_F(ActionsTest, ReverseTypesAndActionsThatCannotReverse) {
    EXPECT_NE(dynamic_cast<Hide*>(Show::create()->reverse()), nullptr);
    EXPECT_NE(dynamic_cast<Show*>(Hide::create()->reverse()), nullptr);
    EXPECT_NE(dynamic_cast<FadeOut*>(FadeIn::create(1)->reverse()), nullptr);
    EXPECT_NE(dynamic_cast<FadeIn*>(FadeOut::create(1)->reverse()), nullptr);
    EXPECT_NE(dynamic_cast<EaseOut*>(EaseIn::create(DelayTime::create(1), 2)->reverse()), nullptr);
    // MoveTo knows where it ends but not where the target will be when it starts, so there is
    // nothing to reverse to.
    EXPECT_EQ(MoveTo::create(1, Point())->reverse(), nullptr);
    // Undoing a factor of 0 would need a division by zero.
    EXPECT_EQ(ScaleBy::create(1, 0)->reverse(), nullptr);
    // One member without a reverse is enough to leave the whole sequence without one; the repeat
    // below follows the same rule.
    EXPECT_EQ(Sequence::create(MoveBy::create(1, Point()), MoveTo::create(1, Point()))->reverse(), nullptr);
    EXPECT_EQ(RepeatForever::create(TintTo::create(1, 0, 0, 0))->reverse(), nullptr);
}

TEST_F(ActionsTest, ClonesRunIndependentlyFromTheStart) {
    ColorNode* first = node();
    ColorNode* second = node();
    Sequence* original = Sequence::create(MoveBy::create(1, Point(10, 0)), MoveBy::create(1, Point(0, 10)));
    // Leaves the original at 1 of its 2 seconds, with the first move done and the second about to
    // begin.
    run(original, {0, 1}, first);
    // Cloned half-way through: the clone starts from the beginning.
    run(original->clone(), {}, second);
    // This frame ends the original at (10, 10), while for the clone it is the first step and
    // counts as elapsed 0. The next one brings the clone to one second, at (10, 0).
    update(1);
    update(1);
    EXPECT_EQ(first->getPosition(), Point(10, 10));
    EXPECT_EQ(second->getPosition(), Point(10, 0));
    update(1);
    EXPECT_EQ(second->getPosition(), Point(10, 10));
    // Composites without members, or with a null member, are refused with null instead of being
    // built half empty.
    EXPECT_EQ(Sequence::create(std::vector<FiniteTimeAction*>{}), nullptr);
    EXPECT_EQ(Spawn::create(MoveBy::create(1, Point()), nullptr), nullptr);
    EXPECT_EQ(Repeat::create(nullptr, 2), nullptr);
}

// --- the action manager ---

// Never finishes; logs its name on every step and runs `hook` on its first step.
class Ticker : public Action {
public:
    static Ticker* create(Log* log, const std::string& name, std::function<void()> hook) {
        auto* ticker = createAutoreleased<Ticker>();
        ticker->m_log = log;
        ticker->m_name = name;
        ticker->m_hook = std::move(hook);
        return ticker;
    }
    // Has nothing to set up: create() fills in the fields afterwards.
    bool init() { return true; }
    bool isDone() const override { return false; }
    void step(float) override {
        m_log->push_back(m_name);
        if (m_hook) {
            // Moved to a local first, so the hook runs once and its closure stays alive while it
            // runs, even if it removes this action. A moved-from std::function has no defined
            // content, hence the explicit null.
            auto hook = std::move(m_hook);
            m_hook = nullptr;
            hook();
        }
        m_log->push_back(m_name);  // touches the action after the hook: it must still be alive
        // Takes the extra entry away again, so one step leaves one name in the log.
        m_log->pop_back();
    }
    Ticker* clone() const override { return create(m_log, m_name, m_hook); }

private:
    Log* m_log = nullptr;
    std::string m_name;
    std::function<void()> m_hook;
};

struct Targets {
    // The struct only borrows the nodes; the fixture holds the references.
    Node *a, *b, *c, *d;  // d has no actions at first
};
// Targets a (actions a0 a1 a2, tags 0 1 2), b (b0), c (c0). The actor's first step does something to
// the manager; the log of two updates shows who ran.
struct ManagerCase {
    const char* name;
    // The name of the ticker that gets the hook.
    const char* actor;
    std::function<void(ActionsTest*, ActionManager*, const Targets&)> act;
    // The logs of the update in which the hook runs and of the one after it.
    Log first, second;
};

TEST_F(ActionsTest, ActionsAddedOrRemovedDuringAnUpdate) {
    using T = const Targets&;
    using F = ActionsTest*;
    using M = ActionManager*;
    // What an undisturbed update logs: targets in the order they were added, and within a target
    // its actions in the order they were added.
    const Log all{"a0", "a1", "a2", "b0", "c0"};
    // The rules behind the logs: what is removed or paused before its turn does not step in that
    // update, what already stepped stays in the log, and what is added waits for the next update.
    // Removing an earlier action must not shift the loop past its neighbour: a1 removes a0, and a2
    // still runs.
    const ManagerCase cases[] = {
        {"removes itself", "a1", [](F, M m, T t) { m->removeAction(m->getActionByTag(1, t.a)); }, all,
         {"a0", "a2", "b0", "c0"}},
        {"removes an earlier action: the next one still runs", "a1",
         [](F, M m, T t) { m->removeActionByTag(0, t.a); }, all, {"a1", "a2", "b0", "c0"}},
        {"removes an earlier action and itself", "a1",
         [](F, M m, T t) {
             m->removeActionByTag(0, t.a);
             m->removeActionByTag(1, t.a);
         },
         all, {"a2", "b0", "c0"}},
        {"removes a later action", "a1", [](F, M m, T t) { m->removeActionByTag(2, t.a); }, {"a0", "a1", "b0", "c0"},
         {"a0", "a1", "b0", "c0"}},
        {"removes all of its target's", "a1", [](F, M m, T t) { m->removeAllActionsFromTarget(t.a); },
         {"a0", "a1", "b0", "c0"}, {"b0", "c0"}},
        {"removes an earlier target's: the next target still runs", "b0",
         [](F, M m, T t) { m->removeAllActionsFromTarget(t.a); }, all, {"b0", "c0"}},
        {"removes a later target's", "a1", [](F, M m, T t) { m->removeAllActionsFromTarget(t.b); },
         {"a0", "a1", "a2", "c0"}, {"a0", "a1", "a2", "c0"}},
        {"removes everything", "a1", [](F, M m, T) { m->removeAllActions(); }, {"a0", "a1"}, {}},
        {"adds to its target: stepped from the next update", "a1",
         [](F f, M m, T t) { m->addAction(Ticker::create(&f->m_log, "a3", nullptr), t.a, false); }, all,
         {"a0", "a1", "a2", "a3", "b0", "c0"}},
        {"adds to a new target: stepped from the next update", "a1",
         [](F f, M m, T t) { m->addAction(Ticker::create(&f->m_log, "d0", nullptr), t.d, false); }, all,
         {"a0", "a1", "a2", "b0", "c0", "d0"}},
        {"removes all of its target's and adds one back", "a1",
         [](F f, M m, T t) {
             // The target loses its last action and gains a new one during its own turn. It must
             // not be dropped as empty, and it keeps its place: a3 steps before b0 in the next
             // update.
             m->removeAllActionsFromTarget(t.a);
             m->addAction(Ticker::create(&f->m_log, "a3", nullptr), t.a, false);
         },
         {"a0", "a1", "b0", "c0"}, {"a3", "b0", "c0"}},
        {"pauses its target", "a1", [](F, M m, T t) { m->pauseTarget(t.a); }, {"a0", "a1", "b0", "c0"}, {"b0", "c0"}},
    };
    for (const ManagerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Targets t{node(), node(), node(), node()};
        int tag = 0;
        for (const auto& [target, name] : std::vector<std::pair<Node*, std::string>>{
                 {t.a, "a0"}, {t.a, "a1"}, {t.a, "a2"}, {t.b, "b0"}, {t.c, "c0"}}) {
            std::function<void()> hook;
            // The hook captures c and t by reference. That is fine because it runs in the first
            // update below, within the same pass of the loop.
            if (name == c.actor) hook = [this, &c, &t] { c.act(this, m_manager, t); };
            Ticker* ticker = Ticker::create(&m_log, name, hook);
            // Only the tickers of a are numbered, 0 to 2, which is how the cases find them by tag.
            ticker->setTag(target == t.a ? tag++ : 0);
            m_manager->addAction(ticker, target, false);
        }
        // Drops what the previous case left in the log.
        m_log.clear();
        update(0.1f);
        EXPECT_EQ(m_log, c.first);
        m_log.clear();
        update(0.1f);
        EXPECT_EQ(m_log, c.second);
        m_manager->removeAllActions();
        // One is the test's own reference, so whatever the hook did, the manager has released each
        // target exactly as often as it retained it.
        for (Node* n : {t.a, t.b, t.c, t.d}) EXPECT_EQ(n->referenceCount(), 1u);
    }
}

// Reports its own destruction through a flag owned by the test. The flag must outlive the node,
// and the destructor writes to it without a null check, so nodes have to be made through create().
class DyingNode : public Node {
public:
    static DyingNode* create(bool* destroyed) {
        DyingNode* node = createAutoreleased<DyingNode>();
        node->m_destroyed = destroyed;
        return node;
    }
    ~DyingNode() override { *m_destroyed = true; }

private:
    bool* m_destroyed = nullptr;
};

TEST_F(ActionsTest, SequenceThatStopsItsOwnTargetFromACallback) {
    // The manager is the target's only owner, and a callback removes every action of it mid-sequence.
    // The step in progress finishes (the move starts on the target, which must still be alive); the
    // target goes once its turn is over, and nothing of the sequence runs again.
    bool destroyed = false;
    DyingNode* target = DyingNode::create(&destroyed);
    // run() hands the target to the manager, and the drain in update() drops the pool's reference,
    // so the manager is the sole owner when the callback removes the actions.
    run(Sequence::create({rec("A", 0), CallFunc::create([&] { m_manager->removeAllActionsFromTarget(target); }),
                          MoveBy::create(1, Point(5, 5)), rec("B", 1)}),
        {0.1f}, target);
    EXPECT_TRUE(destroyed);
    // B is not reached in this frame, as the one-second move before it has only just started. With
    // the actions removed, no later frame gets to it.
    EXPECT_EQ(m_log, (Log{"A start", "A 1.00", "A stop"}));
    // One more update with the target already destroyed: the manager must have no trace of it
    // left.
    update(0.1f);
    EXPECT_EQ(m_log.size(), 3u);
}

TEST_F(ActionsTest, TargetsAreRetainedWhileTheyHaveActions) {
    AutoreleasePool::shared().drain();  // leaves the test's reference only
    m_manager->addAction(rec("A", 1), m_node, false);
    m_manager->addAction(rec("B", 0), m_node, false);
    // One reference from the test and one from the manager, which retains a target once and not
    // once per action.
    EXPECT_EQ(m_node->referenceCount(), 2u);
    // B has zero length and ends here, while A is at elapsed 0. One remaining action is enough to
    // keep the target retained.
    update(0.1f);
    EXPECT_EQ(running(), 1u);
    EXPECT_EQ(m_node->referenceCount(), 2u);
    update(1);
    EXPECT_EQ(m_node->referenceCount(), 1u);

    m_manager->addAction(rec("C", 1), m_node, false);
    // Outside an update nothing is being stepped, so the target is released at once and not at the
    // next frame.
    m_manager->removeAllActionsFromTarget(m_node);
    EXPECT_EQ(m_node->referenceCount(), 1u);

    // Destroying the manager releases what it holds.
    m_manager->addAction(rec("D", 1), m_node, false);
    // Drops the last reference to the manager, as the pool's own went with the drains above. D is
    // still unfinished at this point.
    releaseAndClear(m_manager);
    EXPECT_EQ(m_node->referenceCount(), 1u);
}

TEST_F(ActionsTest, PausedTargetsSkipUpdates) {
    // Added paused, the action is started but not stepped.
    m_manager->addAction(rec("A", 1), m_node, true);
    update(0.5f);
    // An existing target keeps its paused state.
    m_manager->addAction(rec("B", 1), m_node, false);
    update(0.5f);
    EXPECT_EQ(m_log, (Log{"A start", "B start"}));
    m_manager->resumeTarget(m_node);
    // The 1 second spent paused is not made up for. The first step after resuming is still the one
    // at elapsed 0.
    update(0.5f);
    m_manager->pauseTarget(m_node);
    update(0.5f);
    EXPECT_EQ(m_log, (Log{"A start", "B start", "A 0.00", "B 0.00"}));
}

TEST_F(ActionsTest, TagsAndBadInput) {
    Recorder* tagged = rec("A", 1);
    tagged->setTag(7);
    m_manager->addAction(tagged, m_node, false);
    m_manager->addAction(tagged, m_node, false);  // already running: ignored
    EXPECT_EQ(running(), 1u);
    EXPECT_EQ(m_manager->getActionByTag(7, m_node), tagged);
    EXPECT_EQ(m_manager->getActionByTag(8, m_node), nullptr);
    // Null actions and null targets are ignored in adding as well as in removing. The count of 0
    // at the end also shows that B was not added anywhere under m_node.
    m_manager->addAction(nullptr, m_node, false);
    m_manager->addAction(rec("B", 1), nullptr, false);
    m_manager->removeAction(nullptr);
    m_manager->removeActionByTag(7, nullptr);
    m_manager->removeActionByTag(7, m_node);
    EXPECT_EQ(running(), 0u);
}

}  // namespace
}  // namespace engine
