#pragma once
// The configuration tool: lists the installed application's configuration files with their
// state, fetches them from the install target (job 8), lets the user edit each one (CEditor),
// writes the edited files back (job 9), and opens the application's start page, configuration
// page or help page in the browser. On a close that is not a cancel, when every file differs from
// its packaged default, the installation is remembered as configured.
//
// A row's state: "downloading..." and "saving..." while a job runs; "unsaved" when the edited
// text differs from the file on the target; else "configured" or "unconfigured" by whether the
// target's file still has the packaged digest.
//
// Jobs report through the dialog's own sink as queued events. A job's reports are gathered until
// its worker has ended and acted on once: a failure asks "Retry?" (Yes runs the job again, No ends
// the tool with wxID_CANCEL), a refused FTP password asks for it in the login dialog and runs the
// job again, a failed post-install script after a good save asks too and Yes returns to the list.
// While a job runs the controls but Close are off and the busy cursor is shown; Close (its
// button, Escape or the close box) then asks the job to stop and the tool ends (wxID_CANCEL) once
// its worker has ended, without waiting for it on the main thread; a stopped save first names
// the files that were not saved.
//
// Addresses opened in the browser never carry a login. Main thread only.
#include <memory>
#include <vector>
#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "ui/shared/install_events.h"
#include "ui/shared/wait_cursor.h"

class CInstallerContext;
class CPackageInfo;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxStaticBoxSizer;
class wxStaticText;

class CConfigurator : public wxDialog {
public:
    enum {
        ID_DIALOG = 10065,
        ID_HEADER = 10073,
        ID_LIST = 10066,
        ID_HELP = 10012,
        ID_APPLY = 10001,
        ID_LAUNCH = 10067,
        ID_CLOSE = 10002,
    };

    // The caption is replaced by the package name and "Configuration". Job 8 starts at the end of
    // the construction; its reports are handled once the dialog's loop runs.
    CConfigurator(wxWindow* parent, CInstallerContext* context, CPackageInfo* package, wxWindowID id = ID_DIALOG,
                  const wxString& caption = wxT("Configurator"), const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxSize(400, 300), long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CConfigurator() override;

    // Remembers the installation as configured (when the close is no cancel and every file
    // differs from its default), then ends the dialog.
    void EndModal(int code) override;

    // For the tests.
    wxListCtrl* GetList() const { return list_; }
    const std::vector<wxString>& GetEditedTexts() const { return editedTexts_; }
    bool IsJobRunning() const { return job_ != Job::None; }
    bool IsStopRequested() const { return stopRequested_; }
    // Whether file i on the target differs from its packaged digest.
    bool IsConfigured(size_t i) const;

private:
    enum class Job { None, Load, Save };
    // The reports of the running job, kept until its worker has ended.
    struct JobReports {
        bool finished = false;
        int finishedCode = 0;
        wxString finishedText;
        std::vector<std::pair<int, wxString>> errors;
    };

    void CreateControls();
    void FillList();
    void ShowTarget();
    void SetRowState(long row, const wxString& text);
    void SetAllRows(const wxString& text);
    void UpdateItemStates();
    void EnableControls(bool on);
    // The files whose edited text the target does not hold, one a line ("" when none).
    wxString UnsavedFiles() const;
    bool AnyUnsaved() const;
    wxString ServerText(size_t i) const;

    void OnItemSelected(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void OnHelpClick(wxCommandEvent& event);
    void OnApplyClick(wxCommandEvent& event);
    void OnLaunchClick(wxCommandEvent& event);
    void OnCloseClick(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnFinishedEvent(InstallFinishedEvent& event);
    void OnQueryEvent(InstallQueryEvent& event);
    void OnJobWatch(wxTimerEvent& event);

    void EditItem(long row);
    void ApplyChanges();
    void CloseWithQuestion();
    // Close while a job runs: the job is asked to stop; the tool ends when its worker has.
    void StopJobAndClose();
    void LaunchApplication();
    // Starts job 8 or 9 (the rows and the busy cursor as the caller left them).
    void StartJob(Job job);
    // The running job's worker has ended: act on what it reported.
    void ConcludeJob();
    void AfterFinished(int code, const wxString& text);
    void AfterFailure(Job job, const JobReports& reports);
    // The rows back from the target's texts, controls on.
    void BackToIdle();
    int Ask(const wxString& text, const wxString& caption, long style);
    wxString PackageName() const;

    CInstallerContext* context_;
    CPackageInfo* package_;
    std::vector<wxString> editedTexts_;
    bool closeAfterSave_ = false;
    bool launchAfterSave_ = false;
    WaitCursor busyCursor_;
    EventProgressSink sink_;
    Job job_ = Job::None;
    bool stopRequested_ = false;
    JobReports reports_;
    wxTimer jobWatch_;

    wxStaticText* title_ = nullptr;
    wxListCtrl* list_ = nullptr;
    wxStaticBoxSizer* targetBox_ = nullptr;
    wxStaticText* userLabel_ = nullptr;
    wxStaticText* userValue_ = nullptr;
    wxStaticText* targetValue_ = nullptr;
    wxButton* help_ = nullptr;
    wxButton* apply_ = nullptr;
    wxButton* launch_ = nullptr;
    wxButton* close_ = nullptr;

    wxDECLARE_CLASS(CConfigurator);
};

// A page of the installed application in the browser: web address (without any login) + package
// folder + "/" + page, and "?locale=" + locale when one is given; "" without a web address.
wxString ApplicationPageUrl(const CInstallerContext& context, const std::string& page,
                            const wxString& locale = wxString());
