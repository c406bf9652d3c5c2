#pragma once
// Removal of what the installer made on its target outside the journal: the files that the
// server's scripts left in the work folder (server leftovers), the loader folder's content that
// the server unpacked itself, and the context's created-item lists. Used by the tidy and the
// roll-back, and after the "Settings changed" question; each item is removed through its own
// recorded target.
#include <vector>

#include "package/install_target.h"

class CInstallerContext;
class CTransferClient;

// One "delete-files" request with every server leftover ("a:b"); true when there are none or
// the request went through. The list itself stays as it is.
bool DeleteServerLeftovers(CInstallerContext& context);

// "empty-loaders-dir": the files the server unpacked into the loader folder are recorded
// nowhere, so the folder is emptied through the configuration script before it is removed.
// True when the request went through.
bool EmptyServerLoaderFolder(CInstallerContext& context);

// Deletes the created files, then the created folders, each list from its newest item to its
// oldest, over FTP (client opened by the caller) or locally as the install is remote or local:
// only the temporary items unless all is true. An item that is already gone counts as removed.
// Removed items leave the lists; the others stay for a later try. True when every selected item
// is gone.
bool DeleteCreatedItems(CInstallerContext& context, CTransferClient& client, bool all);

// The created items of earlier places of this run (`places`, compared as the journal of
// `journalType` compares targets: a package folder and the work folder the check made there),
// once the user answered the "Settings changed" question. remove (Yes): they go as in a
// roll-back, newest first, over FTP (client opened by the caller) or locally; true when every one
// is gone. Otherwise (No) the lasting ones are forgotten where they stand, with the files the user
// keeps there, and the temporary ones stay listed for the tidy.
bool SettleEarlierPlaces(CInstallerContext& context, CTransferClient& client, int journalType,
                         const std::vector<InstallTarget>& places, bool remove);

// After an install that ran to its end: the users' files it kept aside (served_temp_name.h) and
// the replacements a cut left under their temporary names go, over FTP (client opened by the
// caller) or locally, and so do the journal's records of such names for the context's target.
// True when every one is gone.
bool DeleteKeptFiles(CInstallerContext& context, CTransferClient& client);
