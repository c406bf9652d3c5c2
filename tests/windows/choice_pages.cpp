// The pages before the target through the real driver: the start page with remembered
// installations, the licence, the installation notes, the choice of this machine or a server,
// Back and Next on each, help, and the close box and Escape, which take Cancel's road.
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/rig/process.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/rig/wizard_session.h"
#include "tests/rig/x_desktop.h"

namespace {

// The numbers are looked up on the page on show, so they need not be unique: 10001 is the list of
// remembered installations on the start page and the declining choice on the licence page. A test
// therefore waits for its page before it asks for a control.
const int kList = 10001;
const int kContinue = 10062;
const int kFresh = 10063;
const int kConfigure = 10068;
const int kAccept = 10000;
const int kDecline = 10001;
const int kNotesBox = 10018;
const int kViewNotes = 10020;
const int kHereMachine = 10005;
const int kFolderField = 10002;
const int kDeleteKey = 127;  // WXK_DELETE

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// No to the cancel question: the wizard stays on the page.
void RefuseTheCancelQuestion(rig::WizardSession& run, const std::string& page)
{
    // The whole question is given here, so a change in its wording fails the test. An ASSERT that
    // fails in this helper leaves the helper but not the test that called it, and it needs the
    // helper to return void.
    ASSERT_TRUE(run.AnswerMessage("Installation is not complete.\nIf you quit now, the application will not be "
                                  "installed.\n\nExit this program?",
                                  "no"))
        << run.Describe();
    // Seeing the same page again after the answer shows that No closed the question and not the
    // wizard.
    ASSERT_TRUE(run.WaitForPage(page)) << run.Describe();
}

} // namespace

