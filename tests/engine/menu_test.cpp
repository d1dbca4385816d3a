// Menus driven through the director's touch dispatcher: activation, selection, swallowing, lifecycle, layout.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/director.h"
#include "engine/label_ttf.h"
#include "engine/menu.h"
#include "engine/menu_item.h"
#include "engine/scene.h"
#include "engine/sprite.h"
#include "engine/touch.h"
#include "engine/touch_delegate.h"
#include "engine/touch_dispatcher.h"
#include "gl_test_fixture.h"

namespace engine {
namespace {

// The window is square and the helpers turn GL y into view y as kView - y. A at y 140 is sent as
// 60 and B at y 60 as 140, so a missed flip would hit the other item and fail the tests.
constexpr int kView = 200;
const Size kItemSize(40, 20);
// Menu space has its origin in the middle of the window: item "A" spans x 80..120, y 130..150 on screen,
// item "B" y 50..70.
const Point kA(100, 140);
const Point kB(100, 60);
// Its x of 10 lies left of both items, which start at x 80.
const Point kNowhere(10, 10);

// Claims every touch it is offered, below the menus.
class Underneath : public TargetedTouchDelegate {
public:
    bool touchBegan(Touch*) override {
        ++began;
        return true;
    }
    // Counts the touch beginnings that got past the menu. It is not reset within a test, so
    // expectations compare running totals.
    int began = 0;
};

// Builds a running scene with one menu and two items, and drives it only through the dispatcher,
// so registration, priority and hit testing are all exercised. Activations are counted by item
// name in m_calls. Only the scene is retained; the menu and the items live through the tree and
// the autorelease pool, and their raw pointers must not be used once a test has removed them.
class MenuTest : public testing::GLTest {
protected:
    void SetUp() override {
        SetUpContext(kView, kView);
        m_scene = Scene::create();
        // Without this reference, draining the pool in the middle of a test would take the scene
        // away.
        m_scene->retain();
        m_menu = Menu::create();
        m_scene->addChild(m_menu);
        m_itemA = addItem("A", Point(0, 40));
        m_itemB = addItem("B", Point(0, -40));
        // The scene is entered by hand. The menu hears touches only while it is on a running
        // scene, so without this call each tap would miss it.
        m_scene->onEnter();
    }
    void TearDown() override {
        if (m_scene->isRunning()) m_scene->onExit();
        // The delegate is a member of the fixture while the dispatcher belongs to the shared
        // director, so it has to be unregistered before the fixture dies. Tests that never added
        // it come through here too.
        dispatcher()->removeDelegate(&m_underneath);
        releaseAndClear(m_scene);
        GLTest::TearDown();
    }

    static TouchDispatcher* dispatcher() { return Director::getInstance()->getTouchDispatcher(); }

    // The callback captures the fixture and the name, so each activation adds one to
    // m_calls[name]; two items with the same name would share a count. With no parent given, the
    // item goes directly into the menu, and its position is relative to the menu's origin.
    MenuItem* addItem(const std::string& name, const Point& position, Node* parent = nullptr) {
        MenuItem* item = MenuItem::create([this, name](MenuItem*) { ++m_calls[name]; });
        item->setContentSize(kItemSize);
        item->setPosition(position);
        (parent ? parent : m_menu)->addChild(item);
        return item;
    }

    // Points are in GL coordinates; the dispatcher takes view coordinates (origin top-left).
    static void begin(const Point& p, int id = 1) { dispatcher()->handleTouchesBegin(id, p.x, kView - p.y); }
    // The dispatcher takes moves and cancels as arrays of touches, so a single touch is passed as
    // pointers to one id, one x and one y.
    static void move(const Point& p, int id = 1) {
        const float x = p.x, y = kView - p.y;
        dispatcher()->handleTouchesMove(1, &id, &x, &y);
    }
    static void end(const Point& p, int id = 1) { dispatcher()->handleTouchesEnd(id, p.x, kView - p.y); }
    static void cancel(const Point& p, int id = 1) {
        const float x = p.x, y = kView - p.y;
        dispatcher()->handleTouchesCancel(1, &id, &x, &y);
    }
    void tap(const Point& p) {
        begin(p);
        end(p);
    }

