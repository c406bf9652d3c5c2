// A later run of the driver continues an installation that an earlier run did not finish: the
// earlier run is cancelled in mid-transfer and its state saved as the done page saves it, then a
// new context (a new process, as far as the engine can tell) continues the remembered target.
// Against pyftpdlib for the remote road, a local folder for the other: only what is missing is
// sent or written, a file changed or removed in between is sent again, a roll-back of the
// continued run leaves the target as it was before the first run, and a hostile or foreign file
// of remembered items never leads to anything outside the package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/context/resume_journal.h"
#include "package/installer_log.h"
#include "package/resume_records.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"
#include "tests/integration/payload_fixture.h"
#include "tests/rig/check_scaffolding.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/install_road.h"
#include "tests/rig/job_sink.h"
#include "tools/packer/package_builder.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

// Three folders of twenty files, each name unique (the server log shows file names only).
std::vector<payload::Item> Payload()
{
    std::vector<payload::Item> items = {{"app/", "", 0755}};
    for (int d = 0; d < 3; ++d) {
        const std::string folder = "app/d" + std::to_string(d) + "/";
        items.push_back({folder, "", 0755});
        for (int i = 0; i < 20; ++i)
            items.push_back({folder + "d" + std::to_string(d) + "-f" + std::to_string(i) + ".bin",
                             payload::Pattern(4096 + static_cast<size_t>(i) * 37, d * 20 + i), 0644});
    }
    return items;
}

long long PayloadBytes()
{
    long long total = 0;
    for (const payload::Item& item : Payload())
        total += static_cast<long long>(item.data.size());
    return total;
}

packer::PackageBuilder Package()
{
    packer::PackageBuilder builder;
    builder.fields.packageName = "Continued App";
    builder.fields.defaultFolderName = "shop";
    builder.payloadFormat = packer::PayloadFormat::TarGz;
    for (const payload::Item& item : Payload()) {
        if (item.name.back() == '/')
            builder.AddPayloadFolder(item.name, item.mode);
        else
            builder.AddPayloadFile(item.name, item.data, item.mode);
    }
    return builder;
}

std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The files the package puts below the install folder, by name: relative path and bytes.
std::map<std::string, std::string> PackageFiles()
{
    std::map<std::string, std::string> files;
    for (const auto& entry : payload::ExpectedTree(Payload(), "shop"))
        if (entry.first.back() != '/')
            files[Base(entry.first)] = entry.first;
    return files;
}

// inode, size and modification time of a file: what writing it again changes.
std::string StampOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "missing";
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// The base names of the files a run finished, from its journal.
std::set<std::string> FinishedFiles(CInstallerContext& context)
{
    std::set<std::string> names;
    const InstallTarget target = context.MakeTarget();
    context.GetLog().ForEachRecord(target.remote ? kJournalRemote : kJournalLocal, target,
                                   [&names](const JournalRecord& record) {
                                       if (record.done && record.kind == kJournalFile)
                                           names.insert(Base(WxToBytes(record.name)));
                                   });
    return names;
}

std::vector<std::string> StoredNames(const rig::FtpFixture& ftp)
{
    std::vector<std::string> names;
    for (const rig::FtpConnection& connection : ftp.Connections())
        for (const rig::FtpCommand& command : connection.Only("STOR"))
            names.push_back(Base(command.argument));
    std::sort(names.begin(), names.end());
    return names;
}

std::string LogOf(CInstallerContext& context)
{
    std::string text;
    context.GetLog().ReadAllBytes(text);
    return text;
}

// One target shared by the runs: the FTP server (its root is the remote install folder) or a
// local folder, each with files of the user's that no run may touch, and the state store.
struct Target {
    explicit Target(bool remote) : remote(remote) {}
    ~Target()
    {
        ::unsetenv("DRIVER_CONFIG_HOME");
        rig::RemoveTree(dir);
    }

