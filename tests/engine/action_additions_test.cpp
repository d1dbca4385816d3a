// Engine action additions: skew actions, Show's enable flag, the members of sequences and spawns, the end
// values of moves and scales, and the particle emission switch.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/action_manager.h"
#include "engine/actions_instant.h"
#include "engine/actions_interval.h"
#include "engine/node.h"
#include "engine/particle_system.h"

namespace engine {
namespace {

// Holds one reference each to a manager and a default target node. The pool is drained only in
// TearDown, so a raw pointer to an autoreleased action stays usable for the whole test, even after
// the action has finished.
class ActionAdditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager = ActionManager::create();
        m_manager->retain();
        m_node = Node::create();
        m_node->retain();
    }
    void TearDown() override {
        releaseAndClear(m_manager);
        releaseAndClear(m_node);
        AutoreleasePool::shared().drain();
    }
    // Without a target the action runs on m_node. An interval action takes its first step as
    // elapsed 0, whatever the dt, so the lists start with a 0 and the entries after it are the
    // time that really passes.
    void run(Action* action, const std::vector<float>& dts, Node* target = nullptr) {
        m_manager->addAction(action, target ? target : m_node, false);
        for (float dt : dts) m_manager->update(dt);
    }

    ActionManager* m_manager = nullptr;
    Node* m_node = nullptr;
};

TEST_F(ActionAdditionsTest, SkewActions) {
    struct Case {
        const char* name;
        Point start;
        std::function<Action*()> make;
        std::vector<float> dts;
        Point expected;  // skew x, skew y
    };
    // Halfway from (0, 10) to (20, -10) is (10, 0). From 170 to -170 the short way is +20 degrees
    // through 180, not -340, so half of it gives 180. Skew by (10, -20) over 2 seconds has added
    // (5, -10) after one; reversed and run to its end, it takes (5, 5) to (-5, 25).
    const Case cases[] = {
        {"skew to, halfway", Point(0, 10), [] { return SkewTo::create(1, 20, -10); }, {0, 0.5f}, Point(10, 0)},
        {"skew to, at the end", Point(0, 10), [] { return SkewTo::create(1, 20, -10); }, {0, 2}, Point(20, -10)},
        {"skew to the shorter way", Point(170, 0), [] { return SkewTo::create(1, -170, 0); }, {0, 0.5f},
         Point(180, 0)},
        {"skew by", Point(5, 5), [] { return SkewBy::create(2, 10, -20); }, {0, 1}, Point(10, -5)},
        {"skew by, reversed", Point(5, 5), [] { return SkewBy::create(2, 10, -20)->reverse(); }, {0, 3},
         Point(-5, 25)},
        {"clone of skew to", Point(0, 0), [] { return SkewTo::create(1, 30, 40)->clone(); }, {0, 1}, Point(30, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node* node = Node::create();
        node->setSkewX(c.start.x);
        node->setSkewY(c.start.y);
        run(c.make(), c.dts, node);
        EXPECT_NEAR(node->getSkewX(), c.expected.x, 1e-3f);
        EXPECT_NEAR(node->getSkewY(), c.expected.y, 1e-3f);
    }
}

TEST_F(ActionAdditionsTest, ShowSetsVisibilityToItsEnableFlag) {
    Show* show = Show::create();
    EXPECT_TRUE(show->getEnable());
    // Hidden beforehand, so a visible node afterwards must be the work of the action.
    m_node->setVisible(false);
    run(show, {0});
    EXPECT_TRUE(m_node->isVisible());

    Show* disabled = Show::create();
    disabled->setEnable(false);
    EXPECT_FALSE(disabled->clone()->getEnable());
    run(disabled, {0});
    EXPECT_FALSE(m_node->isVisible());
}

TEST_F(ActionAdditionsTest, MembersAndEndValuesCanBeReadAndAdapted) {
    MoveTo* move = MoveTo::create(1, Point(10, 20));
    ScaleTo* scale = ScaleTo::create(1, 2, 3);
    Sequence* sequence = Sequence::create(move, scale);
    // The members are the very objects passed in, which is why the setters called on move and
    // scale further down change what the sequence runs.
    EXPECT_EQ(sequence->getFirstAction(), move);
    EXPECT_EQ(sequence->getSecondAction(), scale);
    EXPECT_EQ(move->getEndPosition(), Point(10, 20));
    EXPECT_EQ(scale->getEndScaleX(), 2);
    EXPECT_EQ(scale->getEndScaleY(), 3);

    // Adapted before the run: the new ends apply.
    move->setEndPosition(Point(-4, 6));
    scale->setEndScaleX(0.5f);
    scale->setEndScaleY(4);
    EXPECT_EQ(move->clone()->getEndPosition(), Point(-4, 6));
    // The step of 5 passes both one-second members, so one update leaves the node at both end
    // values.
    run(sequence, {0, 5});
    EXPECT_EQ(m_node->getPosition(), Point(-4, 6));
    EXPECT_EQ(m_node->getScaleX(), 0.5f);
    EXPECT_EQ(m_node->getScaleY(), 4);

    // A spawn pads its shorter member with a delay; the longer one is there as given.
    MoveTo* longer = MoveTo::create(2, Point(1, 1));
    Spawn* spawn = Spawn::create(longer, ScaleTo::create(1, 2));
    EXPECT_EQ(spawn->getFirstAction(), longer);
    // The one-second scale comes back wrapped in a sequence with a delay behind it, so a caller
    // looking for the scale has to look one level deeper.
    auto* padded = dynamic_cast<Sequence*>(spawn->getSecondAction());
    ASSERT_NE(padded, nullptr);
    EXPECT_NE(dynamic_cast<ScaleTo*>(padded->getFirstAction()), nullptr);
    EXPECT_NE(dynamic_cast<DelayTime*>(padded->getSecondAction()), nullptr);
}

TEST_F(ActionAdditionsTest, EmissionSwitchStopsNewParticles) {
    ParticleSystem* system = ParticleSystem::createWithTotalParticles(50);
    ASSERT_NE(system, nullptr);
    system->setEmissionRate(10);
    // Far longer than the 2.55 seconds stepped below, so no particle dies and the counts show
    // emission alone.
    system->setLife(100);
    EXPECT_TRUE(system->isEmitterEnabled());
    system->setIsEmitterEnabled(false);
    system->update(1);
    EXPECT_EQ(system->getParticleCount(), 0u);
    // The counter did not build up while off.
    system->setIsEmitterEnabled(true);
    // At 10 per second a particle is due every 0.1 seconds, so 0.05 is too short for one. Time
    // saved up while the switch was off would show here as particles.
    system->update(0.05f);
    EXPECT_EQ(system->getParticleCount(), 0u);
    // The 0.05 from before carries over: 0.55 seconds in total gives five particles.
    system->update(0.5f);
    EXPECT_EQ(system->getParticleCount(), 5u);
    system->setIsEmitterEnabled(false);
    system->update(1);
    EXPECT_EQ(system->getParticleCount(), 5u);  // the live ones stay
}

}  // namespace
}  // namespace engine
