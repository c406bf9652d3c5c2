// The FTP account page through the real driver: what it refuses before anything is sent, the
// port field that takes digits only, and Browse, which opens the folder browser on the account
// as typed (the port too) and puts the chosen folder into the folder field.
#include <gtest/gtest.h>

#include "tests/rig/agent_protocol.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/namespace.h"
#include "tests/rig/process.h"
#include "tests/rig/remote_rig.h"
#include "tests/rig/wizard_session.h"
#include "tests/windows/remote_road.h"

#include <algorithm>
#include <sys/stat.h>
#include <dirent.h>
#include <memory>
#include "tools/packer/package_builder.h"

namespace {

using namespace remote;

packer::PackageBuilder RemotePackage()
{
    packer::PackageBuilder builder = rig::UtilityScriptPackage();
    builder.fields.packageName = "Remote App";
    return builder;
}

// The names in a folder below the FTP root, sorted ("" when it does not exist).
std::string FolderNames(const std::string& path)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
    for (dirent* e = folder ? readdir(folder.get()) : nullptr; e != nullptr; e = readdir(folder.get()))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class RemoteAccount : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (rig::InNamespace()) {  // a test run again in a network namespace of its own
            ASSERT_TRUE(rig::BringUpLoopback());
        }
        ASSERT_TRUE(ftp_.Start()) << ftp_.ServerOutput();
    }

    // Starts the driver and goes to the FTP account page.
    void OpenAccountPage(const std::string& tag)
    {
        run_ = std::make_unique<rig::WizardSession>(tag);
        const std::string setup = run_->Dir() + "/setup.bin";
        ASSERT_TRUE(RemotePackage().Write(setup));
        ASSERT_NO_FATAL_FAILURE(OpenFtpAccountPage(*run_, setup));
    }
    void Fill(const std::string& host, const std::string& port, const std::string& user, const std::string& password,
              const std::string& folder)
    {
        ASSERT_NO_FATAL_FAILURE(FillAccount(*run_, host, port, user, password, folder));
    }
    std::string TreeOf() { return run_->Control(kBrowserTree).value; }

    rig::FtpFixture ftp_;
    std::unique_ptr<rig::WizardSession> run_;
};

} // namespace

TEST_F(RemoteAccount, RefusesAnAccountThatCannotBeRightBeforeSendingAnything)
{
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage("account-refusals"));
    EXPECT_EQ(run_->FocusId(), kHost) << "typing goes into the first field";
    run_->Shot("ftp-account-page");
    EXPECT_EQ(run_->Control(kPort).value, "21");
    const std::string port = std::to_string(ftp_.Port());
    struct Case {
        const char* what;
        std::string host, port, user, folder;
        const char* message;
    } cases[] = {
        {"no user", "127.0.0.1", port, "", "", "Please enter a username and password,\nthen try again."},
        {"no host", "", port, "rig-user", "", "Please enter the address of an FTP server,\nthen try again."},
        {"a URL for a host", "ftp://127.0.0.1", port, "rig-user", "",
         "Please enter the address of an FTP server,\nthen try again."},
        {"a login in the host", "rig-user@127.0.0.1", port, "rig-user", "",
         "Please enter the address of an FTP server,\nthen try again."},
        {"port 70000", "127.0.0.1", "70000", "rig-user", "",
         "Please enter an FTP port number from 1 to 65535,\nthen try again."},
        {"port 0", "127.0.0.1", "0", "rig-user", "", "Please enter an FTP port number from 1 to 65535,\nthen try again."},
        {"an absolute folder", "127.0.0.1", port, "rig-user", "/www", "You have entered an absolute path"},
        {"a drive letter", "127.0.0.1", port, "rig-user", "c:\\www", "You have entered an absolute path"},
        {"a climb out", "127.0.0.1", port, "rig-user", "www/../..", "The install folder is not a valid folder path."},
    };
    for (const Case& c : cases) {
        Fill(c.host, c.port, c.user, "rig-secret", c.folder);
        ASSERT_TRUE(run_->Click(rig::kNextButton)) << c.what;
        ASSERT_TRUE(run_->AnswerMessage(c.message, "ok", c.what == std::string("port 70000") ? "port-refused" : ""))
            << c.what << "\n" << run_->Describe();
        ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << c.what;
        EXPECT_TRUE(run_->Control(kHost).editable) << c.what << ": still editing";
    }
    // Nothing reached the server, and the password never reached the log.
    EXPECT_TRUE(ftp_.Connections().empty()) << ftp_.CommandLog();
    const std::string log = run_->InstallerLog();
    EXPECT_NE(log.find("New FTP details: ftp://"), std::string::npos) << log;
    EXPECT_EQ(log.find("rig-secret"), std::string::npos) << log;

    // Change: the package-folder dialog; Cancel keeps the name, OK takes the new one, and the
    // location text follows.
    EXPECT_NE(run_->ShownTexts().find("This installer will create an install folder called 'shop'"), std::string::npos);
    ASSERT_TRUE(run_->Click(kChange));
    ASSERT_TRUE(run_->WaitForTop("dialog")) << run_->Describe();
    ASSERT_TRUE(run_->Set(kPackageFolderName, "elsewhere"));
    ASSERT_TRUE(run_->Click(kPackageFolderCancel));
    ASSERT_TRUE(run_->WaitForTop("wizard")) << run_->Describe();
    EXPECT_NE(run_->ShownTexts().find("called 'shop'"), std::string::npos) << run_->Describe();
    ASSERT_TRUE(run_->Click(kChange));
    ASSERT_TRUE(run_->WaitForTop("dialog")) << run_->Describe();
    ASSERT_TRUE(run_->Set(kPackageFolderName, "store"));
    ASSERT_TRUE(run_->Click(kPackageFolderOk));
    ASSERT_TRUE(run_->WaitForTop("wizard")) << run_->Describe();
    EXPECT_NE(run_->ShownTexts().find("This installer will create an install folder called 'store'"), std::string::npos)
        << run_->Describe();

    // The port field takes digits only, also from pasted text.
    ASSERT_TRUE(run_->Set(kPort, "2a1-1"));
    EXPECT_EQ(run_->Control(kPort).value, "211");
}

