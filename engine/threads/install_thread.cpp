#include "engine/threads/install_thread.h"
#include "engine/archive/payload_check.h"

#include <exception>

#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "package/translated_format.h"

namespace {

int MissingStepErrorCode(JobStep step)
{
    switch (step) {
    case JobStep::UploadPackage:
        return StepCode::ErrorPackageArchive;
    case JobStep::ExtractLocal:
        return StepCode::ErrorExtract;
    case JobStep::Rollback:
        return StepCode::StepRemoveRemote;
    case JobStep::CheckLoaders:
        return StepCode::ErrorLoader;
    case JobStep::Tidy:
        return StepCode::ErrorTidy;
    case JobStep::CheckFtpAndFindUrl:
    case JobStep::TestUrl:
    case JobStep::ProbeServer:
        return StepCode::ErrorUrlTest;
    case JobStep::LoadConfigFiles:
        return StepCode::ErrorConfigLoad;
    case JobStep::SaveConfigFiles:
        return StepCode::ErrorConfigSave;
    case JobStep::RunPostInstallScript:
        return StepCode::ErrorLoader;
    case JobStep::Count:
        break;
    }
    return StepCode::ErrorPackageArchive;
}

}  // namespace

wxString UrlTestFailureText(int httpStatus, const wxString& folder, const wxString& host)
{
    if (httpStatus >= 500 && httpStatus <= 599)
        return wxString::Format(TranslatedFormat("A server error (code %i) was encountered\n"
                                                 "while testing HTTP settings.\n\n"),
                                httpStatus) +
               wxGetTranslation("Please check settings, then click Next to try again.");
    if (httpStatus == 403)
        return wxString::Format(TranslatedFormat("The folder '%s' has been created, but access was denied to "
                                                 "the folder\nby the web server.\n\n"),
                                folder) +
               wxGetTranslation("Please check folder permissions on the target web server,\nthen click Next to retry.");
    if (httpStatus == 404)
        return wxString::Format(TranslatedFormat("A folder '%s' has been created, but cannot be located\n"
                                                 "on the web server.\n\n"),
                                folder) +
               wxGetTranslation("Please adjust the URL so that it points to the location\nof the package install "
                                "folder on the web, then click \nNext to retry.");
    if (httpStatus == 401)
        return "ACCESS";
    return wxString::Format(TranslatedFormat("Unable to connect to the host '%s'\n"), host) +
           wxGetTranslation("Please check settings, check whether the server is available,\nand click Next to try "
                            "again.");
}

CInstallThread::CInstallThread(InstallHost& host, CPackageInfo* package, CInstallationFile* installationFile,
                               const InstallJobTable* jobs)
    : host_(host), package_(package), installationFile_(installationFile), jobs_(jobs), serverRelay_(&host, this)
{
}

// Joins here although the base destructor does so too: the worker uses this class's fields and
// overrides, which are gone by the time the base destructor runs.
CInstallThread::~CInstallThread() { StopAndJoin(); }

bool CInstallThread::Start(int job)
{
    job_ = job;
    return Run();
}

int CInstallThread::AskQuestion(int code, const wxString& text, bool offerReport, int helpIndex)
{
    // A cancelled worker gives up by itself: its question would only stand in the way of what
    // the user asked for instead (the roll-back).
    if (IsCancelled())
        return 2;
    // Waiting starts before the question is out, so an answer given at once is not lost.
    BeginQuestion();
    host_.ReportError(code, text, offerReport, true, helpIndex);
    return WaitForAnswer();
}

void CInstallThread::ReportMissing(JobStep step)
{
    const wxString name = wxString::FromAscii(InstallJobTable::StepName(step));
    const wxString text =
        wxString::Format(TranslatedFormat("The installation step '%s' is not available in this installer."), name);
    host_.Log("Step not available: " + name + "\n");
    if (step == JobStep::CheckFtpAndFindUrl && checkSink_) {
        checkSink_->OnCheckFailed(0, 0, text);
        return;
    }
    host_.ReportError(MissingStepErrorCode(step), text, false, false, -1);
}