    bool Start(int delayMs = 0)
    {
        ::mkdir((dir + "/config").c_str(), 0700);
        ::setenv("DRIVER_CONFIG_HOME", (dir + "/config").c_str(), 1);
        ::mkdir((dir + "/outside").c_str(), 0755);
        rig::WriteFile(dir + "/outside/canary.txt", "beside the install folder");
        if (remote) {
            ftp.options.delayMs = delayMs;
            if (!ftp.Start())
                return false;
        } else {
            ::mkdir(Root().c_str(), 0755);
        }
        ::mkdir((Root() + "/public").c_str(), 0755);
        rig::WriteFile(Root() + "/public/index.html", "the user's page");
        rig::WriteFile(Root() + "/keep.txt", "the user's file");
        return true;
    }
    std::string Root() const { return remote ? ftp.Root() : dir + "/site"; }
    std::string PathOf(const std::string& name) { return Root() + "/" + PackageFiles()[name]; }

    // A run's context on the target; continuing takes the remembered target back as the start
    // page does, with the password typed again.
    CInstallerContext& NewRun(rig::ContextRig& run, bool continuing)
    {
        CInstallerContext& context = run.Make(package());
        if (continuing) {
            EXPECT_TRUE(rig::ContinueRememberedTarget(context, ftp.options.password));
        } else if (remote) {
            context.SetRemote(true);
            context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(ftp.options.user),
                                  BytesToWx(ftp.options.password));
            context.SetFtpPort(ftp.Port());
        } else {
            context.SetRemote(false);
            context.SetLocalDir(BytesToWx(Root()));
        }
        return context;
    }
    bool StartJob(CInstallerContext& context) { return remote ? context.StartUpload() : context.StartLocalInstall(); }
    int Progress() const { return remote ? StepCode::ProgressUpload : StepCode::ProgressExtract; }
    int Finished() const { return remote ? StepCode::FinishedUpload : StepCode::FinishedExtract; }

    // A run that is cancelled once `mark` bytes are done; the done page then saves its state.
    // The files it finished, by base name. before: what the run does first (the FTP check's part).
    std::set<std::string> CancelledRun(const std::string& tag, bool continuing, long long mark,
                                       const std::function<void(CInstallerContext&)>& before = nullptr)
    {
        rig::ContextRig run(tag);
        CInstallerContext& context = NewRun(run, continuing);
        if (before)
            before(context);
        rig::JobSink sink(context);
        sink.ActAt(Progress(), mark, [&context] { context.CancelThread(); }, true);
        EXPECT_TRUE(StartJob(context));
        EXPECT_TRUE(sink.WaitForIdle(60000));
        EXPECT_FALSE(sink.WaitFor("finished", Finished(), 0)) << "the transfer was cancelled";
        EXPECT_TRUE(rig::RememberTarget(context));
        return FinishedFiles(context);
    }

    // A run that goes to its end; the done page then saves its state.
    void FinishedRun(CInstallerContext& context)
    {
        rig::JobSink sink(context);
        ASSERT_TRUE(StartJob(context));
        ASSERT_TRUE(sink.WaitFor("finished", Finished(), 60000)) << ::testing::PrintToString(sink.Lines());
        ASSERT_TRUE(sink.WaitForIdle(60000));
        ASSERT_TRUE(rig::RememberTarget(context));
    }

    // Where the run's remembered items are kept.
    std::string RecordsPath(CInstallerContext& context)
    {
        return ResumeRecords(ResumePackageKey(*context.GetPackage()), context.MakeTarget().GetIdentity()).Path();
    }

    bool remote;
    std::function<packer::PackageBuilder()> package = Package;  // the build a run installs
    std::string dir = rig::MakeTempDir("continued");
    rig::FtpFixture ftp;
};

}  // namespace

