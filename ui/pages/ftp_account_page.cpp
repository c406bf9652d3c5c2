#include "ui/pages/ftp_account_page.h"

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/context/step_options.h"
#include "engine/threads/install_thread.h"
#include "engine/threads/install_thread_list.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/target_checks.h"
#include "package/text_bytes.h"
#include "transfer/server_caps.h"
#include "transfer/transfer_client.h"
#include "ui/pages/ftp_account_panel.h"
#include "ui/shared/field_text.h"
#include "ui/shared/header_band.h"
#include "ui/shared/page_controls.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/my_wizard.h"

#include <wx/button.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

wxIMPLEMENT_CLASS(WizardPage_FTP_Account, WizardFlowPage);

namespace {

const int kTimerId = 1;
const int kDiscoveryMs = 5000;

// The step texts of the FTP check; the web-address search has none.
wxString CheckStepText(int code)
{
    switch (code) {
    case StepCode::CheckFtpAccount: return wxGetTranslation(wxT("Checking network settings"));
    case StepCode::CheckCreateFolder: return wxGetTranslation(wxT("Checking ability to create folders"));
    case StepCode::CheckTestUpload: return wxGetTranslation(wxT("Checking ability to upload files"));
    case StepCode::CheckOverwrite: return wxGetTranslation(wxT("Checking ability to overwrite files"));
    case StepCode::CheckTestDelete: return wxGetTranslation(wxT("Checking ability to delete files"));
    case StepCode::CheckRemoveTmp: return wxGetTranslation(wxT("Checking ability to remove folders"));
    case StepCode::CheckFolders: return wxGetTranslation(wxT("Creating work folder"));
    case StepCode::CheckPingScript: return wxGetTranslation(wxT("Uploading utility file 1/2"));
    case StepCode::CheckLoaderScript: return wxGetTranslation(wxT("Uploading utility file 2/2"));
    default: return wxString();
    }
}

// The step texts are already translated when they come here; only the prefix is looked up.
wxString PleaseWait(const wxString& text) { return wxGetTranslation(wxT("Please wait")) + wxT(": ") + text; }

// Two targets are the same place when everything but the password agrees, exactly as typed:
// another password keeps what was done there (nothing is rolled back), but is checked again.
bool SamePlace(const InstallTarget& a, const InstallTarget& b)
{
    // A change of port from 21 to 2121 alone makes another place and so leads to a rollback. The
    // comparison is case-sensitive, for the host name too.
    return a.ftpPort == b.ftpPort && a.packageFolder == b.packageFolder && a.ftpHost == b.ftpHost &&
           a.ftpUser == b.ftpUser && a.ftpFolder == b.ftpFolder;
}

} // namespace

wxString FtpCheckFailureText(const wxString& text, int transferCode, const ServerCaps& caps)
{
    // This marker is a question rather than a failure, so it passes unworded and OnCheckQuery
    // recognises it by the exact text.
    if (text == wxT("CAPS:CLASH"))
        return text;
    // Without the marker the failure is not tied to a server ability: the wording known for the
    // transfer result wins, and the original text is the fallback.
    if (!text.Contains(wxT("CAPS:"))) {
        const wxString known = FtpErrorText(transferCode);
        return known.empty() ? text : known;
    }
    // Mid(5) drops the five characters of "CAPS:", so "CAPS:550 Denied" contributes "550 Denied"
    // as the server's last response.
    const wxString detail =
        wxT("\n\n") + wxGetTranslation(wxT("Last response from FTP server:\n")) + text.Mid(5);
    const wxString checkPermissions = wxGetTranslation(wxT("Please check permissions on the target FTP server."));
    // The abilities are tested in the order folder, upload, delete, folder removal, and the first
    // missing one words the message. The later texts say that earlier steps were possible, so
    // changing the order would make them untrue.
    if (!caps.foldersCreated)
        return wxGetTranslation(wxT("Unable to create a folder on the FTP server.\n")) +
               wxGetTranslation(wxT("Please check the FTP user has write permissions in the target folder.")) + detail;
    // This case must come before the general upload failure, which would otherwise catch it. It
    // leaves out the server's response and points to the connection instead of permissions.
    if (!caps.uploadWorks && transferCode == 7)
        return wxGetTranslation(wxT("The connection failed while trying to transfer a file,\nalthough creation of "
                                    "a temporary folder was possible.\n\n")) +
               wxGetTranslation(wxT("Please check connection settings.\n\n")) +
               wxGetTranslation(wxT("It is possible a firewall is preventing the FTP connection."));
    if (!caps.uploadWorks)
        return wxGetTranslation(wxT("This program was unable to upload a file to the FTP server,\nalthough creation "
                                    "of a temporary folder was possible.\n")) +
               checkPermissions + detail;
    if (!caps.deleteWorks)
        return wxGetTranslation(wxT("Unable to delete a temporary file on the FTP server,\nalthough creation of a "
                                    "temporary folder\nand uploading of a test file was possible.\n")) +
               checkPermissions + detail;
    if (!caps.folderRemoveWorks)
        return wxGetTranslation(wxT("Unable to delete a temporary folder on the FTP server.\n")) + checkPermissions +
               detail;
    return text;
}

