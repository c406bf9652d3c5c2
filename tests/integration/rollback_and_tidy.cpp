// Roll-back and tidy through the installer context, as the wizard and the progress page start
// them: after real uploads and local installs (cancelled in mid-run), against a real FTP server,
// with the scaffolding that the FTP check leaves recorded as created items.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/context/install_job_table.h"
#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "package/installer_log.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"
#include "tests/integration/payload_fixture.h"
#include "tests/rig/check_scaffolding.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/job_sink.h"
#include "tools/packer/package_builder.h"
#include "transfer/server_caps.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

// Runs roll-back and tidy on an installer context and compares the folder or server tree, the
// created-item lists and the reported progress with what should remain. ShopPackage builds the
// package, and RemoteRig joins a context to a live FTP server. Most tests lay down check
// scaffolding, run or cancel an install, then start the removal job and wait for it before looking
// at the tree. A JobSink receives the job's calls and can cancel the context at a chosen amount of
// progress. RollbackResult gives 1 for success and 0 when something could not be removed.
struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

const std::string kWork = rig::kScaffoldWorkFolder;

packer::PackageBuilder ShopPackage(const std::vector<payload::Item>& items)
{
    packer::PackageBuilder builder;
    builder.fields.defaultFolderName = "shop";
    builder.payloadFormat = packer::PayloadFormat::Zip;
    for (const payload::Item& item : items) {
        // A trailing slash marks a folder, as in "F/". The name must not be empty, since back() on
        // an empty string is undefined.
        if (item.name.back() == '/')
            builder.AddPayloadFolder(item.name, item.mode);
        else
            builder.AddPayloadFile(item.name, item.data, item.mode);
    }
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

// A folder of the user's beside and inside the target.
void MakeUsersFiles(const std::string& root)
{
    ::mkdir((root + "/public").c_str(), 0755);
    rig::WriteFile(root + "/public/index.html", "the user's page");
    rig::WriteFile(root + "/notes.txt", "the user's notes");
}

void UseFtp(CInstallerContext& context, const rig::FtpFixture& ftp)
{
    context.SetRemote(true);
    // The second argument is the FTP folder; left empty, paths start at the server's root.
    context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(ftp.options.user), BytesToWx(ftp.options.password));
    context.SetFtpPort(ftp.Port());
    // The capabilities are read, changed and set back whole, so the other values stay as the
    // context had them. No test here starts the FTP check, so overwriteWorks is set by hand.
    ServerCaps caps = context.GetServerCaps();
    caps.overwriteWorks = true;
    context.SetServerCaps(caps);
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder does not count as one, and a
    // missing path gives false.
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A context on the package, installing into the root of a real FTP server.
struct RemoteRig {
    explicit RemoteRig(const std::string& tag, const std::vector<payload::Item>& items) : rig(tag)
    {
        // gtest's fatal assertions cannot be used in a constructor, so the outcome is kept in
        // started for the test to assert first. The server starts before UseFtp asks it for its
        // port.
        started = ftp.Start();
        CInstallerContext& made = rig.Make(ShopPackage(items));
        UseFtp(made, ftp);
    }
    CInstallerContext& context() { return *rig.context; }
    std::string Root() const { return ftp.Root(); }

    // Members are destroyed in reverse order, so the context's rig goes first and the server is
    // still there while it shuts down. Keep ftp declared before rig.
    rig::FtpFixture ftp;
    rig::ContextRig rig;
    bool started = false;
};

// The context installs locally into a folder "www" of the rig's, made here; its path.
std::string UseLocalFolder(rig::ContextRig& rig, CInstallerContext& context)
{
    const std::string dest = rig.dir + "/www";
    ::mkdir(dest.c_str(), 0755);
    context.SetRemote(false);
    context.SetLocalDir(BytesToWx(dest));
    return dest;
}

std::string LogOf(CInstallerContext& context)
{
    std::string log;
    context.GetLog().ReadAllBytes(log);
    return log;
}

}  // namespace

