#pragma once
// The local-or-remote page: install onto a remote web server over FTP, or into a folder on this
// computer. The page opens with "remote" on (GTK keeps one button of a group on); leaving it in
// either direction stores the choice in the context.
#include <wx/panel.h>

#include "ui/wizard/flow_page.h"

class CPackageInfo;
class Wizard_Intro_Panel;
class wxRadioButton;
class wxWizardEvent;

class Wizard_Panel_Local_Remote : public wxPanel {
public:
    Wizard_Panel_Local_Remote(wxWindow* parent, const CPackageInfo* package, wxWindowID id = 10042);

    wxRadioButton* GetRemoteButton() const { return remote_; }
    wxRadioButton* GetLocalButton() const { return local_; }

private:
    Wizard_Intro_Panel* header_ = nullptr;
    wxRadioButton* remote_ = nullptr;
    wxRadioButton* local_ = nullptr;

    wxDECLARE_CLASS(Wizard_Panel_Local_Remote);
};

class WizardPage_Local_Remote : public WizardFlowPage {
public:
    explicit WizardPage_Local_Remote(MyWizard* wizard);

    // "Install to this machine" is on.
    bool IsHereMachine() const;
    Wizard_Panel_Local_Remote* GetPanel() const { return panel_; }

private:
    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);

    Wizard_Panel_Local_Remote* panel_ = nullptr;

    wxDECLARE_CLASS(WizardPage_Local_Remote);
};
