// Every road a user can take through the real driver, among real servers (pyftpdlib, `php -S`
// running the tests' utility scripts on the FTP root, the loader service stand-in): local and
// remote installs, continuing one that was given up, configuring one installed earlier, and
// cancelling with the roll-back on each page that runs a job. Each road ends with what the user
// is left with: the tree and its modes, the remembered installation, the log, and no secret in
// anything the run wrote or handed on.
#include "tests/acceptance/road_support.h"

#include <sstream>

namespace {

using namespace road;
using rig::kNextButton;
namespace ids = rig::ids;

const std::string kEditedConfig = "<?php\n$config = array('site_title' => 'Caf\xC3\xA9 Road');\n";
const rig::RoadWalk::Box kScriptAnswer{"Sample Application is set up for ", "ok"};
const char* const kUploadError = "An error was encountered while uploading files to the FTP server.\n\nFile: ";
const char* const kCancelQuestion = "Installation is not complete.";

class Roads : public Road {
protected:
    // Every file 0644 and every folder 0755 below the package folder in `folder` (config.php as
    // given), the loader's folder aside.
    void ExpectModes(const std::string& folder, int configMode)
    {
        for (const std::string& path : rig::ListTree(folder + "/sample-app")) {
            if (path.rfind("korvane/", 0) == 0)
                continue;
            const int expected = path.back() == '/' ? 0755 : path == "config.php" ? configMode : 0644;
            EXPECT_EQ(ModeOf(folder + "/sample-app/" + path), expected) << path;
        }
    }
    void ExpectServerModes(int configMode) { ExpectModes(world_.ftp.Root(), configMode); }
    // The loader as its package has it, below the package folder.
    std::set<std::string> ExpectLoaderInstalled()
    {
        std::set<std::string> loader;
        for (const std::string& entry : rig::LoaderPackageTree()) {
            EXPECT_NE(ModeOf(OnServer("sample-app/" + entry)), -1) << entry;
            loader.insert(entry);
        }
        return loader;
    }
    void ExpectRememberedRemote(const std::string& stages)
    {
        const auto remembered = Remembered();
        ASSERT_FALSE(remembered.empty()) << run_->Registry();
        EXPECT_EQ(remembered.at("install_type"), "remote");
        EXPECT_EQ(remembered.at("ftp_host"), "127.0.0.1");
        EXPECT_EQ(remembered.at("ftp_port"), std::to_string(world_.ftp.Port()));
        EXPECT_EQ(remembered.at("ftp_user"), world_.ftp.options.user);
        EXPECT_EQ(remembered.at("package_folder_name"), "sample-app");
        EXPECT_EQ(remembered.at("http_url"), world_.WebAddress());
        EXPECT_EQ(Stages(remembered), stages) << run_->Registry();
    }
    // The four stage flags as "uploaded verified script configured" in 0/1.
    static std::string Stages(const std::map<std::string, std::string>& values)
    {
        std::string stages;
        for (const char* key : {"step\\:\\ package_uploaded", "step\\:\\ product_verified",
                                "step\\:\\ post_install_script", "step\\:\\ product_configured"}) {
            const auto found = values.find(key);
            stages += found == values.end() ? "-" : found->second;
        }
        return stages;
    }
    // The wizard's exit is the run's last line. The configuration tool runs after the wizard: a
    // run that configures an earlier install without an FTP check may add its save's line on the
    // chmod form it found (toolLine, a text each such line holds).
    void ExpectLogEnds(const std::string& toolLine = std::string())
    {
        const std::string log = run_->InstallerLog();
        const size_t exited = log.rfind("Wizard exited.\n");
        ASSERT_NE(exited, std::string::npos) << log;
        std::istringstream after(log.substr(exited + 15));
        for (std::string line; std::getline(after, line);)
            if (!line.empty()) {
                EXPECT_TRUE(!toolLine.empty() && Contains(line, toolLine)) << "after the wizard's exit: " << line;
            }
    }