TEST_F(RemoteAccount, BrowseUsesThePortAsTypedMakesAFolderAndFillsTheField)
{
    for (const char* folder : {"/public_html", "/public_html/shop", "/www"})
        rig::RunCommand({"mkdir", "-p", ftp_.Root() + folder}, 10000);
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage("account-browse"));
    // The stored port is still 21: Browse must take the one in the field.
    ASSERT_NO_FATAL_FAILURE(Fill("127.0.0.1", std::to_string(ftp_.Port()), "rig-user", "rig-secret", ""));
    ASSERT_TRUE(run_->Click(kBrowse));
    ASSERT_TRUE(run_->WaitForTop("dialog")) << run_->Describe();
    EXPECT_EQ(run_->Top().className, "CFTPBrowserDlg");
    EXPECT_EQ(run_->Top().title, "Browse for FTP folder");
    ASSERT_TRUE(run_->WaitFor([&] { return TreeOf().find("*/public_html") != std::string::npos; }))
        << TreeOf() << "\n" << run_->Describe();
    ASSERT_TRUE(run_->WaitFor([&] { return TreeOf().find("/public_html/shop") != std::string::npos; })) << TreeOf();
    run_->Shot("ftp-browser");

    // A new folder below the selected web root; names that cannot be one folder are refused.
    ASSERT_TRUE(run_->Click(kBrowserNewFolder));
    ASSERT_TRUE(run_->WaitForTop("dialog")) << run_->Describe();
    EXPECT_EQ(run_->Top().className, "CFTPBrowserNewDlg");
    EXPECT_NE(run_->ShownTexts().find("Parent folder: /public_html"), std::string::npos) << run_->Describe();
    for (const char* bad : {"a/b", ".."}) {
        ASSERT_TRUE(run_->Set(kNewFolderName, bad));
        ASSERT_TRUE(run_->Click(kNewFolderOk));
        ASSERT_TRUE(run_->AnswerMessage("Please enter a valid folder name and try again.", "ok",
                                        bad == std::string("..") ? "folder-name-refused" : ""))
            << bad << "\n" << run_->Describe();
        ASSERT_TRUE(run_->WaitForTop("dialog")) << run_->Describe();
    }
    ASSERT_TRUE(run_->Set(kNewFolderName, "new-shop"));
    run_->Shot("new-folder-dialog");
    ASSERT_TRUE(run_->Click(kNewFolderOk));
    // The folder just made is the selected one, which OK would take.
    ASSERT_TRUE(run_->WaitFor([&] { return TreeOf().find("*/public_html/new-shop") != std::string::npos; }))
        << TreeOf();
    struct stat made {};
    EXPECT_EQ(::stat((ftp_.Root() + "/public_html/new-shop").c_str(), &made), 0);
    EXPECT_EQ(::stat((ftp_.Root() + "/public_html/a").c_str(), &made), -1) << "nothing made for a refused name";

    ASSERT_TRUE(run_->Ok("treeselect " + std::to_string(kBrowserTree) + " " +
                         rig::EscapeAgentText("/public_html/shop", true)));
    ASSERT_TRUE(run_->Click(kBrowserOk));
    ASSERT_TRUE(run_->WaitForTop("wizard")) << run_->Describe();
    EXPECT_EQ(run_->Control(kFolder).value, "public_html/shop");

    // The account's home folder gives an empty folder field.
    ASSERT_TRUE(run_->Click(kBrowse));
    ASSERT_TRUE(run_->WaitFor([&] { return TreeOf().find("*/public_html") != std::string::npos; })) << TreeOf();
    ASSERT_TRUE(run_->Ok("treeselect " + std::to_string(kBrowserTree) + " /"));
    ASSERT_TRUE(run_->Click(kBrowserOk));
    ASSERT_TRUE(run_->WaitForTop("wizard")) << run_->Describe();
    EXPECT_EQ(run_->Control(kFolder).value, "");

    // Browse checks the account as Next does, and the port too.
    ASSERT_TRUE(run_->Set(kPort, "70000"));
    ASSERT_TRUE(run_->Click(kBrowse));
    ASSERT_TRUE(run_->AnswerMessage("Please enter an FTP port number from 1 to 65535", "ok")) << run_->Describe();
    ASSERT_TRUE(run_->Set(kPort, std::to_string(ftp_.Port())));
    ASSERT_TRUE(run_->Set(kUser, ""));
    ASSERT_TRUE(run_->Click(kBrowse));
    ASSERT_TRUE(run_->AnswerMessage("Please enter a username and password", "ok")) << run_->Describe();
    EXPECT_TRUE(ftp_.WaitForAllClosed(20000));
    EXPECT_EQ(ftp_.CommandLog().find("rig-secret"), std::string::npos);
}

