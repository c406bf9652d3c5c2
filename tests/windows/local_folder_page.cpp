// The local folder page and the package-folder dialog through the real driver: what they refuse,
// with the texts the user sees, and how a missing folder is made.
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/rig/process.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/rig/wizard_session.h"
#include "tests/rig/x_desktop.h"

namespace {

// Ids are unique only within one window: 10000 is the Change button on the page and the name field
// in the dialog. A call with an id therefore means the window that is in front at that moment.
const int kFolderField = 10002;
const int kChangeButton = 10000;
const int kNameField = 10000;
const int kNameOk = 10087;
const int kNameCancel = 10088;
const int kHereMachine = 10005;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives 0 when stat fails, and the test below reads 0 as "not made yet". The mask drops the file
// type, so a folder's 040755 becomes 0755.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The X window of what is in front of the driver (0 when the agent cannot say).
unsigned long FrontWindow(rig::WizardSession& run)
{
    // rfind with position 0 tests only the start of the reply. After "ok " come the digits that
    // stoul reads; it throws when there are none.
    const std::string reply = run.Send("xid");
    return reply.rfind("ok ", 0) == 0 ? std::stoul(reply.substr(3)) : 0;
}

// Start page, then "Install to this machine", to the local folder page.
void GoToLocalFolderPage(rig::WizardSession& run)
{
    // A failed ASSERT leaves only this helper, not the test that called it, so a caller that must
    // stop looks at HasFatalFailure() next. Each page is waited for before its controls are used.
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Local_Remote")) << run.Describe();
    run.Shot("local-or-remote");
    ASSERT_TRUE(run.Radio(kHereMachine));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
}

} // namespace

// One session goes through the refusals in turn: the cancel question, an empty field, a relative
// path, a level that cannot be made, and No to the create question. Each has to leave the page
// usable, because the next step types into the same field; the Yes comes last.
TEST(LocalFolderPage, RefusesWhatCannotBeTheFolderAndMakesAMissingOneLevelByLevel)
{
    rig::WizardSession run("local-folder");
    const std::string place = run.Dir() + "/place";
    ASSERT_EQ(mkdir(place.c_str(), 0755), 0);
    // A regular file in the way stops root too, whom a folder without write permission would not
    // stop.
    rig::WriteFile(place + "/blocker", "a file where a folder would go");
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, rig::LocalPackage())));
    GoToLocalFolderPage(run);
    EXPECT_EQ(run.FocusId(), kFolderField) << "typing goes into the folder field";
    run.Shot("local-folder-empty");
    // The close box here takes Cancel's road: the question, and No keeps the page.
    ASSERT_TRUE(run.CloseBox());
    ASSERT_TRUE(run.AnswerMessage("Installation is not complete.", "no")) << run.Describe();
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));

    // An empty field leaves Next off; typing turns it on.
    EXPECT_FALSE(run.Control(rig::kNextButton).enabled) << run.Describe();
    ASSERT_TRUE(run.Set(kFolderField, "relative/folder"));
    EXPECT_TRUE(run.Control(rig::kNextButton).enabled);
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.AnswerMessage("Please enter an absolute path.", "ok", "relative-path")) << run.Describe();
    EXPECT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));
    ASSERT_TRUE(run.Set(kFolderField, ""));
    EXPECT_FALSE(run.Control(rig::kNextButton).enabled);

    // A level that cannot be made: a file stands where a folder must go.
    ASSERT_TRUE(run.Set(kFolderField, place + "/blocker/sub"));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    // The question shows the path with a trailing slash although none was typed. The failure that
    // follows names place/blocker, the level that stopped the work, and not the whole path.
    ASSERT_TRUE(run.AnswerMessage(place + "/blocker/sub/ does not exist.\nWould you like to create this folder?", "yes"))
        << run.Describe();
    ASSERT_TRUE(run.WaitForTop("message", 20000, "Unable to create folder:")) << run.Describe();
    const rig::AgentTop failure = run.Top();
    EXPECT_EQ(failure.message, "Unable to create folder:\n" + place + "/blocker\nNot a directory\n\n"
                               "Please check settings then click Next to try again.");
    EXPECT_EQ(failure.title, "Local App");
    run.Shot("level-cannot-be-made");
    ASSERT_TRUE(run.Answer("ok"));
    EXPECT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));
    EXPECT_TRUE(run.WaitFor([&] { return Contains(run.InstallerLog(), "MKDIR failed:\nUnable to create folder:\n" + place + "/blocker\nNot a directory\n"); }))
        << run.InstallerLog();

    // No to the question makes nothing.
    const std::string target = place + "/new/a/b";
    // The blanks around the path are part of the test: the folders must be made at the trimmed
    // path, and the field must not show the blanks when it is read back below.
    ASSERT_TRUE(run.Set(kFolderField, "  " + target + "  "));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.AnswerMessage("does not exist.", "no")) << run.Describe();
    EXPECT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));
    // Looking at the first new level is enough: without place/new, neither a nor b below it can
    // exist.
    EXPECT_EQ(ModeOf(place + "/new"), 0u) << "nothing made after No";

    // Yes makes every level with mode 0755, and the check of the folder starts.
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.AnswerMessage("does not exist.", "yes", "create-question")) << run.Describe();
    // The result is not asserted, since after a timeout the loop below says more: it reports each
    // level with its mode. The deepest level is made last, so once it has a mode the two above it
    // exist as well.
    run.WaitFor([&] { return ModeOf(target) != 0; });
    for (const std::string& level : {place + "/new", place + "/new/a", target})
        EXPECT_EQ(ModeOf(level), 0755u) << level;
    // The check either passes and the wizard moves on, or it fails and the page stays, editable.
    ASSERT_TRUE(run.WaitFor([&] { return run.Page() == "WizardPage_Review" || run.Top().kind == "message"; }))
        << run.Describe();
    if (run.Top().kind == "message") {
        run.Shot("check-failed");
        ASSERT_TRUE(run.Answer("ok"));
        ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));
        const rig::AgentControl field = run.Control(kFolderField);
        EXPECT_TRUE(field.editable);
        EXPECT_EQ(field.value, target + "/") << "stored with one trailing /";
        EXPECT_TRUE(run.Control(rig::kNextButton).enabled);
        EXPECT_TRUE(run.Control(rig::kBackButton).enabled);
    }
}

