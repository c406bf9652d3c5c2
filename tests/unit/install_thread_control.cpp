// Pause, resume, cancel and the question protocol of install workers, driven through the running
// list with a controllable step.
#include "tests/rig/process.h"
#include "tests/unit/install_thread_fixture.h"

using namespace threadtest;

namespace {

// The loader job (4) reports "finished 5" only when its step succeeds, so a cancelled run leaves
// no finished report; the configuration load (8) serves as a second, independent job.
constexpr int kJobA = JobLoaders;
constexpr int kJobB = JobLoadConfigFiles;

struct ControlTest : ::testing::Test, ListFixture {
    ControlledStep stepA;
    ControlledStep stepB;
    ControlTest() {
        list->Jobs().Register(JobStep::CheckLoaders, stepA.Body());
        list->Jobs().Register(JobStep::LoadConfigFiles, stepB.Body());
    }
    // The steps die before the list: end every worker first.
    ~ControlTest() override { EndAll(); }
    void EndAll() { Bounded("CancelAll", [&] { list->CancelAll(); }); }
    void PauseNewest() { Bounded("PauseThread", [&] { EXPECT_TRUE(list->PauseThread()); }); }
    void ResumeNewest() { Bounded("ResumeThread", [&] { EXPECT_TRUE(list->ResumeThread()); }); }
    void CancelNewest() { Bounded("CancelThread", [&] { EXPECT_TRUE(list->CancelThread()); }); }
};

// A parked worker makes no progress: a change would show within many scheduler turns.
void ExpectNoProgress(ControlledStep& step) {
    const long before = step.Iterations();
    for (int i = 0; i < 20000; ++i) std::this_thread::yield();
    EXPECT_EQ(step.Iterations(), before);
}

TEST_F(ControlTest, PauseHoldsTheWorkerAtACheckPointUntilResume) {
    std::shared_ptr<CInstallThread> worker = Start(kJobA);
    ASSERT_TRUE(stepA.WaitIterations(1));

    PauseNewest();
    EXPECT_TRUE(worker->IsStopped());
    ExpectNoProgress(stepA);

    ResumeNewest();
    const long resumedAt = stepA.Iterations();
    ASSERT_TRUE(stepA.WaitIterations(resumedAt + 5));

    // The second pause returns only once the worker has stopped again.
    PauseNewest();
    EXPECT_TRUE(worker->IsStopped());
    ExpectNoProgress(stepA);
    // Pausing twice and resuming once leaves it running (no pause is counted twice).
    PauseNewest();
    ResumeNewest();
    const long again = stepA.Iterations();
    ASSERT_TRUE(stepA.WaitIterations(again + 5));
    // Resume without a pause does nothing.
    ResumeNewest();

    stepA.Release();
    ASSERT_TRUE(stepA.WaitEnded());
    ASSERT_TRUE(host.sink.WaitForLine("finished 5 ''"));
    EXPECT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
}

TEST_F(ControlTest, CancelEndsARunningJobBeforeItReturns) {
    std::shared_ptr<CInstallThread> worker = Start(kJobA);
    ASSERT_TRUE(stepA.WaitIterations(1));

    CancelNewest();
    EXPECT_TRUE(worker->HasEnded());
    EXPECT_TRUE(stepA.SawCancel());
    EXPECT_EQ(list->RunningCount(), 0u);
    EXPECT_EQ(host.sink.Count("finished 5 ''"), 0u);
    EXPECT_FALSE(worker->CheckPoint());
}

TEST_F(ControlTest, CancelWakesAPausedJob) {
    std::shared_ptr<CInstallThread> worker = Start(kJobA);
    ASSERT_TRUE(stepA.WaitIterations(1));
    PauseNewest();
    ASSERT_TRUE(worker->IsStopped());

    CancelNewest();
    EXPECT_TRUE(worker->HasEnded());
    EXPECT_TRUE(stepA.SawCancel());
    EXPECT_EQ(list->RunningCount(), 0u);
}

TEST_F(ControlTest, PauseThenCancelWhileTheWorkerWaitsForAnAnswer) {
    stepA.questions = 1;
    std::shared_ptr<CInstallThread> worker = Start(kJobA);
    ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1"));

    // Waiting for the user counts as stopped: the pause returns instead of waiting for ever.
    PauseNewest();
    EXPECT_TRUE(worker->IsStopped());
    CancelNewest();
    EXPECT_TRUE(worker->HasEnded());
    EXPECT_EQ(stepA.Answers(), std::vector<int>{2});
    EXPECT_EQ(host.sink.Count("finished 5 ''"), 0u);
}

// A worker that was cancelled and would ask (an error it met on its way out) gives up by itself:
// the question is never reported, so no window shows it.
TEST_F(ControlTest, ACancelledWorkerAsksNothingAndGivesUp) {
    Signal asked;
    bool entered = false;
    int answer = -1;
    list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread& worker) {
        asked.Change([&] { entered = true; });
        while (!worker.IsCancelled()) std::this_thread::yield();
        const int got = worker.AskQuestion(5, "Retry?", false, -1);
        asked.Change([&] { answer = got; });
        return got != 2;
    });
    std::shared_ptr<CInstallThread> worker = Start(kJobA);
    ASSERT_TRUE(asked.WaitFor([&] { return entered; }));
    worker->RequestCancel();
    ASSERT_TRUE(asked.WaitFor([&] { return answer != -1; }));
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(host.sink.Count("error 5 ask -1"), 0u) << "the cancelled worker's question was reported";
    EXPECT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
}

