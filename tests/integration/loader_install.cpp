// The loader job (check, transfer, test) through the installer context against pyftpdlib, a
// `php -S` running the tests' configuration script in the work folder, and the loader service
// stand-in: the three ways, the branches of the server's replies, the download's checks, hostile
// packages, cancels and the roll-back after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "package/served_temp_name.h"
#include "tests/integration/payload_fixture.h"
#include "tests/rig/check_scaffolding.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/job_sink.h"
#include "tests/rig/loader_service.h"
#include "tests/rig/php_fixture.h"
#include "tools/packer/package_builder.h"
#include "tools/packer/tar_gz_writer.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

enum class Way { ServerToServer, ThroughThisComputer, Local };

packer::PackageBuilder EncodedPackage()
{
    packer::PackageBuilder builder;
    builder.fields.defaultFolderName = "shop";
    builder.fields.hasEncodedFiles = true;
    builder.fields.configScript = packer::PackagedScript{"config.php", rig::RigScript("config.php")};
    builder.AddPayloadFile("app/index.php", "<?php echo 'shop';", 0644);
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The loader job's world: FTP server, web server on its root, the loader service and a context
// whose FTP check and probe have run (scaffolding and capabilities as they leave them).
struct LoaderRig {
    rig::FtpFixture ftp;
    rig::PhpFixture php{ftp.Root()};
    rig::LoaderService service;
    rig::ContextRig rig{"loader"};
    CInstallerContext* context = nullptr;
    std::string tmpdir;
    std::set<std::string> before;  // the target's tree before the job
    std::string packageFolder = "shop";

    bool Start(Way way, const std::string& archive = rig::LoaderPackage())
    {
        service.SetArchive(archive);
        if (!ftp.Start() || !php.Start() || !service.Start())
            return false;
        context = &rig.Make(EncodedPackage());
        context->SetPackageFolderName(BytesToWx(packageFolder));
        ::mkdir((ftp.Root() + "/public").c_str(), 0755);
        rig::WriteFile(ftp.Root() + "/public/index.html", "the user's page");
        context->SetHttpUrl(BytesToWx(php.Url()));
        context->SetRemote(way != Way::Local);
        if (way == Way::Local) {
            context->SetLocalDir(BytesToWx(ftp.Root()));
        } else {
            context->SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(ftp.options.user),
                                   BytesToWx(ftp.options.password));
            context->SetFtpPort(ftp.Port());
        }
        before = rig::ListTree(ftp.Root());
        rig::MakeCheckScaffolding(*context, ftp.Root(), rig::RigScript("config.php"));
        ServerCaps caps = context->GetServerCaps();
        caps.SetOsName("Linux");
        caps.SetUnameText("Linux web1 6.1.0 #1 SMP x86_64");
        caps.SetPhpVersionText("8.2.7");
        caps.chmodWorks = true;
        caps.overwriteWorks = true;
        caps.canWrite = caps.urlOpenWorks = way == Way::ServerToServer;
        context->SetServerCaps(caps);
        // The downloaded package's private folder lands here, so the test can see it go.
        tmpdir = rig.dir + "/tmp";
        ::mkdir(tmpdir.c_str(), 0700);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ::setenv("DRIVER_LOADER_SERVICE_URL", service.Address().c_str(), 1);
        ::setenv("DRIVER_LOADER_SERVICE_FALLBACK_URL", ("http://127.0.0.1:" + std::to_string(rig::FreePort())).c_str(), 1);
        return true;
    }
    ~LoaderRig()
    {
        ::unsetenv("DRIVER_LOADER_SERVICE_URL");
        ::unsetenv("DRIVER_LOADER_SERVICE_FALLBACK_URL");
        ::unsetenv("TMPDIR");
    }

    std::string Root() const { return ftp.Root(); }
    std::string Loader(const std::string& rel = "") const { return ftp.Root() + "/" + packageFolder + "/korvane" + rel; }
    // The loader folder's tree, "korvane/..." as the package names it.
    std::set<std::string> LoaderTree() const
    {
        std::set<std::string> tree;
        if (ModeOf(Loader()) < 0)
            return tree;
        tree.insert("korvane/");
        for (const std::string& rel : rig::ListTree(Loader()))
            tree.insert("korvane/" + rel);
        return tree;
    }
    // What the tree holds now beside the scaffolding and the loader folder: must be `before`.
    std::set<std::string> TreeOutsideTheInstall() const
    {
        std::set<std::string> tree;
        for (const std::string& rel : rig::ListTree(ftp.Root()))
            if (rel.compare(0, 5, "shop/") != 0)
                tree.insert(rel);
        return tree;
    }
    // The service sends its package in 4 KB pieces, this far apart.
    void SlowDownload(int delayMs)
    {
        rig::LoaderServiceControl slow;
        slow.dl = "slow";
        slow.delayMs = delayMs;
        service.SetControl(slow);
    }
    // The loader job, cancelled once its first 4 KB of the package have come (or gone).
    std::vector<std::string> RunCancelledLoaderJob(rig::JobSink& sink)
    {
        SlowDownload(150);
        sink.ActAt(StepCode::ProgressLoader, 4096, [this] { context->CancelThread(); }, true);
        return RunLoaderJob(sink);
    }
    std::vector<std::string> RunLoaderJob(rig::JobSink& sink)
    {
        sink.Clear();
        EXPECT_TRUE(context->StartLoaderInstall());
        EXPECT_TRUE(sink.WaitForIdle(120000));
        return sink.Lines();
    }
    // The roll-back succeeds and leaves the target's tree exactly as it was before the install.
    void ExpectRollbackRestoresTheTarget()
    {
        rig::RollbackResult result;
        ASSERT_TRUE(context->StartRollback(&result));
        EXPECT_EQ(1, result.Wait(60000));
        EXPECT_EQ(before, rig::ListTree(ftp.Root()));
    }
    // The tidy reports only its end and leaves the target's tree as before plus `install`.
    void ExpectTidyLeaves(rig::JobSink& sink, const std::set<std::string>& install)
    {
        sink.Clear();
        ASSERT_TRUE(context->StartTidy());
        ASSERT_TRUE(sink.WaitForIdle(60000));
        EXPECT_EQ(std::vector<std::string>{"finished 6 "}, sink.Lines());
        std::set<std::string> expected = before;
        expected.insert(install.begin(), install.end());
        EXPECT_EQ(expected, rig::ListTree(ftp.Root()));
    }
    // An earlier installation's loader in the package folder (which the FTP check then did not
    // make), every file of the package and one more; what it holds.
    std::map<std::string, std::string> PlantEarlierLoader()
    {
        for (const std::string& rel : rig::LoaderPackageTree()) {
            if (rel.back() == '/')
                EXPECT_EQ(0, rig::RunCommand({"mkdir", "-p", Root() + "/shop/" + rel}, 5000));
            else
                rig::WriteFile(Root() + "/shop/" + rel, "an earlier loader's " + rel);
        }
        rig::WriteFile(Loader("/old-only.txt"), "only the earlier loader has this");
        std::vector<CreatedItem> folders = context->GetCreatedFolders();
        folders.erase(std::remove_if(folders.begin(), folders.end(),
                                     [](const CreatedItem& item) { return item.path == wxT("shop"); }),
                      folders.end());
        context->SetCreatedFolders(folders);
        return payload::TreeBelow(Loader());
    }
    std::string Log() const
    {
        std::string log;
        context->GetLog().ReadAllBytes(log);
        return log;
    }
};

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

