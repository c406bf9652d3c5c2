#pragma once
// The installation-notes page: the package's notes in a read-only box or, when the notes are a
// web page, a View button that opens them (and leaves them open while the install goes on).
#include <wx/panel.h>

#include "ui/wizard/flow_page.h"

class Wizard_Intro_Panel;
class wxButton;
class wxStaticText;
class wxTextCtrl;
class wxWizardEvent;

class Wizard_Panel_Intro_File : public wxPanel {
public:
    Wizard_Panel_Intro_File(wxWindow* parent, MyWizard* wizard, wxWindowID id = 10014);

    wxStaticText* GetInstruction() const { return instruction_; }
    wxTextCtrl* GetNotesBox() const { return notes_; }
    wxButton* GetViewButton() const { return view_; }
    // Takes the notes box out (notes given as a web page).
    void RemoveNotesBox();

private:
    void OnViewClick(wxCommandEvent& event);

    MyWizard* wizard_;
    Wizard_Intro_Panel* header_ = nullptr;
    wxStaticText* instruction_ = nullptr;
    wxTextCtrl* notes_ = nullptr;
    wxButton* view_ = nullptr;

    wxDECLARE_CLASS(Wizard_Panel_Intro_File);
};

class WizardPage_IntroFile : public WizardFlowPage {
public:
    explicit WizardPage_IntroFile(MyWizard* wizard);
    Wizard_Panel_Intro_File* GetPanel() const { return panel_; }

private:
    void CreateControls();
    void OnPageShown(wxWizardEvent& event);

    Wizard_Panel_Intro_File* panel_ = nullptr;

    wxDECLARE_CLASS(WizardPage_IntroFile);
};
