/*
 * ListenTarget folds the ListenResponse JSON of a stream into pending_, then turns pending_ into a
 * Snapshot against known_ when the stream is marked consistent. apply checks one kind of response
 * after another: target changes go to applyTargetChange, document changes to pend, and an
 * existence filter compares expectedCount with the server's count, forgetting everything and
 * asking for a relisten when they differ. restart must be called at each new stream so that
 * leftovers of the old one are dropped or counted as gone. Wrong shapes throw DecodeError.
 */
#include "platform/cloud/listen_target.h"

#include <algorithm>

#include "platform/cloud/field_value_json.h"

namespace tessivar::cloud {

using nlohmann::json;

namespace {

// A member set to JSON null counts as absent.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent gives an empty string; present but not a string throws.
std::string stringMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr)
    return {};
  if (!value->is_string())
    throw DecodeError(std::string(key) + " is not a string");
  return value->get<std::string>();
}

// Absent gives false and a non-array throws; entries that are not integers are skipped rather than
// rejected.
bool holds(const json& object, const char* key, int targetId) {
  const json* ids = member(object, key);
  if (ids == nullptr)
    return false;
  if (!ids->is_array())
    throw DecodeError(std::string(key) + " is not an array");
  return std::any_of(ids->begin(), ids->end(), [&](const json& id) {
    return id.is_number_integer() && id.get<long long>() == targetId;
  });
}

// Unlike holds, a non-array here quietly counts as no target ids.
bool hasTargetIds(const json& change) {
  const json* ids = member(change, "targetIds");
  return ids != nullptr && ids->is_array() && !ids->empty();
}

// google.rpc.Code names and the HTTP statuses the REST API gives for them.
CloudError errorFromCause(const json& cause) {
  struct Code {
    int code;
    const char* status;
    int http;
  };
  static constexpr Code kCodes[] = {
      {1, "CANCELLED", 499},          {2, "UNKNOWN", 500},
      {3, "INVALID_ARGUMENT", 400},   {4, "DEADLINE_EXCEEDED", 504},
      {5, "NOT_FOUND", 404},          {7, "PERMISSION_DENIED", 403},
      {8, "RESOURCE_EXHAUSTED", 429}, {9, "FAILED_PRECONDITION", 400},
      {13, "INTERNAL", 500},          {14, "UNAVAILABLE", 503},
      {16, "UNAUTHENTICATED", 401},
  };
  // Always Permanent; a missing or unlisted code keeps UNKNOWN with HTTP status 0.
  // {"code":7,"message":"m"} gives PERMISSION_DENIED, 403, "m". A non-string message throws
  // through stringMember.
  CloudError error{CloudError::Kind::Permanent, 0, "UNKNOWN", "the listen target was removed"};
  if (const json* code = member(cause, "code"); code != nullptr && code->is_number_integer()) {
    for (const auto& known : kCodes) {
      if (known.code == code->get<int>()) {
        error.status = known.status;
        error.httpStatus = known.http;
      }
    }
  }
  if (std::string message = stringMember(cause, "message"); !message.empty())
    error.message = message;
  return error;
}

}  // namespace

TargetStep ListenTarget::apply(const json& response) {
  TargetStep step;
  if (!response.is_object())
    throw DecodeError("listen response is not an object");
  // Only the first member found, in this order, is acted on; a response with none of them gives an
  // empty step.
  if (const json* target = member(response, "targetChange")) {
    applyTargetChange(*target, step);
  } else if (const json* change = member(response, "documentChange")) {
    const json* document = member(*change, "document");
    if (document == nullptr)
      throw DecodeError("documentChange without a document");
    // A change that names this target in neither list is ignored. The name is copied before the
    // document is moved into pend.
    if (holds(*change, "targetIds", targetId_)) {
      Document decoded = decodeDocument(*document);
      std::string name = decoded.name;
      pend(name, std::move(decoded));
    } else if (holds(*change, "removedTargetIds", targetId_)) {
      pend(decodeDocument(*document).name, std::nullopt);
    }
  } else if (const json* deleted = member(response, "documentDelete")) {
    pend(stringMember(*deleted, "document"), std::nullopt);
  } else if (const json* left = member(response, "documentRemove")) {
    pend(stringMember(*left, "document"), std::nullopt);
  } else if (const json* filter = member(response, "filter")) {
    const json* count = member(*filter, "count");
    if (count != nullptr && !count->is_number_integer())
      throw DecodeError("filter count is not a number");
    // An absent count means 0. With three known documents, one new one pending and one known one
    // pending removal, the expected count is 3; a filter saying 2 wipes the state and asks for a
    // relisten.
    std::size_t expected = count == nullptr ? 0 : count->get<std::size_t>();
    if (expected != expectedCount()) {
      forgetEverything();
      step.relisten = true;
    }
  }
  return step;
}

