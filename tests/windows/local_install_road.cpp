// The local road through the real driver, page by page: a fresh install to Finish, Cancel during
// the install with and without the roll-back, a later run that continues or forgets a remembered
// installation, and a disk that fills up, with the error dialog and the error report.
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/rig/file_hold.h"
#include "tests/rig/php_fixture.h"
#include "tests/rig/process.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/rig/wizard_session.h"

namespace {

// Ids are unique only within one window: 10000 is the accept button on the licence page and the
// name in the contact dialog, 10002 the folder field and the phone number. Each is used only while
// its own page or dialog is in front.
const int kHereMachine = 10005;
const int kFolderField = 10002;
const int kAccept = 10000;
const int kList = 10001;
const int kContinue = 10062;
const int kReadmeBox = 10060;
const int kSummary = 10049;
const int kRetry = 10077;
const int kSendBox = 10078;
const int kViewLog = 10076;
const int kErrorCancel = 10079;
const int kContactName = 10000;
const int kContactEmail = 10001;
const int kContactPhone = 10002;
const int kSend = 10053;
const int kContactCancel = 10054;
const int kDeleteKey = 127;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The payload as files below the package folder: relative name -> bytes (folders end with "/").
using Tree = std::map<std::string, std::string>;

// Builds a package whose payload lies below "app/". Tree is a sorted map, so the entries are added
// in the order of their names; tests that need a file early or last choose its name by that, as
// with "small/" and "zbig/".
packer::PackageBuilder RoadPackage(const Tree& files, const std::string& name = "Road App")
{
    packer::PackageBuilder builder;
    rig::AddUtilityScripts(builder);
    builder.fields.packageName = name;
    builder.fields.launchPage = "";
    builder.fields.defaultFolderName = "app";
    for (const auto& [path, bytes] : files) {
        // The trailing slash is the only mark of a folder. The test for an empty path comes first
        // because back() on an empty string is undefined.
        if (!path.empty() && path.back() == '/')
            builder.AddPayloadFolder("app/" + path);
        else
            builder.AddPayloadFile("app/" + path, bytes);
    }
    return builder;
}

// A small tree with the edge cases in it: a folder that is listed together with its file (lib/),
// one that only its file implies (assets/), an empty one, a UTF-8 name, and a binary file that
// starts with a zero byte.
Tree SmallTree()
{
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<char>((i * 131 + i / 7) & 0xFF));
    return {{"index.php", "<?php echo 'hello';\n"},
            {"lib/", ""},
            {"lib/util.php", std::string(5000, 'u')},
            {"assets/logo.bin", binary},
            {"empty/", ""},
            {"caf\xc3\xa9.txt", "a name that is not ASCII\n"}};
}

// File i goes into folder i % 20 and is filled with letter i % 26, so i = 27 gives
// part7/file27.php full of 'b'. The number in the name keeps the names apart, so the tree has
// exactly count files.
Tree ManyFiles(int count, size_t size)
{
    Tree tree;
    for (int i = 0; i < count; ++i)
        tree["part" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".php"] =
            std::string(size, static_cast<char>('a' + i % 26));
    return tree;
}

// Every file and folder below root, as the payload lists them (folders of files included).
Tree ListedTree(const Tree& files)
{
    Tree listed;
    for (const auto& [path, bytes] : files) {
        listed[path] = bytes;
        // Each slash with something after it ends a parent folder: "a/b/c.txt" adds "a/" and
        // "a/b/". A slash at the very end is passed over, because an entry such as "lib/" is
        // already listed as itself.
        for (size_t slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
             slash = path.find('/', slash + 1))
            listed[path.substr(0, slash + 1)] = "";
    }
    return listed;
}

// The tree on disk below root, byte for byte.
Tree TreeOnDisk(const std::string& root)
{
    // ListTree marks folders with a trailing slash just as the payload does, so the result can be
    // compared with ListedTree by a plain ==.
    Tree tree;
    for (const std::string& path : rig::ListTree(root))
        tree[path] = path.back() == '/' ? std::string() : rig::ReadFile(root + "/" + path);
    return tree;
}

// inode and modification time of every file below root: what writing a file again changes.
std::map<std::string, std::string> Stamps(const std::string& root)
{
    // Stamps are only compared for equality, so the nanoseconds need no padding. Folders are left
    // out, since their time changes whenever an entry is added to them; lstat looks at a link
    // itself and not at its target.
    std::map<std::string, std::string> stamps;
    for (const std::string& path : rig::ListTree(root)) {
        struct stat info;
        if (path.back() != '/' && lstat((root + "/" + path).c_str(), &info) == 0)
            stamps[path] = std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                           std::to_string(info.st_mtim.tv_nsec);
    }
    return stamps;
}

// How many targets have their transferred items kept beside the store.
size_t RememberedItemFiles(rig::WizardSession& run)
{
    size_t count = 0;
    for (const std::string& name : rig::ListTree(run.ConfigHome() + "/korvane"))
        count += name.rfind("resume-", 0) == 0 ? 1 : 0;
    return count;
}

