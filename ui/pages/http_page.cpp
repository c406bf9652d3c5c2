#include "ui/pages/http_page.h"

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/context/step_options.h"
#include "engine/threads/install_thread.h"
#include "engine/threads/install_thread_list.h"
#include "package/install_target.h"
#include "package/path_functions.h"
#include "package/target_checks.h"
#include "package/text_bytes.h"
#include "ui/dialogs/http_auth_dialog.h"
#include "ui/shared/field_text.h"
#include "ui/shared/header_band.h"
#include "ui/shared/page_controls.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/my_wizard.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include "res/globe.xpm"

// Class info only, without creation by name, because both constructors need arguments. The base
// named here must match the real base class, or wxDynamicCast gives wrong answers.
wxIMPLEMENT_CLASS(Wizard_Panel_HTTP, wxPanel);
wxIMPLEMENT_CLASS(WizardPage_HTTP, WizardFlowPage);

namespace {
// The fixed total shown in the status line. OnStep does not clamp its counter to it, so the two
// must be changed together with the probe's number of step reports.
const int kProbeSteps = 23;
// The step code at which OnStep restarts its counter; it is compared with the code and never
// shown.
const int kFirstProbeStep = 16;
} // namespace

// --- Panel --------------------------------------------------------------------------------------

Wizard_Panel_HTTP::Wizard_Panel_HTTP(wxWindow* parent, const CPackageInfo* package, wxWindowID id)
{
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxPanel::Create(parent, id, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxNO_BORDER, wxT("panel"));
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    header_ = new Wizard_Intro_Panel(this, ID_HEADER, package);
    top->Add(header_, 0, wxEXPAND | wxALL, 5);
    top->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, 5);
    top->Add(5, 5);
    top->Add(5, 5);

    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    top->Add(column, 0, wxEXPAND | wxLEFT, FromDIP(70));
    wxBoxSizer* globeRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(globeRow, 0, wxEXPAND | wxBOTTOM, 10);
    globeRow->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource(wxT("globe.xpm"))), 0,
                  wxALIGN_CENTER_VERTICAL);
    globeRow->Add(new wxStaticText(this, wxID_STATIC,
                                   wxGetTranslation(wxT("This installer needs a web server for some tasks"))),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    instructions_ = new wxStaticText(this, wxID_STATIC, wxGetTranslation(wxT("Instructions")));
    column->Add(instructions_, 0, wxRIGHT | wxTOP | wxBOTTOM, 5);
    column->Add(5, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
    // The address takes the row's width up to a small margin: a whole address stays in view.
    grid->AddGrowableCol(1);
    wxBoxSizer* urlRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(urlRow, 0, wxEXPAND);
    urlRow->AddSpacer(FromDIP(70));
    urlRow->Add(grid, 1);
    urlRow->AddSpacer(FromDIP(20));
    grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(wxT("Install location URL:"))), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 3);
    url_ = new wxTextCtrl(this, ID_URL, wxString(), wxDefaultPosition, wxSize(FromDIP(280), -1));
    grid->Add(url_, 1, wxEXPAND | wxALL, 3);
    grid->Add(5, 5);
    notRunning_ = new wxCheckBox(this, ID_NOT_RUNNING, wxGetTranslation(wxT("My web server is not running yet")));
    grid->Add(notRunning_, 0, wxALIGN_RIGHT | wxALL, 3);

    top->Add(5, 5);
    status_ = new wxStaticText(this, wxID_STATIC, wxGetTranslation(wxT("Action being carried out by page")));
    top->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(70));
    top->Add(5, 5, 0, wxALL, 20);

    notRunning_->Bind(wxEVT_CHECKBOX, &Wizard_Panel_HTTP::OnNotRunningClick, this);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

// An unknown name gives wxNullBitmap rather than an error, so a new picture has to be added here
// as well as where it is asked for.
wxBitmap Wizard_Panel_HTTP::GetBitmapResource(const wxString& name)
{
    return name == wxT("globe.xpm") ? wxBitmap(kGlobeXpm) : wxNullBitmap;
}

