// The faults a user meets, each through the wizard of the real driver among real servers: the FTP
// server killed during the upload and started again, a connection limit (421), a refused upload
// (452), an upload that times out while the cancel question is open, the web server gone during
// the probe, the loader service out of reach, a full local disk, a configuration save whose link
// drops, a server that answers five bytes a second during the FTP check, a corrupt, a truncated
// and a damaged installation executable, and a hostile server over the user's files (a refused
// rename into place, a roll-back whose reply is lost). Each gives its message, and afterwards the
// tree is complete and byte-identical, or exactly as it was before; nothing of the user's is lost
// and no secret is anywhere.
#include "tests/acceptance/road_support.h"

#include <chrono>

#include "tests/rig/wizard_fixtures.h"

namespace {

using namespace road;
using rig::kNextButton;
namespace ids = rig::ids;

const rig::RoadWalk::Box kScriptAnswer{"Sample Application is set up for ", "ok"};
const char* const kUploadError = "An error was encountered while uploading files to the FTP server.";
const char* const kCancelQuestion = "Installation is not complete.";

class Faults : public Road {
protected:
    // From the start page to the review page of a remote install into the FTP root.
    void RemoteToReview()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
        ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
        ASSERT_TRUE(walk_->FtpAccountNext()) << walk_->Why();
        ASSERT_TRUE(walk_->WebServer(world_.WebAddress())) << walk_->Why();
    }
    // Finish without the configuration tool; the driver ends well.
    void FinishRun()
    {
        ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
        EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    }
    // The package complete on the server, byte for byte, and the user's page as it was.
    void ExpectCompleteOnServer(const std::set<std::string>& extra = {})
    {
        ExpectInstalledTree(world_.ftp.Root(), std::string(), extra);
        ExpectUsersPage();
        ExpectNoSecrets();
    }
    // After Yes to the cancel question: the driver ends by itself (no box) once the roll-back has
    // run, the server as it was before and nothing remembered.
    void ExpectRolledBack(const std::set<std::string>& before, int timeoutMs)
    {
        run_->WaitFor([&] { return !run_->Running() || run_->Top().kind == "message"; }, timeoutMs);
        ASSERT_FALSE(run_->Running()) << run_->Describe() << run_->InstallerLog();
        EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
        EXPECT_EQ(ServerTree(), before);
        EXPECT_TRUE(Remembered().empty()) << run_->Registry();
    }
    // Waits until some of the package is on the server.
    bool UploadUnderWay()
    {
        return run_->WaitFor([&] { return ModeOf(OnServer("sample-app/index.php")) != -1; }, 120000);
    }

    // Starts the servers (their faults set before) with a package folder that holds the user's
    // own index page and notes, and the loader's download slow enough that a Cancel lands while
    // it runs, after the upload. The user's index page.
    std::string PlantUsersIndex()
    {
        rig::LoaderServiceControl slow;
        slow.dl = "slow";
        slow.delayMs = 300;
        world_.loaders.SetControl(slow);
        EXPECT_TRUE(StartServers());
        world_.php.SetReply("test-url-open", "0");  // the driver downloads the loader itself
        const std::string mine = "<?php $password = 'the user\\'s own'; // the user's own index page\n";
        ::mkdir(OnServer("sample-app").c_str(), 0755);
        rig::WriteFile(OnServer("sample-app/index.php"), mine);
        rig::WriteFile(OnServer("sample-app/notes.txt"), "the user's notes\n");
        return mine;
    }
    // From the start page to the review page, over the user's files (the user says Yes to that).
    void RemoteOverUsersFilesToReview()
    {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
        ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
        ASSERT_TRUE(run_->Click(kNextButton));
        ASSERT_TRUE(walk_->Answer("already exists on the server", "yes")) << walk_->Why();
        ASSERT_TRUE(run_->WaitFor([&] { return run_->Page() == "WizardPage_HTTP"; }, 90000)) << run_->Describe();
        ASSERT_TRUE(walk_->WebServer(world_.WebAddress())) << walk_->Why();
    }
    // Waits for the loader's download, which comes after the upload.
    bool LoaderUnderWay()
    {
        return run_->WaitFor(
            [&] {
                const std::vector<std::string> asked = world_.loaders.Commands();
                return !asked.empty() && asked.back() == "dl";
            },
            120000);
    }
    // Cancel, Yes, and the roll-back runs; the boxes it brings are answered with OK until the
    // driver has ended.
    void CancelAndRollBack()
    {
        ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
        ASSERT_TRUE(walk_->Answer(kCancelQuestion, "yes")) << walk_->Why();
        run_->WaitFor([&] { return !run_->Running() || run_->Top().kind == "message"; }, 90000);
        ASSERT_FALSE(run_->Running()) << run_->Describe();
        EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    }
    // With an upload error in front: Retry, the upload goes on and puts the package's index page
    // in place of the user's; Cancel later rolls the server back to `before`.
    void RetryThenCancel(const std::string& mine, const std::map<std::string, std::string>& before)
    {
        ASSERT_TRUE(walk_->AnswerFront("yes")) << walk_->Why();
        ASSERT_TRUE(LoaderUnderWay()) << run_->Describe();
        EXPECT_NE(mine, rig::ReadFile(OnServer("sample-app/index.php"))) << "the package's index is in place";
        ASSERT_NO_FATAL_FAILURE(CancelAndRollBack());
        EXPECT_EQ(before, rig::TreeOnDisk(world_.ftp.Root()));
        ExpectUsersPage();
        ExpectNoSecrets();
    }
    int ServerLines(const std::string& line) { return world_.ftp.CountLines(line); }
};