// Walks from the start page to the local folder page.
void ToLocalFolderPage(rig::WizardSession& run, bool licence, bool notes)
{
    // licence and notes say which optional pages the package brings; a wrong value makes one of
    // the waits fail. A failed ASSERT leaves only this helper, so the tests look at
    // HasFatalFailure() right after the call.
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    run.Shot("1-start");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    if (licence) {
        ASSERT_TRUE(run.WaitForPage("WizardPage_License")) << run.Describe();
        ASSERT_TRUE(run.Radio(kAccept));
        run.Shot("2-licence");
        ASSERT_TRUE(run.Click(rig::kNextButton));
    }
    if (notes) {
        ASSERT_TRUE(run.WaitForPage("WizardPage_IntroFile")) << run.Describe();
        run.Shot("3-notes");
        ASSERT_TRUE(run.Click(rig::kNextButton));
    }
    ASSERT_TRUE(run.WaitForPage("WizardPage_Local_Remote")) << run.Describe();
    ASSERT_TRUE(run.Radio(kHereMachine));
    run.Shot("4-local-or-remote");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
}

// From the local folder page (folder typed unless empty) to the review page. False (and the test
// skipped) when this build cannot check a local folder yet.
bool ToReviewPage(rig::WizardSession& run, const std::string& folder)
{
    // An empty folder leaves the field as it is. A continued installation needs this, because its
    // folder cannot be edited.
    if (!folder.empty() && !run.Set(kFolderField, folder))
        return false;
    run.Shot("5-local-folder");
    if (!run.Click(rig::kNextButton))
        return false;
    // After Next either the review page comes at once or a message does. The result of the wait is
    // dropped, since the page itself decides at the end.
    run.WaitFor([&] {
        const rig::AgentTop top = run.Top();
        return run.Page() == "WizardPage_Review" || (top.kind == "message" && top.visible);
    });
    if (Contains(run.Top().message, "does not exist."))
        run.AnswerMessage("does not exist.", "yes", "5-create-folder");
    // The create question is excluded this time: it may still be on top just after its answer and
    // would end the wait too early. Any other message ends the wait, and the function returns
    // false with that message still open, so that the caller's Describe() can show it.
    run.WaitFor([&] {
        const rig::AgentTop top = run.Top();
        return run.Page() == "WizardPage_Review" ||
               (top.kind == "message" && top.visible && !Contains(top.message, "does not exist."));
    });
    return run.Page() == "WizardPage_Review";
}

// A macro because GTEST_SKIP and FAIL return from the function they stand in: inside a helper they
// would leave only the helper, and the test would go on at the wrong page. The log tells a build
// without the check, which is skipped, from a real failure. The do/while makes it a single
// statement.
#define TO_REVIEW_OR_SKIP(run, folder)                                                                   \
    do {                                                                                                 \
        if (!ToReviewPage(run, folder)) {                                                                \
            if (Contains(run.InstallerLog(), "Step not available: CheckFtpAndFindUrl"))                  \
                GTEST_SKIP() << "this build cannot check a local folder yet";                            \
            FAIL() << run.Describe();                                                                    \
        }                                                                                                \
    } while (0)

// An install that was given up ends on this page too, so reaching it does not prove success; the
// tests go on to read its text or the disk.
bool WaitForDonePage(rig::WizardSession& run) { return run.WaitForPage("WizardPage_Done", 90000); }

} // namespace