// The reports of one started job, told apart from every other job's by the attempt number. The
// worker calls the sink faces; each only queues an event on this object, whose handlers pass it
// to the page with the number on the main thread.
class WizardPage_FTP_Account::Reports : public wxEvtHandler, public ServerCheckSink, public RollbackDoneSink {
public:
    Reports(WizardPage_FTP_Account* page, int attempt) : page_(page), attempt_(attempt)
    {
        Bind(EVT_INSTALL_STEP, [this](InstallStepEvent& e) { page_->OnCheckStep(attempt_, e.code); });
        Bind(EVT_INSTALL_FINISHED, [this](InstallFinishedEvent& e) {
            if (e.code == StepCode::FinishedCheck)
                page_->OnCheckFinished(attempt_, e.ok);
            else if (e.code == StepCode::FinishedTidy)
                page_->OnRollbackDone(attempt_);
            else if (e.code == kUtilityFilesUploaded)
                page_->OnUtilityFilesUploaded(attempt_);
        });
        // The failure's transfer result travels as the event's code; its text is worded on the main
        // thread, where translations are looked up. A damaged package comes worded.
        Bind(EVT_INSTALL_QUERY, [this](InstallQueryEvent& e) {
            if (e.code == kPackageDamaged)
                page_->OnCheckQuery(attempt_, e.text, true);
            else
                page_->OnCheckQuery(attempt_, FtpCheckFailureText(e.text, e.code, page_->GetContext()->GetServerCaps()),
                                    false);
        });
    }

    void OnCheckStep(int code) override { PostInstallStep(this, code); }
    void OnCheckResult(bool ok) override { PostInstallFinished(this, StepCode::FinishedCheck, wxString(), ok); }
    void OnCheckFailed(int /*replyCode*/, int transferCode, const wxString& text) override
    {
        PostInstallQuery(this, transferCode, -1, text);
    }
    void OnPackageDamaged(const wxString& text) override { PostInstallQuery(this, kPackageDamaged, -1, text); }
    void OnUtilityFilesUploaded() override
    {
        page_->GetContext()->SetCheckFlag(kCheckUtilityFilesUploaded, true);
        PostInstallFinished(this, kUtilityFilesUploaded, wxString());
    }
    void OnRollbackDone(bool /*ok*/, const wxString& /*note*/) override
    {
        PostInstallFinished(this, StepCode::FinishedTidy, wxString());
    }

private:
    // Codes of this object's own, which no step or transfer result has: the utility files are on
    // the server; the package is damaged.
    static const int kUtilityFilesUploaded = -1;
    static const int kPackageDamaged = -2;
    WizardPage_FTP_Account* page_;
    int attempt_;
};

