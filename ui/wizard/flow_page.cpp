/*
 * Routes Back and Next by handing the page's slot and freshly gathered facts to the flow
 * functions, so a changed setting takes effect at the next question.
 */
#include "ui/wizard/flow_page.h"

#include "ui/wizard/my_wizard.h"

WizardFlowPage::WizardFlowPage(MyWizard* wizard, WizardPageSlot slot)
    : wxWizardPageSimple(wizard), wizard_(wizard), slot_(slot)
{
}

// Null can mean no slot or a slot without a page; PrevSlot tells them apart.
wxWizardPage* WizardFlowPage::GetPrev() const { return wizard_->GetPage(PrevSlot()); }

wxWizardPage* WizardFlowPage::GetNext() const { return wizard_->GetPage(NextSlot()); }

WizardPageSlot WizardFlowPage::PrevSlot() const { return FlowPrev(slot_, wizard_->CurrentFlowFacts()); }

WizardPageSlot WizardFlowPage::NextSlot() const { return FlowNext(slot_, wizard_->CurrentFlowFacts()); }

CInstallerContext* WizardFlowPage::GetContext() const { return wizard_->GetContext(); }

CPackageInfo* WizardFlowPage::GetPackage() const { return wizard_->GetPackage(); }

bool WizardFlowPage::IsCurrent() const { return wizard_->GetCurrentPage() == this; }