TEST_F(RemoteAccount, CheckFailuresAndTheClashQuestionKeepThePageAndItsEntries)
{
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage("account-check"));
    const std::string port = std::to_string(ftp_.Port());
    ASSERT_NO_FATAL_FAILURE(Fill("127.0.0.1", port, "rig-user", "wrong-secret", ""));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->AnswerMessage("FTP password incorrect.\n\nPlease check settings then click Next to try again.",
                                    "ok", "bad-password"))
        << run_->Describe();
    ASSERT_TRUE(run_->WaitFor([&] { return run_->Control(kPassword).editable; })) << run_->Describe();
    EXPECT_EQ(run_->Control(kHost).value, "127.0.0.1") << "entries kept";

    // An installation of the package is in the way: No keeps the page, Yes goes on over it.
    rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/shop"}, 10000);
    rig::WriteFile(ftp_.Root() + "/shop/old.php", "<?php // an earlier installation");
    ASSERT_TRUE(run_->Set(kPassword, "rig-secret"));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    const std::string clash = "The folder 'shop' already exists on the server.\nOverwrite the previous installation?";
    ASSERT_TRUE(run_->AnswerMessage(clash, "no", "clash-question")) << run_->Describe();
    ASSERT_TRUE(run_->WaitFor([&] { return run_->Control(rig::kNextButton).enabled && run_->Control(kHost).editable; }))
        << run_->Describe();
    EXPECT_EQ(run_->Page(), "WizardPage_FTP_Account");
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->AnswerMessage(clash, "yes")) << run_->Describe();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 60000)) << run_->Describe();
    std::string log = run_->InstallerLog();
    // No web server on port 80 here: the search fails at once and the page moves on, once.
    EXPECT_EQ(Count(log, "HTTP settings detection callback - failed."), 1u) << log;
    EXPECT_EQ(Count(log, "HTTP settings detection timed out."), 0u) << log;
    const std::string work = FolderNames(ftp_.Root() + "/shop");
    EXPECT_NE(work.find("qtz-work-dir-"), std::string::npos) << work;

    // Back, the password typed again: the same place, so what the check did is kept and no second
    // check runs.
    ftp_.ClearLog();
    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    ASSERT_TRUE(run_->Set(kPassword, "rig-secret"));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP")) << run_->Describe();
    EXPECT_EQ(FolderNames(ftp_.Root() + "/shop"), work);
    EXPECT_TRUE(ftp_.Connections().empty()) << ftp_.CommandLog();

    // Another folder is another place: the earlier work folder goes, the check runs there. The
    // folder is typed with a letter beyond ASCII: the server gets its UTF-8 bytes.
    const std::string folder = "caf\xc3\xa9 www";
    rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/" + folder}, 10000);
    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    ASSERT_TRUE(run_->Set(kFolder, folder));
    // A slower server from here, so that the removal can be watched: the page keeps its fields and
    // the wizard's buttons off while it runs.
    ftp_.Stop();
    ftp_.options.delayMs = 150;
    ASSERT_TRUE(ftp_.Restart());
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitFor([&] {
        return run_->ShownTexts().find("Please wait: Removing temporary installation files") != std::string::npos;
    })) << run_->Describe();
    EXPECT_FALSE(run_->Control(kHost).editable);
    EXPECT_FALSE(run_->Control(rig::kBackButton).enabled);
    EXPECT_FALSE(run_->Control(rig::kNextButton).enabled);
    run_->Shot("removing");
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 90000)) << run_->Describe();
    EXPECT_EQ(FolderNames(ftp_.Root() + "/shop"), "old.php ") << "the earlier work folder is removed";
    EXPECT_NE(FolderNames(ftp_.Root() + "/" + folder + "/shop").find("qtz-work-dir-"), std::string::npos)
        << FolderNames(ftp_.Root());
    log = run_->InstallerLog();
    EXPECT_EQ(log.find("rig-secret"), std::string::npos) << log;
}

