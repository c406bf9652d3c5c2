#include "ui/pages/ftp_account_panel.h"

#include "engine/context/installer_context.h"
#include "package/path_functions.h"
#include "package/target_checks.h"
#include "package/text_bytes.h"
#include "ui/dialogs/ftp_browser_dialog.h"
#include "ui/dialogs/package_folder_dialog.h"
#include "ui/shared/box_text.h"
#include "ui/shared/field_text.h"
#include "ui/shared/header_band.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_CLASS(Wizard_Panel_FTP_Account, wxPanel);

// The first failing test decides the message: an empty user with port "0" gets the user name text.
// The caller may use port only when the returned text is empty.
wxString FtpLoginProblem(const wxString& user, const wxString& host, const wxString& portText, int& port)
{
    if (user.empty())
        return wxGetTranslation(wxT("Please enter a username and password,\nthen try again."));
    if (host.empty() || !IsPlausibleHostName(host))
        return wxGetTranslation(wxT("Please enter the address of an FTP server,\nthen try again."));
    if (!ParseFtpPort(portText, port))
        return wxGetTranslation(wxT("Please enter an FTP port number from 1 to 65535,\nthen try again."));
    return wxString();
}

// Creation takes two steps: the default base constructor runs first, then Create makes the window.
// CreateControls must come after Create, because child controls need an existing parent, and
// before Fit, because it sets the sizer that GetSizer returns.
Wizard_Panel_FTP_Account::Wizard_Panel_FTP_Account(wxWindow* parent, CInstallerContext* context, wxWindowID id,
                                                   const wxPoint& pos, const wxSize& size, long style)
    : context_(context)
{
    // Keeps command events of the child controls from travelling past this panel to its parents,
    // so a handler bound further up does not see them.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxPanel::Create(parent, id, pos, size, style, wxT("panel"));
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

void Wizard_Panel_FTP_Account::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    header_ = new Wizard_Intro_Panel(this, ID_HEADER, context_->GetPackage());
    top->Add(header_, 0, wxEXPAND | wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
             wxEXPAND | wxALL, 5);

    inner_ = new wxPanel(this, ID_INNER, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, wxT("panel"));
    top->Add(inner_, 1, wxEXPAND | wxALL, 5);
    wxBoxSizer* body = new wxBoxSizer(wxVERTICAL);
    inner_->SetSizer(body);

    // FTP login.
    wxStaticBoxSizer* login = new wxStaticBoxSizer(wxVERTICAL, inner_, wxGetTranslation(wxT("FTP login")));
    body->Add(login, 0, wxEXPAND | wxALL, 5);
    wxWindow* loginBox = login->GetStaticBox();
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 5, 2, 3);
    grid->AddGrowableCol(1);
    login->Add(grid, 0, wxEXPAND | wxLEFT, FromDIP(35));
    const wxSize fieldSize(FromDIP(120), -1);
    auto label = [&](const wxChar* text) {
        grid->Add(new wxStaticText(loginBox, wxID_STATIC, wxGetTranslation(text)), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 3);
    };
    label(wxT("FTP server address:"));
    host_ = new wxTextCtrl(loginBox, ID_HOST, wxString(), wxDefaultPosition, fieldSize);
    grid->Add(host_, 1, wxEXPAND | wxALL, 3);
    grid->Add(5, 5);
    label(wxT("FTP port:"));
    port_ = new wxTextCtrl(loginBox, ID_PORT, wxString(), wxDefaultPosition, fieldSize);
    grid->Add(port_, 0, wxALL, 3);
    label(wxT("FTP username:"));
    user_ = new wxTextCtrl(loginBox, ID_USER, wxString(), wxDefaultPosition, fieldSize);
    grid->Add(user_, 1, wxEXPAND | wxALL, 3);
    grid->Add(5, 5);
    label(wxT("FTP password:"));
    password_ = new wxTextCtrl(loginBox, ID_PASSWORD, wxString(), wxDefaultPosition, fieldSize, wxTE_PASSWORD);
    grid->Add(password_, 0, wxALL, 3);

    // Install location.
    wxStaticBoxSizer* location =
        new wxStaticBoxSizer(wxVERTICAL, inner_, wxGetTranslation(wxT("Install location on FTP server")));
    body->Add(location, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    wxWindow* locationBox = location->GetStaticBox();
    locationRow_ = new wxBoxSizer(wxHORIZONTAL);
    location->Add(locationRow_, 1, wxEXPAND);
    information_ = new wxStaticText(locationBox, wxID_STATIC,
                                    wxGetTranslation(wxT("This installer will create a folder called '%s'")));
    locationRow_->Add(information_, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    change_ = new wxButton(locationBox, ID_CHANGE, wxGetTranslation(wxT("Change")));
    locationRow_->Add(change_, 0, wxALL, 5);

    wxFlexGridSizer* folderGrid = new wxFlexGridSizer(2, 2, 8, 3);
    folderGrid->AddGrowableCol(1);
    location->Add(folderGrid, 0, wxEXPAND | wxALL, 5);
    folderLabel_ = new wxStaticText(locationBox, wxID_STATIC, wxGetTranslation(wxT("Upload files into folder:")));
    folderLabel_->SetToolTip(wxGetTranslation(
        wxT("This folder on the FTP server will contain the package folder.\nAn example might be 'public_html'.")));
    folderGrid->Add(folderLabel_, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 3);
    folderRow_ = new wxBoxSizer(wxHORIZONTAL);
    folderGrid->Add(folderRow_, 1, wxEXPAND);
    folder_ = new wxTextCtrl(locationBox, ID_FOLDER, wxString(), wxDefaultPosition, fieldSize);
    folderRow_->Add(folder_, 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    browse_ = new wxButton(locationBox, ID_BROWSE, wxGetTranslation(wxT("Browse")));
    folderRow_->Add(browse_, 0, wxALL, 3);

    advanced_ = new wxButton(inner_, ID_ADVANCED, wxGetTranslation(wxT("Advanced")));
    advanced_->Hide();
    body->Add(advanced_, 0, wxALIGN_RIGHT | wxALL, 15);
    body->Add(5, 5);
    status_ = new wxStaticText(inner_, wxID_STATIC,
                               wxGetTranslation(wxT("Click Next to begin uploading, or Cancel to exit this program.")));
    body->Add(status_, 0, wxEXPAND | wxLEFT, FromDIP(35));

    // Digits only: typed keys through the validator, pasted text through OnPortText.
    port_->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    port_->SetMaxLength(5);
    port_->Bind(wxEVT_TEXT, &Wizard_Panel_FTP_Account::OnPortText, this);
    browse_->Bind(wxEVT_BUTTON, &Wizard_Panel_FTP_Account::OnBrowseClick, this);
    change_->Bind(wxEVT_BUTTON, &Wizard_Panel_FTP_Account::OnChangeClick, this);

    header_->SetTitles(wxGetTranslation(wxT("Remote Server Details")),
                       wxGetTranslation(wxT("Enter the details of your FTP account and install location")));
}

void Wizard_Panel_FTP_Account::SetStatus(const wxString& text)
{
    status_->SetLabel(text);
    Layout();
}

void Wizard_Panel_FTP_Account::SetLocationTexts(const wxString& information, const wxString& folderLabel)
{
    information_->SetLabel(information);
    folderLabel_->SetLabel(folderLabel);
    // The two texts sit in the sizer of inner_, so that panel is laid out itself before the outer
    // one.
    inner_->Layout();
    Layout();
}

void Wizard_Panel_FTP_Account::HideChangeButton()
{
    change_->Hide();
    // The information text has the stretch share of its row, so it takes over the freed width.
    inner_->Layout();
}

// Rebuilds the text from its ASCII digits, so a pasted "2a1" becomes "21".
void Wizard_Panel_FTP_Account::OnPortText(wxCommandEvent& event)
{
    const wxString text = port_->GetValue();
    wxString digits;
    for (wxUniChar c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    // ChangeValue sends no text event; SetValue would enter this handler again.
    if (digits != text)
        port_->ChangeValue(digits);
    event.Skip();
}

// The scope must call show before it returns: callers pass lambdas that hold references to their
// locals, and Browse reads the answer straight afterwards.
void Wizard_Panel_FTP_Account::RunModal(const std::function<void()>& show)
{
    if (modalScope_)
        modalScope_(show);
    else
        show();
}

void Wizard_Panel_FTP_Account::ShowWarning(const wxString& text)
{
    const wxString caption = context_ != nullptr ? EngineToField(context_->GetPackageName()) : wxString();
    RunModal([&]() {
        wxMessageBox(ScreenfulForBox(text, context_), caption.empty() ? wxString(wxT("Setup")) : caption,
                     wxOK | wxICON_EXCLAMATION, this);
    });
}

void Wizard_Panel_FTP_Account::OnBrowseClick(wxCommandEvent& /*event*/) { Browse(); }

void Wizard_Panel_FTP_Account::Browse()
{
    if (context_ == nullptr)
        return;
    const wxString user = FieldToEngine(TrimPrintable(user_->GetValue()));
    const wxString password = FieldToEngine(TrimPrintable(password_->GetValue()));
    const wxString host = FieldToEngine(TrimPrintable(host_->GetValue()));
    int port = 21;
    // The port as the field shows it now, not as it was last stored.
    const wxString problem = FtpLoginProblem(user, host, TrimPrintable(port_->GetValue()), port);
    if (!problem.empty())
        return ShowWarning(problem);

    CFTPBrowserDlg dialog(this, &context_->GetLog(), host, user, password, wxT("/"), port,
                          EngineToField(context_->GetPackageName()), CFTPBrowserDlg::ID_DIALOG,
                          wxGetTranslation(wxT("Browse for FTP folder")), wxDefaultPosition, wxSize(400, 300),
                          wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    // Starts as Cancel, so the folder field stays as it was if the scope never runs the dialog.
    int answer = wxID_CANCEL;
    RunModal([&]() { answer = dialog.ShowModal(); });
    if (answer != wxID_OK)
        return;
    wxString path = dialog.SelectedPath();
    // Drops one leading slash: "/public_html" becomes "public_html", and "/" becomes empty, which
    // clears the field.
    if (!path.empty() && path[0] == '/')
        path.erase(0, 1);
    folder_->SetValue(EngineToField(path));
}

// The dialog's outcome is not passed on, so the handler has to read the settings again. It is
// called even when a null context means no dialog was opened.
void Wizard_Panel_FTP_Account::OnChangeClick(wxCommandEvent& /*event*/)
{
    if (context_ != nullptr)
        RunModal([this]() { ChangePackageFolderName(this, *context_); });
    if (locationChanged_)
        locationChanged_();
}
