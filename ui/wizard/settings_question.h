#pragma once
// The window's answer to the engine's "Settings changed" question: the journal holds items that
// an earlier run made under other settings, and the worker asks whether to delete them.
//
// The worker that asks waits through its own question protocol (so pausing it never blocks),
// while the question is shown on the main thread as a Yes/No box with the package name as
// caption. The wait ends with No when the worker is cancelled, when the wizard shuts down, or
// when the question cannot be shown.
#include <atomic>
#include <memory>

#include "engine/jobs/package_job_env.h"

class CInstallerContext;

class WindowSettingsQuestion : public SettingsChangedQuestion {
public:
    explicit WindowSettingsQuestion(CInstallerContext& context) : context_(context) {}

    // Worker thread.
    bool AskDeleteEarlierFiles(const wxString& text, const wxString& caption) override;
    // Main thread: later questions are answered No without a box.
    void Shutdown() { *shutDown_ = true; }

private:
    CInstallerContext& context_;
    // Shared with the questions still queued for the main thread.
    std::shared_ptr<std::atomic<bool>> shutDown_ = std::make_shared<std::atomic<bool>>(false);
};