// A message box of the installer, then the road goes on; its text.
std::string MessageText(rig::WizardSession& run) { return run.Top().message; }

} // namespace

TEST_F(Faults, FtpServerKilledDuringTheUploadAndStartedAgainRetryCompletesTheTree)
{
    // The server stops reading one file (the first upload to reach 64 KiB), so the upload cannot
    // end before the server is killed, however fast the machine. The kill waits until that upload
    // is the only connection left, so the box names that file.
    world_.ftp.options.storStallCount = 1;
    ASSERT_TRUE(StartServers());
    packer::PackageBuilder package = rig::ProductPackage();
    package.AddPayloadFile("sample-app/media/held.bin", std::string(1 << 20, 'h'));
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-ftp-killed", package));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview());
    ASSERT_TRUE(run_->Click(kNextButton));
    const bool held = run_->WaitFor(
        [&] {
            int open = 0;
            bool holding = false;
            for (const rig::FtpConnection& connection : world_.ftp.Connections()) {
                if (connection.Count("CLOSE") > 0)
                    continue;
                ++open;
                for (const rig::FtpCommand& command : connection.Only("STOR"))
                    holding = holding || Contains(command.argument, "held.bin");
            }
            return holding && open == 1;
        },
        120000);
    ASSERT_TRUE(held) << run_->Describe() << world_.ftp.CommandLog();
    world_.ftp.Stop();
    ASSERT_TRUE(run_->WaitForTop("message", 120000, kUploadError)) << run_->Describe();
    EXPECT_TRUE(Contains(MessageText(*run_), "File: held.bin\n")) << MessageText(*run_);
    walk_->Shot("server-gone");
    world_.ftp.options.storStallCount = 0;
    ASSERT_TRUE(world_.ftp.Restart());
    ASSERT_TRUE(walk_->AnswerFront("yes")) << walk_->Why();
    ASSERT_TRUE(walk_->DonePage({kScriptAnswer})) << walk_->Why();
    EXPECT_TRUE(Contains(run_->ShownTexts(), "successfully completed")) << run_->Describe();
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    ExpectCompleteOnServer();
}

// Cancel, and the server goes away before the roll-back has removed what the upload sent: one
// box says that and why, and the installation is remembered, so that a later run can finish it.
TEST_F(Faults, FtpServerGoneDuringTheRollBackIsToldAndTheInstallationRemembered)
{
    world_.ftp.options.delayMs = 40;
    ASSERT_TRUE(StartServers());
    packer::PackageBuilder package = rig::ProductPackage();
    // Enough files that the Cancel lands while the upload still runs.
    for (int i = 0; i < 200; ++i)
        package.AddPayloadFile("sample-app/bulk/part-" + std::to_string(i) + ".php", std::string(2000, 'x'));
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-rollback-lost", package));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview());
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(UploadUnderWay()) << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
    ASSERT_TRUE(run_->WaitForTop("message", 20000, "Installation is not complete.")) << run_->Describe();
    world_.ftp.Stop();
    ASSERT_TRUE(walk_->AnswerFront("yes")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForTop("message", 120000, "The connection to the server was lost during the roll-back"))
        << run_->Describe();
    EXPECT_NE(MessageText(*run_).find("It was not possible to delete some files or folders"), std::string::npos)
        << MessageText(*run_);
    walk_->Shot("rollback-lost");
    ASSERT_TRUE(walk_->AnswerFront("ok")) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    EXPECT_FALSE(Remembered().empty()) << run_->Registry();
    ExpectUsersPage();
    ExpectNoSecrets();
}

