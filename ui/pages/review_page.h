#pragma once
// The review page: a plain-text summary of what is about to happen (installation type, FTP
// account or local folder, what the checks and the web-server probe found), rebuilt each time the
// page is shown. Next reads "Install" here; going back restores its usual label. The summary
// never shows a password (a fixed mask stands for one) nor an address with a login in it.
#include <wx/panel.h>

#include "ui/wizard/flow_page.h"

class CInstallerContext;
class CPackageInfo;
class Wizard_Intro_Panel;
class wxTextCtrl;
class wxWizardEvent;

class Wizard_Panel_Review : public wxPanel {
public:
    Wizard_Panel_Review() = default;
    Wizard_Panel_Review(wxWindow* parent, const CPackageInfo* package, wxWindowID id = 10050);
    bool Create(wxWindow* parent, const CPackageInfo* package, wxWindowID id);
    wxTextCtrl* GetSummaryBox() const { return summary_; }

private:
    Wizard_Intro_Panel* header_ = nullptr;
    wxTextCtrl* summary_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(Wizard_Panel_Review);
};

class WizardPage_Review : public WizardFlowPage {
public:
    explicit WizardPage_Review(MyWizard* wizard);
    Wizard_Panel_Review* GetPanel() const { return panel_; }

private:
    void BuildSummary(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);

    Wizard_Panel_Review* panel_ = nullptr;

    wxDECLARE_CLASS(WizardPage_Review);
};

// The summary text of the current settings (translated labels, values as the user gave them).
wxString BuildInstallSummary(const CInstallerContext& context);

// What stands for a password in any text shown: the same mask whatever its length, nothing when
// there is no password.
wxString PasswordMask(const wxString& password);
