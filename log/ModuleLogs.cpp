/*
 * Sends each module's line to the writer, if one is set, and to the shared file opened by ToFile,
 * stamping the module as the file's address.
 */
#include "log/ModuleLogs.h"

#include "log/Logger.h"

TModuleLogs::TModuleLogs() = default;
TModuleLogs::~TModuleLogs() = default;

void TModuleLogs::ToFile(const std::string& path) {
  FFile.reset(OpenEventLog(path));
}

void TModuleLogs::Write(const std::string& module, const std::string& text, TLogLevel level) {
  if (FWriter) FWriter(module, text, level);
  if (FFile) {
    FFile->SetAddress(module);
    FFile->Log(text, level);
  }
}