TEST(LoaderInstall, EachWayInstallsTheLoaderAndItsTestScriptAnswersSuccess)
{
    for (Way way : {Way::ServerToServer, Way::ThroughThisComputer, Way::Local}) {
        SCOPED_TRACE(way == Way::ServerToServer ? "server to server" : way == Way::Local ? "local" : "through here");
        LoaderRig rig;
        ASSERT_TRUE(rig.Start(way));
        rig::JobSink sink(*rig.context);
        const std::vector<std::string> lines = rig.RunLoaderJob(sink);
        const std::vector<std::string> steps =
            way == Way::ServerToServer ? std::vector<std::string>{"step 5", "step 128", "step 15", "step 129"}
                                       : std::vector<std::string>{"step 5", "step 128", "step 15", "step 130"};
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(steps, std::vector<std::string>(lines.begin(), lines.begin() + std::min<size_t>(4, lines.size())));
        EXPECT_EQ("finished 5 ", lines.back());
        EXPECT_EQ(rig::LoaderPackageTree(), rig.LoaderTree());
        EXPECT_EQ(rig.before, rig.TreeOutsideTheInstall());
        EXPECT_FALSE(sink.Progress(StepCode::ProgressLoader).empty()) << "progress reached the sink";
        // The encoded test script itself answers success when the library is whole beside it.
        EXPECT_EQ(way != Way::Local, rig.Log().find("Testing encoded script. Response: success 3.1") != std::string::npos);
        // Asked by hand, the installed test script answers as the loader job's test does.
        CTransferClient asker;
        wxString answer;
        ASSERT_EQ(CURLE_OK, asker.GetUrl(BytesToWx(rig.php.Url() + "shop/korvane/korvane-encoded-file.php?cmd=version"),
                                         answer, false));
        EXPECT_EQ("success 3.1", asker.GetResponseBytes());
        if (way != Way::Local) {
            EXPECT_EQ(0755, ModeOf(rig.Loader()));
        }
        // Nothing of the download stays on this computer.
        EXPECT_TRUE(rig::ListTree(rig.tmpdir).empty());
        // No leftover in the work folder's tmp folder, and no record of the server's download.
        EXPECT_TRUE(rig::ListTree(rig.Root() + "/shop/" + rig::kScaffoldWorkFolder + "/tmp").empty());
        for (const CreatedItem& item : rig.context->GetCreatedFiles())
            EXPECT_EQ(wxNOT_FOUND, item.path.Find(wxT("/tmp/"))) << item.path;
        EXPECT_TRUE(rig.context->GetServerLeftovers().empty());
        EXPECT_FALSE(rig.context->GetCheckFlag(kCheckAlternativeLoaderTransfer));

        // The roll-back leaves no loader file behind: the target is as it was before the install.
        rig.ExpectRollbackRestoresTheTarget();
    }
}

