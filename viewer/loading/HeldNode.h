// A reference to an Inventor node for as long as a copy of the handle lives: for callbacks that
// may be dropped before they run.
#pragma once

#include <memory>

template <class Node> std::shared_ptr<Node> holdNode(Node *node)
{
    node->ref();
    return std::shared_ptr<Node>(node, [](Node *n) { n->unref(); });
}
