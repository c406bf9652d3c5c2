#pragma once
// The local folder page: the install folder on this computer, typed or picked with the folder
// chooser, and the package folder name (Change). On Next the folder must be an absolute path; a
// missing folder is made level by level (mode 0755) once the user agrees; then the check job
// prepares the folder on a worker and the page moves on by itself when it answers well. A failed
// check keeps the page, editable again; a package found damaged keeps Next off while the page is
// shown (no folder makes it install).
#include <wx/panel.h>

#include "ui/wizard/flow_page.h"

class Wizard_Intro_Panel;
class wxButton;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
class wxWizardEvent;
class InstallFinishedEvent;
class InstallQueryEvent;
class WizardPage_Install_Loc;

class Wizard_Panel_Install_Loc : public wxPanel {
public:
    Wizard_Panel_Install_Loc(WizardPage_Install_Loc* page, wxWindowID id = 10043);

    wxTextCtrl* GetFolderField() const { return folder_; }
    wxStaticText* GetInformationText() const { return information_; }
    wxStaticText* GetFolderLabel() const { return folderLabel_; }
    wxButton* GetChangeButton() const { return change_; }
    wxButton* GetBrowseButton() const { return browse_; }
    void LayOutRows();

private:
    void OnChangeClick(wxCommandEvent& event);
    void OnFolderTextUpdated(wxCommandEvent& event);
    void OnBrowseClick(wxCommandEvent& event);

    WizardPage_Install_Loc* page_;
    Wizard_Intro_Panel* header_ = nullptr;
    wxSizer* locationRow_ = nullptr;
    wxStaticText* information_ = nullptr;
    wxButton* change_ = nullptr;
    wxStaticText* folderLabel_ = nullptr;
    wxSizer* folderRow_ = nullptr;
    wxTextCtrl* folder_ = nullptr;
    wxButton* browse_ = nullptr;

    wxDECLARE_CLASS(Wizard_Panel_Install_Loc);
};

class WizardPage_Install_Loc : public WizardFlowPage {
public:
    explicit WizardPage_Install_Loc(MyWizard* wizard);
    ~WizardPage_Install_Loc() override;

    void ShowLocationText();
    void UpdateNextButton();
    void ResetState();
    bool IsCheckStarted() const { return checkStarted_; }
    Wizard_Panel_Install_Loc* GetPanel() const { return panel_; }

private:
    class CheckSink;

    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);
    void OnFinishedEvent(InstallFinishedEvent& event);
    void OnQueryEvent(InstallQueryEvent& event);
    // Makes every missing level of the folder; false after telling the user why one failed.
    bool MakeFolderLevels(const std::string& folder);
    void ShowCheckMessage(const wxString& text);
    wxString PlaceKey() const;

    Wizard_Panel_Install_Loc* panel_ = nullptr;
    CheckSink* checkSink_ = nullptr;
    bool checkStarted_ = false;
    bool checkFailed_ = false;
    bool packageDamaged_ = false;  // the check found the package damaged since the page was shown
    bool changeHidden_ = false;
    // The folder and package folder name over whose files the user agreed to install.
    wxString clashAcceptedFor_;

    wxDECLARE_CLASS(WizardPage_Install_Loc);
};