// The longest way through the wizard: the package brings a licence, notes and a readme, so their
// pages and the readme box appear. Disk, log and store are checked after Finish(), because the
// temporary files go only when the driver ends.
TEST(LocalRoad, FreshInstallPageByPageToFinish)
{
    rig::WizardSession run("fresh-local");
    const Tree files = SmallTree();
    packer::PackageBuilder builder = RoadPackage(files);
    builder.fields.licence = {"LICENSE.txt", "Licence text."};
    builder.fields.notes = {"notes.txt", "Notes text."};
    builder.fields.readme = {"README.txt", std::string("Readme text \xc3\xa9\n")};
    builder.fields.noTextOnSideImage = false;
    builder.fields.images[1] = {true, rig::MakePng(164, 314, 60, 120, 200)};
    builder.fields.images[2] = {true, rig::MakePng(53, 53, 240, 150, 30)};
    // A folder name beyond Latin-1, typed: it reaches the disk and the store as its UTF-8 bytes.
    const std::string folder = run.Dir() + "/site-\xe2\x82\xac";
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, builder)));
    ToLocalFolderPage(run, true, true);
    if (HasFatalFailure())
        return;
    TO_REVIEW_OR_SKIP(run, folder);

    const std::string summary = run.Control(kSummary).value;
    EXPECT_EQ(summary, "Installation type:\n\tLocal install\n\nDestination Location:\n\t" + folder + "/app\n\n");
    EXPECT_EQ(run.Control(rig::kNextButton).label, "Install");
    run.Shot("6-review");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    // The small tree may be installed before the progress page could be seen: wait for the end.
    ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
    const std::string texts = run.ShownTexts();
    EXPECT_TRUE(Contains(texts, "This wizard has successfully completed all installation tasks.")) << texts;
    EXPECT_FALSE(run.Control(rig::kBackButton).enabled);
    EXPECT_FALSE(run.Control(rig::kCancelButton).enabled);
    // An id of 0 in what Control() returns means that the window has no such control.
    ASSERT_NE(run.Control(kReadmeBox).id, 0) << "a readme is offered";
    ASSERT_TRUE(run.Check(kReadmeBox, true));
    run.Shot("8-done");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    EXPECT_EQ(run.Finish(), 0) << run.Describe();

    // The tree on disk is the payload, byte for byte, and nothing else is left in the folder.
    EXPECT_EQ(TreeOnDisk(folder + "/app"), ListedTree(files));
    // Names relative to the chosen folder: "app/" itself and each payload entry with that prefix.
    // Because the sets must be equal, a leftover beside the package folder fails the test as well
    // as one inside it.
    std::set<std::string> everything{"app/"};
    for (const auto& entry : ListedTree(files))
        everything.insert("app/" + entry.first);
    EXPECT_EQ(rig::ListTree(folder), everything) << "the installer's own files are gone";
    const std::string log = run.InstallerLog();
    // "Wizard exited.\n" is 15 characters long and must be the very end of the log. substr throws
    // if the log is shorter than that.
    EXPECT_EQ(log.substr(log.size() - 15), "Wizard exited.\n") << log;
    const std::vector<rig::Remembered> remembered = rig::RememberedInstalls(run, builder);
    ASSERT_EQ(remembered.size(), 1u) << run.Registry();
    EXPECT_FALSE(remembered[0].remote);
    EXPECT_EQ(remembered[0].localDir, folder + "/");
    EXPECT_EQ(remembered[0].packageFolder, "app");
    EXPECT_EQ(remembered[0].stages, (std::array<bool, 4>{true, true, true, false})) << "installed";
    // The readme was opened from a private copy, which went when the driver ended.
    const std::vector<std::string> opened = run.Opened();
    ASSERT_EQ(opened.size(), 1u);
    // Only the start of the name is compared, since the rest is not known beforehand. The file
    // itself is gone by now; OpenedText still has the text it held.
    EXPECT_EQ(opened[0].rfind(run.Dir() + "/tmp/installer-readme-", 0), 0u) << opened[0];
    EXPECT_EQ(run.OpenedText(0), "Readme text \xc3\xa9\n");
    EXPECT_EQ(rig::ListTree(run.Dir() + "/tmp"), std::set<std::string>{}) << "nothing left in the temporary folder";
}

// Both answers start from the same state, each in a session of its own. The user's keep.txt lies
// beside the package folder and not in it, so it raises no question before the install, and it
// shows whether the roll-back removes more than the install made.
TEST(LocalRoad, CancelDuringTheInstallRollsBackOnYesAndGoesOnOnNo)
{
    // Enough small files that the install is still running when the test acts.
    const Tree files = ManyFiles(20000, 200);
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        rig::WizardSession run(yes ? "cancel-yes" : "cancel-no");
        const std::string folder = run.Dir() + "/site";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        rig::WriteFile(folder + "/keep.txt", "the user's own file\n");
        ASSERT_TRUE(run.Start(rig::WriteInstallation(run, RoadPackage(files))));
        ToLocalFolderPage(run, false, false);
        if (HasFatalFailure())
            return;
        TO_REVIEW_OR_SKIP(run, folder);
        ASSERT_TRUE(run.Click(rig::kNextButton));
        ASSERT_TRUE(run.WaitForPage("WizardPage_Actions")) << run.Describe();
        // While the job runs, the close box and Escape take Cancel's road: the question; No goes on.
        for (const bool closeBox : {true, false}) {
            ASSERT_TRUE(closeBox ? run.CloseBox() : run.Escape());
            ASSERT_TRUE(run.AnswerMessage("Installation is not complete.", "no")) << run.Describe();
            // The answered question has to be gone before the next way of closing is tried, or
            // that would meet the old box.
            ASSERT_TRUE(run.WaitForTop("wizard")) << run.Describe();
        }
        EXPECT_EQ(run.Page(), "WizardPage_Actions") << "the job still runs (the payload is large enough)";
        run.Shot("7-progress");
        ASSERT_TRUE(run.Click(rig::kCancelButton));
        ASSERT_TRUE(run.AnswerMessage("Installation is not complete.", yes ? "yes" : "no", "cancel-question"))
            << run.Describe();
        if (yes) {
            // After Yes the wizard ends without a click on Finish. The wait is given a longer
            // limit, as thousands of files may have to be deleted first.
            EXPECT_EQ(run.Finish(60000), 0) << run.Describe();
            // The set holds keep.txt alone, so the "app/" folder itself must be gone and not only
            // the files in it.
            EXPECT_EQ(rig::ListTree(folder), std::set<std::string>{"keep.txt"}) << "the folder as it was";
            EXPECT_EQ(rig::ReadFile(folder + "/keep.txt"), "the user's own file\n");
            EXPECT_TRUE(run.Registry().find("local_dir") == std::string::npos) << "nothing remembered";
        } else {
            ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
            EXPECT_TRUE(Contains(run.ShownTexts(), "successfully completed")) << run.Describe();
            ASSERT_TRUE(run.Click(rig::kNextButton));
            EXPECT_EQ(run.Finish(), 0) << run.Describe();
            EXPECT_EQ(TreeOnDisk(folder + "/app"), ListedTree(files));
            EXPECT_EQ(rig::ReadFile(folder + "/keep.txt"), "the user's own file\n");
        }
    }
}

