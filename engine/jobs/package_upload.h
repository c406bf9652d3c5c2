#pragma once
// Job 0: the payload archive's entries go to the FTP server with a parallel FTP transfer job,
// then the permission pass. The journal lets an interrupted upload resume without sending
// finished files again.
#include <vector>

#include "engine/jobs/package_job_env.h"

class archive;
class CTransferClient;

// The whole job: log lines, the upload for the archive kind, then the permission pass when the
// server accepts SITE chmod. An unknown archive kind fails with "Unable to read the package
// archive.".
bool UploadPackage(PackageJobEnv& env);
// The upload of one reader's archive; the queued entries go to `uploaded`.
bool UploadArchive(PackageJobEnv& env, archive& reader, QueuedItems& uploaded);
// "SITE chmod" over the uploaded entries.
bool PermissionPass(PackageJobEnv& env, const QueuedItems& uploaded);

// Removes the items of the journal's remote records made under other targets from their servers
// (files and empty folders, children first); see EarlierRecordsDeleter. Stops at the first
// connection that fails (time-out, refused login), since the rest would fail the same way.
void DeleteRemoteRecords(PackageJobEnv& env, const std::vector<JournalRecord>& records, std::vector<bool>& removed,
                         wxString& failure);

// "SITE chmod 755" on the loader folder when the server accepts SITE chmod and the install is
// remote. Always true.
bool SetLoaderFolderPermissions(CTransferClient& client, const InstallTarget& target, const ServerCaps& caps,
                                InstallerLog& log);
bool SetLoaderFolderPermissions(CInstallerContext& context, CTransferClient& client);
