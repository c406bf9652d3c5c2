#include "ui/wizard/wizard_pages.h"

#include "ui/pages/actions_page.h"
#include "ui/pages/done_page.h"
#include "ui/pages/ftp_account_page.h"
#include "ui/pages/http_page.h"
#include "ui/pages/install_loc_page.h"
#include "ui/pages/intro_file_page.h"
#include "ui/pages/intro_page.h"
#include "ui/pages/license_page.h"
#include "ui/pages/local_remote_page.h"
#include "ui/pages/review_page.h"
#include "ui/wizard/my_wizard.h"

namespace {

// One maker per slot, in slot order.
using PageMaker = wxWizardPage* (*)(MyWizard& wizard);

template <class Page>
wxWizardPage* Make(MyWizard& wizard)
{
    return new Page(&wizard);
}

const PageMaker kPageMakers[kPageCount] = {
    &Make<WizardPage_Intro>,         // kPageIntro
    &Make<WizardPage_License>,       // kPageLicense
    &Make<WizardPage_IntroFile>,     // kPageIntroFile
    &Make<WizardPage_Local_Remote>,  // kPageLocalRemote
    &Make<WizardPage_Install_Loc>,   // kPageInstallLoc
    &Make<WizardPage_FTP_Account>,   // kPageFtpAccount
    &Make<WizardPage_HTTP>,          // kPageHttp
    &Make<WizardPage_Review>,        // kPageReview
    &Make<WizardPage_Actions>,       // kPageActions
    &Make<WizardPage_Done>,          // kPageDone
};

} // namespace

void CreateWizardPages(MyWizard& wizard, wxWizardPage* pages[kPageCount])
{
    for (int slot = 0; slot < kPageCount; ++slot) {
        pages[slot] = kPageMakers[slot](wizard);
        // The wizard grows to the largest page along each page's Next chain.
        wizard.FitToPage(pages[slot]);
    }
}

bool IsHereMachineChosen(const wxWizardPage* localRemotePage)
{
    const auto* page = dynamic_cast<const WizardPage_Local_Remote*>(localRemotePage);
    return page != nullptr && page->IsHereMachine();
}