// The install is stopped part of the way in one folder and then done in another, so the first
// folder holds files of an install that was never completed. The question is about those alone:
// the second folder must be complete after either answer.
TEST(LocalRoad, BackFromTheInstallAndAnotherFolderAsksWhetherToDeleteTheFirstFolderFiles)
{
    Tree files = ManyFiles(200, 200);
    // The name sorts after all the "part" names, so RoadPackage adds it last. While it is held,
    // files from before it are already in the first folder.
    files["zz/held.php"] = "<?php // written last\n";
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        rig::WizardSession run(yes ? "settings-changed-yes" : "settings-changed-no");
        // Made before Start(), so that the hold is in place when the driver begins. Being declared
        // after run, it is also destroyed before the session it refers to.
        rig::FileHold hold(run, "held.php");  // the install stands there until Back was pressed
        const std::string first = run.Dir() + "/first";
        const std::string second = run.Dir() + "/second";
        ASSERT_TRUE(run.Start(rig::WriteInstallation(run, RoadPackage(files))));
        ToLocalFolderPage(run, false, false);
        if (HasFatalFailure())
            return;
        TO_REVIEW_OR_SKIP(run, first);
        ASSERT_TRUE(run.Click(rig::kNextButton));
        ASSERT_TRUE(run.WaitForPage("WizardPage_Actions")) << run.Describe();
        ASSERT_TRUE(hold.WaitUntilHeld(60000)) << run.Describe();
        // Makes sure there is something to delete; otherwise the Yes case would pass on a folder
        // that had been empty all along.
        ASSERT_EQ(rig::ListTree(first + "/app").count("part0/file0.php"), 1u)
            << "part of the install is in the first folder";
        // Back stops the install and skips the review page.
        ASSERT_TRUE(run.Click(rig::kBackButton));
        // Released only after the click on Back: the other way round, the install could finish
        // before Back arrives.
        hold.Release();
        ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
        EXPECT_EQ(run.Control(rig::kNextButton).label, "&Next >");
        TO_REVIEW_OR_SKIP(run, second);
        ASSERT_TRUE(run.Click(rig::kNextButton));
        ASSERT_TRUE(run.WaitForTop("message", 60000,
                                   "Settings changed.\nDelete installation files created with previous settings?"))
            << run.Describe();
        EXPECT_EQ(run.Top().title, "Road App");
        run.Shot("settings-changed");
        ASSERT_TRUE(run.Answer(yes ? "yes" : "no"));
        ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
        ASSERT_TRUE(run.Click(rig::kNextButton));
        EXPECT_EQ(run.Finish(), 0) << run.Describe();
        EXPECT_EQ(TreeOnDisk(second + "/app"), ListedTree(files));
        // Files only, so that No can be checked by a file that stays. The Yes case asks for more,
        // since no folder may stay either, and uses this set just for its failure text.
        std::set<std::string> leftFiles;
        for (const std::string& path : rig::ListTree(first))
            if (path.back() != '/')
                leftFiles.insert(path);
        if (yes)
            EXPECT_TRUE(rig::ListTree(first).empty())
                << "nothing stays in the first folder, " << leftFiles.size() << " files left";
        else
            EXPECT_TRUE(leftFiles.count("app/part0/file0.php")) << "No keeps them";
        for (const std::string& path : leftFiles)
            EXPECT_EQ(path.find("qtz-work-dir"), std::string::npos) << "no utility script left behind: " << path;
    }
}

