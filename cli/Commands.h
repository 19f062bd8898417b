// The tool from parsed arguments to exit code: settings and log set up, modules resolved, the
// command run on the event loop, the outcome printed.
#pragma once

#include <QStringList>
#include <string>

// Runs the tool with arguments (the program's name first); needs a QCoreApplication.
int RunCli(const QStringList& arguments, const std::string& executable);
