#pragma once
// Shared pieces of the install worker tests: a recording host and sinks, a controllable step
// body, and bounded waits (a deadlock aborts the test program instead of hanging it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "engine/threads/install_host.h"
#include "transfer/install_sinks.h"
#include "engine/threads/install_thread.h"
#include "engine/threads/install_thread_list.h"

namespace threadtest {

constexpr int kLimitSeconds = 20;

// Runs call on a helper thread; aborts the program when it has not returned within the limit.
inline void Bounded(const char* what, const std::function<void()>& call) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread helper([&] {
        call();
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(kLimitSeconds), [&] { return finished; })) {
        std::fprintf(stderr, "DEADLOCK: %s did not return within %d s\n", what, kLimitSeconds);
        std::fflush(stderr);
        std::abort();
    }
    lock.unlock();
    helper.join();
}

// A value that threads change and tests wait on, with a limit.
class Signal {
public:
    void Change(const std::function<void()>& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        changed_.notify_all();
    }
    // True when pred held within the limit (pred is evaluated under the lock).
    bool WaitFor(const std::function<bool()>& pred, int seconds = kLimitSeconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(seconds), pred);
    }
    std::mutex& Mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Records every report as one line of text.
class RecordingSink : public InstallProgressSink, public ServerCheckSink, public RollbackDoneSink {
public:
    bool OnStep(int code) override { return Add("step " + std::to_string(code)); }
    bool OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal, long long overallTotal,
                    long long runDone, const wxString& itemName, int fileNo, int fileCount) override
    {
        char text[200];
        std::snprintf(text, sizeof text, "progress %d %lld %lld %lld %lld %lld '%s' %d %d", kind, fileDone, overallDone,
                      fileTotal, overallTotal, runDone, itemName.utf8_str().data(), fileNo, fileCount);
        return Add(text);
    }
    bool OnFinished(int code, const wxString& text) override {
        return Add("finished " + std::to_string(code) + " '" + std::string(text.utf8_str()) + "'");
    }
    void OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex) override {
        lastErrorText_ = text;
        Add("error " + std::to_string(code) + (offerReport ? " report" : "") + (askRetry ? " ask" : "") + " " +
            std::to_string(helpIndex));
    }
    void OnCheckStep(int code) override { Add("check-step " + std::to_string(code)); }
    void OnCheckResult(bool ok) override { Add(std::string("check-result ") + (ok ? "true" : "false")); }
    void OnCheckFailed(int replyCode, int transferCode, const wxString&) override {
        Add("check-failed " + std::to_string(replyCode) + " " + std::to_string(transferCode));
    }
    void OnUtilityFilesUploaded() override { Add("utility-files"); }
    void OnRollbackDone(bool ok, const wxString&) override { Add(std::string("rollback-done ") + (ok ? "true" : "false")); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(signal_.Mutex());
        return lines_;
    }
    wxString LastErrorText() {
        std::lock_guard<std::mutex> lock(signal_.Mutex());
        return lastErrorText_;
    }
    size_t Count(const std::string& line) {
        std::lock_guard<std::mutex> lock(signal_.Mutex());
        size_t n = 0;
        for (const std::string& l : lines_) n += l == line;
        return n;
    }
    // Waits until line has been recorded at least times times.
    bool WaitForLine(const std::string& line, size_t times = 1) {
        return signal_.WaitFor([&] {
            size_t n = 0;
            for (const std::string& l : lines_) n += l == line;
            return n >= times;
        });
    }
    // Extra text recorded by tests (e.g. "remove" from the host), in order with the reports.
    bool Add(const std::string& line) {
        signal_.Change([&] { lines_.push_back(line); });
        return true;
    }

private:
    Signal signal_;
    std::vector<std::string> lines_;
    wxString lastErrorText_;
};

class TestHost : public InstallHost {
public:
    RecordingSink sink;
    InstallStepFlags flags;
    int archiveKind = 2;
    bool scriptAfterSave = false;
    InstallThreadList* list = nullptr;
    bool recordRemoves = false;