TEST_F(ControlTest, AnAnswerWhilePausedIsTakenButTheWorkerStaysPaused) {
    stepA.questions = 1;
    std::shared_ptr<CInstallThread> worker = Start(kJobA);
    ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1"));
    PauseNewest();

    list->AnswerThreads(0);
    // Taken at once, but the worker goes on only after the resume.
    EXPECT_FALSE(worker->IsWaitingForAnswer());
    EXPECT_TRUE(worker->IsStopped());
    EXPECT_TRUE(stepA.Answers().empty());

    ResumeNewest();
    ASSERT_TRUE(stepA.WaitAnswers(1));
    EXPECT_EQ(stepA.Answers(), std::vector<int>{0});
    ASSERT_TRUE(stepA.WaitIterations(1));
    stepA.Release();
    ASSERT_TRUE(host.sink.WaitForLine("finished 5 ''"));
}

TEST_F(ControlTest, AnAnswerReachesOnlyTheWorkerThatAsked) {
    stepA.questions = 1;
    stepA.loop = false;
    stepB.questions = 1;
    stepB.loop = false;
    std::shared_ptr<CInstallThread> asking = Start(kJobA);
    ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1"));
    // Started while the first one waits for its answer: it waits for the first job's end.
    std::shared_ptr<CInstallThread> later = Start(kJobB);

    list->AnswerThreads(0);
    ASSERT_TRUE(stepA.WaitAnswers(1));
    EXPECT_EQ(stepA.Answers(), std::vector<int>{0});

    // Its own question comes later and is not answered by the earlier broadcast.
    ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1", 2));
    EXPECT_TRUE(later->IsWaitingForAnswer());
    EXPECT_TRUE(stepB.Answers().empty());
    list->AnswerThreads(2);
    ASSERT_TRUE(stepB.WaitAnswers(1));
    EXPECT_EQ(stepB.Answers(), std::vector<int>{2});
    EndAll();
}

TEST_F(ControlTest, ASecondQuestionWaitsForANewAnswer) {
    stepA.questions = 2;
    stepA.loop = false;
    std::shared_ptr<CInstallThread> worker = Start(kJobA);
    ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1"));

    // The window answers twice (e.g. two dialogs closing): only one answer is taken. The pause
    // holds the worker after it took the first, so the second meets a worker that does not wait.
    PauseNewest();
    list->AnswerThreads(0);
    list->AnswerThreads(0);
    EXPECT_FALSE(worker->IsWaitingForAnswer());
    ResumeNewest();
    ASSERT_TRUE(stepA.WaitAnswers(1));
    ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1", 2));
    EXPECT_EQ(stepA.Answers().size(), 1u);

    list->AnswerThreads(2);
    ASSERT_TRUE(stepA.WaitAnswers(2));
    EXPECT_EQ(stepA.Answers(), (std::vector<int>{0, 2}));
    ASSERT_TRUE(stepA.WaitEnded());
    EXPECT_EQ(host.sink.Count("finished 5 ''"), 0u);
}

