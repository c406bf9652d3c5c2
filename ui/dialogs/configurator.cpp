#include "ui/dialogs/configurator.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "engine/context/help_and_report.h"
#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/threads/install_thread_list.h"
#include "package/digests.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "platform/shell_open.h"
#include "ui/dialogs/editor.h"
#include "ui/dialogs/http_auth_dialog.h"
#include "ui/shared/box_text.h"
#include "ui/shared/context_state_store.h"
#include "ui/shared/driver_icon.h"
#include "ui/shared/field_text.h"

wxIMPLEMENT_CLASS(CConfigurator, wxDialog);

namespace {

// Interval at which the timer checks whether the workers are gone, and so roughly the longest
// delay before a finished job is noticed.
const int kWatchIntervalMs = 50;

// The file-name part of a packaged path ("a\b.php" and "a/b.php" both give "b.php").
wxString ItemName(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return DisplayText(cut == std::string::npos ? path : path.substr(cut + 1));
}

// Either code makes AfterFailure ask for the password and repeat the job instead of offering a
// plain retry.
bool IsFtpPasswordRefused(int code)
{
    return code == StepCode::ErrorConfigSaveLogin || code == StepCode::ErrorConfigLoadLogin;
}

} // namespace

// Returns an empty string when the target has no web address, which callers take as "open
// nothing". No slash is added after the base address, so it has to end in one already. With an
// empty package folder, page "setup.php" and locale "de", the text appended is
// "setup.php?locale=de".
wxString ApplicationPageUrl(const CInstallerContext& context, const std::string& page, const wxString& locale)
{
    const InstallTarget target = MakeInstallTarget(context);
    wxString url = target.GetWebUrlNoLogin();
    if (url.empty())
        return url;
    if (!target.packageFolder.empty())
        url += EscapeUrlPath(target.packageFolder) + wxT("/");
    url += BytesToWx(page);
    if (!locale.empty())
        url += wxT("?locale=") + locale;
    return url;
}

// The window is made in two steps, so that the extra style is in place before Create. The caption
// argument is ignored; the title comes from the package name. The load job starts last, when the
// controls, the event bindings and editedTexts_ are ready for its reports.
CConfigurator::CConfigurator(wxWindow* parent, CInstallerContext* context, CPackageInfo* package, wxWindowID id,
                             const wxString& /*caption*/, const wxPoint& pos, const wxSize& size, long style)
    : context_(context),
      package_(package),
      busyCursor_(this),
      sink_(this, EventProgressSink::kFinished | EventProgressSink::kErrors),
      jobWatch_(this)
{
    // Registered first: job 8 starts at the end of the construction and reports to it.
    context_->SetProgressSink(&sink_);
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, PackageName() + wxT(" ") + wxGetTranslation(wxT("Configuration")), pos, size, style,
                     wxT("dialog"));
    SetIcon(DriverIcon());
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);

    Bind(wxEVT_LIST_ITEM_SELECTED, &CConfigurator::OnItemSelected, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &CConfigurator::OnItemSelected, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &CConfigurator::OnItemActivated, this, ID_LIST);
    Bind(wxEVT_BUTTON, &CConfigurator::OnHelpClick, this, ID_HELP);
    Bind(wxEVT_BUTTON, &CConfigurator::OnApplyClick, this, ID_APPLY);
    Bind(wxEVT_BUTTON, &CConfigurator::OnLaunchClick, this, ID_LAUNCH);
    Bind(wxEVT_BUTTON, &CConfigurator::OnCloseClick, this, ID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, &CConfigurator::OnCloseWindow, this);
    Bind(EVT_INSTALL_FINISHED, &CConfigurator::OnFinishedEvent, this);
    Bind(EVT_INSTALL_QUERY, &CConfigurator::OnQueryEvent, this);
    Bind(wxEVT_TIMER, &CConfigurator::OnJobWatch, this, jobWatch_.GetId());
    // Escape is the Close button (only while it is enabled); there is no Cancel.
    SetEscapeId(ID_CLOSE);
    SetAffirmativeId(wxID_NONE);

    // One empty text per file keeps row numbers valid as indexes until BackToIdle fills in the
    // loaded texts.
    editedTexts_.assign(package_->configFiles.size(), wxString());
    SetAllRows(wxGetTranslation(wxT("downloading...")));
    EnableControls(false);
    busyCursor_.Begin();
    StartJob(Job::Load);
}

