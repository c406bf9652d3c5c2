#pragma once
// A later run goes on where an earlier one stopped. The journal (package/installer_log.h) lives in
// memory; what it holds of the current target is kept across runs beside the install state store
// (package/resume_records.h) whenever that state is saved, and given back to the journal when a
// run continues the remembered target (the start page's "Continue", install mode 1), before the
// upload or the local install runs. Those jobs then pass over a finished file only while it is
// still as it was written (locally its size and modification time, remotely its size in a
// listing of its folder), so a file emptied, changed or removed since is sent again.
//
// The records given back count as items this installer made for that target (they are), so a
// roll-back of the continued run removes what the earlier runs made as well. Beside them the
// scaffolding an earlier run left on the target (a work folder with its utility scripts, a file
// under a served temporary name: its temporary created items) is kept and given back as created
// items of the continued run, older than its own, so that its tidy or its roll-back removes them
// as it removes its own: utility scripts left on a live server answer anyone.
//
// Stored records are bound to the package build (PayloadKey): a run of another build of the
// package starts from nothing. Every name taken back must be a safe relative name that lies in
// the target's package folder; others are passed over with a log line.
#include <cstddef>
#include <string>
#include <vector>
#include <wx/string.h>

#include "package/resume_records.h"

class CInstallationFile;
class CInstallerContext;
class CPackageInfo;
class InstallTarget;
class InstallerLog;

// The state store's key of the package (CInstallStateStore::KeyPathFor).
wxString ResumePackageKey(const CPackageInfo& package);
// What tells one build of the package from another: the SHA-256 of its whole payload (section B)
// and its length, 64 hexadecimal digits; two builds that differ in one byte anywhere differ (the
// head and tail alone passed a zip that differed in one file of the same size). "" when the
// payload cannot be read. It reads the whole payload: the context keeps it once computed
// (CInstallerContext::GetPayloadKey), and only saving or continuing records asks for it.
std::string PayloadKey(const CInstallationFile& file);

// The journal's records of `target` as stored records: names below the target, the newest record
// of each name, folders only when they were made.
std::vector<ResumeRecord> ResumeRecordsOf(const InstallerLog& log, const InstallTarget& target);
// Adds stored records to the journal as records of `target` (done ones marked done with their size
// and modification time); names the journal holds for the target already, records of the other
// type and names that are not safe or not in the target's package folder are passed over. The
// number added.
size_t AddResumeRecords(InstallerLog& log, const InstallTarget& target, const std::vector<ResumeRecord>& records);

// When the state of the context's target is saved: the journal's records and the scaffolding
// still among the created items. Nothing in configure mode; an installation with nothing left to
// continue (the loader and the post-install script are done) keeps no records; a continued run
// first takes the stored records back, so that what the earlier runs finished or left stays
// remembered even when this run sent nothing.
bool SaveResumeRecords(CInstallerContext& context);
// In continue mode: the stored records of the context's target join the journal, and its stored
// scaffolding the created items (once; a second call adds nothing). The number added.
size_t RestoreResumeRecords(CInstallerContext& context);
// Before the roll-back's journal pass: RestoreResumeRecords, remotely only once this run's FTP check
// has logged in (the records carry the run's login, with which the roll-back removes them).
void RestoreResumeRecordsForRollback(CInstallerContext& context);
// After a roll-back whose journal pass ran to its end: the stored records of the target go when the
// pass went over records of it or its stored scaffolding joined the created items.
void ForgetRolledBackResumeRecords(CInstallerContext& context);
// After a roll-back whose journal pass did not run to its end: the stored records of the target
// stay, joined by this run's, so that a later run of the target (or its roll-back) finishes it.
bool KeepUnfinishedRollbackRecords(CInstallerContext& context);
// Drops the stored records of the context's current target.
bool ForgetResumeRecords(CInstallerContext& context);
