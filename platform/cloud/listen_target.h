// One query target of a Listen stream: the ListenResponses of the stream go
// in, whole consistent snapshots come out. Changes are collected until the
// target is current and the server marks the whole stream consistent (a
// NO_CHANGE without target ids but with a read time); only then are they
// compared with the last snapshot by name and update time, so a snapshot
// never shows half of a write, and a change is delivered once.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cloud/cloud_error.h"
#include "platform/cloud/collection_listener.h"

namespace tessivar::cloud {

struct TargetStep {
  std::optional<Snapshot> snapshot;
  // The local state no longer matches the server's (an existence filter
  // counted otherwise): listen afresh, without the resume token.
  bool relisten = false;
  // The server dropped the target; permanent when it gave a cause.
  std::optional<CloudError> failure;
};

class ListenTarget {
 public:
  explicit ListenTarget(int targetId) : targetId_(targetId) {}

  int targetId() const { return targetId_; }
  // The token of the last consistent snapshot; empty before the first one
  // and after the server reset the target.
  const std::string& resumeToken() const { return resumeToken_; }

  // Throws DecodeError for a response that does not have the proto's shape.
  TargetStep apply(const nlohmann::json& response);

  // A new stream begins. With a resume token the server sends what came
  // after it, so changes not yet delivered are dropped; without one it sends
  // everything again, so every known document counts as gone until then.
  void restart();

 private:
  void applyTargetChange(const nlohmann::json& change, TargetStep& step);
  void pend(const std::string& name, std::optional<Document> document);
  void forgetEverything();
  std::size_t expectedCount() const;
  Snapshot takeSnapshot();

  int targetId_;
  std::string resumeToken_;
  bool current_ = false;
  bool delivered_ = false;                 // the first snapshot went out
  std::map<std::string, Document> known_;  // the last snapshot, by name
  // Changes since: a document, or none for one that left.
  std::map<std::string, std::optional<Document>> pending_;
};

}  // namespace tessivar::cloud
