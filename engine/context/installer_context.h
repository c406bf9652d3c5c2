#pragma once
// The one model of an installer run: install settings, step and check flags, the probed server
// capabilities, the items created on the target, the installer log, the running workers and
// the report faces that workers hand their progress to.
//
// Start-up builds it once, after the installation executable's trailer was read and the empty
// package model was made; the constructor unpacks and loads the package and opens the log.
//
// Threads: pages set the settings while no job that uses them runs; workers copy what they need
// at their start. Flags and counters that workers write are atomic; the created-item lists, the
// server leftovers and the capability record are guarded by a lock of their own.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <wx/string.h>

#include "engine/context/help_and_report.h"
#include "engine/threads/install_host.h"
#include "transfer/install_sinks.h"
#include "engine/context/install_step_flags.h"
#include "engine/archive/payload_check.h"
#include "transfer/server_caps.h"
#include "engine/context/step_options.h"
#include "package/install_target.h"
#include "package/private_temp_folders.h"

class CInstallationFile;
class CInstallThread;
class CLocalizedFiles;
class CPackageInfo;
class InstallerLog;
class InstallJobTable;
class InstallThreadList;
class StepProgressRelay;
struct PackageTextPair;

// The six flags of the check and transfer jobs.
enum ServerCheckFlag {
    kCheckClashAccepted = 0,      // the user chose to install over an occupied target
    kCheckUtilityFilesUploaded = 1,  // the FTP check made the work folder and uploaded both scripts
    kCheckUrlTestResult = 2,      // the result of the URL test
    kCheckTmpFolderPending = 3,   // the work folder's tmp folder exists and is still to be removed
    kCheckUrlProbed = 4,          // the URL test and probe of the current web URL ended well
    kCheckAlternativeLoaderTransfer = 5,  // the server-to-server loader transfer failed
    kServerCheckFlagCount = 6
};

// A plain copy of the six check flags.
struct ServerCheckFlags {
    bool flags[kServerCheckFlagCount] = {false, false, false, false, false, false};
    bool& operator[](int index) { return flags[index]; }
    bool operator[](int index) const { return flags[index]; }
    void Clear() { *this = ServerCheckFlags(); }
};

// One record of the created-files or created-folders list.
struct CreatedItem {
    InstallTarget target;  // the settings the item was made under
    wxString path;         // path of the item on the target
    bool temporary = false;  // installer scaffolding: the tidy job removes it
    bool folder = false;     // true for the created-folders list
};

// Payload archive kinds (the values of ArchiveKindValue in package/archive.h).
using ArchiveKind = int;