    // From a fresh start page to the review page of a remote install into the FTP root.
    void RemoteToReview(bool webLogin)
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
        ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
        ASSERT_TRUE(walk_->FtpAccountNext()) << walk_->Why();
        ASSERT_TRUE(webLogin ? walk_->WebServer(world_.WebAddress(), kWebUser, kWebPassword)
                             : walk_->WebServer(world_.WebAddress()))
            << walk_->Why();
    }
    // Finish with the configuration tool, which edits config.php on the server.
    void ConfigureOnFinish()
    {
        ASSERT_TRUE(walk_->Finish(true)) << walk_->Why();
        ASSERT_TRUE(walk_->ToolRows("config.php|unconfigured")) << walk_->Why();
        ASSERT_TRUE(walk_->EditInTool(0, kEditedConfig)) << walk_->Why();
        ASSERT_TRUE(run_->Click(ids::kToolApply));
        ASSERT_TRUE(walk_->ToolRows("config.php|configured")) << walk_->Why();
        ASSERT_TRUE(run_->Click(ids::kToolClose));
        EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    }
};

} // namespace

TEST_F(Roads, LocalFreshInstallThenTheConfigurationTool)
{
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("road-local-fresh", rig::ProductPackage()));
    const std::string site = OnServer("site");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseLocal()) << walk_->Why();
    ASSERT_TRUE(walk_->LocalFolderNext(site)) << walk_->Why();
    ASSERT_TRUE(walk_->WebServer(world_.WebAddress() + "site/")) << walk_->Why();
    ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    EXPECT_EQ(run_->Control(ids::kConfigureBox).value, "1") << "the tool is offered, ticked";
    ASSERT_NO_FATAL_FAILURE(ConfigureOnFinish());

    ExpectInstalledTree(site, kEditedConfig);
    ExpectModes(site, 0644);
    ExpectUsersPage();
    const auto remembered = Remembered();
    EXPECT_EQ(remembered.at("install_type"), "local") << run_->Registry();
    EXPECT_EQ(remembered.at("local_dir"), site + "/");
    EXPECT_EQ(remembered.at("package_folder_name"), "sample-app");
    EXPECT_EQ(Stages(remembered), "1111") << run_->Registry();
    const std::string log = run_->InstallerLog();
    EXPECT_TRUE(Contains(log, "Executing non-interactive post-install script at ")) << log;
    ExpectLogEnds();
    ExpectNoSecrets();
}

// An interactive post-install script runs in the browser on Finish: it counts as run only when
// its page could be handed to the opener, so that an installation whose page never opened stays
// one to continue.
TEST_F(Roads, AnInteractiveScriptCountsAsRunOnlyWhenItsPageWasOpened)
{
    ASSERT_TRUE(StartServers());
    for (bool openerWorks : {true, false}) {
        SCOPED_TRACE(openerWorks ? "the page opened" : "no opener");
        const std::string folder = openerWorks ? "site-opened" : "site-no-opener";
        packer::PackageBuilder package = rig::ProductPackage();
        package.fields.postInstallInteractive = true;
        ASSERT_NO_FATAL_FAILURE(NewRun("road-interactive-" + folder, package));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseLocal()) << walk_->Why();
        ASSERT_TRUE(walk_->LocalFolderNext(OnServer(folder))) << walk_->Why();
        ASSERT_TRUE(walk_->WebServer(world_.WebAddress() + folder + "/")) << walk_->Why();
        ASSERT_TRUE(walk_->Install()) << walk_->Why();
        if (!openerWorks) {  // the opener cannot be started
            ASSERT_EQ(::chmod((run_->Dir() + "/open-recorder.sh").c_str(), 0644), 0);
        }
        ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
        EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
        const std::vector<std::string> opened = run_->Opened();
        const std::string page = world_.WebAddress() + folder + "/sample%2Dapp/setup.php?locale=";
        EXPECT_EQ(std::count_if(opened.begin(), opened.end(), [&](const std::string& o) { return o.rfind(page, 0) == 0; }),
                  openerWorks ? 1 : 0)
            << ::testing::PrintToString(opened);
        EXPECT_EQ(Stages(Remembered()), openerWorks ? "1110" : "1100") << run_->Registry();
    }
}

