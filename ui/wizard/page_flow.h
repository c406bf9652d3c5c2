#pragma once
// Where each wizard page leads on Back and Next. The pages do not follow a fixed order: every
// answer comes from the install mode, what the package holds, the kind of target and how far a
// remembered installation got. These functions are the whole table, free of windows; the wizard
// turns a slot into its page.
//
// Asking never changes anything: the toolkit asks several times per step (for the Next button's
// label, when it sizes itself, and when Next or Back is pressed). What a choice changes in the
// installer context is done when the page is left (wxEVT_WIZARD_BEFORE_PAGE_CHANGED).

// The wizard's pages, in the wizard's order.
enum WizardPageSlot {
    kNoPage = -1,
    kPageIntro = 0,     // start page
    kPageLicense,       // licence agreement
    kPageIntroFile,     // installation notes
    kPageLocalRemote,   // this machine or a remote server
    kPageInstallLoc,    // local folder
    kPageFtpAccount,    // FTP account
    kPageHttp,          // web server
    kPageReview,        // summary before the install
    kPageActions,       // progress
    kPageDone,          // done
    kPageCount
};

// What the answers depend on.
struct FlowFacts {
    int mode = 0;              // install mode: 0 fresh, 1 continue, 3 configure
    bool licence = false;      // the package has a licence
    bool notes = false;        // the package has installation notes
    bool localOffered = true;  // the package offers the choice of this machine
    bool remote = true;        // the target is a remote server
    bool web = false;          // the package needs a web server
    bool uploaded = false;     // stage flags of the target
    bool verified = false;
    bool scriptRun = false;
    bool prevSelected = false; // a remembered installation is selected on the start page
    bool hereMachine = false;  // "Install to this machine" is chosen on the local-or-remote page
};

// The page Back leads to from `page` (kNoPage: none).
WizardPageSlot FlowPrev(WizardPageSlot page, const FlowFacts& facts);
// The page Next leads to from `page` (kNoPage: Next is Finish). For the start page, mode and
// prevSelected are the page's own controls as they stand.
WizardPageSlot FlowNext(WizardPageSlot page, const FlowFacts& facts);
