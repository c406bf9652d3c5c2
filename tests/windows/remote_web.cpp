// The web-server page through the real driver, against pyftpdlib and `php -S` serving the FTP
// root with the tests' utility scripts: the address it refuses, the login it asks for (and never
// fills from the FTP password), the probe's step count, an address tested once and again when
// edited, the URL test's failure texts, and a web server that is not running yet.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/rig/ftp_fixture.h"
#include "tests/rig/php_fixture.h"
#include "tests/rig/process.h"
#include "tests/rig/remote_rig.h"
#include "tests/rig/wizard_session.h"
#include "tests/windows/remote_road.h"
#include "tools/packer/package_builder.h"

namespace {

using namespace remote;

class RemoteWeb : public ::testing::Test {
protected:
    void SetUp() override
    {
        php_.options.authPrefix = "/shop/";
        php_.options.authUser = "web user";
        php_.options.authPassword = "web:secret";
        ASSERT_TRUE(ftp_.Start()) << ftp_.ServerOutput();
        ASSERT_TRUE(php_.Start()) << php_.ServerOutput();
    }

    // The driver on the web-server page, after a real FTP check of the rig's account.
    void OpenWebPage(const std::string& tag)
    {
        run_ = std::make_unique<rig::WizardSession>(tag);
        packer::PackageBuilder package = rig::UtilityScriptPackage();
        package.fields.packageName = "Web App";
        const std::string setup = run_->Dir() + "/setup.bin";
        ASSERT_TRUE(package.Write(setup));
        ASSERT_NO_FATAL_FAILURE(OpenFtpAccountPage(*run_, setup));
        ASSERT_NO_FATAL_FAILURE(FillAccount(*run_, "127.0.0.1", std::to_string(ftp_.Port()), "rig-user", "rig-secret", ""));
        ASSERT_TRUE(run_->Click(rig::kNextButton));
        ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP", 60000)) << run_->Describe();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(php_.Port()); }
    size_t PingRequests()
    {
        size_t count = 0;
        for (const std::string& line : php_.RequestLines())
            if (line.find("?cmd=ping\t") != std::string::npos)
                ++count;
        return count;
    }

    rig::FtpFixture ftp_;
    rig::PhpFixture php_{ftp_.Root()};
    std::unique_ptr<rig::WizardSession> run_;
};

} // namespace

TEST_F(RemoteWeb, LoginCountedProbeAndAnAddressTestedOnceUntilEdited)
{
    // A distant FTP server: the probe's first step (an upload) lasts long enough to be seen.
    ftp_.Stop();
    ftp_.options.delayMs = 100;
    ASSERT_TRUE(ftp_.Restart()) << ftp_.ServerOutput();
    ASSERT_NO_FATAL_FAILURE(OpenWebPage("web"));
    run_->Shot("web-server-page");
    EXPECT_EQ(run_->Control(kUrl).value, "http://");
    // A usual address shows whole in the field.
    ASSERT_TRUE(run_->Set(kUrl, "http://www.example-shop.example/public_html/shop/"));
    const rig::AgentLook field = run_->Look(kUrl);
    ASSERT_TRUE(field.found);
    EXPECT_LT(field.needed, field.width) << "the address is wider than its field";
    run_->Shot("web-server-long-address");

    // Only the web's schemes make a web address.
    ASSERT_TRUE(run_->Set(kUrl, "ftp://" + Address() + "/"));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->AnswerMessage("Please enter a valid URL for your web server", "ok", "scheme-refused"))
        << run_->Describe();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP"));

