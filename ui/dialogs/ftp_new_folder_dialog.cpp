/*
 * Asks for the name of a new folder below a given parent and hands it back only once it can stand
 * as one path component. The constructor builds the controls and then fills them, turning engine
 * bytes into display text; OK goes the other way, from field text to engine bytes, and checks the
 * converted name. Until an OK is accepted, Name() still gives the initial name.
 */
#include "ui/dialogs/ftp_new_folder_dialog.h"

#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "ui/shared/dialog_buttons.h"
#include "ui/shared/field_text.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

const wxChar* const kInvalidFolderNameMessage = wxT("Please enter a valid folder name and try again.");

bool IsValidNewFolderName(const wxString& name) { return IsSafeComponent(WxToBytes(name)); }

wxIMPLEMENT_CLASS(CFTPBrowserNewDlg, wxDialog);

CFTPBrowserNewDlg::CFTPBrowserNewDlg(const wxString& initialName, const wxString& parentPath, wxWindow* parent,
                                     wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style)
    : name_(initialName), parentPath_(parentPath)
{
    // Command events stop at this dialog; the folder browser uses some of the same numbers for its
    // own controls (10000 is OK in both, 10001 is Cancel here and the tree there).
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, wxT("dialog"));
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    parentLabel_->SetLabel(wxT("Parent folder: ") + EngineToField(parentPath_));
    nameText_->ChangeValue(EngineToField(initialName));
}

void CFTPBrowserNewDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    parentLabel_ = new wxStaticText(this, wxID_STATIC, wxT("Parent folder:"));
    top->Add(parentLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(wxT("New folder name"))), 0,
             wxLEFT | wxRIGHT | wxTOP, 10);
    nameText_ = new wxTextCtrl(this, ID_NAME, wxString(), wxDefaultPosition, wxSize(FromDIP(300), -1));
    top->Add(nameText_, 0, wxEXPAND | wxALL, 10);

    AddOkCancelRow(this, top, ID_OK, ID_CANCEL);
    Bind(wxEVT_BUTTON, &CFTPBrowserNewDlg::OnOkClick, this, ID_OK);
    nameText_->SetFocus();
}

void CFTPBrowserNewDlg::OnOkClick(wxCommandEvent& /*event*/)
{
    // Stripped before the check, so " logs " is taken as "logs" and a name of blanks alone is
    // refused as empty.
    const wxString name = FieldToEngine(nameText_->GetValue().Strip(wxString::both));
    if (!IsValidNewFolderName(name)) {
        wxMessageBox(kInvalidFolderNameMessage, wxT("Setup"), wxOK | wxICON_EXCLAMATION, this);
        return;
    }
    name_ = name;
    EndDialogWith(this, wxID_OK);
}
