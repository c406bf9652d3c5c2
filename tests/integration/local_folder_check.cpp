// The check job (job 2) for a local target: the package, work and tmp folders below the local
// folder and the two scripts in the work folder, or the failure text for a folder that is
// missing, read-only (also for root: a read-only mount) or has something else in the way.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/context/installer_context.h"
#include "package/installer_log.h"
#include "engine/threads/install_thread_list.h"
#include "package/text_bytes.h"
#include "tests/rig/namespace.h"
#include "tests/rig/remote_rig.h"

namespace {

// Each text ends in a line break, and the tests append the system's wording of the error, e.g. "No
// such file or directory". The whole line is compared, so the spelling here has to match the job's
// text letter for letter.
const char* kPackageFolderError = "The following error occured while trying to create the package folder:\n";
const char* kWorkFolderError = "The following error occured while trying to create a temporary directory:\n";

// One local target with its own context and report list. Make has to come before Run, which
// dereferences the context. The folder is left to the test to create, because one case needs it
// missing.
struct LocalRig {
    // Declared first because the initializer of folder reads contextRig.dir, and members are set
    // up in the order of declaration.
    rig::ContextRig contextRig{"local-check"};
    rig::JobReports reports;
    std::string folder = contextRig.dir + "/www";

    CInstallerContext& Make()
    {
        CInstallerContext& context = contextRig.Make(rig::UtilityScriptPackage());
        context.SetRemote(false);
        context.SetLocalDir(BytesToWx(folder));
        context.SetPackageFolderName(wxT("shop"));
        context.SetWorkFolderName(wxT("qtz-work-dir-1"));
        context.SetProgressSink(&reports);
        return context;
    }
    // False when the job does not start or is still running after about 30 seconds (3000 waits of
    // 10 ms), so a stuck job fails the test and does not hang it.
    bool Run()
    {
        CInstallerContext& context = *contextRig.context;
        if (!context.StartFtpCheck(&reports))
            return false;
        for (int i = 0; i < 3000 && context.GetThreadList().RunningCount() > 0; ++i)
            usleep(10000);
        return context.GetThreadList().RunningCount() == 0;
    }
    // This body runs before the members are destroyed, so the threads are stopped while reports,
    // to which the context was given a pointer, still exists. Without a call to Make there is no
    // context to stop.
    ~LocalRig()
    {
        if (contextRig.context)
            contextRig.context->StopAllThreads();
    }
};

// lstat does not follow a link, so a link to a folder counts as no folder here, just like a
// missing path.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(LocalFolderCheck, WritableFolderGetsTheFoldersAndScripts)
{
    LocalRig local;
    ::mkdir(local.folder.c_str(), 0755);
    CInstallerContext& context = local.Make();
    for (int run = 0; run < 2; ++run) {  // a second run finds everything in place
        SCOPED_TRACE(run);
        // Without this the second run's lines would join those of the first, and the comparison
        // with one run's five lines would fail.
        local.reports.Clear();
        ASSERT_TRUE(local.Run());
        EXPECT_EQ((std::vector<std::string>{"check-step 81", "check-step 82", "check-step 83", "files-uploaded",
                                            "check-result false"}),
                  local.reports.Lines());
    }
    const std::string work = local.folder + "/shop/qtz-work-dir-1";
    EXPECT_TRUE(IsFolder(work + "/tmp"));
    EXPECT_FALSE(IsFolder(work + "/modetestdir"));
    EXPECT_EQ(rig::RigScript("ping.php"), rig::ReadFile(work + "/ping.php"));
    // Written locally as text: up to the script's first zero byte.
    EXPECT_EQ("<?php // loader controller\n", rig::ReadFile(work + "/loader-controller.php"));
    // An item marked with * is temporary. Both lists are read after two runs, so they also show
    // that the second run does not add the same items again.
    std::vector<std::string> folders, files;
    for (const CreatedItem& item : context.GetCreatedFolders())
        folders.push_back(WxToBytes(item.path) + (item.temporary ? "*" : ""));
    for (const CreatedItem& item : context.GetCreatedFiles())
        files.push_back(WxToBytes(item.path) + (item.temporary ? "*" : ""));
    // Of the folders only the package folder is permanent; the work folder and the one inside it
    // are temporary. Parents are listed before their children.
    EXPECT_EQ((std::vector<std::string>{"shop", "shop/qtz-work-dir-1*", "shop/qtz-work-dir-1/tmp*"}), folders);
    EXPECT_EQ((std::vector<std::string>{"shop/qtz-work-dir-1/ping.php*", "shop/qtz-work-dir-1/loader-controller.php*"}),
              files);
    EXPECT_TRUE(context.GetCheckFlag(kCheckTmpFolderPending));
}

TEST(LocalFolderCheck, FailuresGiveTheirText)
{
    struct Case {
        const char* name;
        std::function<void(LocalRig&)> arrange;
        std::string text;
    };
    // The first case arranges nothing, so the local folder does not exist and making the package
    // folder in it fails with ENOENT: the check does not create the local folder.
    const std::vector<Case> cases = {
        {"missing folder", [](LocalRig&) {}, std::string(kPackageFolderError) + "No such file or directory"},
        {"a link where the package folder goes",
         [](LocalRig& l) {
             ::mkdir(l.folder.c_str(), 0755);
             ::mkdir((l.contextRig.dir + "/elsewhere").c_str(), 0755);
             // The link leads to a real folder, which a check that follows links would accept as
             // the package folder.
             symlink((l.contextRig.dir + "/elsewhere").c_str(), (l.folder + "/shop").c_str());
         },
         std::string(kPackageFolderError) + "Not a directory"},
        {"a file where the work folder goes",
         [](LocalRig& l) {
             ::mkdir(l.folder.c_str(), 0755);
             ::mkdir((l.folder + "/shop").c_str(), 0755);
             rig::WriteFile(l.folder + "/shop/qtz-work-dir-1", "x");
             // Without the flag this file would end the check as CAPS:CLASH, before the attempt to
             // make the work folder that this case is about.
             l.contextRig.context->SetCheckFlag(kCheckClashAccepted, true);  // a file of the user's: asked first
         },
         std::string(kWorkFolderError) + "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalRig local;
        // Make comes before arrange because the last case sets a flag on the context.
        local.Make();
        c.arrange(local);
        ASSERT_TRUE(local.Run());
        // One step line and then the failure: the job ends at the first folder it cannot make, and
        // steps 82 and 83 are not reported.
        EXPECT_EQ((std::vector<std::string>{"check-step 81", "check-failed 0 0 " + c.text}), local.reports.Lines());
        // Nothing was made through the link.
        EXPECT_FALSE(IsFolder(local.contextRig.dir + "/elsewhere/qtz-work-dir-1"));
    }
}

// A package folder that holds files no record of this target names holds the user's: the check
// asks (as for an occupied server) before it writes anything. Folders alone, files the journal
// names for this target and a Yes given to the question let it go on.
TEST(LocalFolderCheck, FilesOfTheUsersInThePackageFolderAreAClashBeforeAnythingIsWritten)
{
    // The empty name stands for the local folder itself. Each parent comes before its child, since
    // mkdir makes one level at a time.
    auto putUsersFiles = [](LocalRig& l) {
        for (const char* folder : {"", "/shop", "/shop/config", "/shop/bin"})
            ::mkdir((l.folder + folder).c_str(), 0755);
        rig::WriteFile(l.folder + "/shop/index.php", "<?php // the user's own");
        rig::WriteFile(l.folder + "/shop/config/settings.php", "<?php $password = 'users-secret';");
        rig::WriteFile(l.folder + "/shop/bin/run.sh", "#!/bin/sh\n");
    };
    struct Case {
        const char* name;
        std::function<void(LocalRig&, CInstallerContext&)> arrange;
        bool clash;
    };
    const std::vector<Case> cases = {
        {"the user's files", [&](LocalRig& l, CInstallerContext&) { putUsersFiles(l); }, true},
        {"only a file deep inside", [](LocalRig& l, CInstallerContext&) {
             // The only file lies three folders down, so a look at the top of the package folder
             // alone would miss it.
             for (const char* folder : {"", "/shop", "/shop/a", "/shop/a/b"})
                 ::mkdir((l.folder + folder).c_str(), 0755);
             rig::WriteFile(l.folder + "/shop/a/b/notes.txt", "mine");
         }, true},
        {"no package folder name: a file in the folder itself", [](LocalRig& l, CInstallerContext& context) {
             ::mkdir(l.folder.c_str(), 0755);
             rig::WriteFile(l.folder + "/index.html", "<html></html>");
             // With an empty name the local folder itself takes the part of the package folder, so
             // index.html lies directly in it.
             context.SetPackageFolderName(wxString());
         }, true},
        {"empty folders only", [](LocalRig& l, CInstallerContext&) {
             for (const char* folder : {"", "/shop", "/shop/config"})
                 ::mkdir((l.folder + folder).c_str(), 0755);
         }, false},
        {"files the journal names for this target", [&](LocalRig& l, CInstallerContext& context) {
             putUsersFiles(l);
             // The records are filed under the target that the context builds from its current
             // settings, so this has to follow Make.
             const InstallTarget target = context.MakeTarget();
             for (const char* name : {"/shop/index.php", "/shop/config/settings.php", "/shop/bin/run.sh"})
                 context.GetLog().AddJournalRecord(kJournalLocal, kJournalFile, BytesToWx(l.folder + name), target, 1);
         }, false},
        {"the question answered Yes", [&](LocalRig& l, CInstallerContext& context) {
             putUsersFiles(l);
             context.SetCheckFlag(kCheckClashAccepted, true);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalRig local;
        CInstallerContext& context = local.Make();
        c.arrange(local, context);
        // Taken after arrange, so it holds the case's own files, and a difference after the run is
        // something the check wrote.
        const std::set<std::string> before = rig::ListTree(local.folder);
        ASSERT_TRUE(local.Run());
        if (c.clash) {
            // Not even step 81 is reported: the question comes before the first step.
            EXPECT_EQ((std::vector<std::string>{"check-failed 0 0 CAPS:CLASH"}), local.reports.Lines());
            EXPECT_EQ(before, rig::ListTree(local.folder)) << "nothing written";
            EXPECT_TRUE(context.HasTargetClash());
            EXPECT_TRUE(context.GetCreatedFolders().empty());
            const std::string log = rig::ReadFile(WxToBytes(context.GetLogPath()));
            EXPECT_NE(std::string::npos, log.find("Install target clash. Prompting whether to continue.\n")) << log;
        } else {
            EXPECT_EQ("check-result false", local.reports.Lines().back());
            EXPECT_FALSE(context.HasTargetClash());
        }
    }
}

// A folder the user may not write to. Root may write anywhere, so the folder is a read-only
// mount in a mount namespace of this test's own.
TEST(LocalFolderCheck, ReadOnlyFolderFailsWithItsText)
{
    // Outside the namespace this run only hands over to RerunInNamespace; the mount and the checks
    // below are for the run in which InNamespace() is true.
    if (!rig::InNamespace()) {
        rig::RerunInNamespace({"--mount"});
        return;
    }
    LocalRig local;
    ::mkdir(local.folder.c_str(), 0755);
    std::string why;
    // The mount goes over the folder made above, which has to exist as its mount point. It has to
    // be in place before Run, so that making the package folder fails with EROFS.
    ASSERT_TRUE(rig::MountReadOnlyTmpfs(local.folder, &why)) << why;
    local.Make();
    ASSERT_TRUE(local.Run());
    EXPECT_EQ((std::vector<std::string>{"check-step 81",
                                        "check-failed 0 0 " + std::string(kPackageFolderError) + "Read-only file system"}),
              local.reports.Lines());
    // The mount lies inside the rig's directory, so it is taken off while local still exists.
    umount(local.folder.c_str());
}