TEST(ContinuedInstalls, ALocalInstallCancelledIsContinuedWritingOnlyWhatIsMissing)
{
    Target target(false);
    ASSERT_TRUE(target.Start());
    const std::set<std::string> finished = target.CancelledRun("continued-local-1", false, PayloadBytes() * 2 / 5);
    ASSERT_GE(finished.size(), 5u);
    ASSERT_LT(finished.size(), PackageFiles().size() - 5);

    // Between the runs: one finished file is changed (same size, other bytes, other time), one
    // emptied and one removed; they are written again, the other finished ones are not.
    std::vector<std::string> touched(finished.begin(), std::next(finished.begin(), 3));
    std::string changed = rig::ReadFile(target.PathOf(touched[0]));
    std::reverse(changed.begin(), changed.end());
    rig::WriteFile(target.PathOf(touched[0]), changed);
    const struct timespec later[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, target.PathOf(touched[0]).c_str(), later, 0), 0);
    rig::WriteFile(target.PathOf(touched[1]), "");
    ASSERT_EQ(unlink(target.PathOf(touched[2]).c_str()), 0);
    std::map<std::string, std::string> stamps;
    for (const auto& [name, rel] : PackageFiles())
        stamps[name] = StampOf(target.PathOf(name));

    rig::ContextRig second("continued-local-2");
    CInstallerContext& context = target.NewRun(second, true);
    rig::JobSink sink(context);
    ASSERT_TRUE(target.StartJob(context));
    ASSERT_TRUE(sink.WaitFor("finished", StepCode::FinishedExtract, 60000)) << ::testing::PrintToString(sink.Lines());
    ASSERT_TRUE(sink.WaitForIdle(60000));

    for (const auto& [name, rel] : PackageFiles()) {
        const bool kept = finished.count(name) && std::find(touched.begin(), touched.end(), name) == touched.end();
        if (kept)
            EXPECT_EQ(StampOf(target.PathOf(name)), stamps[name]) << name << " is not written again";
        else
            EXPECT_NE(StampOf(target.PathOf(name)), stamps[name]) << name << " is written";
    }
    std::map<std::string, std::string> expected = payload::ExpectedTree(Payload(), "shop");
    expected["public/"] = "";
    expected["public/index.html"] = "the user's page";
    expected["keep.txt"] = "the user's file";
    EXPECT_EQ(payload::TreeBelow(target.Root()), expected);
    EXPECT_NE(LogOf(context).find("Continuing an earlier installation: "), std::string::npos);
}

// Two zip builds of 1,500 files that differ in one file of the same size, far from both ends of
// the payload (its data and its central directory entry): continuing the first build's
// remembered installation with the second is a new installation of the second, changed file
// included; the first build's records do not count for it.
TEST(ContinuedInstalls, ANewBuildContinuedOverARememberedInstallationWritesItsChangedFile)
{
    auto build = [](char changed) {
        packer::PackageBuilder builder;
        builder.fields.packageName = "Continued App";
        builder.fields.defaultFolderName = "shop";
        builder.payloadFormat = packer::PayloadFormat::Zip;
        builder.AddPayloadFolder("app/", 0755);
        for (int i = 0; i < 1500; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "app/f%04d.txt", i);
            builder.AddPayloadFile(name, i == 300 ? std::string(700, changed) : payload::Pattern(700, i), 0644);
        }
        return builder;
    };
    Target target(false);
    ASSERT_TRUE(target.Start());
    target.package = [&] { return build('a'); };
    {
        rig::ContextRig first("new-build-1");
        ASSERT_NO_FATAL_FAILURE(target.FinishedRun(target.NewRun(first, false)));
    }
    ASSERT_EQ(rig::ReadFile(target.Root() + "/shop/f0300.txt"), std::string(700, 'a'));

    target.package = [&] { return build('b'); };
    rig::ContextRig second("new-build-2");
    CInstallerContext& context = target.NewRun(second, true);
    ASSERT_NO_FATAL_FAILURE(target.FinishedRun(context));
    EXPECT_EQ(rig::ReadFile(target.Root() + "/shop/f0300.txt"), std::string(700, 'b'))
        << "the new build's file is written";
    EXPECT_EQ(LogOf(context).find("Continuing an earlier installation: "), std::string::npos) << LogOf(context);
}