// Three runs of the same setup in one session, so that they share the configuration folder where
// installations are remembered: the first fails part of the way, the second continues it, the
// third forgets it.
TEST(LocalRoad, ALaterRunContinuesTheRememberedInstallationOrForgetsIt)
{
    rig::WizardSession run("continue");
    const Tree files = SmallTree();
    packer::PackageBuilder builder = RoadPackage(files);
    builder.AddConfigFile("app/index.php", "644");  // so that an installed one is still offered
    const std::string setup = rig::WriteInstallation(run, builder);
    const std::string folder = run.Dir() + "/site";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/app").c_str(), 0755), 0);
    // With a file at app/lib the payload's lib/util.php cannot be written, while files outside
    // lib/ can. That leaves a partly finished installation for the second run.
    rig::WriteFile(folder + "/app/lib", "a file where the payload has a folder");

    // The first run is asked about the file of the user's, fails on it and is given up.
    ASSERT_TRUE(run.Start(setup));
    ToLocalFolderPage(run, false, false);
    if (HasFatalFailure())
        return;
    // Done by hand instead of with TO_REVIEW_OR_SKIP: the question about existing files is a
    // message that ToReviewPage does not answer and would report as a failure.
    ASSERT_TRUE(run.Set(kFolderField, folder));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.AnswerMessage("'" + folder + "/app' on this computer already holds files.", "yes"))
        << run.Describe();
    ASSERT_TRUE(run.WaitForPage("WizardPage_Review")) << run.Describe();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForTop("dialog", 60000)) << run.Describe();
    EXPECT_EQ(run.Top().className, "CErrorDlg");
    run.Shot("first-run-error");
    ASSERT_EQ(run.Control(kSendBox).value, "1") << "the report is offered, ticked";
    // Escape is Cancel: the install is given up, and the ticked report goes (the contact details
    // first, where Cancel sends nothing after all).
    ASSERT_TRUE(run.Escape());
    ASSERT_TRUE(run.WaitForTop("dialog", 20000, "Contact Details")) << run.Describe();
    ASSERT_TRUE(run.Click(kContactCancel));
    ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
    EXPECT_TRUE(Contains(run.ShownTexts(), "A problem occured during installation.")) << run.Describe();
    EXPECT_FALSE(Contains(run.InstallerLog(), "Error report to")) << "no report after the contact details' Cancel";
    // The tidy ran before the done page: no utility script is left in the folder.
    for (const std::string& path : rig::ListTree(folder))
        EXPECT_EQ(path.find("qtz-work-dir"), std::string::npos) << path;
    // The state is saved as the done page shows, before Finish.
    ASSERT_EQ(rig::RememberedInstalls(run, builder).size(), 1u) << run.Registry();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_EQ(run.Finish(), 0) << run.Describe();
    unlink((folder + "/app/lib").c_str());
    // The files the first run finished stay as they are, except one the user changes meanwhile.
    std::set<std::string> finished;
    // A file counts as finished when its bytes equal the payload's, so one that was only partly
    // written is not expected to be left alone later.
    const Tree firstRun = TreeOnDisk(folder + "/app");
    for (const auto& [path, bytes] : files)
        if (path.back() != '/' && firstRun.count(path) && firstRun.at(path) == bytes)
            finished.insert(path);
    EXPECT_EQ(RememberedItemFiles(run), 1u) << "what the first run made is remembered for the next";
    // index.php must be among them because it is the one changed next, and a second file is needed
    // to show that unchanged ones are not written again.
    ASSERT_TRUE(finished.count("index.php") && finished.size() >= 2) << ::testing::PrintToString(finished);
    ASSERT_FALSE(finished.count("lib/util.php"));
    rig::WriteFile(folder + "/app/index.php", "<?php echo 'changed by the user';\n");
    // Taken after the user's change, so the stamp of index.php is that of the changed file; a
    // different one later means that the second run wrote it.
    const std::map<std::string, std::string> before = Stamps(folder + "/app");

    // The second run offers it with its stage and continues it to the end.
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return Contains(run.Control(kList).value, "1.0 (not uploaded)"); }))
        << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return Contains(run.Control(kList).value, "/site/app|"); }))
        << run.Control(kList).value;
    // Only the first 12 characters and, above, the end of the path are compared, so the check also
    // holds when a long path is shortened in the middle.
    EXPECT_EQ(run.Control(kList).value.rfind("Local Install|" + folder.substr(0, 12), 0), 0u)
        << run.Control(kList).value;
    run.Shot("second-run-start");
    ASSERT_TRUE(run.Radio(kContinue));
    ASSERT_TRUE(run.Ok("select 10001 0"));
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(rig::kNextButton).enabled; }));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Install_Loc")) << run.Describe();
    EXPECT_FALSE(run.Control(kFolderField).editable);
    EXPECT_EQ(run.Control(kFolderField).value, folder + "/");
    TO_REVIEW_OR_SKIP(run, "");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
    ASSERT_TRUE(run.Check(10074, false));  // no configuration tool after this run
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_EQ(run.Finish(), 0) << run.Describe();
    EXPECT_EQ(TreeOnDisk(folder + "/app"), ListedTree(files));
    EXPECT_EQ(RememberedItemFiles(run), 0u) << "nothing is left to continue";
    // Only what was missing or changed was written.
    const std::map<std::string, std::string> after = Stamps(folder + "/app");
    // The comparison of the trees cannot tell a file left alone from one written again with the
    // same bytes; the stamps can, since writing changes the time or the inode.
    for (const std::string& path : finished) {
        if (path == "index.php")
            EXPECT_NE(after.at(path), before.at(path)) << "the changed file is written again";
        else
            EXPECT_EQ(after.at(path), before.at(path)) << path << " is not written again";
    }

    // The third run offers the installed one; Delete forgets it.
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForPage("WizardPage_Intro")) << run.Describe();
    ASSERT_TRUE(run.WaitFor([&] { return Contains(run.Control(kList).value, "1.0 (installed)"); })) << run.Describe();
    ASSERT_TRUE(run.Ok("select 10001 0"));
    // The key acts on the selected row, so the row is selected first. It was the only one, hence
    // the list has to become empty.
    ASSERT_TRUE(run.Ok("listkey 10001 " + std::to_string(kDeleteKey)));
    ASSERT_TRUE(run.WaitFor([&] { return run.Control(kList).value.empty(); })) << run.Describe();
    EXPECT_TRUE(rig::RememberedGroups(run, builder).empty());
    EXPECT_TRUE(rig::CancelWizard(run.Agent()));
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(TreeOnDisk(folder + "/app"), ListedTree(files)) << "forgetting leaves the files alone";
}

