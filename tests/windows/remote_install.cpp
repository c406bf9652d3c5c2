// Whole remote installs through the real driver, page by page, against pyftpdlib, `php -S` serving
// the FTP root with the tests' utility scripts, and the loader service stand-in: a fresh install
// to Finish; a server that allows two connections; an upload the server refuses, retried and then
// given up, and the remembered installation continued by the next run; Cancel during the upload.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "tests/rig/ftp_fixture.h"
#include "tests/rig/loader_service.h"
#include "tests/rig/php_fixture.h"
#include "tests/rig/process.h"
#include "tests/rig/remote_rig.h"
#include "tests/rig/wizard_session.h"
#include "tests/windows/remote_road.h"
#include "tools/packer/package_builder.h"

namespace {

using namespace remote;

const int kStartList = 10001;  // start page: remembered installations
// The box names the refused file and its folder before the server's reply.
const char* const kUploadError =
    "An error was encountered while uploading files to the FTP server.\n\nFile: broken.php\nFolder: shop/lib/\n452 ";
const int kStartContinue = 10062;

// The payload: files and folders with modes of their own, one binary, one empty folder.
struct PayloadFile {
    const char* name;
    std::string bytes;
    uint32_t mode;
};

std::vector<PayloadFile> Payload()
{
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<char>((i * 31 + 7) % 256));
    return {
        {"shop/index.php", "<?php echo 'shop';\n", 0644},
        {"shop/admin/login.php", "<?php // admin\n", 0640},
        {"shop/bin/run.sh", "#!/bin/sh\necho run\n", 0755},
        {"shop/img/logo.png", binary, 0644},
        {"shop/lib/broken.php", "<?php // the server may refuse this one\n", 0600},
        {"shop/lib/util.php", std::string(5000, 'u'), 0644},
    };
}

packer::PackageBuilder RoadPackage()
{
    // The tests' utility scripts, and this payload alone.
    packer::PackageBuilder builder;
    builder.fields = rig::UtilityScriptPackage().fields;
    builder.fields.packageName = "Road App";
    builder.fields.hasEncodedFiles = true;  // the loader is needed
    builder.payloadFormat = packer::PayloadFormat::TarGz;
    builder.AddPayloadFolder("shop/", 0755);
    builder.AddPayloadFolder("shop/admin/", 0750);
    builder.AddPayloadFolder("shop/cache/", 0777);
    for (const PayloadFile& file : Payload())
        builder.AddPayloadFile(file.name, file.bytes, file.mode);
    return builder;
}

int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

std::vector<std::string> StoredNames(const rig::FtpFixture& ftp)
{
    std::vector<std::string> names;
    for (const rig::FtpConnection& connection : ftp.Connections())
        for (const rig::FtpCommand& command : connection.Only("STOR"))
            names.push_back(command.argument.substr(command.argument.rfind('/') + 1));
    std::sort(names.begin(), names.end());
    return names;
}

// inode and modification time of a file on the server: what sending it again changes.
std::string StampOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "missing";
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec);
}

