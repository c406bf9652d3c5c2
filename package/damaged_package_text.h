#pragma once
// What the user is told about a package that can never install, whoever meets the damage: the
// check of a target, the install jobs, or an upload worker reading the payload. One account of it
// everywhere: the package is damaged, and only a new copy of the installer helps.
#include <string>
#include <wx/string.h>

// The package is damaged, its archive cannot be read, and a new copy is needed (translated).
wxString UnreadablePackageMessage();

// The message for a payload refused because an entry's name could lead outside the install folder
// (translated): the package is damaged; it names the entry, made printable, so the user can tell
// the provider.
wxString RefusedEntryMessage(const std::string& entryName);
