// The wizard as a person meets it on a desktop: the real driver on an X server with a window
// manager, looked at and driven from outside through the X server (xprop, xdotool), not through
// the agent's events. The wizard and its boxes have a title bar and a close box; a mouse click on
// Cancel during a local install brings the question every time, also on a slow machine and when
// the install ends while the button is held down; Escape, with the focus anywhere, and the close
// box (Alt+F4) take Cancel's road on a page and during the install.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>

#include "tests/rig/file_hold.h"
#include "tests/rig/process.h"
#include "tests/rig/road_walk.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/rig/wizard_session.h"
#include "tests/rig/x_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kQuestion[] = "Installation is not complete.";

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The local package with `files` more files of `size` bytes in twenty folders.
packer::PackageBuilder ManyFilesPackage(int files, size_t size = 2000)
{
    packer::PackageBuilder builder = rig::LocalPackage("Desk App");
    for (int i = 0; i < files; ++i)
        builder.AddPayloadFile("app/part" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".php",
                               std::string(size, static_cast<char>('a' + i % 26)));
    return builder;
}

// The last file of ManyFilesPackage(files), below app/.
std::string LastFile(int files)
{
    return "part" + std::to_string((files - 1) % 20) + "/file" + std::to_string(files - 1) + ".php";
}

// The tree of the tests that click or press keys during the install. Held to 5 % of a processor,
// the driver installs only as fast as that share lets it, but a round (a click, the question, No)
// lasts longer on a busy machine: about 250 files a round on an idle one, about 1,500 with two
// busy loops or more beside the test on its processor. Ten rounds and the walk to the first take
// well under a third of this.
const int kRoundFiles = 50000;

// The X window of what is in front of the driver (0 when the agent cannot say).
unsigned long FrontWindow(rig::WizardSession& run)
{
    const std::string reply = run.Send("xid");
    return reply.rfind("ok ", 0) == 0 ? std::stoul(reply.substr(3)) : 0;
}

// Whether a shown button of the window in front is held down, as the toolkit draws it.
bool Pressed(rig::WizardSession& run, int id) { return run.Send("pressed " + std::to_string(id)) == "ok 1"; }

// The middle of a shown control of the window in front, on the screen.
bool Middle(rig::WizardSession& run, int id, int& x, int& y)
{
    int left = 0, top = 0, width = 0, height = 0;
    const std::string reply = run.Send("where " + std::to_string(id));
    if (std::sscanf(reply.c_str(), "ok %d %d %d %d", &left, &top, &width, &height) != 4 || width <= 0)
        return false;
    x = left + width / 2;
    y = top + height / 2;
    return true;
}

// What the window lacks of a title bar and a close box, as the window manager sees it; empty
// when it has both. The Motif hints are what GTK asks for (an undecorated window asks for no
// decorations at all); the frame extents and allowed actions are what the window manager gave.
std::string MissingDecorations(rig::XDesktop& desk, unsigned long window)
{
    std::string missing;
    const std::vector<long> hints = desk.Numbers(window, "_MOTIF_WM_HINTS");
    if (hints.size() >= 3) {
        const long flags = hints[0], functions = hints[1], decorations = hints[2];
        // Bit 0 ("all") turns the meaning of the other bits round: they then name what is left out.
        if ((flags & 2) && ((decorations & 1) ? (decorations & 8) != 0 : (decorations & 8) == 0))
            missing += "the Motif hints ask for no title (decorations " + std::to_string(decorations) + "); ";
        if ((flags & 1) && ((functions & 1) ? (functions & 32) != 0 : (functions & 32) == 0))
            missing += "the Motif hints ask for no close function (" + std::to_string(functions) + "); ";
    }
    const std::vector<long> frame = desk.FrameExtents(window);
    if (frame.size() != 4 || frame[2] <= 0)
        missing += "no title bar in the frame (_NET_FRAME_EXTENTS " +
                   (frame.size() == 4 ? std::to_string(frame[2]) + " on top" : std::string("missing")) + "); ";
    const std::string actions = desk.Run({"xprop", "-id", std::to_string(window), "_NET_WM_ALLOWED_ACTIONS"});
    if (actions.find("_NET_WM_ACTION_CLOSE") == std::string::npos)
        missing += "no close action (" + actions + "); ";
    return missing;
}

// The driver on a desktop of its own.
class DesktopRun {
public:
    explicit DesktopRun(const std::string& tag) : run(tag), walk(run) {}