TEST(RollbackAndTidy, LocalRollBackRemovesTheJournalNewestFirstAndCountsDown)
{
    rig::ContextRig rig("rollback-local");
    CInstallerContext& context = rig.Make(ShopPackage(payload::AppTree(1)));
    const std::string dest = UseLocalFolder(rig, context);
    // F, F/a (100 bytes), F/b (50 bytes) as the local install records them, and a folder G that
    // the user has put a file of their own into since.
    ::mkdir((dest + "/F").c_str(), 0755);
    ::mkdir((dest + "/G").c_str(), 0755);
    rig::WriteFile(dest + "/F/a", std::string(100, 'a'));
    rig::WriteFile(dest + "/F/b", std::string(50, 'b'));
    rig::WriteFile(dest + "/G/mine.txt", "the user's");
    InstallerLog& log = context.GetLog();
    const InstallTarget target = context.MakeTarget();
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFolder, BytesToWx(dest + "/F/"), target, 0));
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFile, BytesToWx(dest + "/F/a"), target, 100));
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFile, BytesToWx(dest + "/F/b"), target, 50));
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFolder, BytesToWx(dest + "/G/"), target, 0));
    context.SetUploadedBytes(150);

    rig::JobSink sink(context);
    rig::RollbackResult result;
    ASSERT_TRUE(context.StartRollback(&result));
    ASSERT_EQ(0, result.Wait(30000)) << "a folder that still holds a file makes the roll-back fail";
    EXPECT_EQ(std::vector<std::string>{"step 4"}, sink.Lines());
    const std::vector<rig::JobCall> progress = sink.Progress(StepCode::ProgressRemoveLocal);
    ASSERT_EQ(2u, progress.size());
    EXPECT_EQ("b", progress[0].text);
    EXPECT_EQ(100, progress[0].overallDone);
    EXPECT_EQ("a", progress[1].text);
    EXPECT_EQ(0, progress[1].overallDone);
    for (const rig::JobCall& call : progress)
        EXPECT_EQ(150, call.overallTotal);
    // Every other record was still removed; the user's file and its folder stay.
    EXPECT_EQ((std::set<std::string>{"G/", "G/mine.txt"}), rig::ListTree(dest));
}

TEST(RollbackAndTidy, CancelledLocalInstallRollsBackToTheFolderAsItWas)
{
    rig::ContextRig rig("rollback-local-cancel");
    const std::vector<payload::Item> items = payload::ManyFiles(60, 20000);
    CInstallerContext& context = rig.Make(ShopPackage(items));
    const std::string dest = rig.dir + "/www";
    ::mkdir(dest.c_str(), 0755);
    MakeUsersFiles(dest);
    // The snapshot is taken after the user's files and before the scaffolding, so the trees match
    // at the end only if the roll-back removes the scaffolding too.
    const auto before = payload::TreeBelow(dest);
    context.SetRemote(false);
    context.SetLocalDir(BytesToWx(dest));
    rig::MakeCheckScaffolding(context, dest);

    rig::JobSink sink(context);
    // The hook is set before the start so that its moment cannot be missed. It cancels at 200000
    // of 1200000 payload bytes, about a sixth of the way.
    sink.ActAt(StepCode::ProgressExtract, 10 * 20000, [&context] { context.CancelThread(); }, true);
    ASSERT_TRUE(context.StartLocalInstall());
    ASSERT_TRUE(sink.WaitForIdle(60000));
    EXPECT_TRUE(sink.Errors().empty());
    // The two bounds show that the cancel took effect in mid-run: some files were written, but not
    // all 60. Without them the test could pass with nothing, or a complete install, to roll back.
    ASSERT_GT(rig::ListTree(dest + "/shop/d").size(), 5u) << "the install was cancelled in mid-run";
    ASSERT_LT(rig::ListTree(dest + "/shop/d").size(), 60u);

    sink.Clear();
    rig::RollbackResult result;
    ASSERT_TRUE(context.StartRollback(&result));
    EXPECT_EQ(1, result.Wait(30000));
    EXPECT_EQ(before, payload::TreeBelow(dest));
    // A successful roll-back also empties the lists of created items, so nothing is left recorded
    // for a later try.
    EXPECT_TRUE(context.GetCreatedFiles().empty());
    EXPECT_TRUE(context.GetCreatedFolders().empty());
}

