#pragma once
// Job 2: prepares an install target before anything of the package is sent.
//
// Remote target: tests the FTP account step by step (login, an installation already in the way,
// folder creation, upload in passive or active mode, overwrite, delete, folder removal), settles
// the FTP data-connection mode and the quoting of SITE chmod, creates the package folder, the work
// folder and its "tmp" folder (made writable), uploads the ping script and the loader controller
// script, and looks for the web address that serves the FTP folder. Local target: creates the same
// folders below the local folder and writes the two scripts there.
//
// Reports go to the worker's ServerCheckSink: OnCheckStep 80 (85, 86, 89, 87, 88 inside it), then
// 81, 82, 83, 84; OnCheckFailed (last FTP reply code, transfer result, text) for the first failure,
// "CAPS:" + the failed step's text once the login worked ("CAPS:CLASH" for an occupied target);
// OnPackageDamaged instead when the package can never install (the payload is read once a run:
// damage found by one check is told again by every later one);
// OnUtilityFilesUploaded; OnCheckResult (true when a web address was found and set). A cancelled
// worker stops at its next check point without a failure report. What the test learns goes into
// the FTP-test fields of the context's ServerCaps; what it makes goes into the created-item lists.
//
// Names typed by the user (FTP folder, package folder) and names from the package (script file
// names) pass the shared name check before any FTP command or path carries them.
#include <vector>
#include <wx/string.h>

class CInstallerContext;
class CInstallThread;

// The job-2 body, on the worker.
bool CheckFtpAndFindUrl(CInstallerContext& context, CInstallThread& worker);

// The host web addresses are guessed on: the FTP host without a leading "ftp." label (any letter
// case), so "ftp.example.com" gives "example.com"; every other host stands as it is
// ("loftplace.com", "myftp.example.com").
wxString GuessWebHost(const wxString& ftpHost);

// The web addresses probed, in order, for an FTP host: "http://" + GuessWebHost, then the same
// with "www." and with "ns." in front. An FTP host that is an IP address is tried only as itself
// ("http://1.2.3.4", "http://[::1]"): "www." in front of an address names no host and would only
// cost a name look-up.
std::vector<wxString> WebBaseCandidates(const wxString& ftpHost);

// The FTP folder paths tried, deepest first, when looking for the folder the web server serves:
// for "a/b/" the URL paths "/a/b/", "/b/", "/" (segments URL-escaped); for "" just "/".
std::vector<wxString> WebFolderCandidates(const wxString& ftpFolder);
