// The small actions of the effects, run by an action manager: transform at once, texture swap, and the
// show, hide and emission switches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "effects/small_actions.h"
#include "engine/action_manager.h"
#include "engine/actions_interval.h"
#include "engine/gl_test_fixture.h"
#include "engine/file_test_support.h"
#include "engine/node.h"
#include "engine/particle_system.h"
#include "engine/sprite.h"
#include "engine/sprite_test_support.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"

namespace effects {
namespace {

using engine::Node;
using engine::Point;

// Each test holds its nodes and drives one action manager by hand, so time passes just when run or
// step says so. The manager is shared by all actions of a test: an update moves every action still
// running, not only the one added last.
class SmallActionsTest : public engine::testing::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        m_manager = engine::ActionManager::create();
        // The fixture's own reference, given back by releaseAndClear in TearDown. The two must
        // stay paired.
        m_manager->retain();
    }
    void TearDown() override {
        // The manager goes before the nodes, so the targets of actions still in it are alive while
        // it is dropped.
        engine::releaseAndClear(m_manager);
        for (Node* node : m_nodes) node->release();
        // The cache is shared between tests. Without this, the image loaded in the swap test would
        // stay cached under its temporary path.
        engine::TextureCache::getInstance()->removeAllTextures();
        GLTest::TearDown();
    }
    // A node the test holds.
    template <typename T>
    T* hold(T* node) {
        // The pointer comes back in its own type, so a sprite can still be asked for its texture,
        // while m_nodes keeps it as a plain Node with the one reference TearDown releases.
        node->retain();
        m_nodes.push_back(node);
        return node;
    }
    // Adds the action, then plays one update for each entry of dts. A leading 0 gives the action
    // an update in which no time passes, which is enough for the instant ones to take effect and
    // end.
    void run(engine::Action* action, Node* target, const std::vector<float>& dts) {
        m_manager->addAction(action, target, false);
        for (float dt : dts) m_manager->update(dt);
    }
    void step(float dt) { m_manager->update(dt); }

    engine::ActionManager* m_manager = nullptr;
    std::vector<Node*> m_nodes;
};

