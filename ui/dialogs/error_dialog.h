#pragma once
// The error dialog of an install job's error or question, and the error report behind it.
//
// The dialog offers, once per run, to send the installer log to the provider of the installer;
// for a question the worker waits on, its buttons read "Retry" and "Cancel". Closing it by its
// close box or Escape counts as Cancel, the send box kept as it stands. The answer goes out
// before the report: Retry retries at once, and the report follows. The report itself is posted
// off the main thread behind a busy box whose Cancel ends the request at once; the transfer
// client's overall limit bounds it anyway.
#include <functional>
#include <wx/dialog.h>

class CInstallerContext;
class InstallQueryEvent;
class MyWizard;
class wxButton;
class wxCheckBox;
class wxStaticText;

class CErrorDlg : public wxDialog {
public:
    CErrorDlg(wxWindow* parent, CInstallerContext* context, bool offerReport, bool askRetry, const wxString& text,
              int helpIndex, const wxString& caption, const wxPoint& position = wxDefaultPosition,
              const wxSize& size = wxSize(400, 100), long style = wxDEFAULT_DIALOG_STYLE);

    // The send box's state when the dialog was closed (false when no report was offered).
    bool GetSendLog() const { return sendLog_; }
    wxString GetText() const { return text_; }
    int GetHelpIndex() const { return helpIndex_; }

private:
    void CreateControls();
    void OnViewLogClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void GiveUp();

    bool sendLog_;
    bool offerReport_;
    bool askRetry_;
    wxString text_;
    int helpIndex_;
    CInstallerContext* context_;
    wxStaticText* message_ = nullptr;
    wxCheckBox* sendBox_ = nullptr;
    wxButton* viewLog_ = nullptr;
    wxButton* ok_ = nullptr;
    wxButton* cancel_ = nullptr;

    wxDECLARE_CLASS(CErrorDlg);
};

// MyWizard::ShowErrorDialog and MyWizard::SendErrorReport.
bool ShowInstallErrorDialog(MyWizard& wizard, const InstallQueryEvent& event,
                            const std::function<void(bool givenUp)>& answered);
bool SendInstallErrorReport(MyWizard& wizard, const wxString& text);
