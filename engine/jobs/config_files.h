#pragma once
// Jobs 8 and 9: the package's configuration files moved between the target (FTP server or local
// folder) and the package model's texts, byte for byte, so that an untouched file still matches
// its packaged digest and a saved file holds exactly the edited bytes. Saving sets each file's
// permission on the server; a local save goes through a temporary file renamed over the old one
// and keeps the file's mode, so a failed write leaves the old file whole.
#include <wx/string.h>

class CInstallerContext;
class CInstallThread;

// Fills every configuration file's text from the target, in list order; the first failing file
// stops the job with one message (error 9, or 243 with an empty text for a refused FTP login).
bool LoadConfigFiles(CInstallerContext& context, CInstallThread& worker);
// Writes the worker's new texts back, in list order. A remote write error is reported (10) and
// the next file tried; a refused login (242) and a local file that cannot be written stop the
// job. False when some file was not saved.
bool SaveConfigFiles(CInstallerContext& context, CInstallThread& worker);

// A configuration file's path on the target: the package folder, "/" when that is not empty,
// and the packaged path with every "\" made "/".
wxString ConfigFileTargetPath(const wxString& packageFolder, const wxString& configPath);
