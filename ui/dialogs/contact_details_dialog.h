#pragma once
// Asks for the contact details that go with an error report. No field is required; after Send
// each text holds the trimmed entry in the engine's form (UTF-8 bytes).
#include <wx/dialog.h>

class wxTextCtrl;

class CContactDetailsDlg : public wxDialog {
public:
    CContactDetailsDlg() = default;
    CContactDetailsDlg(wxWindow* parent, wxWindowID id = 10052, const wxString& caption = wxString(),
                       const wxPoint& position = wxDefaultPosition, const wxSize& size = wxSize(400, 230),
                       long style = wxDEFAULT_DIALOG_STYLE);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
                const wxSize& size, long style);

    wxString name;
    wxString email;
    wxString telephone;

private:
    void CreateControls();
    void OnSendClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    wxTextCtrl* nameField_ = nullptr;
    wxTextCtrl* emailField_ = nullptr;
    wxTextCtrl* telephoneField_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(CContactDetailsDlg);
};
