#include "engine/threads/step_progress_relay.h"

#include <climits>

namespace {

// libcurl's figures are doubles; whole bytes well past 2 GiB fit a double exactly.
long long ToBytes(double value)
{
    if (!(value == value))
        return 0;  // NaN
    if (value >= static_cast<double>(LLONG_MAX))
        return LLONG_MAX;
    if (value <= static_cast<double>(LLONG_MIN))
        return LLONG_MIN;
    return static_cast<long long>(value);
}

}  // namespace

StepProgressRelay::StepProgressRelay(int code, bool download, bool singleFile)
    : code_(code), singleFile_(singleFile), download_(download)
{
}

void StepProgressRelay::SetThread(std::weak_ptr<PausableThread> thread)
{
    std::lock_guard<std::mutex> lock(threadMutex_);
    thread_ = std::move(thread);
}

void StepProgressRelay::SetDownload(bool download) { download_.store(download); }

bool StepProgressRelay::OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                                           const wxString& filePath, int fileIndex, int fileCount)
{
    const bool download = download_.load();
    Report(ToBytes(download ? dlnow : ulnow), ToBytes(download ? dltotal : ultotal), filePath, fileIndex, fileCount);
    std::shared_ptr<PausableThread> thread;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        thread = thread_.lock();
    }
    // Outside the progress lock: on the worker itself the check point may hold it for a pause.
    return thread && !thread->ContinueCheck();
}

void StepProgressRelay::Report(long long now, long long total, const wxString& filePath, int fileIndex, int fileCount)
{
    // Several connections of one FTP job report through the same relay.
    std::lock_guard<std::mutex> lock(progressMutex_);
    currentBytes = now;
    InstallProgressSink* sink = sink_.load();
    if (!sink)
        return;
    const long long finished = finishedBytes + now;
    if (singleFile_)
        sink->OnProgress(code_, 0, finished, 0, totalBytes, finished, filePath, fileIndex, fileCount);
    else
        sink->OnProgress(code_, now, finished, total, totalBytes, sentBytes + now, filePath, fileIndex, fileCount);
}

void StepProgressRelay::OnTransferDone()
{
    if (InstallProgressSink* sink = sink_.load())
        sink->OnFinished(code_, wxString());
}

void StepProgressRelay::OnTransferStart()
{
    if (InstallProgressSink* sink = sink_.load())
        sink->OnStep(code_);
}
