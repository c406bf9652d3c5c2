#pragma once
// The one rule for a payload archive the driver cannot read: the upload job (error code 0) and
// the local-install job (error code 2) fail with the message of a damaged package
// (package/damaged_package_text.h) instead of finishing with nothing installed. Kept apart from
// the context so the worker dispatch can use it too. The check of a target calls CheckPayload
// before it makes the first folder, so that a package that can never install is told before
// anything is written for it.
#include <cstdint>
#include <string>
#include <wx/string.h>

#include "package/damaged_package_text.h"

// 1 (tar.gz) and 2 (zip) can be read; 0 (not recognised) and anything else cannot.
inline bool IsReadableArchiveKind(int kind) { return kind == 1 || kind == 2; }

// Every entry of the payload at [offset, offset + length) of path walked through once (a tar.gz
// is inflated to its end; a zip is read from its central directory), and the name of every file
// and folder entry checked as the install jobs check it. False with the message those jobs would
// end with (UnreadablePackageMessage or RefusedEntryMessage) and the reason for the log.
bool CheckPayload(const std::string& path, std::int64_t offset, std::int64_t length, int archiveKind, wxString& message,
                  std::string& reason);
