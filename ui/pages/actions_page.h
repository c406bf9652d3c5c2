#pragma once
// The progress page: it carries the installation out. On entering it registers itself with the
// installer context as the window that follows the jobs and starts the package upload (remote)
// or the local install; then it chains the jobs: loader installation, post-install script (or
// not), and always the tidy job, after which it moves the wizard to the done page. It shows the
// running task and step, the current item, byte counts, rate, elapsed and remaining time and two
// gauges, and it answers the jobs' errors and questions.
//
// Times come from a monotonic clock and byte figures are 64-bit. Progress reports are thinned
// out on their way to the window (at most one every kProgressIntervalMs; the last one always
// reaches it before any other report), so a job with many small files never floods the main loop.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <wx/panel.h>
#include <wx/timer.h>

#include "ui/shared/install_events.h"
#include "ui/wizard/flow_page.h"

class CInstallThread;
class CInstallerContext;
class CPackageInfo;
class Wizard_Intro_Panel;
class wxGauge;
class wxStaticText;
class wxWizardEvent;

class Wizard_Panel_Actions : public wxPanel {
public:
    Wizard_Panel_Actions(wxWindow* parent, const CPackageInfo* package, wxWindowID id = 10040);

    Wizard_Intro_Panel* header = nullptr;
    wxStaticText* taskLabel = nullptr;
    wxStaticText* taskText = nullptr;
    wxStaticText* stepLabel = nullptr;
    wxStaticText* stepText = nullptr;
    wxStaticText* speedLabel = nullptr;
    wxStaticText* speedText = nullptr;
    wxStaticText* elapsedLabel = nullptr;
    wxStaticText* elapsedText = nullptr;
    wxStaticText* remainingLabel = nullptr;
    wxStaticText* remainingText = nullptr;
    wxStaticText* currentFileLabel = nullptr;
    wxStaticText* fileBytesText = nullptr;
    wxGauge* fileGauge = nullptr;
    wxStaticText* overallLabel = nullptr;
    wxStaticText* overallBytesText = nullptr;
    wxGauge* overallGauge = nullptr;

    // The display as a new install begins: no figures, the labels as made, nothing greyed.
    void Clear();

private:
    std::vector<std::pair<wxStaticText*, wxString>> labelsAsMade_;

    wxDECLARE_CLASS(Wizard_Panel_Actions);
};

class WizardPage_Actions : public WizardFlowPage {
public:
    explicit WizardPage_Actions(MyWizard* wizard);

    static constexpr int kProgressIntervalMs = 50;

    void StartLoaderJob();
    void StartTidyJob();
    void StartPostInstallJob();
    bool ShowResultMessage(const wxString& text);
    Wizard_Panel_Actions* GetPanel() const { return panel_; }
    // The face the page registers with the context for the jobs' reports.
    InstallProgressSink& GetSink() { return sink_; }

private:
    // The page's face for the jobs: every report becomes an event queued on the page; an error
    // or question carries the worker that made it (the one that runs: one job at a time).
    class ProgressSink : public InstallProgressSink {
    public:
        ProgressSink(wxEvtHandler* page, CInstallerContext* context) : page_(page), context_(context) {}
        bool OnStep(int code) override;
        bool OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal,
                        long long overallTotal, long long runDone, const wxString& itemName, int fileNo,
                        int fileCount) override;
        bool OnFinished(int code, const wxString& text) override;
        void OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex) override;
        // Drops the report held back from an earlier run (one stopped by Back), so that it never
        // reaches the page in front of the next run's reports.
        void Discard();

    private:
        // The arguments of one OnProgress call.
        struct Report {
            int kind = 0;
            long long fileDone = 0, overallDone = 0, fileTotal = 0, overallTotal = 0, runDone = 0;
            wxString itemName;
            int fileNo = 0, fileCount = 0;
        };
        // Posts the report held back, if any (lock held).
        void FlushLocked();

        wxEvtHandler* page_;
        CInstallerContext* context_;
        std::mutex lock_;
        std::chrono::steady_clock::time_point lastPosted_{};
        Report heldBack_;  // the newest report not posted yet (kept without an event of its own)
        bool holding_ = false;
    };

    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    // Back while a job runs: the page asks the worker to stop, says so, and goes back once the
    // worker has ended (the window never waits for it).
    void StopForBack();
    void OnStopTimer(wxTimerEvent& event);
    void OnStepEvent(InstallStepEvent& event);
    void OnProgressEvent(InstallProgressEvent& event);
    void OnFinishedEvent(InstallFinishedEvent& event);
    void OnQueryEvent(InstallQueryEvent& event);
    void OnLocalInstallError(const InstallQueryEvent& event);
    void OnUploadError(const InstallQueryEvent& event);
    void OnPermissionError(const InstallQueryEvent& event);
    void OnLoaderQuery(const InstallQueryEvent& event);
    void Abort();
    int RetryBox(const wxString& text);
    void SetWizardButtons(bool next, bool back, bool cancel);
    // Empties and greys the speed, time and current-item displays (phases that are not transfers).
    void DimTransferDisplay();

    Wizard_Panel_Actions* panel_ = nullptr;
    ProgressSink sink_;
    std::chrono::steady_clock::time_point stepStart_{};
    std::chrono::steady_clock::time_point lastReport_{};
    int64_t lastOverallDone_ = 0;
    int loaderAttempt_ = 0;
    std::shared_ptr<CInstallThread> stopping_;  // the worker Back stopped, until it has ended
    wxTimer stopTimer_;

    wxDECLARE_CLASS(WizardPage_Actions);
};

// "%02i:%02i" of whole minutes and the seconds left over (minutes are not limited to two digits).
wxString FormatMinutesSeconds(long long seconds);
// value * range / total rounded to the nearest integer, 0 when total is 0 (64-bit throughout).
int ScaleToRange(int64_t range, int64_t value, int64_t total);
// True when a line of an upload error's text is an FTP 421 reply (the server refuses more
// connections); the engine ends the text with the server's last reply line.
bool CarriesTooManyConnectionsReply(const wxString& text);
