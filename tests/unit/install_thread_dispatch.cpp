// What a worker reports around each job's steps, with fake step bodies.
#include "tests/unit/install_thread_fixture.h"

#include "engine/context/install_step_code.h"
#include "engine/threads/step_progress_relay.h"

using namespace threadtest;

namespace {

// Forwards like the context's extraction face.
class ExtractFace : public ExtractProgressSink {
public:
    // The sink is held by reference, so it must outlive this object. In the test below it belongs
    // to the fixture, which is declared first.
    explicit ExtractFace(InstallProgressSink& sink) : sink_(sink) {}
    void OnExtractStart() override { sink_.OnStep(2); }
    // Takes no part in the reports. Returning true without recording anything keeps progress lines
    // out of the expected lists.
    bool OnExtractProgress(long long, long long, long long, long long, const wxString&, int, int) override
    {
        return true;
    }
    // The empty text is recorded as "finished 2 ''", the last report of the ExtractZip case.
    void OnExtractDone() override { sink_.OnFinished(2, ""); }

private:
    InstallProgressSink& sink_;
};

// One row of the job table. The rows are brace-initialised by position, so the order of these
// fields must match every row below.
struct DispatchCase {
    // Becomes the last part of the gtest test name, so it must be unique in the table and use only
    // characters gtest accepts in names.
    const char* name;
    int job;
    bool packageUploaded;
    // Kinds 1 and 2 let the extract body run. Kind 0 ends in "error 2 -1" before the body is
    // reached. The other jobs' rows just pass 2.
    int archiveKind;
    bool scriptAfterSave;
    // Steps that have a body, and what each returns.
    std::vector<std::pair<JobStep, bool>> bodies;
    // Lines expected before the worker's removal. The "remove" and "rollback-done" lines are left
    // out because the test appends them itself.
    std::vector<std::string> reports;
    // Bodies expected to run, in order. It can be shorter than bodies: a step that is registered
    // but skipped must not show up here.
    std::vector<JobStep> ran;
};

std::ostream& operator<<(std::ostream& out, const DispatchCase& c) { return out << c.name; }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// Runs one row from start to end: sets the host up, registers the bodies, starts the worker, waits
// for its end, then compares both the recorded lines and the order in which bodies ran.
TEST_P(Dispatch, ReportsAroundTheSteps) {
    const DispatchCase& c = GetParam();
    ListFixture fixture;
    fixture.host.flags.package_uploaded = c.packageUploaded;
    fixture.host.archiveKind = c.archiveKind;
    fixture.host.scriptAfterSave = c.scriptAfterSave;
    // Makes the host write "remove" into the same sink as the reports, so the comparison also
    // covers when the worker is removed relative to them.
    fixture.host.recordRemoves = true;

    std::mutex ranMutex;
    std::vector<JobStep> ran;
    for (const auto& body : c.bodies) {
        const JobStep step = body.first;
        const bool result = body.second;
        // step and result are captured by value because they are locals of the loop and the body
        // runs later on the worker. ran and ranMutex are shared by reference.
        fixture.list->Jobs().Register(step, [&, step, result](CInstallThread& worker) {
            {
                std::lock_guard<std::mutex> lock(ranMutex);
                ran.push_back(step);
            }
            // This text should come back in the finished report, for example "finished 11 'script
            // said ok'" for job 10, and under code 10 when the script follows a save.
            if (step == JobStep::RunPostInstallScript) worker.SetScriptText("script said ok");
            return result;
        });
    }
    StepProgressRelay uploadRelay(1, false, false);
    uploadRelay.SetSink(&fixture.host.sink);
    ExtractFace extract(fixture.host.sink);

    std::shared_ptr<CInstallThread> worker = fixture.list->NewThread();
    // fixture.Start is not used here because it sets only the check and rollback sinks. The upload
    // and extract jobs also need their own sinks, which are handed over in this callback.
    ASSERT_TRUE(fixture.list->StartThread(worker, c.job, [&] {
        worker->SetTransferSink(&uploadRelay);
        worker->SetExtractSink(&extract);
        worker->SetCheckSink(&fixture.host.sink);
        worker->SetRollbackSink(&fixture.host.sink);
    }));
    // The limit is in milliseconds, 20 * 1000. The lines are read straight after this wait, so the
    // removal and the rollback report must already be recorded when it returns.
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));

    std::vector<std::string> expected = c.reports;
    expected.push_back("remove");
    // The rollback report comes after the removal. RollbackDone has no reports of its own, so it
    // expects exactly "remove", then "rollback-done true".
    if (c.job == JobRollback) expected.push_back(worker->GetResult() ? "rollback-done true" : "rollback-done false");
    EXPECT_EQ(fixture.host.sink.Lines(), expected);
    std::lock_guard<std::mutex> lock(ranMutex);
    // Compares whole lists, so an extra body, a missing one or a changed order fails the case.
    EXPECT_EQ(ran, c.ran);
}