size_t Count(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

class RemoteInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        service_.SetArchive(rig::LoaderPackage());
        // The user's own page, which no install or roll-back may touch.
        rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/public"}, 10000);
        rig::WriteFile(ftp_.Root() + "/public/index.html", "the user's page");
    }
    bool StartServers()
    {
        return ftp_.Start() && php_.Start() && service_.Start();
    }
    void NewRun(const std::string& tag)
    {
        run_ = std::make_unique<rig::WizardSession>(tag);
        run_->AddEnvironment("DRIVER_LOADER_SERVICE_URL=" + service_.Address());
        run_->AddEnvironment("DRIVER_LOADER_SERVICE_FALLBACK_URL=http://127.0.0.1:" + std::to_string(rig::FreePort()));
        setup_ = run_->Dir() + "/setup.bin";
        packer::PackageBuilder builder = RoadPackage();
        if (slowScript_) {  // a post-install script that runs long enough to be seen
            builder.AddPayloadFile("shop/after-install.php", "<?php sleep(3);\n", 0644);
            builder.fields.configPage = "after-install.php";
        }
        ASSERT_TRUE(builder.Write(setup_));
    }

    // From the start page of a fresh install to the review page, a picture of every page.
    void ToReviewPage(bool shots = false)
    {
        ASSERT_NO_FATAL_FAILURE(OpenFtpAccountPage(*run_, setup_, shots));
        ASSERT_NO_FATAL_FAILURE(
            FillAccount(*run_, "127.0.0.1", std::to_string(ftp_.Port()), "rig-user", "rig-secret", ""));
        run_->Shot("1-ftp-account");
        ASSERT_TRUE(run_->Click(rig::kNextButton));
        ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 60000)) << run_->Describe();
        ASSERT_TRUE(run_->Set(kUrl, php_.Url()));
        run_->Shot("2-web-server");
        ASSERT_TRUE(run_->Click(rig::kNextButton));
        ASSERT_TRUE(run_->WaitForPage("WizardPage_Review", 90000)) << run_->Describe();
        run_->Shot("3-review");
    }
    // Install on the review page, then wait for the done page.
    void InstallToDonePage(int timeoutMs = 180000)
    {
        ASSERT_TRUE(run_->Click(rig::kNextButton));
        ASSERT_TRUE(run_->WaitFor([&] {
            const std::string page = run_->Page();
            return page == "WizardPage_Actions" || page == "WizardPage_Done";
        })) << run_->Describe();
        ASSERT_TRUE(run_->WaitForPage("WizardPage_Done", timeoutMs)) << run_->Describe();
        run_->Shot("5-done");
    }

    // The payload on the server, byte for byte, with its modes.
    void ExpectPayloadOnServer()
    {
        for (const PayloadFile& file : Payload()) {
            const std::string path = ftp_.Root() + "/" + file.name;
            EXPECT_EQ(rig::ReadFile(path), file.bytes) << file.name;
            EXPECT_EQ(ModeOf(path), static_cast<int>(file.mode)) << file.name;
        }
        EXPECT_EQ(ModeOf(ftp_.Root() + "/shop/admin"), 0750);
        EXPECT_EQ(ModeOf(ftp_.Root() + "/shop/cache"), 0777);
        EXPECT_EQ(rig::ReadFile(ftp_.Root() + "/public/index.html"), "the user's page");
    }
    // Nothing of the installer's scaffolding stays: no work folder, no utility script.
    void ExpectTidy()
    {
        for (const std::string& path : rig::ListTree(ftp_.Root())) {
            EXPECT_EQ(path.find("qtz-work-dir-"), std::string::npos) << path;
            for (const char* script : {"ping.php", "config.php", "encoded.php", "loader-controller.php"})
                EXPECT_EQ(path.find(script), std::string::npos) << path;
        }
    }
    void ExpectNoSecrets()
    {
        const std::string log = run_->InstallerLog();
        EXPECT_EQ(log.find("rig-secret"), std::string::npos);
        EXPECT_EQ(run_->Registry().find("rig-secret"), std::string::npos);
        for (const std::string& opened : run_->Opened())
            EXPECT_EQ(opened.find("rig-secret"), std::string::npos) << opened;
    }

    rig::FtpFixture ftp_;
    rig::PhpFixture php_{ftp_.Root()};
    rig::LoaderService service_;
    std::unique_ptr<rig::WizardSession> run_;
    std::string setup_;
    bool slowScript_ = false;
};

} // namespace

TEST_F(RemoteInstall, FreshInstallFromTheStartPageToFinish)
{
    ASSERT_TRUE(StartServers());
    slowScript_ = true;
    ASSERT_NO_FATAL_FAILURE(NewRun("remote-fresh"));
    ASSERT_NO_FATAL_FAILURE(ToReviewPage(true));
    const std::string review = run_->ShownTexts();
    EXPECT_EQ(review.find("rig-secret"), std::string::npos) << review;
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    // The task line names the post-install script while it runs.
    ASSERT_TRUE(run_->WaitFor(
        [&] {
            return run_->ShownTexts().find("Running the post-install script\n") != std::string::npos ||
                   run_->Page() == "WizardPage_Done";
        },
        180000))
        << run_->Describe();
    EXPECT_EQ(run_->Page(), "WizardPage_Actions") << "the script's task was never shown";
    EXPECT_EQ(run_->ShownTexts().find("Setting package file and folder permissions"), std::string::npos);
    run_->Shot("4-post-install-script");
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Done", 180000)) << run_->Describe();
    run_->Shot("5-done");
    EXPECT_NE(run_->ShownTexts().find("This wizard has successfully completed all installation tasks."),
              std::string::npos)
        << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kNextButton));  // Finish
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();

    ExpectPayloadOnServer();
    ExpectTidy();
    const std::string log = run_->InstallerLog();
    // The loader: fetched by the server itself from the service (the way the probe allowed), then
    // its test answered "success".
    EXPECT_NE(log.find("Loader transfer successful from domain"), std::string::npos) << log;
    EXPECT_NE(log.find("Loaders functioning correctly"), std::string::npos) << log;
    for (const std::string& entry : rig::LoaderPackageTree())
        EXPECT_NE(ModeOf(ftp_.Root() + "/shop/" + entry), -1) << entry;
    EXPECT_NE(log.find("Wizard exited.\n"), std::string::npos) << log;
    // The store remembers the target, without its password.
    const std::string store = run_->Registry();
    EXPECT_NE(store.find("ftp_host=127.0.0.1"), std::string::npos) << store;
    EXPECT_NE(store.find("ftp_port=" + std::to_string(ftp_.Port())), std::string::npos) << store;
    EXPECT_NE(store.find("install_type=remote"), std::string::npos) << store;
    ExpectNoSecrets();
}

