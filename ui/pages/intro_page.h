#pragma once
// The start page: the package's banner, a welcome text and, when the install state store
// remembers installations of this package that can still be continued or configured, the choice
// of a fresh install, continuing or configuring one, with the list of those installations (the
// Delete key forgets the selected one for good).
//
// The list's columns fit its width (a long folder is cut in the middle, so that the end that tells
// two installations apart stays in view); Return or a double click on a row acts as Next. When
// Delete leaves nothing to offer, the page is the plain welcome again.
//
// Leaving the page forward loads the chosen installation into the installer context, and a fresh
// install clears the stage and check flags and takes a new work folder name; this happens once
// per change of choice, when the page is left, never while the toolkit only asks where Next
// leads.
#include <map>
#include <wx/string.h>

#include "ui/wizard/flow_page.h"

class wxListCtrl;
class wxListEvent;
class wxPanel;
class wxRadioButton;
class wxSizer;
class wxStaticBitmap;
class wxStaticText;
class wxWizardEvent;

class WizardPage_Intro : public WizardFlowPage {
public:
    explicit WizardPage_Intro(MyWizard* wizard);

    WizardPageSlot PrevSlot() const override { return kNoPage; }
    WizardPageSlot NextSlot() const override;

    // 0 fresh, 1 continue, 3 configure, from the radio buttons (0 when none is left).
    int GetSelectedMode() const;
    // The selected row of the list, or -1.
    long GetSelectedRow() const;
    void SelectRow(long row);
    bool PackageHasConfigFiles() const;
    // The remembered target group of a row (empty when none).
    wxString GetRowTarget(long row) const;
    wxListCtrl* GetList() const { return list_; }
    bool IsChoiceChanged() const { return choiceChanged_; }

private:
    void CreateControls();
    wxString WelcomeText() const;
    bool FillPreviousInstallList();
    // Something can be continued or configured among the rows left.
    bool OffersSomething() const;
    // The welcome text alone, no choice and no list (the page offers nothing).
    void ShowWelcomeOnly();
    void FitColumns();
    void DestroyOptionControl(wxRadioButton*& control);
    void UpdateNextButton();
    void OnPageChanged(wxWizardEvent& event);
    void OnBeforeLeave(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnOptionSelected(wxCommandEvent& event);
    void OnListKeyDown(wxListEvent& event);
    void OnRowActivated(wxListEvent& event);

    // By a row's item data: its remembered target group, its whole folder, whether it can still
    // be continued.
    std::map<long, wxString> rowTargets_;
    std::map<long, wxString> rowFolders_;
    std::map<long, bool> rowContinues_;
    bool nothingOffered_ = true;
    bool filled_ = false;
    bool choiceChanged_ = true;
    wxPanel* panel_ = nullptr;
    wxSizer* panelSizer_ = nullptr;
    wxStaticText* title_ = nullptr;
    wxStaticText* welcome_ = nullptr;
    wxSizer* optionsSizer_ = nullptr;
    wxRadioButton* fresh_ = nullptr;
    wxRadioButton* configure_ = nullptr;
    wxRadioButton* continue_ = nullptr;
    wxSizer* listSizer_ = nullptr;
    wxStaticText* listLabel_ = nullptr;
    wxListCtrl* list_ = nullptr;

    wxDECLARE_CLASS(WizardPage_Intro);
};