    // The site asks for a login: the dialog starts empty (never the FTP password); Cancel keeps
    // the page.
    ASSERT_TRUE(run_->Set(kUrl, Address()));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForTop("dialog", 60000)) << run_->Describe();
    EXPECT_EQ(run_->Top().className, "CHTTPAuthDlg");
    EXPECT_EQ(run_->Top().title, "Web App Setup");
    EXPECT_EQ(run_->Control(kLoginUser).value, "");
    EXPECT_EQ(run_->Control(kLoginPassword).value, "");
    EXPECT_NE(run_->ShownTexts().find("Authorization is required to obtain access"), std::string::npos);
    run_->Shot("login-dialog");
    ASSERT_TRUE(run_->Click(kLoginCancel));
    ASSERT_TRUE(run_->WaitFor([&] { return run_->Top().kind == "wizard" && run_->Control(rig::kNextButton).enabled; }))
        << run_->Describe();
    EXPECT_EQ(run_->Control(kUrl).value, "http://" + Address() + "/") << "stored with its scheme and slash";

    // With the login the test passes; the first and last probe steps are slowed so that the count
    // can be seen at both ends.
    php_.SetReply("e", rig::ScriptReply{"Linux rig 6.1.0 x86_64", 0, false, 1500});
    php_.SetReply("php-version", rig::ScriptReply{"8.2.7", 0, false, 1500});
    php_.SetReply("version", "4.1");  // a loader is there: its step is one of the 23
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForTop("dialog", 60000)) << run_->Describe();
    // A wrong password brings the dialog back saying the site refused it.
    ASSERT_TRUE(run_->Set(kLoginUser, "web user"));
    ASSERT_TRUE(run_->Set(kLoginPassword, "wrong"));
    ASSERT_TRUE(run_->Click(kLoginOk));
    ASSERT_TRUE(run_->WaitFor([&] {
        return run_->Top().kind == "dialog" &&
               run_->ShownTexts().find("The web site refused this username and password.") != std::string::npos;
    }, 60000)) << run_->Describe();
    EXPECT_EQ(run_->Control(kLoginUser).value, "web user") << "the dialog starts from what was typed";
    run_->Shot("login-refused");
    ASSERT_TRUE(run_->Set(kLoginPassword, "web:secret"));
    ASSERT_TRUE(run_->Click(kLoginOk));
    std::vector<std::string> seen;
    ASSERT_TRUE(run_->WaitFor(
        [&] {
            const std::string page = run_->Page();
            const std::string shown = run_->ShownTexts();
            const size_t at = shown.find("Please wait: Testing server capabilities (step ");
            if (at != std::string::npos) {
                const std::string line = shown.substr(at, shown.find('\n', at) - at);
                if (seen.empty() || seen.back() != line)
                    seen.push_back(line);
                if (line.find("(step 1 of 23)") != std::string::npos)
                    run_->Shot("probe-counting");
            }
            return page == "WizardPage_Review";
        },
        90000))
        << run_->Describe();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Please wait: Testing server capabilities (step 1 of 23)");
    EXPECT_EQ(seen.back(), "Please wait: Testing server capabilities (step 23 of 23)");
    for (size_t i = 1; i < seen.size(); ++i)  // counting up, each step once
        EXPECT_LT(std::stoi(seen[i - 1].substr(seen[i - 1].find("(step ") + 6)),
                  std::stoi(seen[i].substr(seen[i].find("(step ") + 6)))
            << seen[i - 1] << " then " << seen[i];

    // Back and Next again: the address passed, nothing is tested again.
    const size_t pings = PingRequests();
    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP")) << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Review")) << run_->Describe();
    EXPECT_EQ(PingRequests(), pings);

    // An edited address is tested again (with the login given before).
    php_.ClearReplies();
    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP")) << run_->Describe();
    ASSERT_TRUE(run_->Set(kUrl, "http://localhost:" + std::to_string(php_.Port()) + "/"));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Review", 60000)) << run_->Describe();
    EXPECT_GT(PingRequests(), pings) << php_.RequestLog();

    const std::string log = run_->InstallerLog();
    EXPECT_EQ(log.find("web:secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("rig-secret"), std::string::npos) << log;
    EXPECT_EQ(run_->Registry().find("web"), std::string::npos) << run_->Registry();
}

TEST_F(RemoteWeb, FailedTestsShowTheirTextsAndKeepTheAddress)
{
    php_.options.authPrefix.clear();
    php_.Stop();
    ASSERT_TRUE(php_.Start()) << php_.ServerOutput();
    ASSERT_NO_FATAL_FAILURE(OpenWebPage("web-failures"));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    } cases[] = {
        {"forbidden", [&] { php_.SetPathStatus("/shop/", 403); },
         "The folder 'shop' has been created, but access was denied to the folder\nby the web server."},
        {"not found", [&] { php_.SetPathStatus("/shop/qtz-work-dir-", 404); },
         "A folder 'shop' has been created, but cannot be located\non the web server."},
        {"server error", [&] { php_.SetReply("ping", rig::ScriptReply{"oops", 500}); },
         "A server error (code 500) was encountered\nwhile testing HTTP settings."},
    };
    for (const Case& c : cases) {
        php_.ClearReplies();
        php_.SetPathStatus("/shop/", 0);
        php_.SetPathStatus("/shop/qtz-work-dir-", 0);
        c.arrange();
        ASSERT_TRUE(run_->Set(kUrl, Address()));
        ASSERT_TRUE(run_->Click(rig::kNextButton));
        ASSERT_TRUE(run_->AnswerMessage(c.text, "ok", std::string("failure-") + c.name)) << c.name << "\n" << run_->Describe();
        ASSERT_TRUE(run_->WaitFor([&] { return run_->Control(rig::kNextButton).enabled; })) << run_->Describe();
        EXPECT_EQ(run_->Page(), "WizardPage_HTTP") << c.name;
        EXPECT_EQ(run_->Control(kUrl).value, "http://" + Address() + "/") << c.name;
    }

    // A web server that is not running yet: the field goes grey; the package needs one, so Next
    // tells so first (Cancel stays), then goes on without a test.
    ASSERT_TRUE(run_->Check(kNotRunning, true));
    EXPECT_FALSE(run_->Control(kUrl).enabled);
    const size_t requests = php_.RequestLines().size();
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->AnswerMessage("The Web App installer requires access to a\nweb server", "cancel", "not-running"))
        << run_->Describe();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP"));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->AnswerMessage("The Web App installer requires access to a\nweb server", "ok")) << run_->Describe();
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Review")) << run_->Describe();
    EXPECT_EQ(php_.RequestLines().size(), requests) << "no test without a web server";

    // Told once: back on the page with the box still ticked, Next goes on without the notice.
    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP")) << run_->Describe();
    EXPECT_EQ(run_->Control(kNotRunning).value, "1") << run_->Describe();
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_Review", 5000)) << run_->Describe();
    EXPECT_EQ(php_.RequestLines().size(), requests);
}