TEST_F(Faults, AConnectionLimitLowersTheConnectionsAndTheInstallCompletes)
{
    world_.ftp.options.maxConnections = 2;
    world_.ftp.options.delayMs = 20;  // enough files and round trips that every connection is wanted
    ASSERT_TRUE(StartServers());
    packer::PackageBuilder package = rig::ProductPackage();
    for (int i = 0; i < 40; ++i)
        package.AddPayloadFile("sample-app/pages/page" + std::to_string(i) + ".php",
                               std::string(20000 + i, static_cast<char>('a' + i % 26)));
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-421", package));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview());
    ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    const std::string log = run_->InstallerLog();
    EXPECT_TRUE(Contains(log, "silently dropping to 2 connections")) << log;
    size_t refused = 0;
    for (const rig::FtpConnection& connection : world_.ftp.Connections())
        refused += connection.Count("REFUSED");
    EXPECT_GT(refused, 0u) << "the limit was met";
    ExpectCompleteOnServer();
}

TEST_F(Faults, ARefusedUploadAsksAndRetryCompletesTheTree)
{
    world_.ftp.options.storFailPattern = "helpers\\.php$";
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-452", rig::ProductPackage()));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview());
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForTop("message", 120000, kUploadError)) << run_->Describe();
    EXPECT_TRUE(Contains(MessageText(*run_), "452 ")) << MessageText(*run_);
    walk_->Shot("refused");
    world_.ftp.Stop();
    world_.ftp.options.storFailPattern.clear();
    ASSERT_TRUE(world_.ftp.Restart());
    ASSERT_TRUE(walk_->AnswerFront("yes")) << walk_->Why();
    ASSERT_TRUE(walk_->DonePage({kScriptAnswer})) << walk_->Why();
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    ExpectCompleteOnServer();
}

TEST_F(Faults, WebServerGoneDuringTheProbeIsToldAndNextAgainGoesOn)
{
    world_.php.options.delayMs = 200;
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-web-gone", rig::ProductPackage()));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
    ASSERT_TRUE(walk_->FtpAccountNext()) << walk_->Why();
    ASSERT_TRUE(run_->Set(ids::kWebAddress, world_.WebAddress()));
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitFor([&] { return !world_.php.Commands("config").empty(); }, 60000)) << run_->Describe();
    const int port = world_.php.Port();
    world_.php.Stop();
    ASSERT_TRUE(run_->WaitFor([&] { return run_->Top().kind == "message" && run_->Top().visible; }, 20000))
        << run_->Describe();
    walk_->Shot("web-server-gone");
    const std::string told = MessageText(*run_);
    EXPECT_TRUE(Contains(told, "The capabilities of the web server could not be tested.")) << told;
    EXPECT_TRUE(Contains(told, "No answer came from")) << told;
    ASSERT_TRUE(walk_->AnswerFront("ok")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP")) << run_->Describe();
    EXPECT_EQ(ModeOf(OnServer("sample-app/index.php")), -1) << "nothing of the package yet";
    world_.php.options.port = port;
    world_.php.options.delayMs = 0;
    ASSERT_TRUE(world_.php.Start());
    ASSERT_TRUE(walk_->WebServer("")) << walk_->Why();
    ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    ExpectCompleteOnServer();
}

TEST_F(Faults, LoaderServiceOutOfReachIsToldAndTheFilesStayComplete)
{
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-loader-service", rig::ProductPackage(true)));
    world_.loaders.Stop();
    ASSERT_NO_FATAL_FAILURE(RemoteToReview());
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitFor(
        [&] {
            const rig::AgentTop top = run_->Top();
            return top.visible && (top.kind == "message" || top.className == "CErrorDlg");
        },
        120000))
        << run_->Describe();
    walk_->Shot("loader-service-gone");
    EXPECT_EQ(run_->Top().className, "CErrorDlg");
    EXPECT_TRUE(Contains(run_->ShownTexts(), "prevented a connection")) << run_->Describe();
    // Cancel gives the loader up: the package's files stay, complete (beside them the loader's
    // folder, made empty before the service was asked).
    ASSERT_TRUE(run_->Click(ids::kErrorCancel));
    ASSERT_TRUE(walk_->DonePage()) << walk_->Why();
    EXPECT_TRUE(Contains(run_->ShownTexts(), "A problem occured during installation.")) << run_->Describe();
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    EXPECT_EQ(rig::ListTree(OnServer("sample-app/korvane")), std::set<std::string>());
    ExpectCompleteOnServer({"korvane/"});
}

