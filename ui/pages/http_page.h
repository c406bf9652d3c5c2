#pragma once
// The web-server page: the web address (URL) under which the install folder is served (the FTP
// upload folder of a remote install, a folder of a local web server otherwise). On Next the page
// stores the address, with "http://" in front when it names no scheme and "/" at its end, and
// runs the URL test and server probe job; the status line counts the probe's 23 steps, and the
// page moves on by itself when the test passes. When the web site asks for a login, the login
// dialog opens and the test runs again with it. "My web server is not running yet" skips the
// test (the installer then goes on without a web server, after a notice when the package needs
// one).
//
// Only "http://" and "https://" (any letter case) at the start count as a web address: an
// address that names another scheme ("ftp://...") is refused. The address that passed the test
// is remembered, so an address edited afterwards is tested again. The page moves on after a
// passed test by a mark of its own, taken once; a report of an earlier test, or one that comes
// after the page was left or once the wizard rolls back, is dropped. While the test runs, Back
// and Cancel stay live: Back stops the test and goes back with the address kept, Cancel takes
// the wizard's road.
#include <memory>
#include <vector>
#include <wx/panel.h>

#include "ui/shared/install_events.h"
#include "ui/shared/wait_cursor.h"
#include "ui/wizard/flow_page.h"

class CInstallThread;
class CPackageInfo;
class Wizard_Intro_Panel;
class wxCheckBox;
class wxStaticText;
class wxTextCtrl;
class wxWizardEvent;

class Wizard_Panel_HTTP : public wxPanel {
public:
    enum { ID_PANEL = 10045, ID_HEADER = 10001, ID_URL = 10000, ID_NOT_RUNNING = 10013 };

    Wizard_Panel_HTTP(wxWindow* parent, const CPackageInfo* package, wxWindowID id = ID_PANEL);

    Wizard_Intro_Panel* HeaderBand() const { return header_; }
    wxStaticText* Instructions() const { return instructions_; }
    wxTextCtrl* UrlField() const { return url_; }
    wxCheckBox* NotRunningBox() const { return notRunning_; }
    wxStaticText* StatusLine() const { return status_; }
    void SetStatus(const wxString& text);
    void SetInstructions(const wxString& text);
    static wxBitmap GetBitmapResource(const wxString& name);

private:
    void OnNotRunningClick(wxCommandEvent& event);

    Wizard_Intro_Panel* header_ = nullptr;
    wxStaticText* instructions_ = nullptr;
    wxTextCtrl* url_ = nullptr;
    wxCheckBox* notRunning_ = nullptr;
    wxStaticText* status_ = nullptr;

    wxDECLARE_CLASS(Wizard_Panel_HTTP);
};

class WizardPage_HTTP : public WizardFlowPage {
public:
    explicit WizardPage_HTTP(MyWizard* wizard);
    ~WizardPage_HTTP() override;

    Wizard_Panel_HTTP* GetPanel() const { return panel_; }
    bool IsTesting() const { return testing_; }
    // The address that passed the test last ("" when none has).
    const wxString& TestedUrl() const { return testedUrl_; }

private:
    class Reports;

    void ResetState();
    void SetUrlFieldEnabled(bool on);
    void StartTest(const wxString& url);
    // Back during the test: its worker is asked to stop, its reports count no more.
    void StopTest();
    // A report of the running test, on the page shown, while the wizard is not rolling back.
    bool Counts(int attempt) const;

    void OnPageChanged(wxWizardEvent& event);
    void OnPageChanging(wxWizardEvent& event);
    void OnStep(int attempt, int code);
    void OnFinished(int attempt, int code);
    void OnQuery(int attempt, const wxString& text);

    Wizard_Panel_HTTP* panel_ = nullptr;
    WaitCursor busyCursor_;
    EventProgressSink quietSink_;  // registered while no test runs
    std::vector<std::unique_ptr<Reports>> reports_;
    std::weak_ptr<CInstallThread> testThread_;
    int attempt_ = 0;
    bool testing_ = false;
    bool testPassed_ = false;  // the next forward change is the one the passed test asked for
    wxString testingUrl_;
    wxString testedUrl_;
    int probeStepCount_ = 0;

    wxDECLARE_CLASS(WizardPage_HTTP);
};

// The address as the page stores it: trimmed, "/" at the end, "http://" in front when it names
// no scheme. False (address as far as it got) when it names a scheme other than http or https.
bool NormaliseWebAddress(const wxString& typed, wxString& url);
