/*
 * Runs the installation behind one wizard page and shows its progress. Entering the page hands the
 * jobs a progress sink and starts the upload or the local install. The sink turns the jobs'
 * reports into events, and the page's handlers update the panel and start the next job: transfer,
 * loaders, post-install script unless the package puts it off, tidying, then onward in the wizard.
 * Errors arrive as queries that lead to a retry, to giving up or to fewer connections. Back first
 * stops the running worker and leaves the page only when that worker has ended.
 */
#include "ui/pages/actions_page.h"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/wizard.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/post_install_script.h"
#include "engine/threads/install_thread_list.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "platform/shell_open.h"
#include "ui/shared/header_band.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(Wizard_Panel_Actions, wxPanel);
wxIMPLEMENT_CLASS(WizardPage_Actions, WizardFlowPage);

namespace {

const int kHeaderId = 10036;
const int kFileGaugeId = 10051;
const int kOverallGaugeId = 10037;
// Both gauges count in thousandths, so a gauge position divided by ten is the percentage that
// ByteText prints.
const int kGaugeRange = 1000;

using Clock = std::chrono::steady_clock;

long long MillisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// "%i bytes of %i bytes (%i%%)" below 1 KB, else the same in KB.
wxString ByteText(int64_t done, int64_t total, int position)
{
    // All divisions cut off: 1536 of 3072 bytes at position 500 reads "1KB of 3KB (50%)", and
    // position 999 still reads 99%. Dividing by 1024 before the cast keeps the KB figures of large
    // packages within an int.
    if (total < 1024)
        return FormatTranslated("%i bytes of %i bytes (%i%%)", static_cast<int>(done), static_cast<int>(total),
                                position / 10);
    return FormatTranslated("%iKB of %iKB (%i%%)", static_cast<int>(done / 1024), static_cast<int>(total / 1024),
                            position / 10);
}

wxString LastPathComponent(const wxString& path)
{
    // Searched from the end: "a/b/c.txt" gives "c.txt", a text without a slash comes back whole,
    // and one that ends in a slash gives an empty text.
    const int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(slash + 1);
}

} // namespace

// Minutes are not carried into hours: 3725 seconds give "62:05".
wxString FormatMinutesSeconds(long long seconds)
{
    return wxString::Format("%02lld:%02lld", seconds / 60, seconds % 60);
}

// Maps value out of total onto 0 to range, rounded to the nearest step: with range 1000, 1 of 3
// gives 333 and 2 of 3 gives 667. An unknown or empty total gives 0, which also keeps the division
// from meeting a zero.
int ScaleToRange(int64_t range, int64_t value, int64_t total)
{
    if (total <= 0 || value <= 0)
        return 0;
    // A count past its total (the roll-back's passes report so) fills the gauge, never beyond it.
    if (value >= total)
        return static_cast<int>(range);
    // The product is formed in long double, because range times a large byte count could overflow
    // 64-bit integers.
    const long double scaled = static_cast<long double>(range) * value / total;
    return static_cast<int>(scaled + 0.5L);
}

// --- Panel ---------------------------------------------------------------------------------------