TEST(ContinuedInstalls, ARemoteUploadCancelledIsContinuedSendingOnlyWhatIsMissing)
{
    Target target(true);
    ASSERT_TRUE(target.Start(15));  // a distant server, so that the cancel lands in mid-upload
    const std::set<std::string> finished = target.CancelledRun("continued-remote-1", false, PayloadBytes() * 2 / 5);
    ASSERT_GE(finished.size(), 5u);
    ASSERT_LT(finished.size(), PackageFiles().size() - 5);

    // The server knows a file by its size: one finished file is emptied, one grows by a byte and
    // one is removed.
    std::vector<std::string> touched(finished.begin(), std::next(finished.begin(), 3));
    rig::WriteFile(target.PathOf(touched[0]), "");
    rig::WriteFile(target.PathOf(touched[1]), rig::ReadFile(target.PathOf(touched[1])) + "x");
    ASSERT_EQ(unlink(target.PathOf(touched[2]).c_str()), 0);
    std::map<std::string, std::string> stamps;
    for (const auto& [name, rel] : PackageFiles())
        stamps[name] = StampOf(target.PathOf(name));

    target.ftp.ClearLog();
    rig::ContextRig second("continued-remote-2");
    CInstallerContext& context = target.NewRun(second, true);
    rig::JobSink sink(context);
    ASSERT_TRUE(target.StartJob(context));
    ASSERT_TRUE(sink.WaitFor("finished", StepCode::FinishedUpload, 60000)) << ::testing::PrintToString(sink.Lines());
    ASSERT_TRUE(sink.WaitForIdle(60000));

    // The server's command log: each missing file sent once, no finished one again.
    std::vector<std::string> missing;
    for (const auto& [name, rel] : PackageFiles()) {
        const bool kept = finished.count(name) && std::find(touched.begin(), touched.end(), name) == touched.end();
        if (!kept)
            missing.push_back(name);
        else
            EXPECT_EQ(StampOf(target.PathOf(name)), stamps[name]) << name;
    }
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(StoredNames(target.ftp), missing);
    std::map<std::string, std::string> expected = payload::ExpectedTree(Payload(), "shop");
    expected["public/"] = "";
    expected["public/index.html"] = "the user's page";
    expected["keep.txt"] = "the user's file";
    EXPECT_EQ(payload::TreeBelow(target.Root()), expected);
    const std::string log = LogOf(context);
    EXPECT_NE(log.find("Continuing an earlier installation: "), std::string::npos);
    EXPECT_EQ(log.find(target.ftp.options.password), std::string::npos);
    EXPECT_EQ(rig::ReadFile(target.RecordsPath(context)).find(target.ftp.options.password), std::string::npos);
}

// What the earlier run made is the installer's too: rolling the continued run back removes it,
// and the remembered items with it.
TEST(ContinuedInstalls, RollingBackAContinuedRunLeavesTheTargetAsItWasBeforeTheFirstRun)
{
    for (const bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        Target target(remote);
        ASSERT_TRUE(target.Start(remote ? 15 : 0));
        // The package folder is there already with a file of the user's in it.
        ::mkdir((target.Root() + "/shop").c_str(), 0755);
        rig::WriteFile(target.Root() + "/shop/notes.txt", "the user's notes");
        const auto before = payload::TreeBelow(target.Root());
        ASSERT_FALSE(target.CancelledRun(remote ? "rollback-remote-1" : "rollback-local-1", false,
                                         PayloadBytes() / 3).empty());

        rig::ContextRig second(remote ? "rollback-remote-2" : "rollback-local-2");
        CInstallerContext& context = target.NewRun(second, true);
        const std::string records = target.RecordsPath(context);
        ASSERT_EQ(access(records.c_str(), F_OK), 0) << "the first run's items are remembered";
        rig::JobSink sink(context);
        sink.ActAt(target.Progress(), PayloadBytes() / 2, [&context] { context.CancelThread(); }, true);
        ASSERT_TRUE(target.StartJob(context));
        ASSERT_TRUE(sink.WaitForIdle(60000));
        ASSERT_FALSE(sink.WaitFor("finished", target.Finished(), 0));
        rig::RollbackResult result;
        ASSERT_TRUE(context.StartRollback(&result));
        EXPECT_EQ(result.Wait(60000), 1);
        EXPECT_EQ(payload::TreeBelow(target.Root()), before);
        EXPECT_EQ(access(records.c_str(), F_OK), -1) << "nothing is left to continue";
    }
}