TEST_F(ControlTest, AJobRestartedAfterACancelDoesNotOverlapTheOldOne) {
    // Cancel through the list (waits for the end), then start again at once.
    std::shared_ptr<CInstallThread> first = Start(kJobA);
    ASSERT_TRUE(stepA.WaitIterations(1));
    CancelNewest();
    EXPECT_TRUE(first->HasEnded());
    std::shared_ptr<CInstallThread> second = Start(kJobA);
    ASSERT_TRUE(stepA.WaitIterations(2));
    EXPECT_EQ(stepA.MaxConcurrent(), 1);

    // A cancel that does not wait: the new job starts once the old worker has left the list (its
    // step has returned), so the two steps never run at once.
    second->RequestCancel();
    Bounded("restart", [&] {
        std::shared_ptr<CInstallThread> third = list->NewThread();
        EXPECT_TRUE(list->StartThread(third, kJobA, [] {}));
    });
    ASSERT_TRUE(stepA.WaitIterations(stepA.Iterations() + 1));
    EXPECT_TRUE(second->WaitForEnd(kLimitSeconds * 1000));
    EXPECT_EQ(stepA.MaxConcurrent(), 1);
    CancelNewest();
}

TEST_F(ControlTest, WithNoWorkerControlCallsDoNothing) {
    Bounded("controls", [&] {
        EXPECT_TRUE(list->PauseThread());
        EXPECT_TRUE(list->ResumeThread());
        EXPECT_TRUE(list->CancelThread());
        list->AnswerThreads(2);
        list->SetTransferRate(64);
    });
    // The lock is free again, and an answer given with no one waiting is not kept.
    stepA.questions = 1;
    stepA.loop = false;
    Start(kJobA);
    ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1"));
    EXPECT_TRUE(stepA.Answers().empty());
    list->AnswerThreads(0);
    ASSERT_TRUE(stepA.WaitAnswers(1));
    EXPECT_EQ(stepA.Answers(), std::vector<int>{0});
}