void Wizard_Panel_HTTP::SetStatus(const wxString& text)
{
    status_->SetLabel(text);
    // The new label may need another size, so the sizers have to run again; SetInstructions does
    // the same for its text of several lines.
    Layout();
}

void Wizard_Panel_HTTP::SetInstructions(const wxString& text)
{
    instructions_->SetLabel(text);
    Layout();
}

void Wizard_Panel_HTTP::OnNotRunningClick(wxCommandEvent& event)
{
    // Reads the box instead of the event, so the field follows the state shown: ticked means no
    // address can be typed. OnPageChanging reads the same box again to choose between testing and
    // going on.
    url_->Enable(!notRunning_->IsChecked());
    event.Skip();
}

// --- Reports ------------------------------------------------------------------------------------

// The reports of one URL test, told apart from every other test's by the attempt number: the
// worker's calls only queue events on this object, whose handlers pass them on with the number.
class WizardPage_HTTP::Reports : public wxEvtHandler, public ServerCheckSink {
public:
    // Each handler captures the object itself and reads attempt_ when it runs, so the object must
    // outlive its queued events. The page therefore keeps every Reports in reports_ until its own
    // end.
    Reports(WizardPage_HTTP* page, int attempt) : page_(page), attempt_(attempt), progress_(this)
    {
        Bind(EVT_INSTALL_STEP, [this](InstallStepEvent& e) { page_->OnStep(attempt_, e.code); });
        Bind(EVT_INSTALL_FINISHED, [this](InstallFinishedEvent& e) { page_->OnFinished(attempt_, e.code); });
        Bind(EVT_INSTALL_QUERY, [this](InstallQueryEvent& e) { page_->OnQuery(attempt_, e.text); });
    }
    InstallProgressSink* Progress() { return &progress_; }

    void OnCheckStep(int) override {}
    // The result goes into the context's check flag and does not move the page; moving on depends
    // on the finished event handled by OnFinished.
    void OnCheckResult(bool ok) override { page_->GetContext()->SetCheckFlag(kCheckUrlTestResult, ok); }
    void OnCheckFailed(int, int, const wxString&) override {}
    void OnUtilityFilesUploaded() override {}

private:
    WizardPage_HTTP* page_;
    int attempt_;
    EventProgressSink progress_;
};

// --- Page ---------------------------------------------------------------------------------------

WizardPage_HTTP::WizardPage_HTTP(MyWizard* wizard)
    : WizardFlowPage(wizard, kPageHttp), busyCursor_(this, wizard), quietSink_(this, 0)
{
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_HTTP(this, GetPackage());
    column->Add(panel_, 1, wxEXPAND | wxALL, 0);
    GetSizer()->Fit(this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_HTTP::OnPageChanged, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &WizardPage_HTTP::OnPageChanging, this);
}

// The wizard has joined every worker before its pages go: no worker holds a sink of the page.
WizardPage_HTTP::~WizardPage_HTTP() = default;

// Covers the field and the check box together, so the choice to skip the web server cannot change
// while a test of the address is under way.
void WizardPage_HTTP::SetUrlFieldEnabled(bool on)
{
    SetFieldEditable(panel_->UrlField(), on);
    panel_->NotRunningBox()->Enable(on);
}

