#pragma once
// The worker that runs one install job and ends. It reports through the sinks its starter wired,
// asks questions through AskQuestion, forwards pause/resume/cancel/rate to an attached transfer
// (PausableThread), and on its exit leaves the running list (InstallHost::RemoveThread) and tells
// a roll-back's sink the result. Owned by an InstallThreadList, which joins it.
#include <string>
#include <vector>

#include <wx/string.h>

#include "engine/context/install_job_table.h"
#include "engine/context/install_step_flags.h"
#include "engine/threads/install_host.h"
#include "engine/threads/pausable_thread.h"
#include "engine/threads/server_progress_relay.h"
#include "package/translated_format.h"
#include "transfer/install_sinks.h"
#include "transfer/transfer_progress_sink.h"

class CPackageInfo;
class CInstallationFile;

// InstallJob codes; no starter runs JobNothing.
enum InstallJob : int {
    JobUpload = 0,  // UploadPackage and the permission pass
    JobLocalInstall = 1,  // ExtractLocal
    JobFtpCheck = 2,  // CheckFtpAndFindUrl
    JobRollback = 3,  // Rollback
    JobLoaders = 4,  // CheckLoaders
    JobTidy = 5,  // Tidy
    JobUrlTest = 6,  // TestUrl, then ProbeServer
    JobNothing = 7,
    JobLoadConfigFiles = 8,  // LoadConfigFiles
    JobSaveConfigFiles = 9,  // SaveConfigFiles, then perhaps RunPostInstallScript
    JobPostInstallScript = 10  // RunPostInstallScript
};

// The user's text for a failed URL test (job 6): by HTTP status, "ACCESS" for 401; folder and host
// as the context gives them.
wxString UrlTestFailureText(int httpStatus, const wxString& folder, const wxString& host);

class CInstallThread : public PausableThread {
public:
    CInstallThread(InstallHost& host, CPackageInfo* package, CInstallationFile* installationFile,
                   const InstallJobTable* jobs);
    ~CInstallThread() override;

    // Stores the job and starts the thread; false when the thread could not be made (it then
    // never runs). Register the worker in the running list before calling it.
    bool Start(int job);
    int GetJob() const { return job_; }

    // Wiring, before Start.
    void SetTransferSink(TransferProgressSink* sink) { transferSink_ = sink; }
    void SetExtractSink(ExtractProgressSink* sink) { extractSink_ = sink; }
    void SetCheckSink(ServerCheckSink* sink) { checkSink_ = sink; }
    void SetRollbackSink(RollbackDoneSink* sink) { rollbackSink_ = sink; }
    void SetDeleteSink(DeleteProgressSink* sink) { deleteSink_ = sink; }
    void SetChmodSink(ChmodProgressSink* sink) { chmodSink_ = sink; }
    void SetNewTexts(const std::vector<wxString>& texts) { newTexts_ = texts; }

    // For the step bodies, on the worker.
    InstallHost& GetHost() { return host_; }
    CPackageInfo* GetPackage() { return package_; }
    CInstallationFile* GetInstallationFile() { return installationFile_; }
    TransferProgressSink* GetTransferSink() { return transferSink_; }
    ExtractProgressSink* GetExtractSink() { return extractSink_; }
    ServerCheckSink* GetCheckSink() { return checkSink_; }
    DeleteProgressSink* GetDeleteSink() { return deleteSink_; }
    ChmodProgressSink* GetChmodSink() { return chmodSink_; }
    ServerProgressRelay& GetServerRelay() { return serverRelay_; }
    const std::vector<wxString>& GetNewTexts() const { return newTexts_; }
    // The copy of the context's stage flags taken at the start of the job.
    const InstallStepFlags& GetStepFlags() const { return stepFlags_; }
    void Log(const wxString& text) { host_.Log(text); }

    // The question protocol in one call: marks the worker as waiting, reports
    // OnError(code, text, offerReport, true, helpIndex), then waits for AnswerThreads. 2 means
    // give up the step; any other value try again / go on. A cancelled worker asks nothing and
    // gets 2 at once, and a cancel ends the wait with 2.
    int AskQuestion(int code, const wxString& text, bool offerReport, int helpIndex);

    // Results that step bodies hand back to the dispatch.
    void SetHttpStatus(int status) { httpStatus_ = status; }
    int GetHttpStatus() const { return httpStatus_; }
    void SetScriptText(const wxString& text) { scriptText_ = text; }
    const wxString& GetScriptText() const { return scriptText_; }
    // Job 9's word to the user on a save that worked (a permission the server did not set),
    // told before the script's text in the end report.
    void SetSaveNote(const wxString& text) { saveNote_ = text; }
    // Job 3's result and the user's note of why it stopped short ("" when it did not), told to
    // the roll-back sink on exit.
    bool GetResult() const { return result_; }
    void SetRollbackNote(const wxString& text) { rollbackNote_ = text; }

protected:
    void Entry() override;
    void OnExit() override;

private:
    enum class StepOutcome { Done, Failed, Missing };
    StepOutcome RunStep(JobStep step);
    void ReportMissing(JobStep step);
    void RunJob();

    InstallHost& host_;
    CPackageInfo* package_;
    CInstallationFile* installationFile_;
    const InstallJobTable* jobs_;
    TransferProgressSink* transferSink_ = nullptr;
    ExtractProgressSink* extractSink_ = nullptr;
    ServerCheckSink* checkSink_ = nullptr;
    RollbackDoneSink* rollbackSink_ = nullptr;
    DeleteProgressSink* deleteSink_ = nullptr;
    ChmodProgressSink* chmodSink_ = nullptr;
    ServerProgressRelay serverRelay_;
    int job_ = -1;
    std::vector<wxString> newTexts_;
    InstallStepFlags stepFlags_;
    int httpStatus_ = 0;
    wxString scriptText_;
    wxString saveNote_;
    wxString rollbackNote_;
    bool result_ = false;
};