// Bounded spin for a state that has no signal of its own (an atomic flag of the worker).
bool SpinUntil(const std::function<bool()>& pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// One job at a time: a second start waits for the first job's end, and the controls reach it
// while it waits. A pause holds it at its first check point; a cancel ends it before its step.
TEST_F(ControlTest, ASecondStartWaitsAndTheControlsReachItBeforeItRuns) {
    int round = 0;
    for (const bool cancel : {false, true}) {
        ++round;
        SCOPED_TRACE(cancel ? "cancelled while it waits" : "paused while it waits");
        ControlledStep first;
        ControlledStep second;
        list->Jobs().Register(JobStep::CheckLoaders, first.Body());
        list->Jobs().Register(JobStep::LoadConfigFiles, second.Body());
        std::shared_ptr<CInstallThread> running = Start(kJobA);
        ASSERT_TRUE(first.WaitIterations(1));
        std::shared_ptr<CInstallThread> waiting = Start(kJobB);
        EXPECT_FALSE(waiting->HasStarted());
        EXPECT_EQ(list->Newest(), running);
        EXPECT_EQ(list->Latest(), waiting);
        EXPECT_EQ(list->RunningCount(), 2u);

        if (cancel)
            CancelNewest();  // at once: the start has not begun
        else
            PauseNewest();
        EXPECT_EQ(waiting->IsCancelled(), cancel);
        EXPECT_FALSE(running->IsCancelled());
        EXPECT_FALSE(running->IsPauseRequested());

        first.Release();
        ASSERT_TRUE(host.sink.WaitForLine("finished 5 ''", round));
        if (cancel) {
            ASSERT_TRUE(SpinUntil([&] { return waiting->HasEnded(); }));
            EXPECT_EQ(list->RunningCount(), 0u);
        } else {
            ASSERT_TRUE(SpinUntil([&] { return waiting->IsStopped(); }));
            EXPECT_TRUE(first.Ended()) << "the second job began before the first had ended";
            ExpectNoProgress(second);
            ResumeNewest();
            ASSERT_TRUE(second.WaitIterations(1));
            second.Release();
            ASSERT_TRUE(second.WaitEnded());
        }
        EXPECT_EQ(second.Iterations() > 0, !cancel);
        EndAll();
    }
}

// Whatever the running worker does (runs, is paused, waits for an answer), destroying the list
// ends it, drops the starts that wait behind it without running them, and frees them all.
TEST(InstallThreadList, DestroyingTheListEndsEveryWorkerAndFreesThem) {
    for (const char* state : {"running", "paused", "asking"}) {
        SCOPED_TRACE(state);
        TestHost host;
        ControlledStep first;
        ControlledStep behind;
        first.questions = std::string(state) == "asking" ? 1 : 0;
        std::weak_ptr<CInstallThread> watch[3];
        auto list = std::make_unique<InstallThreadList>(host, nullptr, nullptr);
        host.list = list.get();
        list->Jobs().Register(JobStep::CheckLoaders, first.Body());
        list->Jobs().Register(JobStep::LoadConfigFiles, behind.Body());
        list->Jobs().Register(JobStep::Tidy, behind.Body());
        {
            std::shared_ptr<CInstallThread> a = list->NewThread();
            ASSERT_TRUE(list->StartThread(a, JobLoaders));
            if (first.questions > 0)
                ASSERT_TRUE(host.sink.WaitForLine("error 5 ask -1"));
            else
                ASSERT_TRUE(first.WaitIterations(1));
            if (std::string(state) == "paused")
                Bounded("PauseThread", [&] { list->PauseThread(); });
            std::shared_ptr<CInstallThread> b = list->NewThread();
            ASSERT_TRUE(list->StartThread(b, JobLoadConfigFiles));
            std::shared_ptr<CInstallThread> c = list->NewThread();
            ASSERT_TRUE(list->StartThread(c, JobTidy));
            watch[0] = a;
            watch[1] = b;
            watch[2] = c;
        }
        Bounded("list destruction", [&] { list.reset(); });
        host.list = nullptr;
        EXPECT_TRUE(first.Ended());
        if (first.questions > 0) {
            EXPECT_EQ(first.Answers(), std::vector<int>{2});
        }
        EXPECT_EQ(behind.Iterations(), 0) << "a start that waited ran";
        for (const std::weak_ptr<CInstallThread>& w : watch) EXPECT_TRUE(w.expired());
        EXPECT_EQ(host.sink.Count("finished 5 ''"), 0u);
        EXPECT_EQ(host.sink.Count("finished 6 ''"), 0u);
    }
}

TEST(InstallThreadList, AWorkerThatEndsAtOnceLeavesTheList) {
    ListFixture fixture;
    fixture.host.recordRemoves = true;
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobNothing);
    ASSERT_TRUE(fixture.host.sink.WaitForLine("remove"));
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    EXPECT_EQ(fixture.list->RunningCount(), 0u);
    // A second removal of the same worker changes nothing.
    fixture.list->RemoveThread(worker.get());
    EXPECT_EQ(fixture.list->RunningCount(), 0u);
}

// A transfer that records what the worker forwards to it.
class RecordingTransfer : public PausableTransfer {
public:
    void Pause() override { Add("pause"); }
    void Resume() override { Add("resume"); }
    void Abort() override { Add("abort"); }
    void RequestAbort() override { Add("abort"); }
    void SetTransferRate(int kbps) override { Add("rate " + std::to_string(kbps)); }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST(InstallThreadList, ControlsGoToTheAttachedTransferWhileItRuns) {
    ListFixture fixture;
    RecordingTransfer transfer;
    Signal attached;
    bool isAttached = false;
    bool detach = false;
    bool detached = false;
    fixture.list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread& worker) {
        worker.AttachTransfer(&transfer);
        attached.Change([&] { isAttached = true; });
        // The transfer "runs" until the test lets it finish (or the worker is cancelled).
        attached.WaitFor([&] { return detach; });
        worker.DetachTransfer();
        attached.Change([&] { detached = true; });
        // A pause still requested after the transfer holds the worker here.
        return worker.CheckPoint();
    });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobLoaders);
    ASSERT_TRUE(attached.WaitFor([&] { return isAttached; }));

    Bounded("PauseThread", [&] { fixture.list->PauseThread(); });
    fixture.list->SetTransferRate(120);
    Bounded("ResumeThread", [&] { fixture.list->ResumeThread(); });
    Bounded("PauseThread", [&] { fixture.list->PauseThread(); });
    EXPECT_EQ(transfer.Calls(), (std::vector<std::string>{"pause", "rate 120", "resume", "pause"}));

    attached.Change([&] { detach = true; });
    ASSERT_TRUE(attached.WaitFor([&] { return detached; }));
    // Detached: the paused worker stops at its own check point; cancel ends it without touching
    // the transfer again.
    Bounded("CancelThread", [&] { fixture.list->CancelThread(); });
    EXPECT_TRUE(worker->HasEnded());
    EXPECT_EQ(transfer.Calls(), (std::vector<std::string>{"pause", "rate 120", "resume", "pause"}));
    EXPECT_EQ(fixture.host.sink.Count("finished 5 ''"), 0u);
}