// Brings the page to its idle state from whatever state it was in, and shows the values held in
// the context. Text typed but not yet stored is lost, which is why OnPageChanging stores the
// address before anything can lead here.
void WizardPage_HTTP::ResetState()
{
    CInstallerContext* context = GetContext();
    const bool remote = context->IsRemote();
    if (remote) {
        const wxString folder = EngineToField(context->GetFtpDir());
        panel_->SetInstructions(
            (folder.empty()
                 ? wxGetTranslation(wxT("You entered your FTP home folder for the install location on your FTP server.\n"))
                 : FormatTranslated(wxT("You entered '%s' for the install location on your FTP server.\n"), folder)) +
            wxGetTranslation(wxT("Please enter the URL of the install location on your web server.")));
    } else {
        panel_->SetInstructions(
            FormatTranslated(wxT("You entered the following path for the install location on your computer:\n%s\n\n"),
                             EngineToField(context->GetLocalDir())) +
            wxGetTranslation(wxT("Please enter the URL of the install location on your local web server.")));
    }
    // If test 3 is running, this makes the current number 4: reports carrying 3 no longer match
    // and are dropped, and the next test gets 5.
    ++attempt_;  // reports of an earlier test count no more
    testing_ = false;
    testPassed_ = false;
    // Everything is unlocked first and then locked again for a continued install that already has
    // a web address. A continued install without one stays editable, or the user could never
    // supply it.
    SetUrlFieldEnabled(true);
    busyCursor_.End();
    // A remembered installation keeps its web address.
    if (context->GetInstallMode() == InstallModeContinue && !GetWizard()->prevTarget.GetWebUrlNoLogin().empty())
        SetUrlFieldEnabled(false);
    context->SetCheckFlag(kCheckUrlTestResult, false);
    panel_->SetStatus(wxString());
    // Takes the place of the last test's sink, so later progress is no longer reported under that
    // test's number.
    context->SetProgressSink(&quietSink_);
    // ChangeValue sends no text event, unlike SetValue, so filling the field does not look like
    // typing.
    panel_->UrlField()->ChangeValue(EngineToField(context->GetHttpUrl()));
    EnableWizardButtons(GetWizard(), true);
    if (remote)
        panel_->HeaderBand()->SetTitles(wxGetTranslation(wxT("Web Server Settings")),
                                        wxGetTranslation(wxT("Please enter the URL corresponding to the install location")));
    else
        panel_->HeaderBand()->SetTitles(
            wxGetTranslation(wxT("Local Web Server Settings")),
            wxGetTranslation(wxT("Please enter the URL corresponding to the local install folder")));
    panel_->Layout();
}

void WizardPage_HTTP::OnPageChanged(wxWizardEvent& event)
{
    ResetState();
    event.Skip();
}

void WizardPage_HTTP::OnPageChanging(wxWizardEvent& event)
{
    CInstallerContext* context = GetContext();
    if (testing_ && !event.GetDirection())
        StopTest();  // Back: the test stops, and the page goes back with the address kept
    if (testing_) {  // the test's end decides
        event.Veto();
        return;
    }
    wxString url;
    const bool webAddress = NormaliseWebAddress(FieldToEngine(TrimPrintable(panel_->UrlField()->GetValue())), url);
    const wxString previous = context->GetHttpUrl();
    context->SetHttpUrl(url);  // for every page change, backwards too
    if (!event.GetDirection()) {
        event.Skip();
        return;
    }
    if (testPassed_) {  // the move the passed test asked for
        testPassed_ = false;
        event.Skip();
        return;
    }

    // Asked while the run still counts on a web server: once the user has said OK it does not.
    const bool needed = context->UsesWebServer();
    const bool useWeb = !panel_->NotRunningBox()->IsChecked();
    if (!useWeb && needed) {
        const wxString notice =
            FormatTranslated(wxT("The %s installer requires access to a\nweb server for some installation tasks.\n\n"),
                             EngineToField(context->GetPackageName())) +
            wxGetTranslation(wxT("Installation can be completed by running this installer\nagain at a later time\n"));
        if (GetWizard()->ShowMessage(this, notice, wxOK | wxCANCEL | wxCENTRE | wxICON_INFORMATION) != wxID_OK) {
            event.Veto();
            return;
        }
    }
    context->SetUseWebServer(useWeb);
    if (url != previous) {
        context->SetPostInstallScriptRun(false);
        context->SetProductConfigured(false);
        context->SetCheckFlag(kCheckUrlProbed, false);
    }
    const InstallStepFlags flags = context->GetStepFlags();
    if (context->GetInstallMode() == InstallModeContinue && flags.package_uploaded && flags.product_verified) {
        event.Skip();
        return;
    }
    if (useWeb && (!webAddress || url.empty() || url.Lower() == wxT("http://"))) {
        GetWizard()->ShowMessage(this,
                                 wxGetTranslation(wxT("Please enter a valid URL for your web server\nor check 'My web "
                                                      "server is not running yet',\nthen click Next to try again.")),
                                 wxOK | wxICON_EXCLAMATION);
        event.Veto();
        return;
    }
    // An address passes once; an edited one is tested again.
    if (!useWeb || (context->GetCheckFlag(kCheckUrlProbed) && url == testedUrl_)) {
        event.Skip();
        return;
    }
    event.Veto();
    StartTest(url);
}