TEST(RollbackAndTidy, CancelledUploadRollsBackToTheServerTreeAsItWas)
{
    RemoteRig remote("rollback-remote", payload::ManyFiles(60, 20000));
    ASSERT_TRUE(remote.started);
    CInstallerContext& context = remote.context();
    rig::FtpFixture& ftp = remote.ftp;
    MakeUsersFiles(ftp.Root());
    // A folder whose MKD the journal holds as not done was made by someone else: it stays.
    ::mkdir((ftp.Root() + "/public/empty").c_str(), 0755);
    context.GetLog().AddJournalRecord(kJournalRemote, kJournalFolder, wxT("public/empty/"), context.MakeTarget(), 0);
    // Taken after public/empty is made, so the final comparison also proves that this folder was
    // kept.
    const auto before = payload::TreeBelow(ftp.Root());

    // Before any run has named a work folder there is nothing to remove, and nothing is asked.
    context.SetWorkFolderName(wxT(""));
    {
        // The result lives in a block of its own, and Wait returns before the block ends, so the
        // job does not outlast the object it was given.
        rig::RollbackResult result;
        ASSERT_TRUE(context.StartRollback(&result));
        EXPECT_EQ(1, result.Wait(30000));
        EXPECT_TRUE(ftp.Connections().empty());
    }

    rig::MakeCheckScaffolding(context, ftp.Root());
    rig::JobSink sink(context);
    sink.ActAt(StepCode::ProgressUpload, 10 * 20000, [&context] { context.CancelThread(); }, true);
    ASSERT_TRUE(context.StartUpload());
    ASSERT_TRUE(sink.WaitForIdle(60000));
    ASSERT_GT(rig::ListTree(ftp.Root() + "/shop/d").size(), 5u) << "the upload was cancelled in mid-run";
    ASSERT_LT(rig::ListTree(ftp.Root() + "/shop/d").size(), 60u);

    // Clears the upload's lines, so that front() below is the first line of the roll-back.
    sink.Clear();
    rig::RollbackResult result;
    ASSERT_TRUE(context.StartRollback(&result));
    EXPECT_EQ(1, result.Wait(60000));
    // A remote roll-back announces step 3, where the local one announces step 4.
    EXPECT_EQ("step 3", sink.Lines().front());
    EXPECT_FALSE(sink.Progress(StepCode::ProgressRemoveRemote).empty());
    EXPECT_EQ(before, payload::TreeBelow(ftp.Root()));
    EXPECT_TRUE(context.GetCreatedFolders().empty());
    // The log is read after both the upload and the roll-back, so this covers what either job
    // wrote to it.
    EXPECT_EQ(std::string::npos, LogOf(context).find(ftp.options.password));
}

// The upload runs to its end first, so that all 80 files are there to remove and a roll-back that
// stops early is clearly visible in the tree.
TEST(RollbackAndTidy, CancelledRemoteRollBackStopsAtOnceAndReportsSuccess)
{
    RemoteRig remote("rollback-remote-cancel", payload::ManyFiles(80, 2000));
    ASSERT_TRUE(remote.started);
    CInstallerContext& context = remote.context();
    rig::FtpFixture& ftp = remote.ftp;
    rig::MakeCheckScaffolding(context, ftp.Root());
    rig::JobSink sink(context);
    ASSERT_TRUE(context.StartUpload());
    ASSERT_TRUE(sink.WaitForFinishOrError(StepCode::FinishedUpload, 60000));
    // The finish call alone does not show that the job has ended, so the test also waits for idle
    // before it starts the next one.
    ASSERT_TRUE(sink.WaitForIdle(30000));
    ASSERT_EQ(80u, rig::ListTree(ftp.Root() + "/shop/d").size());

    // A threshold of 0 cancels at the first progress call of the removal.
    sink.ActAt(StepCode::ProgressRemoveRemote, 0, [&context] { context.CancelThread(); }, true);
    rig::RollbackResult result;
    ASSERT_TRUE(context.StartRollback(&result));
    EXPECT_EQ(1, result.Wait(60000)) << "a cancelled roll-back lists no undeletable items";
    // The pass stopped: files remain, and the created items were not touched.
    EXPECT_GT(rig::ListTree(ftp.Root() + "/shop/d").size(), 40u);
    // The 5 is the number of items the scaffolding records, files and folders together; it has to
    // change if MakeCheckScaffolding records more or fewer.
    EXPECT_EQ(5u, context.GetCreatedFiles().size() + context.GetCreatedFolders().size());
    EXPECT_TRUE(IsFolder(ftp.Root() + "/shop/" + kWork));
}

