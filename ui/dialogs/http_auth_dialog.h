#pragma once
// The login dialog: asks for a user name and a password. In web-login mode (a web site demanded
// a login) both fields start from the context's web login; in FTP mode (the FTP server refused
// the password) the user name is the FTP account's, shown read-only, and only the password can
// be changed. The dialog only returns the two texts; its caller decides where they go.
//
// OK (Enter) returns wxID_OK; Cancel, Escape and the close box return wxID_CANCEL and leave both
// results empty. The results are the texts as typed, as the engine carries them (UTF-8 bytes).
#include <wx/dialog.h>
#include <wx/string.h>

class CInstallerContext;
class CPackageInfo;
class wxStaticText;
class wxTextCtrl;

class CHTTPAuthDlg : public wxDialog {
public:
    enum {
        ID_DIALOG = 10022,
        ID_OK = 10000,
        ID_CANCEL = 10001,
        ID_USER = 10023,
        ID_PASSWORD = 10080,
    };

    // caption is not used: the caption is always the package name followed by " Setup".
    CHTTPAuthDlg(wxWindow* parent, CInstallerContext* context, CPackageInfo* package, bool ftpMode,
                 wxWindowID id = ID_DIALOG, const wxString& caption = wxString(),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);

    bool IsFtpMode() const { return ftpMode_; }
    // Set by OK, as engine text.
    const wxString& UserName() const { return userName_; }
    const wxString& Password() const { return password_; }

    wxTextCtrl* UserField() const { return userText_; }
    wxTextCtrl* PasswordField() const { return passwordText_; }
    wxStaticText* MessageText() const { return messageText_; }
    // The site refused the login the dialog holds: the message says so.
    void ShowRefused();

private:
    wxDECLARE_CLASS(CHTTPAuthDlg);

    void CreateControls();
    void OnOkClick(wxCommandEvent& event);

    bool ftpMode_;
    wxString userName_;
    wxString password_;
    wxStaticText* messageText_ = nullptr;
    wxTextCtrl* userText_ = nullptr;
    wxTextCtrl* passwordText_ = nullptr;
    CInstallerContext* context_;
    CPackageInfo* package_;
};
