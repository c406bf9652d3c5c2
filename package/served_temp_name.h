#pragma once
// The names the installer gives its own files beside a user's file in a folder a web server may
// serve: a replacement in flight (sent or written, not yet renamed over the file) and the user's
// replaced file kept until the install ends. Both start with one prefix, ".wendrel-", so that
// every run and every roll-back can tell them from the user's files, and keep the file's own
// name, extension last: a web server runs or refuses ".wendrel-new-1a-config.php" but never
// hands it out as source text, as it would "config.php.part".
//
// The names work on paths: only the last "/"-separated segment changes. A tag tells the names of
// one file apart; it is made of [0-9a-z] (ServedTag makes one that is unique in this process).
#include <string>

// ".wendrel-new-<tag>-<name>" beside `path`'s last segment. A name too long for a folder keeps
// only its extension (".wendrel-new-<tag>.php").
std::string ServedTempName(const std::string& path, const std::string& tag);
// ".wendrel-old-<tag>-<name>" beside `path`'s last segment; "" when the result would be too long
// for a folder (the file could not be named back from it).
std::string ServedKeptName(const std::string& path, const std::string& tag);

// Whether `path`'s last segment is one of the names above (either kind).
bool IsServedTempName(const std::string& path);
// Whether `path`'s last segment is a kept name; `original` receives the path of the file it was
// kept for (same folder).
bool KeptOriginalName(const std::string& path, std::string& original);

// A fresh tag: this process's id, a counter and the time, in base 36.
std::string ServedTag();
