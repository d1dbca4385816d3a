// Node tree order, lifecycle, transforms and conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/gl_view.h"
#include "engine/node.h"

namespace engine {
namespace {

// Allowance for float rounding, as the sine and cosine of a right angle do not come out as exact 1
// and 0.
constexpr float kEps = 1e-4f;

// Logs each hook before passing it on to Node, so a parent's enter line comes before those of its
// children. The hooks use the log without a null check, so nodes must come from create, and the
// log must outlive the last hook call.
class RecordingNode : public Node {
public:
    static RecordingNode* create(std::vector<std::string>* log, const std::string& name) {
        RecordingNode* node = createAutoreleased<RecordingNode>();
        node->m_log = log;
        node->m_name = name;
        return node;
    }
    void onEnter() override {
        m_log->push_back("enter " + m_name);
        Node::onEnter();
    }
    void onExit() override {
        m_log->push_back("exit " + m_name);
        Node::onExit();
    }
    void cleanup() override {
        m_log->push_back("cleanup " + m_name);
        Node::cleanup();
    }

private:
    std::vector<std::string>* m_log = nullptr;
    std::string m_name;
};

// Nodes come autoreleased; the director is not running, so each test drains the pool itself.
class NodeTest : public ::testing::Test {
protected:
    // Draining only after the test body keeps the raw pointers from create valid throughout a
    // test, even for nodes already removed from their parent.
    void TearDown() override { AutoreleasePool::shared().drain(); }
};

// Lists the children in their stored order, so a test can compare the whole order at once by tag.
std::vector<int> tagsOf(const Node* parent) {
    std::vector<int> tags;
    for (const Node* child : parent->getChildren()) tags.push_back(child->getTag());
    return tags;
}

// The tags 1 to 5 give the order of arrival. The z values 0, -1, 0, 5, -1 sort to 2 and 5 at -1,
// then 1 and 3 at 0, then 4 at 5.
TEST_F(NodeTest, ChildrenSortByZThenArrival) {
    Node* parent = Node::create();
    parent->addChild(Node::create(), 0, 1);
    parent->addChild(Node::create(), -1, 2);
    parent->addChild(Node::create(), 0, 3);
    parent->addChild(Node::create(), 5, 4);
    parent->addChild(Node::create(), -1, 5);
    EXPECT_EQ(tagsOf(parent), (std::vector<int>{2, 5, 1, 3, 4}));

    // Reordering to the same z moves the child behind its equals: it arrives again.
    parent->reorderChild(parent->getChildByTag(1), 0);
    EXPECT_EQ(tagsOf(parent), (std::vector<int>{2, 5, 3, 1, 4}));
    // Changing z through the child itself must reorder the parent's list too: at -2 the last child
    // becomes the first.
    parent->getChildByTag(4)->setZOrder(-2);
    EXPECT_EQ(tagsOf(parent), (std::vector<int>{4, 2, 5, 3, 1}));
}

TEST_F(NodeTest, AddingAChildWithAParentIsRefused) {
    Node* a = Node::create();
    Node* b = Node::create();
    Node* child = Node::create();
    a->addChild(child);
    // The refusal is silent: the child stays with its first parent, and the second is left
    // unchanged.
    b->addChild(child);
    EXPECT_EQ(child->getParent(), a);
    EXPECT_EQ(b->getChildrenCount(), 0u);
}

TEST_F(NodeTest, AddingANodeBelowItselfIsRefused) {
    Node* root = Node::create();
    Node* middle = Node::create();
    Node* leaf = Node::create();
    root->addChild(middle);
    middle->addChild(leaf);
    // The root has no parent here, so this call must leave it and its children as they are.
    root->removeFromParentAndCleanup();
    leaf->addChild(root);    // would close the loop root → middle → leaf → root
    root->addChild(root);
    EXPECT_EQ(root->getParent(), nullptr);
    EXPECT_EQ(leaf->getChildrenCount(), 0u);
    // The one child is middle; adding the root to itself added nothing.
    EXPECT_EQ(root->getChildrenCount(), 1u);
}

TEST_F(NodeTest, RemovalReleasesAndDetaches) {
    Node* parent = Node::create();
    Node* child = Node::create();
    // Our own reference makes the count readable after the removal. The release at the end gives
    // it back, and the pool's goes in TearDown.
    child->retain();
    parent->addChild(child, 0, 7);
    EXPECT_EQ(child->referenceCount(), 3u);  // ours, the pool's, the parent's
    parent->removeChildByTag(7);
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->referenceCount(), 2u);
    child->release();
}

TEST_F(NodeTest, LifecycleHooksFollowTheRunningTree) {
    std::vector<std::string> log;
    RecordingNode* root = RecordingNode::create(&log, "root");
    RecordingNode* child = RecordingNode::create(&log, "child");
    root->addChild(child);
    EXPECT_TRUE(log.empty());  // nothing runs until the root enters

    root->onEnter();
    EXPECT_TRUE(root->isRunning());
    EXPECT_TRUE(child->isRunning());
    // Adding to a running parent enters the child at once, whereas the earlier child had to wait
    // for the root.
    root->addChild(RecordingNode::create(&log, "late"));
    EXPECT_EQ(log, (std::vector<std::string>{"enter root", "enter child", "enter late"}));

    log.clear();
    root->removeChild(child, true);
    EXPECT_EQ(log, (std::vector<std::string>{"exit child", "cleanup child"}));
    // The child can still be read after its removal because the pool holds a reference to it.
    EXPECT_FALSE(child->isRunning());
    // Leaves the tree while the log still exists; it is local to this test and is gone by the time
    // TearDown drains the pool.
    root->onExit();
}

struct TransformCase {
    const char* name;
    Point position;
    Point anchor;
    float scaleX, scaleY, rotation;
    Point local;     // point in node space
    Point expected;  // in parent space
};

// Each node is 10 x 10, so a centre anchor lies at (5, 5). A point is taken relative to the
// anchor, scaled, rotated and moved to the position. For the scaled corner, (10, 10) - (5, 5) =
// (5, 5), times (2, 3) gives (10, 15), plus (10, 20) gives (20, 35).
TEST_F(NodeTest, NodeToParentTransform) {
    const TransformCase cases[] = {
        {"identity", {0, 0}, {0, 0}, 1, 1, 0, {3, 4}, {3, 4}},
        {"translated", {10, 20}, {0, 0}, 1, 1, 0, {3, 4}, {13, 24}},
        {"anchor centre", {10, 20}, {0.5f, 0.5f}, 1, 1, 0, {0, 0}, {5, 15}},
        {"scaled about anchor", {10, 20}, {0.5f, 0.5f}, 2, 3, 0, {5, 5}, {10, 20}},
        {"scaled corner", {10, 20}, {0.5f, 0.5f}, 2, 3, 0, {10, 10}, {20, 35}},
        // Rotation is clockwise: +90 degrees takes +x to -y.
        {"rotated 90", {0, 0}, {0, 0}, 1, 1, 90, {1, 0}, {0, -1}},
        {"rotated about anchor", {10, 10}, {0.5f, 0.5f}, 1, 1, 180, {10, 10}, {5, 5}},
    };
    for (const TransformCase& c : cases) {
        SCOPED_TRACE(c.name);
        Node* node = Node::create();
        node->setContentSize(Size(10, 10));
        node->setAnchorPoint(c.anchor);
        node->setPosition(c.position);
        node->setScaleX(c.scaleX);
        node->setScaleY(c.scaleY);
        node->setRotation(c.rotation);
        const Point p = node->nodeToParentTransform().apply(c.local);
        EXPECT_NEAR(p.x, c.expected.x, kEps);
        EXPECT_NEAR(p.y, c.expected.y, kEps);
    }
}

TEST_F(NodeTest, WorldConversionsRoundTripThroughNestedNodes) {
    Node* root = Node::create();
    root->setPosition(100, 50);
    root->setScale(2);
    Node* child = Node::create();
    child->setContentSize(Size(20, 10));
    child->setAnchorPoint(Point(0.5f, 0.5f));
    child->setPosition(10, 10);
    child->setRotation(90);
    root->addChild(child);

    // The child's anchor lies at its position in the root, scaled by 2 and moved by (100, 50).
    const Point anchorWorld = child->convertToWorldSpaceAR(Point(0, 0));
    EXPECT_NEAR(anchorWorld.x, 120, kEps);
    EXPECT_NEAR(anchorWorld.y, 70, kEps);

    // An arbitrary point, converted in and out again. The tolerance is wider because rounding adds
    // up over two conversions through two nodes.
    const Point world(133, 61);
    const Point local = child->convertToNodeSpace(world);
    const Point back = child->convertToWorldSpace(local);
    EXPECT_NEAR(back.x, world.x, 1e-3f);
    EXPECT_NEAR(back.y, world.y, 1e-3f);
    EXPECT_NEAR(child->convertToNodeSpaceAR(anchorWorld).x, 0, kEps);
}

// A quarter turn swaps the 10 x 20 size to 20 x 10. The centre stays at the position because the
// anchor is the centre of the content.
TEST_F(NodeTest, BoundingBoxCoversTheTransformedContent) {
    Node* node = Node::create();
    node->setContentSize(Size(10, 20));
    node->setAnchorPoint(Point(0.5f, 0.5f));
    node->setPosition(50, 50);
    node->setRotation(90);
    const Rect box = node->boundingBox();
    EXPECT_NEAR(box.size.width, 20, kEps);
    EXPECT_NEAR(box.size.height, 10, kEps);
    EXPECT_NEAR(box.midX(), 50, kEps);
    EXPECT_NEAR(box.midY(), 50, kEps);
}

// The scale is the smaller of 1920 / 1280 = 1.5 and 1200 / 720 = 1.67, so the picture is 1080 high
// with (1200 - 1080) / 2 = 60 left above and below. View point (960, 60) thus gives x 960 / 1.5 =
// 640 and, being 0 below the picture's top, y 720.
TEST_F(NodeTest, ViewToGLConversionUsesTheCentredViewport) {
    // A 1280 x 720 design in a 1920 x 1200 frame: scale 1.5, viewport (0, 60, 1920, 1080).
    GLView* view = GLView::shared();
    view->setFrameSize(1920, 1200);
    view->create(1280, 720);
    EXPECT_EQ(view->getViewPort(), Rect(0, 60, 1920, 1080));
    Director* director = Director::getInstance();
    director->setOpenGLView(view);
    director->setProjection2D();
    const Point gl = director->convertToGL(Point(960, 60));  // top centre of the picture
    EXPECT_NEAR(gl.x, 640, kEps);
    EXPECT_NEAR(gl.y, 720, kEps);
    const Point ui = director->convertToUI(gl);
    EXPECT_NEAR(ui.x, 960, kEps);
    EXPECT_NEAR(ui.y, 60, kEps);
}

}  // namespace
}  // namespace engine
