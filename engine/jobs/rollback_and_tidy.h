#pragma once
// Job 3 (roll-back) removes what an unfinished or abandoned install put on the target: the
// journal's records of the current kind of target, the server's leftovers, the loader folder's
// content the server unpacked itself, and every created item. Job 5 (tidy) runs after a good
// install and removes only the installer's scaffolding: the server leftovers and the temporary
// created items, and, once the install has run to its end, the users' files it kept aside. Only
// what the journal and the created-item lists say this installer made is removed, so files and
// folders that were there before stay; a user's file that the install replaced is named back by
// the roll-back.
#include <wx/string.h>

class CInstallerContext;
class CInstallThread;

// True when everything was removed, or the user cancelled the roll-back. A roll-back cut off by a
// lost server keeps every record (journal, remembered items, created items), gives the worker
// the user's note of why, and is false.
bool Rollback(CInstallerContext& context, CInstallThread& worker);
// Always true; a failure is reported as error 6 naming the work folder.
bool Tidy(CInstallerContext& context, CInstallThread& worker);

// The journal's remote records, removed by a parallel FTP delete run (children before their
// parents). aborted: the user cancelled it. False when the run stopped before its end because
// the server was lost (lost says why); true otherwise.
bool RemoteDeletePass(CInstallerContext& context, CInstallThread& worker, bool& aborted, wxString& lost);
// The journal's local records from the newest to the oldest, with count-down progress (code 4)
// when the worker has a delete sink. aborted: the worker was cancelled. False when an item
// could not be removed (one already gone counts as removed).
bool LocalDeletePass(CInstallerContext& context, CInstallThread& worker, bool& aborted);