    bool Start(const packer::PackageBuilder& builder)
    {
        if (!desk.Start())
            return false;
        run.AddEnvironment(desk.DisplayEntry());
        return run.Start(rig::WriteInstallation(run, builder));
    }

    // The review page of a local install into <dir>/site.
    bool ToReview()
    {
        folder = run.Dir() + "/site";
        return walk.ToTargetChoice() && walk.ChooseLocal() && walk.LocalFolderNext(folder, "WizardPage_Review");
    }

    // Install on the review page; true once the progress page shows.
    bool Install()
    {
        return run.Click(rig::kNextButton) && run.WaitForPage("WizardPage_Actions");
    }

    // Waits for the cancel question to be on the screen; how long it took (-1: it never came).
    long long WaitForQuestion(Clock::time_point since, int timeoutMs)
    {
        const bool came = run.WaitFor(
            [&] {
                const rig::AgentTop top = run.Top();
                return top.kind == "message" && top.visible && top.message.find(kQuestion) != std::string::npos;
            },
            timeoutMs);
        return came ? MsSince(since) : -1;
    }

    // Answers the box in front and waits for the wizard to be in front again.
    bool AnswerNo()
    {
        return run.Answer("no") && run.WaitForTop("wizard");
    }

    bool InstallRuns() { return run.Page() == "WizardPage_Actions" && run.Control(rig::kCancelButton).enabled; }

    rig::XDesktop desk;  // outlives the driver's windows
    rig::WizardSession run;
    rig::RoadWalk walk;
    std::string folder;
};

} // namespace

TEST(Desktop, TheWizardAndItsBoxesHaveATitleBarAndACloseBox)
{
    DesktopRun d("desk-frames");
    ASSERT_TRUE(d.Start(rig::LocalPackage("Desk App"))) << d.desk.Describe() << d.run.Describe();
    ASSERT_TRUE(d.run.WaitForPage("WizardPage_Intro")) << d.run.Describe();
    const unsigned long wizard = FrontWindow(d.run);
    ASSERT_NE(wizard, 0u) << d.run.Describe();
    EXPECT_EQ(MissingDecorations(d.desk, wizard), "") << "the wizard";
    d.run.Shot("desktop-wizard");

    // A message box (the cancel question).
    ASSERT_TRUE(d.run.Click(rig::kCancelButton));
    ASSERT_GE(d.WaitForQuestion(Clock::now(), 20000), 0) << d.run.Describe();
    const unsigned long box = FrontWindow(d.run);
    ASSERT_NE(box, 0u);
    EXPECT_NE(box, wizard);
    EXPECT_EQ(MissingDecorations(d.desk, box), "") << "the cancel question";
    ASSERT_TRUE(d.AnswerNo()) << d.run.Describe();

    // The folder question of the local folder page, and the wizard's frame on a later page.
    ASSERT_TRUE(d.walk.ToTargetChoice() && d.walk.ChooseLocal()) << d.walk.Why();
    ASSERT_TRUE(d.run.Set(rig::ids::kLocalFolder, d.run.Dir() + "/not-there"));
    ASSERT_TRUE(d.run.Click(rig::kNextButton));
    ASSERT_TRUE(d.run.WaitForTop("message", 20000, "does not exist.")) << d.run.Describe();
    ASSERT_TRUE(d.run.WaitFor([&] { return d.run.Top().visible; }));
    EXPECT_EQ(MissingDecorations(d.desk, FrontWindow(d.run)), "") << "the folder question";
    ASSERT_TRUE(d.run.Answer("no"));
    ASSERT_TRUE(d.run.WaitForTop("wizard"));
    EXPECT_EQ(MissingDecorations(d.desk, wizard), "") << "the wizard on the local folder page";
}

// The error dialog of a local install that fills its disk.
TEST(Desktop, TheErrorDialogHasATitleBarAndACloseBox)
{
    DesktopRun d("desk-error-frame");
    const std::string disk = d.run.Dir() + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (!d.run.UseSmallDisk(disk, 2))
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    ASSERT_TRUE(d.Start(ManyFilesPackage(3000))) << d.desk.Describe() << d.run.Describe();
    ASSERT_TRUE(d.walk.ToTargetChoice() && d.walk.ChooseLocal() &&
                d.walk.LocalFolderNext(disk + "/site", "WizardPage_Review"))
        << d.walk.Why();
    ASSERT_TRUE(d.Install()) << d.run.Describe();
    ASSERT_TRUE(d.run.WaitForTop("dialog", 60000)) << d.run.Describe();
    EXPECT_EQ(d.run.Top().className, "CErrorDlg");
    ASSERT_TRUE(d.run.WaitFor([&] { return d.run.Top().visible; }));
    EXPECT_EQ(MissingDecorations(d.desk, FrontWindow(d.run)), "") << "the error dialog";
}