// An FTP server that answers five bytes a second from here on: the probe's first step (an upload
// of a script) would take minutes. Back and Cancel stay live while the probe runs (Next and the
// address do not); Back stops the probe (its connection closes) and leaves the page, and coming
// back shows the address as typed.
TEST_F(RemoteWeb, ASlowProbeStopsAtBackAndThePageKeepsTheAddress)
{
    php_.options.authPrefix.clear();
    php_.Stop();
    ASSERT_TRUE(php_.Start()) << php_.ServerOutput();
    ASSERT_NO_FATAL_FAILURE(OpenWebPage("web-slow-probe"));
    ftp_.Stop();
    ftp_.options.replyRate = 5;
    ftp_.options.slowFrom = "PASS";
    ASSERT_TRUE(ftp_.Restart()) << ftp_.ServerOutput();
    ASSERT_TRUE(run_->Set(kUrl, Address()));
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitFor([&] {
        return run_->ShownTexts().find("Please wait: Testing server capabilities (step 1 of 23)") != std::string::npos;
    }, 60000)) << run_->Describe();
    EXPECT_FALSE(run_->Control(rig::kNextButton).enabled);
    EXPECT_TRUE(run_->Control(rig::kBackButton).enabled);
    EXPECT_TRUE(run_->Control(rig::kCancelButton).enabled);
    EXPECT_FALSE(run_->Control(kUrl).editable);
    run_->Shot("slow-probe");

    ASSERT_TRUE(run_->Click(rig::kBackButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_FTP_Account")) << run_->Describe();
    EXPECT_TRUE(ftp_.WaitForAllClosed(20000)) << "the probe went on\n" << ftp_.CommandLog();
    ASSERT_TRUE(run_->Click(rig::kNextButton));
    ASSERT_TRUE(run_->WaitForPage("WizardPage_HTTP")) << run_->Describe();
    EXPECT_EQ(run_->Control(kUrl).value, "http://" + Address() + "/");
    EXPECT_TRUE(run_->Control(kUrl).editable);
    EXPECT_TRUE(run_->Control(rig::kNextButton).enabled);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