TEST(ChoicePages, LicenceNotesAndChoiceWithBackNextHelpAndTheCloseBox)
{
    rig::WizardSession run("choice");
    packer::PackageBuilder builder = rig::LocalPackage("Choice App");
    builder.fields.licence = {"LICENSE.txt", "You agree to everything."};
    builder.fields.notes = {"notes.txt", "Install notes here."};
    builder.fields.noTextOnSideImage = false;
    builder.fields.images[1] = {true, rig::MakePng(164, 314, 90, 140, 220)};
    builder.fields.images[2] = {true, rig::MakePng(53, 53, 230, 120, 40)};
    // The licence, notes and pictures must be in the builder by now, since the installation is
    // written from it before the driver starts.
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));

    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    EXPECT_FALSE(run.Control(rig::kBackButton).enabled);
    run.Shot("start");
    ASSERT_TRUE(run.CloseBox());
    RefuseTheCancelQuestion(run, "WizardPage_Intro");
    ASSERT_TRUE(run.Click(rig::kNextButton));

    ASSERT_TRUE(run.WaitForPage("WizardPage_License")) << run.Describe();
    EXPECT_EQ(run.Control(10021).value, "You agree to everything.");
    // A radio button reports "1" as its value when it is the chosen one.
    EXPECT_EQ(run.Control(kDecline).value, "1");
    EXPECT_FALSE(run.Control(rig::kNextButton).enabled) << "declined at first";
    // Taken while the licence is on show and kept, because the notes page later compares its own
    // text box with this position and width.
    const rig::AgentLook licenceText = run.Look(10021);
    run.Shot("licence");
    // Accept, decline and accept again show that Next follows the choice both ways. The round ends
    // on accept, as the way forward further down needs Next enabled.
    ASSERT_TRUE(run.Radio(kAccept));
    EXPECT_TRUE(run.Control(rig::kNextButton).enabled);
    ASSERT_TRUE(run.Radio(kDecline));
    EXPECT_FALSE(run.Control(rig::kNextButton).enabled);
    ASSERT_TRUE(run.Radio(kAccept));
    ASSERT_TRUE(run.Escape());
    RefuseTheCancelQuestion(run, "WizardPage_License");
    ASSERT_TRUE(run.Click(rig::kHelpButton));
    // The help page is opened some time after the click, so the list of opened things is polled.
    // back() below needs at least one entry.
    ASSERT_TRUE(run.WaitFor([&] { return !run.Opened().empty(); }));
    // rfind with position 0 can match nowhere but at the start, so 0 means the address begins with
    // this text; what follows "page=" is left open.
    EXPECT_EQ(run.Opened().back().rfind("http://127.0.0.1:9/help.php?page=", 0), 0u) << run.Opened().back();
    // Ctrl+Shift+click on the wizard opens the folder of the installer log; one key alone does not.
    ASSERT_TRUE(run.Ok("leftdown ctrl"));
    ASSERT_TRUE(run.Ok("leftdown shift"));
    ASSERT_TRUE(run.Ok("leftdown ctrl+shift"));
    // Help left the first entry, so a count of two means the three clicks together added one.
    ASSERT_TRUE(run.WaitFor([&] { return run.Opened().size() == 2; })) << run.Opened().size();
    // Compared as plain text, so the folder is expected with its "/../" unresolved.
    EXPECT_EQ(run.Opened().back(), run.DriverFolder() + "/../");
    ASSERT_TRUE(run.Click(rig::kNextButton));

    ASSERT_TRUE(run.WaitForPage("WizardPage_IntroFile")) << run.Describe();
    const rig::AgentControl notes = run.Control(kNotesBox);
    EXPECT_EQ(notes.value, "Install notes here.");
    EXPECT_FALSE(notes.editable);
    // An id of 0 stands for a control that the page does not have; the other tests here rely on
    // the same sign.
    EXPECT_EQ(run.Control(kViewNotes).id, 0) << "no View button for notes given as text";
    // The notes stand where the licence stood, not at the window's edge.
    const rig::AgentLook notesText = run.Look(kNotesBox);
    // Both boxes must have been found before their positions are worth comparing.
    ASSERT_TRUE(licenceText.found && notesText.found);
    EXPECT_EQ(notesText.x, licenceText.x);
    EXPECT_EQ(notesText.width, licenceText.width);
    run.Shot("notes");
    // Back keeps the licence accepted.
    ASSERT_TRUE(run.Click(rig::kBackButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_License"));
    EXPECT_EQ(run.Control(kAccept).value, "1");
    EXPECT_TRUE(run.Control(rig::kNextButton).enabled);
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_IntroFile"));
    ASSERT_TRUE(run.Click(rig::kNextButton));

    ASSERT_TRUE(run.WaitForPage("WizardPage_Local_Remote")) << run.Describe();
    // The choice it opens with is a remote install.
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_FTP_Account")) << run.Describe();
    ASSERT_TRUE(run.Click(rig::kBackButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Local_Remote"));
    ASSERT_TRUE(run.Radio(kHereMachine));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
    run.Shot("local-folder-with-header-picture");
    // Back goes to the choice, with the choice kept, and on to the notes.
    ASSERT_TRUE(run.Click(rig::kBackButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Local_Remote"));
    // The remote choice was the one the page opened with, so "1" here proves that the change made
    // before Next was kept.
    EXPECT_EQ(run.Control(kHereMachine).value, "1");
    ASSERT_TRUE(run.Click(rig::kBackButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_IntroFile"));

    // Yes to the question ends the run; nothing was made, so nothing is left to remove.
    ASSERT_TRUE(run.Click(rig::kCancelButton));
    // The last line of the question is enough to pick out the message here, whereas
    // RefuseTheCancelQuestion gives the full text.
    ASSERT_TRUE(run.AnswerMessage("Exit this program?", "yes"));
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    const std::string log = run.InstallerLog();
    // Cuts the last 15 characters off the log, the length of the expected line, so that line must
    // come last and not merely appear somewhere.
    EXPECT_EQ(log.substr(log.size() - std::string("Wizard exited.\n").size()), "Wizard exited.\n") << log;
    EXPECT_EQ(run.Registry().find("[Korvane"), std::string::npos) << "nothing remembered\n" << run.Registry();
}

TEST(ChoicePages, NotesGivenAsAWebPageOpenWithView)
{
    rig::WizardSession run("web-notes");
    packer::PackageBuilder builder = rig::LocalPackage("Web Notes App");
    // The address takes the place that held the file name in the test above, and the text stays
    // empty.
    builder.fields.notes = {"https://notes.example.org/install.html", ""};
    builder.fields.notesAreWebPage = true;
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro"));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    // No licence is set in this package, so Next on the start page leads straight to the notes.
    ASSERT_TRUE(run.WaitForPage("WizardPage_IntroFile")) << run.Describe();
    EXPECT_EQ(run.Control(kNotesBox).id, 0) << "no notes box";
    EXPECT_TRUE(Contains(run.ShownTexts(), "Installation notes have been provided with this package."));
    run.Shot("web-notes");
    // Two clicks must give two openings: the button stays usable after the first, and both
    // openings carry the same address.
    for (int click = 0; click < 2; ++click)
        ASSERT_TRUE(run.Click(kViewNotes));
    ASSERT_TRUE(run.WaitFor([&] { return run.Opened().size() == 2; })) << run.Opened().size();
    for (const std::string& opened : run.Opened())
        EXPECT_EQ(opened, "https://notes.example.org/install.html");
    EXPECT_TRUE(rig::CancelWizard(run.Agent()));
    EXPECT_EQ(run.Finish(), 0);
}

TEST(StartPage, OffersRememberedInstallationsWithTheirStageAndForgetsOneOnDelete)
{
    rig::WizardSession run("remembered");
    packer::PackageBuilder builder = rig::LocalPackage("Remembered App");
    // This is the file the configuration tool asks for at the end of the test, where its path is
    // the installation folder, then "app/", then "app/README".
    builder.AddConfigFile("app/README", "644");
    const std::string installedAt = run.Dir() + "/installed/";
    const std::string uploadedAt = run.Dir() + "/uploaded/";
    const std::string configuredAt = run.Dir() + "/configured/";
    // The four flags decide the stage shown in the list: the first three set gives "installed",
    // the first alone "uploaded", all four "configured".
    rig::RememberLocalInstall(run, builder, installedAt, "app", {true, true, true, false});
    rig::RememberLocalInstall(run, builder, uploadedAt, "app", {true, false, false, false});
    rig::RememberLocalInstall(run, builder, configuredAt, "app", {true, true, true, true});
    // Checks the store before the driver starts, so that a failure in the preparation is not taken
    // for one in the list.
    ASSERT_EQ(rig::RememberedGroups(run, builder).size(), 3u);
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));

    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    // Each folder shows its end, where the three differ (the run's long folder loses its middle),
    // once the list has its width.
    ASSERT_TRUE(run.WaitFor([&] { return Contains(run.Control(kList).value, "/installed/app|"); })) << run.Describe();
    const std::string rows = run.Control(kList).value;
    // The list's value joins columns with '|' and rows with ';'. A row reads kind, folder, an
    // empty third column, then version with stage, which is why two bars stand before "1.0".
    for (const char* row :
         {"/installed/app||1.0 (installed)", "/uploaded/app||1.0 (uploaded)", "/configured/app||1.0 (configured)"})
        EXPECT_TRUE(Contains(rows, row)) << row << "\n" << rows;
    // The first row must open with the kind and the first 12 characters of the folder, the part
    // that stays in front of the cut.
    EXPECT_EQ(rows.rfind("Local Install|" + run.Dir().substr(0, 12), 0), 0u) << rows;
    EXPECT_TRUE(Contains(run.ShownTexts(), "A previous installation of this package has been detected.\n"));
    for (int option : {kFresh, kConfigure, kContinue})
        EXPECT_NE(run.Control(option).id, 0) << option;
    EXPECT_EQ(run.Control(kFresh).value, "1") << "a fresh install is the choice at first";
    run.Shot("remembered");

    // The row of a remembered folder, by its end as the list shows it.
    auto rowOf = [&](std::string folder) {
        // The search starts at size - 2 to step over the closing slash. For ".../installed/" it
        // finds the slash before "installed", leaving "/installed/", and the result is
        // "/installed/app|". The bar ties the match to the end of the folder column.
        folder = folder.substr(folder.rfind('/', folder.size() - 2)) + "app|";
        // Read afresh on each call, because deleting a row can shift the numbers of the others.
        const std::string list = run.Control(kList).value;
        int row = 0;
        for (size_t start = 0; start < list.size(); ++row) {
            // Rows are counted from 0. On the last row no ';' is found, and the huge length then
            // makes substr take all that is left. An empty list, or one without the folder, gives
            // -1.
            size_t end = list.find(';', start);
            if (Contains(list.substr(start, end - start), folder))
                return row;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return -1;
    };
    ASSERT_TRUE(run.Radio(kContinue));
    EXPECT_FALSE(run.Control(rig::kNextButton).enabled) << "no row chosen";
    ASSERT_TRUE(run.Ok("select 10001 " + std::to_string(rowOf(installedAt))));
    EXPECT_TRUE(run.WaitFor([&] { return !run.Control(rig::kNextButton).enabled; })) << "nothing left to continue";

    // Delete forgets the selected installation for good.
    ASSERT_TRUE(run.Ok("select 10001 " + std::to_string(rowOf(configuredAt))));
    ASSERT_TRUE(run.Ok("listkey 10001 " + std::to_string(kDeleteKey)));
    // A row number below 0 means the folder is no longer listed. The two checks below then look at
    // the store itself, so a row that vanished from view alone would not pass.
    ASSERT_TRUE(run.WaitFor([&] { return rowOf(configuredAt) < 0; })) << run.Control(kList).value;
    EXPECT_EQ(rig::RememberedGroups(run, builder).size(), 2u);
    EXPECT_FALSE(Contains(run.Registry(), configuredAt)) << run.Registry();

    ASSERT_TRUE(run.Ok("select 10001 " + std::to_string(rowOf(uploadedAt))));
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(rig::kNextButton).enabled; }));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
    const rig::AgentControl folder = run.Control(kFolderField);
    // The field holds the folder as it was remembered, without the "app" that the list adds behind
    // it.
    EXPECT_EQ(folder.value, uploadedAt);
    EXPECT_FALSE(folder.editable) << "a remembered installation keeps its folder";
    run.Shot("continue-folder");

    // Back to a fresh install over the same row: nothing of the remembered one stays, and the
    // folder can be chosen again.
    ASSERT_TRUE(run.Click(rig::kBackButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro"));
    ASSERT_TRUE(run.Radio(kFresh));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
    EXPECT_EQ(run.Control(kFolderField).value, "");
    EXPECT_TRUE(run.Control(kFolderField).editable);

    // Configure an installed one: straight to the done page; the close box there is Finish.
    ASSERT_TRUE(run.Click(rig::kBackButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro"));
    ASSERT_TRUE(run.Radio(kConfigure));
    // The row is looked up again and selected anew, since the page was left and the option changed
    // since the last selection.
    ASSERT_TRUE(run.Ok("select 10001 " + std::to_string(rowOf(installedAt))));
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(rig::kNextButton).enabled; }));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Done")) << run.Describe();
    EXPECT_TRUE(Contains(run.ShownTexts(), "Please click Finish to exit this wizard and configure the application."))
        << run.Describe();
    EXPECT_FALSE(run.Control(rig::kCancelButton).enabled);
    EXPECT_FALSE(run.Control(rig::kBackButton).enabled);
    // The configure box is ticked and locked: configuring is what was asked for on the start page,
    // so it cannot be taken back here.
    const rig::AgentControl configure = run.Control(10074);
    EXPECT_EQ(configure.value, "1");
    EXPECT_FALSE(configure.enabled);
    run.Shot("configure-done");
    ASSERT_TRUE(run.CloseBox());
    // Then the configuration tool, on a folder that holds nothing: No to its retry question ends it.
    ASSERT_TRUE(run.AnswerMessage("Configuration file not found at:\n" + installedAt + "app/app/README", "no"))
        << run.Describe();
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    const std::string log = run.InstallerLog();
    // Looked for anywhere in the log, not at its end as in the first test, because the
    // configuration tool still runs after the wizard has gone.
    EXPECT_TRUE(Contains(log, "Wizard exited.\n")) << log;
    // Two remain, the same number as after the Delete: continuing, starting afresh and configuring
    // have neither added nor dropped a remembered installation.
    EXPECT_EQ(rig::RememberedGroups(run, builder).size(), 2u);
}

// The list shows every column whole within its width, a long folder cut in the middle so that its
// end stays in view. Delete on the only remembered installation leaves the plain welcome (no
// choice, no list, nothing said of an earlier installation) and nothing of it in the store file.
TEST(StartPage, ColumnsFitAndForgettingTheOnlyInstallationLeavesThePlainWelcome)
{
    rig::WizardSession run("forget-only");
    packer::PackageBuilder builder = rig::LocalPackage("Remembered App");
    // The name is made long on purpose, so that the row has to be cut, and ends in "uploaded" to
    // give the kept end something to recognise.
    const std::string folder = run.Dir() + "/a-folder-whose-name-is-long-enough-to-need-cutting/uploaded/";
    rig::RememberLocalInstall(run, builder, folder, "app", {true, false, false, false});
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    // Once the list has its width.
    ASSERT_TRUE(run.WaitFor([&] { return Contains(run.Control(kList).value, "/uploaded/app|"); })) << run.Describe();
    EXPECT_TRUE(Contains(run.ShownTexts(), "A previous installation of this package has been detected.\n"));
    run.Shot("one-remembered");
    const rig::AgentLook list = run.Look(kList);
    ASSERT_EQ(list.columns.size(), 4u) << run.Describe();
    int widths = 0;
    for (size_t column = 0; column < list.columns.size(); ++column) {
        // Measured per column, since the sum below could fit while one column is too narrow for
        // its text.
        EXPECT_GE(list.columns[column].width, list.columns[column].needed) << "column " << column << " is cut";
        widths += list.columns[column].width;
    }
    EXPECT_LE(widths, list.width) << "the columns reach past the list";
    const std::string row = run.Control(kList).value;
    // This and the next two checks belong together: the beginning is kept, dots stand in between,
    // and the end is whole.
    EXPECT_EQ(row.rfind("Local Install|" + folder.substr(0, 12), 0), 0u) << row;
    EXPECT_TRUE(Contains(row, "...")) << "the long folder loses its middle: " << row;
    EXPECT_TRUE(Contains(row, "/uploaded/app||1.0 (uploaded)")) << row;

    ASSERT_TRUE(run.Ok("select 10001 0"));
    ASSERT_TRUE(run.Ok("listkey 10001 " + std::to_string(kDeleteKey)));
    // Waits for the list itself to go, not for it to become empty, so the texts read below are
    // those of the changed page.
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(kList).id == 0; })) << run.Describe();
    run.Shot("forgotten");
    const std::string texts = run.ShownTexts();
    EXPECT_FALSE(Contains(texts, "A previous installation")) << texts;
    EXPECT_TRUE(Contains(texts, "This wizard will install Remembered App onto your local machine or a remote "
                                "server.\n\nClick Next to continue or Cancel to exit.\n"))
        << texts;
    for (int option : {kFresh, kConfigure, kContinue})
        EXPECT_EQ(run.Control(option).id, 0) << option;
    EXPECT_FALSE(Contains(texts, "Select previous installation")) << texts;
    EXPECT_TRUE(rig::RememberedGroups(run, builder).empty());
    // The application's name contains this word, so any entry left under that name would be found.
    EXPECT_FALSE(Contains(run.Registry(), "Remembered")) << run.Registry();
    ASSERT_TRUE(run.Control(rig::kNextButton).enabled);
    ASSERT_TRUE(run.Click(rig::kNextButton));
    // With neither licence nor notes in the package, the next page is the choice of machine or
    // server.
    EXPECT_TRUE(run.WaitForPage("WizardPage_Local_Remote")) << run.Describe();
    EXPECT_TRUE(rig::CancelWizard(run.Agent()));
    EXPECT_EQ(run.Finish(), 0);
}

// Return on the list, pressed on the desktop as a person would after clicking a row, acts as Next.
TEST(StartPage, ReturnOnTheContinueListGoesOn)
{
    // Declared before the session and so destroyed after it, which keeps the desktop there until
    // the session has ended. It must also be started first, because its display entry goes into
    // the driver's environment before Start.
    rig::XDesktop desk;
    ASSERT_TRUE(desk.Start()) << desk.Describe();
    rig::WizardSession run("return-on-list");
    run.AddEnvironment(desk.DisplayEntry());
    packer::PackageBuilder builder = rig::LocalPackage("Remembered App");
    const std::string folder = run.Dir() + "/uploaded/";
    rig::RememberLocalInstall(run, builder, folder, "app", {true, false, false, false});
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return !run.Control(kList).value.empty(); })) << run.Describe();
    ASSERT_TRUE(run.Radio(kContinue));
    const std::string xid = run.Send("xid");
    ASSERT_EQ(xid.rfind("ok ", 0), 0u) << xid;
    // The reply is "ok " and the window's number, so substr(3) turns "ok 4194311" into "4194311"
    // for stoul.
    ASSERT_TRUE(desk.Activate(std::stoul(xid.substr(3)))) << desk.Describe();
    int left = 0, top = 0, width = 0, height = 0;
    const std::string where = run.Send("where 10001 0");
    // All four numbers must be read; a reply that does not begin with "ok" gives 0 and stops the
    // test before a click at a meaningless place.
    ASSERT_EQ(std::sscanf(where.c_str(), "ok %d %d %d %d", &left, &top, &width, &height), 4) << where;
    // Aims 20 pixels in from the row's left edge and at half its height: with top 300 and height
    // 18, at 309.
    ASSERT_TRUE(desk.ClickAt(left + 20, top + height / 2)) << desk.Describe();
    // Next becoming enabled proves that the click landed on the row. The page must still be the
    // start page then, so that the move below is owed to Return and not to the click.
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(rig::kNextButton).enabled; })) << run.Describe();
    EXPECT_EQ(run.Page(), "WizardPage_Intro");
    ASSERT_TRUE(desk.Key("Return")) << desk.Describe();
    EXPECT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
    EXPECT_EQ(run.Control(kFolderField).value, folder);
    EXPECT_TRUE(rig::CancelWizard(run.Agent()));
    EXPECT_EQ(run.Finish(), 0);
}

// InitGoogleTest takes its own options out of the arguments, and the exit code is nonzero when a
// test has failed.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
