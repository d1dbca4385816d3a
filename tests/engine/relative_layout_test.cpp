// Relative layout of nodes: docked positions, relative sizes, the size-change notification and the parent
// set through setParent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/node.h"

namespace engine {
namespace {

// Counts its size-change notifications and records every parent it is given.
class LayoutNode : public Node {
public:
    static LayoutNode* create() { return createAutoreleased<LayoutNode>(); }
    // The size is read inside the notification, so sizesSeen also shows that the new size is
    // already stored when the callback runs.
    void onContentSizeChanged() override {
        ++sizeChanges;
        sizesSeen.push_back(getContentSize());
    }
    // Records the argument before forwarding it, so a removal shows up as nullptr. The forward
    // must stay, since the test also checks getParent() afterwards.
    void setParent(Node* parent) override {
        parents.push_back(parent);
        Node::setParent(parent);
    }
    int sizeChanges = 0;
    std::vector<Size> sizesSeen;
    std::vector<Node*> parents;
};

class RelativeLayoutTest : public ::testing::Test {
protected:
    // No test body drains the pool itself, so the raw node pointers made by create() can be used
    // up to the end of the body without a retain.
    void TearDown() override { AutoreleasePool::shared().drain(); }

    // The parent gets an absolute size and has no parent of its own, so its size is final at once
    // and children added to it can be laid out immediately.
    static Node* parentOfSize(float w, float h) {
        Node* parent = Node::create();
        parent->setContentSize(Size(w, h));
        return parent;
    }
};

TEST_F(RelativeLayoutTest, ValueTypes) {
    struct SizeCase {
        RelSize rel;
        Size parent, expected;
    };
    // Each axis is the ratio times the parent plus the pixel part, and not below 0. For the first
    // row, 100 * 1 - 10 = 90 and 80 * 0.5 + 0 = 40; with a parent 5 wide, 5 - 10 = -5 becomes 0.
    const SizeCase sizes[] = {
        {RelSize(Size(-10, 0), Size(1, 0.5f)), Size(100, 80), Size(90, 40)},
        {RelSize(Size(-10, 0), Size(1, 0.5f)), Size(5, 80), Size(0, 40)},  // clamped at 0
        {RelSize(Size(-10, 0), Size(1, 0.5f)), Size(), Size(0, 0)},
        {RelSize(Size(12, 7), Size()), Size(300, 200), Size(12, 7)},
        {RelSize(Size(), Size(1, 1)), Size(300, 200), Size(300, 200)},
    };
    for (const SizeCase& c : sizes) EXPECT_EQ(c.rel.toAbsSize(c.parent), c.expected);

    struct AdjCase {
        const char* name;
        Size delta, parent;
        bool byRatio;
        RelSize expected;
    };
    // By ratio, the delta is divided by the parent and added to the ratio part: 0.5 + 50 / 100 =
    // 1.0 and 0.5 - 20 / 80 = 0.25. By pixels, it goes to the pixel part: 10 + 50 = 60 and 5 - 20
    // = -15. A zero on either parent axis leaves both axes unchanged, in pixel mode too.
    const AdjCase adjustments[] = {
        {"by ratio", Size(50, -20), Size(100, 80), true, RelSize(Size(10, 5), Size(1.0f, 0.25f))},
        {"by pixels", Size(50, -20), Size(100, 80), false, RelSize(Size(60, -15), Size(0.5f, 0.5f))},
        {"zero-width parent", Size(50, -20), Size(0, 80), true, RelSize(Size(10, 5), Size(0.5f, 0.5f))},
        {"zero-height parent", Size(50, -20), Size(100, 0), false, RelSize(Size(10, 5), Size(0.5f, 0.5f))},
    };
    for (const AdjCase& c : adjustments) {
        SCOPED_TRACE(c.name);
        // adjSize changes the value in place, so each case starts from a fresh one.
        RelSize rel(Size(10, 5), Size(0.5f, 0.5f));
        rel.adjSize(c.delta, c.parent, c.byRatio);
        EXPECT_EQ(rel, c.expected);
    }

    // Positions use the same sum without needing a node: 300 * 1 - 20 = 280 and 200 * 0.5 + 3 =
    // 103.
    EXPECT_EQ(RelPosition(Point(1, 0.5f), Point(-20, 3)).toAbsPosition(Size(300, 200)), Point(280, 103));
    EXPECT_EQ(RelPosition().toAbsPosition(Size(300, 200)), Point());
}

TEST_F(RelativeLayoutTest, DockedChildFollowsItsParent) {
    struct Case {
        const char* name;
        Point dock, offset;
        Size parent;
        Point placed;   // when added to the parent
        Size resized;
        Point after;    // after the parent's resize
    };
    // A position is dock * parent size + offset. For the centre row that is 150 + 0 and 100 + 10
    // at first, then 50 + 0 and 25 + 10 after the resize.
    const Case cases[] = {
        {"top right", Point(1, 1), Point(-20, -20), Size(300, 200), Point(280, 180), Size(400, 300), Point(380, 280)},
        {"centre", Point(0.5f, 0.5f), Point(0, 10), Size(300, 200), Point(150, 110), Size(100, 50), Point(50, 35)},
        {"right edge only", Point(1, 0), Point(-5, 7), Size(300, 200), Point(295, 7), Size(10, 10), Point(5, 7)},
        {"not docked", Point(0, 0), Point(4, 4), Size(300, 200), Point(4, 4), Size(10, 10), Point(4, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node* parent = parentOfSize(c.parent.width, c.parent.height);
        Node* child = Node::create();
        child->setDockPoint(c.dock);
        child->setDockOffset(c.offset);
        // Without a parent the docked part is zero.
        EXPECT_EQ(child->getPosition(), c.offset);
        // One non-zero axis is enough to count as relative, as in the "right edge only" row with
        // its dock of (1, 0).
        EXPECT_EQ(child->getIsRelativePosition(), c.dock != Point(0, 0));
        parent->addChild(child);
        EXPECT_EQ(child->getPosition(), c.placed);
        parent->setContentSize(c.resized);
        EXPECT_EQ(child->getPosition(), c.after);
        // A parent's resize recomputes the position only; the offset is the stored input and must
        // not drift.
        EXPECT_EQ(child->getDockOffset(), c.offset);
    }
}

TEST_F(RelativeLayoutTest, PositionSettersKeepTheDockPointAndMoveTheOffset) {
    Node* parent = parentOfSize(400, 300);
    Node* child = Node::create();
    child->setDockPoint(Point(1, 1));
    child->setDockOffset(Point(-20, -20));
    parent->addChild(child);

    // The offset is solved backwards from the wanted position: 50 - 400 = -350 and 50 - 300 =
    // -250.
    child->setPosition(50, 50);
    EXPECT_EQ(child->getDockOffset(), Point(-350, -250));
    EXPECT_EQ(child->getDockPoint(), Point(1, 1));
    // Each single-axis setter must leave the other axis alone. Together they give 60 - 400 = -340
    // and 70 - 300 = -230.
    child->setPositionX(60);
    child->setPositionY(70);
    float x = 0, y = 0;
    child->getPosition(&x, &y);
    EXPECT_EQ(Point(x, y), Point(60, 70));
    EXPECT_EQ(child->getPositionLua(), Point(60, 70));
    EXPECT_EQ(child->getDockOffset(), Point(-340, -230));
    // The offset stays relative to the corner when the parent grows.
    parent->setContentSize(Size(500, 300));
    // The dock corner moved 100 to the right, so x is 500 - 340 = 160, while y stays at 300 - 230
    // = 70.
    EXPECT_EQ(child->getPosition(), Point(160, 70));

    // Undocked, the node sits at its offset.
    child->setDockPoint(Point(0, 0));
    EXPECT_FALSE(child->getIsRelativePosition());
    // Undocking does not convert the offset to keep the node in place: it jumps from (160, 70) to
    // the raw offset, and later parent sizes no longer matter.
    EXPECT_EQ(child->getPosition(), Point(-340, -230));
    parent->setContentSize(Size(10, 10));
    EXPECT_EQ(child->getPosition(), Point(-340, -230));
}

TEST_F(RelativeLayoutTest, RelativeSizeFollowsTheParentUntilAnAbsoluteSizeIsSet) {
    Node* parent = parentOfSize(100, 80);
    LayoutNode* child = LayoutNode::create();
    child->setRelContentSize(RelSize(Size(-10, 0), Size(1, 0.5f)));
    EXPECT_TRUE(child->getIsRelativeSize());
    // No parent yet: the pixel part, clamped.
    EXPECT_EQ(child->getContentSize(), Size(0, 0));
    parent->addChild(child);
    EXPECT_EQ(child->getContentSize(), Size(90, 40));
    parent->setContentSize(Size(5, 80));
    EXPECT_EQ(child->getContentSize(), Size(0, 40));
    // Clamping touches only the computed size. The stored RelSize keeps its -10, so the child can
    // grow again with the parent.
    EXPECT_EQ(child->getRelContentSize(), RelSize(Size(-10, 0), Size(1, 0.5f)));

    child->setAnchorPoint(Point(0.5f, 0.5f));
    parent->setContentSize(Size(110, 100));
    // The child is now 110 - 10 = 100 by 100 * 0.5 = 50, so the anchor in points must be
    // recomputed on a resize that comes from the parent as well.
    EXPECT_EQ(child->getAnchorPointInPoints(), Point(50, 25));

    // An absolute size ends the relative mode, otherwise the next parent resize would overwrite
    // it.
    child->setContentSize(Size(7, 7));
    EXPECT_FALSE(child->getIsRelativeSize());
    parent->setContentSize(Size(300, 300));
    EXPECT_EQ(child->getContentSize(), Size(7, 7));
}

TEST_F(RelativeLayoutTest, EverySizeChangeNotifies) {
    LayoutNode* node = LayoutNode::create();
    node->setContentSize(Size(10, 10));
    node->setContentSize(Size(10, 10));  // the same size notifies as well
    node->setRelContentSize(RelSize(Size(3, 4), Size()));
    EXPECT_EQ(node->sizeChanges, 3);
    EXPECT_EQ(node->sizesSeen, (std::vector<Size>{Size(10, 10), Size(10, 10), Size(3, 4)}));
}

TEST_F(RelativeLayoutTest, SizeChangesRunDepthFirstThroughRelativeDescendants) {
    Node* root = parentOfSize(200, 100);
    LayoutNode* middle = LayoutNode::create();
    middle->setRelContentSize(RelSize(Size(), Size(0.5f, 0.5f)));
    LayoutNode* leaf = LayoutNode::create();
    leaf->setRelContentSize(RelSize(Size(-10, -10), Size(1, 1)));
    Node* docked = Node::create();
    docked->setDockPoint(Point(1, 1));
    leaf->addChild(docked);
    LayoutNode* plain = LayoutNode::create();
    plain->setContentSize(Size(1, 1));
    // The subtree is built before middle is placed, so one addChild on root has to resolve every
    // level below it.
    middle->addChild(leaf);
    middle->addChild(plain);
    // middle has no parent and a relative size: its children wait for it to be placed.
    EXPECT_EQ(leaf->getContentSize(), Size(0, 0));
    root->addChild(middle);
    EXPECT_EQ(middle->getContentSize(), Size(100, 50));
    // The leaf depends on middle's new size, and docked on the leaf's: 100 - 10 = 90 and 50 - 10 =
    // 40. Updating a child before its parent would leave stale values here.
    EXPECT_EQ(leaf->getContentSize(), Size(90, 40));
    EXPECT_EQ(docked->getPosition(), Point(90, 40));

    root->setContentSize(Size(400, 200));
    EXPECT_EQ(middle->getContentSize(), Size(200, 100));
    EXPECT_EQ(leaf->getContentSize(), Size(190, 90));
    EXPECT_EQ(docked->getPosition(), Point(190, 90));
    EXPECT_EQ(plain->getContentSize(), Size(1, 1));
    // A node with an absolute size is not notified when it is added or when its parent is resized.
    EXPECT_EQ(plain->sizeChanges, 1);  // its own setContentSize only
}

TEST_F(RelativeLayoutTest, ParentIsSetThroughSetParentOnAddAndRemove) {
    Node* a = parentOfSize(50, 50);
    LayoutNode* child = LayoutNode::create();
    a->addChild(child);
    // Removal by pointer, removal of all children and removal by tag must each go through the
    // virtual setParent with nullptr, so that an override sees them all.
    a->removeChild(child);
    a->addChild(child);
    a->removeAllChildrenWithCleanup();
    a->addChild(child, 0, 7);
    a->removeChildByTag(7);
    EXPECT_EQ(child->parents, (std::vector<Node*>{a, nullptr, a, nullptr, a, nullptr}));
    EXPECT_EQ(child->getParent(), nullptr);

    // A refused add does not touch the parent.
    Node* b = Node::create();
    a->addChild(child);
    // The child still belongs to a, so b must refuse it before calling setParent; otherwise b
    // would be the last recorded parent.
    b->addChild(child);
    EXPECT_EQ(child->parents.back(), a);
    EXPECT_EQ(child->getParent(), a);
}

}  // namespace
}  // namespace engine