CConfigurator::~CConfigurator()
{
    jobWatch_.Stop();
    // No worker may report to this window once it is gone.
    if (IsJobRunning())
        context_->StopAllThreads();
    // Cleared only if it is still this window's sink, so one registered later by another window
    // stays in place.
    if (context_->GetProgressSink() == &sink_)
        context_->SetProgressSink(nullptr);
}

wxString CConfigurator::PackageName() const { return DisplayText(package_->GetPackageName()); }

void CConfigurator::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // Sized by its texts (a fixed size would cut them).
    auto* header = new wxPanel(this, ID_HEADER, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    header->SetBackgroundColour(*wxWHITE);
    top->Add(header, 0, wxEXPAND);
    auto* headerTexts = new wxBoxSizer(wxVERTICAL);
    header->SetSizer(headerTexts);
    wxString welcome = wxGetTranslation(wxT("Welcome to the *** configuration tool"));
    // Replaced after translation, so a translated text has to keep the three asterisks for the
    // name to appear.
    welcome.Replace(wxT("***"), PackageName());
    title_ = new wxStaticText(header, wxID_STATIC, welcome);
    title_->SetBackgroundColour(*wxWHITE);
    title_->SetFont(title_->GetFont().Bold());
    headerTexts->Add(title_, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
    auto* instruction = new wxStaticText(
        header, wxID_STATIC,
        wxGetTranslation(wxT("Double-click an item below to edit, then click Apply to commit changes")));
    instruction->SetBackgroundColour(*wxWHITE);
    headerTexts->Add(instruction, 0, wxALL, FromDIP(10));

    top->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0, wxEXPAND);
    top->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(wxT("Items to configure"))), 0,
             wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
    list_ = new wxListCtrl(this, ID_LIST, wxDefaultPosition, FromDIP(wxSize(380, 140)),
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    list_->InsertColumn(0, wxGetTranslation(wxT("Item")));
    list_->InsertColumn(1, wxGetTranslation(wxT("State")));
    top->Add(list_, 1, wxEXPAND | wxALL, FromDIP(10));

    const bool remote = context_->IsRemote();
    targetBox_ = new wxStaticBoxSizer(wxVERTICAL, this,
                                      remote ? wxGetTranslation(wxT("FTP Settings"))
                                             : wxGetTranslation(wxT("Install Folder")));
    top->Add(targetBox_, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));
    wxWindow* box = targetBox_->GetStaticBox();
    // Each row is label, gap and value. Only the third column (index 2) grows, so spare width goes
    // to the values.
    auto* grid = new wxFlexGridSizer(2, 3, 0, 0);
    grid->AddGrowableCol(2);
    targetBox_->Add(grid, 0, wxEXPAND | wxALL, FromDIP(5));
    userLabel_ = new wxStaticText(box, wxID_STATIC, wxGetTranslation(wxT("User:")), wxDefaultPosition,
                                  wxSize(FromDIP(100), -1));
    grid->Add(userLabel_);
    grid->Add(FromDIP(5), FromDIP(5));
    // This text and the one in targetValue_ are placeholders; ShowTarget puts in or hides the real
    // values before the constructor fits the window to its contents.
    userValue_ = new wxStaticText(box, wxID_STATIC, wxT("Static text"));
    grid->Add(userValue_, 1, wxEXPAND);
    grid->Add(new wxStaticText(box, wxID_STATIC, wxGetTranslation(wxT("Target:"))));
    grid->Add(FromDIP(5), FromDIP(5));
    targetValue_ = new wxStaticText(box, wxID_STATIC, wxT("myServer"));
    grid->Add(targetValue_, 1, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(5));
    help_ = new wxButton(this, ID_HELP, wxGetTranslation(wxT("Help")));
    apply_ = new wxButton(this, ID_APPLY, wxGetTranslation(wxT("Apply")));
    launch_ = new wxButton(this, ID_LAUNCH, wxGetTranslation(wxT("Launch")));
    close_ = new wxButton(this, ID_CLOSE, wxGetTranslation(wxT("Close")));
    for (wxButton* button : {help_, apply_, launch_})
        buttons->Add(button, 0, wxALL, FromDIP(5));
    // Takes up the free width, which pushes Close to the right edge, away from the other three
    // buttons.
    buttons->AddStretchSpacer(1);
    buttons->Add(close_, 0, wxALL, FromDIP(5));
    SetCursor(*wxSTANDARD_CURSOR);

    FillList();
    ShowTarget();
}

