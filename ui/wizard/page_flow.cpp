/*
 * Works out the Back and Next targets purely from the page and the facts, so the same question
 * gets the same answer until a fact changes. FlowNext and FlowPrev pick by page and leave the
 * longer choices to the helpers above them. No trail of visited pages is kept: the two directions
 * are separate rules, and a branch changed in one may need its counterpart changed in the other.
 */
#include "ui/wizard/page_flow.h"

namespace {

// The first optional page after the start page of a fresh install.
WizardPageSlot AfterLicence(const FlowFacts& f)
{
    if (f.notes)
        return kPageIntroFile;
    return f.localOffered ? kPageLocalRemote : kPageFtpAccount;
}

WizardPageSlot TargetPage(const FlowFacts& f) { return f.remote ? kPageFtpAccount : kPageInstallLoc; }

WizardPageSlot LocalRemotePrev(const FlowFacts& f)
{
    if (f.notes)
        return kPageIntroFile;
    return f.licence ? kPageLicense : kPageIntro;
}

// Back from the FTP account or the local folder page.
WizardPageSlot TargetPagePrev(const FlowFacts& f)
{
    // In these modes the start page leads straight to the target page, so Back skips the licence,
    // notes and choice pages as well.
    if (f.mode == 1 || f.mode == 3)
        return kPageIntro;
    if (f.prevSelected)  // a fresh install over a remembered target still shows the licence
        return f.licence ? kPageLicense : kPageIntro;
    return f.localOffered ? kPageLocalRemote : LocalRemotePrev(f);
}

WizardPageSlot HttpPrev(const FlowFacts& f)
{
    if (f.mode == 1)
        return kPageIntro;
    return f.remote ? kPageFtpAccount : kPageInstallLoc;
}

WizardPageSlot HttpNext(const FlowFacts& f)
{
    return f.mode == 1 && f.uploaded && f.verified ? kPageDone : kPageReview;
}

// Where a page that would lead to the web-server page goes instead when no web server is needed.
WizardPageSlot ToHttp(const FlowFacts& f) { return f.web ? kPageHttp : HttpNext(f); }
WizardPageSlot BackToHttp(const FlowFacts& f) { return f.web ? kPageHttp : HttpPrev(f); }

WizardPageSlot IntroNext(const FlowFacts& f)
{
    if (f.mode == 3)
        return f.remote ? kPageFtpAccount : kPageDone;
    if (f.mode == 1) {
        if (!f.uploaded || !f.verified)
            return TargetPage(f);
        if (f.scriptRun)
            return kPageDone;
        // With mode 1, uploaded and verified set, scriptRun clear and web false, ToHttp passes on
        // to HttpNext, which gives kPageDone.
        return ToHttp(f);
    }
    if (f.licence)
        return kPageLicense;
    if (f.prevSelected)
        return TargetPage(f);
    return AfterLicence(f);
}

} // namespace

WizardPageSlot FlowPrev(WizardPageSlot page, const FlowFacts& f)
{
    switch (page) {
    case kPageIntro: return kNoPage;
    case kPageLicense: return kPageIntro;
    case kPageIntroFile: return f.licence ? kPageLicense : kPageIntro;
    case kPageLocalRemote: return LocalRemotePrev(f);
    case kPageFtpAccount:
    case kPageInstallLoc: return TargetPagePrev(f);
    case kPageHttp: return HttpPrev(f);
    case kPageReview:
    case kPageActions: return BackToHttp(f);
    case kPageDone: return kPageActions;
    default: return kNoPage;
    }
}

WizardPageSlot FlowNext(WizardPageSlot page, const FlowFacts& f)
{
    switch (page) {
    case kPageIntro: return IntroNext(f);
    // A remembered target skips the notes and the local-or-remote page, just as IntroNext does
    // when there is no licence.
    case kPageLicense: return f.mode == 0 && f.prevSelected ? TargetPage(f) : AfterLicence(f);
    // The tail of AfterLicence without its notes test, which would lead back to this same page.
    case kPageIntroFile: return f.localOffered ? kPageLocalRemote : kPageFtpAccount;
    case kPageLocalRemote: return f.hereMachine ? kPageInstallLoc : kPageFtpAccount;
    case kPageFtpAccount: return f.mode == 3 ? kPageDone : ToHttp(f);
    case kPageInstallLoc: return ToHttp(f);
    case kPageHttp: return HttpNext(f);
    case kPageReview: return kPageActions;
    case kPageActions: return kPageDone;
    default: return kNoPage;
    }
}
