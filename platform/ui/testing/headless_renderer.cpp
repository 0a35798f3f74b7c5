#include "platform/ui/testing/headless_renderer.h"

namespace tessivar::ui::testing {

void HeadlessRenderer::applyFrame(const FrameUpdate& frame) {
  ++frames_;
  const std::string at = "frame " + std::to_string(frames_) + ": ";
  for (const NodeId id : frame.removed) {
    if (nodes_.erase(id) == 0) {
      errors_.push_back(at + "removed unknown node " + std::to_string(id));
    }
  }
  for (const auto& [id, node] : nodes_) {
    if (node.parent != 0 && !nodes_.contains(node.parent)) {
      errors_.push_back(at + "node " + std::to_string(id) + " outlived its parent");
    }
  }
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
    it->second = node;
  }
  for (const NodeId id : frame.layers) {
    if (!nodes_.contains(id)) {
      errors_.push_back(at + "unknown layer " + std::to_string(id));
    }
  }
  layers_ = frame.layers;
  last_ = frame;
}

void HeadlessRenderer::userEdited(NodeId field, const std::string& text) {
  if (auto it = nodes_.find(field); it != nodes_.end()) {
    it->second.props.text = text;
  }
}

NodeId HeadlessRenderer::layerOf(NodeId node) const {
  auto it = nodes_.find(node);
  while (it != nodes_.end() && it->second.parent != 0) {
    it = nodes_.find(it->second.parent);
  }
  return it != nodes_.end() ? it->first : 0;
}

}  // namespace tessivar::ui::testing
