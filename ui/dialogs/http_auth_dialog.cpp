/*
 * Builds a login form whose two modes differ in where the fields start, what the message says and
 * whether the user name can be edited. The constructor creates the window, lets CreateControls
 * fill it from the context, and sizes it last, when the message for the mode is in place. The
 * results are copied out of the fields only by OK, so the getters give empty texts until then. A
 * caller whose login was turned down can change the message with ShowRefused.
 */
#include "ui/dialogs/http_auth_dialog.h"

#include "engine/context/installer_context.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "ui/shared/dialog_buttons.h"
#include "ui/shared/field_text.h"

#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

wxIMPLEMENT_CLASS(CHTTPAuthDlg, wxDialog);

CHTTPAuthDlg::CHTTPAuthDlg(wxWindow* parent, CInstallerContext* context, CPackageInfo* package, bool ftpMode,
                           wxWindowID id, const wxString& /*caption*/, const wxPoint& pos, const wxSize& size,
                           long style)
    : ftpMode_(ftpMode), context_(context), package_(package)
{
    // A null package and an empty package name both give the plain title "Setup"; a package named
    // "Shop" gives "Shop Setup".
    const std::string name = package_ != nullptr ? package_->GetPackageName() : std::string();
    const wxString title = name.empty() ? wxString(wxT("Setup")) : DisplayText(name) + wxT(" Setup");
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, title, pos, size, style, wxT("dialog"));
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

void CHTTPAuthDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticBoxSizer* group = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation(wxT("Login Details")));
    top->Add(group, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    // The controls inside the group are made children of the static box itself, as wxWidgets
    // advises for a static box sizer, while the button row belongs to the dialog.
    wxWindow* box = group->GetStaticBox();

    messageText_ = new wxStaticText(box, wxID_STATIC,
                                    wxGetTranslation(wxT("Authorization is required to obtain access to this web "
                                                         "site.\nPlease enter a username and password below, then "
                                                         "click OK\nto proceed.")));
    group->Add(messageText_, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, 20);
    group->Add(5, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
    grid->AddGrowableCol(1);
    group->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 20);

    grid->Add(new wxStaticText(box, wxID_STATIC, wxGetTranslation(wxT("Username:"))), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    userText_ = new wxTextCtrl(box, ID_USER, wxString(), wxDefaultPosition, wxSize(FromDIP(150), -1));
    grid->Add(userText_, 1, wxEXPAND | wxALL, 5);
    grid->Add(new wxStaticText(box, wxID_STATIC, wxGetTranslation(wxT("Password:"))), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    passwordText_ = new wxTextCtrl(box, ID_PASSWORD, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    grid->Add(passwordText_, 1, wxEXPAND | wxALL, 5);

    AddOkCancelRow(this, top, ID_OK, ID_CANCEL);
    Bind(wxEVT_BUTTON, &CHTTPAuthDlg::OnOkClick, this, ID_OK);

    // A web site's login is its own: the FTP account's password is never offered to it.
    if (context_ != nullptr) {
        // ChangeValue fills a field without sending a text event. Without a context both fields
        // simply stay empty.
        userText_->ChangeValue(EngineToField(ftpMode_ ? context_->GetFtpUser() : context_->GetHttpUser()));
        passwordText_->ChangeValue(
            EngineToField(ftpMode_ ? context_->GetFtpPassword() : context_->GetHttpPassword()));
    }
    if (ftpMode_) {
        messageText_->SetLabel(wxT("Please enter the password for this FTP account,\nthen click OK to proceed."));
        // Read-only, but OnOkClick still reads the field, so UserName() returns the account's user
        // in this mode too.
        userText_->SetEditable(false);
        userText_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
        passwordText_->SetFocus();
    } else {
        userText_->SetFocus();
    }
}

void CHTTPAuthDlg::ShowRefused()
{
    // Both fields keep what was typed, so the user can correct it. The dialog is fitted again
    // because the new text may need another size than the old one.
    messageText_->SetLabel(wxGetTranslation(wxT("The web site refused this username and password.\nPlease check "
                                                "them, then click OK to try again.")));
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

void CHTTPAuthDlg::OnOkClick(wxCommandEvent& /*event*/)
{
    // Taken exactly as typed: nothing is stripped, as a blank can belong to a password, and empty
    // fields are accepted.
    userName_ = FieldToEngine(userText_->GetValue());
    password_ = FieldToEngine(passwordText_->GetValue());
    // Not skipped: the dialog's own button handling would end the dialog a second time.
    EndDialogWith(this, wxID_OK);
}