namespace {

// Appends each posted field as its name, its length in bytes and its value. The length lets a
// value contain line breaks, as a log does. In the raw string "\n" stays as typed, for PHP to turn
// into a line break.
const char* const kMailer = R"PHP(<?php
$out = '';
foreach ($_POST as $k => $v) { $out .= $k . "\n" . strlen($v) . "\n" . $v . "\n"; }
file_put_contents(__DIR__ . '/received.txt', $out, FILE_APPEND);
echo 'OK';
)PHP";

// Reads what kMailer wrote. For "tel\n5\n+44 1\n" nameEnd is 3 and lengthEnd 5, the value is the 5
// bytes from position 6, and at moves on to 5 + 1 + 5 + 1 = 12, the end. Text that breaks off
// before a length ends the loop, and a name that comes twice keeps its last value.
std::map<std::string, std::string> ReceivedFields(const std::string& text)
{
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nameEnd = text.find('\n', at);
        const size_t lengthEnd = text.find('\n', nameEnd + 1);
        if (nameEnd == std::string::npos || lengthEnd == std::string::npos)
            break;
        const size_t length = std::stoul(text.substr(nameEnd + 1, lengthEnd - nameEnd - 1));
        fields[text.substr(at, nameEnd - at)] = text.substr(lengthEnd + 1, length);
        at = lengthEnd + 1 + length + 1;
    }
    return fields;
}

// Shows whether a file was written again: a replaced file differs in its inode, one written in
// place in its time. An inode of 0 stands for a file that could not be found.
struct FileStamp {
    ino_t inode = 0;
    long long modified = 0;
};

