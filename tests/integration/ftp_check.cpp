// The FTP check (job 2) through the installer context against a real FTP server: the steps it
// reports, the commands the server receives, what it leaves on the server and in the context,
// each failure with its step, codes and text, the data-connection ladder and the chmod quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/context/installer_context.h"
#include "engine/threads/install_thread_list.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "tests/rig/job_sink.h"
#include "tests/rig/process.h"
#include "tests/rig/remote_rig.h"
#include "tools/packer/package_builder.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

const std::vector<int> kAllSteps = {80, 85, 86, 89, 87, 88, 81, 82, 83, 84};
const std::string kWork = "shop/qtz-work-dir-1";

// The process-wide FTP switches go back to their defaults after every test.
class FtpCheck : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetActiveFtpMode(false);
        QuoteChmodPath = true;
    }
};

// The commands that change something on the server (and listings), as "CMD argument".
std::vector<std::string> ChangingCommands(const rig::FtpFixture& ftp)
{
    std::vector<std::string> out;
    for (const rig::FtpConnection& connection : ftp.Connections())
        for (const rig::FtpCommand& c : connection.commands)
            if (c.command == "MKD" || c.command == "RMD" || c.command == "STOR" || c.command == "DELE" ||
                c.command == "SITE" || c.command == "LIST")
                out.push_back(c.command + " " + c.argument);
    return out;
}

std::vector<std::string> ChmodCommands(const rig::FtpFixture& ftp)
{
    std::vector<std::string> out;
    for (const std::string& line : ChangingCommands(ftp))
        if (line.rfind("SITE ", 0) == 0)
            out.push_back(line);
    return out;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Mode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

std::vector<std::string> Paths(const std::vector<CreatedItem>& items)
{
    std::vector<std::string> out;
    for (const CreatedItem& item : items)
        out.push_back(WxToBytes(item.path) + (item.temporary ? " (temporary)" : ""));
    return out;
}

}  // namespace

// A fresh account: every step, in order, on one kept connection; the folders, the two scripts and
// the chmod 777 on tmp are on the server; the FTP-test fields and created items are in the context.
TEST_F(FtpCheck, FreshAccountRunsEveryStep)
{
    rig::RemoteRig remote;
    ASSERT_TRUE(remote.Start()) << remote.ftp.ServerOutput();
    ASSERT_TRUE(remote.RunFtpCheck());

    EXPECT_EQ(kAllSteps, remote.reports.CheckSteps());
    const std::vector<std::string> lines = remote.reports.Lines();
    // Nothing serves the folder on this machine: no web address found.
    EXPECT_EQ((std::vector<std::string>{"check-step 83", "files-uploaded", "check-step 84", "check-result false"}),
              std::vector<std::string>(lines.end() - 4, lines.end()));
    EXPECT_EQ("", remote.reports.Last("check-failed"));

    const std::string work = kWork;
    EXPECT_EQ((std::vector<std::string>{
                  "MKD shop/", "MKD " + work + "/", "MKD " + work + "/tmp/",
                  "SITE chmod 777 \"" + work + "/tmp\"", "SITE chmod 777 \"" + work + "/tmp\"",  // test, then for real
                  "STOR ping.php", "STOR ping.php",                                          // upload, overwrite
                  "DELE " + work + "/ping.php", "RMD " + work + "/tmp/",                     // delete, remove
                  "MKD " + work + "/tmp/", "SITE chmod 777 \"" + work + "/tmp\"",            // step 81
                  "MKD " + work + "/modetestdir/", "STOR ping.php", "STOR loader-controller.php"}),
              ChangingCommands(remote.ftp));
    ASSERT_EQ(1u, remote.ftp.Connections().size()) << remote.ftp.CommandLog();
    EXPECT_EQ(1, remote.ftp.Connections()[0].Count("PASS"));

    EXPECT_TRUE(IsFolder(remote.OnServer(work + "/modetestdir")));
    EXPECT_EQ(0777, Mode(remote.OnServer(work + "/tmp")));
    EXPECT_EQ(rig::RigScript("ping.php"), rig::ReadFile(remote.OnServer(work + "/ping.php")));
    const std::string loader = rig::ReadFile(remote.OnServer(work + "/loader-controller.php"));
    EXPECT_EQ(remote.Context().GetPackage()->loaderScript.fileBytes, loader);
    EXPECT_NE(std::string::npos, loader.find('\0'));  // every byte, the zero byte too

    const ServerCaps caps = remote.Context().GetServerCaps();
    EXPECT_TRUE(caps.foldersCreated && caps.uploadWorks && caps.overwriteWorks && caps.deleteWorks &&
                caps.folderRemoveWorks);
    EXPECT_TRUE(caps.chmodQuoteDecided && caps.chmodQuotePath && caps.chmodWorks);
    EXPECT_TRUE(remote.Context().GetCheckFlag(kCheckTmpFolderPending));
    EXPECT_FALSE(remote.Context().HasTargetClash());
    EXPECT_FALSE(UseActiveFtp.load());
    EXPECT_EQ((std::vector<std::string>{"shop", work + " (temporary)", work + "/tmp (temporary)",
                                        work + "/modetestdir (temporary)"}),
              Paths(remote.Context().GetCreatedFolders()));
    EXPECT_EQ((std::vector<std::string>{work + "/ping.php (temporary)", work + "/loader-controller.php (temporary)"}),
              Paths(remote.Context().GetCreatedFiles()));

    const std::string log = remote.LogText();
    EXPECT_NE(std::string::npos, log.find("CHMOD successful - using double quotes for path."));
    EXPECT_EQ(std::string::npos, log.find(remote.ftp.options.password));
}