TEST_F(Faults, AFullLocalDiskIsToldAndRetryAfterFreeingSpaceCompletesTheTree)
{
    ASSERT_TRUE(StartServers());
    packer::PackageBuilder package = rig::ProductPackage();
    package.fields.launchPage.clear();  // no web server: the disk is private to the driver
    package.fields.configPage.clear();
    for (int i = 0; i < 3; ++i) {
        std::string big;
        unsigned state = 777u + i;
        for (int b = 0; b < 500 * 1024; ++b) {
            state = state * 1103515245u + 12345u;
            big.push_back(static_cast<char>(state >> 24));
        }
        package.AddPayloadFile("sample-app/media/clip" + std::to_string(i) + ".bin", big);
    }
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-full-disk", package));
    const std::string disk = run_->Dir() + "/disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    if (!run_->UseSmallDisk(disk, 2))
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    ASSERT_TRUE(Start());
    const std::string filler = run_->SeenPath(disk + "/user-file");
    rig::WriteFile(filler, std::string(1200 * 1024, 'f'));
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseLocal()) << walk_->Why();
    ASSERT_TRUE(walk_->LocalFolderNext(disk + "/site", "WizardPage_Review")) << walk_->Why();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForTop("dialog", 120000)) << run_->Describe();
    EXPECT_EQ(run_->Top().className, "CErrorDlg");
    EXPECT_TRUE(Contains(run_->ShownTexts(), "No space left on device")) << run_->Describe();
    walk_->Shot("disk-full");
    ::unlink(filler.c_str());
    ASSERT_TRUE(run_->Check(ids::kErrorSendBox, false));
    ASSERT_TRUE(run_->Click(ids::kErrorRetry));
    ASSERT_TRUE(walk_->DonePage()) << walk_->Why();
    EXPECT_TRUE(Contains(run_->ShownTexts(), "successfully completed")) << run_->Describe();
    const std::map<std::string, std::string> installed = rig::TreeOnDisk(run_->SeenPath(disk + "/site/sample-app"));
    ASSERT_TRUE(walk_->Finish(false)) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    EXPECT_EQ(installed, rig::PayloadTree(package_));
    ExpectNoSecrets();
}

TEST_F(Faults, ACutConfigurationSaveKeepsTheServersFileWholeAndSaysWhy)
{
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-cut-config-save", rig::ProductPackage()));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview());
    ASSERT_TRUE(walk_->Install({kScriptAnswer})) << walk_->Why();
    // From here on the link drops whenever config.php goes up, 8 bytes into it.
    world_.ftp.Stop();
    world_.ftp.options.cutStorPattern = "config\\.php$";
    world_.ftp.options.cutStorAfter = 8;
    ASSERT_TRUE(world_.ftp.Restart());
    const std::set<std::string> before = ServerTree();
    ASSERT_TRUE(walk_->Finish(true)) << walk_->Why();
    ASSERT_TRUE(walk_->ToolRows("config.php|unconfigured")) << walk_->Why();
    ASSERT_TRUE(walk_->EditInTool(0, "<?php\n$config = array('site_title' => 'Cut');\n")) << walk_->Why();
    ASSERT_TRUE(run_->Click(rig::ids::kToolApply));
    ASSERT_TRUE(run_->WaitForTop("message", 120000, "There was an error saving the configuration files")) << run_->Describe();
    walk_->Shot("config-save-cut");
    const std::string told = MessageText(*run_);
    EXPECT_TRUE(Contains(told, "The file on the server was left as it was: sample-app/config.php")) << told;
    EXPECT_TRUE(Contains(told, "Retry?")) << told;
    EXPECT_EQ(ServerTree(), before) << "a temporary was left";
    ASSERT_TRUE(walk_->AnswerFront("no")) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    ExpectCompleteOnServer();
}

// A server that hangs on the upload's first folders (MKD is never answered) while "Exit this
// program?" is open: the upload's connections give up waiting and the upload reports the time-out
// behind the open question. Yes starts the roll-back, and nothing of the old upload acts again:
// its "The FTP connection timed out. Retry?" never comes up, nothing stops the roll-back, and the
// server holds nothing of the run.
TEST_F(Faults, AnUploadThatTimesOutWhileExitIsAskedLeavesTheRollBackAlone)
{
    ASSERT_TRUE(StartServers());
    const std::set<std::string> before = ServerTree();
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-exit-while-timing-out", rig::ProductPackage()));
    ASSERT_NO_FATAL_FAILURE(RemoteToReview());
    world_.ftp.Stop();
    world_.ftp.options.holdReplies = "MKD";
    ASSERT_TRUE(world_.ftp.Restart());
    world_.ftp.ClearLog();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitFor([&] { return Contains(world_.ftp.CommandLog(), "\tHOLD\t"); }, 60000))
        << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
    ASSERT_TRUE(run_->WaitForTop("message", 20000, kCancelQuestion)) << run_->Describe();
    // The question stays open until the upload has reported its time-out (it logs it first).
    ASSERT_TRUE(run_->WaitFor([&] { return Contains(run_->InstallerLog(), "FTPMkDir"); }, 120000))
        << run_->InstallerLog();
    EXPECT_EQ(run_->Top().message.find(kCancelQuestion), 0u) << "the question was still open";
    walk_->Shot("exit-asked-while-timing-out");
    ASSERT_TRUE(run_->Answer("yes")) << run_->Describe();

    // Until the driver ends, no box comes up.
    std::string asked;
    run_->WaitFor(
        [&] {
            const rig::AgentTop top = run_->Top();
            if (top.kind == "message" && top.visible && asked.empty()) {
                asked = top.message;
                walk_->Shot("old-upload-asks");
                run_->Answer("no");
            }
            return !run_->Running();
        },
        120000);
    EXPECT_EQ(asked, "") << "a box came up after Yes";
    ASSERT_FALSE(run_->Running()) << run_->Describe() << run_->InstallerLog();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    EXPECT_EQ(ServerTree(), before);
    EXPECT_TRUE(Remembered().empty()) << run_->Registry();
    ExpectUsersPage();
    ExpectNoSecrets();
}