using S = JobStep;

// In each row with a finished report its code is the job number plus one, so job 4 gives "finished
// 5 ''". A false body normally suppresses that report, but Tidy finishes anyway. With
// packageUploaded set, upload and extract finish without running their body, which is why
// ExtractAlreadyThere can register a failing one. A failed script after a good save gives no
// "finished 10".
INSTANTIATE_TEST_SUITE_P(
    Jobs, Dispatch,
    ::testing::Values(
        DispatchCase{"UploadDone", 0, false, 2, false, {{S::UploadPackage, true}}, {"step 1", "finished 1 ''"},
                     {S::UploadPackage}},
        DispatchCase{"UploadFailed", 0, false, 2, false, {{S::UploadPackage, false}}, {"step 1"}, {S::UploadPackage}},
        DispatchCase{"UploadAlreadyThere", 0, true, 2, false, {{S::UploadPackage, true}},
                     {"step 1", "finished 1 ''"}, {}},
        DispatchCase{"ExtractZip", 1, false, 2, false, {{S::ExtractLocal, true}}, {"step 2", "finished 2 ''"},
                     {S::ExtractLocal}},
        DispatchCase{"ExtractTarGzFailed", 1, false, 1, false, {{S::ExtractLocal, false}}, {"step 2"},
                     {S::ExtractLocal}},
        DispatchCase{"ExtractUnknownKindIsAnError", 1, false, 0, false, {{S::ExtractLocal, true}},
                     {"step 2", "error 2 -1"}, {}},
        DispatchCase{"ExtractAlreadyThere", 1, true, 2, false, {{S::ExtractLocal, false}},
                     {"step 2", "finished 2 ''"}, {}},
        DispatchCase{"FtpCheck", 2, false, 2, false, {{S::CheckFtpAndFindUrl, false}}, {}, {S::CheckFtpAndFindUrl}},
        DispatchCase{"RollbackDone", 3, false, 2, false, {{S::Rollback, true}}, {}, {S::Rollback}},
        DispatchCase{"RollbackFailed", 3, false, 2, false, {{S::Rollback, false}}, {}, {S::Rollback}},
        DispatchCase{"LoadersDone", 4, false, 2, false, {{S::CheckLoaders, true}}, {"finished 5 ''"},
                     {S::CheckLoaders}},
        DispatchCase{"LoadersFailed", 4, false, 2, false, {{S::CheckLoaders, false}}, {}, {S::CheckLoaders}},
        DispatchCase{"TidyAlwaysFinishes", 5, false, 2, false, {{S::Tidy, false}}, {"finished 6 ''"}, {S::Tidy}},
        DispatchCase{"UrlTestPassed", 6, false, 2, false, {{S::TestUrl, true}, {S::ProbeServer, true}},
                     {"check-result true", "finished 7 ''"}, {S::TestUrl, S::ProbeServer}},
        DispatchCase{"ProbeFailedIsNoFinishedTest", 6, false, 2, false, {{S::TestUrl, true}, {S::ProbeServer, false}},
                     {"check-result true"}, {S::TestUrl, S::ProbeServer}},
        DispatchCase{"ConfigLoaded", 8, false, 2, false, {{S::LoadConfigFiles, true}}, {"finished 9 ''"},
                     {S::LoadConfigFiles}},
        DispatchCase{"ConfigLoadFailed", 8, false, 2, false, {{S::LoadConfigFiles, false}}, {}, {S::LoadConfigFiles}},
        DispatchCase{"ConfigSavedNoScript", 9, false, 2, false,
                     {{S::SaveConfigFiles, true}, {S::RunPostInstallScript, true}}, {"finished 10 ''"},
                     {S::SaveConfigFiles}},
        DispatchCase{"ConfigSavedWithScript", 9, false, 2, true,
                     {{S::SaveConfigFiles, true}, {S::RunPostInstallScript, true}},
                     {"finished 10 'script said ok'"}, {S::SaveConfigFiles, S::RunPostInstallScript}},
        DispatchCase{"ConfigSavedScriptFailed", 9, false, 2, true,
                     {{S::SaveConfigFiles, true}, {S::RunPostInstallScript, false}}, {},
                     {S::SaveConfigFiles, S::RunPostInstallScript}},
        DispatchCase{"ConfigSaveFailed", 9, false, 2, true,
                     {{S::SaveConfigFiles, false}, {S::RunPostInstallScript, true}}, {}, {S::SaveConfigFiles}},
        DispatchCase{"ScriptRun", 10, false, 2, false, {{S::RunPostInstallScript, true}},
                     {"finished 11 'script said ok'"}, {S::RunPostInstallScript}},
        DispatchCase{"ScriptFailed", 10, false, 2, false, {{S::RunPostInstallScript, false}}, {},
                     {S::RunPostInstallScript}},
        // Job 7 and codes above 10 end at once without a report, whatever is registered.
        DispatchCase{"NothingJob", 7, false, 2, false, {{S::Tidy, true}, {S::CheckLoaders, true}}, {}, {}},
        DispatchCase{"UnknownJob", 11, false, 2, false, {{S::Tidy, true}, {S::CheckLoaders, true}}, {}, {}},
        DispatchCase{"NegativeJob", -1, false, 2, false, {{S::Tidy, true}}, {}, {}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// One HTTP status left behind by a failed URL test, and the full error text it must lead to.
struct UrlCase {
    int status;
    const char* text;
};

class UrlTestFailure : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestFailure, ReportsTheTextForTheStatus) {
    const UrlCase& c = GetParam();
    ListFixture fixture;
    bool probed = false;
    fixture.list->Jobs().Register(JobStep::TestUrl, [&](CInstallThread& worker) {
        // The body fails but leaves a status on the worker, and the error text is chosen from that
        // status.
        worker.SetHttpStatus(c.status);
        return false;
    });
    // The assignment is also the return value. This body would succeed if called, so probed
    // staying false shows that a failed URL test stops the job before the probe.
    fixture.list->Jobs().Register(JobStep::ProbeServer, [&](CInstallThread&) { return probed = true; });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobUrlTest);
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    // No "remove" line is expected because recordRemoves keeps its default of false. A failed test
    // gives an error and no "check-result false", although fixture.Start sets a check sink.
    EXPECT_EQ(fixture.host.sink.Lines(), std::vector<std::string>{"error 7 -1"});
    EXPECT_EQ(fixture.host.sink.LastErrorText(), wxString::FromUTF8(c.text));
    EXPECT_FALSE(probed);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, UrlTestFailure,
    ::testing::Values(
        UrlCase{401, "ACCESS"},
        UrlCase{403,
                "The folder 'shop-app' has been created, but access was denied to the folder\nby the web server.\n\n"
                "Please check folder permissions on the target web server,\nthen click Next to retry."},
        UrlCase{404,
                "A folder 'shop-app' has been created, but cannot be located\non the web server.\n\n"
                "Please adjust the URL so that it points to the location\nof the package install folder on the web, "
                "then click \nNext to retry."},
        UrlCase{503,
                "A server error (code 503) was encountered\nwhile testing HTTP settings.\n\n"
                "Please check settings, then click Next to try again."},
        UrlCase{500,
                "A server error (code 500) was encountered\nwhile testing HTTP settings.\n\n"
                "Please check settings, then click Next to try again."},
        UrlCase{0,
                "Unable to connect to the host 'www.example.test'\n"
                "Please check settings, check whether the server is available,\nand click Next to try again."},
        UrlCase{302,
                "Unable to connect to the host 'www.example.test'\n"
                "Please check settings, check whether the server is available,\nand click Next to try again."}));

// Nothing is registered, so each job meets a missing body. The error code is not always the
// finished code: upload reports 0 and the post-install script 5. Tidy still adds its finished line
// after the error.
TEST(InstallThreadDispatch, AStepWithoutABodyIsReportedAsNotAvailable) {
    struct MissingCase {
        int job;
        std::vector<std::string> reports;
    };
    const MissingCase cases[] = {
        {JobLoaders, {"error 5 -1"}},
        {JobUpload, {"error 0 -1"}},
        {JobTidy, {"error 6 -1", "finished 6 ''"}},
        {JobFtpCheck, {"check-failed 0 0"}},
        {JobUrlTest, {"error 7 -1"}},
        {JobLoadConfigFiles, {"error 9 -1"}},
        {JobPostInstallScript, {"error 5 -1"}},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.job);
        // A new fixture for each job keeps the lines and log of one job out of the next check.
        ListFixture fixture;
        std::shared_ptr<CInstallThread> worker = fixture.Start(c.job);
        ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
        EXPECT_EQ(fixture.host.sink.Lines(), c.reports);
        EXPECT_TRUE(fixture.host.LogText().Contains("Step not available"));
        // The FTP check answers through OnCheckFailed, which does not store a text in the
        // recording sink, so there is no last error text to look at.
        if (c.job != JobFtpCheck) {
            EXPECT_TRUE(fixture.host.sink.LastErrorText().Contains("not available"));
        }
    }
}

