#pragma once
// The small dialog in which the user names a new folder on the FTP server, below a parent folder
// the folder browser chose. OK is accepted only for a name that can be one folder on the server:
// not empty, not "." or "..", no "/", "\" or control character (the shared name check); any other
// name is refused with a message and the dialog stays open. Cancel, Escape and the close box
// end it with wxID_CANCEL.
#include <wx/dialog.h>
#include <wx/string.h>

class wxStaticText;
class wxTextCtrl;

class CFTPBrowserNewDlg : public wxDialog {
public:
    enum {
        ID_DIALOG = 10081,
        ID_OK = 10000,
        ID_CANCEL = 10001,
        ID_NAME = 10082,
    };

    // initialName and parentPath are engine text (bytes); parentPath is shown in the dialog.
    CFTPBrowserNewDlg(const wxString& initialName, const wxString& parentPath, wxWindow* parent,
                      wxWindowID id = ID_DIALOG, const wxString& caption = wxT("New FTP Folder"),
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                      long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU);

    // After wxID_OK: the name as the engine carries it (UTF-8 bytes), blanks at both ends stripped.
    const wxString& Name() const { return name_; }
    const wxString& ParentPath() const { return parentPath_; }
    wxTextCtrl* NameField() const { return nameText_; }
    wxStaticText* ParentLabel() const { return parentLabel_; }

private:
    wxDECLARE_CLASS(CFTPBrowserNewDlg);

    void CreateControls();
    void OnOkClick(wxCommandEvent& event);

    wxString name_;
    wxString parentPath_;
    wxStaticText* parentLabel_ = nullptr;
    wxTextCtrl* nameText_ = nullptr;
};

// The refusal shown for a name that cannot be one folder (shown as written, caption "Setup").
extern const wxChar* const kInvalidFolderNameMessage;

// True when the typed name (engine text) can name one folder on the server.
bool IsValidNewFolderName(const wxString& name);