// The wizard's own sequence: an upload error, Retry while the failed upload is still ending (held
// here at its end, as a slow server holds it), then Cancel and Yes. The retried upload, which
// waits for the failed one, gets the pause and the cancel: it never runs, and the roll-back runs
// alone, after the failed upload has ended, and leaves the server as it was.
TEST(RollbackAndTidy, ARetryQueuedBehindAFailedUploadTakesTheCancelAndTheRollBackRunsAlone)
{
    RemoteRig remote("rollback-queued-retry", payload::ManyFiles(40, 20000));
    ASSERT_TRUE(remote.started);
    CInstallerContext& context = remote.context();
    rig::FtpFixture& ftp = remote.ftp;
    ftp.Stop();
    ftp.options.storFailPattern = "^file17\\.bin$";
    ASSERT_TRUE(ftp.Restart());
    MakeUsersFiles(ftp.Root());
    const auto before = payload::TreeBelow(ftp.Root());
    rig::MakeCheckScaffolding(context, ftp.Root());

    // Which step bodies run, in order; the first upload is held at its end until released.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> runs;
    bool release = false;
    int uploads = 0;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        runs.push_back(what);
        changed.notify_all();
    };
    const JobStepBody upload = context.GetJobTable().Find(JobStep::UploadPackage);
    const JobStepBody rollback = context.GetJobTable().Find(JobStep::Rollback);
    context.GetJobTable().Register(JobStep::UploadPackage, [&](CInstallThread& worker) {
        int run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            run = ++uploads;
        }
        note("upload " + std::to_string(run) + " begins");
        const bool ok = upload(worker);
        if (run == 1) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        }
        note("upload " + std::to_string(run) + " ends");
        return ok;
    });
    context.GetJobTable().Register(JobStep::Rollback, [&](CInstallThread& worker) {
        note("roll-back begins");
        const bool ok = rollback(worker);
        note("roll-back ends");
        return ok;
    });

    rig::JobSink sink(context);
    ASSERT_TRUE(context.StartUpload());
    ASSERT_TRUE(sink.WaitFor("error", StepCode::ErrorFtpUpload, 60000)) << "the server refused a file";
    // The progress page: the failed upload is cancelled, and the user's Retry starts it again.
    context.RequestCancelThread();
    context.ResumeThread();
    ASSERT_TRUE(context.StartUpload());
    // The wizard's Cancel: the pause while "Exit this program?" is open, then Yes.
    context.RequestPauseThread();
    context.RequestCancelThread();
    context.ResumeThread();
    rig::RollbackResult result;
    ASSERT_TRUE(context.StartRollback(&result));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    EXPECT_EQ(1, result.Wait(60000));
    EXPECT_TRUE(sink.WaitForIdle(60000)) << "a job still runs after the roll-back";

    const std::vector<std::string> alone = {"upload 1 begins", "upload 1 ends", "roll-back begins", "roll-back ends"};
    EXPECT_EQ(alone, runs) << "the retried upload ran, or ran beside the roll-back";
    const std::vector<std::string> lines = sink.Lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "step 1")) << "the retry began an upload";
    EXPECT_EQ(before, payload::TreeBelow(ftp.Root()));
    EXPECT_TRUE(context.GetCreatedFolders().empty());
}

TEST(RollbackAndTidy, TidyRemovesOnlyTheScaffoldingThroughEachItemsOwnTarget)
{
    RemoteRig remote("tidy", payload::AppTree(1));
    ASSERT_TRUE(remote.started);
    CInstallerContext& context = remote.context();
    rig::FtpFixture& ftp = remote.ftp;
    rig::MakeCheckScaffolding(context, ftp.Root());
    // An item made while the FTP folder was another one is removed through that folder.
    ::mkdir((ftp.Root() + "/old").c_str(), 0755);
    ::mkdir((ftp.Root() + "/old/shop").c_str(), 0755);
    rig::WriteFile(ftp.Root() + "/old/shop/leftover.php", "x");
    // A created item keeps the target that was current when it was added. The account points to
    // old/ just for AddCreatedItem and is then set back, so tidy has to use the item's own folder;
    // through the current one it would look for shop/leftover.php in the wrong place.
    context.SetFtpAccount(wxT("127.0.0.1"), wxT("old/"), BytesToWx(ftp.options.user), BytesToWx(ftp.options.password));
    context.AddCreatedItem(wxT("shop/leftover.php"), true);
    context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(ftp.options.user), BytesToWx(ftp.options.password));
    // A script that is gone already (someone removed it) is no failure.
    ::unlink((ftp.Root() + "/shop/" + kWork + "/ping.php").c_str());
    // This file stands for the installed application. It is not recorded as a created item, so
    // tidy must leave it.
    rig::WriteFile(ftp.Root() + "/shop/index.php", "installed");

    rig::JobSink sink(context);
    ASSERT_TRUE(context.StartTidy());
    ASSERT_TRUE(sink.WaitFor("finished", StepCode::FinishedTidy, 30000));
    // The finish line is the only one, so the missing ping.php raised no error message.
    EXPECT_EQ(std::vector<std::string>{"finished 6 "}, sink.Lines());
    // old/shop/ stays although its file went, because only the file was recorded.
    EXPECT_EQ((std::set<std::string>{"old/", "old/shop/", "shop/", "shop/index.php"}), rig::ListTree(ftp.Root()));
    ASSERT_EQ(1u, context.GetCreatedFolders().size()) << "the package folder stays recorded for a roll-back";
    EXPECT_EQ(wxT("shop"), context.GetCreatedFolders()[0].path);
    EXPECT_TRUE(context.GetCreatedFiles().empty());
}