// After a check that passed, Back and another password: the same place (nothing is removed), but
// the new login is checked before the page lets it through; what the first check made there is
// no installation in the way.
TEST_F(RemoteAccount, AnotherPasswordAfterAPassedCheckIsCheckedAgain)
{
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage("account-password"));
    ASSERT_NO_FATAL_FAILURE(Fill("127.0.0.1", std::to_string(ftp_.Port()), "rig-user", "rig-secret", ""));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 60000)) << run_->Describe();
    const std::string work = FolderNames(ftp_.Root() + "/shop");
    ASSERT_NE(work.find("qtz-work-dir-"), std::string::npos) << work;

    ftp_.ClearLog();
    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    ASSERT_TRUE(run_->Set(kPassword, "another-wrong-secret"));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->AnswerMessage("FTP password incorrect.\n\nPlease check settings then click Next to try again.",
                                    "ok"))
        << run_->Describe() << "\n" << ftp_.CommandLog();
    ASSERT_TRUE(run_->WaitFor([&] { return run_->Control(kPassword).editable; })) << run_->Describe();
    EXPECT_EQ(run_->Page(), "WizardPage_FTP_Account");
    EXPECT_FALSE(ftp_.Connections().empty());
    EXPECT_EQ(FolderNames(ftp_.Root() + "/shop"), work) << "the same place: nothing removed";

    // The right password again: checked, and the page moves on without asking about the folder
    // the first check made.
    ASSERT_TRUE(run_->Set(kPassword, "rig-secret"));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 60000)) << run_->Describe();
    EXPECT_EQ(Count(run_->InstallerLog(), "Install target clash."), 0u) << run_->InstallerLog();
    EXPECT_EQ(FolderNames(ftp_.Root() + "/shop"), work);
}

