#pragma once
// The one place that makes the wizard's pages, slot by slot (ui/wizard/page_flow.h); every slot
// has its page.
#include "ui/wizard/page_flow.h"

class MyWizard;
class wxWizardPage;

// Makes the pages in slot order, each with the wizard as parent; the wizard sizes itself to
// each page as it is made.
void CreateWizardPages(MyWizard& wizard, wxWizardPage* pages[kPageCount]);

// The local-or-remote page's choice: true when "Install to this machine" is on.
bool IsHereMachineChosen(const wxWizardPage* localRemotePage);
