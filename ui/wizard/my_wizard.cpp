#include "ui/wizard/my_wizard.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "engine/context/help_and_report.h"
#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/threads/install_thread_list.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "platform/shell_open.h"
#include "ui/dialogs/error_dialog.h"
#include "ui/shared/box_text.h"
#include "ui/shared/context_state_store.h"
#include "ui/shared/driver_icon.h"
#include "ui/shared/field_text.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/flow_page.h"
#include "ui/wizard/settings_question.h"
#include "ui/wizard/wizard_pages.h"

wxIMPLEMENT_CLASS(MyWizard, wxWizard);

MyWizard::MyWizard(wxWindow* parent, CInstallerContext* context, CPackageInfo* package, const wxString& programPath,
                   const wxString& installationFilePath, bool* runConfiguratorFlag, wxLocale* locale, wxWindowID id,
                   const wxPoint& position)
    : runConfigurator(runConfiguratorFlag),
      context_(context),
      package_(package),
      locale_(locale),
      programPath_(programPath),
      installationFilePath_(installationFilePath),
      rollbackSink_(this, StepCode::FinishedWizardRollback),
      settingsQuestion_(new WindowSettingsQuestion(*context)),
      busyCursor_(this, this)
{
    SetExtraStyle(GetExtraStyle() | wxWIZARD_EX_HELPBUTTON);
    wxWizard::Create(parent, id, _("Dialog"), wxBitmapBundle(), position,
                     wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxCLIP_CHILDREN);
    SetEscapeId(wxID_CANCEL);
    SetBorder(0);
    CreateControls();
    SetIcon(DriverIcon());

    Bind(wxEVT_WIZARD_CANCEL, &MyWizard::OnWizardCancel, this);
    Bind(wxEVT_WIZARD_HELP, &MyWizard::OnWizardHelp, this);
    Bind(wxEVT_WIZARD_BEFORE_PAGE_CHANGED, &MyWizard::OnBeforePageChanged, this);
    Bind(EVT_INSTALL_FINISHED, &MyWizard::OnRollbackFinished, this);
    Bind(wxEVT_LEFT_DOWN, &MyWizard::OnLeftDown, this);
    Bind(wxEVT_CLOSE_WINDOW, &MyWizard::OnCloseBox, this);
    Bind(wxEVT_CHAR_HOOK, &MyWizard::OnCharHook, this);
    CatchEscapeBelow(this);
    cancelButton_->Bind(wxEVT_LEFT_DOWN, &MyWizard::OnCancelButtonDown, this);
    cancelButton_->Bind(wxEVT_LEFT_UP, &MyWizard::OnCancelButtonUp, this);
    cancelButton_->Bind(wxEVT_LEAVE_WINDOW, &MyWizard::OnCancelButtonUp, this);

    SetSettingsChangedQuestion(settingsQuestion_.get());
}

MyWizard::~MyWizard()
{
    // The pages go after this body: no worker may still report to them.
    StopWorkers();
}

void MyWizard::CreateControls()
{
    CreateWizardPages(*this, pages_);
    SetTitle(FormatTranslated("Installation - %s", GetCaption()));
}

void MyWizard::DoCreateControls()
{
    // m_btnPrev serves as the mark that the controls exist; a second call would make a second set.
    if (m_btnPrev != nullptr)
        return;

    auto* mainColumn = new wxBoxSizer(wxVERTICAL);
    AddBitmapRow(mainColumn);
    mainColumn->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND);
    mainColumn->AddSpacer(FromDIP(5));

    // Tab order is creation order: Next, Cancel, Help, Back.
    m_nextLabel = _("&Next >");
    m_finishLabel = _("&Finish");
    // The ids and the m_btnNext and m_btnPrev members are what wxWizard itself uses to handle
    // clicks and to enable and relabel the buttons, so they must be kept.
    m_btnNext = new wxButton(this, wxID_FORWARD, m_nextLabel);
    cancelButton_ = new wxButton(this, wxID_CANCEL, _("&Cancel"));
    wxButton* help = nullptr;
    if (GetExtraStyle() & wxWIZARD_EX_HELPBUTTON)
        help = new wxButton(this, wxID_HELP, _("&Help"));
    m_btnPrev = new wxButton(this, wxID_BACKWARD, _("< &Back"));

    // Every button as wide as the widest label, "Finish" and "Install" included.
    wxSize buttonSize = m_btnNext->GetBestSize();
    // A button's best size follows its current label, so Next tries on each one in turn. IncTo
    // keeps the larger width and height: bests 80, 95 and 90 wide give 95.
    for (const wxString& label : {m_finishLabel, wxString(_("Install"))}) {
        m_btnNext->SetLabel(label);
        buttonSize.IncTo(m_btnNext->GetBestSize());
    }
    m_btnNext->SetLabel(m_nextLabel);
    for (wxButton* button : {m_btnNext, m_btnPrev, cancelButton_, help})
        if (button != nullptr)
            buttonSize.IncTo(button->GetBestSize());
    // A second pass, because the common size is known only after every button has been measured.
    for (wxButton* button : {m_btnNext, m_btnPrev, cancelButton_, help})
        if (button != nullptr)
            button->SetMinSize(buttonSize);

    // The bottom row: the greyed brand line on the left, the buttons on the right.
    auto* bottomRow = new wxBoxSizer(wxHORIZONTAL);
    auto* brand = new wxStaticText(this, wxID_STATIC, _("Korvane Package Wendrel"));
    brand->Disable();
    bottomRow->Add(brand, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(15));
    bottomRow->AddStretchSpacer(1);
    if (help != nullptr)
        bottomRow->Add(help, 0, wxALL, FromDIP(5));
    auto* backNext = new wxBoxSizer(wxHORIZONTAL);
    backNext->Add(m_btnPrev);
    backNext->Add(0, 0);
    backNext->Add(m_btnNext);
    bottomRow->Add(backNext, 0, wxALL, FromDIP(5));
    bottomRow->Add(cancelButton_, 0, wxALL, FromDIP(5));
    mainColumn->Add(bottomRow, 0, wxEXPAND | wxRIGHT | wxBOTTOM, FromDIP(5));

    SetSizer(mainColumn);
}