// A package folder holding files of the user's: before anything is written the page asks, saying
// where that folder is. Return, pressed on the desktop as a person would, is No and keeps the page
// and the files; Yes goes on.
TEST(LocalFolderPage, AsksBeforeInstallingOverTheUsersFilesAndReturnKeepsThem)
{
    // A desktop is needed for the key press: Return has to arrive through X and pick the box's
    // default button, while an answer given through the agent names its button itself.
    rig::XDesktop desk;
    ASSERT_TRUE(desk.Start()) << desk.Describe();
    rig::WizardSession run("local-clash");
    run.AddEnvironment(desk.DisplayEntry());
    const std::string site = run.Dir() + "/site";
    // mkdir makes one level at a time, so parents come before children; the empty entry makes site
    // itself.
    for (const char* folder : {"", "/app", "/app/config", "/app/bin"})
        ASSERT_EQ(mkdir((site + folder).c_str(), 0755), 0);
    rig::WriteFile(site + "/app/index.php", "<?php // the user's own");
    rig::WriteFile(site + "/app/config/settings.php", "<?php $password = 'users-secret';");
    rig::WriteFile(site + "/app/bin/run.sh", "#!/bin/sh\n");
    // The set holds names, so comparing it shows what was added or removed but not changed bytes.
    // That is why index.php is read back separately at the end.
    const std::set<std::string> before = rig::ListTree(site);
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, rig::LocalPackage())));
    GoToLocalFolderPage(run);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(run.Set(kFolderField, site));
    const std::string question = "The folder '" + site +
                                 "/app' on this computer already holds files.\n"
                                 "Files in it may be overwritten during installation.\nContinue?";
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForTop("message", 20000, question)) << run.Describe();
    // Being on top is not enough for a real key press: the box must also be visible before it can
    // take the keyboard.
    ASSERT_TRUE(run.WaitFor([&] { return run.Top().visible; })) << run.Describe();
    EXPECT_EQ(run.Top().message, question);
    run.Shot("clash-question");
    // A key press goes to the window that has the keyboard focus, so the box is activated through
    // its X window first.
    ASSERT_TRUE(desk.Activate(FrontWindow(run))) << desk.Describe();
    ASSERT_TRUE(desk.Key("Return")) << desk.Describe();
    ASSERT_TRUE(run.WaitForTop("wizard")) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(rig::kNextButton).enabled; })) << run.Describe();
    EXPECT_EQ(run.Page(), "WizardPage_Install_Loc") << "Return is No";
    EXPECT_TRUE(run.Control(kFolderField).editable);
    EXPECT_EQ(rig::ListTree(site), before) << "nothing written";

    // The same folder again, with nothing typed: the No must not be remembered as an answer, so
    // the question has to come once more.
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.AnswerMessage(question, "yes")) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return run.Page() != "WizardPage_Install_Loc"; })) << run.Describe();
    EXPECT_NE(rig::ListTree(site), before) << "the check made its folders after the Yes";
    // Install has not been pressed yet, so even after the Yes the user's file still has its own
    // bytes.
    EXPECT_EQ(rig::ReadFile(site + "/app/index.php"), "<?php // the user's own");
}