WizardPage_FTP_Account::WizardPage_FTP_Account(MyWizard* wizard)
    : WizardFlowPage(wizard, kPageFtpAccount), busyCursor_(this, wizard), timer_(this, kTimerId),
      progressSink_(this, 0)
{
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_FTP_Account(this, GetContext());
    column->Add(panel_, 1, wxEXPAND | wxALL, 0);
    panel_->SetLocationChangedHandler([this]() { ShowLocationText(); });
    panel_->SetModalScope([this](const std::function<void()>& show) {
        MyWizard::BoxScope box(*GetWizard());
        show();
    });
    GetSizer()->Fit(this);

    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_FTP_Account::OnPageChanged, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &WizardPage_FTP_Account::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_SHOWN, &WizardPage_FTP_Account::OnPageShown, this);
    Bind(wxEVT_TIMER, &WizardPage_FTP_Account::OnTimer, this, kTimerId);
}

// The wizard has joined every worker before its pages go: no worker holds a sink of the page.
WizardPage_FTP_Account::~WizardPage_FTP_Account() { timer_.Stop(); }

// Each call makes the earlier reports stale by raising attempt_. The older objects stay in the
// list, because a worker may still be posting to them, and the unique pointers keep their
// addresses fixed while the vector grows.
WizardPage_FTP_Account::Reports* WizardPage_FTP_Account::NewReports()
{
    reports_.push_back(std::make_unique<Reports>(this, ++attempt_));
    return reports_.back().get();
}

void WizardPage_FTP_Account::ShowWarning(const wxString& text)
{
    GetWizard()->ShowMessage(this, text, wxOK | wxICON_EXCLAMATION);
}

// Runs on page entry and again whenever the panel reports a changed location. With a package
// folder name the FTP folder is described as its parent; without one, files go straight into the
// FTP folder.
void WizardPage_FTP_Account::ShowLocationText()
{
    CInstallerContext* context = GetContext();
    const wxString name = EngineToField(context->GetPackageFolderName());
    const bool defaultEmpty = GetPackage() == nullptr || GetPackage()->GetDefaultFolderName().empty();
    if (!name.empty()) {
        panel_->SetLocationTexts(FormatTranslated(wxT("This installer will create an install folder called '%s'"), name),
                                 wxGetTranslation(wxT("Create install folder in:")));
    } else {
        panel_->SetLocationTexts(
            wxGetTranslation(wxT("This installer will upload files and folders to the location specified below.")),
            wxGetTranslation(wxT("Upload files into folder:")));
        if (defaultEmpty)
            changeHidden_ = true;
    }
    if (GetPackage() == nullptr || !GetPackage()->folderNameChangeable)
        changeHidden_ = true;
    // Nothing here clears changeHidden_, so once the button has been hidden it remains so on later
    // calls.
    if (changeHidden_)
        panel_->HideChangeButton();
}

void WizardPage_FTP_Account::SetFieldsEnabled(bool on)
{
    for (wxTextCtrl* field : {panel_->PasswordField(), panel_->UserField(), panel_->FolderField(),
                              panel_->HostField(), panel_->PortField()})
        SetFieldEditable(field, on);
    panel_->ChangeButton()->Enable(on);
    panel_->BrowseButton()->Enable(on);
    panel_->AdvancedButton()->Enable(on);
}

void WizardPage_FTP_Account::ResetState()
{
    CInstallerContext* context = GetContext();
    context->SetProgressSink(&progressSink_);
    lastTarget_ = context->MakeTarget();
    timer_.Stop();
    ++attempt_;  // reports of whatever ran before count no more
    SetFieldsEnabled(true);
    busyCursor_.End();
    state_ = State::Editing;
    resultsIgnored_ = false;
    movedOn_ = false;
    GetWizard()->webUrlFound = false;
    EnableWizardButtons(GetWizard(), true);
    GetWizard()->GetNextButton()->Enable(!packageDamaged_);

    const int mode = context->GetInstallMode();
    if (mode == InstallModeContinue || mode == InstallModeConfigure) {
        // Only the password is asked for a remembered installation.
        for (wxTextCtrl* field : {panel_->HostField(), panel_->UserField(), panel_->FolderField(), panel_->PortField()})
            SetFieldEditable(field, false);
        panel_->ChangeButton()->Disable();
        panel_->BrowseButton()->Disable();
        panel_->SetStatus(wxString());
    } else if (!packageDamaged_) {
        panel_->SetStatus(wxGetTranslation(wxT("Click Next to begin uploading, or Cancel to exit this program.")));
    } else {
        panel_->SetStatus(wxString());
    }
}

