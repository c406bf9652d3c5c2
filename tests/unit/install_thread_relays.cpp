// Progress relays and the entry stream upload source: figures, and how cancel and pause reach
// them on the worker and on other threads.
#include "tests/unit/install_thread_fixture.h"

#include <curl/curl.h>

#include <cstring>

#include "engine/archive/entry_stream_source.h"
#include "engine/threads/server_progress_relay.h"
#include "engine/threads/step_progress_relay.h"

using namespace threadtest;

namespace {

// A worker whose body the test gives.
class LambdaThread : public PausableThread {
public:
    // The body is kept until Entry calls it on the new thread, so whatever it captures must live
    // until that thread has been joined.
    explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {}
    // The join has to happen in this class: body_ is destroyed before the base class destructor
    // runs, and a thread still inside Entry would then use a dead function object.
    ~LambdaThread() override { StopAndJoin(); }
    bool Start() { return Run(); }

protected:
    void Entry() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

// A worker parked at a check point until the test resumes or cancels it.
struct ParkedWorker {
    // Declared before thread so that it is destroyed after it; the body still uses the signal
    // until the thread has been joined.
    Signal signal;
    bool entered = false;
    std::shared_ptr<LambdaThread> thread;
    ParkedWorker() {
        // The body captures this, so a ParkedWorker must stay where it was built. It leaves its
        // loop only when CheckPoint returns false.
        thread = std::make_shared<LambdaThread>([this](LambdaThread& self) {
            signal.Change([&] { entered = true; });
            while (self.CheckPoint()) std::this_thread::yield();
        });
        EXPECT_TRUE(thread->Start());
        // Pausing only after the body has been entered makes sure the worker is really running its
        // loop, not still starting up.
        EXPECT_TRUE(signal.WaitFor([&] { return entered; }));
        // Bounded turns a Pause that never returns into an abort with a message instead of a hung
        // test run.
        Bounded("Pause", [&] { thread->Pause(); });
    }
};

// The last two of the four byte figures are the upload's: 100 in total and 24 sent. Overall
// progress is 1000 finished plus 24, giving 1024 of 5000, and the run figure is 400 sent plus 24,
// giving 424. The download figures 9 and 3 must not appear.
TEST(StepProgressRelay, UploadFiguresCountFinishedAndSentBytes) {
    RecordingSink sink;
    StepProgressRelay relay(1, false, false);
    relay.SetSink(&sink);
    relay.finishedBytes = 1000;
    relay.sentBytes = 400;
    relay.totalBytes = 5000;
    // The return value follows libcurl's progress callbacks: false lets the transfer go on and
    // true aborts it.
    EXPECT_FALSE(relay.OnTransferProgress(9.0, 3.0, 100.0, 24.0, "web/index.php", 3, 7));
    EXPECT_EQ(relay.currentBytes, 24);
    relay.OnTransferStart();
    relay.OnTransferDone();
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"progress 1 24 1024 100 5000 424 'web/index.php' 3 7", "step 1",
                                                      "finished 1 ''"}));
}

// The first two figures count for a download. The single-file relay leaves both file figures at 0
// and puts the 500 received bytes into the overall and run figures, against the 9000 set in
// totalBytes.
TEST(StepProgressRelay, DownloadSingleFileFigures) {
    RecordingSink sink;
    StepProgressRelay relay(5, true, true);
    relay.SetSink(&sink);
    relay.totalBytes = 9000;
    EXPECT_FALSE(relay.OnTransferProgress(4096.0, 500.0, 10.0, 9.0, "loaders.tar.gz", 1, 1));
    EXPECT_EQ(relay.currentBytes, 500);
    // The download flag picks the download figures of a per-file relay too.
    StepProgressRelay switched(1, false, false);
    switched.SetSink(&sink);
    // Only the source of the figures changes; the relay still fills the file figures, here 2048 of
    // 4096. The overall total is 0 because totalBytes was not set.
    switched.SetDownload(true);
    switched.OnTransferProgress(4096.0, 2048.0, 10.0, 9.0, "f", 1, 1);
    EXPECT_EQ(switched.currentBytes, 2048);
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"progress 5 0 500 0 9000 500 'loaders.tar.gz' 1 1",
                                                      "progress 1 2048 2048 4096 0 2048 'f' 1 1"}));
}

TEST(StepProgressRelay, WithoutASinkReportsNothingAndDoesNotAbort) {
    StepProgressRelay relay(1, false, false);
    EXPECT_FALSE(relay.OnTransferProgress(0, 0, 10, 5, "f", 1, 1));
    relay.OnTransferStart();
    relay.OnTransferDone();
    // The byte count is kept up to date even when nobody receives the report.
    EXPECT_EQ(relay.currentBytes, 5);
}