    Scene* m_scene = nullptr;  // retained
    Menu* m_menu = nullptr;
    MenuItem* m_itemA = nullptr;
    MenuItem* m_itemB = nullptr;
    // Activations by item name. Reading with [] creates a missing entry as 0, so an item that was
    // never activated compares equal to 0.
    std::map<std::string, int> m_calls;
    Underneath m_underneath;
};

// Plays each row as one complete touch on the same menu. An item fires only if the last begin or
// move was on it and the finger also lifts on it: begin on A, move to B and end on B fires B,
// while the same touch without the move fires neither.
TEST_F(MenuTest, TheItemUnderTheLiftedFingerIsActivatedOnce) {
    enum Kind { Begin, Move, End, Cancel };
    struct Step {
        Kind kind;
        Point at;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int callsA;
        int callsB;
        // Disables A before the first step, not during the touch.
        bool disableA;
    };
    // The near-edge row uses (81, 131) and (119, 149), one unit inside opposite corners of A's box
    // of x 80..120, y 130..150.
    const Case cases[] = {
        {"tap inside", {{Begin, kA}, {End, kA}}, 1, 0, false},
        {"tap outside", {{Begin, kNowhere}, {End, kNowhere}}, 0, 0, false},
        {"tap near the edge", {{Begin, Point(81, 131)}, {End, Point(119, 149)}}, 1, 0, false},
        {"moved out", {{Begin, kA}, {Move, kNowhere}, {End, kNowhere}}, 0, 0, false},
        {"moved out and back", {{Begin, kA}, {Move, kNowhere}, {Move, kA}, {End, kA}}, 1, 0, false},
        {"lifted elsewhere without moving", {{Begin, kA}, {End, kNowhere}}, 0, 0, false},
        {"lifted on another item without moving", {{Begin, kA}, {End, kB}}, 0, 0, false},
        {"slid onto another item", {{Begin, kA}, {Move, kB}, {End, kB}}, 0, 1, false},
        {"cancelled", {{Begin, kA}, {Cancel, kA}}, 0, 0, false},
        {"disabled item", {{Begin, kA}, {End, kA}}, 0, 0, true},
        {"slid onto a disabled item", {{Begin, kB}, {Move, kA}, {End, kA}}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        // Set for each row, in both directions, because the rows share one item and a disabled A
        // would otherwise carry over into the next row.
        m_itemA->setEnabled(!c.disableA);
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Begin: begin(step.at); break;
                case Move: move(step.at); break;
                case End: end(step.at); break;
                case Cancel: cancel(step.at); break;
            }
        }
        EXPECT_EQ(m_calls["A"], c.callsA);
        EXPECT_EQ(m_calls["B"], c.callsB);
        // However the touch ended, nothing may stay selected; this also means that the next row
        // starts from a clean menu.
        EXPECT_EQ(m_menu->getSelectedItem(), nullptr);
        EXPECT_FALSE(m_itemA->isSelected());
        EXPECT_FALSE(m_itemB->isSelected());
    }
}

// Checks the states in the middle of a touch, which the table above cannot see: leaving an item
// unselects it at once, and the same touch can select another item or come back to the first.
TEST_F(MenuTest, SelectionFollowsTheFinger) {
    begin(kA);
    EXPECT_TRUE(m_itemA->isSelected());
    EXPECT_EQ(m_menu->getSelectedItem(), m_itemA);
    move(kNowhere);
    EXPECT_FALSE(m_itemA->isSelected());
    EXPECT_EQ(m_menu->getSelectedItem(), nullptr);
    move(kB);
    EXPECT_TRUE(m_itemB->isSelected());
    move(kA);
    EXPECT_FALSE(m_itemB->isSelected());
    EXPECT_TRUE(m_itemA->isSelected());
    end(kA);
    EXPECT_FALSE(m_itemA->isSelected());
}

TEST_F(MenuTest, TouchesOnItemsAreSwallowedAndOthersPassOn) {
    // At priority 0 this delegate is asked after the menu, so its count shows exactly which
    // touches the menu left alone. Each tap adds at most one, since only beginnings are counted.
    dispatcher()->addTargetedDelegate(&m_underneath, 0, true);
    tap(kA);
    EXPECT_EQ(m_underneath.began, 0);
    tap(kNowhere);
    EXPECT_EQ(m_underneath.began, 1);
    m_itemA->setEnabled(false);
    tap(kA);
    EXPECT_EQ(m_underneath.began, 2) << "a disabled item does not take the touch";
    m_itemA->setEnabled(true);
    m_menu->setEnabled(false);
    tap(kA);
    EXPECT_EQ(m_underneath.began, 3);
    m_menu->setEnabled(true);
    // Hides the scene, not the menu itself, so the menu has to take the visibility of its
    // ancestors into account.
    m_scene->setVisible(false);
    tap(kA);
    EXPECT_EQ(m_underneath.began, 4) << "a hidden menu takes no touches";
    // A was tapped four times, but only the first tap found the item and the menu enabled and
    // visible.
    EXPECT_EQ(m_calls["A"], 1);
}

// The second finger goes down and up on B while the first still holds A. It must neither activate
// B nor disturb the first finger's selection, which still fires A when lifted.
TEST_F(MenuTest, OneFingerAtATime) {
    begin(kA, 1);
    begin(kB, 2);
    end(kB, 2);
    end(kA, 1);
    EXPECT_EQ(m_calls["A"], 1);
    EXPECT_EQ(m_calls["B"], 0);
}

// The three items overlap at the tapped point: front spans x 90..130, A 80..120 and back 70..110,
// all containing x 100. Back is added last, so picking by order of arrival instead of z would give
// the wrong item.
TEST_F(MenuTest, TheFrontMostVisibleItemIsHit) {
    MenuItem* front = addItem("front", Point(10, 40));
    front->setZOrder(5);
    MenuItem* back = addItem("back", Point(-10, 40));
    back->setZOrder(-5);
    tap(kA);
    EXPECT_EQ(m_calls["front"], 1);
    EXPECT_EQ(m_calls["A"], 0);
    front->setVisible(false);
    tap(kA);
    EXPECT_EQ(m_calls["A"], 1) << "then A, above the item behind it";
    EXPECT_EQ(m_calls["back"], 0);
}

TEST_F(MenuTest, ItemsAreHitInWorldSpace) {
    // The menu's origin moves to (50, 50) and A doubles about its centre: A spans x 10..90, y 70..110.
    m_menu->setPosition(Point(50, 50));
    m_itemA->setScale(2);
    // (85, 105) is inside only because of the scale: unscaled, A would span x 30..70, y 80..100.
    // Next, (95, 105) misses the right edge at 90, and kA at y 140 lies above the top at 110.
    tap(Point(85, 105));
    EXPECT_EQ(m_calls["A"], 1);
    tap(Point(95, 105));
    tap(kA);
    EXPECT_EQ(m_calls["A"], 1) << "outside it, and its old place";
}

TEST_F(MenuTest, LeavingTheSceneStopsTheMenu) {
    dispatcher()->addTargetedDelegate(&m_underneath, 0, true);
    begin(kA);
    // Leaving in the middle of a touch drops the selection, so the end that follows activates
    // nothing.
    m_scene->onExit();
    end(kA);
    EXPECT_EQ(m_calls["A"], 0);
    EXPECT_FALSE(m_itemA->isSelected());
    tap(kA);
    // Only the tap after the exit got through; the first beginning was swallowed by the menu,
    // which was still running.
    EXPECT_EQ(m_underneath.began, 1);

    m_scene->onEnter();
    tap(kA);
    EXPECT_EQ(m_calls["A"], 1);
    EXPECT_EQ(m_underneath.began, 1);
}

TEST_F(MenuTest, ACallbackMayRemoveTheMenu) {
    int calls = 0;
    m_itemA->setCallback([this, &calls](MenuItem*) {
        ++calls;
        m_menu->removeFromParentAndCleanup();  // the scene held the last reference
    });
    // Drops the pool's references, leaving the scene's as the last one to the menu. Without this
    // the pool would keep the menu alive through the callback, and the test would not cover a menu
    // destroyed while it handles a touch. From the tap on, m_menu and m_itemA must not be used.
    AutoreleasePool::shared().drain();
    tap(kA);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m_scene->getChildrenCount(), 0u);
    dispatcher()->addTargetedDelegate(&m_underneath, 0, true);
    tap(kA);
    EXPECT_EQ(m_underneath.began, 1);
}