FileStamp StampOf(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return FileStamp();
    // Seconds and nanoseconds in one number: about 1.7e9 seconds times 1e9 is 1.7e18, well within
    // the 9.2e18 that a long long can hold.
    return FileStamp{info.st_ino, static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

// Small files first (they fit), then files that fill the disk.
Tree FillingTree()
{
    // The small files take 20,000 bytes and the four big ones 1,638,400. The tests need a disk
    // that holds all of these alone, but not together with the filler's 1,331,200 bytes.
    Tree tree;
    for (int i = 0; i < 10; ++i)
        tree["small/s" + std::to_string(i) + ".txt"] = std::string(2000, static_cast<char>('a' + i));
    for (int i = 0; i < 4; ++i) {
        std::string big;
        unsigned state = 12345u + i;
        for (int b = 0; b < 400 * 1024; ++b) {
            // A linear congruential generator; unsigned arithmetic wraps by definition. The top
            // byte is taken because the low bits repeat after a few steps. Each file starts from
            // its own seed, so the contents differ and hardly compress.
            state = state * 1103515245u + 12345u;
            big.push_back(static_cast<char>(state >> 24));
        }
        tree["zbig/b" + std::to_string(i) + ".bin"] = big;
    }
    return tree;
}

} // namespace

// The install fails on a full disk, space is freed, and Retry completes it while the report goes
// to a local PHP server. The test shows that retry and report run side by side, and that files
// finished before the failure are not written again.
TEST(LocalRoad, AFullDiskShowsTheErrorDialogAndRetryAfterFreeingSpaceCompletes)
{
    rig::WizardSession run("full-disk");
    const std::string disk = run.Dir() + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    // The disk, like the report URL below, has to be set up before Start(), so that the driver has
    // both from its beginning.
    if (!run.UseSmallDisk(disk, 2))
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    rig::PhpFixture php;
    php.AddFile("mailer.php", kMailer);
    ASSERT_TRUE(php.Start()) << php.ServerOutput();
    run.AddEnvironment("DRIVER_ERROR_REPORT_URL=" + php.Url() + "mailer.php");
    const Tree files = FillingTree();
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, RoadPackage(files, "Disk App"))));
    // The small disk holds a file of the user's that takes most of it.
    const std::string filler = run.SeenPath(disk + "/filler");
    rig::WriteFile(filler, std::string(1300 * 1024, 'f'));
    ASSERT_EQ(rig::ReadFile(filler).size(), 1300u * 1024u) << "the test sees the driver's disk";

    ToLocalFolderPage(run, false, false);
    if (HasFatalFailure())
        return;
    TO_REVIEW_OR_SKIP(run, disk + "/site");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForTop("dialog", 60000)) << run.Describe();
    rig::AgentTop error = run.Top();
    EXPECT_EQ(error.className, "CErrorDlg");
    EXPECT_EQ(error.title, "Disk App");
    const std::string shown = run.ShownTexts();
    EXPECT_TRUE(Contains(shown, "No space left on device")) << shown;
    EXPECT_TRUE(Contains(shown, "Would you like to send a log of this setup procedure")) << shown;
    EXPECT_EQ(run.Control(kRetry).label, "Retry");
    EXPECT_EQ(run.Control(kSendBox).value, "1");
    EXPECT_NE(run.Control(kViewLog).id, 0);
    EXPECT_NE(run.Control(kErrorCancel).id, 0);
    run.Shot("error-dialog");
    // Kept for the comparison after the retry. An inode of 0 would mean that not even the first
    // small file was written.
    const FileStamp before = StampOf(run.SeenPath(disk + "/site/app/small/s0.txt"));
    ASSERT_NE(before.inode, 0u) << "the small files went in before the disk was full";

    // Space is freed; Retry retries at once, and the ticked report asks for contact details while
    // the retry runs.
    unlink(filler.c_str());
    ASSERT_TRUE(run.Click(kRetry));
    ASSERT_TRUE(run.WaitForTop("dialog", 20000, "Contact Details")) << run.Describe();
    EXPECT_EQ(run.Top().className, "CContactDetailsDlg");
    // (The work folder is still there: the tidy waits for the report.)
    const auto payloadWritten = [&] {
        // Reads the tree afresh at each poll while the driver still writes; a file that is only
        // partly written counts as not there yet. Extra entries are allowed here because the work
        // folder still exists, and the exact comparison follows after the done page.
        const Tree onDisk = TreeOnDisk(run.SeenPath(disk + "/site/app"));
        for (const auto& [path, bytes] : ListedTree(files))
            if (onDisk.count(path) == 0 || onDisk.at(path) != bytes)
                return false;
        return true;
    };
    EXPECT_TRUE(run.WaitFor(payloadWritten, 60000)) << "the tree is complete while the contact details are asked for";
    // The dialog is still open although the tree is complete, so the retry did not wait for it.
    EXPECT_EQ(run.Top().className, "CContactDetailsDlg");
    // The blanks and tabs around the entries are there on purpose: the report must have them
    // trimmed, while the blank inside "+44 1" stays.
    ASSERT_TRUE(run.Set(kContactName, "  Ann Example  "));
    ASSERT_TRUE(run.Set(kContactEmail, "ann@example.org"));
    ASSERT_TRUE(run.Set(kContactPhone, "\t+44 1\t"));
    run.Shot("contact-details");
    ASSERT_TRUE(run.Click(kSend));
    ASSERT_TRUE(run.AnswerMessage("The report was sent successfully.", "ok", "report-sent")) << run.Describe();
    ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
    EXPECT_TRUE(Contains(run.ShownTexts(), "successfully completed")) << run.Describe();
    const FileStamp after = StampOf(run.SeenPath(disk + "/site/app/small/s0.txt"));
    EXPECT_EQ(after.inode, before.inode) << "the retry wrote only what was missing";
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_EQ(TreeOnDisk(run.SeenPath(disk + "/site/app")), ListedTree(files));
    ASSERT_TRUE(run.Click(rig::kNextButton));
    EXPECT_EQ(run.Finish(), 0) << run.Describe();

    const std::map<std::string, std::string> report = ReceivedFields(rig::ReadFile(php.DocRoot() + "/received.txt"));
    ASSERT_FALSE(report.empty()) << php.RequestLog();
    EXPECT_EQ(report.at("name"), "Ann Example");
    EXPECT_EQ(report.at("email"), "ann@example.org");
    EXPECT_EQ(report.at("tel"), "+44 1");
    EXPECT_TRUE(Contains(report.at("msg"), "No space left on device")) << report.at("msg");
    EXPECT_FALSE(Contains(report.at("msg"), "Would you like to send")) << "the event's text, not the question";
    EXPECT_TRUE(Contains(report.at("log"), "Package name:\t\tDisk App")) << report.at("log");
    EXPECT_EQ(report.at("package-name"), "Disk App");
}

// The server gives no answer, so Cancel has to end the sending. The filler stays on the disk, so
// the retry fails again and brings back the error dialog, from which the install is given up.
TEST(LocalRoad, AReportThatTakesTooLongCanBeCancelled)
{
    rig::WizardSession run("report-cancelled");
    const std::string disk = run.Dir() + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (!run.UseSmallDisk(disk, 2))
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    rig::PhpFixture php;
    ASSERT_TRUE(php.Start()) << php.ServerOutput();
    run.AddEnvironment("DRIVER_ERROR_REPORT_URL=" + php.Url() + "__never");  // never answers
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, RoadPackage(FillingTree(), "Disk App"))));
    rig::WriteFile(run.SeenPath(disk + "/filler"), std::string(1300 * 1024, 'f'));
    ToLocalFolderPage(run, false, false);
    if (HasFatalFailure())
        return;
    TO_REVIEW_OR_SKIP(run, disk + "/site");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForTop("dialog", 60000)) << run.Describe();
    ASSERT_TRUE(run.Click(kRetry));
    ASSERT_TRUE(run.WaitForTop("dialog", 20000, "Contact Details")) << run.Describe();
    ASSERT_TRUE(run.Click(kSend));
    // The report goes off the main thread: the busy box shows and the wizard still answers.
    ASSERT_TRUE(run.WaitForTop("dialog", 20000, "Sending the error report...")) << run.Describe();
    run.Shot("sending");
    EXPECT_TRUE(run.Ok("ping"));
    ASSERT_TRUE(run.Click(rig::kCancelButton));
    // Cancelled: no failure box; the retry that was asked for goes on (and fails again here).
    ASSERT_TRUE(run.WaitFor([&] {
        const rig::AgentTop top = run.Top();
        return top.kind == "message" || (top.className == "CErrorDlg" && top.visible);
    }, 30000)) << run.Describe();
    EXPECT_EQ(run.Top().className, "CErrorDlg") << run.Describe();
    ASSERT_TRUE(run.Click(kErrorCancel));
    ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
    ASSERT_TRUE(run.Click(rig::kNextButton));
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    EXPECT_TRUE(Contains(run.InstallerLog(), "not delivered\n")) << run.InstallerLog();
}