// A folder name that reads like an escape ("%41" is "A") is entered as it is named, also where an
// earlier run left the loader folders.
TEST(LoaderInstall, APackageFolderNamedLikeAnEscapeIsEnteredUnderItsOwnName)
{
    for (Way way : {Way::ServerToServer, Way::ThroughThisComputer}) {
        SCOPED_TRACE(way == Way::ServerToServer ? "server to server" : "through here");
        LoaderRig rig;
        rig.packageFolder = "50%41off";
        ASSERT_TRUE(rig.Start(way));
        ::mkdir(rig.Loader().c_str(), 0755);
        ::mkdir(rig.Loader("/docs").c_str(), 0755);
        rig::JobSink sink(*rig.context);
        const std::vector<std::string> lines = rig.RunLoaderJob(sink);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("finished 5 ", lines.back());
        EXPECT_NE(std::string::npos, rig.Log().find("Directory already exists : 50%41off/korvane\n")) << rig.Log();
        EXPECT_EQ(rig::LoaderPackageTree(), rig.LoaderTree());
        EXPECT_EQ(0755, ModeOf(rig.Loader()));
    }
}

TEST(LoaderInstall, ServerToServerRequestAndProgressMarks)
{
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ServerToServer));
    rig.SlowDownload(5);
    rig::JobSink sink(*rig.context);
    ASSERT_EQ("finished 5 ", rig.RunLoaderJob(sink).back());
    // One transfer-loader request whose values arrive as sent, none able to add a parameter.
    std::vector<rig::ScriptQuery> transfers;
    for (const rig::ScriptQuery& query : rig.php.ScriptQueries())
        if (query.Command() == "transfer-loader")
            transfers.push_back(query);
    ASSERT_EQ(1u, transfers.size());
    const rig::ScriptQuery& query = transfers[0];
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:" + std::to_string(rig.service.Port())}, query.Values("domain"));
    EXPECT_EQ(std::vector<std::string>{std::string("shop/") + rig::kScaffoldWorkFolder}, query.Values("work-dir"));
    EXPECT_EQ(std::vector<std::string>{"shop"}, query.Values("package-folder"));
    EXPECT_EQ(std::vector<std::string>{"0"}, query.Values("attempt"));
    // The server's marks "(n/m)" became progress of the loader package, ending with the entries.
    const std::vector<rig::JobCall> progress = sink.Progress(StepCode::ProgressLoader);
    ASSERT_GT(progress.size(), 3u);
    EXPECT_EQ("Loader Package", progress.front().text);
    EXPECT_EQ(5, progress.back().overallDone);
    EXPECT_EQ(5, progress.back().overallTotal);
    bool sawDownload = false;
    for (const rig::JobCall& call : progress)
        sawDownload = sawDownload || call.overallTotal > 1000;
    EXPECT_TRUE(sawDownload);
    // The driver itself only asked the service whether it is there.
    const std::vector<std::string> commands = rig.service.Commands();
    EXPECT_EQ(1, std::count(commands.begin(), commands.end(), std::string("test")));
}