// The items differ in size, anchor and scale, so spacing by positions or unscaled sizes would
// fail. Vertically the boxes are 20, 30 and 10 * 2 = 20 high; with two gaps of 7 that makes 84,
// running from 42 down to -42. Horizontally the widths 40, 60 and 40 make 154, running from -77 to
// 77.
TEST(MenuLayoutTest, AlignmentStacksItemBoxesPaddingApartAroundTheOrigin) {
    struct Item {
        Size size;
        Point anchor;
        float scale;
    };
    const std::vector<Item> items = {
        {Size(40, 20), Point(0.5f, 0.5f), 1},
        {Size(60, 30), Point(0, 0), 1},
        {Size(20, 10), Point(1, 0.25f), 2},
    };
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        Menu* menu = Menu::create();
        for (const Item& shape : items) {
            MenuItem* item = MenuItem::create();
            item->setContentSize(shape.size);
            item->setAnchorPoint(shape.anchor);
            item->setScale(shape.scale);
            menu->addChild(item);
        }
        const float padding = 7;
        vertical ? menu->alignItemsVertically(padding) : menu->alignItemsHorizontally(padding);
        const std::vector<Node*>& children = menu->getChildren();
        float total = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            const Rect box = children[i]->boundingBox();
            // Each box is centred across the stacking direction.
            EXPECT_FLOAT_EQ(vertical ? box.midX() : box.midY(), 0);
            if (i > 0) {
                const Rect previous = children[i - 1]->boundingBox();
                EXPECT_FLOAT_EQ(vertical ? previous.minY() - box.maxY() : box.minX() - previous.maxX(), padding);
            }
            total += vertical ? box.size.height : box.size.width;
        }
        // Three items have two gaps between them.
        total += padding * 2;
        const Rect first = children.front()->boundingBox();
        const Rect last = children.back()->boundingBox();
        EXPECT_FLOAT_EQ(vertical ? first.maxY() : first.minX(), vertical ? total / 2 : -total / 2);
        EXPECT_FLOAT_EQ(vertical ? last.minY() : last.maxX(), vertical ? -total / 2 : total / 2);
    }
}