// Installation executables that are not whole: told at start-up, nothing installed anywhere.
struct BrokenInstaller {
    const char* name;
    const char* message;
};

void PrintTo(const BrokenInstaller& broken, std::ostream* out) { *out << broken.name; }

class BrokenInstallers : public Faults, public ::testing::WithParamInterface<BrokenInstaller> {};

TEST_P(BrokenInstallers, AreToldAtStartAndInstallNothing)
{
    const std::string kind = GetParam().name;
    ASSERT_TRUE(StartServers());
    const std::set<std::string> before = ServerTree();
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-" + kind, rig::ProductPackage()));
    std::string bytes = rig::ReadFile(setup_);
    if (kind == "corrupt") {
        // The trailer's first offset points past the end of the file.
        for (int i = 0; i < 4; ++i)
            bytes[bytes.size() - 16 + i] = static_cast<char>(0x7F);
    } else if (kind == "truncated") {
        bytes.resize(bytes.size() * 2 / 3);
    }
    rig::WriteFile(setup_, bytes);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->Answer(GetParam().message, "ok")) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 1) << run_->Describe();
    EXPECT_EQ(ServerTree(), before);
    EXPECT_TRUE(Remembered().empty()) << run_->Registry();
    ExpectNoSecrets();
}

INSTANTIATE_TEST_SUITE_P(Executables, BrokenInstallers,
                         ::testing::Values(BrokenInstaller{"corrupt", "This installer appears to be corrupt."},
                                           BrokenInstaller{"truncated", "This installer appears to be corrupt."}),
                         [](const ::testing::TestParamInfo<BrokenInstaller>& info) { return info.param.name; });

TEST_F(Faults, ADamagedPayloadIsToldAndTheServerStaysAsItWas)
{
    ASSERT_TRUE(StartServers());
    packer::PackageBuilder package = rig::ProductPackage();
    package.payloadFormat = packer::PayloadFormat::TarGz;
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-damaged-payload", package));
    // Bytes in the middle of the payload section changed.
    std::string bytes = rig::ReadFile(setup_);
    const std::string payload = package_.BuildPayload();
    const size_t at = bytes.find(payload.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    for (size_t i = payload.size() / 2; i < payload.size() / 2 + 16; ++i)
        bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
    rig::WriteFile(setup_, bytes);
    const std::set<std::string> before = ServerTree();
    // Told on the FTP account page, before the first folder is made for the package, as a package
    // that needs a new copy: no setting on the page helps, so the box asks for none, and Next stays
    // off while the page is shown.
    const std::string damaged = "The package is damaged: its archive cannot be read.\n\nPlease get a new copy of this "
                                "installer; if that one is damaged too, contact the provider of this product.";
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForTop("message", 120000, "The package is damaged: its archive cannot be read."))
        << run_->Describe();
    EXPECT_EQ(MessageText(*run_), damaged);
    walk_->Shot("damaged");
    ASSERT_TRUE(walk_->AnswerFront("ok")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    ASSERT_TRUE(run_->WaitForTop("wizard")) << run_->Describe();
    EXPECT_FALSE(run_->Control(kNextButton).enabled) << "no setting makes it install";
    EXPECT_TRUE(run_->Control(rig::kBackButton).enabled);
    EXPECT_TRUE(run_->Control(rig::kCancelButton).enabled);
    ASSERT_TRUE(run_->Set(ids::kFtpUser, world_.ftp.options.user + "x"));
    EXPECT_FALSE(run_->Control(kNextButton).enabled) << "not by typing either";
    ASSERT_TRUE(run_->Set(ids::kFtpUser, world_.ftp.options.user));
    // Back and here again: Next tells it at once, with no word to the server and without reading
    // the package again.
    world_.ftp.ClearLog();
    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Local_Remote")) << run_->Describe();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    ASSERT_TRUE(run_->WaitFor([&] { return run_->Control(kNextButton).enabled; })) << run_->Describe();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForTop("message", 120000, "The package is damaged")) << run_->Describe();
    EXPECT_EQ(MessageText(*run_), damaged);
    ASSERT_TRUE(walk_->AnswerFront("ok")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForTop("wizard")) << run_->Describe();
    EXPECT_FALSE(run_->Control(kNextButton).enabled);
    EXPECT_TRUE(world_.ftp.Connections().empty()) << world_.ftp.CommandLog();
    EXPECT_TRUE(Contains(run_->InstallerLog(), "The package archive was found damaged before; it is not read again.\n"))
        << run_->InstallerLog();
    ASSERT_TRUE(run_->Click(rig::kCancelButton));
    ASSERT_TRUE(walk_->Answer("Installation is not complete.", "yes")) << walk_->Why();
    run_->WaitFor([&] { return !run_->Running(); }, 90000);
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    // Nothing of the package on the server, not even its folder, and nothing remembered for it.
    EXPECT_EQ(ServerTree(), before);
    EXPECT_TRUE(Remembered().empty()) << run_->Registry();
    ExpectNoSecrets();
}

// A server that cuts the upload of a file the user had in the install folder (the user said Yes
// to installing over it) and drops the link: the user's file stays whole through the error and
// the retry, and a Cancel later in the install rolls the folder back to what the user had.
TEST_F(Faults, ACutUploadOverTheUsersFileLeavesItWholeAndCancelGivesItBack)
{
    world_.ftp.options.cutStorPattern = "index\\.php$";
    world_.ftp.options.cutStorAfter = 8;
    world_.ftp.options.cutStorCount = 1;
    const std::string mine = PlantUsersIndex();
    const std::map<std::string, std::string> before = rig::TreeOnDisk(world_.ftp.Root());
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-cut-users-file", rig::ProductPackage(true)));
    ASSERT_NO_FATAL_FAILURE(RemoteOverUsersFilesToReview());
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForTop("message", 120000)) << run_->Describe();
    walk_->Shot("cut");
    EXPECT_EQ(1, ServerLines("CUT")) << "the server cut the upload";
    EXPECT_EQ(mine, rig::ReadFile(OnServer("sample-app/index.php"))) << "the user's file was cut";
    ASSERT_NO_FATAL_FAILURE(RetryThenCancel(mine, before));
}