// A server that answers five bytes a second once logged in: the check would take minutes. While
// it runs, Back and Cancel stay live (Next and the fields do not). Back stops it (its connection
// closes) and leaves the page; coming back shows the entries as typed. Cancel asks, and Yes stops
// the check and ends the driver, the server as it was.
TEST_F(RemoteAccount, ASlowCheckStopsAtBackOrCancelAndThePageKeepsItsEntries)
{
    ftp_.Stop();
    ftp_.options.replyRate = 5;
    ftp_.options.slowFrom = "PASS";
    ASSERT_TRUE(ftp_.Restart()) << ftp_.ServerOutput();
    rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/www"}, 10000);
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage("account-slow-check"));
    const std::string port = std::to_string(ftp_.Port());
    ASSERT_NO_FATAL_FAILURE(Fill("127.0.0.1", port, "rig-user", "rig-secret", "www"));
    auto checking = [&] {
        return run_->ShownTexts().find("Please wait: Checking network settings") != std::string::npos &&
               !run_->Control(rig::kNextButton).enabled;
    };
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitFor(checking)) << run_->Describe();
    EXPECT_TRUE(run_->Control(rig::kBackButton).enabled);
    EXPECT_TRUE(run_->Control(rig::kCancelButton).enabled);
    EXPECT_FALSE(run_->Control(kHost).editable);
    run_->Shot("slow-check");

    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Local_Remote")) << run_->Describe();
    EXPECT_TRUE(ftp_.WaitForAllClosed(20000)) << "the check went on\n" << ftp_.CommandLog();
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    EXPECT_EQ(run_->Control(kHost).value, "127.0.0.1");
    EXPECT_EQ(run_->Control(kPort).value, port);
    EXPECT_EQ(run_->Control(kUser).value, "rig-user");
    EXPECT_EQ(run_->Control(kPassword).value, "rig-secret");
    EXPECT_EQ(run_->Control(kFolder).value, "www/");
    EXPECT_TRUE(run_->Control(kHost).editable);

    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitFor(checking)) << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kCancelButton));
    ASSERT_TRUE(run_->AnswerMessage("Installation is not complete.", "yes", "slow-check-cancel")) << run_->Describe();
    EXPECT_EQ(run_->Finish(120000), 0) << run_->Describe();
    EXPECT_TRUE(ftp_.WaitForAllClosed(20000)) << ftp_.CommandLog();
    EXPECT_EQ(FolderNames(ftp_.Root()), "www ");
    EXPECT_EQ(FolderNames(ftp_.Root() + "/www"), "") << "what the check made is gone";
}

TEST_F(RemoteAccount, AWebAddressSearchThatNeverAnswersTimesOutOnceAndMovesOnOnce)
{
    if (!rig::InNamespace()) {  // port 80 of a loopback of the test's own
        rig::RerunInNamespace({"--net"});
        return;
    }
    // A web server that takes every connection and never answers; it says when it took one and
    // when the driver gave one up.
    const std::string silentDir = rig::MakeTempDir("silent-web");
    const std::string silentLog = silentDir + "/told.txt";
    rig::ChildProcess silent;
    ASSERT_TRUE(silent.Start({SYSTEM_PYTHON, "-c",
                              "import select, socket\n"
                              "s = socket.socket()\n"
                              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                              "s.bind(('127.0.0.1', 80))\n"
                              "s.listen(16)\n"
                              "held = []\n"
                              "while True:\n"
                              "    for c in select.select([s] + held, [], [])[0]:\n"
                              "        if c is s:\n"
                              "            held.append(s.accept()[0])\n"
                              "            print('taken', flush=True)\n"
                              "        elif not c.recv(65536):\n"
                              "            held.remove(c)\n"
                              "            c.close()\n"
                              "            print('given up', flush=True)\n"},
                             {}, silentLog));
    ASSERT_NO_FATAL_FAILURE(OpenAccountPage("account-timeout"));
    ASSERT_NO_FATAL_FAILURE(Fill("127.0.0.1", std::to_string(ftp_.Port()), "rig-user", "rig-secret", ""));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    // While the check runs the page keeps its fields and Next off; Back and Cancel stay live.
    ASSERT_TRUE(run_->WaitFor([&] { return !run_->Control(rig::kNextButton).enabled; })) << run_->Describe();
    EXPECT_FALSE(run_->Control(kHost).editable);
    EXPECT_TRUE(run_->Control(rig::kCancelButton).enabled);
    EXPECT_TRUE(run_->Control(rig::kBackButton).enabled);
    run_->Shot("checking");
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 60000)) << run_->Describe();
    // It stays there once the cancelled search has given up every request it made: its late
    // reports move nothing and show nothing.
    EXPECT_TRUE(run_->WaitFor(
        [&] {
            const std::string told = rig::ReadFile(silentLog);
            return Count(told, "taken\n") > 0 && Count(told, "taken\n") == Count(told, "given up\n");
        },
        60000))
        << rig::ReadFile(silentLog);
    EXPECT_EQ(run_->Page(), "WizardPage_HTTP");
    EXPECT_EQ(run_->Top().kind, "wizard") << run_->Describe();
    const std::string log = run_->InstallerLog();
    EXPECT_EQ(Count(log, "HTTP settings detection timed out."), 1u) << log;
    EXPECT_EQ(Count(log, "HTTP settings detection callback"), 0u) << log;
    silent.Stop();
    rig::RemoveTree(silentDir);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