// Plain coloured sprites of a given size stand in for images.
Sprite* block(float w, float h) {
    Sprite* sprite = Sprite::create();
    sprite->setTextureRect(Rect(0, 0, w, h));
    return sprite;
}

TEST(MenuItemImageTest, ShowsTheImageOfItsState) {
    Sprite* normal = block(30, 12);
    Sprite* selected = block(30, 12);
    Sprite* disabled = block(30, 12);
    MenuItemImage* item = MenuItemImage::createWithSprites(normal, selected, disabled);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getContentSize(), Size(30, 12));
    // Joins the names of all visible sprites, so two images showing at once, or none, fail the
    // comparison as well.
    auto shown = [&]() -> std::string {
        std::string out;
        if (normal->isVisible()) out += "normal";
        if (selected->isVisible()) out += "selected";
        if (disabled->isVisible()) out += "disabled";
        return out;
    };
    EXPECT_EQ(shown(), "normal");
    item->selected();
    EXPECT_EQ(shown(), "selected");
    // Disabling hides the selected image but does not clear the selection, which shows again as
    // soon as the item is enabled.
    item->setEnabled(false);
    EXPECT_EQ(shown(), "disabled");
    item->setEnabled(true);
    EXPECT_EQ(shown(), "selected");
    item->unselected();
    EXPECT_EQ(shown(), "normal");

    Sprite* onlyNormal = block(10, 10);
    MenuItemImage* plain = MenuItemImage::createWithSprites(onlyNormal, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    plain->selected();
    plain->setEnabled(false);
    EXPECT_TRUE(onlyNormal->isVisible()) << "missing state images fall back to the normal one";

    // The normal image is the one that cannot be left out, as the others fall back to it.
    EXPECT_EQ(MenuItemImage::createWithSprites(nullptr, selected, nullptr), nullptr);
    AutoreleasePool::shared().drain();
}

TEST(MenuItemImageTest, AMissingImageFileFailsTheItem) {
    EXPECT_EQ(MenuItemImage::create("/nonexistent/normal.png", ""), nullptr);
    EXPECT_EQ(MenuItemImage::create("", ""), nullptr);
    AutoreleasePool::shared().drain();
}

class MenuItemLabelTest : public testing::GLTest {};

TEST_F(MenuItemLabelTest, GreysWhileDisabledAndGrowsWhileSelected) {
    LabelTTF* label = LabelTTF::create("Play", "DejaVu Sans", 20);
    ASSERT_NE(label, nullptr);
    // Set before the item is created, so the item has to bring back this colour, not a default
    // one, when it is enabled again.
    label->setColor(Color3B(200, 100, 0));
    MenuItemLabel* item = MenuItemLabel::create(label);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getContentSize(), label->getContentSize());

    item->selected();
    EXPECT_FLOAT_EQ(label->getScale(), MenuItemLabel::kSelectedScale);
    EXPECT_EQ(item->getContentSize(), label->getContentSize()) << "the hit area stays";
    item->unselected();
    EXPECT_FLOAT_EQ(label->getScale(), 1);

    item->setEnabled(false);
    EXPECT_EQ(label->getColor(), item->getDisabledColor());
    item->selected();
    EXPECT_FLOAT_EQ(label->getScale(), 1) << "a disabled item does not react";
    item->setEnabled(true);
    EXPECT_EQ(label->getColor(), Color3B(200, 100, 0));

    // The text is changed on the label directly, and updateSizeFromLabel then brings the item's
    // hit area in line with it.
    label->setString("Play again");
    item->updateSizeFromLabel();
    EXPECT_EQ(item->getContentSize(), label->getContentSize());
}

}  // namespace
}  // namespace engine