// No report URL is set here and the sending fails. The failure box leads to the log's folder, the
// error dialog comes back without the offer of a report, and giving up still ends on the done
// page, with the installation remembered.
TEST(LocalRoad, AFullDiskWithNoReportEndpointShowsTheFailureBoxAndGivingUpEndsOnTheDonePage)
{
    rig::WizardSession run("full-disk-no-endpoint");
    const std::string disk = run.Dir() + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (!run.UseSmallDisk(disk, 2))
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    const Tree files = FillingTree();
    ASSERT_TRUE(run.Start(rig::WriteInstallation(run, RoadPackage(files, "Disk App"))));
    rig::WriteFile(run.SeenPath(disk + "/filler"), std::string(1300 * 1024, 'f'));
    ToLocalFolderPage(run, false, false);
    if (HasFatalFailure())
        return;
    TO_REVIEW_OR_SKIP(run, disk + "/site");
    ASSERT_TRUE(run.Click(rig::kNextButton));
    ASSERT_TRUE(run.WaitForTop("dialog", 60000)) << run.Describe();
    ASSERT_TRUE(run.Click(kRetry));
    ASSERT_TRUE(run.WaitForTop("dialog", 20000, "Contact Details")) << run.Describe();
    ASSERT_TRUE(run.Click(kSend));
    ASSERT_TRUE(run.WaitForTop("message", 60000, "There was a problem sending the error report to:")) << run.Describe();
    const rig::AgentTop failure = run.Top();
    EXPECT_TRUE(Contains(failure.message, "There was a problem sending the error report to:\n"
                                          "http://127.0.0.1:9/mailer.php\n\nThis application will now open the file "
                                          "manager to show the folder\ncontaining the log file "
                                          "'KorvaneInstallerLog_"))
        << failure.message;
    run.Shot("report-failed");
    ASSERT_TRUE(run.Answer("ok"));
    // The folder is opened only after the box was answered, so the list is polled. Stopping on an
    // empty list also keeps back() from being called on one.
    ASSERT_TRUE(run.WaitFor([&] { return !run.Opened().empty(); }));
    EXPECT_EQ(run.Opened().back(), run.DriverFolder() + "/../") << "the log's folder is shown";

    // The retry fails again (nothing was freed): no second offer of the report; the close box
    // gives the install up without sending anything.
    ASSERT_TRUE(run.WaitForTop("dialog", 60000)) << run.Describe();
    EXPECT_EQ(run.Top().className, "CErrorDlg");
    EXPECT_EQ(run.Control(kSendBox).id, 0) << "offered once per run";
    EXPECT_EQ(run.Control(kViewLog).id, 0);
    EXPECT_FALSE(Contains(run.ShownTexts(), "Would you like to send"));
    ASSERT_TRUE(run.CloseBox());
    ASSERT_TRUE(WaitForDonePage(run)) << run.Describe();
    EXPECT_TRUE(Contains(run.ShownTexts(), "A problem occured during installation.\n\nYou may run this installer again "
                                           "to complete the tasks."))
        << run.Describe();
    EXPECT_EQ(run.Control(kReadmeBox).id, 0);
    EXPECT_EQ(run.Control(10074).id, 0);
    run.Shot("aborted-done");
    ASSERT_TRUE(run.CloseBox());  // the close box on the done page is Finish
    EXPECT_EQ(run.Finish(), 0) << run.Describe();
    const std::vector<rig::Remembered> remembered =
        rig::RememberedInstalls(run, RoadPackage(files, "Disk App"));
    ASSERT_EQ(remembered.size(), 1u) << run.Registry();
    // Not one stage counts as reached, although the small files are on the disk; a complete
    // install sets the first three.
    EXPECT_EQ(remembered[0].stages, (std::array<bool, 4>{false, false, false, false})) << "not uploaded";
    // "delivered\n" is also the end of "not delivered\n", so finding it does not prove a delivery.
    // The check fails only when the first text is there without the second.
    EXPECT_FALSE(Contains(run.InstallerLog(), "delivered\n") && !Contains(run.InstallerLog(), "not delivered\n"));
}

int main(int argc, char** argv)
{
    // Set before the first test makes a folder. The driver inherits it as a child process, so file
    // modes do not depend on the shell that starts the tests.
    umask(022);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