TEST_F(Roads, LocalInstallGivenUpIsContinuedByTheNextRun)
{
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("road-local-continue", rig::ProductPackage()));
    const std::string site = OnServer("site");
    ::mkdir(site.c_str(), 0755);
    ::mkdir((site + "/sample-app").c_str(), 0755);
    rig::WriteFile(site + "/sample-app/lib", "a file of the user's where the package has a folder\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseLocal()) << walk_->Why();
    ASSERT_TRUE(walk_->LocalFolderNext(site, "WizardPage_HTTP", true)) << walk_->Why();
    ASSERT_TRUE(walk_->WebServer(world_.WebAddress() + "site/")) << walk_->Why();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForTop("dialog", 60000)) << run_->Describe();
    EXPECT_EQ(run_->Top().className, "CErrorDlg");
    walk_->Shot("error");
    ASSERT_TRUE(run_->Check(ids::kErrorSendBox, false));
    ASSERT_TRUE(run_->Click(ids::kErrorCancel));  // gives the install up, sending nothing
    ASSERT_TRUE(walk_->DonePage()) << walk_->Why();
    EXPECT_TRUE(Contains(run_->ShownTexts(), "A problem occured during installation.")) << run_->Describe();
    ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    EXPECT_EQ(Stages(Remembered()), "0000") << run_->Registry();
    ExpectNoSecrets();

    // The next run continues it once the file is out of the way.
    ::unlink((site + "/sample-app/lib").c_str());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ChooseRemembered(1)) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Install_Loc")) << run_->Describe();
    EXPECT_FALSE(run_->Control(ids::kLocalFolder).editable);
    ASSERT_TRUE(walk_->LocalFolderNext("")) << walk_->Why();
    ASSERT_TRUE(walk_->WebServer("")) << walk_->Why();
    ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();

    ExpectInstalledTree(site);
    ExpectModes(site, 0644);
    EXPECT_EQ(Stages(Remembered()), "1110") << run_->Registry();
    ExpectLogEnds();
    ExpectNoSecrets();
}

struct LoaderWay {
    const char* name;
    const char* logged;             // how the log names the way that installed the loader
    std::string testUrlOpen;        // the probe's answer on opening URLs ("" the server's own)
    std::string transferReply;      // the configuration script's answer to "transfer-loader"
    bool report = false;            // the failure offers the error report, which the user sends
};

void PrintTo(const LoaderWay& way, std::ostream* out) { *out << way.name; }

class RemoteFresh : public Roads, public ::testing::WithParamInterface<LoaderWay> {};

