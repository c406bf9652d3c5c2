// The wizard through the real driver: its start and its end.
#include <gtest/gtest.h>

#include "tests/rig/process.h"
#include "tests/rig/wizard_session.h"
#include "tools/packer/package_builder.h"

namespace {

std::string WritePackage(const std::string& folder, const packer::PackageBuilder& builder)
{
    const std::string path = folder + "/setup.bin";
    EXPECT_TRUE(builder.Write(path));
    return path;
}

packer::PackageBuilder LocalPackage()
{
    packer::PackageBuilder builder;
    builder.fields.packageName = "Local App";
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

    ASSERT_TRUE(run.Click(rig::kCancelButton));
    ASSERT_TRUE(run.AnswerMessage("Installation is not complete.", "no", "cancel-question")) << run.Describe();
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    ASSERT_TRUE(run.Click(rig::kCancelButton));
    ASSERT_TRUE(run.AnswerMessage("Exit this program?", "yes")) << run.Describe();
    // Nothing was made yet: the roll-back has nothing to remove and the wizard closes without a word.
    run.WaitFor([&] { return !run.Running() || run.Top().message.find("It was not possible") != std::string::npos; });
    EXPECT_FALSE(run.Running()) << run.Describe();
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    const std::string log = run.InstallerLog();
    EXPECT_NE(log.find("Wizard exited.\n"), std::string::npos) << log;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
