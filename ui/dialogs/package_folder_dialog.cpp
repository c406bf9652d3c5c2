/*
 * Lets the user edit the package folder name in a small modal dialog, and carries the result into
 * the installer context. ChangePackageFolderName is the whole round trip: engine text becomes
 * field text, the dialog validates and cleans it, and only an OK writes it back as engine text.
 * The dialog must be shown with ShowModal, because each of its handlers ends it with EndModal.
 */
#include "ui/dialogs/package_folder_dialog.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/context/installer_context.h"
#include "package/path_functions.h"
#include "ui/dialogs/package_folder_name.h"
#include "ui/shared/field_text.h"

wxIMPLEMENT_DYNAMIC_CLASS(Package_Folder_Dialog, wxDialog);

namespace {
const int kNameFieldId = 10000;
const int kOkId = 10087;
const int kCancelId = 10088;
} // namespace

// name_ has to be set before Create runs, since CreateControls puts it into the text field.
Package_Folder_Dialog::Package_Folder_Dialog(const wxString& name, wxWindow* parent, wxWindowID id,
                                             const wxString& title, const wxPoint& position, const wxSize& size,
                                             long style)
    : name_(name)
{
    Create(parent, id, title, position, size, style);
}

bool Package_Folder_Dialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                                   const wxSize& size, long style)
{
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    // An empty title falls back to the translated "Package Folder". When the window cannot be
    // created, no controls are made.
    if (!wxDialog::Create(parent, id, title.empty() ? wxString(_("Package Folder")) : title, position, size, style))
        return false;
    CreateControls();
    // The buttons have ids of their own, so the dialog must be told which one confirms and which
    // one Escape stands for. The modal results are still wxID_OK and wxID_CANCEL.
    SetAffirmativeId(kOkId);
    SetEscapeId(kCancelId);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void Package_Folder_Dialog::CreateControls()
{
    auto* outer = new wxBoxSizer(wxVERTICAL);
    SetSizer(outer);
    auto* column = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(10));
    // This spacer and its twin below the field share any extra height, which keeps the field in
    // the middle when the dialog is enlarged.
    column->Add(5, 5, 1);
    column->Add(new wxStaticText(this, wxID_STATIC, _("Package folder name")), 0, wxLEFT | wxRIGHT | wxTOP,
                FromDIP(5));
    nameField_ = new wxTextCtrl(this, kNameFieldId, name_, wxDefaultPosition, FromDIP(wxSize(240, -1)));
    column->Add(nameField_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(5));
    column->Add(5, 5, 1);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttons, 0, wxALIGN_RIGHT);
    auto* ok = new wxButton(this, kOkId, _("OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, FromDIP(5));
    buttons->Add(new wxButton(this, kCancelId, _("Cancel")), 0, wxALL, FromDIP(5));

    Bind(wxEVT_BUTTON, &Package_Folder_Dialog::OnOkClick, this, kOkId);
    Bind(wxEVT_BUTTON, &Package_Folder_Dialog::OnCancelClick, this, kCancelId);
    Bind(wxEVT_CLOSE_WINDOW, &Package_Folder_Dialog::OnClose, this);
}

void Package_Folder_Dialog::OnOkClick(wxCommandEvent&)
{
    wxString name = TrimPrintable(nameField_->GetValue());
    // The check also cleans its argument: "/shop/" passes and is stored as "shop". After a refusal
    // the field keeps the typed text and name_ its former value.
    if (!ValidatePackageFolderName(name)) {
        wxMessageDialog box(this,
                            wxString(_("Please enter a valid name for the package folder.\n")) +
                                _("The name can be empty or a short string like 'my_folder'."),
                            "Validation Error", wxOK | wxICON_EXCLAMATION);
        box.ShowModal();
        return;
    }
    name_ = name;
    EndModal(wxID_OK);
}

void Package_Folder_Dialog::OnCancelClick(wxCommandEvent&) { EndModal(wxID_CANCEL); }

void Package_Folder_Dialog::OnClose(wxCloseEvent&) { EndModal(wxID_CANCEL); }

bool ChangePackageFolderName(wxWindow* parent, CInstallerContext& context)
{
    Package_Folder_Dialog dialog(EngineToField(context.GetPackageFolderName()), parent, 10085, _("Package Folder"),
                                 wxDefaultPosition, wxSize(300, 150), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    // Anything but OK leaves the context untouched. OK returns true even when the text is the same
    // as before.
    if (dialog.ShowModal() != wxID_OK)
        return false;
    context.SetPackageFolderName(FieldToEngine(dialog.GetFolderName()));
    return true;
}
