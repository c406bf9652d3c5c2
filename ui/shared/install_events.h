#pragma once
// The notification events that carry worker reports to the windows, and the sinks that turn
// listener calls into them.
//
// A worker never touches a window: each listener call builds one event, queues it on its window
// with wxQueueEvent and returns. The window handles it later on the main thread, in the order of
// the reports. Every class has an event type of its own (bind with the EVT_INSTALL_* types, so no
// handler ever casts), keeps the id that names its kind (5000 to 5003), and deep-copies its texts
// both when it is made and when it is cloned, so nothing of the worker's strings is shared with
// the main thread.
#include <cstdint>
#include <memory>
#include <wx/event.h>
#include <wx/string.h>

#include "transfer/install_sinks.h"

class PausableThread;

enum InstallEventId {
    kInstallProgressEventId = 5000,
    kInstallQueryEventId = 5001,
    kInstallFinishedEventId = 5002,
    kInstallStepEventId = 5003
};

// Progress of a transfer, extraction or deletion (InstallProgressSink::OnProgress), its byte
// counts 64-bit all the way from the job.
class InstallProgressEvent : public wxEvent {
public:
    InstallProgressEvent();
    InstallProgressEvent(const InstallProgressEvent& other);
    wxEvent* Clone() const override { return new InstallProgressEvent(*this); }

    int kind = 0;
    int64_t fileDone = 0;
    int64_t overallDone = 0;
    int64_t runDone = 0;
    int64_t fileTotal = 0;
    int64_t overallTotal = 0;
    wxString itemName;
    int fileNo = 0;
    int fileCount = 0;
};

// An error, a question for the user (askRetry: the worker waits for the answer) or a plain
// message (code 0, helpIndex -1).
class InstallQueryEvent : public wxEvent {
public:
    InstallQueryEvent(int code, int helpIndex, const wxString& text);
    InstallQueryEvent(const InstallQueryEvent& other);
    wxEvent* Clone() const override { return new InstallQueryEvent(*this); }

    int code = 0;
    int helpIndex = -1;
    wxString text;
    bool offerReport = false;
    bool askRetry = false;
    // The worker that reported, when the sink knows it: a window asks it whether it was
    // cancelled meanwhile (the report then needs no answer).
    std::shared_ptr<PausableThread> worker;
};

// A job or a phase has ended; ok is false only for a roll-back that left items behind.
class InstallFinishedEvent : public wxEvent {
public:
    InstallFinishedEvent(int code, const wxString& text, bool ok = true);
    InstallFinishedEvent(const InstallFinishedEvent& other);
    wxEvent* Clone() const override { return new InstallFinishedEvent(*this); }

    bool ok = true;
    int code = 0;
    wxString text;
};

// A step of the running job has begun.
class InstallStepEvent : public wxEvent {
public:
    explicit InstallStepEvent(int code);
    wxEvent* Clone() const override { return new InstallStepEvent(*this); }

    int code = 0;
};

wxDECLARE_EVENT(EVT_INSTALL_PROGRESS, InstallProgressEvent);
wxDECLARE_EVENT(EVT_INSTALL_QUERY, InstallQueryEvent);
wxDECLARE_EVENT(EVT_INSTALL_FINISHED, InstallFinishedEvent);
wxDECLARE_EVENT(EVT_INSTALL_STEP, InstallStepEvent);

// Queue one event on the target (from any thread). The target must outlive every worker that
// may post to it: windows stop and join their workers before they go.
void PostInstallStep(wxEvtHandler* target, int code);
void PostInstallFinished(wxEvtHandler* target, int code, const wxString& text, bool ok = true);
void PostInstallQuery(wxEvtHandler* target, int code, int helpIndex, const wxString& text,
                      bool offerReport = false, bool askRetry = false,
                      std::shared_ptr<PausableThread> worker = std::shared_ptr<PausableThread>());
// A progress event of the OnProgress arguments (the caller queues it).
InstallProgressEvent* NewInstallProgress(int kind, long long fileDone, long long overallDone, long long fileTotal,
                                         long long overallTotal, long long runDone, const wxString& itemName,
                                         int fileNo, int fileCount);

// An InstallProgressSink that posts the reports it is asked to forward and drops the others
// (the dropped ones still return true).
class EventProgressSink : public InstallProgressSink {
public:
    enum Reports { kSteps = 1, kProgress = 2, kFinished = 4, kErrors = 8, kAll = 15 };
    explicit EventProgressSink(wxEvtHandler* target, int reports = kAll) : target_(target), reports_(reports) {}

    bool OnStep(int code) override;
    bool OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal, long long overallTotal,
                    long long runDone, const wxString& itemName, int fileNo, int fileCount) override;
    bool OnFinished(int code, const wxString& text) override;
    void OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex) override;

private:
    wxEvtHandler* target_;
    int reports_;
};

// A RollbackDoneSink that posts a finished event with its own code, the roll-back's result and its
// note as the text.
class EventRollbackSink : public RollbackDoneSink {
public:
    EventRollbackSink(wxEvtHandler* target, int code) : target_(target), code_(code) {}
    void OnRollbackDone(bool ok, const wxString& note) override { PostInstallFinished(target_, code_, note, ok); }

private:
    wxEvtHandler* target_;
    int code_;
};