// A roll-back that loses the server in mid-pass has not rolled anything back: it says so and why,
// the remembered items stay, and the next run's roll-back finishes the work.
TEST(ContinuedInstalls, ARollBackThatLosesTheServerKeepsTheRememberedItemsForTheNextRun)
{
    Target target(true);
    target.ftp.options.dropDeleAfter = 3;  // the fourth DELE meets a dead link
    ASSERT_TRUE(target.Start(15));
    const auto before = payload::TreeBelow(target.Root());
    ASSERT_GE(target.CancelledRun("lost-rollback-1", false, PayloadBytes() / 2).size(), 10u);

    const auto rollBack = [&target](const std::string& tag, std::string& note) {
        rig::ContextRig run(tag);
        CInstallerContext& context = target.NewRun(run, true);
        context.SetCheckFlag(kCheckUtilityFilesUploaded, true);  // as after this run's FTP check
        rig::JobSink sink(context);
        rig::RollbackResult result;
        EXPECT_TRUE(context.StartRollback(&result));
        const int ok = result.Wait(60000);
        note = result.Note();
        EXPECT_TRUE(sink.WaitForIdle(30000));
        return ok;
    };
    std::string note;
    EXPECT_EQ(rollBack("lost-rollback-2", note), 0) << "a roll-back cut off is no finished roll-back";
    EXPECT_NE(note.find("The connection to the server was lost during the roll-back"), std::string::npos) << note;
    EXPECT_NE(payload::TreeBelow(target.Root()), before);
    rig::ContextRig probe("lost-rollback-probe");
    const std::string records = target.RecordsPath(target.NewRun(probe, true));
    ASSERT_EQ(access(records.c_str(), F_OK), 0) << "the remembered items stay";

    EXPECT_EQ(rollBack("lost-rollback-3", note), 1);
    EXPECT_EQ(note, "");
    EXPECT_EQ(payload::TreeBelow(target.Root()), before);
    EXPECT_EQ(access(records.c_str(), F_OK), -1);
}