void WizardPage_FTP_Account::OnPageChanged(wxWizardEvent& event)
{
    packageDamaged_ = false;  // a later check tells it again, without reading the package again
    ResetState();
    CInstallerContext* context = GetContext();
    panel_->HostField()->ChangeValue(EngineToField(context->GetFtpHost()));
    panel_->FolderField()->ChangeValue(EngineToField(context->GetFtpDir()));
    panel_->UserField()->ChangeValue(EngineToField(context->GetFtpUser()));
    panel_->PasswordField()->ChangeValue(EngineToField(context->GetFtpPassword()));
    panel_->PortField()->ChangeValue(wxString::Format(wxT("%i"), context->GetFtpPort()));
    ShowLocationText();
    const int mode = context->GetInstallMode();
    panel_->HeaderBand()->SetTitles(
        wxGetTranslation(wxT("Remote Server Details")),
        mode == InstallModeContinue || mode == InstallModeConfigure
            ? wxGetTranslation(wxT("Enter your FTP account password, then click Next to continue."))
            : wxGetTranslation(wxT("Enter the details of your FTP account and install location")));
    event.Skip();
}

// Typing goes into the first field the user fills: the host, or for a remembered installation
// the password, the only one open.
void WizardPage_FTP_Account::OnPageShown(wxWizardEvent& event)
{
    const int mode = GetContext()->GetInstallMode();
    if (mode == InstallModeContinue || mode == InstallModeConfigure)
        panel_->PasswordField()->SetFocus();
    else
        panel_->HostField()->SetFocus();
    event.Skip();
}

bool WizardPage_FTP_Account::Validate(const wxString& host, const wxString& folder, const wxString& user,
                                      const wxString& portText)
{
    int port = 0;
    // An empty result means that the login fields are acceptable. The parsed port is not needed
    // here, as OnPageChanging has already stored it.
    const wxString problem = FtpLoginProblem(user, host, portText, port);
    if (!problem.empty()) {
        ShowWarning(problem);
        return false;
    }
    // Both "/www" and "C:/www" are refused, the second by the colon in its second place. The
    // length test comes first so that a one-letter folder is not read past its end.
    if (!folder.empty() && (folder[0] == '/' || folder[0] == '\\' || (folder.length() >= 2 && folder[1] == ':'))) {
        ShowWarning(wxGetTranslation(wxT("You have entered an absolute path for the install folder,\nbut an absolute "
                                         "path can not be used.\n\nPlease enter the path of the install folder "
                                         "relative to\nthe ftp account's home folder, then click Next to continue.")));
        return false;
    }
    if (!IsSafeFtpFolder(folder)) {
        ShowWarning(wxGetTranslation(wxT("The install folder is not a valid folder path.\n\nPlease enter the path of "
                                         "the install folder relative to\nthe ftp account's home folder, then click "
                                         "Next to continue.")));
        return false;
    }
    return true;
}

