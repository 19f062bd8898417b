// Discovery end to end: the real window with the real worker searches a private test network in
// which twinlink-sim plays the modules; the list, the per-module settings file and a connection
// to a module chosen in the list are checked as the operator meets them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery/DiscoveryProtocol.h"
#include "discovery/UdpSetup.h"
#include "platform/IniFile.h"
#include "platform/RadioGroup.h"
#include "platform/StringGrid.h"
#include "support/DiscoveryModules.h"
#include "support/EventLoop.h"
#include "support/FormHarness.h"
#include "support/MessageBoxCapture.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/UdpSocket.h"

namespace {

// Sends one search request to address:9999 (never a broadcast) and returns the milliseconds
// until each of the first `count` replies came; fewer when the rest did not come within 2 s.
std::vector<double> Probe(const TUdpSocket& socket, const std::string& address, size_t count) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(DISCOVERY_PORT);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  const TSearchRequest request = SearchRequest();
  QElapsedTimer clock;
  clock.start();
  std::vector<double> times;
  if (!socket.SendTo(to, std::vector<uint8_t>(request.begin(), request.end()))) return times;
  while (times.size() < count && clock.elapsed() < 2000) {
    pollfd wait{socket.Fd(), POLLIN, 0};
    if (poll(&wait, 1, 50) <= 0) continue;
    uint8_t reply[64];
    if (recv(socket.Fd(), reply, sizeof reply, 0) > 0) times.push_back(clock.nsecsElapsed() / 1e6);
  }
  return times;
}

class DiscoveryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NET_NAMESPACE(FNet);
    TMessageBoxCapture::Take();
  }
  void TearDown() override { EXPECT_TRUE(TMessageBoxCapture::Take().empty()); }

  std::string Peer(int n) const { return FNet.PeerAddress(n); }

  // The simulator in the peer namespace; it has answered nothing when this returns.
  void StartSim(const std::vector<std::string>& args) {
    FSim = std::make_unique<TSimProcess>(args, FNet.InPeer({}));
    ASSERT_TRUE(FSim->Ready()) << FSim->Error();
  }
  void StartModules(const std::vector<TModule>& modules,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--udp"};
    for (const TModule& m : modules) {
      const std::string address = Peer(m.Peer);
      args.insert(args.end(), {"--module", std::string("code=") + m.Code + ",mac=" + m.Mac +
                                               ",ip=" + address + ",listen=" + address});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    StartSim(args);
  }

  // The window with the real worker. It is never shown: clicks land on the rows all the same,
  // and painting would convert images on Qt's own thread pool, which the thread sanitizer can't
  // follow. No search yet: FormCreate (or the search button) starts it.
  void BuildWindow() { FForm = std::make_unique<TFormHarness>(TFormHarness::TPort::Real, true); }
  TMainForm& Window() { return **FForm; }
  TStringGrid& Grid() { return *Window().UdpSearchStringGrid; }

  // (name, MAC) of every listed row; the last row must be the empty one.
  std::vector<std::pair<std::string, std::string>> Listed() {
    std::vector<std::pair<std::string, std::string>> rows;
    const int last = Grid().RowCount() - 1;
    EXPECT_TRUE(Grid().Cells(0, last).isEmpty() && Grid().Cells(1, last).isEmpty());
    for (int row = 1; row < last; ++row)
      rows.emplace_back(Grid().Cells(0, row).toStdString(), Grid().Cells(1, row).toStdString());
    return rows;
  }
  bool WaitListed(int count, int timeoutMs = WAIT_MS) {
    return WaitUntil([&] { return Grid().RowCount() >= count + 2; }, timeoutMs);
  }

  // A real mouse click (or double click) on column 1 of a row.
  void ClickRow(int row, bool twice = false) {
    QWidget* viewport = Grid().viewport();
    const QPoint at = Grid().visualItemRect(Grid().item(row, 1)).center();
    const QPointF global = viewport->mapToGlobal(QPointF(at));
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(at), global, Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (!twice) return;
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
  }

  // Return pressed in the name field; true when it reached the edit (returnPressed).
  bool PressEnterInName() {
    bool reached = false;
    const auto watch =
        QObject::connect(Window().NameEdit, &QLineEdit::returnPressed, [&] { reached = true; });
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(Window().NameEdit, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(Window().NameEdit, &release);
    QObject::disconnect(watch);
    return reached;
  }

  std::string Setting(const std::string& section, const std::string& key) {
    return TIniFile(Window().IniPath()).ReadString(section, key, "<missing>");
  }

  // Declared first, removed last: the simulator and the window live inside it.
  TNetNamespace FNet{2};
  std::unique_ptr<TSimProcess> FSim;
  std::unique_ptr<TFormHarness> FForm;
};

using TRows = std::vector<std::pair<std::string, std::string>>;

TEST_F(DiscoveryWindowTest, ListsInAnswerOrderWithStoredNamesAndRestoresStoredModes) {
  StartModules(THREE);
  BuildWindow();
  WriteFile(Window().IniPath(), "[" + Peer(0) + "]\r\nName=Boiler room\r\nChannel1=7\r\n" +
                                    "Channel2=1\r\n[" + Peer(2) + "]\r\nName=Pump\r\n" +
                                    "Channel1=-5\r\nChannel2=two\r\n");

  // When each row appears, against our own probe's round trip to the same simulator.
  TUdpSocket probe(0);
  ASSERT_TRUE(probe.Bound());
  const std::vector<double> replies = Probe(probe, Peer(0), THREE.size());
  ASSERT_EQ(replies.size(), THREE.size());
  QElapsedTimer clock;
  std::vector<double> rowTimes;
  QObject watching;  // ends the connection before what it records goes
  QObject::connect(Grid().model(), &QAbstractItemModel::rowsInserted, &watching,
                   [&] { rowTimes.push_back(clock.nsecsElapsed() / 1e6); });
  clock.start();
  Window().FormCreate();
  ASSERT_TRUE(WaitListed(3));
  ProcessEventsFor(150);  // and no more
  EXPECT_EQ(Grid().RowCount(), 5);
  EXPECT_EQ(Listed(),
            (TRows{{"Boiler room", THREE[0].Mac}, {"", THREE[1].Mac}, {"Pump", THREE[2].Mac}}));
  ASSERT_EQ(rowTimes.size(), 3u);
  for (size_t i = 0; i < rowTimes.size(); ++i)
    std::printf(
        "[ latency  ] row %zu listed %.3f ms after the search started; our own probe's "
        "reply %zu came %.3f ms after sending: about %.3f ms from reply to row\n",
        i + 1, rowTimes[i], i + 1, replies[i], rowTimes[i] - replies[i]);

  // Row 1: address, port, name and both stored modes (7 counts as NC).
  ClickRow(1);
  EXPECT_EQ(Grid().Row(), 1);
  EXPECT_EQ(Window().UdpAddressEdit->text().toStdString(), Peer(0));
  EXPECT_EQ(Window().UdpPortEdit->text().toInt(), FSim->Port(0));
  EXPECT_EQ(Window().NameEdit->text(), "Boiler room");
  EXPECT_EQ(Window().ChannelRadioGroup1->ItemIndex(), 3);
  EXPECT_EQ(Window().ChannelRadioGroup2->ItemIndex(), 1);
  EXPECT_NE(dynamic_cast<TSwitchOffRelay*>(Window().Relay(0)), nullptr);
  EXPECT_NE(dynamic_cast<TPowerOffRelay*>(Window().Relay(1)), nullptr);

  // Row 3: -5 selects nothing and keeps channel 1's controller; a text selects PO.
  TCustomRelay* const channel1 = Window().Relay(0);
  ClickRow(3);
  EXPECT_EQ(Window().UdpAddressEdit->text().toStdString(), Peer(2));
  EXPECT_EQ(Window().UdpPortEdit->text().toInt(), FSim->Port(2));
  EXPECT_EQ(Window().NameEdit->text(), "Pump");
  EXPECT_EQ(Window().ChannelRadioGroup1->ItemIndex(), -1);
  EXPECT_EQ(Window().Relay(0), channel1);
  EXPECT_EQ(Window().ChannelRadioGroup2->ItemIndex(), 0);
  EXPECT_NE(dynamic_cast<TPowerOnRelay*>(Window().Relay(1)), nullptr);

  // Row 2 has no section: no name, PO on both channels.
  ClickRow(2);
  EXPECT_EQ(Window().UdpAddressEdit->text().toStdString(), Peer(1));
  EXPECT_EQ(Window().NameEdit->text(), "");
  EXPECT_EQ(Window().ChannelRadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(Window().ChannelRadioGroup2->ItemIndex(), 0);

  // Use This on row 1 writes the three keys and fills the connection fields.
  ClickRow(1);
  Window().ChannelRadioGroup2->SetItemIndex(2);
  Window().UseThisButton->click();
  EXPECT_EQ(Setting(Peer(0), "Name"), "Boiler room");
  EXPECT_EQ(Setting(Peer(0), "Channel1"), "3");
  EXPECT_EQ(Setting(Peer(0), "Channel2"), "2");
  EXPECT_NE(ReadFile(Window().IniPath()).find("[" + Peer(0) + "]\r\nName=Boiler room\r\n"),
            std::string::npos)
      << ReadFile(Window().IniPath());
  EXPECT_EQ(Window().AddressEdit->text().toStdString(), Peer(0));
  EXPECT_EQ(Window().PortEdit->text().toInt(), FSim->Port(0));

  // Enter in the name field stores the name, relabels the row and never reaches the edit.
  Window().NameEdit->setText("Boiler room 2");
  EXPECT_FALSE(PressEnterInName());
  EXPECT_EQ(Window().NameEdit->text(), "Boiler room 2");
  EXPECT_EQ(Setting(Peer(0), "Name"), "Boiler room 2");
  EXPECT_EQ(Setting(Peer(0), "Channel2"), "2");  // only the name
  EXPECT_EQ(Grid().Cells(0, 1), "Boiler room 2");

  // A second search empties the list and the selection, and lists them again from row 1.
  rowTimes.clear();
  clock.restart();
  Window().SearchButton->click();
  EXPECT_EQ(Grid().RowCount(), 2);
  EXPECT_TRUE(Grid().Cells(1, 1).isEmpty());
  EXPECT_TRUE(Window().UdpAddressEdit->text().isEmpty());
  EXPECT_TRUE(Window().UdpPortEdit->text().isEmpty());
  EXPECT_TRUE(Window().NameEdit->text().isEmpty());
  EXPECT_EQ(Window().AddressEdit->text().toStdString(), Peer(0));  // not touched
  EXPECT_TRUE(PressEnterInName());  // no module chosen: the key is left to the edit
  ASSERT_TRUE(WaitListed(3));
  ProcessEventsFor(150);
  EXPECT_EQ(Listed(),
            (TRows{{"Boiler room 2", THREE[0].Mac}, {"", THREE[1].Mac}, {"Pump", THREE[2].Mac}}));
  ASSERT_EQ(rowTimes.size(), 3u);
  std::printf("[ latency  ] second search: rows listed %.3f, %.3f, %.3f ms after the click\n",
              rowTimes[0], rowTimes[1], rowTimes[2]);
}

// DHCP trades two modules' addresses between two searches, then a stranger takes one: names
// and modes follow each module by its MAC, the operator's settings go to that module's own
// section, and a connection from the list reaches the module the row names.
TEST_F(DiscoveryWindowTest, SettingsFollowTheModuleWhenAddressesChange) {
  const TModule router{"02:54:4C:01:A0:0A", "E0", 0}, camera{"02:54:4C:01:A0:0B", "E0", 1};
  StartModules({router, camera});
  BuildWindow();
  WriteFile(Window().IniPath(), "[" + Peer(0) + "]\r\nName=Router\r\nMAC=" + router.Mac +
                                    "\r\nChannel1=1\r\nChannel2=0\r\n[" + Peer(1) +
                                    "]\r\nName=Camera\r\nMAC=" + camera.Mac +
                                    "\r\nChannel1=3\r\nChannel2=2\r\n");
  Window().FormCreate();
  ASSERT_TRUE(WaitListed(2));
  EXPECT_EQ(Listed(), (TRows{{"Router", router.Mac}, {"Camera", camera.Mac}}));

  // Traded: module 0 (the router) now answers at the camera's old address.
  FSim.reset();
  StartModules({{router.Mac, "E0", 1}, {camera.Mac, "E0", 0}});
  Window().SearchButton->click();
  ASSERT_TRUE(WaitListed(2));
  ProcessEventsFor(150);
  EXPECT_EQ(Listed(), (TRows{{"Router", router.Mac}, {"Camera", camera.Mac}}));
  ClickRow(1);
  EXPECT_EQ(Window().UdpAddressEdit->text().toStdString(), Peer(1));
  EXPECT_EQ(Window().NameEdit->text(), "Router");
  EXPECT_EQ(Window().ChannelRadioGroup1->ItemIndex(), 1);
  Window().ChannelRadioGroup2->SetItemIndex(3);
  Window().UseThisButton->click();  // stored in the router's own section, the camera's kept
  EXPECT_EQ(Setting(Peer(0), "Channel2"), "3");
  EXPECT_EQ(Window().AddressEdit->text().toStdString(), Peer(1));
  EXPECT_EQ(Setting(Peer(1), "Name"), "Camera");
  EXPECT_EQ(Setting(Peer(1), "Channel2"), "2");
  EXPECT_EQ(Setting(Peer(1), "MAC"), camera.Mac);

  Window().ConnectDisconnectBitBtn->click();
  ASSERT_TRUE(WaitUntil([&] {
    return Window().StatusText() == "Set/read state succesfull" && Window().SetButton1->isEnabled();
  })) << Window().StatusText().toStdString();
  Window().SetButton1->click();
  ASSERT_TRUE(WaitUntil([&] { return FSim->Bytes("in", 0).size() >= 2 + 3 * 7; }));
  EXPECT_TRUE(FSim->Bytes("in", 1).empty());  // nothing for the camera's old address's owner
  Window().ConnectDisconnectBitBtn->click();

  // A stranger at the router's first address: unnamed, default modes, the router's section kept.
  FSim.reset();
  const TModule stranger{"02:54:4C:01:A0:0C", "E0", 0};
  StartModules({stranger});
  Window().SearchButton->click();
  ASSERT_TRUE(WaitListed(1));
  ProcessEventsFor(150);
  EXPECT_EQ(Listed(), (TRows{{"", stranger.Mac}}));
  ClickRow(1);
  EXPECT_EQ(Window().NameEdit->text(), "");
  EXPECT_EQ(Window().ChannelRadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(Window().ChannelRadioGroup2->ItemIndex(), 0);
  Window().NameEdit->setText("Spare");
  EXPECT_FALSE(PressEnterInName());
  EXPECT_EQ(Setting(stranger.Mac, "Name"), "Spare");
  EXPECT_EQ(Setting(stranger.Mac, "MAC"), stranger.Mac);
  EXPECT_EQ(Setting(Peer(0), "Name"), "Router");
}

TEST_F(DiscoveryWindowTest, DoubleClickThenConnectReachesTheModule) {
  StartModules(THREE);
  BuildWindow();
  Window().FormCreate();
  ASSERT_TRUE(WaitListed(3));

  ClickRow(2, true);
  EXPECT_EQ(Window().AddressEdit->text().toStdString(), Peer(1));
  EXPECT_EQ(Window().PortEdit->text().toInt(), FSim->Port(1));
  EXPECT_EQ(Setting(Peer(1), "Channel1"), "0");

  Window().ConnectDisconnectBitBtn->click();
  // Settled: the banner applied and both channels read back.
  ASSERT_TRUE(WaitUntil([&] {
    return Window().Socket().Active() && Window().StatusText() == "Set/read state succesfull" &&
           Window().SetButton1->isEnabled() && Window().SetButton2->isEnabled();
  })) << Window().StatusText().toStdString();
  EXPECT_EQ(Window().OutputConfigureLabel->text(), "Twinlink / B42");
  // E5: channel 1 normally closed, channel 2 power normally off.
  EXPECT_EQ(Window().ChannelRadioGroup1->ItemIndex(), 3);
  EXPECT_EQ(Window().ChannelRadioGroup2->ItemIndex(), 1);

  // The probe reached the chosen module, and only it.
  const std::vector<uint8_t> in = FSim->Bytes("in", 1);
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 2), (std::vector<uint8_t>{0xFF, 0xF6}));
  EXPECT_TRUE(FSim->Bytes("in", 0).empty());
  EXPECT_TRUE(FSim->Bytes("in", 2).empty());

  const std::vector<std::string> events = FForm->LogEvents();
  const std::string at = "(II) " + Peer(1) + ": ";
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], at + "Connecting...");
  EXPECT_EQ(events[1], at + "Connected");
  EXPECT_EQ(events[2], at + "Output configure mode: Twinlink / B42");
}

