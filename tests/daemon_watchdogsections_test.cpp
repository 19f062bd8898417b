// The [watchdog:NAME] sections, read with the rest of the settings file: defaults, fractions of
// a second, and one clear error per bad section (the service then exits with code 2).
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/ConfigFile.h"
#include "support/TempDir.h"

namespace {

// Each call overwrites twinlinkd.ini in the folder, so a folder holds only the last text written.
std::string Write(const TTempDir& folder, const std::string& text) {
  const std::string path = folder.File("twinlinkd.ini");
  std::ofstream(path) << text;
  return path;
}

// Reads the whole settings file, as the service does, and keeps only the watchdog sections; a bad
// section throws EConfig out of ReadConfigFile.
std::vector<TWatchdogSettings> ReadWatchdogSettings(const std::string& path) {
  TDaemonConfig config;
  ReadConfigFile(path, config);
  return config.Watchdogs;
}

// The router section sets only the required keys, so its values show the defaults; the cam section
// sets every optional key.
TEST(WatchdogSettings, DefaultsAndValues) {
  TTempDir folder;
  const auto all = ReadWatchdogSettings(Write(folder,
                                              "[modules]\naddresses = 127.0.0.1:5000\n"
                                              "[watchdog:router]\nmodule = 02544c01a000\n"
                                              "channel = 2\ntargets = icmp://10.0.0.1, "
                                              "tcp://10.0.0.1:443, https://example.net/x\n"
                                              "[watchdog:cam]\nmodule = cam\nchannel = 1\n"
                                              "targets = tcp://cam:80\ninterval = 0.5\n"
                                              "timeout = 0.25\ngrace = 0\nenabled = false\n"
                                              "off-seconds = 86400\n"));
  // Two [watchdog:NAME] sections give two entries; the [modules] section adds none.
  ASSERT_EQ(all.size(), 2u);
  // The cam section comes second in the file but first here, so entries follow their names rather
  // than their place in the file.
  const TWatchdogSettings& cam = all[0];  // in the order of the names
  // Fractions of a second are turned into milliseconds: 0.5 s gives 500 and 0.25 s gives 250.
  EXPECT_EQ(cam.IntervalMs, 500);
  EXPECT_EQ(cam.TimeoutMs, 250);
  EXPECT_EQ(cam.GraceMs, 0);
  EXPECT_FALSE(cam.Enabled);
  EXPECT_EQ(cam.OffSeconds, 86400);  // a day, the longest power cycle
  const TWatchdogSettings& router = all[1];
  EXPECT_EQ(router.Name, "router");
  // Channel 2 in the file reads back as 1, and the error rows show that channel 3 is refused.
  EXPECT_EQ(router.Channel, 1);
  // The three comma-separated targets stay in the order they were written.
  ASSERT_EQ(router.Targets.size(), 3u);
  EXPECT_EQ(router.Targets[0].Kind, TTargetKind::tkIcmp);
  EXPECT_EQ(router.Targets[1].Port, 443);
  EXPECT_EQ(router.Targets[2].Kind, TTargetKind::tkHttp);
  // Defaults: a 30 s interval, a 5 s timeout, 5 failures, arming after 1, a 300 s grace, 30 s off
  // and at most 3 in a row.
  EXPECT_EQ(router.IntervalMs, 30000);
  EXPECT_EQ(router.TimeoutMs, 5000);
  EXPECT_EQ(router.Failures, 5);
  EXPECT_EQ(router.ArmAfter, 1);
  EXPECT_EQ(router.GraceMs, 300000);
  EXPECT_EQ(router.OffSeconds, 30);
  EXPECT_EQ(router.MaxConsecutive, 3);
  // The rest of the service's settings is read with these sections.
  TDaemonConfig config;
  ReadConfigFile(folder.File("twinlinkd.ini"), config);
  EXPECT_EQ(config.Modules, (std::vector<TModuleIdentity>{{.Address = "127.0.0.1", .Port = 5000}}));
  EXPECT_EQ(config.Watchdogs.size(), 2u);
}

TEST(WatchdogSettings, ErrorsNameTheSectionAndTheFault) {
  // Base holds the three required keys, so each row that builds on it fails on its one added
  // setting alone.
  const std::string base = "module = m\nchannel = 1\ntargets = tcp://h:1\n";
  const struct {
    std::string Text;
    std::string Says;
  } ROWS[] = {
      {"[watchdog:a]\nchannel = 1\ntargets = tcp://h:1\n", "module is required"},
      {"[watchdog:a]\nmodule = m\ntargets = tcp://h:1\n", "channel is required"},
      {"[watchdog:a]\nmodule = m\nchannel = 1\n", "targets is required"},
      {"[watchdog:a]\nmodule = m\nchannel = 3\ntargets = tcp://h:1\n", "channel: '3'"},
      {"[watchdog:a]\nmodule = m\nchannel = 1\ntargets = tcp://h\n", "has no port"},
      {"[watchdog:a]\nmodule = m\nchannel = 1\ntargets = ftp://h/\n", "unknown scheme"},
      {"[watchdog:a]\nmodule = m\nchannel = 1\ntargets = icmp://h:5\n", "port or path"},
      {"[watchdog:a]\n" + base + "failures = 0\n", "failures: '0'"},
      {"[watchdog:a]\n" + base + "off-seconds = 0\n",
       "[watchdog:a] off-seconds: '0': seconds must be a whole number from 1 to 86400"},
      {"[watchdog:a]\n" + base + "off-seconds = 86401\n",
       "off-seconds: '86401': seconds must be a whole number from 1 to 86400"},
      {"[watchdog:a]\n" + base + "interval = soon\n", "interval: 'soon'"},
      {"[watchdog:a]\n" + base + "interval = 1\ntimeout = 2\n", "timeout must not be longer"},
      {"[watchdog:a]\n" + base + "enabled = yes\n", "neither true nor false"},
      {"[watchdog:a]\n" + base + "colour = red\n", "unknown setting 'colour'"},
      {"[watchdog:a]\n" + base + "[watchdog:b]\n" + base, "watched by [watchdog:a] already"},
  };
  // Each row gets a fresh folder and file, so no row's text leaks into the next one.
  for (const auto& row : ROWS) {
    TTempDir folder;
    try {
      ReadWatchdogSettings(Write(folder, row.Text));
      // Reached only when ReadConfigFile threw nothing for a text that should be refused.
      ADD_FAILURE() << "accepted: " << row.Text;
    } catch (const EConfig& error) {
      // Only a part of the message is matched; the off-seconds row of 0 checks the full text, with
      // the section prefix.
      EXPECT_NE(std::string(error.what()).find(row.Says), std::string::npos)
          << error.what() << " for " << row.Text;
    }
  }
}

}  // namespace
