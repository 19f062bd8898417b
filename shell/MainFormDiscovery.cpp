// The list of modules found on the network and the per-module settings: names, the channel
// modes, and the connection fields they fill. Settings belong to a module by its MAC: a section
// that stores another module's MAC is not applied to whatever answers at its address now.
#include <QLineEdit>

#include "discovery/UdpSetup.h"
#include "platform/ModuleSettings.h"
#include "platform/RadioGroup.h"
#include "platform/StringGrid.h"
#include "shell/MainForm.h"

// Clears the chosen module's fields and cuts the list to its header plus one blank row, which
// FoundDevices fills next. The search itself runs in the setup worker and is started by a posted
// message, so nothing is searched when there is no worker.
void TMainForm::SearchButtonClick() {
  UdpAddressEdit->clear();
  UdpPortEdit->clear();
  NameEdit->clear();
  UdpSearchStringGrid->SetRowCount(2);
  UdpSearchStringGrid->ClearRow(1);
  if (FUdpSetup) FUdpSetup->PostThreadMessage(UM_START_SEARCH, 0, 0);
}

void TMainForm::FoundDevices() {
  if (!FUdpSetup) return;
  // Bounded by the table: a search hands out at most MAX_DEVICES indices.
  for (int turn = 0; turn <= MAX_DEVICES; ++turn) {
    // NextDevice returns -1 once no found device is left, which ends the loop early.
    const int8_t index = static_cast<int8_t>(FUdpSetup->NextDevice());
    if (index == -1) break;
    const TModuleSection section =
        FindModuleSection(*FIniFile, FUdpSetup->IpText(index), FUdpSetup->MacText(index));
    const std::string name =
        section.Found() ? FIniFile->ReadString(section.Section, NAME_KEY, "") : "";
    // The last row is always blank. Each device fills it and appends a new blank row, so after two
    // devices RowCount is 4: the header, rows 1 and 2 filled, and row 3 empty.
    const int row = UdpSearchStringGrid->RowCount() - 1;
    UdpSearchStringGrid->SetCell(0, row, QString::fromStdString(name));
    UdpSearchStringGrid->SetCell(1, row, QString::fromStdString(FUdpSetup->MacText(index)));
    UdpSearchStringGrid->SetRowCount(row + 2);
    UdpSearchStringGrid->ClearRow(row + 1);
  }
}

void TMainForm::UdpSearchStringGridClick() {
  const int row = UdpSearchStringGrid->Row();
  if (UdpSearchStringGrid->Cells(1, row).isEmpty() || !FUdpSetup) return;
  // Row 0 is the header, so grid row 1 maps to device index 0.
  const int8_t index = static_cast<int8_t>(row - 1);
  UdpAddressEdit->setText(QString::fromStdString(FUdpSetup->IpText(index)));
  UdpPortEdit->setText(QString::number(FUdpSetup->DevicePort(index)));
  const TModuleSection section = FindModuleSection(*FIniFile, UdpAddressEdit->text().toStdString(),
                                                   SelectedMac().toStdString());
  // With no section for this address and MAC, the name is cleared and both modes fall back to
  // their first item. Setting an index can run the group's handler, which replaces that channel's
  // controller.
  if (!section.Found()) {
    NameEdit->clear();
    ChannelRadioGroup1->SetItemIndex(0);
    ChannelRadioGroup2->SetItemIndex(0);
    return;
  }
  NameEdit->setText(QString::fromStdString(FIniFile->ReadString(section.Section, NAME_KEY, "")));
  ChannelRadioGroup1->SetItemIndex(FIniFile->ReadInteger(section.Section, CHANNEL1_KEY, 0));
  ChannelRadioGroup2->SetItemIndex(FIniFile->ReadInteger(section.Section, CHANNEL2_KEY, 0));
}

QString TMainForm::SelectedMac() const {
  return UdpSearchStringGrid->Cells(1, UdpSearchStringGrid->Row());
}

// Uses the address and the MAC now selected, so the result follows the current list row.
std::string TMainForm::SelectedModuleSection() {
  return ModuleSectionForWriting(*FIniFile, UdpAddressEdit->text().toStdString(),
                                 SelectedMac().toStdString());
}

// A row without a MAC, such as the trailing blank row, is ignored. Otherwise the row is selected
// and then used.
void TMainForm::UdpSearchStringGridDblClick() {
  if (UdpSearchStringGrid->Cells(1, UdpSearchStringGrid->Row()).isEmpty()) return;
  UdpSearchStringGridClick();
  UseThisButtonClick();
}

// The address edit is filled only by a list click, so an empty one means nothing was picked. The
// name and both mode indices are stored, then copied into the connection fields.
void TMainForm::UseThisButtonClick() {
  if (UdpAddressEdit->text().isEmpty()) return;
  const std::string section = SelectedModuleSection();
  FIniFile->WriteString(section, NAME_KEY, NameEdit->text().toStdString());
  FIniFile->WriteString(section, CHANNEL1_KEY, std::to_string(ChannelRadioGroup1->ItemIndex()));
  FIniFile->WriteString(section, CHANNEL2_KEY, std::to_string(ChannelRadioGroup2->ItemIndex()));
  AddressEdit->setText(UdpAddressEdit->text());
  PortEdit->setText(UdpPortEdit->text());
  UdpSearchStringGrid->SetCell(0, UdpSearchStringGrid->Row(), NameEdit->text());
}

bool TMainForm::NameEditKeyPress(char Key) {
  // Returning false lets any other key, or a Return without a selected module, pass on to the
  // edit.
  if (Key != '\r') return false;
  const int row = UdpSearchStringGrid->Row();
  if (UdpSearchStringGrid->Cells(1, row).isEmpty() || UdpAddressEdit->text().isEmpty())
    return false;
  FIniFile->WriteString(SelectedModuleSection(), NAME_KEY, NameEdit->text().toStdString());
  UdpSearchStringGrid->SetCell(0, row, NameEdit->text());
  return true;  // swallowed silently
}
