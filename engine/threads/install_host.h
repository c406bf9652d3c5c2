#pragma once
// What an install worker needs from its installer context. CInstallerContext implements it; the
// tests implement it with a small recorder. Every operation may be called on a worker thread.
#include <wx/string.h>

#include "engine/context/install_step_flags.h"
#include "transfer/install_sinks.h"

class CInstallThread;

class InstallHost {
public:
    virtual ~InstallHost() = default;

    // One installer log line (the text ends with "\n"; never a password).
    virtual void Log(const wxString& text) = 0;
    // The window's registered sink, or nullptr. Registered before a job starts and not changed
    // while it runs, so workers read it without a lock.
    virtual InstallProgressSink* GetProgressSink() = 0;
    // A copy of the context's stage flags (taken once by a worker at its start).
    virtual InstallStepFlags GetStepFlags() = 0;
    // Payload archive kind: 0 not recognised, 1 tar.gz, 2 zip.
    virtual int GetArchiveKind() = 0;
    // Folder named in the URL test's failure texts: the package folder name or, when that is
    // empty, the work folder path without escaping.
    virtual wxString GetUrlTestFolder() = 0;
    // Web host of an InstallTarget built from the context (never holds a login).
    virtual wxString GetWebHost() = 0;
    // True when the package asks for the post-install script after the configuration is saved.
    virtual bool RunsScriptAfterSave() = 0;
    // A worker leaves the running list as it ends (the context forwards to its InstallThreadList).
    virtual void RemoveThread(CInstallThread* thread) = 0;

    // Reports on the registered sink; nothing without one. ReportError always returns true.
    virtual bool ReportError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex)
    {
        if (InstallProgressSink* sink = GetProgressSink())
            sink->OnError(code, text, offerReport, askRetry, helpIndex);
        return true;
    }
    virtual void ReportStep(int code)
    {
        if (InstallProgressSink* sink = GetProgressSink())
            sink->OnStep(code);
    }
    virtual void ReportFinished(int code, const wxString& text)
    {
        if (InstallProgressSink* sink = GetProgressSink())
            sink->OnFinished(code, text);
    }
};
