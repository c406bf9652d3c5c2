#pragma once
// Lets the user change the package folder name. OK keeps the dialog open with a "Validation
// Error" message while the name breaks the rules (ui/dialogs/package_folder_name.h); after OK the
// name holds the cleaned name as typed (the caller converts it for the engine). Cancel and the
// close box leave the name alone.
#include <wx/dialog.h>

class wxTextCtrl;

class Package_Folder_Dialog : public wxDialog {
public:
    Package_Folder_Dialog() = default;
    Package_Folder_Dialog(const wxString& name, wxWindow* parent, wxWindowID id = 10085,
                          const wxString& title = wxString(), const wxPoint& position = wxDefaultPosition,
                          const wxSize& size = wxSize(300, 150),
                          long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                const wxSize& size, long style);

    wxString GetFolderName() const { return name_; }

private:
    void CreateControls();
    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    wxString name_;
    wxTextCtrl* nameField_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(Package_Folder_Dialog);
};

// The dialog as both folder pages open it: with the context's name, and on OK the cleaned name
// goes into the context. True when the name was changed.
class CInstallerContext;
bool ChangePackageFolderName(wxWindow* parent, CInstallerContext& context);
