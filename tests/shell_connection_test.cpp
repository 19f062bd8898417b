// The connection end to end: the real window, its socket and timers, over loopback TCP to the
// simulated module; the simulator's transcript shows what went on the wire, the log file what
// the program wrote.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGroupBox>
#include <QLabel>

#include "platform/RadioGroup.h"
#include "support/LinkHarness.h"

namespace {

const std::string READ = TLinkHarness::PinFrame(0x30);

// A loopback port with nothing listening on it.
int ClosedPort() {
  const int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size);
  close(handle);
  return ntohs(address.sin_port);
}

TEST(ConnectionTest, ConnectProbesOnceAppliesTheBannerAndReadsBothChannels) {
  TLinkHarness link({"--module", "code=E0,pins=00"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.PressConnect(link.Sim->Port());
  EXPECT_EQ(link.Window->StatusText(), "Connecting...");
  EXPECT_FALSE(link.Window->ConnectDisconnectBitBtn->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return link.Window->Socket().Active(); }));
  EXPECT_EQ(link.Window->ConnectTimeLabel->text().toStdString(), TimeToStr(0));
  ASSERT_TRUE(link.WaitForFramesIn(5));
  ASSERT_TRUE(link.Settle());

  // Probe first and once, then the two reads, then one LED correction per channel (the module
  // started with every pin Hi, so both LEDs were wrong).
  EXPECT_EQ(link.FramesIn(),
            (std::vector<std::string>{"FF F6", READ, READ, TLinkHarness::PinFrame(0x10),
                                      TLinkHarness::PinFrame(0x17)}));
  EXPECT_EQ(link.Window->OutputConfigureLabel->text(), "Twinlink / B13");
  EXPECT_EQ(link.Window->RelayGroupBox1->title(), " Channel 1 - Power ON ");
  EXPECT_EQ(link.Window->RelayGroupBox2->title(), " Channel 2 - Normally Open");
  EXPECT_EQ(link.Window->ChannelRadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(link.Window->ChannelRadioGroup2->ItemIndex(), 2);
  EXPECT_FALSE(link.Window->ChannelRadioGroup1->isEnabled());
  EXPECT_FALSE(link.Window->ChannelRadioGroup2->isEnabled());
  EXPECT_EQ(link.Window->ConnectDisconnectBitBtn->text(), "&Disconnect");
  EXPECT_TRUE(link.Window->ReadButton->isEnabled());
  // Relay pins Hi: power off on channel 1 (PO), contact closed on channel 2 (NO).
  EXPECT_EQ(link.Window->StatusLabel1->text(), "(Power Off)");
  EXPECT_EQ(link.Window->StatusLabel2->text(), "(Closed Contact)");

  ASSERT_TRUE(WaitUntil([&] { return link.Window.LogEvents().size() >= 11; }));
  EXPECT_EQ(link.Window.LogEvents(),
            (std::vector<std::string>{
                At("Connecting..."),
                At("Connected"),
                At("Output configure mode: Twinlink / B13"),
                At("Read state of relay 1 (sent FF FA 2C 32 30 FF FO)"),
                At("Read state of relay 2 (sent FF FA 2C 32 30 FF FO)"),
                At("Channel 1 set LED to ON (output pin Lo, sent FF FA 2C 32 10 FF F0)"),
                At("Channel 2 set LED to ON (output pin Lo, sent FF FA 2C 32 17 FF F0)"),
                At("State output pins acknowledge (received FF FA 2C 97 00 FF F0)"),
                At("State output pins acknowledge (received FF FA 2C 97 00 FF F0)"),
                At("State output pins acknowledge (received FF FA 2C 97 01 FF F0)"),
                At("State output pins acknowledge (received FF FA 2C 97 81 FF F0)"),
            }));
}

TEST(ConnectionTest, LowerCaseBannerDigitsCarryTheSameCode) {
  TLinkHarness link({"--module", "code=E5", "--lower-case"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  ASSERT_TRUE(link.ConnectAndSettle());
  EXPECT_EQ(link.Window->ConfigCode(), 0xE5);
  EXPECT_EQ(link.Window->OutputConfigureLabel->text(), "Twinlink / B42");
  EXPECT_EQ(link.Window->RelayGroupBox1->title(), " Channel 1 - Normally Close ");
  EXPECT_EQ(link.Window->RelayGroupBox2->title(), " Channel 2 - Power OFF ");
  EXPECT_EQ(link.Window->ChannelRadioGroup1->ItemIndex(), 3);
  EXPECT_EQ(link.Window->ChannelRadioGroup2->ItemIndex(), 1);
  const auto in = link.FramesIn();
  ASSERT_GE(in.size(), 3u);
  EXPECT_EQ(in[1], READ);
  EXPECT_EQ(in[2], READ);
}

TEST(ConnectionTest, BannerDigitsThatAreNotHexShowTheErrorAndChangeNothing) {
  TLinkHarness link({"--module", "code=E0", "--banner-code", "G0"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.PressConnect(link.Sim->Port());
  ASSERT_TRUE(WaitUntil([] { return !TMessageBoxCapture::Peek().empty(); }));
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "'0xG0' is not a valid integer value");
  ASSERT_TRUE(link.WaitForFramesIn(1));  // the probe, which may reach the module after the banner
  ProcessEventsFor(200);                 // and nothing after it
  EXPECT_EQ(link.Window->ConfigCode(), 0);
  EXPECT_EQ(link.Window->OutputConfigureLabel->text(), "Unknown Twinlink configuration");
  EXPECT_EQ(link.Window->ChannelRadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(link.Window->ChannelRadioGroup2->ItemIndex(), 3);
  EXPECT_TRUE(link.Window->ChannelRadioGroup1->isEnabled());
  EXPECT_EQ(link.FramesIn(), std::vector<std::string>{"FF F6"});
  EXPECT_TRUE(link.Window->Socket().Active());
}

TEST(ConnectionTest, RefusedConnectionLogsTheErrorAndLeavesConnectUsable) {
  TLinkHarness link;
  link.PressConnect(ClosedPort());
  ASSERT_TRUE(
      WaitUntil([&] { return link.Window->StatusText() == "TCP socket error. Not connected"; }));
  EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
  EXPECT_EQ(link.Window->ConnectDisconnectBitBtn->text(), "&Connect");
  EXPECT_FALSE(link.Window->SetButton1->isEnabled());
  EXPECT_EQ(link.Window.LogEvents(),
            (std::vector<std::string>{At("Connecting..."), "(EE) 127.0.0.1: Socket error (111)"}));
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].Text.find("(111)"), std::string::npos) << boxes[0].Text;
}

struct BadInputCase {
  const char* Address;
  const char* Port;
  const char* Message;
};

TEST(ConnectionTest, BadAddressOrPortShowsAnErrorAndStartsNothing) {
  const BadInputCase cases[] = {
      {"127.0.0.1", "abc", "'abc' is not a valid integer value"},
      {"127.0.0.1", "70000", "Port 70000 is out of range (1 to 65535)"},
      {"127.0.0.1", "0", "Port 0 is out of range (1 to 65535)"},
      {"twinlink.local", "5000", "'twinlink.local' is not a valid IPv4 address"},
      {" 127.0.0.1 ", " 50 00 ", "'50 00' is not a valid integer value"},
      {"127.0. 0.1", "5000", "'127.0. 0.1' is not a valid IPv4 address"},
  };
  TLinkHarness link;
  for (const BadInputCase& c : cases) {
    SCOPED_TRACE(c.Address + std::string(":") + c.Port);
    link.Window->AddressEdit->setText(c.Address);
    link.Window->PortEdit->setText(c.Port);
    link.Window->ConnectDisconnectBitBtn->click();
    const auto boxes = TMessageBoxCapture::Take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, c.Message);
    EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
    EXPECT_EQ(link.Window->StatusText(), "Not  connected");
  }
  EXPECT_TRUE(link.Window.LogEvents().empty());
}

TEST(ConnectionTest, BlanksAroundAddressAndPortAreNoPartOfThem) {
  TLinkHarness link({"--module", "code=E0"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.Window->AddressEdit->setText(" \t127.0.0.1  ");
  link.Window->PortEdit->setText(QString(" %1\t").arg(link.Sim->Port()));
  link.Window->ConnectDisconnectBitBtn->click();
  ASSERT_TRUE(WaitUntil([&] { return link.Window->Socket().Active(); }));
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
  ASSERT_FALSE(link.Window.LogEvents().empty());
  EXPECT_EQ(link.Window.LogEvents().front(), "(II) 127.0.0.1: Connecting...");

  // Blanks alone are an empty field: nothing starts, nothing is shown.
  link.Window->ConnectDisconnectBitBtn->click();  // disconnect
  link.Window->PortEdit->setText("   ");
  const size_t lines = link.Window.LogEvents().size();
  link.Window->ConnectDisconnectBitBtn->click();
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
  EXPECT_EQ(link.Window.LogEvents().size(), lines);
}

TEST(ConnectionTest, EmptyFieldsOnlyResetTheConfigurationDisplay) {
  TLinkHarness link;
  link.Window->OutputConfigureLabel->setText("Twinlink / B13");
  link.Window->RelayGroupBox1->setTitle("x");
  link.Window->ConnectDisconnectBitBtn->click();
  EXPECT_EQ(link.Window->OutputConfigureLabel->text(), "Unknown Twinlink configuration");
  EXPECT_EQ(link.Window->RelayGroupBox1->title(), " Channel 1 ");
  EXPECT_EQ(link.Window->StatusText(), "Not  connected");
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}

TEST(ConnectionTest, ModuleClosingKeepsTheConfigurationUntilTheNextPress) {
  // The module answers the two reads and the two LED corrections, then closes.
  TLinkHarness link({"--module", "code=E0,pins=00", "--close-after", "4"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.PressConnect(link.Sim->Port());
  ASSERT_TRUE(WaitUntil([&] { return link.Window->StatusText() == "Not connected"; }));
  const auto events = link.Window.LogEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), At("Disconnected")), 1);
  EXPECT_EQ(link.Window->OutputConfigureLabel->text(), "Twinlink / B13");
  EXPECT_FALSE(link.Window->ChannelRadioGroup1->isEnabled());
  EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
  EXPECT_EQ(link.Window->ConnectDisconnectBitBtn->text(), "&Connect");
  EXPECT_EQ(link.Window->ConnectTimeLabel->text(), "-");

  link.Window->PortEdit->clear();
  link.Window->ConnectDisconnectBitBtn->click();
  EXPECT_EQ(link.Window->OutputConfigureLabel->text(), "Unknown Twinlink configuration");
}

TEST(ConnectionTest, DisconnectPressLogsOnceAndEnablesTheModeSelectors) {
  TLinkHarness link({"--module", "code=E0"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  ASSERT_TRUE(link.ConnectAndSettle());
  link.Window->ConnectDisconnectBitBtn->click();
  EXPECT_FALSE(link.Window->Socket().Active());
  EXPECT_EQ(link.Window->StatusText(), "Not connected");
  EXPECT_TRUE(link.Window->ChannelRadioGroup1->isEnabled());
  ProcessEventsFor(100);
  const auto events = link.Window.LogEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), At("Disconnected")), 1);
}

TEST(ConnectionTest, AcknowledgeSplitAcrossTcpWritesIsHandledOnce) {
  // Every write of the module comes in two halves: the banner is lost as the protocol says when
  // they come in two reads (it only counts whole at the start of a read), the acknowledgements
  // are put back together.
  TLinkHarness link({"--module", "code=E0,pins=00", "--split-frames"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.PressConnect(link.Sim->Port());
  ASSERT_TRUE(WaitUntil([&] { return link.Window->Socket().Active(); }));
  // Both halves of the banner are on their way once the module has written them; the window
  // reads what its socket holds at its next turn of the event loop.
  ASSERT_TRUE(link.Sim->WaitForTranscript([](const std::vector<TTranscriptLine>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const TTranscriptLine& line) { return line.Kind == "out"; }) >= 2;
  }));
  ProcessEventsFor(150);
  // A loop slow enough to get both halves in one read applies the banner, and its reads
  // correct both LEDs: then the press below reads twice and corrects nothing.
  const bool applied = link.Window->ConfigCode() != 0;
  if (applied) {
    ASSERT_TRUE(link.SettleAll());
  }
  const size_t logBefore = link.Window.LogEvents().size();
  link.Window->ReadButton->click();
  ASSERT_TRUE(link.SettleAll());
  const auto events = link.LogSince(logBefore);
  EXPECT_EQ(CountContaining(events, "State output pins acknowledge"),
            applied ? 2u : 4u);  // two reads and two LED corrections, each once
  for (const std::string& line : events) EXPECT_EQ(line.find("(EE)"), std::string::npos) << line;
  EXPECT_EQ(link.Window->StatusLabel2->text(), "(Power Off)");  // channel 2 is PO at start
}

}  // namespace