// Inserts the rows in the order of configFiles. EditItem and UpdateItemStates use the row number
// as index into the texts, so the list must not be sorted or filtered on its own.
void CConfigurator::FillList()
{
    list_->DeleteAllItems();
    long row = 0;
    for (const ConfigItem& item : package_->configFiles)
        list_->InsertItem(row++, ItemName(item.path));
}

// A remote target shows the FTP user and address; a local one shows the folder and hides the user
// row. The final Layout is needed because the labels change size after the sizers were filled.
void CConfigurator::ShowTarget()
{
    const InstallTarget target = MakeInstallTarget(*context_);
    if (context_->IsRemote()) {
        userValue_->SetLabel(EngineToField(context_->GetFtpUser()));
        targetValue_->SetLabel(EngineToField(target.GetFtpUrl()));
    } else {
        userLabel_->Hide();
        userValue_->Hide();
        targetValue_->SetLabel(EngineToField(context_->GetLocalDir()));
    }
    Layout();
}

void CConfigurator::SetRowState(long row, const wxString& text)
{
    list_->SetItem(row, 1, text);
    list_->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
}

void CConfigurator::SetAllRows(const wxString& text)
{
    for (long row = 0; row < list_->GetItemCount(); ++row)
        SetRowState(row, text);
}

// The text as the package model holds it, which the dialog treats as the server's version; an
// index past the end gives an empty text.
wxString CConfigurator::ServerText(size_t i) const
{
    return i < package_->configFiles.size() ? BytesToWx(package_->configFiles[i].text) : wxString();
}

// Compares the MD5 of the server's version with the digest stored for that file: a text that
// differs from it counts as configured. Edits that are not saved yet have no influence. The
// comparison is exact, so stored digests must be lower-case hex.
bool CConfigurator::IsConfigured(size_t i) const
{
    const std::string digest = i < package_->configDigests.size() ? package_->configDigests[i] : std::string();
    const std::string text = i < package_->configFiles.size() ? package_->configFiles[i].text : std::string();
    return Md5HexLower(text) != digest;
}

void CConfigurator::UpdateItemStates()
{
    for (size_t i = 0; i < package_->configFiles.size(); ++i) {
        wxString state;
        // Tested first, so a file with local edits shows as unsaved whether or not the server's
        // version is configured.
        if (i < editedTexts_.size() && ServerText(i) != editedTexts_[i])
            state = wxGetTranslation(wxT("unsaved"));
        else if (IsConfigured(i))
            state = wxGetTranslation(wxT("configured"));
        else
            state = wxGetTranslation(wxT("unconfigured"));
        SetRowState(static_cast<long>(i), state);
    }
    list_->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    list_->SetColumnWidth(1, wxLIST_AUTOSIZE_USEHEADER);
}

void CConfigurator::EnableControls(bool on)
{
    list_->Enable(on);
    // Close is the way out of a running job too (it stops the job), until the stop is asked.
    close_->Enable(!stopRequested_);
    apply_->Enable(on);
    launch_->Enable(on && !package_->GetLaunchPage().empty() && context_->UsesWebServer() &&
                    !MakeInstallTarget(*context_).GetWebUrlNoLogin().empty());
}

wxString CConfigurator::UnsavedFiles() const
{
    wxString names;
    for (size_t i = 0; i < editedTexts_.size(); ++i)
        if (ServerText(i) != editedTexts_[i])
            names += (names.empty() ? wxString() : wxString(wxT("\n"))) + list_->GetItemText(static_cast<long>(i));
    return names;
}

bool CConfigurator::AnyUnsaved() const { return !UnsavedFiles().empty(); }

void CConfigurator::OnItemSelected(wxListEvent& event)
{
    // The selection can change while a job runs; enabling the controls then would allow a second
    // job beside the first.
    if (!IsJobRunning())
        EnableControls(true);
    event.Skip();
}