    void Log(const wxString& text) override {
        std::lock_guard<std::mutex> lock(logMutex_);
        log_ += text;
    }
    InstallProgressSink* GetProgressSink() override { return &sink; }
    InstallStepFlags GetStepFlags() override { return flags; }
    int GetArchiveKind() override { return archiveKind; }
    wxString GetUrlTestFolder() override { return "shop-app"; }
    wxString GetWebHost() override { return "www.example.test"; }
    bool RunsScriptAfterSave() override { return scriptAfterSave; }
    void RemoveThread(CInstallThread* thread) override {
        if (recordRemoves) sink.Add("remove");
        if (list) list->RemoveThread(thread);
    }
    wxString LogText() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

private:
    std::mutex logMutex_;
    wxString log_;
};

// A step body the test drives: it passes check points in a loop until released or cancelled,
// and can ask questions. Counts what happened so that tests wait on it.
class ControlledStep {
public:
    // What the body does; set before the worker starts.
    int questions = 0;         // ask this many questions (code 5) first, recording each answer
    bool loop = true;          // then pass check points until Release or cancel
    bool result = true;        // returned when released

    JobStepBody Body() {
        return [this](CInstallThread& worker) { return Run(worker); };
    }
    void Release() {
        signal_.Change([&] { released_ = true; });
    }
    bool WaitEntered() {
        return signal_.WaitFor([&] { return entered_; });
    }
    bool WaitIterations(long atLeast) {
        return signal_.WaitFor([&] { return iterations_ >= atLeast; });
    }
    bool WaitEnded() {
        return signal_.WaitFor([&] { return ended_; });
    }
    bool WaitAnswers(size_t count) {
        return signal_.WaitFor([&] { return answers_.size() >= count; });
    }
    long Iterations() {
        std::lock_guard<std::mutex> lock(signal_.Mutex());
        return iterations_;
    }
    std::vector<int> Answers() {
        std::lock_guard<std::mutex> lock(signal_.Mutex());
        return answers_;
    }
    bool SawCancel() {
        std::lock_guard<std::mutex> lock(signal_.Mutex());
        return sawCancel_;
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(signal_.Mutex());
        return ended_;
    }
    // How many bodies of this step ran at once, at most.
    int MaxConcurrent() const { return maxConcurrent_.load(); }

private:
    bool Run(CInstallThread& worker) {
        const int now = ++active_;
        int seen = maxConcurrent_.load();
        while (now > seen && !maxConcurrent_.compare_exchange_weak(seen, now)) {
        }
        signal_.Change([&] { entered_ = true; });
        bool ok = true;
        for (int i = 0; i < questions && ok; ++i) {
            const int answer = worker.AskQuestion(5, "Question?", false, -1);
            signal_.Change([&] { answers_.push_back(answer); });
            if (answer == 2) ok = false;
        }
        while (ok && loop) {
            if (!worker.CheckPoint()) {
                signal_.Change([&] { sawCancel_ = true; });
                ok = false;
                break;
            }
            bool released = false;
            signal_.Change([&] {
                ++iterations_;
                released = released_;
            });
            if (released) break;
            std::this_thread::yield();
        }
        --active_;
        signal_.Change([&] { ended_ = true; });
        return ok && result;
    }

    Signal signal_;
    bool entered_ = false;
    bool released_ = false;
    bool ended_ = false;
    bool sawCancel_ = false;
    long iterations_ = 0;
    std::vector<int> answers_;
    std::atomic<int> active_{0};
    std::atomic<int> maxConcurrent_{0};
};

// A host and its list; the list goes first so that every worker ends before the host.
struct ListFixture {
    TestHost host;
    std::unique_ptr<InstallThreadList> list;

    ListFixture() : list(new InstallThreadList(host, nullptr, nullptr)) { host.list = list.get(); }
    ~ListFixture() {
        Bounded("list destruction", [&] { list.reset(); });
        host.list = nullptr;
    }
    // Starts job on a new worker; the worker is returned for the test's own checks.
    std::shared_ptr<CInstallThread> Start(int job) {
        std::shared_ptr<CInstallThread> worker = list->NewThread();
        worker->SetCheckSink(&host.sink);
        worker->SetRollbackSink(&host.sink);
        EXPECT_TRUE(list->StartThread(worker, job));
        return worker;
    }
};

}  // namespace threadtest