TEST(InstallThreadList, CancelOpensAPausedTransferAndAbortsIt) {
    ListFixture fixture;
    RecordingTransfer transfer;
    Signal attached;
    bool isAttached = false;
    fixture.list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread& worker) {
        worker.AttachTransfer(&transfer);
        attached.Change([&] { isAttached = true; });
        // Stand-in for the transfer run, which ends once aborted.
        while (!worker.IsCancelled()) std::this_thread::yield();
        worker.DetachTransfer();
        return false;
    });
    fixture.Start(JobLoaders);
    ASSERT_TRUE(attached.WaitFor([&] { return isAttached; }));
    Bounded("PauseThread", [&] { fixture.list->PauseThread(); });
    Bounded("CancelThread", [&] { fixture.list->CancelThread(); });
    // The abort before the gate opens: no connection goes on as if nothing had been cancelled.
    EXPECT_EQ(transfer.Calls(), (std::vector<std::string>{"pause", "abort", "resume"}));
}

TEST(InstallThreadList, APauseOrCancelBeforeTheAttachReachesTheTransfer) {
    ListFixture fixture;
    RecordingTransfer pausedTransfer;
    RecordingTransfer cancelledTransfer;
    Signal gate;
    int stage = 0;
    bool detached = false;
    bool entered = false;
    fixture.list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread& worker) {
        gate.Change([&] { entered = true; });
        // Busy outside any check point until the test lets it attach.
        gate.WaitFor([&] { return stage >= 1; });
        worker.AttachTransfer(&pausedTransfer);
        gate.WaitFor([&] { return stage >= 2; });
        worker.DetachTransfer();
        gate.Change([&] { detached = true; });
        gate.WaitFor([&] { return stage >= 3; });
        worker.AttachTransfer(&cancelledTransfer);
        worker.DetachTransfer();
        return true;
    });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobLoaders);
    ASSERT_TRUE(gate.WaitFor([&] { return entered; }));

    // The pause waits for the worker, which attaches a transfer instead of reaching a check point.
    std::thread pauser([&] { Bounded("PauseThread", [&] { fixture.list->PauseThread(); }); });
    ASSERT_TRUE(SpinUntil([&] { return worker->IsPauseRequested(); }));
    gate.Change([&] { stage = 1; });
    pauser.join();
    EXPECT_EQ(pausedTransfer.Calls(), std::vector<std::string>{"pause"});
    Bounded("ResumeThread", [&] { fixture.list->ResumeThread(); });
    EXPECT_EQ(pausedTransfer.Calls(), (std::vector<std::string>{"pause", "resume"}));
    gate.Change([&] { stage = 2; });

    // A cancel that found no transfer reaches the one attached afterwards.
    ASSERT_TRUE(gate.WaitFor([&] { return detached; }));
    worker->RequestCancel();
    gate.Change([&] { stage = 3; });
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    EXPECT_EQ(cancelledTransfer.Calls(), std::vector<std::string>{"abort"});
    EXPECT_EQ(pausedTransfer.Calls().size(), 2u);
}