TEST(StepProgressRelay, ConnectionThreadsSeeCancelWithoutBlockingOnAPause) {
    RecordingSink sink;
    StepProgressRelay relay(1, false, false);
    relay.SetSink(&sink);
    // The worker is already paused when it is handed to the relay. A relay that waited at the
    // worker's check point from this thread would never return.
    ParkedWorker worker;
    relay.SetThread(worker.thread);
    // This test thread stands for an FTP connection thread: the worker's pause does not hold it.
    Bounded("progress while paused", [&] { EXPECT_FALSE(relay.OnTransferProgress(0, 0, 10, 5, "f", 1, 1)); });
    worker.thread->RequestCancel();
    Bounded("progress after cancel", [&] { EXPECT_TRUE(relay.OnTransferProgress(0, 0, 10, 6, "f", 1, 1)); });
    // The call that returned true was recorded as well: off the worker thread, a cancel aborts the
    // transfer but does not suppress that last figure.
    EXPECT_EQ(sink.Lines().size(), 2u);
    // Once the worker is gone the relay no longer aborts (it holds it weakly).
    worker.thread.reset();
    EXPECT_FALSE(relay.OnTransferProgress(0, 0, 10, 7, "f", 1, 1));
}

// Four threads call one relay while its worker is being swapped between a live one and none. The
// test is about lost reports and data races, so the return values are ignored.
TEST(StepProgressRelay, SeveralConnectionsReportThroughOneRelay) {
    RecordingSink sink;
    StepProgressRelay relay(1, false, false);
    relay.SetSink(&sink);
    ParkedWorker worker;
    std::vector<std::thread> connections;
    for (int c = 0; c < 4; ++c) {
        connections.emplace_back([&] {
            for (int i = 0; i < 250; ++i) relay.OnTransferProgress(0, 0, 1000, i, "f", 1, 4);
        });
    }
    // Meanwhile the starter of a later job rewires the relay.
    for (int i = 0; i < 50; ++i) relay.SetThread(i % 2 ? std::weak_ptr<PausableThread>() : worker.thread);
    // All connections must be done before the lines are counted and before the relay they use goes
    // out of scope.
    for (std::thread& connection : connections) connection.join();
    // 4 connections with 250 calls each make 1000 lines.
    EXPECT_EQ(sink.Lines().size(), 1000u);
}

TEST(StepProgressRelay, OnTheWorkerACancelAbortsTheNextProgressCall) {
    StepProgressRelay relay(1, false, false);
    Signal signal;
    // Both results start with the opposite of what is expected, so values that were never written
    // would fail the test.
    bool beforeCancel = true;
    bool afterCancel = false;
    bool done = false;
    std::shared_ptr<LambdaThread> thread;
    thread = std::make_shared<LambdaThread>([&](LambdaThread& self) {
        const bool before = relay.OnTransferProgress(0, 0, 10, 1, "f", 1, 1);
        // The worker cancels itself between two calls, so the order is fixed and no timing is
        // involved.
        self.RequestCancel();
        const bool after = relay.OnTransferProgress(0, 0, 10, 2, "f", 1, 1);
        signal.Change([&] {
            beforeCancel = before;
            afterCancel = after;
            done = true;
        });
    });
    // The relay must know the worker before it starts, or the body's calls could run with no
    // worker attached and miss the cancel.
    relay.SetThread(thread);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(signal.WaitFor([&] { return done; }));
    EXPECT_FALSE(beforeCancel);
    EXPECT_TRUE(afterCancel);
}

struct ServerRelayFixture {
    TestHost host;
    Signal signal;
    bool ready = false;
    bool finish = false;
    std::shared_ptr<LambdaThread> thread;
    std::unique_ptr<ServerProgressRelay> relay;
    std::string reply;

    ServerRelayFixture() {
        // A live worker that waits; its relay is driven from the test thread.
        thread = std::make_shared<LambdaThread>([this](LambdaThread& self) {
            signal.Change([&] { ready = true; });
            // A cancel does not notify this signal, so the wait may notice it only at the next
            // Change. The one in the destructor lets the body end either way.
            signal.WaitFor([&] { return finish || self.IsCancelled(); });
        });
        // The relay gets a plain pointer. thread is declared earlier than relay and therefore
        // outlives it.
        relay.reset(new ServerProgressRelay(&host, thread.get()));
        // The relay is given the address of reply, so a test can fill in the text after
        // construction and the next progress call reads it.
        relay->SetText(&reply);
        relay->SetItemName("Loader Package");
        EXPECT_TRUE(thread->Start());
        EXPECT_TRUE(signal.WaitFor([&] { return ready; }));
    }
    ~ServerRelayFixture() {
        // The flag has to be set before the join, otherwise Join would wait for a body that is
        // itself still waiting.
        signal.Change([&] { finish = true; });
        Bounded("worker end", [&] { thread->Join(); });
    }
};

