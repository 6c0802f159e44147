// Settings kept between runs: small "key=value" files in the user's config folder
// ($XDG_CONFIG_HOME/ombrel, by default ~/.config/ombrel). Plain C++, shared by the programs;
// each feature keeps its own file there.
#pragma once

#include <cstddef>
#include <map>
#include <string>

using Settings = std::map<std::string, std::string>;

// $XDG_CONFIG_HOME/ombrel/<name> when config_home is an absolute path, else
// $HOME/.config/ombrel/<name>; "" when neither gives one. Either may be null.
std::string ConfigFilePath(const char *config_home, const char *home, const char *name);

// Makes every missing folder above path (not path itself). False with the reason in *error.
bool MakeFoldersAbove(const std::string &path, std::string *error);

// The one way the program opens a file to read it. Only a regular file (or a link to one) is
// opened; a FIFO, a device, a socket or a folder is refused unread and without waiting on it,
// so that nothing outside can hold the program. Returns the descriptor, which the caller
// closes, or -1 with the reason, naming path, in *error ("... is a FIFO, not a regular
// file."); errno is ENOENT then when there is no file at all.
int OpenRegularFile(const std::string &path, std::string *error);

// Reads the file at path, opened as OpenRegularFile opens it, into *text: at most most bytes,
// and one byte more when the file holds more, so that the caller can tell a file too large.
// False with the reason in *error as OpenRegularFile gives it; errno is ENOENT for no file.
bool ReadRegularFile(const std::string &path, size_t most, std::string *text, std::string *error);

// Reads lines "key=value"; blank lines and lines starting with # are skipped, and so is a
// line without "=". Keys and values keep their spaces. A missing file is no error: the
// settings come back empty. False with the reason in *error when the file cannot be read, is
// not a regular file, is too large to be a settings file or is not text: a line holding a
// control character (a tab aside) is named by its number.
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