void CConfigurator::OnItemActivated(wxListEvent& event)
{
    if (!IsJobRunning())
        EditItem(event.GetIndex());
    event.Skip();
}

void CConfigurator::EditItem(long row)
{
    if (row < 0 || static_cast<size_t>(row) >= editedTexts_.size())
        return;
    const wxString file = list_->GetItemText(row);
    CEditor editor(this, CEditor::ID_DIALOG, wxGetTranslation(wxT("Editor")) + wxT(" - ") + file, wxDefaultPosition,
                   FromDIP(wxSize(800, 500)));
    if (!editor.SetFileText(editedTexts_[row])) {
        Ask(wxGetTranslation(wxT("This file holds a zero byte, which a text field cannot show.\n"
                                 "It is left as it is.")),
            GetTitle(), wxOK | wxICON_EXCLAMATION);
    } else if (editor.ShowModal() == wxID_OK) {
        editedTexts_[row] = editor.GetFileText();
    }
    UpdateItemStates();
    apply_->SetFocus();
    EnableControls(true);
    if (AnyUnsaved())
        apply_->SetFocus();
}

void CConfigurator::OnHelpClick(wxCommandEvent&)
{
    ShellOpen(WxToBytes(context_->GetHelpUrl(kHelpConfigure)));
}

void CConfigurator::OnApplyClick(wxCommandEvent&)
{
    // Drops a launch request left over from an earlier question, so that a plain Apply does not
    // open the application.
    launchAfterSave_ = false;
    ApplyChanges();
}

// Returns at once; the outcome arrives through ConcludeJob, which also ends the busy cursor begun
// here. A caller that wants something done after the save sets closeAfterSave_ or launchAfterSave_
// beforehand.
void CConfigurator::ApplyChanges()
{
    SetAllRows(wxGetTranslation(wxT("saving...")));
    EnableControls(false);
    busyCursor_.Begin();
    StartJob(Job::Save);
}

void CConfigurator::OnLaunchClick(wxCommandEvent&)
{
    launchAfterSave_ = false;
    LaunchApplication();
}

void CConfigurator::LaunchApplication()
{
    if (AnyUnsaved()) {
        const int answer = Ask(wxString(context_->IsRemote()
                                            ? wxGetTranslation(wxT("A configuration file has not been saved to the "
                                                                   "server.\n"))
                                            : wxGetTranslation(wxT("A configuration file has not been saved to the "
                                                                   "install folder.\n"))) +
                                   wxGetTranslation(wxT("Save file before launch?")),
                               PackageName(), wxYES_NO | wxICON_QUESTION);
        if (answer == wxID_YES) {
            launchAfterSave_ = true;
            ApplyChanges();
            return;
        }
    }
    const wxString url = ApplicationPageUrl(*context_, package_->GetLaunchPage());
    if (!url.empty())
        ShellOpen(WxToBytes(url));
}

void CConfigurator::OnCloseClick(wxCommandEvent&)
{
    if (IsJobRunning())
        StopJobAndClose();
    else
        CloseWithQuestion();
}

void CConfigurator::OnCloseWindow(wxCloseEvent& event)
{
    // While a job runs the tool cannot go at once: its worker reports to this window.
    if (IsJobRunning() && event.CanVeto()) {
        event.Veto();
        StopJobAndClose();
        return;
    }
    if (IsJobRunning()) {
        context_->StopAllThreads();
        job_ = Job::None;
        EndModal(wxID_CANCEL);
        return;
    }
    CloseWithQuestion();
}

void CConfigurator::StopJobAndClose()
{
    if (stopRequested_)
        return;
    stopRequested_ = true;
    close_->Enable(false);
    context_->Log(wxT("The configuration tool was closed while its job ran; the job is stopped.\n"));
    // The cancel ends the worker's transfer at once; the watch ends the tool when it has gone.
    if (std::shared_ptr<CInstallThread> worker = context_->GetThreadList().Newest())
        worker->RequestCancel();
}

