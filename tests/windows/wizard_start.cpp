// The wizard through the real driver: its start, the language it speaks, and its end.
#include <gtest/gtest.h>

#include "tests/rig/process.h"
#include "tests/rig/wizard_session.h"
#include "tools/packer/mo_writer.h"
#include "tools/packer/package_builder.h"

namespace {

// Puts the package in the session's own folder and returns the path to hand to Start. EXPECT_TRUE
// is used because ASSERT_TRUE cannot return from a non-void function; a failed write is recorded
// and the path still comes back.
std::string WritePackage(const std::string& folder, const packer::PackageBuilder& builder)
{
    const std::string path = folder + "/setup.bin";
    EXPECT_TRUE(builder.Write(path));
    return path;
}

// Returned by value, so a test can change the fields of its own copy before writing it.
packer::PackageBuilder LocalPackage()
{
    packer::PackageBuilder builder;
    builder.fields.packageName = "Local App";
    // Replaces the default "index.php" of PackageFields.
    builder.fields.launchPage = "";
    builder.AddPayloadFile("app/index.php", "<?php echo 1;");
    return builder;
}

} // namespace

TEST(WizardStart, StartPageShowsTheWelcomeAndCancelAsksFirst)
{
    rig::WizardSession run("start");
    ASSERT_TRUE(run.Start(WritePackage(run.Dir(), LocalPackage())));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    EXPECT_NE(run.ShownTexts().find("Welcome to the Local App\nInstallation Wizard"), std::string::npos)
        << run.Describe();
    EXPECT_EQ(run.Top().title, "Installation - Local App");
    run.Shot("start-page");

    // Cancel is pressed twice: answering "no" must lead back to the intro page, and only then does
    // the second round answer "yes".
    ASSERT_TRUE(run.Click(rig::kCancelButton));
    ASSERT_TRUE(run.AnswerMessage("Installation is not complete.", "no", "cancel-question")) << run.Describe();
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    ASSERT_TRUE(run.Click(rig::kCancelButton));
    ASSERT_TRUE(run.AnswerMessage("Exit this program?", "yes")) << run.Describe();
    // Nothing was made yet: the roll-back has nothing to remove and the wizard closes without a word.
    run.WaitFor([&] { return !run.Running() || run.Top().message.find("It was not possible") != std::string::npos; });
    // The wait above also ends when an "It was not possible" message appears; this check tells
    // that outcome from a real exit.
    EXPECT_FALSE(run.Running()) << run.Describe();
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    const std::string log = run.InstallerLog();
    EXPECT_NE(log.find("Wizard exited.\n"), std::string::npos) << log;
}

// On an English or "C" system, which has no catalog of its own, the wizard speaks the package's
// default language.
TEST(WizardStart, SpeaksThePackagesLanguageWhereTheSystemsHasNoCatalog)
{
    packer::MoWriter german;
    german.AddStandardHeader();
    german.Add("&Next >", "&Weiter >");
    german.Add("&Cancel", "&Abbrechen");
    const struct {
        // LC_ALL outranks LC_MESSAGES, which outranks LANG, so the second case blanks the first
        // two to let LANG decide.
        std::vector<std::string> environment;
        // "German" must find the catalog stored under "de"; "en" has none in the package, so the
        // original label stays.
        const char* packageLanguage;
        const char* next;
    } cases[] = {
        {{"LC_ALL=C.UTF-8"}, "de", "&Weiter >"},
        {{"LC_ALL=", "LC_MESSAGES=", "LANG=en_US.UTF-8"}, "de", "&Weiter >"},
        {{"LC_ALL=C"}, "German", "&Weiter >"},
        {{"LC_ALL=C.UTF-8"}, "en", "&Next >"},
    };
    for (const auto& c : cases) {
        // back() needs at least one entry; the second case is traced as "LANG=en_US.UTF-8 / de".
        SCOPED_TRACE(c.environment.back() + " / " + c.packageLanguage);
        rig::WizardSession run("language");
        // Added before Start, so that the settings are in place when the wizard is launched.
        for (const std::string& entry : c.environment)
            run.AddEnvironment(entry);
        packer::PackageBuilder builder = LocalPackage();
        builder.fields.defaultLanguage = c.packageLanguage;
        builder.fields.catalogs.push_back({"de", german.Build()});
        ASSERT_TRUE(run.Start(WritePackage(run.Dir(), builder)));
        ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
        EXPECT_EQ(run.Control(rig::kNextButton).label, c.next) << run.Describe();
        // The std::string makes this compare characters, not pointers; the "en" case takes no
        // picture.
        if (std::string(c.next) != "&Next >")
            run.Shot("package-language");
        ASSERT_TRUE(run.Click(rig::kCancelButton));
        ASSERT_TRUE(run.AnswerMessage("Exit this program?", "yes")) << run.Describe();
        EXPECT_EQ(run.Finish(), 0) << run.Describe();
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
