// The list of times on the main screen: one row per record of the session
// list, showing its frame, and a selection mode in which the operator ticks
// rows and hands their positions back for a manual resend. The list only
// reads the session list; what it keeps is which positions are ticked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "app/custom_class.h"
#include "platform/ui/widget.h"

namespace tessivar::app {

// Positions in the session list, in the order in which they were added.
class SelectedIndexes {
 public:
  bool contains(std::int64_t index) const { return members_.contains(index); }
  // No change when the index is there already.
  void add(std::int64_t index);
  // No change when the index is absent.
  void remove(std::int64_t index);
  void clear();
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const std::vector<std::int64_t>& inOrder() const { return order_; }

 private:
  std::vector<std::int64_t> order_;
  std::unordered_set<std::int64_t> members_;  // for the per-row lookup
};

// Gets the selected positions in the order they were added; it does all its
// work with them before it returns, since the selection is emptied right
// after.
using SendSelectedTimes = std::function<void(const std::vector<std::int64_t>& indexes)>;

// The list's configuration, made anew at each rebuild of the main screen.
// `records` is the main screen's own session list, read in place: it must
// outlive the list.
class TimeStampsListView : public ui::StatefulWidget {
 public:
  TimeStampsListView(const std::vector<SessionRecord>& sessionRecords,
                     SendSelectedTimes onSendPressed, bool canSelect)
      : records(sessionRecords), onSend(std::move(onSendPressed)), selectable(canSelect) {}
  std::shared_ptr<ui::StateBase> createState() const override;

  const std::vector<SessionRecord>& records;
  SendSelectedTimes onSend;
  // Selection mode can be started only while true (while the server runs).
  bool selectable = false;
};

}  // namespace tessivar::app