// The URL test passes and its result is reported before the missing probe is noticed, so the error
// follows "check-result true" and takes the place of "finished 7".
TEST(InstallThreadDispatch, AMissingProbeGivesNoFinishedReport) {
    ListFixture fixture;
    fixture.list->Jobs().Register(JobStep::TestUrl, [](CInstallThread&) { return true; });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobUrlTest);
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(fixture.host.sink.Lines(), (std::vector<std::string>{"check-result true", "error 7 -1"}));
}

TEST(InstallThreadDispatch, AThrowingStepIsLoggedAndCountsAsFailed) {
    ListFixture fixture;
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void, which does not fit a body that returns bool.
    fixture.list->Jobs().Register(JobStep::CheckLoaders,
                                  [](CInstallThread&) -> bool { throw std::runtime_error("disk gone"); });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobLoaders);
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    // The exception reaches the log only: neither an error nor a finished report goes to the sink.
    EXPECT_TRUE(fixture.host.sink.Lines().empty());
    EXPECT_TRUE(fixture.host.LogText().Contains("CheckLoaders failed: disk gone"));
}

TEST(InstallThreadDispatch, TheWorkerCopiesTheStepFlagsAtItsStart) {
    ListFixture fixture;
    // The flags have to be set before Start, since the worker takes its copy when it starts.
    fixture.host.flags.package_uploaded = true;
    fixture.host.flags.product_verified = true;
    InstallStepFlags seen;
    fixture.list->Jobs().Register(JobStep::CheckLoaders, [&](CInstallThread& worker) {
        seen = worker.GetStepFlags();
        return true;
    });
    std::shared_ptr<CInstallThread> worker = fixture.Start(JobLoaders);
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    EXPECT_TRUE(seen.package_uploaded);
    EXPECT_TRUE(seen.product_verified);
    // This flag was never set on the host, so it must still have its default in the worker's copy.
    EXPECT_FALSE(seen.post_install_script);
}

TEST(InstallThreadDispatch, TheNewTextsReachTheSaveStep) {
    ListFixture fixture;
    std::vector<wxString> seen;
    fixture.list->Jobs().Register(JobStep::SaveConfigFiles, [&](CInstallThread& worker) {
        seen = worker.GetNewTexts();
        return true;
    });
    // The worker is created and started in separate calls, instead of through fixture.Start, so
    // that the texts can be set before the job begins.
    std::shared_ptr<CInstallThread> worker = fixture.list->NewThread();
    worker->SetNewTexts({"a=1\n", "b=2\n"});
    ASSERT_TRUE(fixture.list->StartThread(worker, JobSaveConfigFiles));
    ASSERT_TRUE(worker->WaitForEnd(kLimitSeconds * 1000));
    // Both the content and the order of the texts must survive the way to the step.
    EXPECT_EQ(seen, (std::vector<wxString>{"a=1\n", "b=2\n"}));
}

}  // namespace
