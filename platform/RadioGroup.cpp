#include "platform/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QResizeEvent>
#include <algorithm>

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), FGroup(new QButtonGroup(this)), FColumns(std::max(1, columns)) {
  FGroup->setExclusive(true);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    FGroup->addButton(button, i);
    FButtons.push_back(button);
  }
  // Only the operator's clicks come through here; SetItemIndex runs OnClick itself.
  connect(FGroup, &QButtonGroup::idClicked, this, [this](int id) {
    if (id == FItemIndex) return;
    FItemIndex = id;
    if (OnClick) OnClick();
  });
  LayoutButtons();
}

void TRadioGroup::SetItemIndex(int index) {
  index = std::clamp(index, -1, Count() - 1);
  if (index == FItemIndex) return;
  FItemIndex = index;
  if (index < 0) {
    // An exclusive group refuses to uncheck its last checked button.
    FGroup->setExclusive(false);
    for (auto* button : FButtons) button->setChecked(false);
    FGroup->setExclusive(true);
  } else {
    FButtons[static_cast<size_t>(index)]->setChecked(true);
  }
  if (OnClick) OnClick();
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  QGroupBox::resizeEvent(e);
  LayoutButtons();
}

// Columns of equal width across the inside, filled top to bottom; the rows share the height
// under the title, each button centred in its share, the remainder split above and below.
void TRadioGroup::LayoutButtons() {
  if (FButtons.empty()) return;
  const QRect area = contentsRect().adjusted(6, 0, -2, 0);
  const int count = Count();
  const int perColumn = (count + FColumns - 1) / FColumns;
  const int width = std::max(1, area.width() / FColumns);
  const int height = std::max(1, area.height() / perColumn);
  const int top = area.top() + std::max(0, area.height() - height * perColumn) / 2;
  for (int i = 0; i < count; ++i) {
    const int column = i / perColumn;
    const int row = i % perColumn;
    FButtons[static_cast<size_t>(i)]->setGeometry(area.left() + column * width, top + row * height,
                                                  width, height);
  }
}