CInstallThread::StepOutcome CInstallThread::RunStep(JobStep step)
{
    const JobStepBody body = jobs_ ? jobs_->Find(step) : JobStepBody();
    if (!body) {
        ReportMissing(step);
        return StepOutcome::Missing;
    }
    try {
        return body(*this) ? StepOutcome::Done : StepOutcome::Failed;
    } catch (const std::exception& error) {
        host_.Log(wxString::FromAscii(InstallJobTable::StepName(step)) +
                  " failed: " + wxString::FromUTF8(error.what()) + "\n");
    } catch (...) {
        host_.Log(wxString::FromAscii(InstallJobTable::StepName(step)) + " failed.\n");
    }
    return StepOutcome::Failed;
}

void CInstallThread::Entry()
{
    // A start that waited for the job before it may have been paused or cancelled meanwhile; a
    // cancelled one does nothing.
    if (!CheckPoint())
        return;
    stepFlags_ = host_.GetStepFlags();
    RunJob();
}

void CInstallThread::RunJob()
{
    switch (job_) {
    case JobUpload:
        if (transferSink_)
            transferSink_->OnTransferStart();
        if (stepFlags_.package_uploaded || RunStep(JobStep::UploadPackage) == StepOutcome::Done) {
            if (transferSink_)
                transferSink_->OnTransferDone();
        }
        break;
    case JobLocalInstall: {
        if (extractSink_)
            extractSink_->OnExtractStart();
        bool done = true;
        if (!stepFlags_.package_uploaded) {
            // An archive the driver cannot read is an error, never an install of nothing.
            if (IsReadableArchiveKind(host_.GetArchiveKind())) {
                done = RunStep(JobStep::ExtractLocal) == StepOutcome::Done;
            } else {
                host_.ReportError(StepCode::ErrorExtract, UnreadablePackageMessage(), false, false, -1);
                done = false;
            }
        }
        if (done && extractSink_)
            extractSink_->OnExtractDone();
        break;
    }
    case JobFtpCheck:
        RunStep(JobStep::CheckFtpAndFindUrl);
        break;
    case JobRollback:
        result_ = RunStep(JobStep::Rollback) == StepOutcome::Done;
        break;
    case JobLoaders:
        if (RunStep(JobStep::CheckLoaders) == StepOutcome::Done)
            host_.ReportFinished(StepCode::FinishedLoaders, wxString());
        break;
    case JobTidy:
        RunStep(JobStep::Tidy);
        host_.ReportFinished(StepCode::FinishedTidy, wxString());
        break;
    case JobUrlTest: {
        httpStatus_ = 0;
        const StepOutcome test = RunStep(JobStep::TestUrl);
        if (test == StepOutcome::Done) {
            if (checkSink_)
                checkSink_->OnCheckResult(true);
            // A probe that fails has reported its own error: it is no finished test.
            if (RunStep(JobStep::ProbeServer) == StepOutcome::Done)
                host_.ReportFinished(StepCode::FinishedUrlTest, wxString());
        } else if (test == StepOutcome::Failed) {
            host_.ReportError(StepCode::ErrorUrlTest,
                              UrlTestFailureText(httpStatus_, host_.GetUrlTestFolder(), host_.GetWebHost()), false,
                              false, -1);
        }
        break;
    }
    case JobLoadConfigFiles:
        if (RunStep(JobStep::LoadConfigFiles) == StepOutcome::Done)
            host_.ReportFinished(StepCode::FinishedConfigLoad, wxString());
        break;
    case JobSaveConfigFiles:
        scriptText_.clear();
        saveNote_.clear();
        if (RunStep(JobStep::SaveConfigFiles) == StepOutcome::Done &&
            (!host_.RunsScriptAfterSave() || RunStep(JobStep::RunPostInstallScript) == StepOutcome::Done)) {
            const wxString between = saveNote_.empty() || scriptText_.empty() ? wxString() : wxString(wxT("\n\n"));
            host_.ReportFinished(StepCode::FinishedConfigSave, saveNote_ + between + scriptText_);
        }
        break;
    case JobPostInstallScript:
        scriptText_.clear();
        if (RunStep(JobStep::RunPostInstallScript) == StepOutcome::Done)
            host_.ReportFinished(StepCode::FinishedScript, scriptText_);
        break;
    default:
        // Job 7 and unknown codes: nothing.
        break;
    }
}

void CInstallThread::OnExit()
{
    host_.RemoveThread(this);
    if (job_ == JobRollback && rollbackSink_)
        rollbackSink_->OnRollbackDone(result_, rollbackNote_);
}
