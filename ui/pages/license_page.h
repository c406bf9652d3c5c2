#pragma once
// The licence page: the licence text (in the user's language when the package has it) and the
// choice to accept it; Next is enabled only while "I accept the agreement" is selected. The
// choice stays while the wizard runs.
#include <wx/panel.h>

#include "ui/wizard/flow_page.h"

class Wizard_Intro_Panel;
class wxRadioButton;
class wxTextCtrl;
class wxWizardEvent;

class Wizard_Panel_License : public wxPanel {
public:
    Wizard_Panel_License(wxWindow* parent, MyWizard* wizard, wxWindowID id = 10032);

    wxTextCtrl* GetLicenceText() const { return licence_; }
    wxRadioButton* GetAccept() const { return accept_; }
    wxRadioButton* GetDecline() const { return decline_; }

private:
    MyWizard* wizard_;
    Wizard_Intro_Panel* header_ = nullptr;
    wxTextCtrl* licence_ = nullptr;
    wxRadioButton* accept_ = nullptr;
    wxRadioButton* decline_ = nullptr;

    wxDECLARE_CLASS(Wizard_Panel_License);
};

class WizardPage_License : public WizardFlowPage {
public:
    explicit WizardPage_License(MyWizard* wizard);
    Wizard_Panel_License* GetPanel() const { return panel_; }

private:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);

    Wizard_Panel_License* panel_;

    wxDECLARE_CLASS(WizardPage_License);
};
