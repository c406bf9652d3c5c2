#include "tests/rig/job_sink.h"

#include <chrono>

#include "engine/context/installer_context.h"
#include "engine/threads/install_thread_list.h"
#include "package/text_bytes.h"

namespace rig {

std::string JobCall::Line() const
{
    if (kind == "step")
        return "step " + std::to_string(code);
    if (kind == "progress")
        return "progress " + std::to_string(code) + " " + std::to_string(overallDone) + "/" + std::to_string(overallTotal);
    if (kind == "finished")
        return "finished " + std::to_string(code) + " " + text;
    // Errors take this last form, for example "error 5 -,question,-1 text" when a retry is asked
    // but no report is offered.
    return "error " + std::to_string(code) + " " + (offerReport ? "report," : "-,") + (askRetry ? "question," : "-,") +
           std::to_string(helpIndex) + " " + text;
}

// The context holds a pointer to this sink from here on, and the destructor uses the context
// again, so the context must outlive the sink.
JobSink::JobSink(CInstallerContext& context) : context_(context) { context_.SetProgressSink(this); }

JobSink::~JobSink()
{
    // Workers report to this sink: they end before it goes.
    context_.StopAllThreads();
    context_.SetProgressSink(nullptr);
    std::vector<std::thread> helpers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The helpers are moved out under the lock but joined without it: an action may call a
        // method that locks the mutex, and joining it with the lock held would never end.
        helpers.swap(helpers_);
    }
    for (std::thread& helper : helpers)
        helper.join();
}

void JobSink::ActAt(int kind, long long mark, std::function<void()> action, bool holdUntilCancelled)
{
    // Progress can jump past the mark, hence >=. With mark 100000, a report of 98304 does nothing
    // and the next one of 131072 fires.
    ActWhen([kind, mark](const JobCall& call) { return call.code == kind && call.overallDone >= mark; },
            std::move(action), holdUntilCancelled);
}

void JobSink::ActWhen(std::function<bool(const JobCall&)> when, std::function<void()> action,
                      bool holdUntilCancelled)
{
    // There is room for one pending action; a later call replaces one that has not fired yet.
    std::lock_guard<std::mutex> lock(mutex_);
    when_ = std::move(when);
    action_ = std::move(action);
    hold_ = holdUntilCancelled;
}

void JobSink::Spawn(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Helpers stay in the list, even when done, until the destructor joins them.
    helpers_.emplace_back(std::move(action));
}

// Reports notify under the lock: a test may destroy the sink as soon as its wait sees the report,
// while the worker that sent it is still on its way out.
void JobSink::Add(const JobCall& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    // The time goes into the stored copy only. The caller's own JobCall, which `when` and
    // beforeAnswer receive, keeps seconds at 0.
    calls_.back().seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    changed_.notify_all();
}

bool JobSink::OnStep(int code)
{
    JobCall call;
    call.kind = "step";
    call.code = code;
    Add(call);
    return true;
}

bool JobSink::OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal,
                         long long overallTotal, long long runDone, const wxString& itemName, int fileNo, int fileCount)
{
    JobCall call;
    call.kind = "progress";
    call.code = kind;
    call.text = WxToBytes(itemName);
    call.fileDone = fileDone;
    call.overallDone = overallDone;
    call.fileTotal = fileTotal;
    call.overallTotal = overallTotal;
    call.runDone = runDone;
    call.fileNo = fileNo;
    call.fileCount = fileCount;
    Add(call);
    std::function<void()> action;
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (action_ && when_(call)) {
            action.swap(action_);
            hold = hold_;
        }
    }
    if (!action)
        return true;
    std::shared_ptr<CInstallThread> worker = context_.GetThreadList().Newest();
    Spawn(std::move(action));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hold && worker && !worker->IsCancelled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

bool JobSink::OnFinished(int code, const wxString& text)
{
    JobCall call;
    call.kind = "finished";
    call.code = code;
    call.text = WxToBytes(text);
    Add(call);
    return true;
}

void JobSink::OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex)
{
    JobCall call;
    call.kind = "error";
    call.code = code;
    call.text = WxToBytes(text);
    call.offerReport = offerReport;
    call.askRetry = askRetry;
    call.helpIndex = helpIndex;
    Add(call);
    if (!askRetry)
        return;
    int answer = 2;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
    }
    // The answer comes from a helper so that OnError can return to the worker without waiting for
    // beforeAnswer. The call is copied in because the local one may be gone by then; the sink
    // itself stays, as its destructor joins the helpers.
    Spawn([this, answer, call] {
        if (beforeAnswer)
            beforeAnswer(call);
        context_.AnswerThreads(answer);
    });
}

std::vector<JobCall> JobSink::Calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> JobSink::Lines()
{
    std::vector<std::string> lines;
    // Calls() returns a copy, so the lock is not held while the lines are built.
    for (const JobCall& call : Calls())
        if (call.kind != "progress")
            lines.push_back(call.Line());
    return lines;
}

std::vector<JobCall> JobSink::Progress(int kind)
{
    std::vector<JobCall> out;
    for (const JobCall& call : Calls())
        if (call.kind == "progress" && call.code == kind)
            out.push_back(call);
    return out;
}

std::vector<JobCall> JobSink::Errors()
{
    std::vector<JobCall> out;
    for (const JobCall& call : Calls())
        if (call.kind == "error")
            out.push_back(call);
    return out;
}

void JobSink::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the record goes; unused answers and a pending action stay for the next job.
    calls_.clear();
}

bool JobSink::WaitFor(const std::string& kind, int code, int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The whole record is searched, so a report that came before the wait counts too. Clear
    // between jobs, or an older report with the same kind and code satisfies the wait.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        for (const JobCall& call : calls_)
            if (call.kind == kind && call.code == code)
                return true;
        return false;
    });
}

bool JobSink::WaitForFinishOrError(int code, int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        // A question does not end the wait, since its answer may let the job go on. True can also
        // mean an error, so the caller has to look which of the two came.
        for (const JobCall& call : calls_)
            if ((call.kind == "finished" && call.code == code) || (call.kind == "error" && !call.askRetry))
                return true;
        return false;
    });
}

bool JobSink::WaitForIdle(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The thread list is polled because a finish report is sent while its worker is still running;
    // waiting for the report would return too early.
    while (context_.GetThreadList().RunningCount() > 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    context_.GetThreadList().ReapFinished();
    return true;
}

void RollbackResult::OnRollbackDone(bool ok, const wxString& note)
{
    std::lock_guard<std::mutex> lock(mutex_);  // see JobSink::Add
    note_ = WxToBytes(note);
    result_ = ok ? 1 : 0;
    changed_.notify_all();
}

std::string RollbackResult::Note()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return note_;
}

int RollbackResult::Wait(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The result of the wait is not needed: result_ is still -1 after a timeout. It is never set
    // back, so each roll-back needs an object of its own.
    changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return result_ >= 0; });
    return result_;
}

}  // namespace rig
