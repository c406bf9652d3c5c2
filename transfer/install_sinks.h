#pragma once
// Listener interfaces through which install jobs report to the windows. Every operation is
// called on a worker thread: an implementation posts an event to its window and returns at once,
// and never touches a window in the call.
#include <wx/string.h>

// Steps, progress, results, errors and questions of a job. The engine ignores the returned values.
class InstallProgressSink {
public:
    virtual ~InstallProgressSink() = default;
    // A step of the running job begins.
    virtual bool OnStep(int code) = 0;
    // Bytes of the current item done and its size, bytes of the whole job done and its size, bytes
    // done that were really sent in this run (for the rate), the item's name, number and count.
    virtual bool OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal,
                            long long overallTotal, long long runDone, const wxString& itemName, int fileNo,
                            int fileCount) = 0;
    // A job or a phase ended well; text is often "".
    virtual bool OnFinished(int code, const wxString& text) = 0;
    // An error, a message or a question. askRetry marks a question: the worker then waits until
    // the window answers through AnswerThreads. helpIndex -1 means no help page.
    virtual void OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex) = 0;
};

// The FTP check and the URL test.
class ServerCheckSink {
public:
    virtual ~ServerCheckSink() = default;
    virtual void OnCheckStep(int code) = 0;
    virtual void OnCheckResult(bool ok) = 0;
    // An FTP reply code, a transfer result and a text (which may be a "CAPS:" reply).
    virtual void OnCheckFailed(int replyCode, int transferCode, const wxString& text) = 0;
    // The package itself can never install (its payload is damaged): nothing the user sets on the
    // page helps. A failure like any other unless the sink tells it apart.
    virtual void OnPackageDamaged(const wxString& text) { OnCheckFailed(0, 0, text); }
    virtual void OnUtilityFilesUploaded() = 0;
};

// End of a roll-back, told by the roll-back worker as it ends; note: why it stopped before its
// end, for the user ("" when it did not).
class RollbackDoneSink {
public:
    virtual ~RollbackDoneSink() = default;
    virtual void OnRollbackDone(bool ok, const wxString& note) = 0;
};

// The installer context's faces; each forwards to the context's registered InstallProgressSink.
// Local extraction: OnStep(2), OnProgress(2, ...), OnFinished(2, "").
class ExtractProgressSink {
public:
    virtual ~ExtractProgressSink() = default;
    virtual void OnExtractStart() = 0;
    // Always true.
    virtual bool OnExtractProgress(long long fileDone, long long overallDone, long long fileTotal,
                                   long long overallTotal, const wxString& itemName, int fileNo, int fileCount) = 0;
    virtual void OnExtractDone() = 0;
};

// Roll-back deletion passes (code 3 remote, 4 local).
class DeleteProgressSink {
public:
    virtual ~DeleteProgressSink() = default;
    virtual void OnDeleteStep(int code) = 0;
    virtual void OnDeleteProgress(int code, int done, int total, const wxString& itemName, int fileNo,
                                  int fileCount) = 0;
};

// The permission pass (code 160).
class ChmodProgressSink {
public:
    virtual ~ChmodProgressSink() = default;
    virtual void OnChmodStep(int code) = 0;
    virtual void OnChmodProgress(int code, const wxString& itemName, int done, int total) = 0;
};
