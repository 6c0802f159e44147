// Settings kept between runs: small "key=value" files in the user's config folder
// ($XDG_CONFIG_HOME/ombrel, by default ~/.config/ombrel). Plain C++, shared by the programs;
// each feature keeps its own file there.
#pragma once

#include <map>
#include <string>

using Settings = std::map<std::string, std::string>;

// $XDG_CONFIG_HOME/ombrel/<name> when config_home is an absolute path, else
// $HOME/.config/ombrel/<name>; "" when neither gives one. Either may be null.
std::string ConfigFilePath(const char *config_home, const char *home, const char *name);

// Makes every missing folder above path (not path itself). False with the reason in *error.
bool MakeFoldersAbove(const std::string &path, std::string *error);

// Reads lines "key=value"; blank lines and lines starting with # are skipped, and so is a
// line without "=". Keys and values keep their spaces. A missing file is no error: the
// settings come back empty. False with the reason in *error when the file cannot be read or
// is too large to be a settings file.
bool ReadSettings(const std::string &path, Settings *settings, std::string *error);

// Replaces the file at path with text through a file beside it, synced and renamed over it,
// so a crash leaves the old file or the new one; the new file is readable by its owner only.
// False with errno saying why; no file is left beside it.
bool ReplaceFileText(const std::string &path, const std::string &text);

// Replaces the file at path with the settings, one "key=value" line each, through a file
// beside it renamed over it, so a crash leaves the old file or the new one; the folders above
// are made when missing, and the file is readable by its owner only (it may hold a password).
// A key or value holding a line break, or a key holding "=", is refused.
bool WriteSettings(const std::string &path, const Settings &settings, std::string *error);
