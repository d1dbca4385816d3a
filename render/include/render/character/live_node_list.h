// LiveNodeList: the nodes of one kind alive now, for the operations that reach every character or object
// (dropping and rebuilding atlases after a lost GL context).
#pragma once

#include <algorithm>
#include <vector>

namespace render {

// The nodes of one kind alive now, in order of creation; a node enters in its constructor and leaves in its
// destructor.
template <typename Node>
class LiveNodeList {
public:
    static const std::vector<Node*>& all() { return nodes(); }
    static void add(Node* node) { nodes().push_back(node); }
    static void remove(Node* node) {
        std::vector<Node*>& list = nodes();
        list.erase(std::remove(list.begin(), list.end(), node), list.end());
    }

private:
    static std::vector<Node*>& nodes() {
        static std::vector<Node*> list;
        return list;
    }
};

}  // namespace render