// Each failure of the account test ends the job with its step, the server's reply code, the
// transfer result and the text the FTP account page words its message from.
TEST_F(FtpCheck, EachFailureGivesItsStepCodesAndText)
{
    struct Case {
        const char* name;
        std::function<void(rig::FtpServerOptions&)> server;
        std::function<void(rig::RemoteRig&)> arrange;
        std::vector<int> steps;
        std::string failure;  // "check-failed <reply> <result> <text start>"
        std::function<void(const ServerCaps&)> caps;
        const char* logLine;
    };
    auto none = [](rig::FtpServerOptions&) {};
    const std::vector<Case> cases = {
        {"refused login", none,
         [](rig::RemoteRig& r) {
             r.Context().SetFtpAccount(wxT("127.0.0.1"), wxString(), BytesToWx(r.ftp.options.user), wxT("wrong"));
         },
         {80}, "check-failed 530 67 FTP password incorrect.", nullptr, nullptr},
        {"a folder that cannot be made", none,
         [](rig::RemoteRig& r) { rig::WriteFile(r.OnServer("shop"), "a file where the folder goes"); },
         {80, 85}, "check-failed 550 21 CAPS:550 ",
         [](const ServerCaps& caps) { EXPECT_FALSE(caps.foldersCreated); }, "FTP Test : mkdir FAILED. Curl Error: 550"},
        {"an upload refused in either mode", [](rig::FtpServerOptions& o) { o.storFailPattern = "^ping\\.php$"; },
         [](rig::RemoteRig&) {}, {80, 85, 86}, "check-failed 452 25 CAPS:",
         [](const ServerCaps& caps) {
             EXPECT_TRUE(caps.foldersCreated);
             EXPECT_FALSE(caps.uploadWorks);
         },
         "Unable to connect in either active or passive mode."},
        {"an installation in the way", none,
         [](rig::RemoteRig& r) { ::mkdir(r.OnServer("shop").c_str(), 0755); },
         {80}, "check-failed 226 0 CAPS:CLASH", nullptr,
         "Install target clash. Prompting whether to continue.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::RemoteRig remote;
        c.server(remote.ftp.options);
        ASSERT_TRUE(remote.Start());
        c.arrange(remote);
        ASSERT_TRUE(remote.RunFtpCheck());
        EXPECT_EQ(c.steps, remote.reports.CheckSteps());
        const std::vector<std::string> lines = remote.reports.Lines();
        EXPECT_EQ(c.failure, lines.back().substr(0, c.failure.size())) << lines.back();
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("check-failed", 0) == 0; }));
        EXPECT_EQ("", remote.reports.Last("files-uploaded"));
        if (c.caps)
            c.caps(remote.Context().GetServerCaps());
        if (c.logLine) {
            EXPECT_NE(std::string::npos, remote.LogText().find(c.logLine)) << remote.LogText();
        }
    }
}