// A server that sends every listing one byte a second, while the upload lists the package folder,
// which holds a file of the user's: Cancel (Yes) and Back come back to the window while the server
// is still sending that listing, however long it would take, and the upload stops on its own.
// Cancel then rolls back to the server as it was; Back says the upload is being stopped and shows
// the page before once it has.
class DrippingListing : public Faults, public ::testing::WithParamInterface<const char*> {};

TEST_P(DrippingListing, CancelAndBackComeBackAtOnceAndTheUploadStops)
{
    const char* const kListingTimedOut = "The listing took longer than";
    const std::string way = GetParam();
    ASSERT_TRUE(StartServers());
    ::mkdir(OnServer("sample-app").c_str(), 0755);
    rig::WriteFile(OnServer("sample-app/notes.txt"), "the user's notes, some sixty bytes long in a listing\n");
    const std::set<std::string> before = ServerTree();
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-drip-" + way, rig::ProductPackage()));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(walk_->Answer("The folder 'sample-app' already exists on the server.", "yes")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 90000)) << run_->Describe();
    ASSERT_TRUE(walk_->WebServer(world_.WebAddress())) << walk_->Why();
    // From here on the server drips its listings.
    world_.ftp.Stop();
    world_.ftp.options.drip = "LIST";
    world_.ftp.options.dripIntervalMs = 1000;
    ASSERT_TRUE(world_.ftp.Restart());
    world_.ftp.ClearLog();
    ASSERT_TRUE(run_->Click(kNextButton));
    // Inside the listing: its first byte is out.
    ASSERT_TRUE(run_->WaitFor([&] { return world_.ftp.CountLines("DRIP") > 0; }, 60000))
        << run_->Describe() << world_.ftp.CommandLog();
    const int listing = world_.ftp.ConnectionWith("DRIP");
    walk_->Shot("dripping");

    auto start = std::chrono::steady_clock::now();
    if (way == "cancel") {
        ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
        ASSERT_TRUE(run_->WaitForTop("message", 20000, kCancelQuestion)) << run_->Describe();
        start = std::chrono::steady_clock::now();
        ASSERT_TRUE(run_->Answer("yes")) << run_->Describe();
    } else {
        ASSERT_TRUE(run_->Click(rig::kBackButton)) << run_->Describe();
    }
    // The window answers again (the agent's commands run on its main loop), while the upload is
    // still inside the listing: it has neither come whole nor reached its limit.
    const std::string page = run_->Page();
    const int listingEnds = world_.ftp.CountLines("DRIP-END", listing);
    const bool listingTimedOut = Contains(run_->InstallerLog(), kListingTimedOut);
    const long long backMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("window_back_ms", std::to_string(backMs));
    std::printf("%s: the window answered %lld ms after the press\n", way.c_str(), backMs);
    EXPECT_FALSE(page.empty());
    EXPECT_EQ(listingEnds, 0) << "the window waited for the listing\n" << world_.ftp.CommandLog();
    EXPECT_FALSE(listingTimedOut) << "the window waited for the listing's limit";

    if (way == "cancel") {
        // The stopped upload ends on its own: the roll-back runs once it has.
        run_->WaitFor([&] { return !run_->Running() || Contains(run_->ShownTexts(), "Removing partial installation"); },
                      30000);
        std::printf("cancel: the upload had stopped and the roll-back began %lld ms after the press\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
        ASSERT_NO_FATAL_FAILURE(ExpectRolledBack(before, 90000));
    } else {
        EXPECT_TRUE(Contains(run_->ShownTexts(), "Stopping the upload...") || page == "WizardPage_HTTP")
            << run_->Describe();
        ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 20000)) << run_->Describe();
        walk_->Shot("back-after-stop");
        ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
        ASSERT_TRUE(walk_->Answer(kCancelQuestion, "yes")) << walk_->Why();
        run_->WaitFor([&] { return !run_->Running(); }, 90000);
        EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    }
    // The upload stopped on its own, neither at the listing's end nor at its limit.
    EXPECT_EQ(world_.ftp.CountLines("DRIP-END", listing), 0) << world_.ftp.CommandLog();
    EXPECT_FALSE(Contains(run_->InstallerLog(), kListingTimedOut)) << run_->InstallerLog();
    EXPECT_EQ(rig::ReadFile(OnServer("sample-app/notes.txt")), "the user's notes, some sixty bytes long in a listing\n");
    ExpectUsersPage();
    ExpectNoSecrets();
}

