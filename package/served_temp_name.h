#pragma once
// Names of files that wait on a served target (a web folder) beside the file they will replace or
// that they keep: one recognisable prefix, the file's own name last. A web server therefore runs
// or refuses such a file by its extension as it would the file itself, and never hands a PHP file
// out as source text; the prefix lets a roll-back or the next run find what a cut left behind.
//
//   ServedTempName("config.php", "save")  ->  ".kvtmp-save-config.php"
#include <string>

// The in-flight name for fileName (one name, no folder) with tag (letters, digits, "-" or "."
// only, not empty) telling the writer apart.
std::string ServedTempName(const std::string& fileName, const std::string& tag);
// True when name (one name, no folder) was made by ServedTempName.
bool IsServedTempName(const std::string& name);