TEST(InstallThreadList, APauseEndsWhenTheWorkerEndsWithoutAnotherCheckPoint) {
    ListFixture fixture;
    Signal gate;
    bool entered = false;
    bool go = false;
    fixture.list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread&) {
        gate.Change([&] { entered = true; });
        gate.WaitFor([&] { return go; });
        return true;
    });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobLoaders);
    ASSERT_TRUE(gate.WaitFor([&] { return entered; }));  // past the check point before the step
    std::thread pauser([&] { Bounded("PauseThread", [&] { fixture.list->PauseThread(); }); });
    ASSERT_TRUE(SpinUntil([&] { return worker->IsPauseRequested(); }));
    gate.Change([&] { go = true; });
    pauser.join();
    EXPECT_TRUE(worker->HasEnded());
    EXPECT_EQ(fixture.host.sink.Count("finished 5 ''"), 1u);
}

// The window's pause is a request: it returns while the worker is still busy between check points
// (a large file being written on a slow machine), and the worker stops at its next one.
TEST(InstallThreadList, ARequestedPauseReturnsAtOnceAndTheWorkerStopsAtItsNextCheckPoint) {
    ListFixture fixture;
    Signal gate;
    bool entered = false;
    bool go = false;
    std::atomic<int> passed{0};
    fixture.list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread& worker) {
        gate.Change([&] { entered = true; });
        gate.WaitFor([&] { return go; });  // busy, no check point
        while (worker.CheckPoint() && passed.load() < 1000000)
            ++passed;
        return true;
    });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobLoaders);
    ASSERT_TRUE(gate.WaitFor([&] { return entered; }));
    Bounded("RequestPauseThread", [&] { EXPECT_TRUE(fixture.list->RequestPauseThread()); });
    EXPECT_TRUE(worker->IsPauseRequested());
    EXPECT_FALSE(worker->IsStopped());
    gate.Change([&] { go = true; });
    ASSERT_TRUE(SpinUntil([&] { return worker->IsStopped(); }));
    EXPECT_EQ(passed.load(), 0);
    Bounded("ResumeThread", [&] { fixture.list->ResumeThread(); });
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    EXPECT_EQ(passed.load(), 1000000);
}

}  // namespace

// A window never waits for a worker: a cancel returns at once though the worker takes its time
// to end (a slow server), and a job started meanwhile waits for it without holding the starter,
// then runs alone; CancelAll drops a start that still waits.
TEST(InstallThreadList, AStartAfterACancelWaitsForTheOldWorkerWithoutHoldingTheStarter) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped by CancelAll" : "started once the old one ended");
        ListFixture fixture;
        Signal signal;
        bool release = false;
        int running = 0, most = 0, runs = 0;
        fixture.list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread&) {
            signal.Change([&] {
                ++running;
                ++runs;
                most = std::max(most, running);
            });
            // The first run ends only when the test lets it, cancelled or not.
            signal.WaitFor([&] { return release || runs > 1; });
            signal.Change([&] { --running; });
            return true;
        });
        std::shared_ptr<CInstallThread> first = fixture.Start(JobLoaders);
        ASSERT_TRUE(signal.WaitFor([&] { return runs == 1; }));
        std::shared_ptr<CInstallThread> second = fixture.list->NewThread();
        Bounded("cancel, then start again", [&] {
            first->RequestCancel();
            EXPECT_TRUE(fixture.list->StartThread(second, JobLoaders));
        });
        EXPECT_FALSE(first->HasEnded());
        if (dropped) {
            // The first run ends once CancelAll has let go of the waiting start (only the test
            // holds it then).
            std::thread releaser([&] {
                EXPECT_TRUE(rig::WaitUntil([&] { return second.use_count() == 1; }, kLimitSeconds * 1000));
                signal.Change([&] { release = true; });
            });
            Bounded("CancelAll", [&] { fixture.list->CancelAll(); });
            releaser.join();
            EXPECT_EQ(runs, 1) << "a start that waited ran after CancelAll";
        } else {
            signal.Change([&] { release = true; });
            ASSERT_TRUE(signal.WaitFor([&] { return runs == 2 && running == 0; }));
            EXPECT_EQ(most, 1) << "the new job overlapped the cancelled one";
        }
    }
}
