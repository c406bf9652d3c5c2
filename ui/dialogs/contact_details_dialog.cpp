/*
 * Builds a modal form with three text fields and hands the entries back through the dialog's
 * public strings. Both ways of constructing it lead to Create, which makes the window, fills it
 * and sizes it to its content. Send copies the fields into the strings and ends with wxID_OK;
 * Cancel and the close box end with wxID_CANCEL and leave the strings as they were.
 */
#include "ui/dialogs/contact_details_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "package/path_functions.h"
#include "ui/shared/driver_icon.h"
#include "ui/shared/field_text.h"

wxIMPLEMENT_DYNAMIC_CLASS(CContactDetailsDlg, wxDialog);

namespace {
const int kNameId = 10000;
const int kEmailId = 10001;
const int kTelephoneId = 10002;
// These are not the stock wxID_OK and wxID_CANCEL, so Create has to tell wxDialog which button
// plays which part.
const int kSendId = 10053;
const int kCancelId = 10054;
} // namespace

CContactDetailsDlg::CContactDetailsDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                       const wxPoint& position, const wxSize& size, long style)
{
    Create(parent, id, caption, position, size, style);
}

bool CContactDetailsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
                                const wxSize& size, long style)
{
    // Command events not handled here stop at the dialog instead of travelling on to the parent
    // window.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption.empty() ? wxString(_("Setup")) : caption, position, size, style))
        return false;
    CreateControls();
    SetIcon(DriverIcon());
    SetAffirmativeId(kSendId);
    // Escape acts as a click on Cancel.
    SetEscapeId(kCancelId);
    // Needs the sizer set by CreateControls. Fit replaces the size passed in, so the default 400 x
    // 230 does not last; centring comes after it, once the size is final.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CContactDetailsDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, _("Contact Details"));
    top->Add(group, 1, wxEXPAND | wxALL, FromDIP(5));
    auto* grid = new wxFlexGridSizer(3, 2, 0, FromDIP(30));
    // Columns count from 0, so spare width goes to the text fields and the labels keep theirs.
    grid->AddGrowableCol(1);
    group->Add(grid, 0, wxEXPAND | wxALL, FromDIP(5));
    auto addField = [&](const wxString& label, int id) {
        grid->Add(new wxStaticText(group->GetStaticBox(), wxID_STATIC, label), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(5));
        // The -1 leaves the height to the control's default.
        auto* field = new wxTextCtrl(group->GetStaticBox(), id, wxString(), wxDefaultPosition, FromDIP(wxSize(130, -1)));
        grid->Add(field, 0, wxEXPAND | wxALL, FromDIP(5));
        return field;
    };
    nameField_ = addField(_("Name:"), kNameId);
    emailField_ = addField(_("Email:"), kEmailId);
    telephoneField_ = addField(_("Telephone:"), kTelephoneId);
    group->Add(new wxStaticText(group->GetStaticBox(), wxID_STATIC,
                                _("Please enter any contact details we can use \nto reach you with regard to this "
                                  "installation. \nInformation will not be used for any\nother purpose without your "
                                  "consent.")),
               0, wxALL, FromDIP(5));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, FromDIP(5));
    auto* send = new wxButton(this, kSendId, _("Send"));
    send->SetDefault();
    buttons->Add(send, 0, wxALL, FromDIP(5));
    buttons->Add(new wxButton(this, kCancelId, _("Cancel")), 0, wxALL, FromDIP(5));

    Bind(wxEVT_BUTTON, &CContactDetailsDlg::OnSendClick, this, kSendId);
    Bind(wxEVT_BUTTON, &CContactDetailsDlg::OnCancelClick, this, kCancelId);
    Bind(wxEVT_CLOSE_WINDOW, &CContactDetailsDlg::OnClose, this);
}

// The fields are read before EndModal, so the strings are ready when ShowModal returns. Empty
// entries are accepted.
void CContactDetailsDlg::OnSendClick(wxCommandEvent&)
{
    name = FieldToEngine(TrimPrintable(nameField_->GetValue()));
    email = FieldToEngine(TrimPrintable(emailField_->GetValue()));
    telephone = FieldToEngine(TrimPrintable(telephoneField_->GetValue()));
    EndModal(wxID_OK);
}

void CContactDetailsDlg::OnCancelClick(wxCommandEvent&) { EndModal(wxID_CANCEL); }

void CContactDetailsDlg::OnClose(wxCloseEvent&) { EndModal(wxID_CANCEL); }
