#pragma once
// Jobs 8 and 9: the package's configuration files moved between the target (FTP server or local
// folder) and the package model's texts, byte for byte, so that an untouched file still matches
// its packaged digest and a saved file holds exactly the edited bytes. Saving sets each file's
// permission on the server. Neither save ever writes a file in place: the new bytes go to a
// temporary beside it that is renamed over the old file once it holds all of them (a local save
// also keeps the file's mode), so a failed or cut write leaves the old file whole. A server that
// will not rename over a file gets the old one aside to a kept name first, the new one in, and
// the kept one removed, the old file whole under one of the two names at every step. A remote
// temporary and kept copy have fixed served names (ServedTempName, ServedKeptName), so a save or
// load after a cut puts right what it left.
//
// The permission's SITE chmod takes the form the server wants; when no FTP check found it (a
// previous install being configured), the save's first chmod does. A permission the server does
// not set is told to the user.
//
// Every remote transfer honours the worker's cancel flag and is bounded in size and total time.
#include <cstddef>
#include <wx/string.h>

class CInstallerContext;
class CInstallThread;

// Fills every configuration file's text from the target, in list order; the first failing file
// stops the job with one message (error 9, or 243 with an empty text for a refused FTP login).
bool LoadConfigFiles(CInstallerContext& context, CInstallThread& worker);
// Writes the worker's new texts back, in list order. A remote write error is reported (10) and
// the next file tried; a refused login (242) and a local file that cannot be written stop the
// job. False when some file was not saved. Saved files whose permission the server did not set
// are named in the worker's save note (SetSaveNote), or in one more error 10 when some file
// failed.
bool SaveConfigFiles(CInstallerContext& context, CInstallThread& worker);

// Bounds of one configuration file's remote load or save (process-wide; tests shorten them).
struct ConfigTransferBounds {
    size_t maxBytes = 1u << 20;  // the largest configuration file loaded
    int seconds = 120;           // the whole load or save of one file, every try included
};
ConfigTransferBounds& ConfigFileTransferBounds();

// A configuration file's path on the target: the package folder, "/" when that is not empty,
// and the packaged path with every "\" made "/".
wxString ConfigFileTargetPath(const wxString& packageFolder, const wxString& configPath);
// Where a remote save puts the new text of the file at path (a target path) before it renames it
// over the file: the same folder, ServedTempName of its name.
wxString ConfigSaveTemporaryPath(const wxString& path);
// Where a remote save keeps the old file while it puts the new one in, on a server that will not
// rename over a file: ServedKeptName of its name ("" when the name is too long for one).
wxString ConfigSaveKeptPath(const wxString& path);
