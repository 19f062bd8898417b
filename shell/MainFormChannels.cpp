// The channel buttons and the mode selectors: requests go to the channel's controller, and a new
// mode replaces the controller.
#include "platform/RadioGroup.h"
#include "shell/MainForm.h"

void TMainForm::SetButton1Click() {
  SetStatusText("Set state");
  FRelay1->SetState();
}

void TMainForm::SetButton2Click() {
  SetStatusText("Set state");
  FRelay2->SetState();
}

void TMainForm::ReadButtonClick() {
  SetStatusText("Read state");
  FRelay1->ReadState();
  FRelay2->ReadState();
}

void TMainForm::ResetButton1Click() {
  SetStatusText("Relay reset");
  FRelay1->StartReset();
}

void TMainForm::ResetButton2Click() {
  SetStatusText("Relay reset");
  FRelay2->StartReset();
}

void TMainForm::ChannelRadioGroup1Click() {
  ChannelModeClick(0);
}

void TMainForm::ChannelRadioGroup2Click() {
  ChannelModeClick(1);
}

void TMainForm::ChannelModeClick(int channel) {
  std::unique_ptr<TCustomRelay>& relay = ByChannel(channel, FRelay1, FRelay2);
  const int mode = ByChannel(channel, ChannelRadioGroup1, ChannelRadioGroup2)->ItemIndex();
  // A group runs its handler only when one of its four items becomes selected; anything else
  // keeps the controller, since every channel must have one at all times.
  if (mode < 0 || mode > 3) return;
  // The old controller's timers keep running; their ticks reach the new one.
  relay.reset();
  relay = CreateRelay(mode, FWindow.get(), static_cast<uint8_t>(channel), RelayLog());
  if (FConfigCode == 0 && ClientSocket.Active()) relay->ReadState();
}