TEST_F(RemoteInstall, AServerThatAllowsTwoConnectionsGetsTwo)
{
    ftp_.options.maxConnections = 2;
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("remote-two"));
    ASSERT_NO_FATAL_FAILURE(ToReviewPage());
    ASSERT_NO_FATAL_FAILURE(InstallToDonePage());
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    const std::string log = run_->InstallerLog();
    const size_t dropped = log.find("Too many FTP connections (5)... silently dropping to 2 connections\n");
    EXPECT_NE(dropped, std::string::npos) << log;
    EXPECT_NE(log.find("FTP error:\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("silently dropping to 1 connections"), std::string::npos) << log;
    ExpectPayloadOnServer();
    ExpectTidy();
}

TEST_F(RemoteInstall, ARefusedUploadRetriedSendsOnlyWhatIsMissing)
{
    ftp_.options.storFailPattern = "broken\\.php$";
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("remote-retry"));
    ASSERT_NO_FATAL_FAILURE(ToReviewPage());
    ftp_.ClearLog();
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForTop("message", 60000, kUploadError)) << run_->Describe();
    run_->Shot("6-upload-error");
    const std::vector<std::string> firstTry = StoredNames(ftp_);
    // The server takes the file now: Yes sends what the first try did not finish, nothing twice.
    ftp_.Stop();
    ftp_.options.storFailPattern.clear();
    ASSERT_TRUE(ftp_.Restart());
    ASSERT_TRUE(run_->Answer("yes"));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Done", 120000)) << run_->Describe();
    EXPECT_NE(run_->ShownTexts().find("This wizard has successfully completed all installation tasks."),
              std::string::npos)
        << run_->Describe();
    const std::vector<std::string> stored = StoredNames(ftp_);
    for (const PayloadFile& file : Payload()) {
        const std::string name = std::string(file.name).substr(std::string(file.name).rfind('/') + 1);
        EXPECT_EQ(Count(stored, name), name == "broken.php" ? Count(firstTry, name) + 1 : 1u) << name;
    }
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    ExpectPayloadOnServer();
    ExpectTidy();
}