// A package that can never install (its tar.gz cut short, or a name in it that climbs out of the
// folder) is told at Next as a damaged package that needs a new copy; Next stays off, since no
// folder helps, and after Back and Next again the check tells it without reading the package.
TEST(LocalFolderPage, ADamagedPackageAsksForANewCopyAndKeepsNextOff)
{
    const std::string newCopy = "\n\nPlease get a new copy of this installer; if that one is damaged too, contact the "
                                "provider of this product.";
    struct Case {
        const char* name;
        std::function<void(packer::PackageBuilder&)> damage;
        std::string message;
    } cases[] = {
        {"cut-short",
         [](packer::PackageBuilder& p) {
             // BuildPayload works on what the builder holds at that moment, so the damage is
             // applied after the last file was added. Half of the result is an archive that begins
             // well and breaks off in the middle.
             const std::string whole = p.BuildPayload();
             p.SetRawPayload(whole.substr(0, whole.size() / 2));
         },
         "The package is damaged: its archive cannot be read." + newCopy},
        {"climbs-out", [](packer::PackageBuilder& p) { p.AddPayloadFile("app/../../evil.php", "<?php"); },
         "The package is damaged: its archive holds an item whose name is not allowed:\napp/../../evil.php" + newCopy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::WizardSession run(std::string("damaged-") + c.name);
        packer::PackageBuilder package = rig::LocalPackage();
        package.payloadFormat = packer::PayloadFormat::TarGz;
        // A fixed pattern, so that the same bytes are packed on each run: i = 7 gives 917 + 1 =
        // 918, and 918 & 0xFF is 150. It repeats after 1792 bytes, since 1792 * 131 and 1792 / 7
        // are both multiples of 256.
        std::string bulk;
        for (int i = 0; i < 200000; ++i)
            bulk.push_back(static_cast<char>((i * 131 + i / 7) & 0xFF));
        package.AddPayloadFile("app/lib/bulk.bin", bulk);
        c.damage(package);
        const std::string site = run.Dir() + "/site";
        // The folder exists beforehand, so no question about creating it comes first and the next
        // message is the one about the package.
        ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
        ASSERT_TRUE(run.Start(rig::WriteInstallation(run, package)));
        GoToLocalFolderPage(run);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(run.Set(kFolderField, site));
        ASSERT_TRUE(run.Click(rig::kNextButton));
        ASSERT_TRUE(run.WaitForTop("message", 60000, "The package is damaged")) << run.Describe();
        EXPECT_EQ(run.Top().message, c.message);
        run.Shot("damaged-package");
        ASSERT_TRUE(run.Answer("ok"));
        ASSERT_TRUE(run.WaitForTop("wizard")) << run.Describe();
        EXPECT_EQ(run.Page(), "WizardPage_Install_Loc");
        EXPECT_FALSE(run.Control(rig::kNextButton).enabled) << "no folder makes it install";
        EXPECT_TRUE(run.Control(rig::kBackButton).enabled);
        EXPECT_TRUE(run.Control(rig::kCancelButton).enabled);
        // Typing turns Next on in an ordinary run, as the first test shows; after a damaged
        // package another path must not do so.
        ASSERT_TRUE(run.Set(kFolderField, site + "/other"));
        EXPECT_FALSE(run.Control(rig::kNextButton).enabled) << "not by typing either";
        EXPECT_TRUE(rig::ListTree(site).empty()) << "nothing made";

        // Back and here again: Next asks the check, which tells it at once.
        ASSERT_TRUE(run.Click(rig::kBackButton));
        ASSERT_TRUE(run.WaitForPage("WizardPage_Local_Remote")) << run.Describe();
        // No radio button is clicked this time: the page has kept the choice from the first visit.
        ASSERT_TRUE(run.Click(rig::kNextButton));
        ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
        ASSERT_TRUE(run.Set(kFolderField, site));
        // On this new visit Next is on again, so the refusal has to come from the check and not
        // from a disabled button.
        ASSERT_TRUE(run.WaitFor([&] { return run.Control(rig::kNextButton).enabled; })) << run.Describe();
        ASSERT_TRUE(run.Click(rig::kNextButton));
        ASSERT_TRUE(run.WaitForTop("message", 60000, "The package is damaged")) << run.Describe();
        EXPECT_EQ(run.Top().message, c.message);
        ASSERT_TRUE(run.Answer("ok"));
        ASSERT_TRUE(run.WaitForTop("wizard")) << run.Describe();
        EXPECT_FALSE(run.Control(rig::kNextButton).enabled);
        EXPECT_TRUE(rig::ListTree(site).empty()) << "nothing made";
        // The message is the same both times, so only the log can show that the second one was
        // given without reading the archive again.
        const std::string log = run.InstallerLog();
        EXPECT_TRUE(Contains(log, "The package archive was found damaged before; it is not read again.\n")) << log;
        ASSERT_TRUE(run.Click(rig::kCancelButton));
        ASSERT_TRUE(run.AnswerMessage("Installation is not complete.", "yes")) << run.Describe();
        EXPECT_EQ(run.Finish(), 0) << run.Describe();
    }
}

// The page's text shows the name that is kept, so each part changes the name in the dialog and
// then reads the page: a bad name does not get out of the dialog, Cancel and the close box drop
// what was typed, and OK keeps the cleaned name.
TEST(PackageFolderDialog, RefusesBadNamesAndKeepsTheCleanedOne)
{
    rig::WizardSession run("package-folder");
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, rig::LocalPackage())));
    GoToLocalFolderPage(run);
    EXPECT_TRUE(Contains(run.ShownTexts(), "This installer will create an install folder called 'app'"))
        << run.Describe();

    ASSERT_TRUE(run.Click(kChangeButton));
    ASSERT_TRUE(run.WaitForTop("dialog")) << run.Describe();
    EXPECT_EQ(run.Top().className, "Package_Folder_Dialog");
    EXPECT_EQ(run.Control(kNameField).value, "app");
    run.Shot("package-folder-dialog");
    // Three different reasons for a refusal: a blank inside the name, a colon, and a name that
    // means the parent folder. The message lies over the dialog and must be answered before the
    // field can be read again.
    for (const char* refused : {"a b", "x:y", ".."}) {
        ASSERT_TRUE(run.Set(kNameField, refused));
        ASSERT_TRUE(run.Click(kNameOk));
        ASSERT_TRUE(run.WaitForTop("message", 20000, "Please enter a valid name for the package folder.")) << refused;
        const rig::AgentTop box = run.Top();
        EXPECT_EQ(box.title, "Validation Error");
        EXPECT_EQ(box.message, "Please enter a valid name for the package folder.\n"
                               "The name can be empty or a short string like 'my_folder'.");
        ASSERT_TRUE(run.Answer("ok"));
        ASSERT_TRUE(run.WaitForTop("dialog")) << "the dialog stays open after " << refused;
        EXPECT_EQ(run.Control(kNameField).value, refused) << "with the typed text";
    }
    // Cancel and the close box change nothing.
    ASSERT_TRUE(run.Set(kNameField, "other"));
    ASSERT_TRUE(run.Click(kNameCancel));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));
    EXPECT_TRUE(Contains(run.ShownTexts(), "called 'app'"));
    ASSERT_TRUE(run.Click(kChangeButton));
    ASSERT_TRUE(run.WaitForTop("dialog"));
    ASSERT_TRUE(run.Set(kNameField, "other"));
    ASSERT_TRUE(run.CloseBox());
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));
    EXPECT_TRUE(Contains(run.ShownTexts(), "called 'app'"));

    // A name the rules clean is kept cleaned; an empty one means no package folder.
    ASSERT_TRUE(run.Click(kChangeButton));
    ASSERT_TRUE(run.WaitForTop("dialog"));
    // Blanks and slashes at the ends come off, which leaves my_app; a blank in the middle, as in
    // "a b", was refused above.
    ASSERT_TRUE(run.Set(kNameField, "  /my_app/  "));
    ASSERT_TRUE(run.Click(kNameOk));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
    EXPECT_TRUE(Contains(run.ShownTexts(), "This installer will create an install folder called 'my_app'"))
        << run.Describe();
    EXPECT_TRUE(run.WaitFor([&] { return Contains(run.InstallerLog(), "Package Folder Name: my_app"); }))
        << run.InstallerLog();
    ASSERT_TRUE(run.Click(kChangeButton));
    ASSERT_TRUE(run.WaitForTop("dialog"));
    ASSERT_TRUE(run.Set(kNameField, ""));
    ASSERT_TRUE(run.Click(kNameOk));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc"));
    const std::string texts = run.ShownTexts();
    EXPECT_TRUE(Contains(texts, "This installer will save files and folders into the location specified below."))
        << texts;
    EXPECT_TRUE(Contains(texts, "Save files into folder:")) << texts;
    run.Shot("no-package-folder");
}

int main(int argc, char** argv)
{
    // Child processes inherit the umask, and the modes checked above depend on it: with 022 a
    // mkdir with 0755 keeps 0755, while 077 would leave 0700. It is set before the first test
    // makes a folder.
    umask(022);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