TEST_F(DiscoveryWindowTest, SeventyModulesListSixtyFourAndTheWindowKeepsItsTimers) {
  StartSim({"--udp", "--no-tcp", "--modules", "70", "--ip-base", Peer(10)});
  BuildWindow();

  QElapsedTimer clock;
  std::vector<double> ticks, rowTimes;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed() / 1e6); });
  QObject::connect(Grid().model(), &QAbstractItemModel::rowsInserted, &timer,
                   [&] { rowTimes.push_back(clock.nsecsElapsed() / 1e6); });
  clock.start();
  timer.start();
  Window().SearchButton->click();
  ASSERT_TRUE(WaitListed(MAX_DEVICES));
  ProcessEventsFor(200);
  timer.stop();

  EXPECT_EQ(Grid().RowCount(), MAX_DEVICES + 2);
  const TRows rows = Listed();
  ASSERT_EQ(rows.size(), static_cast<size_t>(MAX_DEVICES));
  for (int i = 0; i < MAX_DEVICES; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:54:4C:01:A0:%02X", i);
    EXPECT_EQ(rows[i], (std::pair<std::string, std::string>{"", mac})) << "row " << i + 1;
  }
  double gap = ticks.empty() ? 1e9 : ticks.front();
  for (size_t i = 1; i < ticks.size(); ++i) gap = std::max(gap, ticks[i] - ticks[i - 1]);
  std::printf(
      "[ latency  ] 64 of 70 modules listed %.3f to %.3f ms after the click; a 5 ms "
      "timer fired %zu times, longest gap %.3f ms\n",
      rowTimes.front(), rowTimes.back(), ticks.size(), gap);
  EXPECT_LT(gap, 100.0);
}