// After the user accepts the clash, the check runs again without the login test and the listing,
// marks the target as occupied and (when the package asks for it) removes the old .htaccess.
TEST_F(FtpCheck, AcceptedClashSkipsTheTestOfTheTarget)
{
    rig::RemoteRig remote;
    packer::PackageBuilder package = rig::UtilityScriptPackage();
    package.fields.removeHtaccess = true;
    ASSERT_TRUE(remote.Start(package));
    ::mkdir(remote.OnServer("shop").c_str(), 0755);
    rig::WriteFile(remote.OnServer("shop/.htaccess"), "Deny from all\n");
    ASSERT_TRUE(remote.RunFtpCheck());
    EXPECT_EQ("CAPS:CLASH", remote.reports.Last("check-failed").substr(std::string("check-failed 226 0 ").size()));
    EXPECT_TRUE(remote.Context().HasTargetClash());

    remote.reports.Clear();
    remote.ftp.ClearLog();
    remote.Context().SetCheckFlag(kCheckClashAccepted, true);
    ASSERT_TRUE(remote.RunFtpCheck());
    EXPECT_EQ(kAllSteps, remote.reports.CheckSteps());
    EXPECT_EQ("check-result false", remote.reports.Lines().back());
    std::vector<std::string> commands = ChangingCommands(remote.ftp);
    EXPECT_EQ(0, std::count_if(commands.begin(), commands.end(), [](const std::string& l) { return l.rfind("LIST", 0) == 0; }));
    EXPECT_EQ("MKD " + kWork + "/", commands.front());  // shop/ is there: no MKD, no login test
    EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), "DELE shop/.htaccess"));
    EXPECT_NE(0, access(remote.OnServer("shop/.htaccess").c_str(), F_OK));
    EXPECT_TRUE(remote.Context().HasTargetClash());
    EXPECT_NE(std::string::npos, remote.LogText().find("Removing previous .htaccess"));
}

// Without a package folder the FTP folder itself must be empty: any entry, a plain file too, in
// any listing format, is an installation in the way.
TEST_F(FtpCheck, WithoutPackageFolderAnyEntryIsAClash)
{
    struct Case {
        const char* listing;
        const char* content;  // a file put into the FTP folder, or null
        bool clash;
    };
    const Case cases[] = {{"unix", nullptr, false}, {"unix", "index.html", true}, {"dos", "index.html", true},
                          {"eplf", "index.html", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listing) + (c.content ? " with a file" : " empty"));
        rig::RemoteRig remote;
        remote.ftp.options.listing = c.listing;
        ASSERT_TRUE(remote.Start());
        ::mkdir(remote.OnServer("site").c_str(), 0755);
        if (c.content)
            rig::WriteFile(remote.OnServer(std::string("site/") + c.content), "<html></html>");
        remote.Context().SetFtpAccount(wxT("127.0.0.1"), wxT("site/"), BytesToWx(remote.ftp.options.user),
                                       BytesToWx(remote.ftp.options.password));
        remote.Context().SetPackageFolderName(wxString());
        ASSERT_TRUE(remote.RunFtpCheck());
        if (c.clash) {
            EXPECT_EQ((std::vector<int>{80}), remote.reports.CheckSteps());
            EXPECT_NE(std::string::npos, remote.reports.Last("check-failed").find(" CAPS:CLASH"));
        } else {
            EXPECT_EQ(kAllSteps, remote.reports.CheckSteps());
            EXPECT_TRUE(IsFolder(remote.OnServer("site/qtz-work-dir-1/tmp")));
        }
    }
}