class CInstallerContext : public ExtractProgressSink,
                          public DeleteProgressSink,
                          public ChmodProgressSink,
                          public InstallHost {
public:
    // package and installationFile stay owned by the caller and must outlive the context.
    // programPath is the driver's own path (argv[0]); a null pointer counts as "". The driver
    // folder is the folder of programPath made absolute; when GetBasePath() is still empty it is
    // set from programPath, so the item file and the plug-ins land in the same folder.
    // The stub version texts only go into the log header. presetFilePath may be empty.
    CInstallerContext(CPackageInfo* package, CInstallationFile* installationFile, const char* programPath,
                      const char* installationFilePath, const wxString& stubMajor, const wxString& stubMinor,
                      const wxString& presetFilePath);
    ~CInstallerContext() override;
    CInstallerContext(const CInstallerContext&) = delete;
    CInstallerContext& operator=(const CInstallerContext&) = delete;

    // --- Settings ----------------------------------------------------------------------------
    bool SetFtpAccount(const wxString& host, const wxString& folder, const wxString& user,
                       const wxString& password);
    void SetHttpUrl(const wxString& url);
    void SetHttpLogin(const wxString& user, const wxString& password);
    void SetFtpPort(int port);
    void SetLocalDir(const wxString& folder);
    wxString GetFtpHost() const;
    wxString GetFtpUser() const;
    wxString GetFtpPassword() const;
    wxString GetFtpDir() const;
    int GetFtpPort() const;
    wxString GetLocalDir() const;
    wxString GetHttpUrl() const;
    wxString GetHttpUser() const;
    wxString GetHttpPassword() const;
    // The driver's own folder, ending with "/".
    wxString GetTempFolder() const;
    // The driver folder without the trailing "/" (as a byte path).
    std::string GetDriverFolder() const { return driverFolder_; }
    wxString GetLoaderDomain() const;
    wxString GetTransferItemName() const;
    void SetLoaderTransfer(const wxString& domain, const wxString& itemName);
    wxString GetProgramPath() const { return programPath_; }
    wxString GetInstallationFilePath() const { return installationFilePath_; }
    wxString GetPackageName() const;
    wxString GetPackageFolderName() const;
    // Stores the name and logs "Package Folder Name: " name.
    void SetPackageFolderName(const wxString& name);
    // Work folder name := kWorkFolderNamePrefix and the Unix time.
    static constexpr const char* kWorkFolderNamePrefix = "qtz-work-dir-";
    void NewWorkFolderName();
    wxString GetWorkFolderName() const;
    void SetWorkFolderName(const wxString& name);
    // "" without a work folder name; else the package folder name (escaped when asked), "/" when
    // that is not empty, and the work folder name.
    wxString GetWorkFolderPath(bool escape) const;
    wxString GetModeTestFolderPath() const;
    void SetUseWebServer(bool use) { useWebServer_ = use; }
    bool UsesWebServer() const { return useWebServer_; }
    // The package names a configuration page or a launch page, or holds encoded files.
    bool NeedsWebServer() const;
    void SetRemote(bool remote) { remote_ = remote; }
    bool IsRemote() const { return remote_; }
    void SetMultiConnection(bool multi) { multiConnection_ = multi; }
    bool IsMultiConnection() const { return multiConnection_; }
    void SetConnectionCount(int count) { connectionCount_ = count; }
    int GetConnectionCount() const { return connectionCount_; }
    void SetTargetClash(bool clash) { targetClash_ = clash; }
    bool HasTargetClash() const { return targetClash_; }
    // -1 until the loader folder is first made; 0 the installer made it; 1 it was already there.
    void SetLoaderFolderState(int state) { loaderFolderState_ = state; }
    int GetLoaderFolderState() const { return loaderFolderState_; }
    // Totals of the last package upload (the local extraction sets the bytes too).
    void SetUploadedBytes(long long bytes) { uploadedBytes_ = bytes; }
    long long GetUploadedBytes() const { return uploadedBytes_; }
    void SetUploadedFiles(int files) { uploadedFiles_ = files; }
    int GetUploadedFiles() const { return uploadedFiles_; }

    // Copies from the target: FTP folder, user, host, port, package folder name, web URL, local
    // folder, remote flag, use-web-server flag (not the FTP password and not the HTTP login).
    void ApplyTarget(const InstallTarget& target);
    // An InstallTarget of the current settings (what a job or a created item records).
    InstallTarget MakeTarget() const;

    // --- Server capabilities and flags ----------------------------------------------------------
    void ResetServerCaps();
    void SetServerCaps(const ServerCaps& caps);
    ServerCaps GetServerCaps() const;
    // The record describes one target, and what was found for another never survives a change
    // of target. At the start of the FTP check: when the target (remote: host, port, user, FTP
    // folder, package folder; local: local folder, package folder) is not the one the record was
    // found for, the record starts again from its reset state. At the start of the probe: when the
    // target or the web address changed since the last probe, the probe's answers are forgotten
    // (the FTP check's findings for this target stay), and the server modes with them.
    void PrepareServerCapsForCheck();
    void PrepareServerCapsForProbe();

    InstallStepFlags GetStepFlags() override;
    void SetStepFlags(const InstallStepFlags& flags);
    void ClearStepFlags();
    void SetPackageUploaded(bool value) { stepFlags_[0] = value; }
    void SetProductVerified(bool value) { stepFlags_[2] = value; }
    void SetPostInstallScriptRun(bool value) { stepFlags_[3] = value; }
    void SetProductConfigured(bool value) { stepFlags_[4] = value; }

    ServerCheckFlags GetCheckFlags() const;
    bool GetCheckFlag(int index) const;
    void SetCheckFlag(int index, bool value);
    void ClearCheckFlags();

    // --- Payload archive ------------------------------------------------------------------------
    // Kind from the first two bytes of the payload section (1F 8B gzip, "PK" zip, else 0); left
    // unchanged when the section is shorter than 2 bytes or cannot be read.
    void DetectArchiveKind();
    int GetArchiveKind() override { return archiveKind_; }
    void SetArchiveKind(ArchiveKind kind) { archiveKind_ = kind; }
    // False when the payload kind was not recognised: nothing could be installed from it.
    bool HasReadablePayload() const { return IsReadableArchiveKind(archiveKind_); }
    // For the upload (code 0) and local-install (code 2) jobs: when the payload is unreadable,
    // logs and reports UnreadablePackageMessage() with that error code and returns false.
    bool RequireReadablePayload(int errorCode);
    // The check found the payload damaged: its message, kept for the rest of the run (a damaged
    // installation file does not mend), so that a later check tells it without reading it again.
    // "" while no check has found damage.
    void SetPayloadDamage(const wxString& message);
    wxString GetPayloadDamage() const;

    // --- Registry of step options ---------------------------------------------------------------
    CStepOptions* GetStepOptions() const { return stepOptions_.get(); }
    int GetInstallMode() const;

    // --- Created items and server leftovers -----------------------------------------------------
    // An item is a path on a target (the current settings): the same path under another folder
    // or on another server is another item. Add: false when the item is listed already. Set (for
    // folders): replaces a listed item's record, else appends. Remove: the item of the current
    // target with that path.
    bool AddCreatedItem(const wxString& path, bool temporary);
    void SetCreatedItem(const wxString& path, bool temporary);
    // A folder recorded under another target than the current one (the levels of a new FTP
    // folder lie above it and are recorded under the login folder).
    void SetCreatedItem(const InstallTarget& target, const wxString& path, bool temporary);
    bool RemoveCreatedItem(const wxString& path);
    // Items an earlier run made on the current target and left there (its remembered records):
    // listed before this run's own, as they are older, once for a target, so that nothing
    // removed since comes back; listed items are passed over. The number added.
    size_t AddEarlierCreatedItems(const std::vector<CreatedItem>& items);
    // Whether AddEarlierCreatedItems has been called for the current target.
    bool EarlierCreatedItemsAdded() const;
    std::vector<CreatedItem> GetCreatedFiles() const;
    std::vector<CreatedItem> GetCreatedFolders() const;
    // Replace a whole list (the clean-up keeps only the items it could not remove).
    void SetCreatedFiles(const std::vector<CreatedItem>& files);
    void SetCreatedFolders(const std::vector<CreatedItem>& folders);
    void ClearCreatedItems();
    void AddServerLeftover(const wxString& name);
    std::vector<wxString> GetServerLeftovers() const;
    void ClearServerLeftovers();

    // --- Log --------------------------------------------------------------------------------------
    void Log(const wxString& text) override;
    InstallerLog& GetLog() { return *log_; }
    // The log file's path ("" when it could not be opened).
    wxString GetLogPath() const;

    // --- Start-up steps (public for start-up and the tests) ------------------------------------
    // Reads "key value" lines (ftp-host, ftp-user, ftp-dir, http-url, local-dir), then clears the
    // FTP password and deletes the file. Values with control characters are ignored.
    bool ReadPresetFile(const wxString& path);
    // Deletes the logs in folder whose stamp is more than a day old: regular files of this user
    // named "KorvaneInstallerLog_<time>.txt" or "KorvaneInstallerLog_<time>_<n>.txt", nothing
    // else. False when no such log was there.
    bool PurgeOldLogs(const wxString& folder);
    // False when construction stopped before the package was loaded (no locale files).
    bool IsPackageLoaded() const { return packageLoaded_; }
    // True when the package item file is damaged (its index, a blob, or section A itself): the
    // installer is corrupt, nothing of its package was loaded and its payload section is emptied.
    bool IsPackageDamaged() const { return packageDamaged_; }
    CPackageInfo* GetPackage() const { return package_; }
    CInstallationFile* GetInstallationFile() const { return installationFile_; }
    // PayloadKey (engine/context/resume_journal.h) of the installation file, read on the first
    // call only: it reads the whole payload, which start-up never does.
    std::string GetPayloadKey();
    CLocalizedFiles* GetLocalizedFiles() const { return localizedFiles_.get(); }

    // --- Reports ----------------------------------------------------------------------------------
    // Registers the window's sink in the context and in both relays.
    void SetProgressSink(InstallProgressSink* sink);
    InstallProgressSink* GetProgressSink() override { return progressSink_.load(); }
    StepProgressRelay& GetUploadRelay() { return *uploadRelay_; }
    StepProgressRelay& GetLoaderRelay() { return *loaderRelay_; }

    void OnExtractStart() override;
    bool OnExtractProgress(long long fileDone, long long overallDone, long long fileTotal, long long overallTotal,
                           const wxString& itemName, int fileNo, int fileCount) override;
    void OnExtractDone() override;
    void OnDeleteStep(int code) override;
    void OnDeleteProgress(int code, int done, int total, const wxString& itemName, int fileNo,
                          int fileCount) override;
    void OnChmodStep(int code) override;
    void OnChmodProgress(int code, const wxString& itemName, int done, int total) override;

    // --- Worker view (InstallHost) ----------------------------------------------------------------
    wxString GetUrlTestFolder() override;
    wxString GetWebHost() override;
    bool RunsScriptAfterSave() override;

    // --- Job starters and thread control -------------------------------------------------------
    // A new, not yet started worker on the context, the package and the installation file.
    std::shared_ptr<CInstallThread> NewThread();
    bool StartUpload();
    bool StartLocalInstall();
    bool StartFtpCheck(ServerCheckSink* sink);
    bool StartRollback(RollbackDoneSink* sink);
    bool StartLoaderInstall();
    bool StartTidy();
    bool StartUrlTest(ServerCheckSink* sink);
    bool StartLoadConfigFiles();
    bool StartSaveConfigFiles(const std::vector<wxString>& texts);
    bool StartPostInstallScript();
    void AddThread(std::shared_ptr<CInstallThread> thread);
    void RemoveThread(CInstallThread* thread) override;
    bool PauseThread();
    bool ResumeThread();
    bool CancelThread();
    // CancelThread without waiting: the windows' cancel (InstallThreadList::RequestCancelThread).
    bool RequestCancelThread();
    // PauseThread without waiting: the windows' pause (InstallThreadList::RequestPauseThread).
    bool RequestPauseThread();
    void AnswerThreads(int answer);
    void SetTransferRate(int kilobytesPerSecond);
    // Cancels and waits for every running worker (the wizard calls it before it closes).
    void StopAllThreads();
    InstallThreadList& GetThreadList() { return *threads_; }
    // Where the modules that implement the job steps register their bodies.
    InstallJobTable& GetJobTable();

    // --- Help address, error report and package texts ---------------------------------------------
    wxString GetHelpUrl(int page) const;
    // The system language's canonical name (de_DE), else the package's default language.
    wxString GetLocaleName() const;
    // Posts the report with the installer log (secrets scrubbed) to url; true only when the
    // server answered exactly "OK". May run on any thread; a cancel flag (when given) that turns
    // true ends the request at once (not delivered).
    bool SendErrorReport(const wxString& url, const wxString& message, const ContactDetails& contact,
                         const std::atomic<bool>* cancel = nullptr);
    // The primary endpoint, then the fallback one; deliveredTo (when given) names the endpoint
    // that took the report. A cancelled request does not go on to the fallback.
    bool SendErrorReportToEndpoints(const wxString& message, const ContactDetails& contact,
                                    wxString* deliveredTo = nullptr, const std::atomic<bool>* cancel = nullptr);
    // Package texts in the user's language: bytes as packaged (for files) ...
    std::string GetLocalizedBytes(const PackageTextPair& pair) const;
    // ... and decoded for a window.
    wxString GetLocalizedText(const PackageTextPair& pair) const;
    wxString GetLicenseText() const;
    wxString GetReadmeText() const;
    wxString GetIntroFileText() const;
    std::string GetReadmeBytes() const;
    std::string GetIntroFileBytes() const;
    // Opens the installation notes: a web page when the notes name starts with "http://" or
    // "https://", else the notes text written to a private temporary folder under the name's
    // base name. False when there are no notes or the file cannot be written.
    bool ShowIntroFile();
    // The private temporary folders of the copies handed to the desktop (the notes, the readme):
    // they go with the context, at the driver's end, once the openers it started have ended.
    PrivateTempFolders& GetTemporaryCopies() { return temporaryCopies_; }

private:
    void CreateRelaysAndThreadList();
    void DestroyRelaysAndThreadList();
    void LogHeader(const wxString& stubMajor, const wxString& stubMinor);
    void LogLines(const std::vector<std::string>& lines);

    CPackageInfo* package_;
    CInstallationFile* installationFile_;
    std::unique_ptr<CStepOptions> stepOptions_;
    std::unique_ptr<CLocalizedFiles> localizedFiles_;
    std::atomic<int> loaderFolderState_{-1};
    std::atomic<bool> stepFlags_[5];
    std::atomic<bool> remote_{true};
    std::atomic<bool> multiConnection_{true};
    std::atomic<int> connectionCount_{5};
    std::mutex payloadKeyLock_;
    std::string payloadKey_;  // payloadKeyLock_; "" until known
    bool payloadKeyKnown_ = false;
    mutable std::mutex payloadDamageLock_;
    wxString payloadDamage_;  // payloadDamageLock_
    mutable std::mutex capsLock_;
    ServerCaps serverCaps_;
    std::string capsTargetKey_;  // the target serverCaps_ was found for ("" after a reset)
    std::string capsWebKey_;     // the target and web address of the probe answers in it
    std::atomic<bool> checkFlags_[kServerCheckFlagCount];
    std::atomic<int> archiveKind_{0};
    std::atomic<long long> uploadedBytes_{0};
    std::atomic<int> uploadedFiles_{0};
    wxString packageFolderName_;
    wxString programPath_;
    wxString installationFilePath_;
    std::string driverFolder_;  // no trailing "/"
    wxString loaderDomain_;
    wxString transferItemName_;
    wxString webUrl_;
    wxString httpUser_;
    wxString httpPassword_;
    wxString workFolderName_;
    wxString ftpHost_;
    wxString ftpUser_;
    wxString ftpPassword_;
    wxString ftpFolder_;
    std::atomic<int> ftpPort_{21};
    wxString localFolder_;
    mutable std::mutex itemsLock_;
    std::vector<CreatedItem> createdFiles_;
    std::vector<CreatedItem> createdFolders_;
    std::vector<TargetIdentity> earlierItemsAdded_;  // the targets AddEarlierCreatedItems has served
    std::vector<wxString> serverLeftovers_;
    // Made and deleted with the thread list (installer_context_threads.cpp).
    StepProgressRelay* uploadRelay_ = nullptr;
    StepProgressRelay* loaderRelay_ = nullptr;
    std::atomic<bool> useWebServer_{true};
    std::atomic<bool> targetClash_{false};
    InstallThreadList* threads_ = nullptr;
    std::atomic<InstallProgressSink*> progressSink_{nullptr};
    std::unique_ptr<InstallerLog> log_;
    PrivateTempFolders temporaryCopies_;  // the notes and readme copies handed to the desktop
    bool packageLoaded_ = false;
    bool packageDamaged_ = false;
    std::vector<std::string> startupNotes_;  // lines for the log noted before it was opened
};

// An InstallTarget of the context's current settings.
InstallTarget MakeInstallTarget(const CInstallerContext& context);

// What is wrong with the unpacked item file ("" when it is sound or cannot be opened).
std::string FindItemFileDamage(const std::string& itemFilePath);

// Opens a new log file in folder, "KorvaneInstallerLog_<stamp>.txt", or, when that name is taken
// (by anything: an earlier log, a link, a fifo), the first free "KorvaneInstallerLog_<stamp>_<n>.txt".
// Never opens what is already there. False when no log could be made.
bool OpenNewInstallerLog(InstallerLog& log, const std::string& folder, long long stamp);