// The zero arguments of the call play no part; the figures come from the reply text. With "(12/40)
// ... (13/40)" the last mark wins and gives 13 of 40, and "(7)" has no total, so 0 is reported.
// "(010/0x20)" gives 10 and 0, because decimal reading stops at the x. Text without a complete
// pair of brackets reports nothing, yet the transfer still goes on.
TEST(ServerProgressRelay, TheLastMarkOfTheReplyDrivesTheProgress) {
    const struct {
        const char* reply;
        std::vector<std::string> reports;
    } cases[] = {
        {"transferring (12/40) ... (13/40)", {"progress 5 0 13 0 40 13 'Loader Package' 1 1"}},
        {"(7) working", {"progress 5 0 7 0 0 7 'Loader Package' 1 1"}},
        // Marks are decimal (no octal or hex reading) and a huge count cannot overflow.
        {"(010/0x20)", {"progress 5 0 10 0 0 10 'Loader Package' 1 1"}},
        {"(99999999999999999999/3)", {"progress 5 0 2147483647 0 3 2147483647 'Loader Package' 1 1"}},
        {"no marks at all", {}},
        {"closing only 3/4)", {}},
        {"(opening only 3/4", {}},
        {")(", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ServerRelayFixture fixture;
        fixture.reply = c.reply;
        EXPECT_FALSE(fixture.relay->OnTransferProgress(0, 0, 0, 0, "", 0, 0));
        EXPECT_EQ(fixture.host.sink.Lines(), c.reports);
    }
}

TEST(ServerProgressRelay, ACancelledWorkerAbortsWithoutAReport) {
    ServerRelayFixture fixture;
    // A valid mark that would normally be reported, so the empty list below can only be due to the
    // cancel.
    fixture.reply = "(1/2)";
    fixture.thread->RequestCancel();
    EXPECT_TRUE(fixture.relay->OnTransferProgress(0, 0, 0, 0, "", 0, 0));
    EXPECT_TRUE(fixture.host.sink.Lines().empty());
}

// An entry of known bytes; -1 after failAfter bytes when set.
class FakeEntryStream : public ArchiveEntryStream {
public:
    // The bytes run through the alphabet and start again after 26, so lost or swapped blocks
    // change the text and are found by comparison.
    FakeEntryStream(size_t size, long failAfter = -1) : data_(size), failAfter_(failAfter) {
        for (size_t i = 0; i < size; ++i) data_[i] = static_cast<char>('a' + i % 26);
    }
    int Read(void* buffer, int length) override {
        // Checked only at the start of a read. With failAfter 1024, a first read of 1024 bytes
        // succeeds and the next one returns -1; a single larger read would pass the limit
        // unnoticed.
        if (failAfter_ >= 0 && static_cast<long>(pos_) >= failAfter_) return -1;
        // At the end of the data this is 0, which the reader takes as the end of the entry.
        const size_t n = std::min(static_cast<size_t>(length), data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    bool Finished() const override { return pos_ == data_.size(); }
    std::vector<char> data_;

private:
    size_t pos_ = 0;
    long failAfter_;
};

// The caller offers 4096 bytes, but the source hands out at most 1024 at a time: 2500 is 1024,
// 1024 and 452, and a further read of 0 ends the loop.
TEST(EntryStreamSource, ReadsAtMostOneKilobyteAndCountsWhatItHandedOut) {
    FakeEntryStream stream(2500);
    EntryStreamSource source(&stream, nullptr);
    std::vector<char> buffer(4096);
    std::string got;
    size_t n;
    std::vector<size_t> sizes;
    while ((n = source.Read(buffer.data(), 1, 4096)) > 0) {
        sizes.push_back(n);
        got.append(buffer.data(), n);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_EQ(got, std::string(stream.data_.begin(), stream.data_.end()));
    EXPECT_EQ(source.DeliveredBytes(), 2500);
    // Element size times count is honoured below the kilobyte too.
    FakeEntryStream small(100);
    EntryStreamSource smallSource(&small, nullptr);
    // 8 times 4 asks for 32 bytes although 100 are available. The result is in bytes, not in
    // elements.
    EXPECT_EQ(smallSource.Read(buffer.data(), 8, 4), 32u);
}

TEST(EntryStreamSource, DamagedDataAndCancelAbortTheUpload) {
    FakeEntryStream damaged(5000, 1024);
    EntryStreamSource source(&damaged, nullptr);
    std::vector<char> buffer(4096);
    EXPECT_EQ(source.Read(buffer.data(), 1, 4096), 1024u);
    // This value makes libcurl abort the upload. Returning 0 would look like a normal end and
    // leave a short file as if it were complete.
    EXPECT_EQ(source.Read(buffer.data(), 1, 4096), static_cast<size_t>(CURL_READFUNC_ABORT));
    EXPECT_EQ(source.DeliveredBytes(), 1024);

    // From another thread than its worker (and while the worker is paused) the source never
    // blocks; after the cancel it aborts at once.
    ParkedWorker worker;
    FakeEntryStream stream(5000);
    // The source gets a plain pointer to the worker, which is declared earlier and so outlives it.
    EntryStreamSource cancelled(&stream, worker.thread.get());
    Bounded("read while paused", [&] { EXPECT_EQ(cancelled.Read(buffer.data(), 1, 4096), 1024u); });
    worker.thread->RequestCancel();
    EXPECT_EQ(cancelled.Read(buffer.data(), 1, 4096), static_cast<size_t>(CURL_READFUNC_ABORT));
    // The aborted read had 3976 bytes left to give, but only what was really handed out is
    // counted.
    EXPECT_EQ(cancelled.DeliveredBytes(), 1024);
}

}  // namespace