TEST_P(RemoteFresh, InstallsWithTheLoaderThenTheConfigurationTool)
{
    const LoaderWay& way = GetParam();
    // The web site asks for a login on the package folder.
    world_.php.options.authPrefix = "/sample-app/";
    world_.php.options.authUser = kWebUser;
    world_.php.options.authPassword = kWebPassword;
    ASSERT_TRUE(StartServers());
    if (!way.testUrlOpen.empty())
        world_.php.SetReply("test-url-open", way.testUrlOpen);
    if (!way.transferReply.empty())
        world_.php.SetReply("transfer-loader", way.transferReply);
    ASSERT_NO_FATAL_FAILURE(NewRun(std::string("road-remote-") + way.name, rig::ProductPackage(true)));
    // The report of a failure goes to a mailer of the test's own.
    rig::PhpFixture mailer;
    mailer.AddFile("mailer.php", "<?php file_put_contents(__DIR__ . '/received.txt', var_export($_POST, true), "
                                 "FILE_APPEND); echo 'OK';");
    ASSERT_TRUE(mailer.Start());
    run_->AddEnvironment("DRIVER_ERROR_REPORT_URL=" + mailer.Url() + "mailer.php");
    ASSERT_NO_FATAL_FAILURE(RemoteToReview(true));
    EXPECT_TRUE(walk_->LoginAsked()) << "the site asked for its login";
    if (way.report) {
        ASSERT_TRUE(run_->Click(kNextButton));
        ASSERT_TRUE(run_->WaitFor([&] { return run_->Top().className == "CErrorDlg"; }, 120000)) << run_->Describe();
        EXPECT_TRUE(Contains(run_->ShownTexts(), "An alternative Loader transfer method will be tried.")) << run_->Describe();
        EXPECT_EQ(run_->Control(ids::kErrorSendBox).value, "1") << "the report is offered, ticked";
        walk_->Shot("loader-error");
        ASSERT_TRUE(run_->Click(ids::kErrorRetry));  // OK, with the report ticked
        ASSERT_TRUE(run_->WaitForTop("dialog", 20000, "Contact Details")) << run_->Describe();
        ASSERT_TRUE(run_->Set(10000, "Ann Example"));
        ASSERT_TRUE(run_->Set(10001, "ann@example.org"));
        walk_->Shot("contact-details");
        ASSERT_TRUE(run_->Click(10053));
        ASSERT_TRUE(walk_->Answer("The report was sent successfully.", "ok")) << walk_->Why();
        ASSERT_TRUE(walk_->DonePage({kScriptAnswer})) << walk_->Why();
    } else {
        ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    }
    // The tool's Launch opens the start page, without the web login in its address.
    ASSERT_TRUE(walk_->Finish(true)) << walk_->Why();
    ASSERT_TRUE(walk_->ToolRows("config.php|unconfigured")) << walk_->Why();
    ASSERT_TRUE(run_->Click(ids::kToolLaunch));
    ASSERT_TRUE(run_->WaitFor([&] { return !run_->Opened().empty(); })) << run_->Describe();
    EXPECT_EQ(run_->Opened().back(), world_.WebAddress() + "sample%2Dapp/index.php");
    ASSERT_TRUE(walk_->EditInTool(0, kEditedConfig)) << walk_->Why();
    ASSERT_TRUE(run_->Click(ids::kToolApply));
    ASSERT_TRUE(walk_->ToolRows("config.php|configured")) << walk_->Why();
    ASSERT_TRUE(run_->Click(ids::kToolClose));
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();

    const std::set<std::string> loader = ExpectLoaderInstalled();
    ExpectInstalledTree(world_.ftp.Root(), kEditedConfig, loader);
    ExpectServerModes(0666);
    ExpectUsersPage();
    ExpectRememberedRemote("1111");
    const std::string log = run_->InstallerLog();
    EXPECT_TRUE(Contains(log, way.logged)) << log;
    EXPECT_TRUE(Contains(log, "Loaders functioning correctly")) << log;
    ExpectLogEnds();
    const std::string received = mailer.DocRoot() + "/received.txt";
    EXPECT_EQ(way.report, Contains(rig::ReadFile(received), "Package name:")) << rig::ReadFile(received);
    ExpectNoSecrets({received});
}

INSTANTIATE_TEST_SUITE_P(
    LoaderWays, RemoteFresh,
    ::testing::Values(LoaderWay{"server-to-server", "[server --> server]", "", ""},
                      LoaderWay{"through-this-computer", "[server --> client --> server]", "0", ""},
                      LoaderWay{"server-refuses-then-through-this-computer", "[server --> client --> server]", "",
                                "INSTALLER-FAIL OPEN-URL-READ"},
                      LoaderWay{"server-fails-reported-then-through-this-computer", "[server --> client --> server]",
                                "", "INSTALLER-FAIL UNPACKING", true}),
    [](const ::testing::TestParamInfo<LoaderWay>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c)
            if (*c != '-')
                name += *c;
        return name;
    });