// Ten mouse clicks on Cancel, each held down as a hand does, while a large tree is installed on a
// slow machine (the driver held to 5 % of a processor): each brings the question; No goes on with
// the install.
TEST(Desktop, EveryMouseClickOnCancelDuringTheInstallBringsTheQuestion)
{
    DesktopRun d("desk-clicks");
    ASSERT_TRUE(d.Start(ManyFilesPackage(kRoundFiles, 200))) << d.desk.Describe() << d.run.Describe();
    ASSERT_TRUE(d.ToReview()) << d.walk.Why();
    rig::CpuQuota quota;
    ASSERT_TRUE(quota.Hold(d.run.LauncherPid(), 5));
    ASSERT_TRUE(d.Install()) << d.run.Describe();
    ASSERT_TRUE(d.desk.Activate(FrontWindow(d.run))) << d.desk.Describe();
    int x = 0, y = 0;
    ASSERT_TRUE(Middle(d.run, rig::kCancelButton, x, y)) << d.run.Describe();
    int clicks = 0, questions = 0;
    long long slowest = 0;
    std::string lost;
    while (clicks < 10 && d.InstallRuns()) {
        ASSERT_TRUE(d.desk.ClickAt(x, y)) << d.desk.Describe();
        const long long took = d.WaitForQuestion(Clock::now(), 10000);  // from the release
        if (took < 0) {
            lost += " " + std::to_string(clicks + 1);
        } else {
            ++questions;
            slowest = std::max(slowest, took);
        }
        ++clicks;
        if (took >= 0) {
            ASSERT_TRUE(d.AnswerNo()) << d.run.Describe();
        }
    }
    std::printf("processor share 5 %% (%s): %d of %d clicks brought the question, the slowest %lld ms after the "
                "release\n",
                quota.How().c_str(), questions, clicks, slowest);
    quota.Release();
    EXPECT_EQ(clicks, 10) << "the install ended after " << clicks << " clicks";
    EXPECT_EQ(questions, clicks) << "lost clicks:" << lost;
    ASSERT_TRUE(d.run.WaitForPage("WizardPage_Done", 120000)) << d.run.Describe();
    EXPECT_EQ(rig::ListTree(d.folder + "/app").count(LastFile(kRoundFiles)), 1u) << "the install went on";
}

// Escape with the focus in the folder field, and Alt+F4, as a person presses them: each takes
// Cancel's road, on the local folder page and during the install.
TEST(Desktop, EscapeAndTheCloseBoxAskTheCancelQuestionOnAPageAndDuringTheInstall)
{
    DesktopRun d("desk-keys");
    ASSERT_TRUE(d.Start(ManyFilesPackage(kRoundFiles, 200))) << d.desk.Describe() << d.run.Describe();
    ASSERT_TRUE(d.walk.ToTargetChoice() && d.walk.ChooseLocal()) << d.walk.Why();
    const unsigned long wizard = FrontWindow(d.run);
    ASSERT_TRUE(d.desk.Activate(wizard)) << d.desk.Describe();
    int x = 0, y = 0;
    ASSERT_TRUE(Middle(d.run, rig::ids::kLocalFolder, x, y)) << d.run.Describe();
    ASSERT_TRUE(d.desk.ClickAt(x, y));  // the focus in the text field
    struct Case {
        const char* what;
        const char* keys;
    };
    const Case keys[] = {{"Escape", "Escape"}, {"the close box", "alt+F4"}};
    for (const Case& key : keys) {
        SCOPED_TRACE(std::string(key.what) + " on the local folder page");
        ASSERT_TRUE(d.desk.Key(key.keys)) << d.desk.Describe();
        const bool asked = d.WaitForQuestion(Clock::now(), 10000) >= 0;
        EXPECT_TRUE(asked) << d.run.Describe();
        if (asked) {
            ASSERT_TRUE(d.AnswerNo()) << d.run.Describe();
        }
        EXPECT_EQ(d.run.Page(), "WizardPage_Install_Loc");
    }

    d.folder = d.run.Dir() + "/site";
    ASSERT_TRUE(d.walk.LocalFolderNext(d.folder, "WizardPage_Review")) << d.walk.Why();
    rig::CpuQuota quota;  // the install outlasts the keys (kRoundFiles)
    ASSERT_TRUE(quota.Hold(d.run.LauncherPid(), 5));
    ASSERT_TRUE(d.Install()) << d.run.Describe();
    ASSERT_TRUE(d.desk.Activate(wizard)) << d.desk.Describe();
    for (const Case& key : keys) {
        SCOPED_TRACE(std::string(key.what) + " during the install");
        ASSERT_TRUE(d.InstallRuns()) << "the install ended before the keys were tried";
        ASSERT_TRUE(d.desk.Key(key.keys)) << d.desk.Describe();
        const bool asked = d.WaitForQuestion(Clock::now(), 10000) >= 0;
        EXPECT_TRUE(asked) << d.run.Describe();
        if (asked) {
            ASSERT_TRUE(d.AnswerNo()) << d.run.Describe();
        }
    }
    // Yes to the close box's question rolls the install back and ends the driver.
    ASSERT_TRUE(d.InstallRuns());
    ASSERT_TRUE(d.desk.Key("alt+F4"));
    ASSERT_GE(d.WaitForQuestion(Clock::now(), 10000), 0) << d.run.Describe();
    ASSERT_TRUE(d.run.Answer("yes"));
    quota.Release();
    EXPECT_EQ(d.run.Finish(60000), 0) << d.run.Describe();
    EXPECT_EQ(rig::ListTree(d.folder), std::set<std::string>{}) << "rolled back";
}