Wizard_Panel_Actions::Wizard_Panel_Actions(wxWindow* parent, const CPackageInfo* package, wxWindowID id) : wxPanel()
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, id, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    header = new Wizard_Intro_Panel(this, kHeaderId, package);
    header->SetTitles(_("Installer Actions"), _("Please wait while the installer carries out tasks"));
    column->Add(header, 0, wxEXPAND);
    column->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND);
    column->AddSpacer(FromDIP(8));

    auto* grid = new wxFlexGridSizer(5, 2, FromDIP(10), FromDIP(50));
    grid->AddGrowableCol(1);
    column->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(20));
    auto addRow = [&](wxStaticText*& label, const wxString& labelText, wxStaticText*& text, const wxString& initial) {
        label = new wxStaticText(this, wxID_STATIC, labelText);
        // Each label is remembered with its first text, since the steps rename some labels and
        // Clear must be able to undo that.
        labelsAsMade_.emplace_back(label, labelText);
        text = new wxStaticText(this, wxID_STATIC, initial, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
        grid->Add(label, 0);
        grid->Add(text, 1, wxEXPAND);
    };
    // The starting texts of these rows are placeholders; Clear wipes them when the page is
    // entered.
    addRow(taskLabel, _("Task:"), taskText, "do not translate!");
    addRow(stepLabel, _("File:"), stepText, "do not translate!");
    addRow(speedLabel, _("Speed:"), speedText, _("0 KB/s"));
    addRow(elapsedLabel, _("Elapsed Time:"), elapsedText, _("0s"));
    addRow(remainingLabel, _("Remaining Time:"), remainingText, _("0s"));
    column->AddSpacer(FromDIP(10));

    auto addGauge = [&](wxStaticText*& label, const wxString& labelText, wxStaticText*& bytes, wxGauge*& gauge, int id) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        label = new wxStaticText(this, wxID_STATIC, labelText);
        labelsAsMade_.emplace_back(label, labelText);
        bytes = new wxStaticText(this, wxID_STATIC, "filename", wxDefaultPosition, wxDefaultSize,
                                 wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
        row->Add(label, 0);
        row->Add(bytes, 1, wxEXPAND);
        column->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(20));
        gauge = new wxGauge(this, id, kGaugeRange, wxDefaultPosition, wxSize(-1, FromDIP(21)),
                            wxGA_HORIZONTAL | wxGA_SMOOTH);
        column->Add(gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(20));
    };
    addGauge(currentFileLabel, wxString(_("Current File:")) + wxString(' ', 20), fileBytesText, fileGauge,
             kFileGaugeId);
    addGauge(overallLabel, wxString(_("Overall Progress:")) + wxString(' ', 22), overallBytesText, overallGauge,
             kOverallGaugeId);
    GetSizer()->Fit(this);
    Centre();
}

// Brings the panel back to its state before a run. Labels regain their first texts, as a step may
// have turned "File:" into "Step:" or "Overall Progress:" into "Download Progress:", and
// everything that DimTransferDisplay or StartTidyJob disabled is enabled again.
void Wizard_Panel_Actions::Clear()
{
    for (auto& [label, text] : labelsAsMade_) {
        label->SetLabel(text);
        label->Enable();
    }
    for (wxStaticText* text :
         {taskText, stepText, speedText, elapsedText, remainingText, fileBytesText, overallBytesText}) {
        text->SetLabel(wxString());
        text->Enable();
    }
    for (wxGauge* gauge : {fileGauge, overallGauge}) {
        gauge->SetValue(0);
        gauge->Enable();
    }
}

// --- The page's face for the jobs ----------------------------------------------------------------

void WizardPage_Actions::ProgressSink::Discard()
{
    std::lock_guard<std::mutex> hold(lock_);
    holding_ = false;
}

// The held progress goes out before the step, so the page sees the last figures of the old step
// first and does not count them towards the new one, whose clock and byte count OnStepEvent
// resets.
bool WizardPage_Actions::ProgressSink::OnStep(int code)
{
    std::lock_guard<std::mutex> hold(lock_);
    FlushLocked();
    PostInstallStep(page_, code);
    return true;
}

// Thins out the progress so that a fast transfer does not flood the event queue. Each report
// overwrites the one held back, and it is posted only when kProgressIntervalMs has passed since
// the last post. Of three reports inside one interval only the third survives, and it waits for a
// later report, a step, an error or the job's end. The counts are totals and not increments, so a
// dropped report loses nothing.
bool WizardPage_Actions::ProgressSink::OnProgress(int kind, long long fileDone, long long overallDone,
                                                  long long fileTotal, long long overallTotal, long long runDone,
                                                  const wxString& itemName, int fileNo, int fileCount)
{
    std::lock_guard<std::mutex> hold(lock_);
    heldBack_.kind = kind;
    heldBack_.fileDone = fileDone;
    heldBack_.overallDone = overallDone;
    heldBack_.fileTotal = fileTotal;
    heldBack_.overallTotal = overallTotal;
    heldBack_.runDone = runDone;
    heldBack_.itemName = itemName;  // reuses the held copy's buffer; the event clones it
    heldBack_.fileNo = fileNo;
    heldBack_.fileCount = fileCount;
    holding_ = true;
    if (MillisecondsBetween(lastPosted_, Clock::now()) >= kProgressIntervalMs)
        FlushLocked();
    return true;
}

