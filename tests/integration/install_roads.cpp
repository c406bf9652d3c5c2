// Whole installations without windows, job by job as the pages start them, against pyftpdlib,
// `php -S` running the tests' utility scripts and the loader service stand-in: the remote road
// (FTP check, URL test and probe, upload with its permission pass, loader, post-install script,
// tidy) and the local road, each ending with the tree, the modes and the remembered state a user
// gets; then a second run of each from the remembered state, which sends and writes no finished
// file again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "package/install_state_store.h"
#include "package/installer_log.h"
#include "package/text_bytes.h"
#include "tests/integration/payload_fixture.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/install_road.h"
#include "tests/rig/job_sink.h"
#include "tests/rig/loader_service.h"
#include "tests/rig/php_fixture.h"
#include "tools/packer/package_builder.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

const char kPostScript[] = "<?php echo 'configured ' . (isset($_GET['locale']) ? $_GET['locale'] : '-');";
const char kConfig[] = "<?php $db = 'localhost';\r\n";

std::vector<payload::Item> RoadPayload()
{
    std::vector<payload::Item> items = payload::AppTree(6);
    items.push_back({"app/config.php", kConfig, 0644});
    items.push_back({"app/setup/", "", 0755});
    items.push_back({"app/setup/post.php", kPostScript, 0644});
    return items;
}

