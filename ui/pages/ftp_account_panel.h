#pragma once
// The panel of the FTP account page: a header band, the FTP login grid (host, port, user name,
// password), the install location (the package folder text with its Change button, the upload
// folder with its Browse button) and a status line. The page reads and fills the fields, enables
// them and writes the status line; the panel itself handles its two buttons:
//   - Browse opens the FTP folder browser on the account as typed (port included), after the same
//     checks the page makes, and puts the chosen folder into the folder field;
//   - Change opens the package-folder dialog and then tells the page (SetLocationChangedHandler).
// The port field takes digits only. Field texts go to and from the engine through
// FieldToEngine/EngineToField (UTF-8 bytes in the engine).
#include <functional>
#include <wx/panel.h>

class CInstallerContext;
class Wizard_Intro_Panel;
class wxBoxSizer;
class wxButton;
class wxStaticText;
class wxTextCtrl;

class Wizard_Panel_FTP_Account : public wxPanel {
public:
    enum {
        ID_PANEL = 10034,
        ID_HOST = 10000,
        ID_CHANGE = 10001,
        ID_USER = 10002,
        ID_PASSWORD = 10003,
        ID_FOLDER = 10004,
        ID_PORT = 10005,
        ID_HEADER = 10009,
        ID_INNER = 10010,
        ID_ADVANCED = 10057,
        ID_BROWSE = 10083,
    };

    // context: where Browse and Change read and write the settings (not owned; may be null in a
    // panel that is only looked at).
    Wizard_Panel_FTP_Account(wxWindow* parent, CInstallerContext* context, wxWindowID id = ID_PANEL,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(100, 80),
                             long style = wxTAB_TRAVERSAL | wxNO_BORDER);

    // Called after the package-folder dialog closed (OK or not).
    void SetLocationChangedHandler(std::function<void()> handler) { locationChanged_ = std::move(handler); }
    // Runs every box and dialog the panel opens (the wizard counts them as its open box).
    void SetModalScope(std::function<void(const std::function<void()>&)> scope) { modalScope_ = std::move(scope); }

    Wizard_Intro_Panel* HeaderBand() const { return header_; }
    wxTextCtrl* HostField() const { return host_; }
    wxTextCtrl* PortField() const { return port_; }
    wxTextCtrl* UserField() const { return user_; }
    wxTextCtrl* PasswordField() const { return password_; }
    wxTextCtrl* FolderField() const { return folder_; }
    wxButton* ChangeButton() const { return change_; }
    wxButton* BrowseButton() const { return browse_; }
    wxButton* AdvancedButton() const { return advanced_; }
    wxStaticText* StatusLine() const { return status_; }
    wxStaticText* InformationText() const { return information_; }
    wxStaticText* FolderLabel() const { return folderLabel_; }

    void SetStatus(const wxString& text);
    // The location texts, laid out again so that a longer text gets its room.
    void SetLocationTexts(const wxString& information, const wxString& folderLabel);
    // A hidden Change button is never shown again.
    void HideChangeButton();

    // Browse, as its button does it (public for the page's tests).
    void Browse();

private:
    void CreateControls();
    void OnBrowseClick(wxCommandEvent& event);
    void OnChangeClick(wxCommandEvent& event);
    void OnPortText(wxCommandEvent& event);
    void ShowWarning(const wxString& text);
    void RunModal(const std::function<void()>& show);

    CInstallerContext* context_;
    std::function<void()> locationChanged_;
    std::function<void(const std::function<void()>&)> modalScope_;
    Wizard_Intro_Panel* header_ = nullptr;
    wxPanel* inner_ = nullptr;
    wxTextCtrl* host_ = nullptr;
    wxTextCtrl* port_ = nullptr;
    wxTextCtrl* user_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxBoxSizer* locationRow_ = nullptr;
    wxStaticText* information_ = nullptr;
    wxButton* change_ = nullptr;
    wxStaticText* folderLabel_ = nullptr;
    wxBoxSizer* folderRow_ = nullptr;
    wxTextCtrl* folder_ = nullptr;
    wxButton* browse_ = nullptr;
    wxButton* advanced_ = nullptr;
    wxStaticText* status_ = nullptr;

    wxDECLARE_CLASS(Wizard_Panel_FTP_Account);
};

// The check of a typed FTP login that the page's Next and the panel's Browse share: the message
// for the first thing wrong (user, host, port), or "" when the login can be tried (port set).
wxString FtpLoginProblem(const wxString& user, const wxString& host, const wxString& portText, int& port);
