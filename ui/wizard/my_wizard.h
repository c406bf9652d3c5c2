#pragma once
// The install wizard: the one main window of a run. It owns the ten page slots and answers for
// every page where Back and Next lead (ui/wizard/page_flow.h), lays out its own button row, and
// is the pages' way to the installer context and the package model. It owns the cancel procedure
// (pause the worker, ask, roll back what was created, close), the help button, the hidden
// Ctrl+Shift+click that opens the folder of the installer log, the error dialog with the error
// report, and the window's answer to the engine's "Settings changed" question.
//
// Closing: the close box and Escape never end the wizard silently. They take the road of Cancel
// wherever the focus is and whenever Cancel can be pressed, during the install too (pause the
// worker and ask); while Cancel is disabled (the roll-back) or a box is open they are refused; on
// the done page they act as Finish. Before the
// wizard returns from Run, and before any page goes, every worker is cancelled and joined, so no
// worker ever reports to a window that is gone.
//
// Modal boxes: GTK keeps handling queued events while a box is open, so a page that would open a
// second box, or move on, while one is open defers that work (Defer) until the box is closed; and
// a page that moves the wizard on by itself does it through PressNext, which acts once and only
// while that page is still the one shown, and waits while Cancel is held down: a click on Cancel
// acts on its release, and a job that ends between press and release must not take the button
// away from under the pointer.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <wx/wizard.h>

#include "package/install_target.h"
#include "ui/shared/install_events.h"
#include "ui/shared/wait_cursor.h"
#include "ui/wizard/page_flow.h"

class CInstallerContext;
class CPackageInfo;
class WindowSettingsQuestion;
class wxButton;
class wxLocale;

class MyWizard : public wxWizard {
public:
    // The context, the package model and the locale stay owned by the caller and must outlive the
    // wizard. runConfigurator is the start-up flag that the done page sets.
    MyWizard(wxWindow* parent, CInstallerContext* context, CPackageInfo* package, const wxString& programPath,
             const wxString& installationFilePath, bool* runConfigurator, wxLocale* locale, wxWindowID id = 10000,
             const wxPoint& position = wxDefaultPosition);
    ~MyWizard() override;

    // Raises the wizard and runs it modally from the start page; every worker is stopped and
    // joined before it returns. True when it ended with Finish.
    bool Run();

    CInstallerContext* GetContext() const { return context_; }
    CPackageInfo* GetPackage() const { return package_; }
    wxLocale* GetLocale() const { return locale_; }
    wxString GetProgramPath() const { return programPath_; }
    wxString GetInstallationFilePath() const { return installationFilePath_; }
    // The package name as message boxes show it ("Setup" before a package is loaded).
    wxString GetCaption() const;

    wxButton* GetNextButton() const { return m_btnNext; }
    wxButton* GetBackButton() const { return m_btnPrev; }
    wxButton* GetCancelButton() const { return cancelButton_; }
    // The Next button's usual label ("&Next >") and its label on the last page ("&Finish").
    wxString NextLabel() const { return m_nextLabel; }

    // --- Pages and flow -------------------------------------------------------------------
    // The page of a slot; nullptr for kNoPage.
    wxWizardPage* GetPage(WizardPageSlot slot) const;
    WizardPageSlot SlotOf(const wxWizardPage* page) const;
    // The facts the flow reads, as they stand now.
    FlowFacts CurrentFlowFacts() const;
    // Moves on as if the user pressed Next, once the current handler has returned; acts only when
    // `from` is still the page shown and has not been left since, and at most once per showing.
    void PressNext(wxWizardPage* from);

    // --- Members the pages share ------------------------------------------------------------
    std::atomic<bool> webUrlFound{false};  // the FTP check found and stored the web URL
    InstallTarget prevTarget;              // the remembered installation chosen on the start page
    bool prevSelected = false;             // a remembered installation is selected on the start page
    bool installAborted = false;           // the progress page gave the installation up
    bool* runConfigurator = nullptr;       // set by the done page
    // The user confirmed Cancel: the roll-back runs (or has run) and the installation is over.
    bool IsRollingBack() const { return rollingBack_; }