// The levels of a new install folder that the check makes are the installer's: a Cancel after the
// check (on the review page, with no progress page; or later, with one) rolls the server back to
// what it held, and a level that was there already stays with what it holds.
TEST_F(FtpCheck, TheInstallFolderLevelsItMakesAreRolledBack)
{
    const struct {
        const char* name;
        bool siteThere;     // "site" exists already, with a file of the user's
        bool progressPage;  // the roll-back runs with a progress sink registered
    } cases[] = {
        {"a new site/www, from the review page", false, false},
        {"a new site/www, from the progress page", false, true},
        {"a new www in the user's site", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig::RemoteRig remote;
        ASSERT_TRUE(remote.Start());
        if (c.siteThere) {
            ::mkdir(remote.OnServer("site").c_str(), 0755);
            rig::WriteFile(remote.OnServer("site/notes.txt"), "the user's notes");
        }
        const std::set<std::string> before = rig::ListTree(remote.ftp.Root());
        CInstallerContext& context = remote.Context();
        context.SetFtpAccount(wxT("127.0.0.1"), wxT("site/www/"), BytesToWx(remote.ftp.options.user),
                              BytesToWx(remote.ftp.options.password));
        ASSERT_TRUE(remote.RunFtpCheck());
        ASSERT_EQ(kAllSteps, remote.reports.CheckSteps());
        ASSERT_TRUE(IsFolder(remote.OnServer("site/www/" + kWork + "/tmp")));

        std::unique_ptr<rig::JobSink> sink;
        if (c.progressPage)
            sink = std::make_unique<rig::JobSink>(context);
        rig::RollbackResult result;
        ASSERT_TRUE(context.StartRollback(&result));
        EXPECT_EQ(1, result.Wait(60000));
        ASSERT_TRUE(remote.WaitUntilIdle(30000));
        EXPECT_EQ(before, rig::ListTree(remote.ftp.Root()));
        EXPECT_TRUE(context.GetCreatedFolders().empty());
    }
}

// The ladder of data-connection modes: a server that refuses passive mode and one that refuses
// active mode both pass, whatever mode the process was in; the mode that worked stays set.
TEST_F(FtpCheck, PassiveOnlyAndActiveOnlyServersPassTheLadder)
{
    struct Case {
        const char* name;
        bool refusePassive;
        bool refuseActive;
        bool startActive;
        bool occupied;  // the package folder exists: the clash check lists the folder (its own ladder)
        bool activeAfter;
        const char* logLine;
    };
    const Case cases[] = {
        {"active only", true, false, false, false, true, "Unable to connect. Firewall problem? Switching mode"},
        {"passive only", false, true, false, false, false, nullptr},
        {"passive only, process left in active mode", false, true, true, false, false, nullptr},
        {"active only, listing", true, false, false, true, true,
         "FTP test listing: Unable to connect. Firewall problem? Switching mode"},
        {"passive only, listing from active mode", false, true, true, true, false,
         "FTP test listing: Unable to connect. Increasing timeout, switching mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::RemoteRig remote;
        remote.ftp.options.refusePassive = c.refusePassive;
        remote.ftp.options.refuseActive = c.refuseActive;
        ASSERT_TRUE(remote.Start());
        SetActiveFtpMode(c.startActive);
        if (c.occupied)
            ::mkdir(remote.OnServer("shop").c_str(), 0755);
        ASSERT_TRUE(remote.RunFtpCheck());
        if (c.occupied) {
            EXPECT_EQ((std::vector<int>{80}), remote.reports.CheckSteps());
            EXPECT_NE(std::string::npos, remote.reports.Last("check-failed").find(" CAPS:CLASH"));
        } else {
            EXPECT_EQ(kAllSteps, remote.reports.CheckSteps());
            EXPECT_EQ("", remote.reports.Last("check-failed"));
            EXPECT_EQ(rig::RigScript("ping.php"), rig::ReadFile(remote.OnServer(kWork + "/ping.php")));
        }
        EXPECT_EQ(c.activeAfter, UseActiveFtp.load());
        if (c.logLine) {
            EXPECT_NE(std::string::npos, remote.LogText().find(c.logLine)) << remote.LogText();
        } else {
            EXPECT_EQ(std::string::npos, remote.LogText().find("Switching mode"));
        }
    }
}

// SITE chmod: the quoted form is tried first; a server that takes only the plain form gets the
// plain form for the test and for real, and only that form on every later check.
TEST_F(FtpCheck, ChmodQuotingLadder)
{
    struct Case {
        const char* chmodPaths;
        bool quoted;
        std::vector<std::string> firstRun;  // "q" quoted, "p" plain
        std::vector<std::string> laterRun;
    };
    const Case cases[] = {
        {"both", true, {"q", "q", "q"}, {"q", "q"}},
        {"quoted", true, {"q", "q", "q"}, {"q", "q"}},
        {"plain", false, {"q", "p", "p", "p"}, {"p", "p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chmodPaths);
        rig::RemoteRig remote;
        remote.ftp.options.chmodPaths = c.chmodPaths;
        ASSERT_TRUE(remote.Start());
        auto forms = [&]() {
            std::vector<std::string> out;
            for (const std::string& line : ChmodCommands(remote.ftp))
                out.push_back(line.find('"') != std::string::npos ? "q" : "p");
            return out;
        };
        ASSERT_TRUE(remote.RunFtpCheck());
        EXPECT_EQ(c.firstRun, forms());
        const ServerCaps caps = remote.Context().GetServerCaps();
        EXPECT_TRUE(caps.chmodQuoteDecided);
        EXPECT_TRUE(caps.chmodWorks);
        EXPECT_EQ(c.quoted, caps.chmodQuotePath);
        EXPECT_EQ(0777, Mode(remote.OnServer(kWork + "/tmp")));
        EXPECT_NE(std::string::npos,
                  remote.LogText().find(c.quoted ? "CHMOD successful - using double quotes for path."
                                                 : "CHMOD successful - not using quotes for path."));
        // A later check of the same target: the form is decided (tmp is there, so no MKD in the test).
        remote.ftp.ClearLog();
        remote.Context().SetCheckFlag(kCheckClashAccepted, true);
        ASSERT_TRUE(remote.RunFtpCheck());
        EXPECT_EQ(c.laterRun, forms());
        TearDown();
    }
}

// A server that takes no SITE chmod at all: the job goes on, the tmp folder is not made
// writable, and later checks send no chmod.
TEST_F(FtpCheck, ChmodRefusedInBothForms)
{
    rig::RemoteRig remote;
    remote.ftp.options.chmodPaths = "none";
    ASSERT_TRUE(remote.Start());
    ASSERT_TRUE(remote.RunFtpCheck());
    EXPECT_EQ(kAllSteps, remote.reports.CheckSteps());
    EXPECT_EQ("", remote.reports.Last("check-failed"));
    EXPECT_EQ(2u, ChmodCommands(remote.ftp).size());
    const ServerCaps caps = remote.Context().GetServerCaps();
    EXPECT_TRUE(caps.chmodQuoteDecided);
    EXPECT_FALSE(caps.chmodWorks);
    EXPECT_NE(std::string::npos, remote.LogText().find("Unable to set write permission on tmp directory."));

    remote.ftp.ClearLog();
    remote.Context().SetCheckFlag(kCheckClashAccepted, true);
    ASSERT_TRUE(remote.RunFtpCheck());
    EXPECT_TRUE(ChmodCommands(remote.ftp).empty());
}

// Names the user typed are checked before any command carries them: nothing reaches the server.
TEST_F(FtpCheck, UnfitFolderNamesAreRefusedBeforeAnyCommand)
{
    struct Case {
        std::string ftpFolder;
        std::string packageFolder;
    };
    const Case cases[] = {{"a/../b/", "shop"}, {"site\r\nDELE x/", "shop"}, {"/abs/", "shop"},
                          {"", "sh/op"},     {"", ".."},                   {"", "shop\nRMD x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintableName(c.ftpFolder + "|" + c.packageFolder));
        rig::RemoteRig remote;
        ASSERT_TRUE(remote.Start());
        remote.Context().SetFtpAccount(wxT("127.0.0.1"), BytesToWx(c.ftpFolder), BytesToWx(remote.ftp.options.user),
                                       BytesToWx(remote.ftp.options.password));
        remote.Context().SetPackageFolderName(BytesToWx(c.packageFolder));
        ASSERT_TRUE(remote.RunFtpCheck());
        ASSERT_EQ(1u, remote.reports.Lines().size());
        EXPECT_EQ("check-failed 0 0 The name '", remote.reports.Lines()[0].substr(0, 27));
        EXPECT_TRUE(remote.ftp.Connections().empty()) << remote.ftp.CommandLog();
    }
}

// A package that can never install is told by the check as a damaged package, before anything is
// sent or made, on a server or in a local folder: a name that climbs out, a payload cut short, no
// archive at all. A later check of the run tells the same without reading the package again (the
// installation file, emptied meanwhile, would read as unreadable).
TEST_F(FtpCheck, APackageThatCanNeverInstallIsToldBeforeAnythingIsMade)
{
    const std::string newCopy = "\n\nPlease get a new copy of this installer; if that one is damaged too, contact the "
                                "provider of this product.";
    const std::string unreadable = "The package is damaged: its archive cannot be read." + newCopy;
    const std::string refused =
        "The package is damaged: its archive holds an item whose name is not allowed:\nshop/../../evil.php" + newCopy;
    auto withPayload = [](packer::PayloadFormat format, const std::function<void(packer::PackageBuilder&)>& change) {
        packer::PackageBuilder package = rig::UtilityScriptPackage();
        package.payloadFormat = format;
        package.AddPayloadFile("shop/lib/util.php", std::string(70000, 'u'));
        change(package);
        return package;
    };
    auto climbOut = [](packer::PackageBuilder& p) { p.AddPayloadFile("shop/../../evil.php", "<?php"); };
    auto cutInHalf = [](packer::PackageBuilder& p) {
        const std::string whole = p.BuildPayload();
        p.SetRawPayload(whole.substr(0, whole.size() / 2));
    };
    struct Case {
        const char* name;
        packer::PackageBuilder package;
        std::string message;
    } cases[] = {
        {"a zip entry that climbs out", withPayload(packer::PayloadFormat::Zip, climbOut), refused},
        {"a tar.gz entry that climbs out", withPayload(packer::PayloadFormat::TarGz, climbOut), refused},
        {"a zip cut in half", withPayload(packer::PayloadFormat::Zip, cutInHalf), unreadable},
        {"a tar.gz cut in half", withPayload(packer::PayloadFormat::TarGz, cutInHalf), unreadable},
        {"no archive", withPayload(packer::PayloadFormat::Zip, [](packer::PackageBuilder& p) { p.SetRawPayload("no"); }),
         unreadable},
    };
    for (const Case& c : cases) {
        for (bool remoteTarget : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (remoteTarget ? ", remote" : ", local"));
            rig::RemoteRig remote;
            ASSERT_TRUE(remote.Start(c.package));
            const std::string local = remote.contextRig.dir + "/www";
            ::mkdir(local.c_str(), 0755);
            if (!remoteTarget) {
                remote.Context().SetRemote(false);
                remote.Context().SetLocalDir(BytesToWx(local));
            }
            ASSERT_TRUE(remote.RunFtpCheck());
            EXPECT_EQ(std::vector<std::string>{"package-damaged " + c.message}, remote.reports.Lines());
            EXPECT_TRUE(remote.ftp.Connections().empty()) << remote.ftp.CommandLog();
            EXPECT_TRUE(rig::ListTree(local).empty());
            EXPECT_TRUE(remote.Context().GetCreatedFolders().empty());
            EXPECT_NE(std::string::npos, remote.LogText().find("Error reading the package archive: ")) << remote.LogText();

            ASSERT_EQ(0, ::truncate(remote.contextRig.exe.c_str(), 0));
            remote.reports.Clear();
            ASSERT_TRUE(remote.RunFtpCheck());
            EXPECT_EQ(std::vector<std::string>{"package-damaged " + c.message}, remote.reports.Lines());
            EXPECT_TRUE(remote.ftp.Connections().empty()) << remote.ftp.CommandLog();
            EXPECT_TRUE(rig::ListTree(local).empty());
            EXPECT_NE(std::string::npos, remote.LogText().find("found damaged before; it is not read again"));
        }
    }
}

// A cancel during the test stops the job at its next check point, without a failure report.
TEST_F(FtpCheck, CancelStopsWithoutAFailureReport)
{
    rig::RemoteRig remote;
    ASSERT_TRUE(remote.Start());
    remote.reports.OnCheckStepDo(86, [&remote] { remote.Context().GetThreadList().Newest()->RequestCancel(); });
    ASSERT_TRUE(remote.RunFtpCheck());
    for (const std::string& line : remote.reports.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("check-failed")) << line;
        EXPECT_EQ(std::string::npos, line.find("check-result")) << line;
    }
    const std::vector<int> steps = remote.reports.CheckSteps();
    EXPECT_EQ(86, steps.back());
}

// The FTP check's findings belong to their target: checking another server tests the chmod
// quoting again instead of taking the first server's answer.
TEST_F(FtpCheck, FindingsDoNotSurviveAChangeOfTarget)
{
    rig::RemoteRig first;
    first.ftp.options.chmodPaths = "plain";
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.RunFtpCheck());
    EXPECT_FALSE(first.Context().GetServerCaps().chmodQuotePath);

    rig::FtpFixture second;
    second.options.chmodPaths = "quoted";
    ASSERT_TRUE(second.Start());
    first.Context().SetFtpPort(second.Port());
    first.reports.Clear();
    ASSERT_TRUE(first.RunFtpCheck());
    EXPECT_EQ(kAllSteps, first.reports.CheckSteps());
    const ServerCaps caps = first.Context().GetServerCaps();
    EXPECT_TRUE(caps.chmodQuotePath);
    EXPECT_TRUE(caps.chmodWorks);
    EXPECT_EQ(0777, Mode(second.Root() + "/" + kWork + "/tmp"));
}