bool WizardPage_Actions::ProgressSink::OnFinished(int code, const wxString& text)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Flushed first, so that the last figures reach the page ahead of the end of the job.
    FlushLocked();
    PostInstallFinished(page_, code, text);
    return true;
}

void WizardPage_Actions::ProgressSink::OnError(int code, const wxString& text, bool offerReport, bool askRetry,
                                               int helpIndex)
{
    // The newest worker travels with the question, so that OnQueryEvent can tell later whether it
    // was cancelled in the meantime. It is looked up before the lock is taken, which keeps the
    // call into the context outside of it.
    std::shared_ptr<CInstallThread> worker = context_->GetThreadList().Newest();
    std::lock_guard<std::mutex> hold(lock_);
    FlushLocked();
    PostInstallQuery(page_, code, helpIndex, text, offerReport, askRetry, std::move(worker));
}

// The caller must hold lock_. With nothing held back it does nothing, so the other reports can
// call it without asking first.
void WizardPage_Actions::ProgressSink::FlushLocked()
{
    if (!holding_)
        return;
    holding_ = false;
    // Counted from the post and not from the report's arrival, so any flush, also one forced by a
    // step, starts a new interval.
    lastPosted_ = Clock::now();
    const Report& r = heldBack_;
    wxQueueEvent(page_, NewInstallProgress(r.kind, r.fileDone, r.overallDone, r.fileTotal, r.overallTotal, r.runDone,
                                           r.itemName, r.fileNo, r.fileCount));
}

// --- Page ----------------------------------------------------------------------------------------

WizardPage_Actions::WizardPage_Actions(MyWizard* wizard)
    : WizardFlowPage(wizard, kPageActions), sink_(this, wizard->GetContext())
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_Actions(this, GetPackage());
    column->Add(panel_, 1, wxGROW);
    GetSizer()->Fit(this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_Actions::OnPageChanged, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &WizardPage_Actions::OnPageChanging, this);
    Bind(EVT_INSTALL_STEP, &WizardPage_Actions::OnStepEvent, this);
    Bind(EVT_INSTALL_PROGRESS, &WizardPage_Actions::OnProgressEvent, this);
    Bind(EVT_INSTALL_FINISHED, &WizardPage_Actions::OnFinishedEvent, this);
    Bind(EVT_INSTALL_QUERY, &WizardPage_Actions::OnQueryEvent, this);
    // The timer belongs to the page and runs only while Back waits for a worker to end.
    stopTimer_.SetOwner(this);
    Bind(wxEVT_TIMER, &WizardPage_Actions::OnStopTimer, this, stopTimer_.GetId());
}

void WizardPage_Actions::SetWizardButtons(bool next, bool back, bool cancel)
{
    GetWizard()->GetNextButton()->Enable(next);
    GetWizard()->GetBackButton()->Enable(back);
    GetWizard()->GetCancelButton()->Enable(cancel);
}

// Starts a run each time the page is entered, also after Back and Next. What the last run left
// behind is cleared first, and the sink is registered before a job starts, so that the job's first
// report has somewhere to go.
void WizardPage_Actions::OnPageChanged(wxWizardEvent& event)
{
    CInstallerContext* context = GetContext();
    context->SetCheckFlag(kCheckAlternativeLoaderTransfer, false);
    loaderAttempt_ = 0;
    // Nothing of an earlier run (one stopped by Back) stays in view while this one begins and asks.
    sink_.Discard();
    panel_->Clear();
    GetWizard()->GetNextButton()->Disable();
    GetWizard()->GetCancelButton()->Enable();  // Cancel stays the way to stop and roll back
    context->SetProgressSink(&sink_);
    GetWizard()->SetInstallRunning(true);
    if (context->IsRemote())
        context->StartUpload();
    else
        context->StartLocalInstall();
    event.Skip();
}

// Going forward is let through. Going back is vetoed while a worker runs: the first attempt begins
// the stop, further ones only meet the veto, and OnStopTimer repeats the click once the worker has
// ended. Only then are the running flag and the Next label put back.
void WizardPage_Actions::OnPageChanging(wxWizardEvent& event)
{
    if (!event.GetDirection()) {
        std::shared_ptr<CInstallThread> running = GetContext()->GetThreadList().Newest();
        if (stopping_ || (running && !running->HasEnded())) {
            event.Veto();
            if (!stopping_)
                StopForBack();
            return;
        }
        GetWizard()->SetInstallRunning(false);
        GetWizard()->GetNextButton()->SetLabel(GetWizard()->NextLabel());
    }
    event.Skip();
}

