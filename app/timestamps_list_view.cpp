/*
 * Keeps a state object that holds whether selection mode is on, the ticked positions and whether
 * Select All is in effect, and rebuilds the widget tree from them on each setState. build picks
 * one of two headers by isSelecting and lays out one row per record, and each row's tap goes to
 * onTimeItemTapped, which changes the ticks only in selection mode. Send passes the ticked
 * positions to the widget's onSend and then leaves the mode, while the clear button leaves it
 * without sending. Both ways out go through exitSelecting, which empties the ticks and resets
 * allSelected.
 */
#include "app/timestamps_list_view.h"

#include <algorithm>
#include <string>

#include "platform/ui/view.h"
#include "platform/ui/widgets.h"

namespace tessivar::app {

// The set answers membership and the vector keeps the order of first addition, so a repeated add
// changes neither.
void SelectedIndexes::add(std::int64_t index) {
  if (members_.insert(index).second) {
    order_.push_back(index);
  }
}

void SelectedIndexes::remove(std::int64_t index) {
  // members_ and order_ always hold the same indexes, so once erase from the set succeeds, find is
  // sure to hit in the vector.
  if (members_.erase(index) != 0) {
    order_.erase(std::find(order_.begin(), order_.end(), index));
  }
}

void SelectedIndexes::clear() {
  order_.clear();
  members_.clear();
}

namespace {

constexpr double kBoxWidth = 320;
constexpr double kBoxHeight = 250;
constexpr double kRowHeight = 22;
constexpr double kHeaderTextSize = 12;

// Outside selection mode the selection is always empty and allSelected
// false: every way out of the mode clears both.
class _TimeStampsListView : public ui::State<TimeStampsListView> {
 public:
  // Positions into widget().records, ticked while in selection mode.
  SelectedIndexes selectedIndexes;
  bool isSelecting = false;
  // Set by Select All and cleared by its second press, by any untick and on leaving the mode; it
  // picks the header button's label.
  bool allSelected = false;

  // The list builds rows through buildRow, with rowCount taken from the records' current size, so
  // every index a row gets is a valid position in records.
  ui::Widget build(ui::BuildContext&) override {
    using namespace ui;
    return Box{.width = kBoxWidth,
               .height = kBoxHeight,
               .border = true,
               .child = Column{
                   .children = {isSelecting ? buildSelectionHeader() : buildPlainHeader(),
                                Expanded{.child = ListView{.rowCount = static_cast<std::int64_t>(
                                                               widget().records.size()),
                                                           .rowHeight = kRowHeight,
                                                           .buildRow = [this](std::int64_t index) {
                                                             return buildTimeItem(index);
                                                           }}}}}};
  }

 private:
  ui::Widget buildPlainHeader() {
    using namespace ui;
    return Row{.children = {Button{.style = ButtonStyle::outlined,
                                   .label = "Select Times to resend",
                                   .labelStyle = {.size = kHeaderTextSize},
                                   .enabled = widget().selectable,
                                   .onPressed = [this] { onSelectTimesPressed(); }}},
               .mainAxisAlignment = MainAxisAlignment::center};
  }

  ui::Widget buildSelectionHeader() {
    using namespace ui;
    // Send is enabled only with at least one tick, and the count text reads, say, "2 selected"
    // from selectedIndexes.size().
    return Row{.children = {Button{.style = ButtonStyle::outlined,
                                   .label = allSelected ? "Clear All" : "Select All",
                                   .labelStyle = {.size = kHeaderTextSize},
                                   .onPressed = [this] { onSelectAllPressed(); }},
                            Text{.text = std::to_string(selectedIndexes.size()) + " selected",
                                 .style = {.size = kHeaderTextSize, .weight = 700}},
                            Spacer{},
                            Button{.label = "Send",
                                   .enabled = !selectedIndexes.empty(),
                                   .onPressed = [this] { onSendPressed(); }},
                            Button{.style = ButtonStyle::outlined,
                                   .icon = Icon::clear,
                                   .size = Size{36, 36},
                                   .onPressed = [this] { onClearSelectionPressed(); }}}};
  }

  ui::Widget buildTimeItem(std::int64_t index) {
    using namespace ui;
    const SessionRecord& record = widget().records[static_cast<std::size_t>(index)];
    // selected is fixed when the row is built and travels with the tap, so the toggle inverts what
    // the row showed.
    const bool selected = selectedIndexes.contains(index);
    std::vector<Widget> children;
    if (isSelecting) {
      // Shows only: the tap on the row does the toggling.
      children.push_back(CheckBox{.value = selected, .size = 14});
      children.push_back(Gap{6});
    } else {
      // 20 is the 14-wide check box plus the 6-wide gap, so the frame text keeps its column in
      // both modes.
      children.push_back(Gap{20});  // the frame starts where it does in selection mode
    }
    // A record without a frame keeps its row and index, without text.
    children.push_back(
        Box{.width = 260,
            .height = 12,
            .child = Text{.text = record.corvaneFrame.value_or(""),
                          .style = {.size = 12, .family = "RobotoMono", .height = 1.0}}});
    return TapArea{.onTap = [this, index, selected] { onTimeItemTapped(index, selected); },
                   .child = Row{.children = std::move(children)}};
  }

  void onSelectTimesPressed() {
    setState([this] { isSelecting = true; });
  }

  void onTimeItemTapped(std::int64_t index, bool selected) {
    if (isSelecting) {
      // Inverting the shown state: a ticked row is unticked, an unticked one ticked.
      toggleItem(index, !selected);
    }
  }

  void toggleItem(std::int64_t index, bool selected) {
    setState([&] {
      if (selected) {
        selectedIndexes.add(index);
      } else {
        selectedIndexes.remove(index);
        // Any untick ends the all-selected state. Example: after Select All on six rows, unticking
        // row 2 leaves five ticks and the label back at Select All; pressing it again adds only
        // row 2, since add skips present ones.
        allSelected = false;
      }
    });
  }

  void onSelectAllPressed() {
    setState([this] {
      if (allSelected) {
        allSelected = false;
        selectedIndexes.clear();
        return;
      }
      allSelected = true;
      // Existing ticks keep their earlier places. Example: ticks 4 then 1, then Select All gives
      // the order 4, 1, 0, 2, 3, 5.
      const auto count = static_cast<std::int64_t>(widget().records.size());
      for (std::int64_t index = 0; index < count; ++index) {
        selectedIndexes.add(index);
      }
    });
  }

  void onSendPressed() {
    // sendAction runs before exitSelecting because the callback receives the list's own vector,
    // which exitSelecting then clears.
    sendAction();
    setState([this] { exitSelecting(); });
  }

  void onClearSelectionPressed() {
    setState([this] { exitSelecting(); });
  }

  // The list's own selection, not a copy.
  void sendAction() {
    // An empty onSend is skipped, and the mode is still left afterwards.
    if (widget().onSend) {
      widget().onSend(selectedIndexes.inOrder());
    }
  }

  void exitSelecting() {
    isSelecting = false;
    allSelected = false;
    selectedIndexes.clear();
  }
};

}  // namespace

std::shared_ptr<ui::StateBase> TimeStampsListView::createState() const {
  // Each new state starts outside selection mode with nothing ticked.
  return std::make_shared<_TimeStampsListView>();
}

}  // namespace tessivar::app