wxString MyWizard::GetCaption() const
{
    if (package_ == nullptr || package_->GetPackageName().empty())
        return _("Setup");
    return BytesToField(package_->GetPackageName());
}

bool MyWizard::Run()
{
    wxWizardPage* first = pages_[kPageIntro];
    Raise();
    SetFocus();
    const bool finished = RunWizard(first);
    StopWorkers();
    return finished;
}

// --- Pages and flow -------------------------------------------------------------------------------

wxWizardPage* MyWizard::GetPage(WizardPageSlot slot) const
{
    // An empty slot and one out of range both give null, so a caller that must tell them apart
    // compares with kNoPage itself.
    return slot >= 0 && slot < kPageCount ? pages_[slot] : nullptr;
}

WizardPageSlot MyWizard::SlotOf(const wxWizardPage* page) const
{
    // Empty slots hold null; without the test on page, a null page would match the first of them.
    for (int slot = 0; slot < kPageCount; ++slot)
        if (page != nullptr && pages_[slot] == page)
            return static_cast<WizardPageSlot>(slot);
    return kNoPage;
}

FlowFacts MyWizard::CurrentFlowFacts() const
{
    // A snapshot for one question to the flow. Without a package, the licence, notes and
    // localOffered facts keep their FlowFacts defaults.
    FlowFacts facts;
    facts.mode = context_->GetInstallMode();
    if (package_ != nullptr) {
        facts.licence = !package_->licence.name.empty();
        facts.notes = !package_->notes.name.empty();
        facts.localOffered = package_->offerLocalOrRemote;
    }
    facts.remote = context_->IsRemote();
    facts.web = context_->NeedsWebServer();
    const InstallStepFlags flags = context_->GetStepFlags();
    facts.uploaded = flags.package_uploaded;
    facts.verified = flags.product_verified;
    facts.scriptRun = flags.post_install_script;
    facts.prevSelected = prevSelected;
    facts.hereMachine = IsHereMachineChosen(pages_[kPageLocalRemote]);
    return facts;
}

bool MyWizard::ShowPage(wxWizardPage* page, bool goingForward)
{
    // Numbers each showing, even of the same page. It is raised before the base call, so a press
    // requested while the page is being shown already carries the new number.
    ++showSerial_;
    return wxWizard::ShowPage(page, goingForward);
}

void MyWizard::PressNext(wxWizardPage* from)
{
    const unsigned long serial = showSerial_;
    CallAfter([this, from, serial] { PressNextNow(from, serial); });
}

void MyWizard::PressNextNow(wxWizardPage* from, unsigned long serial)
{
    if (GetCurrentPage() != from || showSerial_ != serial || pressedSerial_ == serial || rollingBack_)
        return;
    // Cancel pressed and not yet released, or its question open: that comes first.
    if (cancelHeld_) {
        heldNext_ = [this, from, serial] { PressNextNow(from, serial); };
        return;
    }
    if (DeferIfBusy([this, from, serial] { PressNextNow(from, serial); }))
        return;
    pressedSerial_ = serial;
    ClickButton(m_btnNext);
}

void MyWizard::OnCancelButtonDown(wxMouseEvent& event)
{
    cancelHeld_ = cancelButton_->IsEnabled();
    event.Skip();
}