void WizardPage_Actions::StopForBack()
{
    // The shared pointer keeps the worker object alive for the timer's polling. While it is set,
    // the finished and query handlers ignore what the stopped job still reports.
    stopping_ = GetContext()->GetThreadList().Newest();
    GetContext()->RequestCancelThread();
    panel_->taskText->SetLabel(GetContext()->IsRemote() ? _("Stopping the upload...")
                                                        : _("Stopping the installation..."));
    panel_->stepText->SetLabel(wxString());
    DimTransferDisplay();
    // All three buttons stay off until the worker is gone; OnStopTimer enables Back and Cancel
    // again.
    SetWizardButtons(false, false, false);
    // Polling every 50 ms keeps the window responsive, where waiting for the thread here would
    // block it.
    stopTimer_.Start(50);
}

void WizardPage_Actions::OnStopTimer(wxTimerEvent&)
{
    if (stopping_ && !stopping_->HasEnded())
        return;
    stopTimer_.Stop();
    // Must be empty before the click below, or OnPageChanging would veto that click as well.
    stopping_.reset();
    wxButton* back = GetWizard()->GetBackButton();
    back->Enable();
    GetWizard()->GetCancelButton()->Enable();
    // Back again, now that nothing runs: the wizard's own road, as a click would take it.
    wxCommandEvent click(wxEVT_BUTTON, back->GetId());
    // The wizard tells Back from Next by the event's source object, so a click without it would
    // not count as Back.
    click.SetEventObject(back);
    back->GetEventHandler()->ProcessEvent(click);
}

// For phases that have no transfer figures: speed and times are emptied and greyed with their
// labels, and the file gauge goes grey too. The overall gauge is only set to zero and stays
// enabled, so it can still show the progress of a removal.
void WizardPage_Actions::DimTransferDisplay()
{
    Wizard_Panel_Actions& p = *panel_;
    for (wxStaticText* text : {p.speedText, p.elapsedText, p.remainingText}) {
        text->SetLabel(wxString());
        text->Disable();
    }
    for (wxWindow* window :
         {static_cast<wxWindow*>(p.speedLabel), static_cast<wxWindow*>(p.elapsedLabel),
          static_cast<wxWindow*>(p.remainingLabel), static_cast<wxWindow*>(p.fileBytesText),
          static_cast<wxWindow*>(p.fileGauge), static_cast<wxWindow*>(p.currentFileLabel)})
        window->Disable();
    p.fileGauge->SetValue(0);
    p.overallGauge->SetValue(0);
}

