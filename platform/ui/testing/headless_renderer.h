// A renderer without a screen: it keeps the node tree that the frames
// describe, so tests can read what is shown, and it checks that every frame
// is consistent with the one before (no unknown ids, parents first, each
// node after a sibling of its own).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/renderer.h"

namespace tessivar::ui::testing {

class HeadlessRenderer final : public Renderer {
 public:
  void applyFrame(const FrameUpdate& frame) override;

  const std::map<NodeId, RenderNode>& nodes() const { return nodes_; }
  const std::vector<NodeId>& layers() const { return layers_; }
  const FrameUpdate& lastFrame() const { return last_; }
  int frameCount() const { return frames_; }
  // Frames that named an unknown node, created one twice or before its
  // parent; empty when all were consistent.
  const std::vector<std::string>& errors() const { return errors_; }

  // What a real control does when the user edits it: it shows the typed
  // text at once, before the toolkit's next frame.
  void userEdited(NodeId field, const std::string& text);

  // The layer that `node` belongs to.
  NodeId layerOf(NodeId node) const;
  // The children of `parent` in their order, each after the sibling it
  // names as the one before it.
  std::vector<NodeId> childrenOf(NodeId parent) const;

 private:
  std::map<NodeId, RenderNode> nodes_;
  std::vector<NodeId> layers_;
  FrameUpdate last_;
  int frames_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace tessivar::ui::testing
