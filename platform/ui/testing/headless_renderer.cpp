/*
 * Replays each frame's removals, creations and updates into a map of nodes keyed by id, then
 * checks the result and records every inconsistency as an error string prefixed with the frame's
 * number. The steps run in a fixed order: removals, an orphan check, creations, updates, a
 * sibling-chain check, then the layer list. The layer list and the frame itself are kept even when
 * errors were found. childrenOf and layerOf read the stored tree, and userEdited patches one
 * field's text between frames.
 */
#include "platform/ui/testing/headless_renderer.h"

#include <utility>

namespace tessivar::ui::testing {

void HeadlessRenderer::applyFrame(const FrameUpdate& frame) {
  // Counted from 1, so the first frame's errors read "frame 1: ...".
  ++frames_;
  const std::string at = "frame " + std::to_string(frames_) + ": ";
  // Removals run first, so an id removed and created again in the same frame is not reported as
  // created twice.
  for (const NodeId id : frame.removed) {
    if (nodes_.erase(id) == 0) {
      errors_.push_back(at + "removed unknown node " + std::to_string(id));
    }
  }
  // Runs after removals and before creations, so a node whose parent this frame removed is
  // reported even if a node with the parent's id is created later in the frame.
  for (const auto& [id, node] : nodes_) {
    if (node.parent != 0 && !nodes_.contains(node.parent)) {
      errors_.push_back(at + "node " + std::to_string(id) + " outlived its parent");
    }
  }
  // Processed in the frame's order, so a child must come after its parent in the list unless the
  // parent already exists; a duplicate is reported but still overwrites the stored node.
  for (const RenderNode& node : frame.created) {
    if (nodes_.contains(node.id)) {
      errors_.push_back(at + "created node " + std::to_string(node.id) + " twice");
    }
    if (node.parent != 0 && !nodes_.contains(node.parent)) {
      errors_.push_back(at + "created node " + std::to_string(node.id) + " before its parent");
    }
    nodes_[node.id] = node;
  }
  for (const RenderNode& node : frame.updated) {
    auto it = nodes_.find(node.id);
    if (it == nodes_.end()) {
      errors_.push_back(at + "updated unknown node " + std::to_string(node.id));
      continue;
    }
    // The whole node is replaced, parent and previous included, not merged with the old props.
    it->second = node;
  }
  // Each node follows a sibling of its own, and no two follow the same one.
  std::map<std::pair<NodeId, NodeId>, NodeId> follower;  // (parent, previous) -> node
  // A node with previous 0 and a parent is its parent's first child, keyed (parent, 0); a root
  // with neither is skipped. Example: nodes 5 and 7 both naming (parent 2, previous 3) give "nodes
  // 5 and 7 follow the same sibling", the lower id first because the map iterates in ascending
  // order.
  for (const auto& [id, node] : nodes_) {
    if (node.previous == 0) {
      if (node.parent == 0) {
        continue;
      }
    } else if (auto it = nodes_.find(node.previous);
               it == nodes_.end() || it->second.parent != node.parent) {
      errors_.push_back(at + "node " + std::to_string(id) + " follows " +
                        std::to_string(node.previous) + ", no sibling of it");
      continue;
    }
    auto [it, fresh] = follower.emplace(std::pair{node.parent, node.previous}, id);
    if (!fresh) {
      errors_.push_back(at + "nodes " + std::to_string(it->second) + " and " + std::to_string(id) +
                        " follow the same sibling");
    }
  }
  for (const NodeId id : frame.layers) {
    if (!nodes_.contains(id)) {
      errors_.push_back(at + "unknown layer " + std::to_string(id));
    }
  }
  // Stored even when some listed layer is unknown.
  layers_ = frame.layers;
  last_ = frame;
}

void HeadlessRenderer::userEdited(NodeId field, const std::string& text) {
  // An unknown field is ignored, and only the text prop changes.
  if (auto it = nodes_.find(field); it != nodes_.end()) {
    it->second.props.text = text;
  }
}

std::vector<NodeId> HeadlessRenderer::childrenOf(NodeId parent) const {
  // Built in ascending id order, so when two children name the same previous, the higher id wins.
  std::map<NodeId, NodeId> next;  // previous -> node
  for (const auto& [id, node] : nodes_) {
    if (node.parent == parent && parent != 0) {
      next[node.previous] = id;
    }
  }
  std::vector<NodeId> children;
  // Starts from the child naming 0 and follows each found id: A (previous 0), B (previous A), C
  // (previous B) gives [A, B, C]. A parent of 0 yields no children.
  for (auto it = next.find(0); it != next.end(); it = next.find(children.back())) {
    children.push_back(it->second);
  }
  return children;
}

NodeId HeadlessRenderer::layerOf(NodeId node) const {
  auto it = nodes_.find(node);
  // Climbs parents to the node with parent 0; a node that is itself a root returns its own id,
  // while an unknown node or a missing parent on the way gives 0.
  while (it != nodes_.end() && it->second.parent != 0) {
    it = nodes_.find(it->second.parent);
  }
  return it != nodes_.end() ? it->first : 0;
}

}  // namespace tessivar::ui::testing