void ListenTarget::applyTargetChange(const json& change, TargetStep& step) {
  const std::string type = stringMember(change, "targetChangeType");
  // An empty type is treated as NO_CHANGE. The resume token advances only with a snapshot; the
  // first snapshot goes out even when empty, later ones only when something changed.
  if (type.empty() || type == "NO_CHANGE") {
    if (!hasTargetIds(change) && member(change, "readTime") != nullptr && current_) {
      if (std::string token = stringMember(change, "resumeToken"); !token.empty())
        resumeToken_ = token;
      Snapshot snapshot = takeSnapshot();
      if (!delivered_ || !snapshot.changes.empty())
        step.snapshot = std::move(snapshot);
      delivered_ = true;
    }
    return;
  }
  // A change with no target ids applies to every target, this one included.
  if (!holds(change, "targetIds", targetId_) && hasTargetIds(change))
    return;  // another target's
  // Any other change type leaves the state as it is.
  if (type == "CURRENT") {
    current_ = true;
  } else if (type == "RESET") {
    forgetEverything();
  } else if (type == "REMOVE") {
    if (const json* cause = member(change, "cause")) {
      step.failure = errorFromCause(*cause);
    } else {
      // Without a cause the removal is taken as transient, so the listener retries.
      step.failure = CloudError{CloudError::Kind::Transient, 0, "UNAVAILABLE",
                                "the server removed the listen target"};
    }
  }
}

void ListenTarget::pend(const std::string& name, std::optional<Document> document) {
  if (name.empty())
    throw DecodeError("document change without a name");
  // A later change to the same name replaces an earlier one, so only its last state reaches the
  // snapshot.
  pending_.insert_or_assign(name, std::move(document));
}

// Every known document is pended as gone; one the server sends again replaces its entry, so only
// those it leaves out come out as Removed. Clearing the token makes the next handshake ask for
// everything.
void ListenTarget::forgetEverything() {
  resumeToken_.clear();
  current_ = false;
  pending_.clear();
  for (const auto& [name, document] : known_)
    pending_.emplace(name, std::nullopt);
}

void ListenTarget::restart() {
  // In both cases no snapshot is taken until the server marks the target current again.
  current_ = false;
  if (resumeToken_.empty()) {
    forgetEverything();
  } else {
    pending_.clear();
  }
}

// A pending new document adds one and a pending removal of a known one takes one away;
// modifications and removals of unknown names leave the count.
std::size_t ListenTarget::expectedCount() const {
  std::size_t count = known_.size();
  for (const auto& [name, document] : pending_) {
    bool wasKnown = known_.count(name) != 0;
    if (document && !wasKnown)
      ++count;
    if (!document && wasKnown)
      --count;
  }
  return count;
}

// Added and modified documents in name order, then the removed ones, as a
// look of the polling listener reports them.
Snapshot ListenTarget::takeSnapshot() {
  Snapshot snapshot;
  std::vector<DocumentChange> removed;
  // The map runs in name order. A removal of an unknown name and a document with an unchanged
  // update time yield nothing; removals are held back so they come after additions and
  // modifications.
  for (auto& [name, document] : pending_) {
    auto old = known_.find(name);
    if (!document) {
      if (old != known_.end()) {
        removed.push_back({DocumentChange::Kind::Removed, std::move(old->second)});
        known_.erase(old);
      }
    } else if (old == known_.end()) {
      snapshot.changes.push_back({DocumentChange::Kind::Added, *document});
      known_.emplace(name, std::move(*document));
    } else if (old->second.updateTime != document->updateTime) {
      snapshot.changes.push_back({DocumentChange::Kind::Modified, *document});
      old->second = std::move(*document);
    }
  }
  pending_.clear();
  for (auto& change : removed)
    snapshot.changes.push_back(std::move(change));
  return snapshot;
}

}  // namespace tessivar::cloud