void CConfigurator::CloseWithQuestion()
{
    if (!package_->configFiles.empty() && AnyUnsaved()) {
        const int answer = Ask(wxString(context_->IsRemote()
                                            ? wxGetTranslation(wxT("A configuration file has been edited locally\nbut "
                                                                   "not saved to the server.\n\n"))
                                            : wxGetTranslation(wxT("A configuration file has been edited\nbut not "
                                                                   "saved to the install folder.\n\n"))) +
                                   wxGetTranslation(wxT("Apply changes before exiting?")),
                               GetTitle(), wxYES_NO | wxCANCEL | wxICON_QUESTION);
        if (answer == wxID_YES) {
            closeAfterSave_ = true;
            ApplyChanges();
        } else if (answer == wxID_NO) {
            EndModal(wxID_OK);
        }
        return;
    }
    EndModal(wxID_OK);
}

void CConfigurator::StartJob(Job job)
{
    // Emptied before the worker starts: after a retry, errors of the previous attempt would
    // otherwise make the new one count as failed.
    reports_ = JobReports();
    job_ = job;
    // A job that cannot start ends with no report, which the watch below takes as a failure.
    if (job == Job::Load)
        context_->StartLoadConfigFiles();
    else
        context_->StartSaveConfigFiles(editedTexts_);
    jobWatch_.Start(kWatchIntervalMs);
}

// Only notes the result. Acting on it here would be too early, since the worker may still be in
// the thread list and AfterFinished can start another job or end the dialog.
void CConfigurator::OnFinishedEvent(InstallFinishedEvent& event)
{
    if (!IsJobRunning())
        return;
    reports_.finished = true;
    reports_.finishedCode = event.code;
    reports_.finishedText = event.text;
}

void CConfigurator::OnQueryEvent(InstallQueryEvent& event)
{
    // Errors are collected, not shown one by one; a single one is enough for ConcludeJob to treat
    // the job as failed, even if a finished report came too.
    if (IsJobRunning())
        reports_.errors.emplace_back(event.code, event.text);
}

void CConfigurator::OnJobWatch(wxTimerEvent&)
{
    if (!IsJobRunning() || context_->GetThreadList().RunningCount() > 0)
        return;
    // Stopped before the call is queued, so that ConcludeJob runs once per job and not again at
    // the next tick.
    jobWatch_.Stop();
    // The worker queued its last report before it left the list: handle those first.
    CallAfter(&CConfigurator::ConcludeJob);
}

void CConfigurator::ConcludeJob()
{
    const Job job = job_;
    const JobReports reports = reports_;
    job_ = Job::None;
    reports_ = JobReports();
    busyCursor_.End();
    if (stopRequested_) {
        // A save that Close stopped: the user learns which files the target does not hold.
        const wxString unsaved = job == Job::Save ? UnsavedFiles() : wxString();
        if (!unsaved.empty()) {
            const wxString text =
                context_->IsRemote()
                    ? wxGetTranslation(wxT("The save was stopped. These files were not saved to the server:\n\n"))
                    : wxGetTranslation(
                          wxT("The save was stopped. These files were not saved to the install folder:\n\n"));
            Ask(text + unsaved, GetTitle(), wxOK | wxICON_EXCLAMATION);
        }
        EndModal(wxID_CANCEL);
        return;
    }
    if (reports.finished && reports.errors.empty())
        AfterFinished(reports.finishedCode, reports.finishedText);
    else
        AfterFailure(job, reports);
}

// The order matters: the worker's message comes first, then the configuration page, then a pending
// close, so the page opens even when the dialog is about to end. Launching waits until BackToIdle
// has refreshed the texts.
void CConfigurator::AfterFinished(int code, const wxString& text)
{
    if (code != StepCode::FinishedConfigLoad && code != StepCode::FinishedConfigSave) {
        BackToIdle();
        return;
    }
    if (!text.empty())
        Ask(EngineToField(text), PackageName(), wxOK | wxCENTRE);
    // The page opens after a save, not after a load, and only if the package asks for an
    // interactive post-install step after configuration and the target uses a web server.
    if (code == StepCode::FinishedConfigSave && !package_->GetConfigPage().empty() &&
        package_->interactivePostInstall && package_->postInstallAfterConfig && context_->UsesWebServer()) {
        const wxString url = ApplicationPageUrl(*context_, package_->GetConfigPage(), context_->GetLocaleName());
        if (!url.empty())
            ShellOpen(WxToBytes(url));
    }
    if (closeAfterSave_) {
        EndModal(wxID_OK);
        return;
    }
    BackToIdle();
    if (code == StepCode::FinishedConfigSave) {
        if (launchAfterSave_)
            LaunchApplication();
        else
            launch_->SetFocus();
    }
}

