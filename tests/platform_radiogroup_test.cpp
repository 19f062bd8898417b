/*
 * Exercises TRadioGroup, a titled set of radio buttons whose choice is ItemIndex, with -1 meaning
 * none. The fixture counts OnClick calls and records the index the handler saw. From that, each
 * test checks that SetItemIndex, a button click or an arrow key changes the choice, checks the
 * matching button and runs OnClick once, and only when the choice actually changes. The last test
 * checks the layout: items fill columns top to bottom, the columns share the width, and the rows
 * are centred under the title.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>

#include "platform/RadioGroup.h"

namespace {

class RadioGroup : public testing::Test {
 protected:
  RadioGroup() {
    Group.OnClick = [this] {
      ++Clicks;
      // Reading ItemIndex inside the handler shows whether the new index is already in place when
      // OnClick runs.
      SeenIndex = Group.ItemIndex();
    };
  }
  // Returns the last checked button, or -1 if none is checked.
  int CheckedButton() const {
    int checked = -1;
    for (int i = 0; i < Group.Count(); ++i)
      if (Group.Button(i)->isChecked()) checked = i;
    return checked;
  }

  TRadioGroup Group{"Channel 1", {"PO", "PF", "NO", "NC"}, 2, nullptr};
  int Clicks = 0;
  // Starts at -2 so that a handler that never ran can be told apart from one that saw -1.
  int SeenIndex = -2;
};

TEST_F(RadioGroup, StartsWithNothingSelectedAndNoClick) {
  EXPECT_EQ(Group.Count(), 4);
  EXPECT_EQ(Group.ItemIndex(), -1);
  EXPECT_EQ(CheckedButton(), -1);
  EXPECT_EQ(Clicks, 0);
  EXPECT_EQ(Group.Button(3)->text(), "NC");
}

TEST_F(RadioGroup, ItemIndexClampsAndClicksOnlyOnAChange) {
  struct {
    int Set;
    int Index;
    int Clicks;
  } const rows[] = {
      {2, 2, 1}, {2, 2, 0}, {-5, -1, 1}, {-5, -1, 0}, {-1, -1, 0},
      {7, 3, 1}, {3, 3, 0}, {99, 3, 0},  {0, 0, 1},   {-1, -1, 1},
  };
  // Rows run in order, and each starts from the index the previous row left. For example, {7, 3,
  // 1} moves from -1 and clamps to 3, the last item, so it clicks. Then {3, 3, 0} and {99, 3, 0}
  // land on the same 3 and do not click.
  for (const auto& row : rows) {
    Clicks = 0;
    Group.SetItemIndex(row.Set);
    EXPECT_EQ(Group.ItemIndex(), row.Index) << "set " << row.Set;
    EXPECT_EQ(CheckedButton(), row.Index) << "set " << row.Set;
    EXPECT_EQ(Clicks, row.Clicks) << "set " << row.Set;
    if (row.Clicks) {
      EXPECT_EQ(SeenIndex, row.Index) << "handler sees the new index";
    }
  }
}

TEST_F(RadioGroup, DisabledGroupStillClicksFromCode) {
  // Disabling blocks only operator input; a change made from code still runs OnClick.
  Group.setEnabled(false);
  Group.SetItemIndex(1);
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(Group.ItemIndex(), 1);
}

TEST_F(RadioGroup, OperatorClickSelectsAndClicksOnce) {
  Group.SetItemIndex(0);
  Clicks = 0;
  Group.Button(2)->click();
  EXPECT_EQ(Group.ItemIndex(), 2);
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(SeenIndex, 2);
  // Clicking the button that is already checked is no change, so no click is counted.
  Group.Button(2)->click();  // already chosen
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(CheckedButton(), 2);
}

TEST_F(RadioGroup, OperatorClickAfterNoneSelected) {
  Group.SetItemIndex(3);
  Group.SetItemIndex(-1);
  Clicks = 0;
  // After -1 every button is unchecked, so choosing 3 again counts as a change.
  Group.Button(3)->click();
  EXPECT_EQ(Group.ItemIndex(), 3);
  EXPECT_EQ(Clicks, 1);
}

TEST_F(RadioGroup, ArrowKeysMoveTheChoice) {
  Group.resize(200, 100);
  Group.show();
  QApplication::setActiveWindow(&Group);
  Group.SetItemIndex(0);
  Group.Button(0)->setFocus();
  // Skipped where the window system gives no keyboard focus, since the key events below go to the
  // focus widget.
  if (QApplication::focusWidget() != Group.Button(0)) GTEST_SKIP() << "no keyboard focus here";
  // Items run down the first column (PO, PF), then the second (NO, NC).
  struct {
    Qt::Key Key;
    int Index;
  } const moves[] = {{Qt::Key_Down, 1}, {Qt::Key_Right, 3}, {Qt::Key_Up, 2}, {Qt::Key_Left, 0}};
  for (const auto& move : moves) {
    Clicks = 0;
    QKeyEvent press(QEvent::KeyPress, move.Key, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    EXPECT_EQ(Group.ItemIndex(), move.Index) << move.Key;
    EXPECT_EQ(CheckedButton(), move.Index);
    EXPECT_EQ(Clicks, 1);
  }
}

TEST_F(RadioGroup, ColumnsShareTheWidthAndRowsTheHeightUnderTheTitle) {
  Group.resize(200, 100);
  Group.show();
  const QRect inside = Group.contentsRect();
  const QRect first = Group.Button(0)->geometry();
  const QRect second = Group.Button(1)->geometry();
  const QRect third = Group.Button(2)->geometry();
  EXPECT_EQ(first.left(), second.left());  // filled top to bottom
  EXPECT_LT(first.top(), second.top());
  EXPECT_EQ(first.top(), third.top());
  EXPECT_EQ(first.width(), third.width());
  // The third button starts exactly one column width right of the first, so the columns share the
  // width with no gap.
  EXPECT_EQ(third.left() - first.left(), first.width());
  EXPECT_GE(first.top(), inside.top());
  EXPECT_LE(second.bottom(), inside.bottom());
  EXPECT_LE(third.right(), inside.right());
  // Centred: the slack above the first row equals the slack below the last, within a pixel.
  EXPECT_LE(std::abs((first.top() - inside.top()) - (inside.bottom() - second.bottom())), 1);
}

}  // namespace
