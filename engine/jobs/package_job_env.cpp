#include "engine/jobs/package_job_env.h"

#include <atomic>
#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/target_cleanup.h"
#include "engine/threads/install_thread.h"
#include "engine/threads/pausable_thread.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "transfer/transfer_client.h"

namespace {

std::atomic<SettingsChangedQuestion*> settingsQuestion{nullptr};

// The places the records were made at, each once.
std::vector<InstallTarget> PlacesOf(int type, const std::vector<JournalRecord>& records)
{
    std::vector<InstallTarget> places;
    for (const JournalRecord& record : records) {
        bool known = false;
        for (const InstallTarget& place : places)
            known = known || InstallerLog::SameJournalTarget(type, place, *record.target);
        if (!known)
            places.push_back(*record.target);
    }
    return places;
}

}  // namespace

void SetSettingsChangedQuestion(SettingsChangedQuestion* question) { settingsQuestion.store(question); }

SettingsChangedQuestion* GetSettingsChangedQuestion() { return settingsQuestion.load(); }

bool PackageJobEnv::CheckPoint() { return worker == nullptr || worker->CheckPoint(); }

void PackageJobEnv::Log(const wxString& text)
{
    if (log)
        log->WriteLine(text);
}

// Without a sink the message is dropped and not logged, so callers that need a trace call Log as
// well.
void PackageJobEnv::Error(int code, const wxString& text)
{
    if (progressSink)
        progressSink->OnError(code, text, false, false, -1);
}

void HandleOtherTargets(PackageJobEnv& env, int type, const wxString& text, EarlierRecordsDeleter deleteRecords)
{
    if (!env.log || !env.log->HasOtherTargets(type, env.target))
        return;
    const bool yes = env.question && env.question->AskDeleteEarlierFiles(text, env.packageName);
    std::vector<size_t> indexes;
    env.log->FindOtherTargets(type, env.target, indexes);
    std::vector<JournalRecord> records;
    records.reserve(indexes.size());
    for (size_t index : indexes)
        records.push_back(env.log->GetJournalRecord(index));
    if (!yes) {
        env.log->RemoveRecords(indexes);
        if (env.settleEarlierPlaces)
            env.settleEarlierPlaces(type, PlacesOf(type, records), false);
        return;
    }
    std::vector<bool> removed(records.size(), false);
    wxString failure;
    deleteRecords(env, records, removed, failure);
    // The folders the check made there, now that what the install put in them is gone.
    if (env.settleEarlierPlaces)
        env.settleEarlierPlaces(type, PlacesOf(type, records), true);
    std::vector<size_t> gone;
    for (size_t i = 0; i < indexes.size(); ++i)
        if (removed[i])
            gone.push_back(indexes[i]);
    env.log->RemoveRecords(gone);
    const size_t kept = indexes.size() - gone.size();
    if (kept == 0)
        return;
    env.Log(wxString::Format(wxT("%d items created with previous settings were not removed; they stay in the journal\n"),
                             static_cast<int>(kept)) +
            (failure.empty() ? wxString() : failure + wxT("\n")));
    if (env.progressSink) {
        wxString notice = wxGetTranslation(wxT("Some files created with previous settings could not be deleted.\n"));
        if (!failure.empty())
            notice += failure + wxT("\n");
        notice += wxGetTranslation(wxT("You may need to delete them manually.\n"));
        env.progressSink->OnError(StepCode::ErrorEarlierItemsKept, notice, false, false, -1);
    }
}

PackageJobEnv MakePackageJobEnv(CInstallerContext& context, CInstallThread& worker, SettingsChangedQuestion* question)
{
    PackageJobEnv env;
    env.log = &context.GetLog();
    env.progressSink = context.GetProgressSink();
    env.transferSink = worker.GetTransferSink();
    env.chmodSink = worker.GetChmodSink();
    env.extractSink = worker.GetExtractSink();
    env.deleteSink = worker.GetDeleteSink() ? worker.GetDeleteSink() : static_cast<DeleteProgressSink*>(&context);
    env.question = question ? question : GetSettingsChangedQuestion();
    env.worker = &worker;
    env.settleEarlierPlaces = [&context, &worker](int type, const std::vector<InstallTarget>& places, bool remove) {
        CTransferClient client;
        client.SetCancelFlag(worker.CancelFlag());
        client.Open();
        SettleEarlierPlaces(context, client, type, places, remove);
        client.Close();
    };
    env.target = context.MakeTarget();
    if (CInstallationFile* file = context.GetInstallationFile()) {
        env.installationPath = file->path;
        env.payloadOffset = file->offsetB;
        env.payloadLength = file->lengthB;
    }
    env.archiveKind = context.GetArchiveKind();
    env.packageFolderName = context.GetPackageFolderName();
    if (CPackageInfo* package = context.GetPackage()) {
        env.packageName = BytesToWx(package->GetPackageName());
        env.useServerPerms = package->useServerPerms;
        env.chmodInOnePass = package->permsOnePass;
        env.uploadAsArchive = package->uploadAsArchive;
        env.payloadBytes = package->payloadByteCount;
        env.payloadItems = package->payloadItemCount;
    }
    env.caps = context.GetServerCaps();
    env.connections = context.IsMultiConnection() ? context.GetConnectionCount() : 1;
    if (env.connections < 1)
        env.connections = 1;
    env.targetClash = context.HasTargetClash();
    env.localFolder = context.GetLocalDir();
    return env;
}