packer::PackageBuilder RoadPackage()
{
    packer::PackageBuilder builder;
    builder.fields.packageName = "Road Shop";
    builder.fields.defaultFolderName = "shop";
    rig::UseRigScripts(builder.fields, "setup/post.php");
    builder.payloadFormat = packer::PayloadFormat::TarGz;
    for (const payload::Item& item : RoadPayload()) {
        if (item.name.back() == '/')
            builder.AddPayloadFolder(item.name, item.mode);
        else
            builder.AddPayloadFile(item.name, item.data, item.mode);
    }
    builder.AddConfigFile("config.php", "640");
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

// inode, size and modification time of every file below root: what a rerun must not change.
std::map<std::string, std::string> FileStamps(const std::string& root)
{
    std::map<std::string, std::string> stamps;
    for (const std::string& rel : rig::ListTree(root)) {
        struct stat info {};
        if (rel.back() == '/' || ::lstat((root + "/" + rel).c_str(), &info) != 0)
            continue;
        stamps[rel] = std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
                      std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return stamps;
}

// Every package file below root holds its packaged bytes.
void ExpectPackageFiles(const std::string& root)
{
    for (const auto& entry : payload::ExpectedTree(RoadPayload(), "shop")) {
        if (entry.first.back() != '/') {
            EXPECT_EQ(entry.second, rig::ReadFile(root + "/" + entry.first)) << entry.first;
        }
    }
}

int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The target's servers, shared by both runs; each run has a context of its own (a new process).
struct RoadRig {
    rig::FtpFixture ftp;
    rig::PhpFixture php{ftp.Root()};
    rig::LoaderService service;
    std::string dir = rig::MakeTempDir("roads");

    bool Start()
    {
        service.SetArchive(rig::LoaderPackage());
        if (!ftp.Start() || !php.Start() || !service.Start())
            return false;
        ::mkdir((dir + "/config").c_str(), 0700);
        ::mkdir((dir + "/tmp").c_str(), 0700);
        ::setenv("DRIVER_CONFIG_HOME", (dir + "/config").c_str(), 1);
        ::setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        ::setenv("DRIVER_LOADER_SERVICE_URL", service.Address().c_str(), 1);
        ::setenv("DRIVER_LOADER_SERVICE_FALLBACK_URL", service.Address().c_str(), 1);
        // A folder of the user's in the FTP root: it is there before and after.
        ::mkdir((ftp.Root() + "/public").c_str(), 0755);
        rig::WriteFile(ftp.Root() + "/public/index.html", "the user's page");
        return true;
    }
    ~RoadRig()
    {
        for (const char* name : {"DRIVER_CONFIG_HOME", "TMPDIR", "DRIVER_LOADER_SERVICE_URL",
                                 "DRIVER_LOADER_SERVICE_FALLBACK_URL"})
            ::unsetenv(name);
        rig::RemoveTree(dir);
    }

    // The tree a user gets: the user's folder, the package, the loader; no scaffolding.
    std::set<std::string> ExpectedTree() const
    {
        std::set<std::string> tree = {"public/", "public/index.html"};
        for (const auto& entry : payload::ExpectedTree(RoadPayload(), "shop"))
            tree.insert(entry.first);
        for (const std::string& rel : rig::LoaderPackageTree())
            tree.insert("shop/" + rel);
        return tree;
    }
    std::string Registry() const
    {
        std::string all;
        for (const std::string& rel : rig::ListTree(dir + "/config"))
            if (rel.back() != '/')
                all += rig::ReadFile(dir + "/config/" + rel);
        return all;
    }
};

void UseFtp(CInstallerContext& context, const RoadRig& road)
{
    context.SetRemote(true);
    context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(road.ftp.options.user),
                          BytesToWx(road.ftp.options.password));
    context.SetFtpPort(road.ftp.Port());
}

// The one remembered target of the road package, with its stage flags.
bool ReadRemembered(InstallTarget& target, StepFlagArray& flags)
{
    CInstallStateStore store(StatePackageKey{"1", "Road Shop", "1.0", "1.0"});
    std::vector<wxString> groups;
    return store.ListTargets(groups) && groups.size() == 1 && store.ReadTarget(groups[0], target) &&
           store.ReadStepFlags(groups[0], flags);
}

std::vector<std::string> StoredNames(const rig::FtpFixture& ftp)
{
    std::vector<std::string> names;
    for (const rig::FtpConnection& connection : ftp.Connections())
        for (const rig::FtpCommand& command : connection.Only("STOR"))
            names.push_back(command.argument.substr(command.argument.rfind('/') + 1));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(InstallRoads, RemoteRoadThenARunFromTheRememberedState)
{
    RoadRig road;
    ASSERT_TRUE(road.Start());
    {
        rig::ContextRig first("road-remote-1");
        CInstallerContext& context = first.Make(RoadPackage());
        UseFtp(context, road);
        // Discovery finds no web server on 127.0.0.1:80; the user gives the address.
        context.SetHttpUrl(BytesToWx(road.php.Url()));
        rig::JobSink sink(context);
        rig::InstallRoad install(context, sink);
        ASSERT_TRUE(install.Run()) << install.Why();
        ASSERT_TRUE(rig::RememberTarget(context));
    }
    const std::string root = road.ftp.Root();
    EXPECT_EQ(road.ExpectedTree(), rig::ListTree(root));
    ExpectPackageFiles(root);
    // The permission pass gave the archive's modes; the loader folder is 755.
    EXPECT_EQ(0600, ModeOf(root + "/shop/lib/edge-16384.bin"));
    EXPECT_EQ(0640, ModeOf(root + "/shop/with blank.php"));
    EXPECT_EQ(0755, ModeOf(root + "/shop/korvane"));
    // Remembered: the place and the stages, never the password.
    InstallTarget remembered;
    StepFlagArray flags{};
    ASSERT_TRUE(ReadRemembered(remembered, flags));
    EXPECT_TRUE(remembered.remote);
    EXPECT_EQ(wxT("127.0.0.1"), remembered.ftpHost);
    EXPECT_EQ(road.ftp.Port(), remembered.ftpPort);
    EXPECT_EQ(BytesToWx(road.ftp.options.user), remembered.ftpUser);
    EXPECT_EQ(wxT("shop"), remembered.packageFolder);
    EXPECT_EQ(BytesToWx(road.php.Url()), remembered.webAddress);
    EXPECT_EQ((StepFlagArray{true, false, true, true, false}), flags);
    EXPECT_EQ(std::string::npos, road.Registry().find(road.ftp.options.password));

    // A later run continues the remembered installation: nothing of the package is sent again.
    road.ftp.ClearLog();
    const auto stamps = FileStamps(root);
    // With the loader now in place the server's encoded test script runs and tells its version.
    road.php.SetReply("version", "3.1");
    rig::ContextRig second("road-remote-2");
    CInstallerContext& context = second.Make(RoadPackage());
    ASSERT_TRUE(rig::RestoreRememberedTarget(context, road.ftp.options.password));
    EXPECT_TRUE(context.IsRemote());
    EXPECT_EQ(BytesToWx(road.php.Url()), context.GetHttpUrl());
    rig::JobSink sink(context);
    rig::InstallRoad install(context, sink);
    ASSERT_TRUE(install.Run()) << install.Why();
    // Only the utility scripts go up again (the ping script three times: the account test, the
    // overwrite test and for real).
    EXPECT_EQ((std::vector<std::string>{"config.php", "encoded.php", "loader-controller.php", "ping.php", "ping.php",
                                        "ping.php"}),
              StoredNames(road.ftp));
    EXPECT_EQ(road.ExpectedTree(), rig::ListTree(root));
    EXPECT_EQ(stamps, FileStamps(root));
    std::string log;
    context.GetLog().ReadAllBytes(log);
    EXPECT_NE(std::string::npos, log.find("Suitable Loaders already installed"));
}

TEST(InstallRoads, LocalRoadThenARunFromTheRememberedState)
{
    RoadRig road;
    ASSERT_TRUE(road.Start());
    const std::string root = road.ftp.Root();  // the local folder, served by php -S
    {
        rig::ContextRig first("road-local-1");
        CInstallerContext& context = first.Make(RoadPackage());
        context.SetRemote(false);
        context.SetLocalDir(BytesToWx(root));
        context.SetHttpUrl(BytesToWx(road.php.Url()));
        rig::JobSink sink(context);
        rig::InstallRoad install(context, sink);
        ASSERT_TRUE(install.Run()) << install.Why();
        ASSERT_TRUE(rig::RememberTarget(context));
    }
    EXPECT_EQ(road.ExpectedTree(), rig::ListTree(root));
    ExpectPackageFiles(root);
    EXPECT_EQ(0600, ModeOf(root + "/shop/lib/edge-16384.bin"));
    InstallTarget remembered;
    StepFlagArray flags{};
    ASSERT_TRUE(ReadRemembered(remembered, flags));
    EXPECT_FALSE(remembered.remote);
    EXPECT_EQ(BytesToWx(root), remembered.localDir);
    EXPECT_EQ(wxT("shop"), remembered.packageFolder);
    EXPECT_EQ((StepFlagArray{true, false, true, true, false}), flags);

    const auto stamps = FileStamps(root);
    rig::ContextRig second("road-local-2");
    CInstallerContext& context = second.Make(RoadPackage());
    ASSERT_TRUE(rig::RestoreRememberedTarget(context, std::string()));
    EXPECT_FALSE(context.IsRemote());
    rig::JobSink sink(context);
    rig::InstallRoad install(context, sink);
    road.php.SetReply("version", "3.1");
    ASSERT_TRUE(install.Run()) << install.Why();
    EXPECT_EQ(road.ExpectedTree(), rig::ListTree(root));
    EXPECT_EQ(stamps, FileStamps(root)) << "no finished file is written again";
}

// The user cancels in mid-transfer and the wizard rolls back: everything the check, the probe and
// the transfer made goes, and what was there before stays.
TEST(InstallRoads, CancelledInstallsRollBackToTheTargetAsItWas)
{
    for (bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        RoadRig road;
        ASSERT_TRUE(road.Start());
        const std::string root = road.ftp.Root();
        // The package folder is there already, with a file of the user's in it.
        ::mkdir((root + "/shop").c_str(), 0755);
        rig::WriteFile(root + "/shop/notes.txt", "the user's notes");
        const auto before = payload::TreeBelow(root);
        rig::ContextRig contextRig(remote ? "road-cancel-remote" : "road-cancel-local");
        CInstallerContext& context = contextRig.Make(RoadPackage());
        if (remote) {
            UseFtp(context, road);
        } else {
            context.SetRemote(false);
            context.SetLocalDir(BytesToWx(root));
        }
        context.SetHttpUrl(BytesToWx(road.php.Url()));
        rig::JobSink sink(context);
        rig::InstallRoad install(context, sink);
        ASSERT_TRUE(install.FtpCheck()) << install.Why();
        ASSERT_TRUE(install.UrlTest()) << install.Why();
        sink.ActAt(remote ? StepCode::ProgressUpload : StepCode::ProgressExtract, 40000,
                   [&context] { context.CancelThread(); }, true);
        ASSERT_TRUE(remote ? context.StartUpload() : context.StartLocalInstall());
        ASSERT_TRUE(sink.WaitForIdle(60000));
        ASSERT_FALSE(sink.WaitFor("finished", remote ? StepCode::FinishedUpload : StepCode::FinishedExtract, 0))
            << "the transfer was cancelled";
        ASSERT_NE(before, payload::TreeBelow(root));

        rig::RollbackResult result;
        ASSERT_TRUE(context.StartRollback(&result));
        EXPECT_EQ(1, result.Wait(60000));
        EXPECT_EQ(before, payload::TreeBelow(root));
    }
}
