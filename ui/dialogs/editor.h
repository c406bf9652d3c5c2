#pragma once
// The plain-text editor of one configuration file. The file's bytes are shown decoded (UTF-8 when
// they are valid UTF-8, else Windows-1252) and OK gives them back in the same encoding and with the
// same line breaks, so a file that was not changed keeps its exact bytes. OK refuses, with a
// message naming it, a character the file's encoding cannot hold, and the editor stays open; a
// file holding a zero byte cannot be shown in a text field and is not opened for editing.
//
// OK (10071) ends with wxID_OK, Cancel (10072), Escape and the close box with wxID_CANCEL.
#include <string>
#include <wx/dialog.h>
#include <wx/string.h>

#include "package/file_text_encoding.h"

class wxTextCtrl;

class CEditor : public wxDialog {
public:
    enum { ID_DIALOG = 10069, ID_TEXT = 10070, ID_OK = 10071, ID_CANCEL = 10072 };

    CEditor();
    CEditor(wxWindow* parent, wxWindowID id = ID_DIALOG, const wxString& caption = wxT("Editor"),
            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(800, 500),
            long style = wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
    bool Create(wxWindow* parent, wxWindowID id = ID_DIALOG, const wxString& caption = wxT("Editor"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(800, 500),
                long style = wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);

    // The text control's value.
    wxString GetText() const;
    wxTextCtrl* GetTextControl() const { return text_; }

    // The file's bytes (one byte a character, as the engine carries them). False when they cannot
    // be edited here (a zero byte); the field then stays empty.
    bool SetFileText(const wxString& engineText);
    // After OK: the edited text as the file's bytes, in the file's encoding (the same bytes when
    // nothing was changed).
    wxString GetFileText() const { return result_; }
    const FileTextForm& GetForm() const { return form_; }

private:
    wxDECLARE_DYNAMIC_CLASS(CEditor);

    void CreateControls();
    void OnOkClick(wxCommandEvent& event);

    wxTextCtrl* text_ = nullptr;
    wxString original_;  // the file's bytes as given
    wxString shown_;     // what the field was given
    wxString result_;
    FileTextForm form_;
};

// The message that refuses a character the file's encoding cannot hold.
wxString UnsavableCharacterMessage(wxUniChar character, FileTextEncoding encoding);