TEST_F(RemoteInstall, ARefusedUploadGivenUpEndsAbortedAndTheNextRunContinuesIt)
{
    ftp_.options.storFailPattern = "broken\\.php$";
    ASSERT_TRUE(StartServers());
    ASSERT_NO_FATAL_FAILURE(NewRun("remote-refused"));
    ASSERT_NO_FATAL_FAILURE(ToReviewPage());
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->AnswerMessage(kUploadError, "no")) << run_->Describe();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Done", 120000)) << run_->Describe();
    EXPECT_NE(run_->ShownTexts().find("A problem occured during installation."), std::string::npos)
        << run_->Describe();
    EXPECT_NE(run_->ShownTexts().find("Installation Not Completed\n"), std::string::npos) << run_->Describe();
    EXPECT_EQ(run_->ShownTexts().find("Install wizard Completed"), std::string::npos) << run_->Describe();
    run_->Shot("7-aborted");
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    ExpectTidy();
    // What the first run finished is on the server; the user changes one of those files meanwhile.
    std::map<std::string, std::string> finished;  // name -> stamp
    for (const PayloadFile& file : Payload())
        if (rig::ReadFile(ftp_.Root() + "/" + file.name) == file.bytes)
            finished[file.name] = StampOf(ftp_.Root() + "/" + file.name);
    ASSERT_TRUE(finished.count("shop/index.php") && finished.size() >= 3) << ::testing::PrintToString(finished);
    ASSERT_FALSE(finished.count("shop/lib/broken.php"));
    rig::WriteFile(ftp_.Root() + "/shop/index.php", "<?php echo 'changed by the user';\n");

    // The next run offers the remembered installation; continuing it asks only for the password.
    ftp_.Stop();
    ftp_.options.storFailPattern.clear();
    ASSERT_TRUE(ftp_.Restart());
    ftp_.ClearLog();
    ASSERT_TRUE(run_->Start(setup_));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Intro")) << run_->Describe();
    ASSERT_TRUE(run_->WaitFor([&] { return !run_->Control(kStartList).value.empty(); })) << run_->Describe();
    ASSERT_TRUE(run_->Radio(kStartContinue));
    ASSERT_TRUE(run_->Ok("select " + std::to_string(kStartList) + " 0"));
    ASSERT_TRUE(run_->WaitFor([&] { return run_->Control(rig::kNextButton).enabled; })) << run_->Describe();
    run_->Shot("8-remembered");
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    EXPECT_EQ(run_->FocusId(), kPassword) << "the only field to fill has the focus";
    EXPECT_EQ(run_->Control(kHost).value, "127.0.0.1");
    EXPECT_FALSE(run_->Control(kHost).editable);
    EXPECT_TRUE(run_->Control(kPassword).editable);
    EXPECT_EQ(run_->Control(kPassword).value, "") << "a password is never remembered";
    ASSERT_TRUE(run_->Set(kPassword, "rig-secret"));
    run_->Shot("9-continue-password");
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    // The earlier installation is there: the Part's question, answered Yes.
    ASSERT_TRUE(run_->AnswerMessage("The folder 'shop' already exists on the server.", "yes")) << run_->Describe();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 60000)) << run_->Describe();
    EXPECT_EQ(run_->Control(kUrl).value, php_.Url());
    EXPECT_FALSE(run_->Control(kUrl).editable) << "a remembered installation keeps its web address";
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Review", 90000)) << run_->Describe();
    ASSERT_NO_FATAL_FAILURE(InstallToDonePage());
    EXPECT_NE(run_->ShownTexts().find("This wizard has successfully completed all installation tasks."),
              std::string::npos)
        << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    EXPECT_EQ(run_->Finish(), 0) << run_->Describe();
    ExpectPayloadOnServer();
    ExpectTidy();
    ExpectNoSecrets();
    // The server's command log: what was missing or changed is sent once, nothing finished again.
    const std::vector<std::string> stored = StoredNames(ftp_);
    for (const PayloadFile& file : Payload()) {
        const std::string name = std::string(file.name).substr(std::string(file.name).rfind('/') + 1);
        const bool again = !finished.count(file.name) || std::string(file.name) == "shop/index.php";
        EXPECT_EQ(Count(stored, name), again ? 1u : 0u) << name;
        if (!again) {
            EXPECT_EQ(StampOf(ftp_.Root() + "/" + file.name), finished[file.name]) << file.name;
        }
    }
}

TEST_F(RemoteInstall, CancelDuringTheUploadLeavesTheServerAsItWas)
{
    ftp_.options.delayMs = 60;  // a distant server, so that the upload takes a while
    ASSERT_TRUE(StartServers());
    const std::set<std::string> before = rig::ListTree(ftp_.Root());
    ASSERT_NO_FATAL_FAILURE(NewRun("remote-cancel"));
    ASSERT_NO_FATAL_FAILURE(ToReviewPage());
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Actions")) << run_->Describe();
    // Some of the package is on the server.
    ASSERT_TRUE(run_->WaitFor([&] { return ModeOf(ftp_.Root() + "/shop/index.php") != -1 ||
                                           ModeOf(ftp_.Root() + "/shop/img") != -1; }, 60000));
    run_->Shot("4-progress");
    ASSERT_TRUE(run_->Click(rig::kCancelButton));
    ASSERT_TRUE(run_->AnswerMessage("Installation is not complete.", "yes", "10-cancel-question")) << run_->Describe();
    EXPECT_EQ(run_->Finish(120000), 0) << run_->Describe();
    EXPECT_EQ(rig::ListTree(ftp_.Root()), before);
    ExpectNoSecrets();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
