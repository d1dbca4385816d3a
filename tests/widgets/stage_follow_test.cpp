// StageFollow: a target kept over a followed node elsewhere in the scene graph, its visibility, its end, and
// copies.
#include <gtest/gtest.h>

#include <vector>

#include "engine/action_manager.h"
#include "engine/gl_test_fixture.h"
#include "engine/node.h"
#include "engine/sprite.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "widgets/stage_follow.h"

namespace widgets {
namespace {

using engine::Node;
using engine::Point;

// The fixture builds two branches under one running root, so the followed node and the target have
// different parents and a position has to be converted from one parent's space into the other's.
// Tests attach an action with follow(), move or hide nodes, then call frame() to step the manager
// once and read the target back. Only the manager and the root are retained here. The nodes below
// the root live through their parents, so their pointers hold only while they stay attached.
class StageFollowTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_manager = engine::ActionManager::create();
        m_manager->retain();
        // A running root, as a running scene would be.
        m_root = Node::create();
        m_root->retain();
        m_root->onEnter();
        m_followedParent = child(m_root, Point(10, 10));
        m_targetParent = child(m_root, Point(40, 40));
        m_followed = child(m_followedParent, Point(5, 6));
        m_target = child(m_targetParent, Point(0, 0));
    }
    // The manager goes first, while the nodes its actions refer to still exist. The root leaves
    // its running state before the reference taken in SetUp is given up, and the base fixture is
    // torn down last.
    void TearDown() override {
        engine::releaseAndClear(m_manager);
        m_root->onExit();
        engine::releaseAndClear(m_root);
        GLTest::TearDown();
    }
    // The returned pointer is borrowed: after addChild the parent keeps the node alive.
    static Node* child(Node* parent, const Point& position) {
        Node* node = Node::create();
        node->setPosition(position);
        parent->addChild(node);
        return node;
    }
    // The manager starts the action inside addAction, so the target may already have moved when
    // this returns. The returned pointer is borrowed and serves to remove the action again.
    StageFollow* follow(const Point& offset, bool visibility) {
        StageFollow* action = StageFollow::actionWithTarget(m_followed, offset, visibility);
        m_manager->addAction(action, m_target, false);
        return action;
    }
    void frame() { m_manager->update(1.0f / 60); }
    size_t running() const { return m_manager->numberOfRunningActionsInTarget(m_target); }

    engine::ActionManager* m_manager = nullptr;
    Node* m_root = nullptr;
    Node* m_followedParent = nullptr;
    Node* m_targetParent = nullptr;
    Node* m_followed = nullptr;
    Node* m_target = nullptr;
};

TEST_F(StageFollowTest, TargetIsPlacedAtOnceAndEveryFrame) {
    follow(Point(1, 2), false);
    // followed (5, 6) + (1, 2) in a parent at (10, 10): world (16, 18); the target's parent is at (40, 40).
    EXPECT_EQ(m_target->getPosition(), Point(-24, -22));
    // Both ends move, so the next frame has to read both parents anew: (0, 0) + (1, 2) in a parent
    // at (10, 10) is world (11, 12), and a target parent at the origin leaves that unchanged.
    m_followed->setPosition(Point(0, 0));
    m_targetParent->setPosition(Point(0, 0));
    frame();
    EXPECT_EQ(m_target->getPosition(), Point(11, 12));
}

