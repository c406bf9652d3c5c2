// The context's job starters and thread controls: each forwards to its InstallThreadList, which
// owns and joins the workers.
#include "engine/threads/install_thread.h"
#include "engine/threads/install_thread_list.h"
#include "engine/context/installer_context.h"
#include "engine/threads/step_progress_relay.h"

// Runs before SetProgressSink, GetJobTable and the job starters, because they use these pointers
// without a null test. The context owns all three objects until DestroyRelaysAndThreadList deletes
// them.
void CInstallerContext::CreateRelaysAndThreadList()
{
    uploadRelay_ = new StepProgressRelay(1, false, false);
    loaderRelay_ = new StepProgressRelay(5, true, true);
    threads_ = new InstallThreadList(*this, package_, installationFile_);
}

void CInstallerContext::DestroyRelaysAndThreadList()
{
    // The list joins its workers first: none may still report through a relay.
    delete threads_;
    // Cleared so that a later StopAllThreads finds null and does nothing.
    threads_ = nullptr;
    delete uploadRelay_;
    uploadRelay_ = nullptr;
    delete loaderRelay_;
    loaderRelay_ = nullptr;
}

// Both relays report to the same sink. Relays created after this call do not get the stored
// progressSink_ by themselves, so the call has to be repeated for them.
void CInstallerContext::SetProgressSink(InstallProgressSink* sink)
{
    progressSink_ = sink;
    uploadRelay_->SetSink(sink);
    loaderRelay_->SetSink(sink);
}

InstallJobTable& CInstallerContext::GetJobTable()
{
    return threads_->Jobs();
}

std::shared_ptr<CInstallThread> CInstallerContext::NewThread()
{
    return threads_->NewThread();
}

bool CInstallerContext::StartUpload()
{
    auto thread = NewThread();
    // The lambda is handed to StartThread instead of being run here, which leaves the wiring of
    // the sinks to the list. It holds the shared_ptr by value, so the worker object lives at least
    // as long as the lambda.
    return threads_->StartThread(thread, JobUpload, [this, thread] {
        uploadRelay_->SetThread(thread);
        thread->SetTransferSink(uploadRelay_);
        thread->SetChmodSink(this);
    });
}

bool CInstallerContext::StartLocalInstall()
{
    auto thread = NewThread();
    return threads_->StartThread(thread, JobLocalInstall, [this, thread] { thread->SetExtractSink(this); });
}

// The sink is captured as a bare pointer and is not owned here, so the caller keeps it alive for
// as long as the worker may use it.
bool CInstallerContext::StartFtpCheck(ServerCheckSink* sink)
{
    auto thread = NewThread();
    return threads_->StartThread(thread, JobFtpCheck, [thread, sink] { thread->SetCheckSink(sink); });
}

bool CInstallerContext::StartRollback(RollbackDoneSink* sink)
{
    auto thread = NewThread();
    return threads_->StartThread(thread, JobRollback, [this, thread, sink] {
        thread->SetDeleteSink(this);
        thread->SetRollbackSink(sink);
    });
}

bool CInstallerContext::StartLoaderInstall()
{
    auto thread = NewThread();
    return threads_->StartThread(thread, JobLoaders, [this, thread] {
        // The wiring goes both ways, as for the upload: the relay learns which thread it serves,
        // and that thread reports its transfers to the relay.
        loaderRelay_->SetThread(thread);
        thread->SetTransferSink(loaderRelay_);
    });
}

bool CInstallerContext::StartTidy()
{
    return threads_->StartThread(NewThread(), JobTidy);
}

bool CInstallerContext::StartUrlTest(ServerCheckSink* sink)
{
    auto thread = NewThread();
    return threads_->StartThread(thread, JobUrlTest, [thread, sink] { thread->SetCheckSink(sink); });
}

bool CInstallerContext::StartLoadConfigFiles()
{
    return threads_->StartThread(NewThread(), JobLoadConfigFiles);
}

bool CInstallerContext::StartSaveConfigFiles(const std::vector<wxString>& texts)
{
    auto thread = NewThread();
    // The texts are copied into the lambda, so the caller's vector may change or go away once this
    // call returns.
    return threads_->StartThread(thread, JobSaveConfigFiles, [thread, texts] { thread->SetNewTexts(texts); });
}

bool CInstallerContext::StartPostInstallScript()
{
    return threads_->StartThread(NewThread(), JobPostInstallScript);
}

void CInstallerContext::AddThread(std::shared_ptr<CInstallThread> thread) { threads_->AddThread(std::move(thread)); }
void CInstallerContext::RemoveThread(CInstallThread* thread) { threads_->RemoveThread(thread); }
bool CInstallerContext::PauseThread() { return threads_->PauseThread(); }
bool CInstallerContext::ResumeThread() { return threads_->ResumeThread(); }
bool CInstallerContext::CancelThread() { return threads_->CancelThread(); }
bool CInstallerContext::RequestCancelThread() { return threads_->RequestCancelThread(); }
bool CInstallerContext::RequestPauseThread() { return threads_->RequestPauseThread(); }
void CInstallerContext::AnswerThreads(int answer) { threads_->AnswerThreads(answer); }
void CInstallerContext::SetTransferRate(int kilobytesPerSecond) { threads_->SetTransferRate(kilobytesPerSecond); }

void CInstallerContext::StopAllThreads()
{
    // The other controls need a live list. This one may also be called before the list is created
    // or after it is destroyed.
    if (threads_ != nullptr)
        threads_->CancelAll();
}
