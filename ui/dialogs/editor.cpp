#include "ui/dialogs/editor.h"

#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "package/text_bytes.h"
#include "ui/shared/dialog_buttons.h"
#include "ui/shared/text_format.h"

wxIMPLEMENT_DYNAMIC_CLASS(CEditor, wxDialog);

wxString UnsavableCharacterMessage(wxUniChar character, FileTextEncoding encoding)
{
    return FormatTranslated("The character \"%s\" (U+%04X) cannot be saved in this file,\nwhich is written in %s.\n\n"
                            "Please remove it or write it another way, then click OK again.",
                            wxString(1, character), static_cast<unsigned>(character.GetValue()),
                            EncodingName(encoding));
}

CEditor::CEditor() = default;

CEditor::CEditor(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                 long style)
{
    Create(parent, id, caption, pos, size, style);
}

bool CEditor::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style)
{
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style, wxT("dialog")))
        return false;
    CreateControls();
    // Not fitted: the editor keeps the size it was given.
    Centre(wxBOTH);
    return true;
}

void CEditor::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    // GTK's multi-line field has no length limit, so long files can be edited whole.
    text_ = new wxTextCtrl(this, ID_TEXT, wxString(), wxDefaultPosition, FromDIP(wxSize(100, 50)),
                           wxTE_MULTILINE | wxTE_RICH2);
    // A fixed-width face: GTK gives its proportional default for the system's "fixed" font.
    text_->SetFont(wxFontInfo(wxSystemSettings::GetFont(wxSYS_ANSI_FIXED_FONT).GetPointSize())
                       .Family(wxFONTFAMILY_TELETYPE));
    top->Add(text_, 1, wxEXPAND | wxALL, FromDIP(5));
    AddOkCancelRow(this, top, ID_OK, ID_CANCEL);
    Bind(wxEVT_BUTTON, &CEditor::OnOkClick, this, ID_OK);
    text_->SetFocus();
}

wxString CEditor::GetText() const { return text_->GetValue(); }

bool CEditor::SetFileText(const wxString& engineText)
{
    original_ = engineText;
    result_ = engineText;
    const std::string bytes = WxToBytes(engineText);
    const DecodedFileText decoded = DecodeFileText(bytes);
    form_ = decoded.form;
    // A text field ends its text at a zero byte: what follows would be lost on saving.
    if (bytes.find('\0') != std::string::npos) {
        shown_.clear();
        text_->ChangeValue(shown_);
        return false;
    }
    text_->ChangeValue(decoded.text);
    // What the field holds now (it may store line breaks its own way), to tell an untouched text.
    shown_ = text_->GetValue();
    return true;
}

void CEditor::OnOkClick(wxCommandEvent&)
{
    const wxString typed = text_->GetValue();
    if (typed == shown_) {
        result_ = original_;  // untouched: exactly the bytes that came in
        EndDialogWith(this, wxID_OK);
        return;
    }
    std::string bytes;
    wxUniChar refused;
    if (!EncodeFileText(typed, form_, bytes, &refused)) {
        // Captioned like the tool's own boxes.
        auto* owner = wxDynamicCast(GetParent() != nullptr ? wxGetTopLevelParent(GetParent()) : nullptr,
                                    wxTopLevelWindow);
        wxMessageDialog box(this, UnsavableCharacterMessage(refused, form_.encoding),
                            owner != nullptr ? owner->GetTitle() : GetTitle(), wxOK | wxICON_EXCLAMATION);
        box.ShowModal();
        return;
    }
    result_ = BytesToWx(bytes);
    // Not skipped: the dialog's own button handling would end the dialog a second time.
    EndDialogWith(this, wxID_OK);
}
