#pragma once
// What the package upload (job 0) and the local install (job 1) need from their installer
// context and worker, taken once at the job's start, and what they hand back. The registered
// job bodies fill it from the context (MakePackageJobEnv); tests fill it themselves.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

#include "transfer/install_sinks.h"
#include "transfer/server_caps.h"
#include "package/installer_log.h"
#include "package/install_target.h"
#include "transfer/ftp_transfer_job.h"
#include "transfer/transfer_progress_sink.h"

class CInstallerContext;
class CInstallThread;
class InstallerLog;
class PausableThread;

// The "Settings changed" question: the journal holds items made under other settings; true
// (Yes) deletes them. The engine shows no window: a window answers it on the main thread while
// the worker waits (the call blocks until the answer is there).
class SettingsChangedQuestion {
public:
    virtual ~SettingsChangedQuestion() = default;
    virtual bool AskDeleteEarlierFiles(const wxString& text, const wxString& caption) = 0;
};

// The question the registered job bodies use when none was given at registration (set by the
// window layer at start-up; none means No).
void SetSettingsChangedQuestion(SettingsChangedQuestion* question);
SettingsChangedQuestion* GetSettingsChangedQuestion();

struct PackageJobEnv {
    InstallerLog* log = nullptr;                      // the run's log and journal (required)
    InstallProgressSink* progressSink = nullptr;      // errors and steps (may be null)
    TransferProgressSink* transferSink = nullptr;     // the upload relay (may be null)
    ChmodProgressSink* chmodSink = nullptr;
    ExtractProgressSink* extractSink = nullptr;
    DeleteProgressSink* deleteSink = nullptr;
    SettingsChangedQuestion* question = nullptr;      // null: the answer is No
    PausableThread* worker = nullptr;                 // check points, pause/cancel forwarding (may be null)
    // What the run made outside the journal at the earlier places (the package folder the check
    // made there), settled with the "Settings changed" answer: removed on Yes, forgotten on No
    // (SettleEarlierPlaces, engine/jobs/target_cleanup.h). Empty: nothing to settle.
    std::function<void(int type, const std::vector<InstallTarget>& places, bool remove)> settleEarlierPlaces;

    InstallTarget target;                             // the current settings
    std::string installationPath;                     // the file holding the payload section
    std::int64_t payloadOffset = 0;
    std::int64_t payloadLength = 0;
    int archiveKind = 0;                              // ArchiveKindValue
    wxString packageName;
    wxString packageFolderName;
    bool useServerPerms = false;
    bool chmodInOnePass = false;
    bool uploadAsArchive = false;
    long long payloadBytes = 0;                       // the package's payload totals (log lines only)
    int payloadItems = 0;
    ServerCaps caps;
    int connections = 1;                              // FTP connections of the upload
    bool targetClash = false;                         // the target folder already held files
    wxString localFolder;                             // the local install's folder

    // Results.
    long long uploadedBytes = 0;
    int uploadedFiles = 0;
    QueuedItems uploadedList;                         // what the upload queued (for the permission pass)

    // A check point of the worker: false once cancelled (true without a worker).
    bool CheckPoint();
    void Log(const wxString& text);
    void Error(int code, const wxString& text);
};

// Removes the items of journal records made under other targets (the calling job's own deleter).
// removed[i] (sized like records) tells whether records[i]'s item is gone now; `failure` says why
// the removal stopped early ("" when it did not).
using EarlierRecordsDeleter = void (*)(PackageJobEnv& env, const std::vector<JournalRecord>& records,
                                       std::vector<bool>& removed, wxString& failure);

// When the journal holds records of `type` made under other targets: asks the question (text,
// caption the package name). No drops those records (the items stay). Yes removes the items
// through `deleteRecords` and drops the records of the items that went; when some stay, their
// records stay too, and the user is told (notice 244) while the job goes on. Either way the
// earlier places are then settled (PackageJobEnv::settleEarlierPlaces).
void HandleOtherTargets(PackageJobEnv& env, int type, const wxString& text, EarlierRecordsDeleter deleteRecords);

// The environment of a job run by `worker` on `context`.
PackageJobEnv MakePackageJobEnv(CInstallerContext& context, CInstallThread& worker,
                                SettingsChangedQuestion* question);