// Sets the panel up for the phase a job has just entered. The clock and the last byte count
// restart with every step, even one the switch does not know, so speed and remaining time refer to
// the current step alone.
void WizardPage_Actions::OnStepEvent(InstallStepEvent& event)
{
    Wizard_Panel_Actions& p = *panel_;
    stepStart_ = Clock::now();
    lastReport_ = stepStart_;
    lastOverallDone_ = 0;
    switch (event.code) {
    case StepCode::StepUpload:
        p.taskText->SetLabel(_("Transferring Package"));
        p.stepLabel->SetLabel(_("Step:"));
        p.stepText->SetLabel(_("Connecting to server"));
        p.fileGauge->SetValue(0);
        p.overallGauge->SetValue(0);
        p.currentFileLabel->SetLabel(_("Current File:"));
        p.overallLabel->SetLabel(_("Overall Progress:"));
        p.elapsedText->SetLabel(wxString());
        p.remainingText->SetLabel(_("Calculating..."));
        break;
    case StepCode::StepExtract:
        p.taskText->SetLabel(_("Unpacking files"));
        p.fileGauge->SetValue(0);
        p.overallGauge->SetValue(0);
        p.currentFileLabel->SetLabel(_("Current File:"));
        p.overallLabel->SetLabel(_("Overall Progress:"));
        break;
    case StepCode::StepRemoveRemote:
    case StepCode::StepRemoveLocal:
        p.taskText->SetLabel(_("Removing partial installation"));
        p.stepText->SetLabel(_("Connecting to server"));
        DimTransferDisplay();
        GetWizard()->GetCancelButton()->Enable();
        break;
    case StepCode::StepLoaders:
        p.taskText->SetLabel(_("Installing Korvane Loaders"));
        p.stepLabel->SetLabel(_("Step:"));
        p.stepText->SetLabel(wxString());
        loaderAttempt_ = 0;
        DimTransferDisplay();
        p.fileBytesText->SetLabel(wxString());
        p.overallBytesText->SetLabel(wxString());
        break;
    case StepCode::StepLoaderAttempt: {
        wxString task = _("Installing Korvane Loaders");
        // The counter holds the attempts already shown: the first step finds 0 and shows the plain
        // text, the second finds 1 and adds "(attempt 2)". StepLoaders and entering the page set
        // it back to 0.
        if (loaderAttempt_ > 0)
            task += FormatTranslated(" (attempt %i)", loaderAttempt_ + 1);
        p.taskText->SetLabel(task);
        ++loaderAttempt_;
        break;
    }
    case StepCode::StepLoaderService:
        p.stepText->SetLabel(_("Establishing connection to Korvane"));
        break;
    case StepCode::StepLoaderServerToServer:
        p.stepText->SetLabel(_("Transferring Loaders from Korvane to target server"));
        p.fileGauge->SetValue(0);
        p.overallGauge->SetValue(0);
        break;
    case StepCode::StepLoaderDownload:
        p.stepText->SetLabel(_("Downloading Loaders to local machine"));
        p.fileGauge->SetValue(0);
        p.overallGauge->SetValue(0);
        p.overallLabel->SetLabel(_("Download Progress:"));
        break;
    case StepCode::StepLoaderUpload:
        p.stepText->SetLabel(_("Uploading Loaders to target server"));
        p.fileGauge->SetValue(0);
        p.overallGauge->SetValue(0);
        p.overallLabel->SetLabel(_("Upload Progress:"));
        break;
    case StepCode::StepPermissions:
        p.taskText->SetLabel(_("Setting package file and folder permissions"));
        DimTransferDisplay();
        break;
    default:
        break;
    }
}