// The rows still read "downloading..." or "saving..." and the controls are disabled here, so each
// path has to end the dialog, start a job or call BackToIdle. A refused password takes precedence
// over the other errors.
void CConfigurator::AfterFailure(Job job, const JobReports& reports)
{
    bool passwordRefused = false;
    // Stays true only if there is at least one error and each one is ErrorLoader. ErrorLoader
    // twice gives true; ErrorLoader with ErrorConfigSaveLogin gives false and sets passwordRefused
    // instead.
    bool onlyScript = !reports.errors.empty();
    wxString text;
    for (const auto& error : reports.errors) {
        passwordRefused = passwordRefused || IsFtpPasswordRefused(error.first);
        onlyScript = onlyScript && error.first == StepCode::ErrorLoader;
        if (!error.second.empty())
            text += (text.empty() ? wxString() : wxString(wxT("\n\n"))) + EngineToField(error.second);
    }
    if (passwordRefused) {
        CHTTPAuthDlg login(this, context_, package_, true, CHTTPAuthDlg::ID_DIALOG, wxString(), wxDefaultPosition,
                           wxSize(400, 300), wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
        if (login.ShowModal() != wxID_OK) {
            EndModal(wxID_CANCEL);
            return;
        }
        // Host, folder and user are passed back unchanged; just the password is new. The same job
        // then runs again, and a save still finds the user's edits in editedTexts_.
        context_->SetFtpAccount(context_->GetFtpHost(), context_->GetFtpDir(), context_->GetFtpUser(),
                                login.Password());
        busyCursor_.Begin();
        StartJob(job);
        return;
    }
    // No report carried a text, for instance because the job could not start, so a general
    // sentence for the kind of job is shown.
    if (text.empty())
        text = job == Job::Load ? wxGetTranslation(wxT("The configuration files could not be loaded."))
                                : wxGetTranslation(wxT("The configuration files could not be saved."));
    if (Ask(text + wxT("\n\n") + wxGetTranslation(wxT("Retry?")), GetTitle(), wxYES_NO | wxICON_EXCLAMATION) !=
        wxID_YES) {
        EndModal(wxID_CANCEL);
        return;
    }
    // The files were saved and only the post-install script failed: nothing to run again here;
    // the list comes back, and Apply runs the save and the script again.
    if (onlyScript) {
        BackToIdle();
        return;
    }
    busyCursor_.Begin();
    StartJob(job);
}

// Makes the server's versions the new starting point, which discards whatever differs in
// editedTexts_. It therefore belongs after a finished job, not after a failed save whose edits are
// still wanted for a retry.
void CConfigurator::BackToIdle()
{
    editedTexts_.resize(package_->configFiles.size());
    for (size_t i = 0; i < editedTexts_.size(); ++i)
        editedTexts_[i] = ServerText(i);
    UpdateItemStates();
    EnableControls(true);
}

int CConfigurator::Ask(const wxString& text, const wxString& caption, long style)
{
    wxMessageDialog box(this, ScreenfulForBox(text, context_), caption, style);
    return box.ShowModal();
}

// Ends the dialog and, unless it was cancelled, first records in the stored state whether the
// product is configured. One file that still matches its digest is enough to leave the flag alone;
// with no files at all the loop does not run and the product counts as configured. The flag is set
// before Save so that the store writes the new value.
void CConfigurator::EndModal(int code)
{
    if (code != wxID_CANCEL) {
        bool configured = true;
        for (size_t i = 0; i < editedTexts_.size(); ++i)
            configured = configured && IsConfigured(i);
        if (configured) {
            context_->SetProductConfigured(true);
            ContextStateStore store(*context_, *package_);
            store->Save();
        }
    }
    // The qualified name calls the toolkit's version; without it this method would call itself
    // endlessly.
    wxDialog::EndModal(code);
}