// The button's own click comes from the same release; a waiting Next goes after it (behind the
// question the click opens, if it opens one).
void MyWizard::OnCancelButtonUp(wxMouseEvent& event)
{
    event.Skip();
    if (!cancelHeld_)
        return;
    cancelHeld_ = false;
    CallAfter([this] {
        std::function<void()> next = std::move(heldNext_);
        heldNext_ = nullptr;
        if (next)
            next();
    });
}

void PressWizardButton(MyWizard* wizard, wxWizardPage* page)
{
    if (wizard != nullptr)
        wizard->PressNext(page);
}

void EnableWizardButtons(MyWizard* wizard, bool on)
{
    wizard->GetNextButton()->Enable(on);
    wizard->GetBackButton()->Enable(on);
    wizard->GetCancelButton()->Enable(on);
}

void MyWizard::ClickButton(wxButton* button)
{
    // wxWizard tells Next from Back by the event object, so it must be set as a real click would
    // set it.
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// Back with nowhere to go would end the wizard as if it had finished. (The page's own handler has
// run first.)
void MyWizard::OnBeforePageChanged(wxWizardEvent& event)
{
    const auto* page = dynamic_cast<const WizardFlowPage*>(event.GetPage());
    if (page != nullptr && !event.GetDirection() && page->PrevSlot() == kNoPage) {
        event.Veto();
        return;
    }
    event.Skip();
}

// --- Jobs -------------------------------------------------------------------------------------------

bool MyWizard::IsJobRunning() const
{
    // The thread count is asked as well, since a worker may still be running when both flags are
    // down.
    return installRunning_ || rollingBack_ || context_->GetThreadList().RunningCount() > 0;
}

void MyWizard::StopWorkers()
{
    if (stopped_)
        return;
    // Set first, so the destructor's call after Run does nothing.
    stopped_ = true;
    settingsQuestion_->Shutdown();
    context_->StopAllThreads();
    context_->SetProgressSink(nullptr);
    // The wizard owns this question, so the registered pointer must not outlive it. A question
    // registered by someone else stays.
    if (GetSettingsChangedQuestion() == settingsQuestion_.get())
        SetSettingsChangedQuestion(nullptr);
}

// --- Cancel, close box, Escape ------------------------------------------------------------------------

void MyWizard::OnWizardCancel(wxWizardEvent& event)
{
    // Asked, not waited for: a busy worker stops at its next check point while the question is
    // already on the screen.
    context_->RequestPauseThread();
    wxString question;
    if (rollingBack_)
        question = wxString(_("Rollback is not complete.")) + "\n" + _("If you quit now, some installation files may persist.");
    else
        question = wxString(_("Installation is not complete.")) + "\n" +
                   _("If you quit now, the application will not be installed.");
    question += "\n\n";
    question += _("Exit this program?");
    if (ShowMessage(this, question, wxYES_NO | wxICON_QUESTION) != wxID_YES) {
        context_->ResumeThread();
        event.Veto();
        return;
    }
    // The cancel before the resume: a resumed worker must not take another step, nor report an
    // error that came while the question was open, before it knows. The roll-back starts once
    // the worker has ended.
    context_->RequestCancelThread();
    context_->ResumeThread();
    if (rollingBack_) {
        event.Skip();  // the toolkit closes the wizard with wxID_CANCEL
        return;
    }
    rollingBack_ = true;
    context_->StartRollback(&rollbackSink_);
    m_btnNext->Disable();
    m_btnPrev->Disable();
    cancelButton_->Disable();
    busyCursor_.Begin();
    event.Veto();
}

void MyWizard::OnRollbackFinished(InstallFinishedEvent& event)
{
    if (event.code != StepCode::FinishedWizardRollback || !IsModal())
        return;
    InstallFinishedEvent copy(event);
    if (DeferIfBusy([this, copy]() mutable { OnRollbackFinished(copy); }))
        return;
    if (!event.ok) {
        wxString text = FormatTranslated("It was not possible to delete some files or folders\nfrom the folder '%s'.",
                                         EngineToField(context_->GetPackageFolderName()));
        text += "\n\n";
        if (event.text.empty()) {
            text += _("You may need to delete these items manually.");
            text += "\n";
        } else {
            // Cut off before its end: the target is remembered, so that a later run can finish it.
            text += event.text;
            if (package_ != nullptr) {
                ContextStateStore store(*context_, *package_);
                store->Save();
            }
        }
        ShowMessage(this, text, wxOK | wxICON_EXCLAMATION);
    }
    cancelButton_->Disable();
    EndModal(wxID_CANCEL);
}

bool MyWizard::CloseLikeAButton()
{
    if (!IsModal())
        return true;
    if (SlotOf(GetCurrentPage()) == kPageDone) {
        if (!IsJobRunning() && m_btnNext->IsEnabled()) {
            ClickButton(m_btnNext);  // Finish: the done page saves the state
            return true;
        }
        return false;
    }
    // While a job runs Cancel's own road pauses the worker and asks; nothing ends unasked.
    if (IsBoxOpen() || !cancelButton_->IsEnabled())
        return false;
    ClickButton(cancelButton_);
    return true;
}

void MyWizard::OnCloseBox(wxCloseEvent& event)
{
    if (!CloseLikeAButton()) {
        if (event.CanVeto())
            event.Veto();
        wxBell();
        return;
    }
    if (event.CanVeto())
        event.Veto();  // the button's road decides whether and when the wizard ends
}

// A key hook event climbs from the focused window to the top-level window but stops at a window
// with wxWS_EX_BLOCK_EVENTS, so each of those hands Escape to the wizard itself.
void MyWizard::CatchEscapeBelow(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (child->GetExtraStyle() & wxWS_EX_BLOCK_EVENTS)
            child->Bind(wxEVT_CHAR_HOOK, &MyWizard::OnCharHook, this);
        CatchEscapeBelow(child);
    }
}

