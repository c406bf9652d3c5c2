#pragma once
// Job 1: the payload archive's entries written into the local folder. Nothing is written outside
// it: names are checked first, files are opened without following symlinks and no folder on the
// way may be a symlink. The journal records only what this run really created, and a file is
// done only once all its bytes are written, so a roll-back never removes a user's files and a
// rerun writes only the files that are not done. A user's file that the package replaces stays
// under a kept name (journalled) until the install ends, so that a roll-back can name it back;
// the run first removes the replacements a killed run left in flight in each folder it writes.
#include <vector>

#include "engine/jobs/package_job_env.h"

class archive;

// The whole job for the environment's archive kind (an unknown kind fails with "Unable to read
// the package archive.").
bool ExtractLocal(PackageJobEnv& env);
// The extraction from a reader (opened here on the payload section, closed at the end).
bool ExtractLocal(PackageJobEnv& env, archive& reader);

// The relative name of an entry: its top folder replaced by the package folder name.
wxString ReplaceTopFolder(const wxString& entryName, const wxString& packageFolderName);

// Removes the items of the journal's local records made under other targets: files, then
// folders that are empty, deepest first (a user's file kept aside is named back); see
// EarlierRecordsDeleter. Never follows a symlink; an
// item already gone counts as removed, anything else that stands in its place stays.
void DeleteLocalRecords(PackageJobEnv& env, const std::vector<JournalRecord>& records, std::vector<bool>& removed,
                        wxString& failure);
