#include "engine/jobs/package_upload.h"

#include <map>
#include <memory>
#include <wx/intl.h>

#include "engine/archive/archive_factory.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/loader_service.h"
#include "engine/threads/pausable_thread.h"
#include "package/archive.h"
#include "package/damaged_package_text.h"
#include "package/installer_log.h"
#include "package/text_bytes.h"
#include "package/translated_format.h"
#include "transfer/transfer_client.h"

namespace {

// Keeps a transfer job attached to the worker (pause, resume, cancel, rate) while it runs.
class AttachedJob {
public:
    // The worker gets a plain pointer to the job, so this object must be destroyed before the job
    // is. The callers ensure that with an inner block around the run. A null worker is allowed and
    // makes both ends do nothing.
    AttachedJob(PausableThread* worker, CFTPTransferJob& job) : worker_(worker)
    {
        if (worker_)
            worker_->AttachTransfer(&job);
    }
    ~AttachedJob()
    {
        if (worker_)
            worker_->DetachTransfer();
    }
    AttachedJob(const AttachedJob&) = delete;
    AttachedJob& operator=(const AttachedJob&) = delete;

private:
    PausableThread* worker_;
};

wxString OpenFailureText(const PackageJobEnv& env)
{
    return wxString::Format(TranslatedFormat(wxT("Unable to open package.\nFile: %s\nPosition: %i\nSize: %i")),
                            BytesToWx(env.installationPath), static_cast<int>(env.payloadOffset),
                            static_cast<int>(env.payloadLength));
}

// The same text goes to the log and to the error sink. UploadArchive calls this twice, so either
// opening reports its failure in the same way.
bool OpenPayload(PackageJobEnv& env, archive& reader)
{
    if (reader.OpenSection(env.installationPath, env.payloadOffset, env.payloadLength))
        return true;
    const wxString text = OpenFailureText(env);
    env.Log(wxT("Error uploading package : ") + text + wxT("\n"));
    env.Error(0, text);
    return false;
}

} // namespace

bool UploadPackage(PackageJobEnv& env)
{
    env.Log(wxT("Upload Package\n"));
    long long average = 0;
    // The test on payloadItems prevents a division by zero. 90000 bytes in 3 items average 30000
    // and are logged as large; exactly 20480 is still small. The figure is used for the log alone.
    if (env.payloadItems > 0 && env.payloadBytes > 0)
        average = env.payloadBytes / env.payloadItems;
    env.Log(wxString::Format(wxT("upload_as_archive: %i\n"), env.uploadAsArchive ? 1 : 0));
    if (average > 20480)
        env.Log(wxString::Format(wxT("Average size: %i: large.\n"), static_cast<int>(average)));
    else
        env.Log(wxString::Format(wxT("Average size: %i: small.\n"), static_cast<int>(average)));

    // The pointer stays null for a kind that is neither zip nor gzip, which the check below turns
    // into an error.
    std::unique_ptr<archive> reader;
    if (env.archiveKind == ArchiveKindZip) {
        env.Log(wxT("Upload Package :: Zip Compression - will upload uncompressed\n"));
        reader = MakeArchiveReader(ArchiveKindZip);
    } else if (env.archiveKind == ArchiveKindGzip) {
        env.Log(wxT("Upload Package :: GZip Compression\n"));
        reader = MakeArchiveReader(ArchiveKindGzip);
    }
    if (!reader) {
        // Nothing could be installed from an unknown payload: never report it as uploaded.
        env.Log(wxT("Unable to read the package archive: the payload is neither a zip nor a tar.gz archive.\n"));
        env.Error(0, UnreadablePackageMessage());
        return false;
    }
    env.uploadedList.clear();
    bool result = UploadArchive(env, *reader, env.uploadedList);
    // The permission pass runs only after a complete upload, and its result replaces the upload's,
    // so a failed pass fails the whole job.
    if (result && env.caps.chmodWorks)
        result = PermissionPass(env, env.uploadedList);
    return result;
}