void MyWizard::OnCharHook(wxKeyEvent& event)
{
    // Escape is not skipped, or the dialog's own handling could press Cancel a second time.
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    if (!CloseLikeAButton())
        wxBell();
}

// --- Help, log folder -------------------------------------------------------------------------------

void MyWizard::OnWizardHelp(wxWizardEvent& event)
{
    const WizardPageSlot slot = SlotOf(GetCurrentPage());
    // Help topics count from 1, slots from 0: slot 0 asks for topic 1.
    if (slot != kNoPage)
        ShellOpen(WxToBytes(context_->GetHelpUrl(slot + 1)));
    event.Skip();
}

void MyWizard::OnLeftDown(wxMouseEvent& event)
{
    // Mouse events do not travel up from child windows, so only a click on the wizard's own
    // surface gets here.
    if (event.ControlDown() && event.ShiftDown())
        OpenLogFolder();
    event.Skip();
}

// The appended "../" names the parent folder only if the temporary folder's path ends with a
// separator.
void MyWizard::OpenLogFolder() { ShellOpen(WxToBytes(context_->GetTempFolder()) + "../"); }

// --- Boxes --------------------------------------------------------------------------------------------

MyWizard::BoxScope::BoxScope(MyWizard& wizard) : wizard_(wizard)
{
    ++wizard_.openBoxes_;
    // The box takes the pointer: a hold on Cancel ends here, and a Next that waited for it waits
    // for the box instead.
    wizard_.cancelHeld_ = false;
    if (wizard_.heldNext_) {
        wizard_.deferred_.push_back(std::move(wizard_.heldNext_));
        wizard_.heldNext_ = nullptr;
    }
}

MyWizard::BoxScope::~BoxScope()
{
    // Boxes can nest, so only the last one to close starts the waiting work. CallAfter delays it
    // until the code that opened the box has received its answer.
    if (--wizard_.openBoxes_ == 0 && !wizard_.deferred_.empty())
        wizard_.CallAfter(&MyWizard::RunDeferred);
}

int MyWizard::ShowMessage(wxWindow* parent, const wxString& text, long style, const wxString& caption)
{
    BoxScope scope(*this);
    wxMessageDialog box(parent != nullptr ? parent : this, ScreenfulForBox(text, context_),
                        caption.empty() ? GetCaption() : caption, style);
    return box.ShowModal();
}

bool MyWizard::DeferIfBusy(std::function<void()> action)
{
    // With no box open, an action still queues behind earlier ones to keep their order.
    // runningDeferred_ lifts this for the action being run: with A running and B waiting, A would
    // otherwise be put behind B instead of doing its work.
    if (!IsBoxOpen() && (deferred_.empty() || runningDeferred_))
        return false;
    deferred_.push_back(std::move(action));
    return true;
}

void MyWizard::Defer(std::function<void()> action)
{
    // Passed as a copy, so the action is still intact for the direct call.
    if (!DeferIfBusy(action))
        action();
}

void MyWizard::RunDeferred()
{
    runningDeferred_ = true;
    // Tested again on each turn, as an action may leave a box open or add to the queue; what
    // remains waits for the next close.
    while (!IsBoxOpen() && !deferred_.empty()) {
        std::function<void()> action = std::move(deferred_.front());
        // Removed before it runs, so a nested call from inside the action cannot run it twice.
        deferred_.pop_front();
        action();
    }
    runningDeferred_ = false;
}

// --- Error dialog and report --------------------------------------------------------------------------

bool MyWizard::ShowErrorDialog(const InstallQueryEvent& event, const std::function<void(bool)>& answered)
{
    return ShowInstallErrorDialog(*this, event, answered);
}

bool MyWizard::SendErrorReport(const wxString& text) { return SendInstallErrorReport(*this, text); }