TEST_F(Roads, RemoteInstallGivenUpIsContinuedByTheNextRun)
{
    world_.ftp.options.storFailPattern = "helpers\\.php$";
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("road-remote-continue", rig::ProductPackage()));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview(false));
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(walk_->Answer(kUploadError, "no", 120000)) << walk_->Why();
    ASSERT_TRUE(walk_->DonePage()) << walk_->Why();
    EXPECT_TRUE(Contains(run_->ShownTexts(), "A problem occured during installation.")) << run_->Describe();
    ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    ExpectRememberedRemote("0000");
    ExpectNoSecrets();

    // The server takes the file now; the next run continues with the password typed again.
    world_.ftp.Stop();
    world_.ftp.options.storFailPattern.clear();
    ASSERT_TRUE(world_.ftp.Restart());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ChooseRemembered(1)) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    EXPECT_EQ(run_->Control(ids::kFtpPassword).value, "") << "a password is never remembered";
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(walk_->Answer("The folder 'sample-app' already exists on the server.", "yes")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 90000)) << run_->Describe();
    ASSERT_TRUE(walk_->WebServer("")) << walk_->Why();
    ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();

    ExpectInstalledTree(world_.ftp.Root());
    ExpectServerModes(0644);
    ExpectUsersPage();
    ExpectRememberedRemote("1110");
    ExpectLogEnds();
    ExpectNoSecrets();
}

TEST_F(Roads, ConfigureARemoteInstallOfAnEarlierRunWithARefusedPassword)
{
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("road-configure", rig::ProductPackage()));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview(false));
    ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    ExpectRememberedRemote("1110");

    // A later run configures it: the password typed on the FTP page is wrong, so the tool asks
    // for it when it loads; before the save the server's password changes, so it asks again.
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ChooseRemembered(3)) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, "not-the-password"))
        << walk_->Why();
    ASSERT_TRUE(walk_->FtpAccountNext("WizardPage_Done")) << walk_->Why();
    walk_->Shot("configure-done");
    ASSERT_TRUE(walk_->Finish(true)) << walk_->Why();
    for (int login = 0; login < 2; ++login) {
        ASSERT_TRUE(run_->WaitFor([&] { return run_->Top().className == "CHTTPAuthDlg"; }, 60000)) << run_->Describe();
        EXPECT_EQ(run_->Control(ids::kLoginUser).value, world_.ftp.options.user);
        EXPECT_FALSE(run_->Control(ids::kLoginUser).editable);
        walk_->Shot("ftp-password");
        ASSERT_TRUE(run_->Set(ids::kLoginPassword, login == 0 ? kFtpPassword : "changed-Pa55word"));
        ASSERT_TRUE(run_->Click(ids::kLoginOk));
        if (login == 1)
            break;
        ASSERT_TRUE(walk_->ToolRows("config.php|unconfigured")) << walk_->Why();
        ASSERT_TRUE(walk_->EditInTool(0, kEditedConfig)) << walk_->Why();
        world_.ftp.Stop();
        world_.ftp.options.password = "changed-Pa55word";
        ASSERT_TRUE(world_.ftp.Restart());
        ASSERT_TRUE(run_->Click(ids::kToolApply));
    }
    ASSERT_TRUE(walk_->ToolRows("config.php|configured")) << walk_->Why();
    ASSERT_TRUE(run_->Click(ids::kToolClose));
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();

    EXPECT_EQ(rig::ReadFile(OnServer("sample-app/config.php")), kEditedConfig);
    EXPECT_EQ(ModeOf(OnServer("sample-app/config.php")), 0666);
    ExpectInstalledTree(world_.ftp.Root(), kEditedConfig);
    ExpectRememberedRemote("1111");
    ExpectLogEnds("CHMOD successful - ");
    const std::vector<std::string> leaks = rig::SecretLeaks(*run_, {kFtpPassword, "changed-Pa55word", "not-the-password"});
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}

