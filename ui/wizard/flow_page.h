#pragma once
// The base of every wizard page but the start page's own answers: a page in one slot of the
// wizard, whose Back and Next go where the page flow says (ui/wizard/page_flow.h).
#include <wx/wizard.h>

#include "ui/wizard/page_flow.h"

class CInstallerContext;
class CPackageInfo;
class MyWizard;

class WizardFlowPage : public wxWizardPageSimple {
public:
    WizardFlowPage(MyWizard* wizard, WizardPageSlot slot);

    wxWizardPage* GetPrev() const override;
    wxWizardPage* GetNext() const override;
    // The slots Back and Next lead to now (kNoPage: none); GetPrev and GetNext are their pages.
    virtual WizardPageSlot PrevSlot() const;
    virtual WizardPageSlot NextSlot() const;

    MyWizard* GetWizard() const { return wizard_; }
    CInstallerContext* GetContext() const;
    CPackageInfo* GetPackage() const;
    WizardPageSlot GetSlot() const { return slot_; }
    // True while this page is the one the wizard shows.
    bool IsCurrent() const;

private:
    MyWizard* wizard_;
    WizardPageSlot slot_;
};