// Install clicked with the mouse; the install stands at its last file (held there, as on a slow
// disk) while Cancel is pressed with the mouse and held down; then the install ends under the held
// button: the click counts on its release, and the done page waits for it. No goes on to the done
// page with the whole tree; Yes rolls it back.
TEST(Desktop, ACancelClickHeldWhileTheInstallEndsStillBringsTheQuestion)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        DesktopRun d("desk-held-click");
        rig::FileHold hold(d.run, "held.php");
        packer::PackageBuilder builder = rig::LocalPackage("Desk App");
        builder.AddPayloadFile("app/zz/held.php", "<?php // written last\n");
        ASSERT_TRUE(d.Start(builder)) << d.desk.Describe() << d.run.Describe();
        ASSERT_TRUE(d.ToReview()) << d.walk.Why();
        ASSERT_TRUE(d.desk.Activate(FrontWindow(d.run))) << d.desk.Describe();
        int x = 0, y = 0;
        ASSERT_TRUE(Middle(d.run, rig::kNextButton, x, y)) << d.run.Describe();
        ASSERT_TRUE(d.desk.ClickAt(x, y)) << d.desk.Describe();  // Install
        ASSERT_TRUE(hold.WaitUntilHeld(60000)) << d.run.Describe();

        ASSERT_TRUE(Middle(d.run, rig::kCancelButton, x, y)) << d.run.Describe();
        ASSERT_TRUE(d.desk.PressAt(x, y)) << d.desk.Describe();
        ASSERT_TRUE(d.run.WaitFor([&] { return Pressed(d.run, rig::kCancelButton); }))
            << "the press on Cancel never came: " << d.run.Describe();
        ASSERT_EQ(d.run.Page(), "WizardPage_Actions");
        hold.Release();
        ASSERT_TRUE(d.run.WaitFor([&] { return d.run.Send("job") == "ok idle"; }, 60000))  // as the wizard knows it
            << "the install did not end: " << d.run.Describe();
        EXPECT_EQ(d.run.Page(), "WizardPage_Actions") << "the done page came under the held button";
        EXPECT_TRUE(Pressed(d.run, rig::kCancelButton)) << "the button was taken from under the pointer";
        ASSERT_TRUE(d.desk.ReleaseButton()) << d.desk.Describe();

        ASSERT_GE(d.WaitForQuestion(Clock::now(), 20000), 0) << "no question: " << d.run.Describe();
        EXPECT_EQ(d.run.Page(), "WizardPage_Actions");
        if (yes) {
            ASSERT_TRUE(d.run.Answer("yes"));
            EXPECT_EQ(d.run.Finish(60000), 0) << d.run.Describe();
            EXPECT_EQ(rig::ListTree(d.folder), std::set<std::string>{}) << "rolled back";
        } else {
            ASSERT_TRUE(d.run.Answer("no"));
            ASSERT_TRUE(d.run.WaitForPage("WizardPage_Done", 60000)) << d.run.Describe();
            EXPECT_EQ(rig::ListTree(d.folder + "/app"),
                      (std::set<std::string>{"index.php", "lib/", "lib/util.php", "README", "zz/", "zz/held.php"}))
                << "the whole tree";
        }
    }
}

int main(int argc, char** argv)
{
    umask(022);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
