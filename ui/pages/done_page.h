#pragma once
// The done page: how the installation ended (completed, given up after a problem, or ready to be
// configured), a warning when the FTP server does not take the permissions the package asks for,
// and the "View Readme" and "Run Configuration Tool" choices. The install state is saved as the
// page is entered, and again on Finish, which also writes and opens the readme (in a private
// folder of its own), opens the application's configuration page when the package asks for it,
// and asks for the configuration tool to run after the wizard.
#include <string>
#include <wx/string.h>

#include "ui/wizard/flow_page.h"

class InstallQueryEvent;
class PrivateTempFolders;
class wxCheckBox;
class wxPanel;
class wxStaticText;
class wxWizardEvent;

class WizardPage_Done : public WizardFlowPage {
public:
    explicit WizardPage_Done(MyWizard* wizard);

    wxCheckBox* GetReadmeBox() const { return readme_; }
    wxCheckBox* GetConfigureBox() const { return configure_; }
    wxStaticText* GetMessage() const { return message_; }

private:
    void CreateControls();
    void OnPageChanged(wxWizardEvent& event);
    void WriteReadme(wxWizardEvent& event);
    void OnQueryEvent(InstallQueryEvent& event);
    void SaveState();
    // The permission notice of a remote install whose server refused SITE chmod ("" when none).
    wxString PermissionNotice() const;

    wxPanel* panel_ = nullptr;
    wxStaticText* title_ = nullptr;
    wxStaticText* message_ = nullptr;
    wxCheckBox* readme_ = nullptr;
    wxCheckBox* configure_ = nullptr;

    wxDECLARE_CLASS(WizardPage_Done);
};

// Writes the readme bytes as "Installer-Readme-<n>.txt" into a new private folder of `folders`
// (under TMPDIR, else /tmp), created without following links and never over an existing file;
// the folder goes when `folders` removes its own. The path of the file, or "" when it could not
// be written.
std::string WriteReadmeCopy(const std::string& bytes, PrivateTempFolders& folders);