// Cancel on each page that runs a job, once the job has made something on the server (the FTP
// check's work folder and scripts, the probe's scripts) or while it runs (the upload, the
// loader's download): Yes to the question rolls back what the run made, and the server is left
// exactly as it was, with nothing remembered. (While the FTP check and the URL test run, their
// pages keep Cancel disabled.)
struct CancelPoint {
    const char* name;
    const char* page;  // the page Cancel is pressed on
};

void PrintTo(const CancelPoint& point, std::ostream* out) { *out << point.name; }

class CancelAfterAJob : public Roads, public ::testing::WithParamInterface<CancelPoint> {};

TEST_P(CancelAfterAJob, RollsBackToTheServerAsItWas)
{
    const std::string point = GetParam().name;
    if (point == "loader") {
        rig::LoaderServiceControl slow;
        slow.dl = "slow";
        slow.delayMs = 300;
        world_.loaders.SetControl(slow);
    } else if (point == "upload") {
        world_.ftp.options.delayMs = 40;  // a distant server: the upload takes a while
    }
    ASSERT_TRUE(StartServers());
    if (point == "loader")
        world_.php.SetReply("test-url-open", "0");  // the driver downloads the loader itself
    const std::set<std::string> before = ServerTree();
    packer::PackageBuilder package = rig::ProductPackage(point == "loader");
    if (point == "upload") {
        // Enough files after the first one that the Cancel lands while the upload still runs
        // (the sample's five files go in a fraction of a second).
        for (int i = 0; i < 200; ++i)
            package.AddPayloadFile("sample-app/bulk/part-" + std::to_string(i) + ".php", std::string(2000, 'x'));
    }
    ASSERT_NO_FATAL_FAILURE(NewRun("road-cancel-" + point, package));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
    ASSERT_TRUE(walk_->FtpAccountNext()) << walk_->Why();
    std::function<bool()> ready = [] { return true; };
    if (point == "ftp-check") {
        EXPECT_NE(ServerTree(), before) << "the check made its work folder";
    } else {
        ASSERT_TRUE(walk_->WebServer(world_.WebAddress())) << walk_->Why();
        if (point != "probe") {
            ASSERT_TRUE(run_->Click(kNextButton));
            if (point == "upload")
                ready = [&] { return ModeOf(OnServer("sample-app/index.php")) != -1; };
            else
                ready = [&] {
                    const std::vector<std::string> asked = world_.loaders.Commands();
                    return !asked.empty() && asked.back() == "dl";
                };
        }
    }
    ASSERT_TRUE(run_->WaitFor(ready, 120000)) << run_->Describe();
    EXPECT_EQ(run_->Page(), GetParam().page);
    walk_->Shot("before-cancel");
    ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
    ASSERT_TRUE(walk_->Answer(kCancelQuestion, "yes")) << walk_->Why();
    run_->WaitFor([&] { return !run_->Running() || run_->Top().kind == "message"; }, 90000);
    ASSERT_FALSE(run_->Running()) << run_->Describe();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();

    EXPECT_EQ(ServerTree(), before);
    ExpectUsersPage();
    EXPECT_TRUE(Remembered().empty()) << run_->Registry();
    ExpectNoSecrets();
}

INSTANTIATE_TEST_SUITE_P(Pages, CancelAfterAJob,
                         ::testing::Values(CancelPoint{"ftp-check", "WizardPage_HTTP"},
                                           CancelPoint{"probe", "WizardPage_Review"},
                                           CancelPoint{"upload", "WizardPage_Actions"},
                                           CancelPoint{"loader", "WizardPage_Actions"}),
                         [](const ::testing::TestParamInfo<CancelPoint>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (*c != '-')
                                     name += *c;
                             return name;
                         });