TEST(RollbackAndTidy, TidyThatCannotRemoveTheWorkFolderSaysWhere)
{
    // The second name reads like an escape ("%41" is "A"): the folder is still found as named.
    for (const std::string folder : {"shop", "50%41off"}) {
        SCOPED_TRACE(folder);
        RemoteRig remote("tidy-fails", payload::AppTree(1));
        ASSERT_TRUE(remote.started);
        CInstallerContext& context = remote.context();
        rig::FtpFixture& ftp = remote.ftp;
        context.SetPackageFolderName(BytesToWx(folder));
        rig::MakeCheckScaffolding(context, ftp.Root());
        // A file in the work folder that nobody recorded keeps it from being removed.
        rig::WriteFile(ftp.Root() + "/" + folder + "/" + kWork + "/unrecorded.txt", "x");

        rig::JobSink sink(context);
        ASSERT_TRUE(context.StartTidy());
        ASSERT_TRUE(sink.WaitFor("finished", StepCode::FinishedTidy, 30000));
        const std::vector<std::string> lines = sink.Lines();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ("error 6 -,-,-1 It was not possible to delete some temporary files or folders\nin the server's working "
                  "folder '" + folder + "/" + kWork + "'.\n\nYou may need to delete these items manually.\n",
                  lines[0]);
        EXPECT_EQ("finished 6 ", lines[1]);
        // What failed stays recorded for a later try; what went is gone from the lists.
        ASSERT_EQ(2u, context.GetCreatedFolders().size());
        EXPECT_EQ(BytesToWx(folder + "/" + kWork), context.GetCreatedFolders()[1].path);
        EXPECT_TRUE(context.GetCreatedFiles().empty());
        EXPECT_TRUE(IsFolder(ftp.Root() + "/" + folder + "/" + kWork));
        EXPECT_FALSE(IsFolder(ftp.Root() + "/" + folder + "/" + kWork + "/tmp"));
        EXPECT_NE(std::string::npos, LogOf(context).find("Can't delete temp files."));
    }
}

// The user's files in the folder an install goes into (the user said Yes to that): both roads
// keep them aside while the install runs; a roll-back gives them back as they were, and the tidy
// of an install that ran to its end removes the kept copies.
TEST(RollbackAndTidy, UsersFilesAnInstallReplacedComeBackOnRollBackAndTheirCopiesGoOnTidy)
{
    const std::vector<payload::Item> items = payload::ManyFiles(6, 3000);
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        RemoteRig setup(remote ? "replace-remote" : "replace-local", items);
        ASSERT_TRUE(setup.started);
        CInstallerContext& context = setup.context();
        std::string root = setup.Root();
        if (!remote)
            root = UseLocalFolder(setup.rig, context);
        ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", root + "/shop/d"}, 5000));
        rig::WriteFile(root + "/shop/d/file2.bin", "the user's file2");
        rig::WriteFile(root + "/shop/d/file4.bin", "the user's file4");
        const auto before = payload::TreeBelow(root);
        for (const bool finish : {false, true}) {
            SCOPED_TRACE(finish ? "tidy" : "roll-back");
            rig::MakeCheckScaffolding(context, root);
            // The package folder was there before: the check made only its work folder.
            std::vector<CreatedItem> folders = context.GetCreatedFolders();
            folders.erase(std::remove_if(folders.begin(), folders.end(),
                                         [](const CreatedItem& item) { return item.path == wxT("shop"); }),
                          folders.end());
            context.SetCreatedFolders(folders);
            rig::JobSink sink(context);
            ASSERT_TRUE(remote ? context.StartUpload() : context.StartLocalInstall());
            ASSERT_TRUE(sink.WaitForIdle(60000));
            EXPECT_TRUE(sink.Errors().empty());
            EXPECT_EQ(items[4].data, rig::ReadFile(root + "/shop/d/file2.bin"));
            std::set<std::string> kept;
            for (const auto& item : payload::TreeBelow(root + "/shop/d"))
                if (IsServedTempName(item.first))
                    kept.insert(item.second);
            EXPECT_EQ((std::set<std::string>{"the user's file2", "the user's file4"}), kept);
            sink.Clear();
            if (!finish) {
                rig::RollbackResult result;
                ASSERT_TRUE(context.StartRollback(&result));
                EXPECT_EQ(1, result.Wait(60000)) << LogOf(context);
                EXPECT_EQ(before, payload::TreeBelow(root));
                continue;
            }
            InstallStepFlags flags = context.GetStepFlags();
            flags.package_uploaded = flags.product_verified = true;
            context.SetStepFlags(flags);
            ASSERT_TRUE(context.StartTidy());
            ASSERT_TRUE(sink.WaitFor("finished", StepCode::FinishedTidy, 30000));
            std::map<std::string, std::string> files;
            for (const auto& item : payload::TreeBelow(root + "/shop"))
                files.insert(item);
            std::map<std::string, std::string> expected;
            for (const auto& item : payload::ExpectedTree(items, "shop"))
                if (item.first != "shop/")
                    expected[item.first.substr(5)] = item.second;
            EXPECT_EQ(expected, files) << "the package, and nothing kept aside";
        }
    }
}

