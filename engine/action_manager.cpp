// The action manager: per-target action lists, stepped once per frame.
#include "engine/action_manager.h"

#include <algorithm>

#include "engine/action.h"
#include "engine/log.h"
#include "engine/node.h"

namespace engine {

// The manager comes back autoreleased, so a caller that wants to keep it must retain it.
ActionManager* ActionManager::create() {
    auto* manager = new ActionManager();
    manager->autorelease();
    return manager;
}

ActionManager::~ActionManager() {
    // Detach first: releasing a target may run a destructor that calls back in.
    std::vector<TargetActions*> targets;
    targets.swap(m_targets);
    // With both containers empty, a lookup or removal that arrives from a destructor below finds
    // no entry and leaves the ones being freed alone.
    m_byTarget.clear();
    for (TargetActions* entry : targets) {
        for (Action* action : entry->actions) action->release();
        entry->target->release();
        delete entry;
    }
}

// Yields nullptr for a target without actions. A null target is not found either, since addAction
// refuses to register one.
ActionManager::TargetActions* ActionManager::find(Node* target) const {
    auto it = m_byTarget.find(target);
    return it == m_byTarget.end() ? nullptr : it->second;
}

void ActionManager::addAction(Action* action, Node* target, bool paused) {
    if (!action || !target) {
        log("ActionManager::addAction: %s", action ? "null target" : "null action");
        return;
    }
    TargetActions* entry = find(target);
    if (!entry) {
        entry = new TargetActions();
        entry->target = target;
        entry->paused = paused;
        target->retain();
        m_targets.push_back(entry);
        m_byTarget[target] = entry;
    }
    if (std::find(entry->actions.begin(), entry->actions.end(), action) != entry->actions.end()) {
        log("ActionManager::addAction: the action already runs on this target");
        return;
    }
    action->retain();
    entry->actions.push_back(action);
    // Noted so that stepTarget passes over the action until the next update, even when its
    // target's turn is still to come.
    if (m_updating) m_addedDuringUpdate.push_back(action);
    // Started last, once the lists are complete, because startWithTarget is virtual and an
    // override may call back into the manager.
    action->startWithTarget(target);
}

void ActionManager::update(float dt) {
    // A nested walk would overwrite m_currentIndex and m_current, which the outer one still relies
    // on.
    if (m_updating) {
        log("ActionManager::update: called from inside an update; ignored");
        return;
    }
    m_updating = true;
    // Targets removed at once during this walk adjust m_currentIndex.
    for (m_currentIndex = 0; m_currentIndex < static_cast<long>(m_targets.size());) {
        // Targets appended during the walk are reached too, but their actions are in
        // m_addedDuringUpdate and so wait for the next update.
        TargetActions* entry = m_targets[static_cast<size_t>(m_currentIndex)];
        m_current = entry;
        m_currentTargetSalvaged = false;
        // An entry that loses its last action during its turn is deleted only here, so its
        // reference keeps the target alive while its actions run.
        if (!entry->paused) stepTarget(entry, dt);
        m_current = nullptr;
        // Both tests are needed: an action may remove the target's last action and then add
        // another, in which case the target keeps its place.
        if (m_currentTargetSalvaged && entry->actions.empty()) {
            deleteTargetNow(entry);  // it is at m_currentIndex; the next one moves into place
        } else {
            ++m_currentIndex;
        }
    }
    m_currentIndex = -1;
    m_currentTargetSalvaged = false;
    m_addedDuringUpdate.clear();
    m_updating = false;
}

// Runs one target's turn. While it lasts, entry equals m_current, so deleteTargetIfEmpty only
// raises a flag and entry stays valid through the callbacks below.
void ActionManager::stepTarget(TargetActions* entry, float dt) {
    // removeActionAt moves currentIndex back when it removes an action at or before it.
    for (entry->currentIndex = 0; entry->currentIndex < static_cast<int>(entry->actions.size());
         ++entry->currentIndex) {
        Action* action = entry->actions[static_cast<size_t>(entry->currentIndex)];
        if (wasAddedDuringUpdate(action)) continue;
        action->retain();  // survives being removed by its own step
        entry->currentAction = action;
        entry->currentActionSalvaged = false;
        action->step(dt);
        if (!entry->currentActionSalvaged && action->isDone()) {
            action->stop();
            // stop() may itself have removed the action.
            if (!entry->currentActionSalvaged) {
                // currentIndex is read again here because step() or stop() may have removed
                // earlier actions and shifted this one down.
                removeActionAt(entry, static_cast<size_t>(entry->currentIndex));
                deleteTargetIfEmpty(entry);
            }
        }
        entry->currentAction = nullptr;
        entry->currentActionSalvaged = false;
        action->release();
        if (entry->paused) break;  // paused by one of its own actions
    }
    entry->currentIndex = -1;
}

bool ActionManager::wasAddedDuringUpdate(const Action* action) const {
    return !m_addedDuringUpdate.empty() &&
           std::find(m_addedDuringUpdate.begin(), m_addedDuringUpdate.end(), action) != m_addedDuringUpdate.end();
}

// The list does not retain its actions, so an action has to leave it before the manager gives up
// its reference.
void ActionManager::forgetAdded(const Action* action) {
    if (m_addedDuringUpdate.empty()) return;
    auto it = std::find(m_addedDuringUpdate.begin(), m_addedDuringUpdate.end(), action);
    if (it != m_addedDuringUpdate.end()) m_addedDuringUpdate.erase(it);
}

void ActionManager::removeActionAt(TargetActions* entry, size_t index) {
    Action* action = entry->actions[index];
    entry->actions.erase(entry->actions.begin() + static_cast<long>(index));
    // Keeps the loop in stepTarget on course. With currentIndex 2, removing index 0 gives 1, and
    // the loop's increment leads to 2, where the action formerly at 3 now sits. Removing index 2
    // itself works the same way. Outside a turn currentIndex is -1 and stays so.
    if (entry->currentIndex >= 0 && static_cast<int>(index) <= entry->currentIndex) --entry->currentIndex;
    if (action == entry->currentAction) entry->currentActionSalvaged = true;
    forgetAdded(action);
    action->release();  // the action being stepped is still held by update
}

// The target whose turn is running is only marked, since stepTarget still uses its entry; update()
// deletes it after the turn. Other targets go at once.
void ActionManager::deleteTargetIfEmpty(TargetActions* entry) {
    if (!entry->actions.empty()) return;
    if (entry == m_current) {
        m_currentTargetSalvaged = true;
    } else {
        deleteTargetNow(entry);
    }
}

void ActionManager::deleteTargetNow(TargetActions* entry) {
    auto it = std::find(m_targets.begin(), m_targets.end(), entry);
    if (it == m_targets.end()) return;
    const long index = it - m_targets.begin();
    m_targets.erase(it);
    // With the walk at index 3, deleting entry 1 moves the current entry to 2, and the index
    // follows. When update() deletes the entry at m_currentIndex the two are equal and nothing
    // changes. Outside an update the index is -1, below any position.
    if (index < m_currentIndex) --m_currentIndex;
    m_byTarget.erase(entry->target);
    // The entry is unlinked and freed before the releases, because a destructor they run may call
    // back in and must not find it.
    std::vector<Action*> actions;
    actions.swap(entry->actions);
    Node* target = entry->target;
    delete entry;
    for (Action* action : actions) action->release();
    target->release();
}

void ActionManager::removeAllActionsFromTarget(Node* target) {
    TargetActions* entry = find(target);
    if (!entry) return;
    std::vector<Action*> removed;
    // Emptying the list first lets the flags and indices be settled while the removed actions
    // still exist. Once deleteTargetIfEmpty has run, entry may be gone, so only this local list is
    // used.
    removed.swap(entry->actions);
    for (Action* action : removed) {
        if (action == entry->currentAction) entry->currentActionSalvaged = true;
        forgetAdded(action);
    }
    // The turn's loop over this target steps on to index 0: whatever is added from now on.
    if (entry->currentIndex >= 0) entry->currentIndex = -1;
    deleteTargetIfEmpty(entry);
    // Last: releasing an action may destroy objects whose destructors call back in.
    for (Action* action : removed) action->release();
}

void ActionManager::removeAllActions() {
    // Works from a retained copy, because each removal can shrink m_targets and drop the manager's
    // reference to the node.
    std::vector<Node*> targets;
    for (const TargetActions* entry : m_targets) targets.push_back(entry->target);
    for (Node* target : targets) target->retain();
    for (Node* target : targets) removeAllActionsFromTarget(target);
    for (Node* target : targets) target->release();
}

void ActionManager::removeAction(Action* action) {
    if (!action) return;
    // The original target is used so that an action can still be removed from within its own
    // stop(), after m_target has been cleared.
    TargetActions* entry = find(action->getOriginalTarget());
    if (!entry) return;
    auto it = std::find(entry->actions.begin(), entry->actions.end(), action);
    if (it == entry->actions.end()) return;
    removeActionAt(entry, static_cast<size_t>(it - entry->actions.begin()));
    deleteTargetIfEmpty(entry);
}

void ActionManager::removeActionByTag(int tag, Node* target) {
    TargetActions* entry = find(target);
    if (!entry) return;
    // Only the first match in the list goes; later actions with the same tag stay. The return
    // matters, because entry may already be deleted.
    for (size_t i = 0; i < entry->actions.size(); ++i) {
        if (entry->actions[i]->getTag() == tag) {
            removeActionAt(entry, i);
            deleteTargetIfEmpty(entry);
            return;
        }
    }
}

Action* ActionManager::getActionByTag(int tag, Node* target) const {
    const TargetActions* entry = find(target);
    if (!entry) return nullptr;
    for (Action* action : entry->actions) {
        if (action->getTag() == tag) return action;
    }
    return nullptr;
}

// Paused actions and those added during the current update count as well.
size_t ActionManager::numberOfRunningActionsInTarget(Node* target) const {
    const TargetActions* entry = find(target);
    return entry ? entry->actions.size() : 0;
}

// Without an entry this does nothing and is not remembered: a first action added later takes its
// own paused argument.
void ActionManager::pauseTarget(Node* target) {
    if (TargetActions* entry = find(target)) entry->paused = true;
}

void ActionManager::resumeTarget(Node* target) {
    if (TargetActions* entry = find(target)) entry->paused = false;
}

}  // namespace engine
