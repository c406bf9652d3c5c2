#pragma once
// Job 3 (roll-back) removes what an unfinished or abandoned install put on the target: the
// journal's records of the current kind of target, the server's leftovers, the loader folder's
// content the server unpacked itself, and every created item. Job 5 (tidy) runs after a good
// install and removes only the installer's scaffolding: the server leftovers and the temporary
// created items, and, once the install has run to its end, the users' files it kept aside. Only
// what the journal and the created-item lists say this installer made is removed, so files and
// folders that were there before stay; a user's file that the install replaced is named back by
// the roll-back.
class CInstallerContext;
class CInstallThread;

// True when everything was removed, or the user cancelled the roll-back.
bool Rollback(CInstallerContext& context, CInstallThread& worker);
// Always true; a failure is reported as error 6 naming the work folder.
bool Tidy(CInstallerContext& context, CInstallThread& worker);

// The journal's remote records, removed by a parallel FTP delete run (children before their
// parents). aborted: the user cancelled it. True.
bool RemoteDeletePass(CInstallerContext& context, CInstallThread& worker, bool& aborted);
// The journal's local records from the newest to the oldest, with count-down progress (code 4)
// when the worker has a delete sink. aborted: the worker was cancelled. False when an item
// could not be removed (one already gone counts as removed).
bool LocalDeletePass(CInstallerContext& context, CInstallThread& worker, bool& aborted);