    // --- Jobs -------------------------------------------------------------------------------
    // True while a worker of the context runs, or while the progress page carries an install
    // through its chain of jobs (between two jobs no worker runs for a moment).
    bool IsJobRunning() const;
    void SetInstallRunning(bool running) { installRunning_ = running; }
    // Cancels and joins every worker and unregisters the windows' sinks.
    void StopWorkers();

    // --- Boxes ------------------------------------------------------------------------------
    // A modal box with the package name as caption (unless one is given); counts as the open box.
    int ShowMessage(wxWindow* parent, const wxString& text, long style, const wxString& caption = wxString());
    bool IsBoxOpen() const { return openBoxes_ > 0; }
    // Runs the action at once when no box is open and nothing waits; otherwise after the open box
    // closes, in the order deferred.
    void Defer(std::function<void()> action);
    // For an event handler: true when it must not act now (a box is open, or earlier work waits);
    // the action (the handler again, with a copy of its event) has been queued then.
    bool DeferIfBusy(std::function<void()> action);
    // Marks a box the caller shows itself (a dialog of its own) as the open box.
    class BoxScope {
    public:
        explicit BoxScope(MyWizard& wizard);
        ~BoxScope();
        BoxScope(const BoxScope&) = delete;
        BoxScope& operator=(const BoxScope&) = delete;

    private:
        MyWizard& wizard_;
    };

    // --- Error dialog and report --------------------------------------------------------------
    // Shows a job's error or question; true when the user gave a retry question up or no answer
    // was asked for, false when the user chose Retry (the worker has its answer then). answered,
    // when given, runs with that result before a report the user asked for is sent, so that a
    // retry never waits for the report.
    bool ShowErrorDialog(const InstallQueryEvent& event,
                         const std::function<void(bool givenUp)>& answered = std::function<void(bool)>());
    // Asks for contact details and sends the report; true when it was delivered.
    bool SendErrorReport(const wxString& text);
    // Opens the folder that holds the installer log.
    void OpenLogFolder();

    bool ShowPage(wxWizardPage* page, bool goingForward = true) override;

protected:
    void DoCreateControls() override;

private:
    void CreateControls();
    void OnWizardCancel(wxWizardEvent& event);
    void OnWizardHelp(wxWizardEvent& event);
    void OnBeforePageChanged(wxWizardEvent& event);
    void OnRollbackFinished(InstallFinishedEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnCloseBox(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // Escape from a focused control below a window that blocks events (every page's panel).
    void CatchEscapeBelow(wxWindow* window);
    // The close box and Escape: false when refused (Cancel disabled, a box open, a job on the
    // done page).
    bool CloseLikeAButton();
    void ClickButton(wxButton* button);
    void PressNextNow(wxWizardPage* from, unsigned long serial);
    void OnCancelButtonDown(wxMouseEvent& event);
    void OnCancelButtonUp(wxMouseEvent& event);
    void RunDeferred();

    CInstallerContext* context_;
    CPackageInfo* package_;
    wxLocale* locale_;
    wxString programPath_;
    wxString installationFilePath_;
    EventRollbackSink rollbackSink_;
    std::unique_ptr<WindowSettingsQuestion> settingsQuestion_;
    WaitCursor busyCursor_;
    bool rollingBack_ = false;
    bool installRunning_ = false;
    wxWizardPage* pages_[kPageCount] = {};
    wxButton* cancelButton_ = nullptr;
    unsigned long showSerial_ = 0;       // counts every page change attempt
    unsigned long pressedSerial_ = 0;    // the showing whose posted Next has acted
    bool cancelHeld_ = false;            // the mouse button is down on Cancel
    std::function<void()> heldNext_;     // a posted Next waiting for Cancel's release
    int openBoxes_ = 0;
    std::deque<std::function<void()>> deferred_;
    bool runningDeferred_ = false;
    bool stopped_ = false;

    wxDECLARE_CLASS(MyWizard);
};

// Queues a press of the wizard's Next button from `page` (see MyWizard::PressNext).
void PressWizardButton(MyWizard* wizard, wxWizardPage* page);

// Next, Back and Cancel together.
void EnableWizardButtons(MyWizard* wizard, bool on);