TEST(LoaderInstall, ServerRepliesTakeTheirBranches)
{
    const std::string extraction = "error 5 report,-,-1 An unexpected error occured during extraction of the Loaders\non "
                                   "the remote server.\nAfter closing this dialog an alternative method will be tried.\n";
    const struct {
        const char* name;
        std::string archive;      // what the service serves
        std::string info;         // its information record mode
        std::string reply;        // a reply the configuration script gives instead of working
        bool removeScript;        // the configuration script is not there (the web server's 404 page)
        std::vector<std::string> ending;  // the job's last reports
        bool alternative;         // the next attempt goes through this computer
    } cases[] = {
        {"an archive the server cannot unpack", "not a gzip stream", "record", "", false, {extraction}, true},
        {"no loader for the platform", rig::LoaderPackage(), "unavailable", "", false,
         {"error 5 report,-,-1 Unable to locate Loaders compatible with the \nLinux server configuration.\n"}, false},
        {"fopen cannot read URLs", rig::LoaderPackage(), "record", "INSTALLER-FAIL OPEN-URL-READ", false,
         {"error 5 report,-,-1 SKIP"}, true},
        {"another installer failure", rig::LoaderPackage(), "record", "INSTALLER-FAIL WHATEVER", false,
         {"error 5 report,-,-1 A problem occured during Loader installation.\nAn alternative Loader transfer method "
          "will be tried.\n"},
         true},
        {"script not found, the question given up", rig::LoaderPackage(), "record", "", true,
         {"error 5 report,question,-1 PHP setup script not found on the remote server.\n"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoaderRig rig;
        ASSERT_TRUE(rig.Start(Way::ServerToServer, c.archive));
        rig::LoaderServiceControl control;
        control.info = c.info;
        rig.service.SetControl(control);
        if (!c.reply.empty())
            rig.php.SetReply("transfer-loader", c.reply);
        if (c.removeScript)
            ::unlink((rig.Root() + "/shop/" + rig::kScaffoldWorkFolder + "/config.php").c_str());
        // What a failing script may leave: its download in the tmp folder.
        const std::string tmp = rig.Root() + "/shop/" + rig::kScaffoldWorkFolder + "/tmp";
        rig::WriteFile(tmp + "/127.0.0.1_" + std::to_string(rig.service.Port()) + ".tmp", "part of the package");
        rig::JobSink sink(*rig.context);
        const std::vector<std::string> lines = rig.RunLoaderJob(sink);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(StartsWith(lines.back(), c.ending[0])) << lines.back();
        EXPECT_FALSE(Has(lines, "finished 5 "));
        EXPECT_EQ(1u, sink.Errors().size());
        EXPECT_EQ(c.alternative, rig.context->GetCheckFlag(kCheckAlternativeLoaderTransfer));
        // Nothing was installed; the empty folder stays only for the other way's attempt.
        EXPECT_EQ(c.alternative ? std::set<std::string>{"korvane/"} : std::set<std::string>{}, rig.LoaderTree());
        // The download stays recorded, so the tidy removes it with the scaffolding.
        rig.ExpectTidyLeaves(sink, c.alternative ? std::set<std::string>{"shop/", "shop/korvane/"}
                                                 : std::set<std::string>{"shop/"});
    }
}

// The loader folder is open to everyone (777) while the loaders are transferred. However the job
// ends without them, no such folder stays in the web root: one it made and left empty goes (kept
// at 755 for the next attempt when the other way follows), an earlier one (with an earlier
// install's file) is set back to 755.
TEST(LoaderInstall, AJobThatEndsWithoutLoadersLeavesNoWorldWritableFolder)
{
    enum class End { GivenUp, Cancelled, SwitchOfWays, ThroughHereFails };
    const struct {
        const char* name;
        End end;
        bool folderThere;
    } cases[] = {
        {"a question given up, folder made", End::GivenUp, false},
        {"a question given up, folder there", End::GivenUp, true},
        {"a cancel, folder made", End::Cancelled, false},
        {"a cancel, folder there", End::Cancelled, true},
        {"a switch of ways, folder made", End::SwitchOfWays, false},
        {"a switch of ways, folder there", End::SwitchOfWays, true},
        {"a failed download through here, folder there", End::ThroughHereFails, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoaderRig rig;
        ASSERT_TRUE(rig.Start(c.end == End::ThroughHereFails ? Way::ThroughThisComputer : Way::ServerToServer));
        if (c.folderThere) {
            ::mkdir((rig.Root() + "/shop").c_str(), 0755);
            ::mkdir(rig.Loader().c_str(), 0755);
            rig::WriteFile(rig.Loader("/old-loader.so"), "an earlier install's");
        }
        rig::JobSink sink(*rig.context);
        if (c.end == End::GivenUp)
            ::unlink((rig.Root() + "/shop/" + rig::kScaffoldWorkFolder + "/config.php").c_str());
        if (c.end == End::SwitchOfWays)
            rig.php.SetReply("transfer-loader", "INSTALLER-FAIL OPEN-URL-READ");
        if (c.end == End::ThroughHereFails) {
            rig::LoaderServiceControl control;
            control.info = "unavailable";
            rig.service.SetControl(control);
        }
        const std::vector<std::string> lines =
            c.end == End::Cancelled ? rig.RunCancelledLoaderJob(sink) : rig.RunLoaderJob(sink);
        ASSERT_FALSE(Has(lines, "finished 5 "));
        if (c.folderThere) {
            EXPECT_EQ(0755, ModeOf(rig.Loader()));
            EXPECT_EQ((std::set<std::string>{"korvane/", "korvane/old-loader.so"}), rig.LoaderTree());
        } else if (rig.context->GetCheckFlag(kCheckAlternativeLoaderTransfer)) {
            EXPECT_EQ(0755, ModeOf(rig.Loader()));
            EXPECT_EQ(std::set<std::string>{"korvane/"}, rig.LoaderTree());
        } else {
            EXPECT_EQ(-1, ModeOf(rig.Loader()));
        }
    }
}

TEST(LoaderInstall, AfterTheServerCouldNotFetchTheNextAttemptEmptiesTheFolderAndGoesThroughHere)
{
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ServerToServer));
    rig.php.SetReply("transfer-loader", "(1/3) INSTALLER-FAIL OPEN-URL-READ");
    rig::WriteFile(rig.Loader("/stale-loader.so"), "left by an earlier attempt");
    rig::JobSink sink(*rig.context);
    ASSERT_EQ("error 5 report,-,-1 SKIP", rig.RunLoaderJob(sink).back());
    ASSERT_TRUE(rig.context->GetCheckFlag(kCheckAlternativeLoaderTransfer));
    // The progress page starts the job again because the flag is set.
    const std::vector<std::string> lines = rig.RunLoaderJob(sink);
    EXPECT_EQ("finished 5 ", lines.back());
    EXPECT_TRUE(Has(lines, "step 131"));
    const std::vector<std::string> commands = rig.php.Commands("config");
    EXPECT_EQ(1, std::count(commands.begin(), commands.end(), std::string("empty-loaders-dir")));
    EXPECT_EQ(rig::LoaderPackageTree(), rig.LoaderTree()) << "the stale file went, the package came";
    EXPECT_FALSE(rig.context->GetCheckFlag(kCheckAlternativeLoaderTransfer));
}

TEST(LoaderInstall, ARetriedQuestionThatSucceedsKeepsTheServerToServerWay)
{
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ServerToServer));
    const std::string script = rig.Root() + "/shop/" + rig::kScaffoldWorkFolder + "/config.php";
    ::rename(script.c_str(), (script + ".away").c_str());
    rig::JobSink sink(*rig.context);
    sink.answers = {0};
    sink.beforeAnswer = [&script](const rig::JobCall&) { ::rename((script + ".away").c_str(), script.c_str()); };
    const std::vector<std::string> lines = rig.RunLoaderJob(sink);
    ASSERT_EQ(1u, sink.Errors().size());
    EXPECT_TRUE(sink.Errors()[0].askRetry);
    EXPECT_EQ("finished 5 ", lines.back());
    EXPECT_EQ(rig::LoaderPackageTree(), rig.LoaderTree());
    EXPECT_FALSE(rig.context->GetCheckFlag(kCheckAlternativeLoaderTransfer))
        << "after a success the next attempt need not take the other way";
}