void WizardPage_FTP_Account::OnPageChanging(wxWizardEvent& event)
{
    timer_.Stop();  // whichever way the page is left
    CInstallerContext* context = GetContext();
    const int mode = context->GetInstallMode();
    if (state_ == State::Checking && !event.GetDirection())
        StopCheck();  // Back: the check stops, and the page goes back with what was typed
    if (state_ == State::Removing || state_ == State::Checking || state_ == State::Asking) {
        event.Veto();  // a job of the page runs; its end decides
        return;
    }
    if (state_ == State::MovingOn) {  // the check has answered or timed out: this is its move
        event.Skip();
        return;
    }
    const wxString host = FieldToEngine(TrimPrintable(panel_->HostField()->GetValue()));
    const wxString user = FieldToEngine(TrimPrintable(panel_->UserField()->GetValue()));
    const wxString password = FieldToEngine(TrimPrintable(panel_->PasswordField()->GetValue()));
    const wxString portText = TrimPrintable(panel_->PortField()->GetValue());
    wxString folder = FieldToEngine(TrimPrintable(panel_->FolderField()->GetValue()));
    folder.Replace(wxT("\\"), wxT("/"));
    if (!folder.empty() && !folder.EndsWith(wxT("/")))
        folder += wxT("/");

    // Stored for every page change, backwards too; a port that is no port leaves the stored one.
    int port = 0;
    context->SetFtpAccount(host, folder, user, password);
    if (ParseFtpPort(portText, port))
        context->SetFtpPort(port);
    context->Log(wxT("New FTP details: ") + BytesToWx(PrintableName(WxToBytes(context->MakeTarget().GetFtpUrl()))) +
                 wxT("\n"));

    if (mode == InstallModeConfigure || !event.GetDirection()) {
        event.Skip();
        return;
    }
    if (!Validate(host, folder, user, portText)) {
        event.Veto();
        return;
    }
    const InstallTarget now = context->MakeTarget();
    if (SamePlace(now, lastTarget_)) {
        // Another password is another login: it is checked before the page lets it through.
        if (now.ftpPassword != lastTarget_.ftpPassword) {
            lastTarget_ = now;
            context->SetCheckFlag(kCheckUtilityFilesUploaded, false);
            context->SetCheckFlag(kCheckClashAccepted, false);
        }
        if (StartCheck())
            event.Skip();
        else
            event.Veto();
        return;
    }

    // Another place: what was made under the earlier settings goes first, then the check runs.
    lastTarget_ = now;
    context->ClearStepFlags();
    context->SetCheckFlag(kCheckClashAccepted, false);
    context->SetCheckFlag(kCheckUtilityFilesUploaded, false);
    context->SetCheckFlag(kCheckUrlProbed, false);
    context->NewWorkFolderName();
    resultsIgnored_ = false;
    state_ = State::Removing;
    panel_->SetStatus(PleaseWait(wxGetTranslation(wxT("Removing temporary installation files"))));
    SetFieldsEnabled(false);
    EnableWizardButtons(GetWizard(), false);
    GetWizard()->GetCancelButton()->Enable();  // the way out, however slow the server
    event.Veto();
    context->StartRollback(NewReports());
}

bool WizardPage_FTP_Account::StartCheck()
{
    CInstallerContext* context = GetContext();
    if (state_ == State::Checking || resultsIgnored_ || context->GetCheckFlag(kCheckUtilityFilesUploaded))
        return true;
    state_ = State::Checking;
    movedOn_ = false;
    panel_->SetStatus(PleaseWait(wxGetTranslation(wxT("Checking network settings"))));
    busyCursor_.Begin();
    // Back and Cancel stay the ways out: a check on a slow server may take minutes.
    EnableWizardButtons(GetWizard(), true);
    GetWizard()->GetNextButton()->Disable();
    SetFieldsEnabled(false);
    RunCheckJob();
    return false;
}

void WizardPage_FTP_Account::StopCheck()
{
    if (std::shared_ptr<CInstallThread> thread = checkThread_.lock())
        thread->RequestCancel();
    ++attempt_;  // the stopped check's last reports are dropped
    timer_.Stop();
    busyCursor_.End();
    SetFieldsEnabled(true);
    state_ = State::Editing;
}

void WizardPage_FTP_Account::RunCheckJob()
{
    CInstallerContext* context = GetContext();
    Reports* reports = NewReports();
    // The page keeps its own worker, so that a time-out cancels this check and nothing else.
    std::shared_ptr<CInstallThread> thread = context->NewThread();
    // Only a weak reference is kept, so the page does not prolong the worker's life; TimeOut must
    // lock it and may find it gone.
    checkThread_ = thread;
    // The sink is set by the function handed to StartThread. A job that cannot start reports
    // through the same sink as a failed check, so OnCheckQuery unlocks the page in both cases.
    if (!context->GetThreadList().StartThread(thread, JobFtpCheck, [thread, reports] { thread->SetCheckSink(reports); }))
        reports->OnCheckFailed(0, 0, wxGetTranslation(wxT("The check of the FTP account could not be started.")));
}

// The state must change before the button is pressed: in Checking, OnPageChanging would veto the
// move. Stopping the timer keeps a finished check from timing out afterwards.
void WizardPage_FTP_Account::MoveOn()
{
    movedOn_ = true;
    state_ = State::MovingOn;
    timer_.Stop();
    busyCursor_.End();
    EnableWizardButtons(GetWizard(), true);
    // The page change that follows passes OnPageChanging, where StartCheck lets it go.
    PressWizardButton(GetWizard(), this);
}

