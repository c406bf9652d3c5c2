#include "engine/jobs/rollback_and_tidy.h"

#include <cstring>
#include <set>
#include <string>
#include <wx/filename.h>
#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/context/resume_journal.h"
#include "engine/jobs/local_paths.h"
#include "engine/jobs/target_cleanup.h"
#include "engine/threads/install_thread.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "transfer/ftp_transfer_job.h"
#include "transfer/transfer_client.h"

namespace {

// The loader folder's content that the server unpacked is recorded nowhere; when the folder is
// the installer's own, it is emptied before the created items (the folder among them) go.
bool EmptyOwnLoaderFolder(CInstallerContext& context)
{
    if (!context.IsRemote() || context.GetLoaderFolderState() != 0)
        return true;
    return EmptyServerLoaderFolder(context);
}

// The server leftovers and every created item, after the journal pass.
bool RemoveLeftoversAndCreatedItems(CInstallerContext& context)
{
    // The results are stored first and combined at the end; calling the three steps inside one &&
    // chain would skip the later ones after a failure.
    const bool emptied = EmptyOwnLoaderFolder(context);
    const bool leftovers = DeleteServerLeftovers(context);
    CTransferClient client;
    client.Open();
    const bool items = DeleteCreatedItems(context, client, true);
    client.Close();
    return emptied && leftovers && items;
}

}  // namespace

bool RemoteDeletePass(CInstallerContext& context, CInstallThread& worker, bool& aborted, wxString& lost)
{
    aborted = false;
    lost.clear();
    std::vector<JournalRecord> records;
    context.GetLog().CollectByType(kJournalRemote, records);
    const std::vector<FtpQueueEntry> items = CFTPTransferJob::DeleteItemsOf(records);
    CPackageInfo* package = context.GetPackage();
    CFTPTransferJob job(package && package->useServerPerms, package && package->permsOnePass, context.GetServerCaps(),
                        worker.GetTransferSink(), context.GetProgressSink(), &context.GetLog(),
                        context.GetPackageFolderName());
    job.SetDeleteSink(worker.GetDeleteSink());
    const CInstallationFile* file = context.GetInstallationFile();
    job.SetTotals(file ? file->lengthB : 0, context.GetUploadedFiles());
    const int connections = context.IsMultiConnection() ? std::max(1, context.GetConnectionCount()) : 1;
    worker.AttachTransfer(&job);
    aborted = !job.RunItems(connections, items, FtpModeDelete) || worker.IsCancelled();
    worker.DetachTransfer();
    lost = job.GetDeleteFailure();
    return lost.empty();
}

bool LocalDeletePass(CInstallerContext& context, CInstallThread& worker, bool& aborted)
{
    aborted = false;
    bool ok = true;
    std::vector<JournalRecord> records;
    context.GetLog().CollectByType(kJournalLocal, records);
    long long remaining = 0;
    for (const JournalRecord& record : records)
        remaining += record.size;
    const long long total = context.GetUploadedBytes();
    DeleteProgressSink* sink = worker.GetDeleteSink();
    const int n = static_cast<int>(records.size());
    std::set<std::string> swept;
    for (int i = n - 1; i >= 0; --i) {
        if (!worker.CheckPoint()) {
            aborted = true;
            return true;
        }
        const JournalRecord& record = records[static_cast<size_t>(i)];
        const bool folder = record.kind == kJournalFolder;
        // Each record lies below its own target's folder and is reached from there.
        const std::string destination = localpath::Destination(WxToBytes(record.target->localDir));
        const std::string name = WxToBytes(record.name);
        int error = EINVAL;
        localpath::Removal removal = localpath::Removal::Failed;
        if (!record.target->localDir.empty() && name.compare(0, destination.size(), destination) == 0) {
            const std::string rel = name.substr(destination.size());
            // Replacements a killed run left in flight are the installer's too (and would keep
            // their folder from going).
            const std::string where = folder ? rel : rel.substr(0, rel.rfind('/') + 1);
            if (swept.insert(destination + where).second)
                localpath::RemoveStrayTemporaries(destination, where);
            removal = localpath::RemoveOrNameBack(destination, rel, folder, error);
        }
        if (removal == localpath::Removal::Failed) {
            context.Log(wxT("Unable to delete ") + record.name + wxT(": ") + BytesToWx(std::strerror(error)) + wxT("\n"));
            ok = false;
        }
        if (folder)
            continue;
        remaining -= record.size;
        if (sink) {
            wxString base = wxFileName(record.name, wxPATH_UNIX).GetFullName();
            sink->OnDeleteProgress(StepCode::ProgressRemoveLocal, static_cast<int>(remaining), static_cast<int>(total),
                                   base, n - i - 1, n - 1);
        }
    }
    return ok;
}

bool Rollback(CInstallerContext& context, CInstallThread& worker)
{
    if (context.GetWorkFolderPath(false).empty())
        return true;  // no run has made anything yet
    context.Log(wxT("Rolling back the installation\n"));
    if (!context.GetProgressSink())
        return RemoveLeftoversAndCreatedItems(context);
    DeleteProgressSink* sink = worker.GetDeleteSink();
    bool aborted = false;
    bool journal = true;
    wxString lost;
    // A continued installation: what the earlier runs made goes as well.
    RestoreResumeRecordsForRollback(context);
    if (context.IsRemote()) {
        if (sink)
            sink->OnDeleteStep(StepCode::StepRemoveRemote);
        journal = RemoteDeletePass(context, worker, aborted, lost);
    } else {
        if (sink)
            sink->OnDeleteStep(StepCode::StepRemoveLocal);
        journal = LocalDeletePass(context, worker, aborted);
    }
    if (aborted) {
        context.Log(wxT("Roll-back cancelled\n"));
        return true;
    }
    if (!lost.empty()) {
        // Every further request would wait for the same dead link. Nothing counts as rolled back:
        // the records stay, so a later run of this target or its roll-back finishes the work.
        context.Log(wxT("Roll-back stopped, the server was lost: ") + lost + wxT("\n"));
        KeepUnfinishedRollbackRecords(context);
        worker.SetRollbackNote(
            wxString::Format(TranslatedFormat("The connection to the server was lost during the roll-back:\n%s\n"
                                              "The installation is remembered: run this installer again and "
                                              "continue it to finish it, or cancel it there to remove what is "
                                              "left.\n"),
                             lost));
        return false;
    }
    ForgetRolledBackResumeRecords(context);
    return RemoveLeftoversAndCreatedItems(context) && journal;
}

bool Tidy(CInstallerContext& context, CInstallThread&)
{
    context.Log(wxT("Starting tidy\n"));
    DeleteServerLeftovers(context);
    CTransferClient client;
    client.Open();
    bool ok = DeleteCreatedItems(context, client, false);
    // The users' files the install replaced are kept aside until it has run to its end; a run
    // given up on the way keeps them, so that a roll-back can still give them back.
    if (context.GetStepFlags().RanToItsEnd())
        ok = DeleteKeptFiles(context, client) && ok;
    client.Close();
    if (!ok) {
        const wxString text =
            wxString::Format(TranslatedFormat("It was not possible to delete some temporary files or folders\n"
                                              "in the server's working folder '%s'.\n\n"),
                             context.GetWorkFolderPath(false)) +
            wxGetTranslation(wxT("You may need to delete these items manually.\n"));
        context.Log(wxT("Can't delete temp files.\n"));
        context.ReportError(StepCode::ErrorTidy, text, false, false, -1);
    }
    return true;
}