TEST_F(SmallActionsTest, SwitchesActOnlyAtTheEndOfTheirTime) {
    struct Case {
        const char* name;
        bool visibleBefore;
        // A maker rather than an action, so the action is created just before it runs and not
        // while the table is built.
        std::function<engine::Action*()> make;
    };
    const Case cases[] = {
        {"show after", false, [] { return ShowAfter::actionWithDuration(0.5f); }},
        {"hide after", true, [] { return HideAfter::actionWithDuration(0.5f); }},
        {"show after, cloned", false, [] { return ShowAfter::actionWithDuration(0.5f)->clone(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node* node = hold(Node::create());
        node->setVisible(c.visibleBefore);
        run(c.make(), node, {0, 0.2f, 0.29f});
        EXPECT_EQ(node->isVisible(), c.visibleBefore);  // 0.49 s of 0.5
        step(0.01f);
        EXPECT_EQ(node->isVisible(), !c.visibleBefore);
        // Reaching the full time also ends the action and takes it off the node, so nothing is
        // left running when the next case uses the same manager.
        EXPECT_EQ(m_manager->numberOfRunningActionsInTarget(node), 0u);
    }
}

TEST_F(SmallActionsTest, SetPropsSetsTheWholeTransformAndTheOpacityWhereThereIsOne) {
    // The values all differ, so two arguments stored in each other's place would show up in a
    // getter below.
    SetPropsAction* props = SetPropsAction::action(Point(3, 4), 30, 2, 0.5f, Point(0.25f, 0.75f), 10, -5, 99);
    Node* plain = hold(Node::create());
    engine::Sprite* sprite = hold(engine::Sprite::create());
    for (Node* node : {plain, static_cast<Node*>(sprite)}) {
        SCOPED_TRACE(node == plain ? "plain node, no opacity" : "sprite");
        // Clones run here, which shows that a copy carries every value and leaves props itself
        // unused for the adapted run at the end.
        run(props->clone(), node, {0});
        EXPECT_EQ(node->getPosition(), Point(3, 4));
        EXPECT_EQ(node->getRotation(), 30);
        EXPECT_EQ(node->getScaleX(), 2);
        EXPECT_EQ(node->getScaleY(), 0.5f);
        EXPECT_EQ(node->getAnchorPoint(), Point(0.25f, 0.75f));
        EXPECT_EQ(node->getSkewX(), 10);
        EXPECT_EQ(node->getSkewY(), -5);
    }
    EXPECT_EQ(sprite->getOpacity(), 99);

    // Adapted before it runs.
    props->setPosition(Point(-1, -2));
    props->setScaleX(3);
    props->setScaleY(4);
    props->setAnchorPoint(Point(1, 1));
    run(props, plain, {0});
    EXPECT_EQ(plain->getPosition(), Point(-1, -2));
    EXPECT_EQ(plain->getScaleX(), 3);
    EXPECT_EQ(plain->getScaleY(), 4);
    EXPECT_EQ(plain->getAnchorPoint(), Point(1, 1));
}

TEST_F(SmallActionsTest, ChangeTextureTakesTheWholeImageOrChangesNothing) {
    engine::testing::TempFolder folder;
    const std::string file = folder.file("swap.png");
    {
        // The image lives just for this block; the saved file is what the actions load. Its sides
        // differ, 6 by 10, so a swapped width and height would be noticed.
        engine::testing::Owned<engine::Image> image(
            engine::testing::makeImage(engine::testing::quadrantPicture(6, 10), false));
        ASSERT_TRUE(image->saveToFile(file));
    }
    engine::testing::Owned<engine::Texture2D> original(
        engine::testing::makeTexture(engine::testing::quadrantPicture(16, 16)));
    // The sprite shows a 4 by 4 part of a 16 by 16 texture. A failed load must keep that part, and
    // a successful one must replace it with the full size of the new image.
    engine::Sprite* sprite = hold(engine::Sprite::createWithTexture(original.get(), engine::Rect(2, 2, 4, 4)));

    run(ActionChangeTexture::actionWithFile(folder.file("missing.png")), sprite, {0});
    EXPECT_EQ(sprite->getTexture(), original.get());
    EXPECT_EQ(sprite->getTextureRect(), engine::Rect(2, 2, 4, 4));

    run(ActionChangeTexture::actionWithFile(file)->clone(), sprite, {0});
    ASSERT_NE(sprite->getTexture(), original.get());
    EXPECT_EQ(sprite->getTexture(), engine::TextureCache::getInstance()->textureForKey(file));
    EXPECT_EQ(sprite->getTextureRect(), engine::Rect(0, 0, 6, 10));
    EXPECT_EQ(sprite->getContentSize(), engine::Size(6, 10));

    // A node that is not a sprite is left alone.
    Node* plain = hold(Node::create());
    run(ActionChangeTexture::actionWithFile(file), plain, {0});
    EXPECT_EQ(plain->getContentSize(), engine::Size());
}

TEST_F(SmallActionsTest, EmissionSwitchesActOnParticleSystemsOnly) {
    engine::ParticleSystem* system = hold(engine::ParticleSystem::createWithTotalParticles(10));
    run(Emitter::action(false), system, {0});
    EXPECT_FALSE(system->isEmitterEnabled());
    run(Emitter::action(true)->clone(), system, {0});
    EXPECT_TRUE(system->isEmitterEnabled());

    // The emitter was left on by the run before, so it still being on after 0.9 s shows the switch
    // waiting; the last 0.1 s completes its second.
    run(EmitterAfter::actionWithDuration(1, false), system, {0, 0.9f});
    EXPECT_TRUE(system->isEmitterEnabled());
    step(0.1f);
    EXPECT_FALSE(system->isEmitterEnabled());

    Node* plain = hold(Node::create());
    // A plain node has no emitter to switch. Both actions must still finish within the single
    // update of 0 s, or the sequence would hang on the node.
    run(engine::Sequence::create(Emitter::action(false), EmitterAfter::actionWithDuration(0, true)), plain, {0});
    EXPECT_EQ(m_manager->numberOfRunningActionsInTarget(plain), 0u);
}

}  // namespace
}  // namespace effects