// The scaffolding a run left on the target is the installer's own: its work folder with the
// utility scripts, and a copy of a user's file it kept aside (as the loader keeps an earlier
// loader file) under its served name. The next run that continues the target removes the work
// folder with its own scaffolding, in its tidy as in its roll-back; the roll-back names the kept
// copy back, the tidy of a run that ran to its end removes it. Nothing else of the user's goes.
TEST(ContinuedInstalls, TheScaffoldingAnEarlierRunLeftGoesWithTheNextRunsTidyOrRollBack)
{
    for (const bool remote : {true, false}) {
        for (const bool rollBack : {true, false}) {
            SCOPED_TRACE(std::string(remote ? "remote" : "local") + (rollBack ? ", roll-back" : ", tidy"));
            Target target(remote);
            ASSERT_TRUE(target.Start());
            ::mkdir((target.Root() + "/shop").c_str(), 0755);
            rig::WriteFile(target.Root() + "/shop/own.php", "the user's own.php");
            const auto before = payload::TreeBelow(target.Root());
            const std::string kept = ServedKeptName("shop/own.php", "0a1");
            const std::string work = std::string("shop/") + rig::kScaffoldWorkFolder;
            const auto scaffolding = [&](CInstallerContext& context) {
                rig::MakeCheckScaffolding(context, target.Root());
                ::rename((target.Root() + "/shop/own.php").c_str(), (target.Root() + "/" + kept).c_str());
                rig::WriteFile(target.Root() + "/shop/own.php", "the package's own.php");
                context.AddCreatedItem(BytesToWx(kept), true);
            };
            const std::string first = remote ? "scaffold-remote-1" : "scaffold-local-1";
            ASSERT_FALSE(target.CancelledRun(first, false, PayloadBytes() / 3, scaffolding).empty());
            ASSERT_EQ(rig::ReadFile(target.Root() + "/" + work + "/ping.php"), "<?php echo 'pong';");

            rig::ContextRig second(remote ? "scaffold-remote-2" : "scaffold-local-2");
            CInstallerContext& context = target.NewRun(second, true);
            context.SetCheckFlag(kCheckUtilityFilesUploaded, true);  // as after this run's FTP check
            rig::JobSink sink(context);
            ASSERT_TRUE(target.StartJob(context));
            ASSERT_TRUE(sink.WaitFor("finished", target.Finished(), 60000)) << ::testing::PrintToString(sink.Lines());
            ASSERT_TRUE(sink.WaitForIdle(60000));
            if (rollBack) {
                rig::RollbackResult result;
                ASSERT_TRUE(context.StartRollback(&result));
                EXPECT_EQ(result.Wait(60000), 1) << LogOf(context);
                EXPECT_EQ(payload::TreeBelow(target.Root()), before) << LogOf(context);
                EXPECT_EQ(access(target.RecordsPath(context).c_str(), F_OK), -1) << "nothing is left to continue";
                continue;
            }
            InstallStepFlags flags = context.GetStepFlags();
            flags.package_uploaded = flags.product_verified = true;
            context.SetStepFlags(flags);
            sink.Clear();
            ASSERT_TRUE(context.StartTidy());
            ASSERT_TRUE(sink.WaitForIdle(60000));
            EXPECT_EQ(std::vector<std::string>{"finished 6 "}, sink.Lines()) << LogOf(context);
            std::map<std::string, std::string> expected = payload::ExpectedTree(Payload(), "shop");
            expected.insert(before.begin(), before.end());
            expected["shop/own.php"] = "the package's own.php";
            EXPECT_EQ(payload::TreeBelow(target.Root()), expected) << LogOf(context);
        }
    }
}