void WizardPage_FTP_Account::OnCheckStep(int attempt, int code)
{
    if (!Counts(attempt, State::Checking))
        return;
    const wxString text = CheckStepText(code);
    panel_->SetStatus(text.empty() ? wxString() : PleaseWait(text));
}

bool WizardPage_FTP_Account::Counts(int attempt, State state) const
{
    return attempt == attempt_ && state_ == state && IsCurrent() && !GetWizard()->IsRollingBack();
}

void WizardPage_FTP_Account::OnUtilityFilesUploaded(int attempt)
{
    if (!Counts(attempt, State::Checking))
        return;
    // The web-address search begins now: it has 5 seconds from here.
    timer_.StartOnce(kDiscoveryMs);
}

// The number read here is that of the check running when the timer fires; if TimeOut has to be
// deferred, it keeps this number and cannot end a later check.
void WizardPage_FTP_Account::OnTimer(wxTimerEvent& /*event*/) { TimeOut(attempt_); }

void WizardPage_FTP_Account::TimeOut(int attempt)
{
    if (!Counts(attempt, State::Checking) || movedOn_)
        return;
    if (GetWizard()->IsBoxOpen()) {  // the move waits until the open box is closed
        GetWizard()->Defer([this, attempt]() { TimeOut(attempt); });
        return;
    }
    resultsIgnored_ = true;
    GetContext()->Log(wxT("HTTP settings detection timed out.\n"));
    if (std::shared_ptr<CInstallThread> thread = checkThread_.lock())
        thread->RequestCancel();
    ++attempt_;  // the cancelled check's last reports are dropped
    MoveOn();
}

void WizardPage_FTP_Account::OnCheckFinished(int attempt, bool urlFound)
{
    if (!Counts(attempt, State::Checking) || movedOn_)
        return;
    if (GetWizard()->IsBoxOpen()) {
        GetWizard()->Defer([this, attempt, urlFound]() { OnCheckFinished(attempt, urlFound); });
        return;
    }
    GetWizard()->webUrlFound = urlFound;
    GetContext()->Log(urlFound ? wxT("HTTP settings detection callback - success.\n")
                               : wxT("HTTP settings detection callback - failed.\n"));
    MoveOn();
}

void WizardPage_FTP_Account::OnCheckQuery(int attempt, const wxString& text, bool packageDamaged)
{
    if (!Counts(attempt, State::Checking) || movedOn_)
        return;
    if (GetWizard()->IsBoxOpen()) {
        GetWizard()->Defer([this, attempt, text, packageDamaged]() { OnCheckQuery(attempt, text, packageDamaged); });
        return;
    }
    CInstallerContext* context = GetContext();
    timer_.Stop();
    if (text == wxT("CAPS:CLASH")) {
        busyCursor_.End();
        state_ = State::Asking;
        const wxString question = TargetClashQuestion(EngineToField(context->GetPackageFolderName()));
        const int answer = GetWizard()->ShowMessage(this, question, wxYES_NO | wxICON_QUESTION);
        if (!IsCurrent() || attempt != attempt_)
            return;
        if (answer == wxID_YES) {
            context->SetCheckFlag(kCheckClashAccepted, true);
            state_ = State::Checking;
            movedOn_ = false;
            busyCursor_.Begin();
            RunCheckJob();
        } else {
            ResetState();
        }
        return;
    }
    state_ = State::Editing;
    busyCursor_.End();
    if (packageDamaged) {
        // Nothing on this page can help, so the message asks for nothing here.
        packageDamaged_ = true;
        ShowWarning(text);
    } else {
        ShowWarning(text + wxT("\n\n") + wxGetTranslation(wxT("Please check settings then click Next to try again.")));
    }
    if (IsCurrent())
        ResetState();
}

void WizardPage_FTP_Account::OnRollbackDone(int attempt)
{
    if (!Counts(attempt, State::Removing))
        return;
    state_ = State::Editing;
    StartCheck();
}