void WizardPage_HTTP::StartTest(const wxString& url)
{
    CInstallerContext* context = GetContext();
    testing_ = true;
    testingUrl_ = url;
    SetUrlFieldEnabled(false);
    busyCursor_.Begin();
    // Back and Cancel stay the ways out: the probe on a slow server may take minutes.
    GetWizard()->GetNextButton()->Disable();
    reports_.push_back(std::make_unique<Reports>(this, ++attempt_));
    Reports* reports = reports_.back().get();
    context->SetProgressSink(reports->Progress());
    if (context->StartUrlTest(reports))
        testThread_ = context->GetThreadList().Latest();  // running, or waiting for a stopped job's end
    else
        reports->Progress()->OnError(StepCode::ErrorUrlTest,
                                     wxGetTranslation(wxT("The test of the web address could not be started.")), false,
                                     false, -1);
}

void WizardPage_HTTP::StopTest()
{
    if (std::shared_ptr<CInstallThread> thread = testThread_.lock())
        thread->RequestCancel();
    ResetState();  // the stopped test's reports count no more
}

bool WizardPage_HTTP::Counts(int attempt) const
{
    return attempt == attempt_ && testing_ && IsCurrent() && !GetWizard()->IsRollingBack();
}

void WizardPage_HTTP::OnStep(int attempt, int code)
{
    if (!Counts(attempt) || code == StepCode::StepRemoveRemote || code == StepCode::StepRemoveLocal)
        return;
    if (code == kFirstProbeStep)
        probeStepCount_ = 0;
    ++probeStepCount_;
    panel_->SetStatus(wxGetTranslation(wxT("Please wait")) + wxT(": ") +
                      FormatTranslated(wxT("Testing server capabilities (step %i of %i)"), probeStepCount_, kProbeSteps));
}

void WizardPage_HTTP::OnFinished(int attempt, int code)
{
    if (!Counts(attempt) || code != StepCode::FinishedUrlTest)
        return;
    if (GetWizard()->IsBoxOpen()) {
        GetWizard()->Defer([this, attempt, code]() { OnFinished(attempt, code); });
        return;
    }
    CInstallerContext* context = GetContext();
    context->SetCheckFlag(kCheckUrlProbed, true);
    context->SetProgressSink(&quietSink_);
    testedUrl_ = testingUrl_;
    testing_ = false;
    testPassed_ = true;
    busyCursor_.End();
    EnableWizardButtons(GetWizard(), true);
    PressWizardButton(GetWizard(), this);
}

void WizardPage_HTTP::OnQuery(int attempt, const wxString& text)
{
    if (!Counts(attempt))
        return;
    if (GetWizard()->IsBoxOpen()) {
        GetWizard()->Defer([this, attempt, text]() { OnQuery(attempt, text); });
        return;
    }
    CInstallerContext* context = GetContext();
    testing_ = false;
    busyCursor_.End();
    if (text == wxT("ACCESS")) {
        CHTTPAuthDlg login(this, context, GetPackage(), false);
        // The test sent a login, and the site still asks for one.
        if (!context->GetHttpUser().empty() || !context->GetHttpPassword().empty())
            login.ShowRefused();
        int answer = wxID_CANCEL;
        {
            MyWizard::BoxScope box(*GetWizard());
            answer = login.ShowModal();
        }
        ResetState();
        if (answer == wxID_OK) {
            context->SetHttpLogin(login.UserName(), login.Password());
            PressWizardButton(GetWizard(), this);  // tests again, with the login
        }
        return;
    }
    GetWizard()->ShowMessage(this, text, wxOK | wxICON_EXCLAMATION);
    ResetState();
}