// A file of remembered items that is not the user's own private one, or whose names reach
// outside the package folder, never makes the run pass over a file or its roll-back remove one of
// the user's: the continued run installs everything, the roll-back removes exactly that.
TEST(ContinuedInstalls, AHostileFileOfRememberedItemsTouchesNothingOutsideThePackage)
{
    enum Kind { kHostileNames, kNotPrivate, kLink };
    for (const bool remote : {true, false}) {
        for (const Kind kind : {kHostileNames, kNotPrivate, kLink}) {
            SCOPED_TRACE(std::string(remote ? "remote " : "local ") + std::to_string(kind));
            Target target(remote);
            ASSERT_TRUE(target.Start());
            ::mkdir((target.Root() + "/shop").c_str(), 0755);
            rig::WriteFile(target.Root() + "/shop/notes.txt", "the user's notes");
            const auto before = payload::TreeBelow(target.Root());
            const std::string canary = rig::ReadFile(target.dir + "/outside/canary.txt");
            {
                rig::ContextRig first(remote ? "hostile-remote-1" : "hostile-local-1");
                ASSERT_TRUE(rig::RememberTarget(target.NewRun(first, false)));  // a remembered target, nothing sent
            }

            rig::ContextRig second(remote ? "hostile-remote-2" : "hostile-local-2");
            CInstallerContext& context = target.NewRun(second, true);
            ResumeRecords store(ResumePackageKey(*context.GetPackage()), context.MakeTarget().GetIdentity());
            const std::string key = PayloadKey(*context.GetInstallationFile());
            auto record = [](const std::string& name, int64_t size, int type) {
                ResumeRecord r;
                r.type = type;
                r.name = name;
                r.size = size;
                return r;
            };
            const int type = remote ? kJournalRemote : kJournalLocal;
            const std::string file0 = PackageFiles().begin()->second;
            const int64_t size0 = static_cast<int64_t>(payload::ExpectedTree(Payload(), "shop")[file0].size());
            std::vector<ResumeRecord> records;
            if (kind == kHostileNames) {
                for (const char* name : {"keep.txt", "public/index.html", "public/", "../outside/canary.txt",
                                         "shop/../keep.txt", "/etc/hostname", "shopping/x", "shop/d0/../../keep.txt"})
                    records.push_back(record(name, 15, type));
                records.push_back(record(file0, size0, remote ? kJournalLocal : kJournalRemote));  // the other road
                // Scaffolding is a work folder's or a served temporary name, nothing else.
                const int scaffold = remote ? kResumeScaffoldRemote : kResumeScaffoldLocal;
                for (const char* name : {"shop/notes.txt", "keep.txt", "public/index.html",
                                         "shop/qtz-work-dir-1/../notes.txt", "qtz-work-dir-1/x.php"})
                    records.push_back(record(name, 0, scaffold));
            } else {
                // Only a private file of the user's may name the user's files in the package folder.
                records.push_back(record("shop/notes.txt", 16, type));
            }
            if (kind == kLink) {
                const std::string elsewhere = target.dir + "/elsewhere";
                rig::WriteFile(elsewhere, store.Format(key, records));
                ::chmod(elsewhere.c_str(), 0600);
                ASSERT_EQ(::symlink(elsewhere.c_str(), store.Path().c_str()), 0);
            } else {
                rig::WriteFile(store.Path(), store.Format(key, records));
                ::chmod(store.Path().c_str(), kind == kNotPrivate ? 0644 : 0600);
            }

            rig::JobSink sink(context);
            ASSERT_TRUE(target.StartJob(context));
            ASSERT_TRUE(sink.WaitFor("finished", target.Finished(), 60000)) << ::testing::PrintToString(sink.Lines());
            ASSERT_TRUE(sink.WaitForIdle(60000));
            const std::string log = LogOf(context);
            if (kind == kHostileNames) {
                EXPECT_NE(log.find("passed over: ../outside/canary.txt: "), std::string::npos) << log;
                EXPECT_NE(log.find("passed over: keep.txt: not in the package folder"), std::string::npos) << log;
                EXPECT_NE(log.find("passed over: " + file0 + ": made for another kind of target"), std::string::npos)
                    << log;
                for (const char* name : {"shop/notes.txt", "keep.txt", "public/index.html", "qtz-work-dir-1/x.php"})
                    EXPECT_NE(log.find(std::string("passed over: ") + name +
                                       ": not the installer's scaffolding in the package folder"),
                              std::string::npos)
                        << name;
            } else {
                EXPECT_NE(log.find(kind == kLink ? "are not used: it is a link." : "are not used: it is not a private"),
                          std::string::npos)
                    << log;
            }
            EXPECT_EQ(log.find("Continuing an earlier installation"), std::string::npos) << log;
            // Everything was installed (nothing passed over), and the roll-back removes exactly it.
            std::map<std::string, std::string> installed = before;
            for (const auto& entry : payload::ExpectedTree(Payload(), "shop"))
                installed[entry.first] = entry.second;
            EXPECT_EQ(payload::TreeBelow(target.Root()), installed);
            rig::RollbackResult result;
            ASSERT_TRUE(context.StartRollback(&result));
            EXPECT_EQ(result.Wait(60000), 1);
            EXPECT_EQ(payload::TreeBelow(target.Root()), before);
            EXPECT_EQ(rig::ReadFile(target.dir + "/outside/canary.txt"), canary);
            if (kind == kLink) {
                EXPECT_EQ(rig::ReadFile(target.dir + "/elsewhere"), store.Format(key, records)) << "not written through";
            }
        }
    }
}
