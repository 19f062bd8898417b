// Whole-file replacement that a crash or a power loss never leaves half done: the data goes to a
// temporary file beside the target, is synced, and is renamed over it; the folder is synced so
// that the rename itself lasts. An existing file keeps its mode (and its owner, where the process
// may keep it); a new one gets the process's umask, as any file the process creates.
#pragma once

#include <optional>
#include <string>

// False when the file could not be written; the old content is then still in place.
bool ReplaceFile(const std::string& path, const std::string& data);

// The file a path names, through a symbolic link: what ReplaceFile replaces.
std::string RealTarget(const std::string& path);

// The whole file, or nothing when it does not exist or can't be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
