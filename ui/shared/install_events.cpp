#include "ui/shared/install_events.h"

wxDEFINE_EVENT(EVT_INSTALL_PROGRESS, InstallProgressEvent);
wxDEFINE_EVENT(EVT_INSTALL_QUERY, InstallQueryEvent);
wxDEFINE_EVENT(EVT_INSTALL_FINISHED, InstallFinishedEvent);
wxDEFINE_EVENT(EVT_INSTALL_STEP, InstallStepEvent);

InstallProgressEvent::InstallProgressEvent() : wxEvent(kInstallProgressEventId, EVT_INSTALL_PROGRESS) {}

InstallProgressEvent::InstallProgressEvent(const InstallProgressEvent& other)
    : wxEvent(other),
      kind(other.kind),
      fileDone(other.fileDone),
      overallDone(other.overallDone),
      runDone(other.runDone),
      fileTotal(other.fileTotal),
      overallTotal(other.overallTotal),
      itemName(other.itemName.Clone()),
      fileNo(other.fileNo),
      fileCount(other.fileCount)
{
}

InstallQueryEvent::InstallQueryEvent(int code_, int helpIndex_, const wxString& text_)
    : wxEvent(kInstallQueryEventId, EVT_INSTALL_QUERY), code(code_), helpIndex(helpIndex_), text(text_.Clone())
{
}

InstallQueryEvent::InstallQueryEvent(const InstallQueryEvent& other)
    : wxEvent(other),
      code(other.code),
      helpIndex(other.helpIndex),
      text(other.text.Clone()),
      offerReport(other.offerReport),
      askRetry(other.askRetry),
      worker(other.worker)
{
}

InstallFinishedEvent::InstallFinishedEvent(int code_, const wxString& text_, bool ok_)
    : wxEvent(kInstallFinishedEventId, EVT_INSTALL_FINISHED), ok(ok_), code(code_), text(text_.Clone())
{
}

InstallFinishedEvent::InstallFinishedEvent(const InstallFinishedEvent& other)
    : wxEvent(other), ok(other.ok), code(other.code), text(other.text.Clone())
{
}

InstallStepEvent::InstallStepEvent(int code_) : wxEvent(kInstallStepEventId, EVT_INSTALL_STEP), code(code_) {}

void PostInstallStep(wxEvtHandler* target, int code)
{
    if (target != nullptr)
        wxQueueEvent(target, new InstallStepEvent(code));
}

void PostInstallFinished(wxEvtHandler* target, int code, const wxString& text, bool ok)
{
    if (target != nullptr)
        wxQueueEvent(target, new InstallFinishedEvent(code, text, ok));
}

void PostInstallQuery(wxEvtHandler* target, int code, int helpIndex, const wxString& text, bool offerReport,
                      bool askRetry, std::shared_ptr<PausableThread> worker)
{
    if (target == nullptr)
        return;
    auto* event = new InstallQueryEvent(code, helpIndex, text);
    event->offerReport = offerReport;
    event->askRetry = askRetry;
    event->worker = std::move(worker);
    wxQueueEvent(target, event);
}

bool EventProgressSink::OnStep(int code)
{
    if (reports_ & kSteps)
        PostInstallStep(target_, code);
    return true;
}

InstallProgressEvent* NewInstallProgress(int kind, long long fileDone, long long overallDone, long long fileTotal,
                                         long long overallTotal, long long runDone, const wxString& itemName,
                                         int fileNo, int fileCount)
{
    auto* event = new InstallProgressEvent();
    event->kind = kind;
    event->fileDone = fileDone;
    event->overallDone = overallDone;
    event->runDone = runDone;
    event->fileTotal = fileTotal;
    event->overallTotal = overallTotal;
    event->itemName = itemName.Clone();
    event->fileNo = fileNo;
    event->fileCount = fileCount;
    return event;
}

bool EventProgressSink::OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal,
                                   long long overallTotal, long long runDone, const wxString& itemName, int fileNo,
                                   int fileCount)
{
    if ((reports_ & kProgress) && target_ != nullptr)
        wxQueueEvent(target_, NewInstallProgress(kind, fileDone, overallDone, fileTotal, overallTotal, runDone,
                                                 itemName, fileNo, fileCount));
    return true;
}

bool EventProgressSink::OnFinished(int code, const wxString& text)
{
    if (reports_ & kFinished)
        PostInstallFinished(target_, code, text);
    return true;
}

void EventProgressSink::OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex)
{
    if (reports_ & kErrors)
        PostInstallQuery(target_, code, helpIndex, text, offerReport, askRetry);
}
