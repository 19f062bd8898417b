// The captions of the window's boxes as the window system receives them, under a real X server
// (Xvfb): exactly the program's own words, with nothing appended by the toolkit.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <string>
#include <vector>

namespace {

TEST(BoxTitles, TheWindowSystemGetsTheCaptionsExactly) {
  // Without either tool the test is skipped rather than failed.
  if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
      QStandardPaths::findExecutable("xprop").isEmpty())
    GTEST_SKIP() << "needs Xvfb and xprop (scripts/deps installs them)";
  QProcess xvfb;
  // With -displayfd 1, Xvfb picks a free display and writes its number to standard output, so
  // parallel runs do not collide.
  xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
  ASSERT_TRUE(xvfb.waitForReadyRead(10000)) << "Xvfb did not start";
  const QString display = ":" + QString::fromLatin1(xvfb.readLine().trimmed());

  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  // This forces Qt's X11 backend, so the captions really go through the X server.
  env.insert("QT_QPA_PLATFORM", "xcb");
  probe.setProcessEnvironment(env);
  probe.start(TWINLINK_BUILD_DIR "/tests/box_titles_probe", QStringList{});
  const bool finished = probe.waitForFinished(30000);
  if (!finished) probe.kill();
  // Xvfb is stopped whether or not the probe finished, before any result is checked.
  xvfb.terminate();
  xvfb.waitForFinished(5000);
  ASSERT_TRUE(finished) << "the probe hung";
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  std::vector<std::string> titles;
  for (const QString& line :
       QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    titles.push_back(line.toStdString());
  // The probe prints one _NET_WM_NAME line for each box in this order; empty lines are skipped.
  EXPECT_EQ(titles,
            (std::vector<std::string>{"_NET_WM_NAME = \"Warning\"", "_NET_WM_NAME = \"UDP Setup\"",
                                      "_NET_WM_NAME = \"Twinlink Control 1.7\""}));
}

}  // namespace
