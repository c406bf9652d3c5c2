#pragma once
// Turns the transfer progress of the package upload (code 1, upload counters, per-file figures)
// and of the loader transfer (code 5, download counters, single-file figures) into
// InstallProgressSink reports. Its counters are those of TransferProgressSink: the FTP job adds
// finished files to finishedBytes (and sentBytes when really sent), the upload job sets
// totalBytes. Progress calls may come from the transfer's connection threads: cancel is then read
// from the worker's atomic flag, never by blocking in its pause.
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/threads/pausable_thread.h"
#include "transfer/install_sinks.h"
#include "transfer/transfer_progress_sink.h"

class StepProgressRelay : public TransferProgressSink {
public:
    StepProgressRelay(int code, bool download, bool singleFile);

    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& filePath,
                            int fileIndex, int fileCount) override;
    // OnFinished(code, "").
    void OnTransferDone() override;
    // OnStep(code).
    void OnTransferStart() override;
    void SetDownload(bool download) override;

    // The window's sink (none at first); nothing is reported without one.
    void SetSink(InstallProgressSink* sink) { sink_.store(sink); }
    InstallProgressSink* GetSink() const { return sink_.load(); }
    // The worker whose cancellation aborts the transfer. Held weakly: a relay outlives its workers.
    void SetThread(std::weak_ptr<PausableThread> thread);
    int GetCode() const { return code_; }

private:
    void Report(long long now, long long total, const wxString& filePath, int fileIndex, int fileCount);

    const int code_;
    const bool singleFile_;
    std::atomic<bool> download_;
    std::atomic<InstallProgressSink*> sink_{nullptr};
    std::mutex progressMutex_;  // one progress report at a time
    std::mutex threadMutex_;
    std::weak_ptr<PausableThread> thread_;
};