// Each row parks the target at (100, 100), hides at most one node and runs one frame. A placed
// target would land on (-25, -24), so any position other than the parking spot proves a move.
TEST_F(StageFollowTest, VisibilityCases) {
    struct Case {
        const char* name;
        bool followVisibility;
        bool targetVisibleBefore;
        enum { kNone, kParent, kFollowed } hidden;  // the node made invisible
        bool targetVisible;
        bool moved;
    };
    const Case cases[] = {
        {"invisible parent hides the target and keeps it in place", true, true, Case::kParent,
         false, false},
        {"invisible followed node hides the target", true, true, Case::kFollowed, false, false},
        {"all visible shows the target", true, false, Case::kNone, true, true},
        {"without the flag visibility is never touched", false, false, Case::kParent, false,
         true},
        {"without the flag a visible target stays visible", false, true, Case::kFollowed, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_followedParent->setVisible(true);
        m_followed->setVisible(true);
        // Set again for each row, because the row before may have left the target hidden or moved.
        m_target->setVisible(c.targetVisibleBefore);
        m_target->setPosition(Point(100, 100));
        if (c.hidden != Case::kNone) (c.hidden == Case::kParent ? m_followedParent : m_followed)->setVisible(false);
        StageFollow* action = follow(Point(), c.followVisibility);
        frame();
        EXPECT_EQ(m_target->isVisible(), c.targetVisible);
        EXPECT_EQ(m_target->getPosition() != Point(100, 100), c.moved);
        // Without this the action would go on running on the same target and act on the next row
        // as well.
        m_manager->removeAction(action);
    }
    // Visible again: placed again.
    m_followedParent->setVisible(true);
    // The last row hid the followed node, so it is shown again here and the parent becomes the
    // only cause of the hiding.
    m_followed->setVisible(true);
    m_followedParent->setVisible(false);
    m_target->setPosition(Point(100, 100));
    follow(Point(), true);
    frame();
    EXPECT_EQ(m_target->getPosition(), Point(100, 100));
    // The same action is still running: being hidden suspends the placing but does not end the
    // action. World (15, 16) less the target parent's (40, 40) gives (-25, -24).
    m_followedParent->setVisible(true);
    frame();
    EXPECT_TRUE(m_target->isVisible());
    EXPECT_EQ(m_target->getPosition(), Point(-25, -24));
}

TEST_F(StageFollowTest, FollowedNodeWithoutParentLeavesTheTargetAndRemovalEndsTheAction) {
    // This node never gets a parent, so there is no space in which its position and the offset
    // could be read.
    Node* loose = Node::create();
    loose->setPosition(Point(3, 3));
    m_target->setPosition(Point(7, 8));
    m_manager->addAction(StageFollow::actionWithTarget(loose, Point(), false), m_target, false);
    frame();
    EXPECT_EQ(m_target->getPosition(), Point(7, 8));
    // Not running: done after its first frame.
    EXPECT_EQ(running(), 0u);

    follow(Point(), false);
    frame();
    EXPECT_EQ(running(), 1u);
    // The extra reference keeps the node alive through removeChild, so the action ends because the
    // parent is gone and not because the node was destroyed.
    m_followed->retain();
    m_followedParent->removeChild(m_followed);
    const Point before = m_target->getPosition();
    frame();
    EXPECT_EQ(running(), 0u);
    EXPECT_EQ(m_target->getPosition(), before);
    // m_followed may dangle from here on; nothing after this line, TearDown included, uses it.
    m_followed->release();
}

TEST_F(StageFollowTest, CopiesAndTargetsWithoutParentDoNotCrash) {
    StageFollow* original = StageFollow::actionWithTarget(m_followed, Point(1, 1), true);
    original->setTag(5);
    StageFollow* copy = original->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getFollowedNode(), m_followed);
    EXPECT_EQ(copy->getOffset(), Point(1, 1));
    EXPECT_TRUE(copy->getFollowVisibility());
    EXPECT_EQ(copy->getTag(), 5);
    // Only the copy is run. With its own offset (1, 1) it places the target at (10 + 5 + 1 - 40,
    // 10 + 6 + 1 - 40).
    m_manager->addAction(copy, m_target, false);
    EXPECT_EQ(m_target->getPosition(), Point(-24, -23));

    // One that follows nothing is done at once and never touches its target.
    StageFollow* empty = engine::createAutoreleased<StageFollow>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isDone());
    empty->startWithTarget(m_target);
    empty->step(0);

    // A target without a parent is not placed.
    Node* orphan = Node::create();
    // No parent holds this node, so the test keeps its own reference until the end.
    orphan->retain();
    orphan->setPosition(Point(9, 9));
    StageFollow* action = StageFollow::actionWithTarget(m_followed, Point(), true);
    // The action is driven by hand instead of through the manager, so the test must also call
    // stop() itself, and does so before it gives up the orphan.
    action->startWithTarget(orphan);
    action->step(0);
    EXPECT_EQ(orphan->getPosition(), Point(9, 9));
    action->stop();
    orphan->release();
}

TEST_F(StageFollowTest, TargetIsDrawnOverTheFollowedNodeUnderDifferentlyScaledParents) {
    using engine::testing::kBackground;
    glClearColor(engine::testing::kBackgroundLevel, engine::testing::kBackgroundLevel,
                 engine::testing::kBackgroundLevel, 1);
    // The scale applies to the followed node's position and to the offset alike: 4 + 2 × 5 and 6 +
    // 2 × 4 give the world point below.
    m_followedParent->setScale(2);
    m_followedParent->setPosition(Point(4, 6));
    m_followed->setPosition(Point(5, 4));  // world (14, 14)
    // The world point has to go back through this scale and rotation to become the marker's local
    // position. Subtracting the parent's position alone would put the marker elsewhere.
    m_targetParent->setScale(0.5f);
    m_targetParent->setRotation(90);
    m_targetParent->setPosition(Point(50, 20));
    engine::testing::Owned<engine::Texture2D> texture(
        engine::testing::makeTexture(engine::testing::Picture(8, 8, engine::testing::kGreen)));
    engine::Sprite* marker = engine::Sprite::createWithTexture(texture.get());
    m_targetParent->addChild(marker);
    // Offset (6, 5) in the followed node's parent: world (14, 14) + 2 × (6, 5) = (26, 24).
    m_manager->addAction(StageFollow::actionWithTarget(m_followed, Point(6, 5), false), marker, false);
    frame();
    clear();
    // Drawing from the root applies each parent's transform, so the pixels check the placement
    // independently of getPosition. The marker is square, so the quarter turn does not change its
    // outline.
    m_root->visit();
    // The 8 × 8 marker at half scale: 4 × 4 pixels centred on (26, 24).
    engine::testing::expectPixels(engine::testing::readFramebuffer(m_width, m_height), m_width, m_height,
                                  engine::testing::pictureAt(24, 22, 4, 4, [](int, int) {
                                      return engine::testing::kGreen;
                                  }),
                                  1);
}

}  // namespace
}  // namespace widgets
