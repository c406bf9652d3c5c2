/*
 * Asks the user about an install error and, if they agree, sends a report of it.
 * ShowInstallErrorDialog builds the text, runs CErrorDlg modally, hands the answer to waiting
 * threads and the callback, and only then calls SendInstallErrorReport. That function collects
 * contact details, posts the report from a worker thread under BusyBox and tells the user how it
 * went. A process-wide flag links separate errors, so that a later one no longer carries the
 * offer.
 */
#include "ui/dialogs/error_dialog.h"

#include <atomic>
#include <memory>
#include <thread>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "engine/context/help_and_report.h"
#include "engine/context/installer_context.h"
#include "package/installer_log.h"
#include "package/text_bytes.h"
#include "ui/dialogs/contact_details_dialog.h"
#include "ui/shared/box_text.h"
#include "ui/shared/driver_icon.h"
#include "ui/shared/field_text.h"
#include "ui/shared/install_events.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(CErrorDlg, wxDialog);

namespace {

const int kDialogId = 10075;
const int kViewLogId = 10076;
const int kOkId = 10077;
const int kSendBoxId = 10078;
const int kCancelId = 10079;

// Set before the dialog opens and not cleared here, so a declined or failed report uses up the
// offer too. It is a plain bool, so it belongs to the thread that shows the dialogs.
bool g_reportOffered = false;

// A small modal box that stays while work runs on a thread of its own: a moving bar and Cancel.
// Cancel (or the close box, or Escape) raises the work's cancel flag; the box closes when the work
// has ended, so the thread is always joined and the main thread never waits on it.
class BusyBox : public wxDialog {
public:
    // timer_ takes this window as its owner, which is what brings its ticks to the wxEVT_TIMER
    // handler bound below.
    BusyBox(wxWindow* parent, const wxString& caption, const wxString& message)
        : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX), timer_(this)
    {
        auto* column = new wxBoxSizer(wxVERTICAL);
        SetSizer(column);
        column->Add(new wxStaticText(this, wxID_STATIC, message), 0, wxALL, FromDIP(10));
        // The range of 100 shows no progress: OnTick only pulses the gauge, which puts it in
        // indeterminate mode.
        gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, FromDIP(wxSize(260, 16)));
        column->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(10));
        cancel_ = new wxButton(this, wxID_CANCEL, _("Cancel"));
        column->Add(cancel_, 0, wxALIGN_RIGHT | wxALL, FromDIP(10));
        SetEscapeId(wxID_CANCEL);
        Fit();
        Centre();
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RequestCancel(); }, wxID_CANCEL);
        // The event is neither skipped nor answered with EndModal, so the close box only raises
        // the flag and the window stays up until OnTick sees the work done.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { RequestCancel(); });
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); });
    }

    // Runs work(cancel) on a thread while the box shows; its result, or false when cancelled.
    bool Run(std::function<bool(const std::atomic<bool>&)> work)
    {
        // state_ must be set before ShowModal, because RequestCancel and OnTick use it without a
        // null check.
        auto state = std::make_shared<State>();
        state_ = state;
        std::thread worker([state, work] {
            // result is a plain bool: it is written before done is raised and read by Run only
            // after the join. work must not let an exception out, since one leaving a thread
            // function calls std::terminate.
            state->result = work(state->cancel);
            state->done = true;
        });
        // ShowModal's event loop delivers these ticks, so the box notices the end of the work
        // within about 50 ms.
        timer_.Start(50);
        ShowModal();
        timer_.Stop();
        worker.join();  // done already: the box closes only after the work has ended
        // Cancel wins over success: if the flag was raised just before the work returned true, Run
        // still answers false.
        return !state->cancel && state->result;
    }

    // Tells a cancelled run from a failed one, as Run returns false for both. Before the first Run
    // there is no state and the answer is false.
    bool WasCancelled() const { return state_ && state_->cancel; }