// A run killed while replacements waited for their rename left them in a folder it made: the
// roll-back of its records removes them too, and with them the folder.
TEST(RollbackAndTidy, LocalRollBackRemovesTheReplacementsAKilledRunLeftInFlight)
{
    rig::ContextRig rig("rollback-killed");
    CInstallerContext& context = rig.Make(ShopPackage(payload::AppTree(1)));
    const std::string dest = UseLocalFolder(rig, context);
    ::mkdir((dest + "/F").c_str(), 0755);
    rig::WriteFile(dest + "/F/a.php", "installed");
    rig::WriteFile(dest + "/F/.wendrel-new-0killed1-a.php", "half a copy");
    rig::WriteFile(dest + "/mine.php", "the user's");
    rig::WriteFile(dest + "/.wendrel-new-0killed2-mine.php", "half a copy");
    rig::WriteFile(dest + "/.wendrel-old-0killed3-mine.php", "the user's, kept aside");
    InstallerLog& log = context.GetLog();
    const InstallTarget target = context.MakeTarget();
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFolder, BytesToWx(dest + "/F/"), target, 0));
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFile, BytesToWx(dest + "/F/a.php"), target, 9));
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFile,
                                      BytesToWx(dest + "/.wendrel-old-0killed3-mine.php"), target, 0));

    rig::JobSink sink(context);
    rig::RollbackResult result;
    ASSERT_TRUE(context.StartRollback(&result));
    EXPECT_EQ(1, result.Wait(30000)) << LogOf(context);
    EXPECT_EQ((std::set<std::string>{"mine.php"}), rig::ListTree(dest));
    EXPECT_EQ("the user's, kept aside", rig::ReadFile(dest + "/mine.php"));
}

// A run killed after it gave a user's file its kept name but before the package's file was
// renamed over it left the kept name as a second name of the user's file, with its record done.
// The roll-back takes that name away: renaming one name of a file onto another does nothing, and
// the hidden copy would stay for ever.
TEST(RollbackAndTidy, LocalRollBackRemovesAKeptNameOfAFileThatWasNeverReplaced)
{
    rig::ContextRig rig("rollback-kept-link");
    CInstallerContext& context = rig.Make(ShopPackage(payload::AppTree(1)));
    const std::string dest = UseLocalFolder(rig, context);
    rig::WriteFile(dest + "/mine.php", "the user's");
    const std::string kept = dest + "/.wendrel-old-0killed4-mine.php";
    ASSERT_EQ(0, ::link((dest + "/mine.php").c_str(), kept.c_str()));
    InstallerLog& log = context.GetLog();
    log.MarkDone(log.AddJournalRecord(kJournalLocal, kJournalFile, BytesToWx(kept), context.MakeTarget(), 0));

    rig::JobSink sink(context);
    rig::RollbackResult result;
    ASSERT_TRUE(context.StartRollback(&result));
    EXPECT_EQ(1, result.Wait(30000)) << LogOf(context);
    EXPECT_EQ((std::set<std::string>{"mine.php"}), rig::ListTree(dest));
    EXPECT_EQ("the user's", rig::ReadFile(dest + "/mine.php"));
    struct stat info {};
    ASSERT_EQ(0, ::lstat((dest + "/mine.php").c_str(), &info));
    EXPECT_EQ(1u, info.st_nlink);
}