INSTANTIATE_TEST_SUITE_P(Presses, DrippingListing, ::testing::Values("cancel", "back"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The roll-back names the user's index page back and the link drops before the server's reply:
// the roll-back stops and the installation is remembered. The next run continues it and cancels:
// that roll-back finds the page under its own name already and leaves it there.
TEST_F(Faults, ARollBackCutAfterItGaveTheUsersFileBackIsBegunAgainAndLeavesItThere)
{
    // The first RNTO onto the page is the upload's, the second the roll-back's.
    world_.ftp.options.loseReply = {"^RNTO sample-app/index\\.php$", 1, 1};
    const std::string mine = PlantUsersIndex();
    const std::map<std::string, std::string> before = rig::TreeOnDisk(world_.ftp.Root());
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-rollback-reply-lost", rig::ProductPackage(true)));
    ASSERT_NO_FATAL_FAILURE(RemoteOverUsersFilesToReview());
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(LoaderUnderWay()) << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
    ASSERT_TRUE(walk_->Answer(kCancelQuestion, "yes")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForTop("message", 120000, "The connection to the server was lost during the roll-back"))
        << run_->Describe();
    EXPECT_EQ(1, ServerLines("LOST"));
    EXPECT_EQ(mine, rig::ReadFile(OnServer("sample-app/index.php"))) << "the name-back was made";
    ASSERT_TRUE(walk_->AnswerFront("ok")) << walk_->Why();
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    ASSERT_FALSE(Remembered().empty()) << run_->Registry();

    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ChooseRemembered(1)) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(walk_->Answer("already exists on the server", "yes")) << walk_->Why();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 90000)) << run_->Describe();
    ASSERT_NO_FATAL_FAILURE(CancelAndRollBack());
    EXPECT_EQ(mine, rig::ReadFile(OnServer("sample-app/index.php"))) << "the user's page was deleted";
    // The first run's work folder with its scripts goes too.
    EXPECT_EQ(before, rig::TreeOnDisk(world_.ftp.Root()));
    ExpectUsersPage();
    ExpectNoSecrets();
}

// A server that answers five bytes a second once logged in, during the FTP check, which would
// then take minutes: Back and Cancel stay live. Cancel (Yes) stops the check once it has made its
// first folder; the roll-back removes what it made, slowly, and the driver ends with the server as
// it was and nothing remembered. Back stops it and shows the page before; coming back the entries
// are as typed, and once the server is quick again the check passes and the road goes on.
class SlowCheck : public Faults, public ::testing::WithParamInterface<const char*> {};

