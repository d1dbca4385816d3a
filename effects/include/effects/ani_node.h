// AniNode: a node that plays a keyframe animation file. Each entry with an image becomes a sprite child
// with its own action sequence; the node keeps the sequences by name and only moves them when step is called.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "effects/keyframe_file.h"
#include "engine/node.h"

namespace engine {
class Action;
class Sprite;
}  // namespace engine

namespace effects {

class AniNode : public engine::Node {
public:
    // An empty node (autoreleased).
    static AniNode* create();
    // Autoreleased; nullptr when the file cannot be read or holds no list of entries.
    static AniNode* aniNodeFromFile(const std::string& file);
    // Replaces what the node played before. Returns this node, or nullptr (with a log line) when the file
    // cannot be read or holds no list of entries; the node is then empty.
    AniNode* initAniNodeFromFile(const std::string& file);
    // The same from entries already read.
    void initWithEntries(const std::vector<KeyframeEntry>& entries);

    // Advances every kept sequence that plays on a sprite by dt seconds, in name order. A dt that is negative
    // or not finite counts as 0.
    void step(float dt);

    // The sequence kept under a name, or nullptr.
    engine::Action* getSequence(const std::string& name) const;
    // The sprite the named sequence plays on, or nullptr (no such name, or an entry without a sprite).
    engine::Sprite* getSprite(const std::string& name) const;
    size_t getSequenceCount() const { return m_sequences.size(); }

protected:
    ~AniNode() override;

private:
    struct Kept {
        engine::Action* sequence = nullptr;  // retained
        engine::Sprite* sprite = nullptr;    // retained, so a child a script removes stays a valid target
    };
    void clearSequences();

    std::map<std::string, Kept> m_sequences;
};

}  // namespace effects