TEST_F(DiscoveryWindowTest, RepliesOutsideTheBlockOversizedOrShortAreNotListed) {
  StartModules({THREE[0]},
               {"--junk-outside-block", "3", "--junk-oversize", "3", "--junk-short", "3"});
  BuildWindow();
  Window().FormCreate();
  ASSERT_TRUE(WaitListed(1));
  ProcessEventsFor(300);  // the junk comes right after the module's own reply
  EXPECT_EQ(Listed(), (TRows{{"", THREE[0].Mac}}));
}

TEST_F(DiscoveryWindowTest, TakenDiscoveryPortBindsTheNextLowerOneAndStillLists) {
  TUdpSocket squatter(DISCOVERY_PORT);
  ASSERT_TRUE(squatter.Bound());
  StartModules(THREE);
  BuildWindow();
  Window().FormCreate();
  ASSERT_TRUE(WaitListed(3));
  ASSERT_NE(Window().Worker(), nullptr);
  EXPECT_EQ(Window().Worker()->BoundPort(), DISCOVERY_PORT - 1);
  ProcessEventsFor(100);
  EXPECT_EQ(Listed(), (TRows{{"", THREE[0].Mac}, {"", THREE[1].Mac}, {"", THREE[2].Mac}}));
}

}  // namespace