TEST_P(SlowCheck, CancelAndBackStopItAndTheServerStaysAsItWas)
{
    const std::string way = GetParam();
    world_.ftp.options.replyRate = 5;
    world_.ftp.options.slowFrom = "PASS";
    ASSERT_TRUE(StartServers());
    const std::set<std::string> before = ServerTree();
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-slow-check-" + way, rig::ProductPackage()));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(walk_->ToTargetChoice() && walk_->ChooseRemote()) << walk_->Why();
    ASSERT_TRUE(walk_->FillFtpAccount(world_.ftp.Port(), world_.ftp.options.user, kFtpPassword)) << walk_->Why();
    world_.ftp.ClearLog();
    ASSERT_TRUE(run_->Click(kNextButton));
    // The check is under way once it logs in (the removal before it has nothing to remove here).
    const char* const underWay = way == "cancel" ? "\tMKD\t" : "\tUSER\t";
    ASSERT_TRUE(run_->WaitFor([&] { return Contains(world_.ftp.CommandLog(), underWay); }, 240000))
        << run_->Describe() << world_.ftp.CommandLog();
    EXPECT_FALSE(run_->Control(kNextButton).enabled);
    ASSERT_TRUE(run_->Control(rig::kBackButton).enabled) << run_->Describe();
    ASSERT_TRUE(run_->Control(rig::kCancelButton).enabled) << run_->Describe();
    walk_->Shot("checking");

    // The check has stopped when its connections are gone (the log's CLOSE of each).
    std::set<int> checking;
    auto checkStopped = [&] {
        for (const rig::FtpConnection& connection : world_.ftp.Connections())
            if (checking.count(connection.id) != 0 && connection.Count("CLOSE") == 0)
                return false;
        return true;
    };
    auto start = std::chrono::steady_clock::now();
    auto sincePress = [&] {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    if (way == "cancel") {
        ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
        ASSERT_TRUE(run_->WaitForTop("message", 20000, kCancelQuestion)) << run_->Describe();
        for (const rig::FtpConnection& connection : world_.ftp.Connections())
            checking.insert(connection.id);
        start = std::chrono::steady_clock::now();
        ASSERT_TRUE(run_->Answer("yes")) << run_->Describe();
        ASSERT_TRUE(run_->WaitFor(checkStopped, 60000)) << world_.ftp.CommandLog();
        std::printf("cancel: the check had stopped %lld ms after the press\n", sincePress());
        ASSERT_NO_FATAL_FAILURE(ExpectRolledBack(before, 240000));
    } else {
        for (const rig::FtpConnection& connection : world_.ftp.Connections())
            checking.insert(connection.id);
        ASSERT_TRUE(run_->Click(rig::kBackButton)) << run_->Describe();
        ASSERT_TRUE(run_->WaitForPage("WizardPage_Local_Remote")) << run_->Describe();
        ASSERT_TRUE(run_->WaitFor(checkStopped, 60000)) << world_.ftp.CommandLog();
        std::printf("back: the check had stopped %lld ms after the press\n", sincePress());
        world_.ftp.Stop();
        world_.ftp.options.replyRate = 0;
        ASSERT_TRUE(world_.ftp.Restart());
        ASSERT_TRUE(run_->Click(kNextButton));
        ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
        EXPECT_EQ(run_->Control(ids::kFtpPort).value, std::to_string(world_.ftp.Port()));
        EXPECT_EQ(run_->Control(ids::kFtpUser).value, world_.ftp.options.user);
        ASSERT_TRUE(walk_->FtpAccountNext()) << walk_->Why();
        ASSERT_TRUE(walk_->WebServer(world_.WebAddress())) << walk_->Why();
        ASSERT_TRUE(run_->Click(rig::kCancelButton)) << run_->Describe();
        ASSERT_TRUE(walk_->Answer(kCancelQuestion, "yes")) << walk_->Why();
        run_->WaitFor([&] { return !run_->Running(); }, 90000);
        EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
        EXPECT_EQ(ServerTree(), before);
    }
    ExpectUsersPage();
    ExpectNoSecrets();
}

// The server refuses once to rename the package's index page over the user's: the error box comes
// with the user's page under its own name, Retry goes on without taking that name for the
// installer's own, and Cancel later rolls the folder back to what the user had.
TEST_F(Faults, ARefusedRenameOverTheUsersFileAsksAndRetryAndCancelGiveItBack)
{
    world_.ftp.options.refuseRnto = {"^RNTO sample-app/index\\.php$"};
    const std::string mine = PlantUsersIndex();
    const std::map<std::string, std::string> before = rig::TreeOnDisk(world_.ftp.Root());
    ASSERT_NO_FATAL_FAILURE(NewRun("fault-rename-refused", rig::ProductPackage(true)));
    ASSERT_NO_FATAL_FAILURE(RemoteOverUsersFilesToReview());
    ASSERT_TRUE(run_->Click(kNextButton));
    ASSERT_TRUE(run_->WaitForTop("message", 120000, kUploadError)) << run_->Describe();
    walk_->Shot("rename-refused");
    EXPECT_TRUE(Contains(MessageText(*run_), "550 Rename refused")) << MessageText(*run_);
    EXPECT_EQ(1, ServerLines("RNTO-REFUSED"));
    EXPECT_EQ(mine, rig::ReadFile(OnServer("sample-app/index.php"))) << "the user's page while the box is up";
    ASSERT_NO_FATAL_FAILURE(RetryThenCancel(mine, before));
}

INSTANTIATE_TEST_SUITE_P(Presses, SlowCheck, ::testing::Values("cancel", "back"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
