#pragma once
// The window's side of an install job for engine tests: a recording InstallProgressSink that
// the test registers on its context. It answers the worker's questions from a thread of its own
// (as a window answers on the main thread), can start an action, such as a cancel, once a
// progress report passes a mark, and lets the test wait for a report.
//
//   rig::JobSink sink(context);                 // registers itself; unregisters when it goes
//   sink.answers = {0, 2};                      // retry the first question, give up the second
//   sink.ActAt(1, 100000, [&] { context.CancelThread(); });
//   context.StartUpload();
//   ASSERT_TRUE(sink.WaitForFinishOrError(1, 60000));
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transfer/install_sinks.h"

class CInstallerContext;

namespace rig {

struct JobCall {
    std::string kind;  // "step", "progress", "finished", "error"
    int code = 0;
    std::string text;  // finished / error text, progress item name
    bool offerReport = false;
    bool askRetry = false;
    int helpIndex = -1;
    long long fileDone = 0, overallDone = 0, fileTotal = 0, overallTotal = 0, runDone = 0;
    int fileNo = 0, fileCount = 0;
    double seconds = 0;  // when it came, on a steady clock

    // "step 5", "finished 5 text", "error 5 report,question,-1 text", "progress 5 12/40"
    std::string Line() const;
};

class JobSink : public InstallProgressSink {
public:
    explicit JobSink(CInstallerContext& context);
    ~JobSink() override;
    JobSink(const JobSink&) = delete;
    JobSink& operator=(const JobSink&) = delete;

    // Answers to the worker's questions, in order; 2 (give up) once they run out.
    std::deque<int> answers;
    // Runs on the answering thread before each answer (a window's user fixing something first).
    std::function<void(const JobCall&)> beforeAnswer;

    // Once a progress report of this kind reaches overallDone >= mark, action runs once on a
    // thread of its own. The reporting thread goes on at once, or, with holdUntilCancelled, only
    // once the context's newest worker is cancelled (bounded), so nothing more happens between
    // the mark and a cancel that the action requests.
    void ActAt(int kind, long long mark, std::function<void()> action, bool holdUntilCancelled = false);
    // The same for the first progress report that `when` accepts.
    void ActWhen(std::function<bool(const JobCall&)> when, std::function<void()> action,
                 bool holdUntilCancelled = false);

    bool OnStep(int code) override;
    bool OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal, long long overallTotal,
                    long long runDone, const wxString& itemName, int fileNo, int fileCount) override;
    bool OnFinished(int code, const wxString& text) override;
    void OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex) override;

    std::vector<JobCall> Calls();
    // The calls without progress reports, as lines.
    std::vector<std::string> Lines();
    std::vector<JobCall> Progress(int kind);
    std::vector<JobCall> Errors();
    void Clear();

    // Waits until a call of this kind and code arrived.
    bool WaitFor(const std::string& kind, int code, int milliseconds);
    // Waits until finished(code) or any error that is not a question arrived.
    bool WaitForFinishOrError(int code, int milliseconds);
    // Waits until no worker of the context runs any more.
    bool WaitForIdle(int milliseconds);

private:
    void Add(const JobCall& call);
    void Spawn(std::function<void()> action);

    CInstallerContext& context_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<JobCall> calls_;
    std::vector<std::thread> helpers_;
    std::function<bool(const JobCall&)> when_;
    std::function<void()> action_;
    bool hold_ = false;
};

// The roll-back's end report.
class RollbackResult : public RollbackDoneSink {
public:
    void OnRollbackDone(bool ok, const wxString& note) override;
    // -1 until the report came; then 1 (ok) or 0.
    int Wait(int milliseconds);
    // The report's note (after Wait).
    std::string Note();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int result_ = -1;
    std::string note_;
};

}  // namespace rig
