// A titled group of radio buttons selected by index. Setting ItemIndex to a different value runs
// OnClick before the assignment returns, as an operator's click does, whether or not the group
// is enabled; setting the current index does nothing; below -1 counts as -1, above the last
// item as the last item. Building the group runs no handler.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <vector>

class QRadioButton;
class QButtonGroup;

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  int Count() const { return static_cast<int>(FButtons.size()); }
  QRadioButton* Button(int index) const { return FButtons.at(index); }

  std::function<void()> OnClick;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void LayoutButtons();
  std::vector<QRadioButton*> FButtons;
  QButtonGroup* FGroup = nullptr;
  int FColumns = 1;
  int FItemIndex = -1;
};
