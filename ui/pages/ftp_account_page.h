#pragma once
// The FTP account page: the FTP account of the web server (host, port, user name, password) and
// the folder on it that receives the package folder. On Next the page stores and checks what was
// typed (nothing is sent before the port, the host and the folder pass their checks), and runs
// the FTP check job, which tests the account, makes the work folder, uploads the two utility
// scripts and looks for the web address of the upload folder; the page shows the job's steps and
// moves on by itself when the job answers, or when the address search has not answered 5 seconds
// after the scripts were uploaded. When the account or folders differ from the ones checked
// before (the password does not count, as in the journal), what the installer made under the
// earlier settings is removed first, with the page's controls disabled, and the check follows.
//
// While the check runs, Back and Cancel stay live (a check on a slow server may take minutes):
// Back stops the check and goes back with the entries kept, Cancel takes the wizard's road (ask,
// then roll back what the check made). During the removal Cancel is live too. Once the wizard
// rolls back, the page's jobs' reports change nothing.
//
// A package the check finds damaged is told as such, with nothing asked of the page, and Next
// stays off while the page is shown: no setting makes it install.
//
// Moving on: one latch per check decides it, taken either by the check's answer or by the
// discovery timer, so the page never moves on twice and the time-out line is written at most
// once. Reports carry the check they belong to: a report of an earlier check, or one that comes
// after the page was left, is dropped. The timer stops on every page change, and a time-out
// cancels only the check's own worker, without waiting for it.
#include <memory>
#include <vector>
#include <wx/timer.h>

#include "package/install_target.h"
#include "ui/shared/install_events.h"
#include "ui/shared/wait_cursor.h"
#include "ui/wizard/flow_page.h"

class CInstallThread;
class Wizard_Panel_FTP_Account;
class wxWizardEvent;

class WizardPage_FTP_Account : public WizardFlowPage {
public:
    explicit WizardPage_FTP_Account(MyWizard* wizard);
    ~WizardPage_FTP_Account() override;

    Wizard_Panel_FTP_Account* GetPanel() const { return panel_; }
    void ShowLocationText();
    // Where the page stands (for tests): editing, removing, checking, asking, moving on.
    enum class State { Editing, Removing, Checking, Asking, MovingOn };
    State GetState() const { return state_; }

private:
    class Reports;

    void ResetState();
    void SetFieldsEnabled(bool on);
    bool Validate(const wxString& host, const wxString& folder, const wxString& user, const wxString& portText);
    // True when there is nothing to wait for and the page may be left.
    bool StartCheck();
    void RunCheckJob();
    // Back during the check: its worker is asked to stop, its reports count no more.
    void StopCheck();
    // A report of this attempt, in this state, on the page shown, while the wizard is not rolling back.
    bool Counts(int attempt, State state) const;
    // The check's answer or the time-out: the first of them moves the page on.
    void MoveOn();
    Reports* NewReports();
    void ShowWarning(const wxString& text);

    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);
    void OnTimer(wxTimerEvent& event);
    void TimeOut(int attempt);
    // The reports of one attempt (check or removal), told apart by its number.
    void OnCheckStep(int attempt, int code);
    void OnCheckFinished(int attempt, bool urlFound);
    // A failed check (text as shown, before "Please check settings..."), or a damaged package.
    void OnCheckQuery(int attempt, const wxString& text, bool packageDamaged);
    void OnUtilityFilesUploaded(int attempt);
    void OnRollbackDone(int attempt);

    Wizard_Panel_FTP_Account* panel_ = nullptr;
    WaitCursor busyCursor_;
    wxTimer timer_;
    EventProgressSink progressSink_;  // registered while the page is shown; reports nothing
    std::vector<std::unique_ptr<Reports>> reports_;  // one a started job; freed with the page
    std::weak_ptr<CInstallThread> checkThread_;
    InstallTarget lastTarget_;
    State state_ = State::Editing;
    int attempt_ = 0;          // the attempt whose reports count
    bool resultsIgnored_ = false;
    bool movedOn_ = false;     // the latch of the current check
    bool changeHidden_ = false;
    bool packageDamaged_ = false;  // the check found the package damaged since the page was shown

    wxDECLARE_CLASS(WizardPage_FTP_Account);
};

// The text of a failed check as the page shows it (before "Please check settings..."): the job's
// text, its transfer result and the capability flags of the FTP test.
struct ServerCaps;
wxString FtpCheckFailureText(const wxString& text, int transferCode, const ServerCaps& caps);
