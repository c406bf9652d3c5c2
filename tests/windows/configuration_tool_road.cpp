// The configuration tool through the real driver, as a user reaches it: a later run's start page
// offers the remembered installation, "Configure previous install" leads to the done page, and
// Finish opens the tool on the installed files; editing, Apply, the close question and what is
// remembered afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/rig/process.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/rig/wizard_session.h"

namespace {

const int kStartList = 10001;
const int kConfigure = 10068;
const int kToolList = 10066;
const int kApply = 10001;
const int kClose = 10002;
const int kEditorText = 10070;
const int kEditorOk = 10071;

// A Windows-1252 configuration file with CR LF line breaks.
const std::string kConfigBytes = "<?php\r\n$owner = 'Jos\xE9';\r\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The tool's rows as "item|state;..." once it is the window in front.
std::string ToolRows(rig::WizardSession& run)
{
    const rig::AgentTop top = run.Top();
    if (top.kind != "dialog" || top.className != "CConfigurator")
        return std::string();
    return run.Control(kToolList).value;
}

bool WaitForRows(rig::WizardSession& run, const std::string& rows)
{
    return run.WaitFor([&] { return ToolRows(run) == rows; });
}

} // namespace

TEST(ConfigurationToolRoad, ConfigurePreviousInstallOpensTheToolOnTheInstalledFiles)
{
    rig::WizardSession run("configure-previous");
    packer::PackageBuilder builder = rig::LocalPackage("Configured App");
    builder.AddPayloadFile("app/config.php", kConfigBytes);
    builder.AddConfigFile("config.php", "640");
    const std::string site = run.Dir() + "/site/";
    ::mkdir(site.c_str(), 0755);
    ::mkdir((site + "app").c_str(), 0755);
    const std::string config = site + "app/config.php";
    rig::WriteFile(config, kConfigBytes);
    ::chmod(config.c_str(), 0644);
    rig::RememberLocalInstall(run, builder, site, "app", {true, true, true, false});
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));

    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return !run.Control(kStartList).value.empty(); })) << run.Describe();
    ASSERT_TRUE(run.Radio(kConfigure));
    ASSERT_TRUE(run.Ok("select 10001 0"));
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(rig::kNextButton).enabled; })) << run.Describe();
    run.Shot("1-start");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Done")) << run.Describe();
    // Nothing was installed this run: the page's title says what comes.
    EXPECT_TRUE(Contains(run.ShownTexts(), "Ready to Configure\n")) << run.ShownTexts();
    EXPECT_FALSE(Contains(run.ShownTexts(), "Completed")) << run.ShownTexts();
    run.Shot("2-done");
    ASSERT_TRUE(run.Click(rig::kNextButton));

    // The tool, once the wizard has gone, with the file as installed.
    ASSERT_TRUE(WaitForRows(run, "config.php|unconfigured")) << run.Describe();
    EXPECT_EQ(run.Top().title, "Configured App Configuration");
    const std::string shown = run.ShownTexts();
    EXPECT_TRUE(Contains(shown, "Welcome to the Configured App configuration tool")) << shown;
    EXPECT_TRUE(Contains(shown, "Install Folder\n")) << shown;
    EXPECT_TRUE(Contains(shown, site)) << shown;
    EXPECT_FALSE(Contains(shown, "User:")) << shown;
    EXPECT_FALSE(run.Control(10067).enabled) << "no launch page, no web server";
    run.Shot("3-tool");

    // Edit: the file shown decoded, the edit kept in the file's own encoding.
    ASSERT_TRUE(run.Ok("activate 10066 0"));
    ASSERT_TRUE(run.WaitFor([&] { return run.Top().className == "CEditor"; })) << run.Describe();
    EXPECT_EQ(run.Top().title, "Editor - config.php");
    EXPECT_EQ(run.FocusId(), kEditorText) << "typing goes into the text";
    EXPECT_EQ(run.Control(kEditorText).value, "<?php\n$owner = 'Jos\xC3\xA9';\n");
    ASSERT_TRUE(run.Set(kEditorText, "<?php\n$owner = 'Jos\xC3\xA9 M\xC3\xBCller';\n"));
    run.Shot("4-editor");
    ASSERT_TRUE(run.Click(kEditorOk));
    ASSERT_TRUE(WaitForRows(run, "config.php|unsaved")) << run.Describe();
    run.Shot("5-unsaved");

    // Close with an unsaved edit asks; Cancel stays.
    ASSERT_TRUE(run.Click(kClose));
    // The file goes into the install folder on this computer, not to a server.
    ASSERT_TRUE(run.AnswerMessage("A configuration file has been edited\nbut not saved to the install folder.\n\n"
                                  "Apply changes before exiting?",
                                  "cancel", "6-close-question"))
        << run.Describe();
    ASSERT_TRUE(WaitForRows(run, "config.php|unsaved")) << run.Describe();

    ASSERT_TRUE(run.Click(kApply));
    ASSERT_TRUE(WaitForRows(run, "config.php|configured")) << run.Describe();
    run.Shot("7-configured");
    EXPECT_EQ(rig::ReadFile(config), "<?php\r\n$owner = 'Jos\xE9 M\xFCller';\r\n");
    EXPECT_EQ(ModeOf(config), 0644) << "a local file keeps its mode";

    // Another edit, and Yes to the close question: saved, then the run ends.
    ASSERT_TRUE(run.Ok("activate 10066 0"));
    ASSERT_TRUE(run.WaitFor([&] { return run.Top().className == "CEditor"; })) << run.Describe();
    ASSERT_TRUE(run.Set(kEditorText, "<?php\n$owner = 'Ana';\n"));
    ASSERT_TRUE(run.Click(kEditorOk));
    ASSERT_TRUE(WaitForRows(run, "config.php|unsaved")) << run.Describe();
    ASSERT_TRUE(run.Click(kClose));
    ASSERT_TRUE(run.AnswerMessage("Apply changes before exiting?", "yes")) << run.Describe();
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    EXPECT_EQ(rig::ReadFile(config), "<?php\r\n$owner = 'Ana';\r\n");

    // Remembered as configured; the log ends with the wizard and nothing was opened.
    const std::string store = run.Registry();
    EXPECT_TRUE(Contains(store, "product_configured=1")) << store;
    EXPECT_TRUE(Contains(run.InstallerLog(), "Wizard exited.\n")) << run.InstallerLog();
    EXPECT_TRUE(run.Opened().empty());
    EXPECT_EQ(rig::RememberedGroups(run, builder).size(), 1u);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