private:
    // cancel travels from the box to the worker; done and result travel back.
    struct State {
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        bool result = false;
    };

    void RequestCancel()
    {
        state_->cancel = true;
        cancel_->Disable();
    }

    void OnTick()
    {
        // The worker never calls EndModal itself: it only raises done, and this tick ends the box
        // on the main thread.
        if (state_->done) {
            EndModal(state_->cancel ? wxID_CANCEL : wxID_OK);
            return;
        }
        gauge_->Pulse();
    }

    wxTimer timer_;
    wxGauge* gauge_ = nullptr;
    wxButton* cancel_ = nullptr;
    std::shared_ptr<State> state_;
};

} // namespace

CErrorDlg::CErrorDlg(wxWindow* parent, CInstallerContext* context, bool offerReport, bool askRetry,
                     const wxString& text, int helpIndex, const wxString& caption, const wxPoint& position,
                     const wxSize& size, long style)
    : sendLog_(offerReport),
      offerReport_(offerReport),
      askRetry_(askRetry),
      text_(text),
      helpIndex_(helpIndex),
      context_(context)
{
    // Command events of the controls stop at this dialog instead of climbing to its parent.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, kDialogId, caption, position, size, style);
    SetIcon(DriverIcon());
    CreateControls();
    SetAffirmativeId(kOkId);
    SetEscapeId(wxID_NONE);  // Escape is the close box's road (OnCharHook)
    // Runs after CreateControls has hidden what does not apply, so hidden controls take no room.
    // Fit and Centre then override the size and position passed in.
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre();
}

void CErrorDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 1, wxEXPAND | wxALL, FromDIP(5));
    auto* column = new wxBoxSizer(wxVERTICAL);
    row->Add(column, 1, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(10));
    message_ = new wxStaticText(this, wxID_STATIC, _("Error Text"));
    message_->SetLabel(text_);
    column->Add(message_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(5));

    sendBox_ = new wxCheckBox(this, kSendBoxId, _("Send log of error (no sensitive information transferred)"));
    sendBox_->SetValue(true);
    top->Add(sendBox_, 0, wxLEFT, FromDIP(10));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(5));
    viewLog_ = new wxButton(this, kViewLogId, _("View Log"));
    buttons->Add(viewLog_, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(5));
    buttons->AddStretchSpacer(1);
    ok_ = new wxButton(this, kOkId, askRetry_ ? wxString("Retry") : wxString(_("OK")));
    buttons->Add(ok_, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(5));
    buttons->AddStretchSpacer(1);
    cancel_ = new wxButton(this, kCancelId, _("Cancel"));
    buttons->Add(cancel_, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(5));

    // Each control is created in every case and merely hidden here, so the handlers can read
    // sendBox_ without a null check. A plain error with no offer shows OK alone.
    if (!offerReport_) {
        sendBox_->SetValue(false);
        sendBox_->Hide();
        viewLog_->Hide();
    }
    if (!askRetry_)
        cancel_->Hide();
    ok_->SetDefault();
    ok_->SetFocus();

    Bind(wxEVT_BUTTON, &CErrorDlg::OnViewLogClick, this, kViewLogId);
    Bind(wxEVT_BUTTON, &CErrorDlg::OnOkClick, this, kOkId);
    Bind(wxEVT_BUTTON, &CErrorDlg::OnCancelClick, this, kCancelId);
    Bind(wxEVT_CLOSE_WINDOW, &CErrorDlg::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &CErrorDlg::OnCharHook, this);
}

void CErrorDlg::OnViewLogClick(wxCommandEvent& event)
{
    // Without a context the click does nothing; either way the dialog stays open for its answer.
    if (context_ != nullptr)
        context_->GetLog().ShowCopy();
    event.Skip();
}

void CErrorDlg::OnOkClick(wxCommandEvent&)
{
    // Stored before the modal loop ends, so GetSendLog needs no control afterwards. The
    // offerReport_ test keeps the answer false for a hidden box.
    sendLog_ = offerReport_ && sendBox_->GetValue();
    EndModal(wxID_OK);
}

void CErrorDlg::OnCancelClick(wxCommandEvent&)
{
    sendLog_ = offerReport_ && sendBox_->GetValue();
    EndModal(wxID_CANCEL);
}

// The close box and Escape are Cancel: a question counts as given up, and an offered report
// goes as its box says.
void CErrorDlg::GiveUp()
{
    sendLog_ = offerReport_ && sendBox_->GetValue();
    EndModal(wxID_CANCEL);
}

