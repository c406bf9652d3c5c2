// The progress page through the real driver, as a person looks at it: an install stopped with
// Back and begun again into another folder asks "Settings changed" over a page that shows nothing
// of the stopped run, and Yes leaves the first folder as it was; a file of the user's being
// replaced on a server is named by its own name, not the temporary one it is sent under.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>

#include "tests/rig/file_hold.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/php_fixture.h"
#include "tests/rig/process.h"
#include "tests/rig/remote_rig.h"
#include "tests/rig/road_walk.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/rig/wizard_session.h"

namespace {

const int kFileGauge = 10051;
const int kOverallGauge = 10037;
const char kSettingsChanged[] = "Settings changed.\nDelete installation files created with previous settings?";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line below "File n/m:", the name of the item in progress ("" when none is shown).
std::string ItemInProgress(const std::string& texts)
{
    for (size_t at = texts.find("\nFile "); at != std::string::npos; at = texts.find("\nFile ", at + 1)) {
        const size_t end = texts.find('\n', at + 1);
        if (end != std::string::npos && texts[end - 1] == ':')
            return texts.substr(end + 1, texts.find('\n', end + 1) - end - 1);
    }
    return std::string();
}

// A local package of a few dozen files; the install writes "app/zz/held.php" last.
packer::PackageBuilder HeldPackage()
{
    packer::PackageBuilder builder = rig::LocalPackage("Progress App");
    for (int i = 0; i < 40; ++i)
        builder.AddPayloadFile("app/part/file" + std::to_string(i) + ".php", std::string(3000, 'a' + i % 26));
    builder.AddPayloadFile("app/zz/held.php", "<?php // written last\n");
    return builder;
}

// The progress page shows figures of an item ("File 12/45:", "2KB of 2KB (100%)").
bool ShowsFigures(const std::string& texts) { return Contains(texts, "File ") && Contains(texts, "KB of "); }

}  // namespace

// The install into the first folder stands at its last file (held there, as on a slow disk) when
// the user presses Back; the second Install asks about the first folder's files over a cleared
// page: no figures of the stopped run, nothing greyed, both gauges empty. Yes removes what the
// stopped run made in the first folder, the package folder included.
TEST(ProgressPage, BackThenAnotherFolderAsksOverAClearedPageAndYesLeavesTheFirstFolderEmpty)
{
    rig::WizardSession run("back-and-again");
    rig::FileHold hold(run, "held.php");
    rig::RoadWalk walk(run);
    const std::string first = run.Dir() + "/first";
    const std::string second = run.Dir() + "/second";
    ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, HeldPackage())));
    ASSERT_TRUE(walk.ToTargetChoice() && walk.ChooseLocal() && walk.LocalFolderNext(first, "WizardPage_Review"))
        << walk.Why();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Actions")) << run.Describe();
    ASSERT_TRUE(hold.WaitUntilHeld(60000)) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return ShowsFigures(run.ShownTexts()); })) << run.ShownTexts();
    run.Shot("held");

    ASSERT_TRUE(run.Click(rig::kBackButton));
    ASSERT_TRUE(run.WaitFor([&] { return Contains(run.ShownTexts(), "Stopping the installation..."); }))
        << run.Describe();
    hold.Release();
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc", 60000)) << run.Describe();
    ASSERT_FALSE(rig::ListTree(first).empty()) << "the stopped run made something in the first folder";

    ASSERT_TRUE(walk.LocalFolderNext(second, "WizardPage_Review")) << walk.Why();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForTop("message", 60000, kSettingsChanged)) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return run.Top().visible; }));
    run.Shot("settings-changed");
    EXPECT_EQ(run.Page(), "WizardPage_Actions");
    const std::string texts = run.ShownTexts();
    EXPECT_FALSE(ShowsFigures(texts)) << texts;
    EXPECT_FALSE(Contains(texts, "Stopping the installation...")) << texts;
    EXPECT_EQ(run.Control(kFileGauge).value, "0");
    EXPECT_EQ(run.Control(kOverallGauge).value, "0");
    for (const rig::AgentControl& control : run.Controls()) {
        if (control.className == "wxStaticText" && control.shown && control.label != "Korvane Package Wendrel") {
            EXPECT_TRUE(control.enabled) << "greyed: " << control.label;
        }
    }

    ASSERT_TRUE(run.Answer("yes"));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Done", 90000)) << run.Describe();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    EXPECT_EQ(rig::ListTree(first), std::set<std::string>{}) << "the first folder as it was";
    EXPECT_EQ(rig::ListTree(second).count("app/zz/held.php"), 1u);
}

// The server holds the upload of a file that replaces one of the user's (the rig stops reading its
// data after 64 KiB): the file line names the file, "big.php", all the while it is sent under its
// temporary name. Cancel then rolls back to the user's file.
TEST(ProgressPage, AFileOfTheUsersBeingReplacedIsNamedByItsOwnName)
{
    rig::FtpFixture ftp;
    rig::PhpFixture php(ftp.Root());
    ASSERT_TRUE(ftp.Start() && php.Start());
    const std::string users = "<?php // the user's own big page\n";
    ASSERT_EQ(mkdir((ftp.Root() + "/shop").c_str(), 0755), 0);
    rig::WriteFile(ftp.Root() + "/shop/big.php", users);
    rig::WizardSession run("replace-name");
    rig::RoadWalk walk(run);
    packer::PackageBuilder builder;
    builder.fields = rig::UtilityScriptPackage().fields;
    builder.fields.packageName = "Replace App";
    builder.AddPayloadFolder("shop/", 0755);
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big.push_back(static_cast<char>('a' + (i * 7) % 26));
    builder.AddPayloadFile("shop/big.php", big, 0644);
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));
    ASSERT_TRUE(walk.ToTargetChoice() && walk.ChooseRemote() &&
                walk.FillFtpAccount(ftp.Port(), ftp.options.user, ftp.options.password))
        << walk.Why();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(walk.Answer("The folder 'shop' already exists on the server.", "yes")) << walk.Why();
    ASSERT_TRUE(run.WaitForPage("WizardPage_HTTP", 90000)) << run.Describe();
    ASSERT_TRUE(walk.WebServer(php.Url())) << walk.Why();

    // From here the server stops reading the first upload that sends more than 64 KiB.
    ftp.Stop();
    ftp.options.storStallCount = 1;
    ASSERT_TRUE(ftp.Restart());
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Actions")) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return Contains(run.ShownTexts(), "KB of 292KB"); }, 60000)) << run.ShownTexts();
    run.Shot("replacing");
    EXPECT_EQ(ItemInProgress(run.ShownTexts()), "big.php") << run.ShownTexts();
    EXPECT_TRUE(Contains(ftp.CommandLog(), ".wendrel-new-")) << "sent under a temporary name";

    ASSERT_TRUE(run.Click(rig::kCancelButton));
    ASSERT_TRUE(run.AnswerMessage("Installation is not complete.", "yes")) << run.Describe();
    EXPECT_EQ(run.Finish(120000), 0) << run.Describe();
    EXPECT_EQ(rig::ReadFile(ftp.Root() + "/shop/big.php"), users);
}

int main(int argc, char** argv)
{
    umask(022);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
