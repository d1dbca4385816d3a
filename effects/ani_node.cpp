// AniNode: keyframe entries built into action sequences on sprite children, advanced only by step.
#include "effects/ani_node.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/small_actions.h"
#include "engine/actions_ease.h"
#include "engine/actions_interval.h"
#include "engine/log.h"
#include "engine/sprite.h"

namespace effects {

using engine::FiniteTimeAction;
using engine::Point;

namespace {

// One step: a delay of its duration alongside whatever the step animates, eased as it asks.
engine::ActionInterval* buildStep(const KeyframeStep& step, Point& moveTarget, Point& scaleTarget) {
    std::vector<FiniteTimeAction*> group{engine::DelayTime::create(step.duration)};
    if (step.x || step.y) {
        if (step.x) moveTarget.x = *step.x;
        if (step.y) moveTarget.y = *step.y;
        group.push_back(engine::MoveTo::create(step.duration, moveTarget));
    }
    if (step.scaleX || step.scaleY) {
        if (step.scaleX) scaleTarget.x = *step.scaleX;
        if (step.scaleY) scaleTarget.y = *step.scaleY;
        group.push_back(engine::ScaleTo::create(step.duration, scaleTarget.x, scaleTarget.y));
    }
    if (step.rotation) group.push_back(engine::RotateTo::create(step.duration, *step.rotation));
    if (step.alpha) group.push_back(engine::FadeTo::create(step.duration, keyframeOpacity(*step.alpha)));
    engine::ActionInterval* action =
        group.size() == 1 ? static_cast<engine::ActionInterval*>(group[0]) : engine::Spawn::create(group);
    if (step.easing == 0) return action;
    const float rate = std::min(2 * std::fabs(step.easing), std::numeric_limits<float>::max());
    if (step.easing < 0) return engine::EaseIn::create(action, rate);
    return engine::EaseOut::create(action, rate);
}

engine::Action* buildSequence(const KeyframeEntry& entry) {
    const KeyframeSource& source = entry.source;
    std::vector<FiniteTimeAction*> actions{
        SetPropsAction::action(Point(source.x, source.y), source.rotation, source.scaleX, source.scaleY,
                               Point(source.anchorX, source.anchorY), source.skewX, source.skewY, 255)};
    Point moveTarget(source.x, source.y);
    Point scaleTarget(source.scaleX, source.scaleY);
    for (const KeyframeStep& step : entry.steps) actions.push_back(buildStep(step, moveTarget, scaleTarget));
    engine::Sequence* sequence = engine::Sequence::create(actions);
    if (!sequence) return nullptr;
    if (entry.repeatForever) return engine::RepeatForever::create(sequence);
    return sequence;
}

}  // namespace

AniNode* AniNode::create() { return engine::createAutoreleased<AniNode>(); }

AniNode* AniNode::aniNodeFromFile(const std::string& file) {
    AniNode* node = create();
    if (!node || !node->initAniNodeFromFile(file)) return nullptr;
    return node;
}

AniNode::~AniNode() {
    // The node's children go with it; only the holds are given back.
    for (auto& kept : m_sequences) {
        if (kept.second.sprite) kept.second.sprite->release();
        kept.second.sequence->release();
    }
}

void AniNode::clearSequences() {
    for (auto& kept : m_sequences) {
        if (engine::Sprite* sprite = kept.second.sprite) {
            // A sprite a script has moved elsewhere stays where it is.
            if (sprite->getParent() == this) sprite->removeFromParentAndCleanup(true);
            sprite->release();
        }
        kept.second.sequence->release();
    }
    m_sequences.clear();
}

AniNode* AniNode::initAniNodeFromFile(const std::string& file) {
    std::vector<KeyframeEntry> entries;
    std::string error;
    if (!loadKeyframeFile(file, entries, error)) {
        engine::log("AniNode: %s", error.c_str());
        clearSequences();
        return nullptr;
    }
    initWithEntries(entries);
    return this;
}

void AniNode::initWithEntries(const std::vector<KeyframeEntry>& entries) {
    clearSequences();
    for (const KeyframeEntry& entry : entries) {
        const std::string& name = entry.source.name;
        // The first entry of a name keeps it; later ones are not built.
        if (m_sequences.count(name)) {
            engine::log("AniNode: a second entry named \"%s\" is left out", name.c_str());
            continue;
        }
        engine::Action* sequence = buildSequence(entry);
        if (!sequence) continue;
        Kept kept;
        kept.sequence = sequence;
        sequence->retain();
        if (!entry.source.sprite.empty()) {
            kept.sprite = engine::Sprite::create(entry.source.sprite);
            if (kept.sprite) {
                kept.sprite->retain();
                addChild(kept.sprite);
                sequence->startWithTarget(kept.sprite);
                // The first step of an engine action only starts its clock: spend it here, which also puts
                // the sprite at its start state, so that every later step(dt) moves dt seconds.
                sequence->step(0);
            } else {
                engine::log("AniNode: cannot load the image %s of \"%s\"", entry.source.sprite.c_str(), name.c_str());
            }
        }
        m_sequences.emplace(name, kept);
    }
}

void AniNode::step(float dt) {
    if (!(dt > 0) || !std::isfinite(dt)) dt = 0;
    for (auto& kept : m_sequences) {
        // A sequence without a sprite was never started: there is nothing for it to move.
        if (!kept.second.sprite || kept.second.sequence->isDone()) continue;
        kept.second.sequence->step(dt);
    }
}

engine::Action* AniNode::getSequence(const std::string& name) const {
    const auto found = m_sequences.find(name);
    return found == m_sequences.end() ? nullptr : found->second.sequence;
}

engine::Sprite* AniNode::getSprite(const std::string& name) const {
    const auto found = m_sequences.find(name);
    return found == m_sequences.end() ? nullptr : found->second.sprite;
}

}  // namespace effects