void CErrorDlg::OnClose(wxCloseEvent&) { GiveUp(); }

void CErrorDlg::OnCharHook(wxKeyEvent& event)
{
    // The hook sees keys before the focused control does; skipping the others keeps Tab, Enter and
    // Space working.
    if (event.GetKeyCode() == WXK_ESCAPE)
        GiveUp();
    else
        event.Skip();
}

bool ShowInstallErrorDialog(MyWizard& wizard, const InstallQueryEvent& event,
                            const std::function<void(bool givenUp)>& answered)
{
    CInstallerContext* context = wizard.GetContext();
    const bool offer = event.offerReport && !g_reportOffered;
    wxString message = ScreenfulForBox(event.text, context);
    if (offer) {
        g_reportOffered = true;
        message += "\n\n";
        message += _("Would you like to send a log of this setup procedure\nto the provider of this installer in order "
                     "to report this event?");
    }
    message += "\n";

    bool cancelled;
    bool sendLog;
    {
        // The block destroys the dialog before any thread is answered, so both results are copied
        // out of it first.
        MyWizard::BoxScope box(wizard);
        CErrorDlg dialog(&wizard, context, offer, event.askRetry, message, event.helpIndex, wizard.GetCaption());
        cancelled = dialog.ShowModal() == wxID_CANCEL;
        sendLog = dialog.GetSendLog();
    }
    // The answer first: a worker that asked goes on (or gives up) while the report is sent.
    const bool givenUp = !event.askRetry || cancelled;
    // Threads are answered only when the event asked: 2 after Cancel, 0 after Retry.
    if (event.askRetry)
        context->AnswerThreads(cancelled ? 2 : 0);
    if (answered)
        answered(givenUp);
    // The report gets the event's own text, without the offer that was appended to message.
    if (offer && sendLog)
        SendInstallErrorReport(wizard, event.text);
    return givenUp;
}

// True only when the report was delivered. Dismissing the contact dialog and cancelling the
// transfer return false silently; a failed delivery explains itself first.
bool SendInstallErrorReport(MyWizard& wizard, const wxString& text)
{
    CInstallerContext* context = wizard.GetContext();
    ContactDetails contact;
    {
        MyWizard::BoxScope box(wizard);
        CContactDetailsDlg dialog(&wizard, 10052, _("Setup"), wxDefaultPosition, wxSize(400, 230),
                                  wxDEFAULT_DIALOG_STYLE);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        contact.name = dialog.name;
        contact.email = dialog.email;
        contact.telephone = dialog.telephone;
    }

    bool delivered;
    bool cancelled;
    {
        MyWizard::BoxScope box(wizard);
        BusyBox busy(&wizard, wizard.GetCaption(), _("Sending the error report..."));
        // Clone gives the worker thread a string that shares no buffer with the caller's.
        const wxString message = text.Clone();
        // context is captured as a raw pointer, which holds because Run joins the thread before it
        // returns.
        delivered = busy.Run([context, message, contact](const std::atomic<bool>& cancel) {
            return context->SendErrorReportToEndpoints(message, contact, nullptr, &cancel);
        });
        cancelled = busy.WasCancelled();
    }
    if (cancelled)
        return false;  // the user stopped it: nothing more to say
    if (delivered) {
        wizard.ShowMessage(&wizard, _("The report was sent successfully."), wxOK | wxICON_INFORMATION);
        return true;
    }

    const wxFileName logFile(EngineToField(context->GetLogPath()));
    wxString failure = FormatTranslated("There was a problem sending the error report to:\n%s",
                                        EngineToField(PrimaryReportEndpointSetting()));
    failure += "\n\n";
    failure += FormatTranslated("This application will now open the file manager to show the folder\ncontaining the log "
                                "file '%s'\n\n",
                                logFile.GetFullName());
    failure += FormatTranslated("Please e-mail this file to %s.", EngineToField(SupportEmailSetting()));
    wizard.ShowMessage(&wizard, failure, wxOK | wxICON_EXCLAMATION);
    // Comes after the message box has closed, so the user has read why a folder opens.
    wizard.OpenLogFolder();
    return false;
}