TEST(LoaderInstall, ADownloadThatIsNotTheAnnouncedPackageInstallsNothing)
{
    const struct {
        const char* name;
        std::string info;
        std::string dl;
        std::string error;
    } cases[] = {
        {"digest mismatch", "record", "tampered",
         "error 5 report,-,-1 The Loader package downloaded from 127.0.0.1:"},
        {"more bytes than announced", "record", "longer", "error 5 report,-,-1 The Loader package downloaded from"},
        {"cut short", "record", "cut", "error 5 report,-,-1 Error downloading Loaders from:\n"},
        {"a record without a digest", "nodigest", "archive",
         "error 5 report,-,-1 The Loader download service at 127.0.0.1:"},
        {"a record without a size", "nosize", "archive", "error 5 report,-,-1 The Loader download service at"},
        {"a record of 299 bytes", "short", "archive",
         "error 5 report,-,-1 Unable to locate Loaders compatible with the \nLinux server configuration.\n"},
    };
    for (Way way : {Way::ThroughThisComputer, Way::Local}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (way == Way::Local ? ", local" : ", through here"));
            LoaderRig rig;
            ASSERT_TRUE(rig.Start(way));
            rig::LoaderServiceControl control;
            control.info = c.info;
            control.dl = c.dl;
            rig.service.SetControl(control);
            rig::JobSink sink(*rig.context);
            const std::vector<std::string> lines = rig.RunLoaderJob(sink);
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(StartsWith(lines.back(), c.error)) << lines.back();
            EXPECT_FALSE(Has(lines, "step 131"));
            EXPECT_EQ(way == Way::Local ? std::set<std::string>{"korvane/"} : std::set<std::string>{},
                      rig.LoaderTree());
            EXPECT_TRUE(rig::ListTree(rig.tmpdir).empty());
        }
    }
}

TEST(LoaderInstall, AHostilePackageWritesNothingOutsideTheLoaderFolder)
{
    for (Way way : {Way::ServerToServer, Way::ThroughThisComputer, Way::Local}) {
        SCOPED_TRACE(way == Way::ServerToServer ? "server to server" : way == Way::Local ? "local" : "through here");
        LoaderRig rig;
        ASSERT_TRUE(rig.Start(way, rig::HostileLoaderPackage()));
        ::unlink("/tmp/absolute-loader-file.php");
        rig::JobSink sink(*rig.context);
        const std::vector<std::string> lines = rig.RunLoaderJob(sink);
        EXPECT_FALSE(Has(lines, "finished 5 "));
        const std::string expected = way == Way::ServerToServer
                                         ? "error 5 report,-,-1 An unexpected error occured during extraction"
                                         : "error 5 report,-,-1 The Loader archive holds an entry outside the Loader "
                                           "folder.\nNothing has been installed.\n";
        EXPECT_TRUE(StartsWith(lines.back(), expected)) << lines.back();
        EXPECT_EQ(way == Way::ThroughThisComputer ? std::set<std::string>{} : std::set<std::string>{"korvane/"},
                  rig.LoaderTree());
        EXPECT_EQ(rig.before, rig.TreeOutsideTheInstall());
        EXPECT_EQ(-1, ModeOf("/tmp/absolute-loader-file.php"));
        EXPECT_EQ(-1, ModeOf(rig.Root() + "/shop/escaped.php"));
        EXPECT_EQ(-1, ModeOf(rig.Root() + "/shop/beside-the-loader-folder.php"));
    }
}

TEST(LoaderInstall, AnEntryLargerThanAPackageMayBeIsRefused)
{
    // 70 MB of zeros pack into a small download, but would have to be held whole to be written.
    packer::TarWriter tar;
    tar.AddFolder("korvane/");
    tar.AddFile("korvane/korvane-encoded-file.php", "<?php echo 'success';", 0644);
    tar.AddFile("korvane/huge.so", std::string(70u << 20, '\0'), 0644);
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::Local, tar.BuildTarGz()));
    rig::JobSink sink(*rig.context);
    const std::vector<std::string> lines = rig.RunLoaderJob(sink);
    EXPECT_EQ("error 5 report,-,-1 Unable to open the Loader archive.", lines.back());
    EXPECT_EQ(std::set<std::string>{"korvane/"}, rig.LoaderTree());
}