bool UploadArchive(PackageJobEnv& env, archive& reader, QueuedItems& uploaded)
{
    if (!env.log)
        return false;
    // Earlier items go before anything new is queued or sent, so the cleanup cannot overlap with
    // this upload.
    HandleOtherTargets(env, kJournalRemote,
                       wxGetTranslation(wxT("Settings changed.\nDelete installation files created with previous settings?")),
                       &DeleteRemoteRecords);
    // The question and the deletion can take long, and a cancel may have come in meanwhile.
    if (!env.CheckPoint())
        return false;

    if (!OpenPayload(env, reader))
        return false;
    CFTPTransferJob job(env.useServerPerms, env.chmodInOnePass, env.caps, env.transferSink, env.progressSink, env.log,
                        env.packageFolderName);
    // Queuing goes through the whole archive before the first transfer, so a bad entry late in the
    // payload stops the job while nothing of it has been sent.
    const bool queued = job.QueueArchive(env.target, reader);
    reader.Close();
    if (!queued) {
        // A hostile or damaged payload: refused before anything is sent.
        env.Log(wxT("Error uploading package : ") + job.GetQueueError() + wxT("\n"));
        // A refused entry is named to the user; without such a name the package as a whole is
        // reported as unreadable.
        env.Error(0, job.GetRefusedEntryName().empty() ? UnreadablePackageMessage()
                                                       : RefusedEntryMessage(job.GetRefusedEntryName()));
        return false;
    }
    // Queuing has used up the reader, so the section is opened again and the upload starts from
    // its beginning.
    if (!OpenPayload(env, reader))
        return false;
    // The job keeps a pointer to the reader, which therefore has to stay open until RunUpload has
    // returned.
    job.SetArchiveReader(&reader);
    // The counters are reset before the run, so progress starts from 0 against this job's total
    // and not from an earlier transfer.
    if (env.transferSink) {
        env.transferSink->totalBytes = job.GetTotalBytes();
        env.transferSink->currentBytes = 0;
        env.transferSink->finishedBytes = 0;
        env.transferSink->sentBytes = 0;
    }
    // These are the queued totals, set before the run, so after a failed upload they do not tell
    // how much really arrived.
    env.uploadedBytes = job.GetTotalBytes();
    env.uploadedFiles = job.GetFileCount();
    // Deleting first is needed only when both hold: the server cannot overwrite, and the target
    // folder already had files.
    const bool deleteFirst = !env.caps.overwriteWorks && env.targetClash;
    bool result;
    {
        AttachedJob attached(env.worker, job);
        result = job.RunUpload(env.connections, env.target, kJournalRemote, deleteFirst);
    }
    reader.Close();
    // The queue is handed over after a failed run too; the return value alone tells whether it all
    // went through.
    job.TakeQueue(uploaded);
    // Both tests are needed: the run has to report success, and the job must not have recorded an
    // error result along the way.
    return result && job.GetFirstErrorResult() == 0;
}

bool PermissionPass(PackageJobEnv& env, const QueuedItems& uploaded)
{
    env.Log(wxT("Setting package permissions\n"));
    if (env.progressSink)
        env.progressSink->OnStep(160);
    CFTPTransferJob job(env.useServerPerms, env.chmodInOnePass, env.caps, env.transferSink, env.progressSink, env.log,
                        env.packageFolderName);
    job.SetChmodSink(env.chmodSink);
    // uploadedFiles is the count UploadArchive stored, so a caller that runs this pass alone has
    // to set it first.
    job.SetTotals(env.payloadLength, env.uploadedFiles);
    bool result;
    {
        AttachedJob attached(env.worker, job);
        result = job.RunItems(env.connections, uploaded, FtpModePermissions);
    }
    return result && job.GetFirstErrorResult() == 0;
}

void DeleteRemoteRecords(PackageJobEnv& env, const std::vector<JournalRecord>& records, std::vector<bool>& removed,
                         wxString& failure)
{
    removed.assign(records.size(), false);
    // A folder whose MKD never succeeded was there before: nothing of the installer's to remove.
    for (size_t i = 0; i < records.size(); ++i)
        removed[i] = records[i].type == kJournalRemote && !CFTPTransferJob::IsRemovableRecord(records[i]);
    const std::vector<FtpQueueEntry> items = CFTPTransferJob::DeleteItemsOf(records);
    if (items.empty())
        return;
    // No transfer sink is passed, so this cleanup does not move the upload's progress.
    CFTPTransferJob job(false, false, env.caps, nullptr, env.progressSink, env.log, env.packageFolderName);
    job.SetDeleteSink(env.deleteSink);
    {
        AttachedJob attached(env.worker, job);
        // The run's result is not used, because some items may be gone even after a failure;
        // WasRemoved settles each record below. If one file was deleted and another was not, only
        // the second keeps its journal record.
        job.RunItems(env.connections, items, FtpModeDelete);
    }
    for (size_t i = 0; i < records.size(); ++i)
        if (!removed[i])
            removed[i] = records[i].type == kJournalRemote && job.WasRemoved(records[i].target, records[i].name);
    failure = job.GetDeleteFailure();
}

bool SetLoaderFolderPermissions(CTransferClient& client, const InstallTarget& target, const ServerCaps& caps,
                                InstallerLog& log)
{
    // Returns before contacting the server when chmod does not work there or the install is local.
    if (!caps.chmodWorks || !target.remote)
        return true;
    // The loader step goes on either way; the log says what really happened.
    if (client.FTPSetPermission(target.GetFtpFolderUrlWithLogin(), LoaderFolderPath(target.packageFolder), wxT("755"),
                                true) == CURLE_OK)
        log.WriteLine(wxT("Set 755 permissions on Loader directory.\n"));
    else
        log.WriteLine(wxT("Unable to set 755 permissions on Loader directory.\n"));
    return true;
}

bool SetLoaderFolderPermissions(CInstallerContext& context, CTransferClient& client)
{
    return SetLoaderFolderPermissions(client, context.MakeTarget(), context.GetServerCaps(), context.GetLog());
}