// Works out all texts first and writes them at the end. Uploads and unpacking get speed, remaining
// time and byte counts; the other kinds leave those texts empty and move only the gauges and,
// except for loaders, the file lines.
void WizardPage_Actions::OnProgressEvent(InstallProgressEvent& event)
{
    Wizard_Panel_Actions& p = *panel_;
    const Clock::time_point now = Clock::now();
    const long long elapsedMs = MillisecondsBetween(stepStart_, now);
    const long long elapsedSeconds = elapsedMs / 1000;
    const double elapsedReal = elapsedMs > 0 ? elapsedMs * 0.001 : 0.0;
    // True when at least 31 whole seconds lie between this report and the one before it, or the
    // start of the step.
    const bool stalled = MillisecondsBetween(lastReport_, now) / 1000 > 30;
    lastReport_ = now;

    const int itemPosition = ScaleToRange(kGaugeRange, event.fileDone, event.fileTotal);
    const int overallPosition = ScaleToRange(kGaugeRange, event.overallDone, event.overallTotal);
    wxString elapsed, speed, remaining, fileBytes, overallBytes;
    const bool deletion = event.kind == StepCode::ProgressRemoveRemote || event.kind == StepCode::ProgressRemoveLocal;
    // File numbers count from 0 except in removals, whose number is shown as it comes: fileNo 0 of
    // 12 reads "File 1/12:" in an upload.
    const int shownNumber = event.fileNo + (deletion ? 0 : 1);
    const wxString stepLabel = FormatTranslated("File %i/%i:", shownNumber, event.fileCount);
    if (event.kind != StepCode::ProgressLoader)
        p.stepText->SetLabel(LastPathComponent(event.itemName));
    elapsed = FormatMinutesSeconds(elapsedSeconds);

    if (event.kind == StepCode::ProgressUpload || event.kind == StepCode::ProgressExtract) {
        // Right after a step begins no millisecond may have passed; there is then no rate to
        // compute and nothing to divide by.
        if (elapsedReal != 0) {
            const double rate = event.runDone / elapsedReal;
            double left = 0;
            // The rate counts only the bytes of this run, so what an earlier run had already
            // transferred does not inflate it. With 1000 KB in total, 600 done and 200 of them in
            // this run's 10 seconds, the rate is 20 KB/s and (1000 - 600 + 200) / 20 - 10 gives 20
            // seconds, which is the open 400 KB at that rate.
            if (rate != 0)
                left = (event.overallTotal - event.overallDone + event.runDone) / rate - elapsedSeconds;
            const double rateKb = rate * 0.0009765625;
            // The first seconds are too uneven to stand for the connection, so the rate goes to
            // the context only from the sixth second on.
            if (elapsedSeconds > 5)
                GetContext()->SetTransferRate(static_cast<int>(rateKb));
            speed = wxString::Format("%.1fKB/s", rateKb);
            // The estimate can fall slightly below zero because elapsedSeconds is a whole number;
            // it is then shown as 00:00.
            remaining = FormatMinutesSeconds(static_cast<long long>(left < 0 ? 0 : left));
        }
        fileBytes = ByteText(event.fileDone, event.fileTotal, itemPosition);
        overallBytes = ByteText(event.overallDone, event.overallTotal, overallPosition);
        // With no new bytes only the elapsed time moves on, and speed and remaining time keep
        // their last values unless the transfer stalled. The first report of a step ends here too
        // when it carries 0 bytes, so "Connecting to server" can give way to the file name while
        // the gauges stay put.
        if (event.overallDone == lastOverallDone_) {
            // Nothing moved since the last report.
            if (stalled) {
                p.remainingText->SetLabel(_("Transfer stalled..."));
                p.speedText->SetLabel(wxString());
            }
            p.elapsedText->SetLabel(elapsed);
            return;
        }
    }
    // An estimate from less than 20 seconds would jump about, so it is withheld. The kinds without
    // a transfer rate clear this text again below.
    if (elapsedSeconds < 20)
        remaining = _("Calculating...");
    p.fileGauge->SetValue(itemPosition);
    p.overallGauge->SetValue(overallPosition);
    if (event.kind == StepCode::ProgressRemoveRemote || event.kind == StepCode::ProgressRemoveLocal ||
        event.kind == StepCode::ProgressLoader || event.kind == StepCode::ProgressPermissions) {
        speed.clear();
        elapsed.clear();
        remaining.clear();
    }
    lastOverallDone_ = event.overallDone;
    p.fileBytesText->SetLabel(fileBytes);
    p.overallBytesText->SetLabel(overallBytes);
    p.speedText->SetLabel(speed);
    p.remainingText->SetLabel(remaining);
    p.elapsedText->SetLabel(elapsed);
    // The loader steps use this line as "Step:" with a text of their own, which a file count must
    // not replace.
    if (event.kind != StepCode::ProgressLoader)
        p.stepLabel->SetLabel(stepLabel);
}

// Moves the run on to its next job. The transfer leads to the loaders, the loaders to the script,
// or straight to tidying when the package wants its script after the configuration, the script to
// tidying, and tidying to the end of the page.
void WizardPage_Actions::OnFinishedEvent(InstallFinishedEvent& event)
{
    // The event lives only as long as this call, so the deferred call gets its own copy. It runs
    // the whole handler again, which means the checks below see the state at that later moment.
    InstallFinishedEvent copy(event);
    if (GetWizard()->DeferIfBusy([this, copy]() mutable { OnFinishedEvent(copy); }))
        return;
    // A job that ended while the cancel question was open (its report waited for the answer)
    // starts nothing after a Yes: no next job and no result box beside the roll-back; nor one
    // that ended as Back stopped it.
    if (GetWizard()->IsRollingBack() || stopping_)
        return;
    CInstallerContext* context = GetContext();
    InstallStepFlags flags = context->GetStepFlags();
    switch (event.code) {
    case StepCode::FinishedUpload:
    case StepCode::FinishedExtract:
        // The flags are a copy; they count only once they are handed back to the context.
        flags.package_uploaded = true;
        context->SetStepFlags(flags);
        StartLoaderJob();
        break;
    case StepCode::FinishedLoaders:
        flags.product_verified = true;
        context->SetStepFlags(flags);
        if (GetPackage() != nullptr && GetPackage()->postInstallAfterConfig)
            StartTidyJob();
        else
            StartPostInstallJob();
        break;
    case StepCode::FinishedTidy:
        // The run is over, so the running flag falls before the wizard is moved on.
        GetWizard()->SetInstallRunning(false);
        PressWizardButton(GetWizard(), this);
        break;
    case StepCode::FinishedScript:
        ShowResultMessage(event.text);
        StartTidyJob();
        break;
    default:
        break;
    }
    panel_->fileGauge->SetValue(0);
    panel_->overallGauge->SetValue(0);
}