// A download whose digest matches but which is no archive: each way names what failed, and
// nothing is written or sent.
TEST(LoaderInstall, ADownloadThatIsNoArchiveIsNamedByTheWayItTakes)
{
    const struct {
        Way way;
        const char* error;
    } cases[] = {{Way::ThroughThisComputer, "error 5 report,-,-1 Unable to open Loaders temporary file for reading.\n"},
                 {Way::Local, "error 5 report,-,-1 Unable to open the Loader archive."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way == Way::Local ? "local" : "through here");
        LoaderRig rig;
        ASSERT_TRUE(rig.Start(c.way, std::string(4096, 'x')));
        rig::JobSink sink(*rig.context);
        const std::vector<std::string> lines = rig.RunLoaderJob(sink);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.error, lines.back());
        // On the server the loader folder this run made is removed again once the job has failed.
        EXPECT_EQ(c.way == Way::ThroughThisComputer ? std::set<std::string>{} : std::set<std::string>{"korvane/"},
                  rig.LoaderTree());
    }
}

TEST(LoaderInstall, LoadersThatDoNotWorkLeadToTheManualInstallNotice)
{
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ServerToServer, rig::LoaderPackage(rig::LoaderKind::WithoutLibrary)));
    rig::JobSink sink(*rig.context);
    const std::vector<std::string> lines = rig.RunLoaderJob(sink);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(StartsWith(lines.back(), "error 5 -,-,1 Application files have now been uploaded and installed.\nAn "
                                         "Korvane Loader is also needed by Test Package in order to run,"))
        << lines.back();
    const std::string log = rig.Log();
    EXPECT_NE(std::string::npos, log.find("Loaders transferred, but they did not work.\n"));
    EXPECT_NE(std::string::npos, log.find("Output from RTL tester follows:\n"));
    EXPECT_NE(std::string::npos, log.find("RTL dl="));
}

TEST(LoaderInstall, ATestScriptThatCannotBeAskedIsAQuestionAndGivingUpEndsTheJob)
{
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ServerToServer, rig::LoaderPackage(rig::LoaderKind::TestCutsOff)));
    rig::JobSink sink(*rig.context);
    sink.answers = {0, 2};  // ask once more, then give up
    const std::vector<std::string> lines = rig.RunLoaderJob(sink);
    const std::vector<rig::JobCall> errors = sink.Errors();
    ASSERT_EQ(2u, errors.size()) << "two questions and no further message";
    for (const rig::JobCall& call : errors)
        EXPECT_TRUE(StartsWith(call.Line(), "error 5 report,question,-1 An error occured running a test script on the "
                                            "server:\n"))
            << call.Line();
    EXPECT_FALSE(Has(lines, "finished 5 "));
    EXPECT_EQ(std::string::npos, rig.Log().find("Output from RTL tester follows"));
}

TEST(LoaderInstall, WhenNoServiceAnswersBothAreAskedAgainOnRetry)
{
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ThroughThisComputer));
    rig::LoaderServiceControl control;
    control.testBody = "OK\n";  // not exactly "OK"
    rig.service.SetControl(control);
    rig::JobSink sink(*rig.context);
    sink.answers = {0, 2};
    const std::vector<std::string> lines = rig.RunLoaderJob(sink);
    const std::string question = "error 5 -,question,-1 An Korvane Loader is required to complete installation.\nA "
                                 "temporary problem has prevented a connection to the Korvane download site.\n\nPlease "
                                 "check your internet connection and try again later.\n";
    EXPECT_EQ((std::vector<std::string>{"step 5", "step 128", "step 128", question, "step 128", "step 128", question}),
              lines);
    const std::vector<std::string> commands = rig.service.Commands();
    EXPECT_EQ(2, std::count(commands.begin(), commands.end(), std::string("test")));
}

TEST(LoaderInstall, WhetherALoaderIsNeeded)
{
    const struct {
        const char* name;
        bool web;
        bool encoded;
        bool present;
        int major, minor;
        bool allBinary;
        bool needed;
    } cases[] = {
        {"no web server", false, true, false, 0, 0, false, false},
        {"no encoded files", true, false, false, 0, 0, false, false},
        {"none present", true, true, false, 0, 0, false, true},
        {"2.3 present", true, true, true, 2, 3, false, true},
        {"2.3 present, all binary", true, true, true, 2, 3, true, false},
        {"2.4 present", true, true, true, 2, 4, false, false},
        {"3.0 present", true, true, true, 3, 0, false, false},
    };
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ThroughThisComputer));
    rig.service.Stop();  // a needed loader then ends at the service question, given up
    ::setenv("DRIVER_LOADER_SERVICE_URL", rig.rig.dir.c_str(), 1);  // not even an address
    rig::JobSink sink(*rig.context);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPackageInfo& package = *rig.context->GetPackage();
        package.hasEncodedFiles = c.encoded;
        package.allBinary = c.allBinary;
        rig.context->SetUseWebServer(c.web);
        ServerCaps caps = rig.context->GetServerCaps();
        caps.loadersPresent = c.present;
        caps.loaderMajor = c.major;
        caps.loaderMinor = c.minor;
        rig.context->SetServerCaps(caps);
        const std::vector<std::string> lines = rig.RunLoaderJob(sink);
        if (c.needed)
            EXPECT_EQ((std::vector<std::string>{"step 5", "step 128", "step 128"}),
                      std::vector<std::string>(lines.begin(), lines.begin() + std::min<size_t>(3, lines.size())));
        else
            EXPECT_EQ(std::vector<std::string>{"finished 5 "}, lines);
    }
    EXPECT_NE(std::string::npos, rig.Log().find("Loader service address refused"));
}

