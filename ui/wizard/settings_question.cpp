#include "ui/wizard/settings_question.h"

#include <memory>
#include <wx/app.h>
#include <wx/msgdlg.h>

#include "engine/context/installer_context.h"
#include "engine/threads/install_thread.h"
#include "engine/threads/install_thread_list.h"
#include "ui/shared/field_text.h"
#include "ui/wizard/my_wizard.h"

namespace {

const int kAnswerYes = 1;
const int kAnswerNo = 0;

// The wizard that is running, for the box's parent and the one-box-at-a-time rule.
MyWizard* RunningWizard()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* wizard = dynamic_cast<MyWizard*>(window))
            if (wizard->IsModal())
                return wizard;
    return nullptr;
}

void AskOnMainThread(std::shared_ptr<CInstallThread> worker, wxString text, wxString caption,
                     std::shared_ptr<std::atomic<bool>> shutDown)
{
    if (worker->IsCancelled() || !worker->IsWaitingForAnswer() || shutDown->load()) {
        worker->SetAnswer(kAnswerNo);
        return;
    }
    MyWizard* wizard = RunningWizard();
    if (wizard == nullptr) {
        worker->SetAnswer(kAnswerNo);
        return;
    }
    wizard->Defer([wizard, worker, text, caption] {
        // Tested again because Defer may hold this back until another box closes, and the worker
        // can be cancelled meanwhile.
        if (worker->IsCancelled() || !worker->IsWaitingForAnswer()) {
            worker->SetAnswer(kAnswerNo);
            return;
        }
        const int answer = wizard->ShowMessage(wizard, text, wxYES_NO | wxICON_QUESTION, EngineToField(caption));
        worker->SetAnswer(answer == wxID_YES ? kAnswerYes : kAnswerNo);
    });
}

} // namespace

bool WindowSettingsQuestion::AskDeleteEarlierFiles(const wxString& text, const wxString& caption)
{
    if (shutDown_->load() || wxTheApp == nullptr)
        return false;
    std::shared_ptr<CInstallThread> worker = context_.GetThreadList().Newest();
    if (!worker || !worker->IsOwnThread())
        return false;  // only the worker that runs the job can wait for the answer
    // Comes before the call is queued: the main thread may run it at once, and gives No to a
    // worker not waiting for an answer.
    worker->BeginQuestion();
    std::shared_ptr<std::atomic<bool>> shutDown = shutDown_;
    // Clone makes separate character buffers, so the two threads share no string data.
    wxString textCopy = text.Clone();
    wxString captionCopy = caption.Clone();
    wxTheApp->CallAfter([worker, textCopy, captionCopy, shutDown] {
        AskOnMainThread(worker, textCopy, captionCopy, shutDown);
    });
    return worker->WaitForAnswer() == kAnswerYes;
}