// The task line names the job that runs now (the permissions pass has ended).
void WizardPage_Actions::StartLoaderJob()
{
    panel_->taskText->SetLabel(_("Checking the Korvane Loaders"));
    panel_->stepText->SetLabel(wxString());
    GetContext()->StartLoaderInstall();
}

void WizardPage_Actions::StartPostInstallJob()
{
    // The job is started in either case; only the task line depends on whether a script is
    // requested.
    if (RequestsPostInstallScript(*GetContext())) {
        panel_->taskText->SetLabel(_("Running the post-install script"));
        panel_->stepText->SetLabel(wxString());
    }
    GetContext()->StartPostInstallScript();
}

// The last job of a run, reached after success and through Abort alike. Nothing it does is
// measured, so all but the task line is greyed.
void WizardPage_Actions::StartTidyJob()
{
    Wizard_Panel_Actions& p = *panel_;
    p.taskText->SetLabel(_("Removing temporary files"));
    p.stepText->SetLabel(wxString());
    for (wxStaticText* text : {p.speedText, p.elapsedText, p.remainingText})
        text->SetLabel(wxString());
    p.fileGauge->SetValue(0);
    p.overallGauge->SetValue(0);
    for (wxWindow* window : std::initializer_list<wxWindow*>{
             p.stepText, p.stepLabel, p.speedText, p.speedLabel, p.elapsedText, p.elapsedLabel, p.remainingText,
             p.remainingLabel, p.fileBytesText, p.fileGauge, p.currentFileLabel, p.overallBytesText, p.overallGauge,
             p.overallLabel})
        window->Disable();
    GetContext()->StartTidy();
}

// An empty text means there is nothing to tell, and no box opens.
bool WizardPage_Actions::ShowResultMessage(const wxString& text)
{
    if (!text.empty())
        GetWizard()->ShowMessage(this, text, wxOK);
    return true;
}

int WizardPage_Actions::RetryBox(const wxString& text)
{
    return GetWizard()->ShowMessage(this, text + "\n" + _("Retry?"), wxYES_NO | wxICON_EXCLAMATION);
}

// The installation is given up: the done page will say so; the tidy job still runs first, so no
// utility script stays behind on the target.
void WizardPage_Actions::Abort()
{
    GetWizard()->installAborted = true;
    StartTidyJob();
}

// Brings an error or question of a job before the user. It waits while the wizard is busy, then
// drops the question if the worker behind it has been stopped, and otherwise hands it to the
// handler for its code. A code the switch does not know is only shown and starts nothing.
void WizardPage_Actions::OnQueryEvent(InstallQueryEvent& event)
{
    InstallQueryEvent copy(event);
    if (GetWizard()->DeferIfBusy([this, copy]() mutable { OnQueryEvent(copy); }))
        return;
    if (stopping_)
        return;  // the worker Back stopped asks nothing any more
    // A worker cancelled since it asked (Cancel answered Yes while the report waited) has given
    // up by itself: its question is not shown, and nothing is started for it.
    if (event.worker && event.worker->IsCancelled())
        return;
    CInstallerContext* context = GetContext();
    switch (event.code) {
    case StepCode::ErrorPackageArchive:
        if (RetryBox(_("Error uploading file to FTP server:\n") + event.text) == wxID_YES)
            context->StartUpload();
        else
            Abort();
        break;
    case StepCode::ErrorExtract:
        OnLocalInstallError(event);
        break;
    case StepCode::ErrorLoader:
        OnLoaderQuery(event);
        break;
    case StepCode::ErrorFtpUpload:
        OnUploadError(event);
        break;
    case StepCode::ErrorFtpPermissions:
        OnPermissionError(event);
        break;
    default:
        GetWizard()->ShowMessage(this, event.text, wxOK | wxICON_EXCLAMATION);
        break;
    }
}

