#pragma once
// The one rule for a payload archive the driver cannot read: the upload job (error code 0) and
// the local-install job (error code 2) fail with this message instead of finishing with nothing
// installed. Kept apart from the context so the worker dispatch can use it too.
#include <string>
#include <wx/string.h>

// 1 (tar.gz) and 2 (zip) can be read; 0 (not recognised) and anything else cannot.
inline bool IsReadableArchiveKind(int kind)
{
    return kind == 1 || kind == 2;
}

// "Unable to read the package archive." (translated).
wxString UnreadablePackageMessage();

// The message for a payload refused because an entry's name could lead outside the install folder
// (translated): it names the entry, made printable, so the user can tell the provider.
wxString RefusedEntryMessage(const std::string& entryName);