TEST(LoaderInstall, CancelledTransfersEndQuietlyAndTheRollBackRestoresTheTarget)
{
    for (Way way : {Way::ServerToServer, Way::ThroughThisComputer, Way::Local}) {
        SCOPED_TRACE(way == Way::ServerToServer ? "server to server" : way == Way::Local ? "local" : "through here");
        LoaderRig rig;
        ASSERT_TRUE(rig.Start(way));
        rig::JobSink sink(*rig.context);
        const std::vector<std::string> lines = rig.RunCancelledLoaderJob(sink);
        EXPECT_TRUE(sink.Errors().empty()) << lines.back();
        EXPECT_FALSE(Has(lines, "finished 5 "));
        // The empty loader folder the job made goes at once on a remote target.
        EXPECT_EQ(way == Way::Local ? std::set<std::string>{"korvane/"} : std::set<std::string>{}, rig.LoaderTree());
        if (way == Way::ServerToServer) {
            // The server's partial download is both a leftover and a created item.
            const std::vector<wxString> leftovers = rig.context->GetServerLeftovers();
            ASSERT_EQ(1u, leftovers.size());
            EXPECT_EQ(BytesToWx("127.0.0.1_" + std::to_string(rig.service.Port()) + ".tmp"), leftovers[0]);
        }
        EXPECT_TRUE(rig::ListTree(rig.tmpdir).empty());
        rig.ExpectRollbackRestoresTheTarget();
    }
}

TEST(LoaderInstall, ACancelledUploadOfTheLoaderEndsQuietlyAndItsPartIsRolledBack)
{
    LoaderRig rig;
    rig.ftp.options.delayMs = 40;
    ASSERT_TRUE(rig.Start(Way::ThroughThisComputer));
    rig::JobSink sink(*rig.context);
    // The upload's totals are the unpacked sizes; cancel once the first file is under way.
    const std::int64_t packed = static_cast<std::int64_t>(rig::LoaderPackage().size());
    sink.ActWhen([packed](const rig::JobCall& call) { return call.code == 5 && call.overallTotal != packed; },
                 [&rig] { rig.context->CancelThread(); }, true);
    const std::vector<std::string> lines = rig.RunLoaderJob(sink);
    EXPECT_TRUE(Has(lines, "step 131"));
    EXPECT_TRUE(sink.Errors().empty()) << lines.back();
    EXPECT_FALSE(Has(lines, "finished 5 "));
    rig.ExpectRollbackRestoresTheTarget();
}

// After a cancelled server-to-server transfer the user goes on: the tidy removes the server's
// partial download (a leftover and a temporary item) and the scaffolding, nothing else.
TEST(LoaderInstall, TidyRemovesTheServersLeftoverAndTheScaffoldingOnly)
{
    LoaderRig rig;
    ASSERT_TRUE(rig.Start(Way::ServerToServer));
    rig::JobSink sink(*rig.context);
    rig.RunCancelledLoaderJob(sink);
    ASSERT_EQ(1u, rig.context->GetServerLeftovers().size());
    const std::string tmp = rig.Root() + "/shop/" + rig::kScaffoldWorkFolder + "/tmp";
    // The server's script may still be writing its download when the cancel lands; it stops at its
    // next piece.
    for (int i = 0; i < 100 && rig::ListTree(tmp).empty(); ++i)
        usleep(20000);
    ASSERT_EQ(1u, rig::ListTree(tmp).size()) << "the partial download is on the server";

    rig.ExpectTidyLeaves(sink, {"shop/"});
    const std::vector<std::string> commands = rig.php.Commands("config");
    EXPECT_EQ(1, std::count(commands.begin(), commands.end(), std::string("delete-files")));
}