// A failed local install (a full disk, a folder that cannot be made): the error dialog asks
// whether to try again and offers the error report; the job has ended, so Retry starts it again
// (the journal keeps what is done), before any report is sent.
void WizardPage_Actions::OnLocalInstallError(const InstallQueryEvent& event)
{
    SetWizardButtons(false, false, false);
    // The event is const and comes without these two wishes, so a copy carries them to the error
    // dialog.
    InstallQueryEvent question(event);
    question.askRetry = true;
    question.offerReport = true;
    GetWizard()->ShowErrorDialog(question, [this](bool givenUp) {
        if (givenUp) {
            Abort();
            return;
        }
        // Back and Cancel work again during the new attempt, while Next stays off until the run is
        // through.
        SetWizardButtons(false, true, true);
        GetContext()->StartLocalInstall();
    });
}

// Asks about a failed loader step while its worker waits for the answer. Retry needs no call from
// here; giving up ends in Abort unless another way of transfer was chosen, which starts the loader
// job anew.
void WizardPage_Actions::OnLoaderQuery(const InstallQueryEvent& event)
{
    CInstallerContext* context = GetContext();
    SetWizardButtons(false, false, false);
    // The text "SKIP" counts as giving up at once, without a dialog.
    const bool givenUp = event.text == "SKIP" || GetWizard()->ShowErrorDialog(event);
    if (givenUp) {
        // Entering the page clears this flag, so finding it set here means it was set during this
        // run.
        if (context->GetCheckFlag(kCheckAlternativeLoaderTransfer)) {
            SetWizardButtons(false, true, true);
            StartLoaderJob();
        } else {
            Abort();
        }
    } else {
        SetWizardButtons(false, true, true);  // the worker goes on with the retry
    }
    // Opened whatever the answer was, as long as the question carries a help index.
    if (event.helpIndex != -1)
        ShellOpen(WxToBytes(MakeInstallTarget(*context).GetLoaderHelperUrlNoLogin()));
}

bool CarriesTooManyConnectionsReply(const wxString& text)
{
    // The engine ends the error text with the server's last reply line; a "421" elsewhere (a file
    // name, a byte count) is no refusal of connections.
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        const wxString reply = line.Strip(wxString::both);
        // A reply code stands alone or is followed by a blank or a hyphen: "421 Too many
        // connections" and "421-Busy" match, "4210 bytes" does not. The length is tested first, so
        // reply[3] is read only when it exists.
        if (reply.StartsWith(wxT("421")) && (reply.length() == 3 || reply[3] == ' ' || reply[3] == '-'))
            return true;
    }
    return false;
}

// An FTP error of the upload (the transfer job has paused itself): fewer connections when the
// server refused more (a 421 reply), otherwise the user's retry.
void WizardPage_Actions::OnUploadError(const InstallQueryEvent& event)
{
    CInstallerContext* context = GetContext();
    // Cancelled before resumed, so that no connection goes on; a job started next waits for this
    // one's end.
    context->RequestCancelThread();
    context->ResumeThread();
    const int connections = context->GetConnectionCount();
    // Each refusal halves the number without asking, for example 5, 2, 1. At one connection
    // nothing is left to halve, so the number cannot reach 0 and the user is asked instead.
    if (CarriesTooManyConnectionsReply(event.text) && connections >= 2) {
        context->Log("FTP error:\n");
        context->Log(event.text + "\n");
        context->Log(wxString::Format("Too many FTP connections (%i)... silently dropping to %i connections\n",
                                      connections, connections / 2));
        context->SetConnectionCount(connections / 2);
        context->StartUpload();
        return;
    }
    if (RetryBox(event.text) == wxID_YES)
        context->StartUpload();
    else
        Abort();
}

void WizardPage_Actions::OnPermissionError(const InstallQueryEvent& event)
{
    CInstallerContext* context = GetContext();
    // The same order as for an upload error: the paused worker must find itself cancelled when it
    // wakes up, or it would carry on beside a new upload.
    context->RequestCancelThread();
    context->ResumeThread();
    const wxString text = wxString(_("An error was encountered while setting permissions on the FTP server.\n")) +
                          _("The server returned the following response:\n\n") + event.text;
    // Permissions have no job of their own to repeat, so Retry goes through the upload job again.
    if (RetryBox(text) == wxID_YES)
        context->StartUpload();
    else
        Abort();
}
