// Twinlink Control: finds Twinlink relay modules on the LAN and switches their two channels.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <cstring>
#include <memory>

#include "platform/AppFiles.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/Version.h"
#include "shell/Application.h"
#include "shell/MainForm.h"

namespace {

const QCommandLineOption kSettingsOption(QStringLiteral("settings"),
                                         QStringLiteral("Keep the per-module settings in <file>."),
                                         QStringLiteral("file"));
const QCommandLineOption kLogOption(QStringLiteral("log"),
                                    QStringLiteral("Append the event log to <file>."),
                                    QStringLiteral("file"));
const QCommandLineOption kSocketOption(
    QStringLiteral("socket"),
    QStringLiteral("The API socket of twinlinkd, which lends the modules it serves (default: "
                   "$XDG_RUNTIME_DIR/twinlinkd/api.sock, then /run/twinlinkd/api.sock)."),
    QStringLiteral("path"));

void Describe(QCommandLineParser& parser) {
  parser.setApplicationDescription(QStringLiteral(
      "Finds Twinlink relay modules on the local network and switches their two channels.\n"
      "\n"
      "Installed, it keeps its settings in $XDG_CONFIG_HOME/twinlink-control/"
      "twinlink-control.ini\n"
      "(~/.config/...) and its event log in $XDG_STATE_HOME/twinlink-control/"
      "twinlink-control.log\n"
      "(~/.local/state/...); run from a build folder or a folder of its own, it keeps both "
      "beside itself.\n"
      "\n"
      "Example:\n"
      "  twinlink-control --settings ~/lab/twinlink-control.ini --log ~/lab/twinlink.log"));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(kSettingsOption);
  parser.addOption(kLogOption);
  parser.addOption(kSocketOption);
}

// --help and --version are answered without a display, before the window system is asked.
bool AsksForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    for (const char* name : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
      if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

std::string Absolute(const QString& path) {
  return QFileInfo(path).absoluteFilePath().toStdString();
}

// The settings file and the log: the options when given, otherwise the place the layout around
// the executable decides; an installed program's folders are created (mode 0700).
void ChooseFiles(const QCommandLineParser& parser, TMainFormOptions& options) {
  const TAppFiles files =
      LocateAppFiles(options.ExePath, ProcessAppEnvironment(), TAppProgram::apWindow);
  const bool settingsGiven = parser.isSet(kSettingsOption), logGiven = parser.isSet(kLogOption);
  if (!files.Error.empty() && !(settingsGiven && logGiven)) throw Exception(files.Error);
  options.SettingsFile =
      settingsGiven ? Absolute(parser.value(kSettingsOption)) : files.SettingsPath;
  options.LogFile = logGiven ? Absolute(parser.value(kLogOption)) : files.LogPath;
  if (files.Installed) {
    if (!settingsGiven) CreateFileFolder(options.SettingsFile);
    if (!logGiven) CreateFileFolder(options.LogFile);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationVersion(QStringLiteral(TWINLINK_VERSION));
  if (AsksForHelpOrVersion(argc, argv)) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    Describe(parser);
    parser.process(app);  // prints and exits
  }

  QApplication app(argc, argv);
  SetUpApplication();
  QCommandLineParser parser;
  Describe(parser);
  parser.process(app);  // a wrong option: says so on stderr and exits with 1

  std::unique_ptr<TMainForm> form;
  try {
    TMainFormOptions options;
    options.ExePath = QCoreApplication::applicationFilePath().toStdString();
    ChooseFiles(parser, options);
    options.ServiceSocket = parser.value(kSocketOption).toStdString();
    form = std::make_unique<TMainForm>(std::move(options));
  } catch (const std::exception& error) {
    // The window is never shown: a log that can't be opened ends the start-up here.
    ShowException(error);
    return 0;
  } catch (...) {
    ShowException(Exception(""));
    return 0;
  }

  // The creation event runs once the form is fully built, before the window is shown and the
  // loop starts: the start-up search is on its way while the window draws itself.
  Guarded([&] { form->FormCreate(); });
  form->show();
  app.exec();
  return 0;
}