// An earlier installation's loader folder that the probe found too old: the new loader goes over
// it, none of the earlier files becomes the installer's to remove, and a roll-back gives every one
// of them back as it was (the kept copies go once the install has run to its end).
TEST(LoaderInstall, ARollBackGivesBackTheEarlierLoaderFilesTheTransferReplaced)
{
    for (Way way : {Way::ThroughThisComputer, Way::Local}) {
        for (const bool finish : {false, true}) {
            SCOPED_TRACE(std::string(way == Way::Local ? "local" : "through here") +
                         (finish ? ", tidy" : ", roll-back"));
            LoaderRig rig;
            ASSERT_TRUE(rig.Start(way));
            const std::map<std::string, std::string> earlier = rig.PlantEarlierLoader();

            rig::JobSink sink(*rig.context);
            const std::vector<std::string> lines = rig.RunLoaderJob(sink);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ("finished 5 ", lines.back());
            EXPECT_NE(earlier.at("korvane-encoded-file.php"), rig::ReadFile(rig.Loader("/korvane-encoded-file.php")));
            for (const CreatedItem& item : rig.context->GetCreatedFiles()) {
                const std::string path = WxToBytes(item.path);
                if (StartsWith(path, "shop/korvane/")) {
                    EXPECT_TRUE(IsServedTempName(path)) << path << " was there before";
                }
            }
            if (!finish) {
                rig::RollbackResult result;
                ASSERT_TRUE(rig.context->StartRollback(&result));
                EXPECT_EQ(1, result.Wait(60000)) << rig.Log();
                EXPECT_EQ(earlier, payload::TreeBelow(rig.Loader()));
                continue;
            }
            InstallStepFlags flags = rig.context->GetStepFlags();
            flags.package_uploaded = flags.product_verified = true;
            rig.context->SetStepFlags(flags);
            sink.Clear();
            ASSERT_TRUE(rig.context->StartTidy());
            ASSERT_TRUE(sink.WaitForIdle(60000));
            for (const auto& item : payload::TreeBelow(rig.Loader()))
                EXPECT_FALSE(IsServedTempName(item.first)) << item.first;
            EXPECT_EQ("only the earlier loader has this", rig::ReadFile(rig.Loader("/old-only.txt")));
        }
    }
}

// The server meets the replace of an earlier loader file with a hostile reply: the reply of the
// rename aside lost (the kept copy seen, or not seen yet: MDTM answers 550), the rename aside
// refused (RNFR accepted, RNTO refused), the rename into place refused or its reply lost. The job
// goes on where the server shows the rename made; otherwise it fails with the server's reply,
// the earlier file under its own name. Either way the roll-back gives every earlier file back.
TEST(LoaderInstall, AHostileReplyWhileAnEarlierLoaderFileIsReplacedNeverLosesIt)
{
    const std::string aside = "^RNTO shop/korvane/\\.wendrel-old-[^/]*-korvane-loader-helper\\.php$";
    const std::string inPlace = "^RNTO shop/korvane/korvane-loader-helper\\.php$";
    const std::string keptLookedFor = "^MDTM shop/korvane/\\.wendrel-old-[^/]*-korvane-loader-helper\\.php$";
    const struct {
        const char* name;
        rig::CommandFault lost, refused, unseen;
        bool noMdtm;  // the server does not know MDTM, and the earlier loader lacks a file
        const char* error;  // "" : the job finishes
    } cases[] = {
        {"the reply of the rename aside lost", {aside}, {}, {}, false, ""},
        {"the reply of the rename aside lost, the kept copy not seen", {aside}, {}, {keptLookedFor}, false,
         "error 5 report,-,-1 An error occured while uploading the Loaders to the server:\n"},
        {"the rename aside refused", {}, {aside}, {}, false,
         "error 5 report,-,-1 An error occured while uploading the Loaders to the server:\n550 Rename refused"},
        {"the rename into place refused", {}, {inPlace}, {}, false,
         "error 5 report,-,-1 An error occured while uploading the Loaders to the server:\n550 Rename refused"},
        {"the reply of the rename into place lost", {inPlace}, {}, {}, false, ""},
        {"no MDTM: a file the earlier loader lacks is the installer's", {}, {}, {}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoaderRig rig;
        rig.ftp.options.loseReply = c.lost;
        rig.ftp.options.refuseRnto = c.refused;
        rig.ftp.options.mdtm550 = c.unseen;
        rig.ftp.options.refuseMdtm = c.noMdtm;
        ASSERT_TRUE(rig.Start(Way::ThroughThisComputer));
        std::map<std::string, std::string> earlier = rig.PlantEarlierLoader();
        if (c.noMdtm) {
            ::unlink(rig.Loader("/docs/README.txt").c_str());
            earlier.erase("docs/README.txt");
        }
        rig::JobSink sink(*rig.context);
        const std::vector<std::string> lines = rig.RunLoaderJob(sink);
        ASSERT_FALSE(lines.empty());
        const std::string helper = rig::ReadFile(rig.Loader("/korvane-loader-helper.php"));
        if (*c.error == '\0') {
            EXPECT_EQ("finished 5 ", lines.back());
            EXPECT_EQ("<?php echo 'How to install the loader by hand';", helper);
        } else {
            EXPECT_TRUE(StartsWith(lines.back(), c.error)) << lines.back();
            EXPECT_EQ(earlier.at("korvane-loader-helper.php"), helper) << "the earlier file under its own name";
        }
        rig::RollbackResult result;
        ASSERT_TRUE(rig.context->StartRollback(&result));
        EXPECT_EQ(1, result.Wait(60000)) << rig.Log();
        EXPECT_EQ(earlier, payload::TreeBelow(rig.Loader())) << rig.Log();
    }
}
