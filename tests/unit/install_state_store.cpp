#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <wx/fileconf.h>

#include "package/install_state_store.h"
#include "package/text_bytes.h"
#include "platform/registry_store.h"
#include "tests/rig/process.h"

namespace {

// The context's side, recorded.
class FakeHost : public InstallStateHost {
public:
    InstallTarget current;
    StepFlagArray flags{};
    bool activeFtp = false;
    InstallTarget applied;
    bool appliedCalled = false;

    InstallTarget MakeInstallTarget() override { return current; }
    void ApplyTarget(const InstallTarget& target) override
    {
        applied = target;
        appliedCalled = true;
    }
    StepFlagArray GetStepFlagArray() override { return flags; }
    void SetStepFlagArray(const StepFlagArray& f) override { flags = f; }
    bool UsesActiveFtp() override { return activeFtp; }
    void SetActiveFtp(bool active) override { activeFtp = active; }
};

StatePackageKey Package(const std::string& name = "Blog Tool")
{
    StatePackageKey key;
    key.packageId = "42";
    key.packageName = name;
    key.toolVersion = "3.1";
    key.productVersion = "2.0.5";
    return key;
}

InstallTarget FtpTarget(const std::string& password = "s3cret-pw")
{
    InstallTarget t;
    t.remote = true;
    t.webServerInUse = true;
    t.ftpHost = "ftp.example.com";
    t.ftpUser = "joe";
    t.ftpPassword = BytesToWx(password);
    t.ftpFolder = "www";
    t.ftpPort = 21;
    t.packageFolder = "blog";
    t.webAddress = "http://www.example.com/";
    t.httpUser = "web-login-user";
    t.httpPassword = "web-login-pass";
    return t;
}

InstallTarget LocalTarget(const std::string& folder, const std::string& package)
{
    InstallTarget t;
    t.localDir = BytesToWx(folder);
    t.packageFolder = BytesToWx(package);
    return t;
}

class StateStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = rig::MakeTempDir("state-store");
        userFile = dir + "/user/korvane/registry.ini";
        machineFile = dir + "/machine/korvane/registry.ini";
        SetRegistryFiles(userFile, machineFile);
    }
    void TearDown() override
    {
        SetRegistryFiles("", "");
        if (!getenv("KEEP_STATE_DIR"))
            rig::RemoveTree(dir);
    }

    // Writes a group into the machine-wide file, as an administrator's tool would.
    void SaveIntoMachineFile(const InstallTarget& target, const StepFlagArray& flags, bool passive)
    {
        SetRegistryFiles(machineFile, dir + "/none.ini");
        CInstallStateStore(Package()).SaveTarget(target, flags, passive);
        SetRegistryFiles(userFile, machineFile);
    }

    std::string dir, userFile, machineFile;
};

std::string S(const wxString& s) { return WxToBytes(s); }

} // namespace

TEST_F(StateStoreTest, NeverInstalledPackageHasNothing)
{
    CInstallStateStore store(Package());
    EXPECT_FALSE(store.HasSavedTargets());
    std::vector<wxString> names{"keep"};
    EXPECT_FALSE(store.ListTargets(names));
    EXPECT_EQ(names.size(), 1u);
    InstallTarget target;
    EXPECT_FALSE(store.ReadTarget("0123456789ABCDEF0123456789ABCDEF", target));
    EXPECT_FALSE(store.DeleteTarget("0123456789ABCDEF0123456789ABCDEF"));
    StepFlagArray flags = {true, true, true, true, true};
    EXPECT_FALSE(store.ReadStepFlags("0123456789ABCDEF0123456789ABCDEF", flags));
    EXPECT_EQ(flags, (StepFlagArray{false, true, false, false, false}));
    EXPECT_TRUE(store.ReadProductVersion().empty());
    EXPECT_TRUE(store.ReadPassiveMode("0123456789ABCDEF0123456789ABCDEF"));
    // Looking did not create a file.
    struct stat st;
    EXPECT_NE(stat(userFile.c_str(), &st), 0);
}

TEST_F(StateStoreTest, SaveRestoreRoundTrip)
{
    FakeHost host;
    host.current = FtpTarget();
    host.current.ftpPort = 2121;
    host.current.ftpFolder = "C:\\www \"x\" #;$HOME ";  // awkward text survives the file
    host.flags = {true, true, true, false, true};
    host.activeFtp = true;
    CInstallStateStore saver(Package(), &host);
    host.flags = {false, false, false, false, false};  // the copy was taken at construction
    ASSERT_TRUE(saver.Save());
    SetRegistryFiles("", "");  // as a later run: read the file afresh
    SetRegistryFiles(userFile, machineFile);

    CInstallStateStore store(Package(), &host);
    EXPECT_TRUE(store.HasSavedTargets());
    std::vector<wxString> names;
    ASSERT_TRUE(store.ListTargets(names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], host.current.GetIdentity());

    InstallTarget read;
    ASSERT_TRUE(store.ReadTarget(names[0], read));
    EXPECT_EQ(read.ftpFolder, host.current.ftpFolder);
    EXPECT_EQ(read.ftpPort, 2121);
    EXPECT_TRUE(read.ftpPassword.empty());
    EXPECT_EQ(S(store.ReadProductVersion()), "2.0.5");

    StepFlagArray flags = {false, true, false, false, false};
    ASSERT_TRUE(store.ReadStepFlags(names[0], flags));
    EXPECT_EQ(flags, (StepFlagArray{true, true, true, false, true}));  // position 1 left alone

    host.activeFtp = false;
    host.flags = {false, true, false, false, false};
    ASSERT_TRUE(store.Restore(names[0]));
    ASSERT_TRUE(host.appliedCalled);
    EXPECT_EQ(host.applied.GetIdentity(), names[0]);
    EXPECT_EQ(host.applied.ftpPort, 2121);
    EXPECT_EQ(host.flags, (StepFlagArray{true, false, true, false, true}));  // position 1 cleared
    EXPECT_TRUE(host.activeFtp);  // "FTP passive mode" 0 switches active mode on

    // The exact key names are in the file.
    std::string text = rig::ReadFile(userFile);
    for (const char* key : {"wendrel_version", "product_version", "FTP passive mode", "step: package_uploaded",
                            "step: product_verified", "step: post_install_script", "step: product_configured",
                            "ftp_host", "install_type"}) {
        wxFileConfig check(wxEmptyString, wxEmptyString, BytesToWx(userFile), wxEmptyString,
                           wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH);
        check.SetPath(RegistryStore(store.GetKeyPath()).GroupPath(names[0]));
        EXPECT_TRUE(check.HasEntry(key)) << key;
    }
    EXPECT_EQ(text.find("step: \\s"), std::string::npos);
    EXPECT_EQ(text.find("step_1"), std::string::npos);
}

TEST_F(StateStoreTest, PasswordChangeKeepsOneGroupAndNoSecretIsStored)
{
    CInstallStateStore store(Package());
    ASSERT_TRUE(store.SaveTarget(FtpTarget("first-password"), StepFlagArray{}, true));
    ASSERT_TRUE(store.SaveTarget(FtpTarget("second-password"), StepFlagArray{}, true));
    std::vector<wxString> names;
    ASSERT_TRUE(store.ListTargets(names));
    EXPECT_EQ(names.size(), 1u);

    std::string text = rig::ReadFile(userFile);
    ASSERT_FALSE(text.empty());
    for (const char* secret : {"first-password", "second-password", "web-login-user", "web-login-pass", "password"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    struct stat st;
    ASSERT_EQ(stat(userFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(StateStoreTest, LocalFoldersAndPackageFoldersMakeSeparateGroups)
{
    CInstallStateStore store(Package());
    store.SaveTarget(LocalTarget("/srv/a", "blog"), StepFlagArray{}, true);
    store.SaveTarget(LocalTarget("/srv/b", "blog"), StepFlagArray{}, true);
    store.SaveTarget(LocalTarget("/srv/a", "blog2"), StepFlagArray{}, true);
    store.SaveTarget(LocalTarget("/srv/a", "blog"), StepFlagArray{}, true);
    std::vector<wxString> names;
    ASSERT_TRUE(store.ListTargets(names));
    EXPECT_EQ(names.size(), 3u);

    // Another package (or another ID) sees none of them.
    StatePackageKey other = Package("Other");
    EXPECT_FALSE(CInstallStateStore(other).HasSavedTargets());
    other = Package();
    other.packageId = "43";
    EXPECT_FALSE(CInstallStateStore(other).HasSavedTargets());
}

TEST_F(StateStoreTest, MachineFileIsTheReadOnlyFallback)
{
    InstallTarget machineOnly = LocalTarget("/srv/shared", "blog");
    SaveIntoMachineFile(machineOnly, StepFlagArray{true, false, true, true, false}, false);
    std::string machineBefore = rig::ReadFile(machineFile);
    ASSERT_FALSE(machineBefore.empty());

    FakeHost host;
    CInstallStateStore store(Package(), &host);
    std::vector<wxString> names;
    ASSERT_TRUE(store.ListTargets(names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], machineOnly.GetIdentity());
    ASSERT_TRUE(store.Restore(names[0]));
    EXPECT_EQ(S(host.applied.localDir), "/srv/shared");
    EXPECT_EQ(host.flags, (StepFlagArray{true, false, true, true, false}));
    EXPECT_TRUE(host.activeFtp);

    EXPECT_FALSE(store.DeleteTarget(names[0]));  // cannot remove it
    EXPECT_TRUE(store.HasSavedTargets());
    EXPECT_EQ(rig::ReadFile(machineFile), machineBefore);

    // A user group of the same identity wins value by value; what it lacks comes from the machine.
    RegistryStore registry(store.GetKeyPath());
    ASSERT_TRUE(registry.WriteGroup(names[0], [](wxConfigBase& c) {
        c.Write("local_dir", "/home/me/site");
        return true;
    }));
    InstallTarget merged;
    ASSERT_TRUE(store.ReadTarget(names[0], merged));
    EXPECT_EQ(S(merged.localDir), "/home/me/site");
    EXPECT_EQ(S(merged.packageFolder), "blog");
    names.clear();
    store.ListTargets(names);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(rig::ReadFile(machineFile), machineBefore);
}

TEST_F(StateStoreTest, DeleteRemovesOnlyThatGroup)
{
    CInstallStateStore store(Package());
    InstallTarget a = LocalTarget("/srv/a", "blog"), b = LocalTarget("/srv/b", "blog");
    store.SaveTarget(a, StepFlagArray{}, true);
    store.SaveTarget(b, StepFlagArray{}, true);
    EXPECT_TRUE(store.DeleteTarget(a.GetIdentity()));
    EXPECT_FALSE(store.DeleteTarget(a.GetIdentity()));

    SetRegistryFiles("", "");  // drop the shared object: read the file afresh
    SetRegistryFiles(userFile, machineFile);
    std::vector<wxString> names;
    ASSERT_TRUE(CInstallStateStore(Package()).ListTargets(names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], b.GetIdentity());
    EXPECT_EQ(rig::ReadFile(userFile).find("/srv/a"), std::string::npos);

    // The last one of a package leaves no empty section behind; another package's stay whole.
    CInstallStateStore other(Package("Shop Tool"));
    other.SaveTarget(LocalTarget("/srv/shop", "shop"), StepFlagArray{}, true);
    const std::string withBoth = rig::ReadFile(userFile);
    EXPECT_TRUE(store.DeleteTarget(b.GetIdentity()));
    const std::string text = rig::ReadFile(userFile);
    EXPECT_EQ(text.find("Blog"), std::string::npos) << text;
    EXPECT_NE(text.find("[Korvane/Package\\ Wendrel/42/Shop\\ Tool/"), std::string::npos) << text;
    EXPECT_TRUE(other.DeleteTarget(LocalTarget("/srv/shop", "shop").GetIdentity()));
    EXPECT_EQ(rig::ReadFile(userFile).find('['), std::string::npos) << rig::ReadFile(userFile);
    EXPECT_FALSE(CInstallStateStore(Package()).HasSavedTargets());
    EXPECT_NE(withBoth.find("Blog"), std::string::npos);
}

TEST_F(StateStoreTest, TwoStoresAndOtherWritersLoseNothing)
{
    CInstallStateStore first(Package()), second(Package());
    first.SaveTarget(LocalTarget("/srv/1", ""), StepFlagArray{}, true);
    second.SaveTarget(LocalTarget("/srv/2", ""), StepFlagArray{}, true);
    first.SaveTarget(LocalTarget("/srv/3", ""), StepFlagArray{}, true);

    // Another process writes the same file behind our back: its group must survive our next save.
    {
        wxFileConfig outside(wxEmptyString, wxEmptyString, BytesToWx(userFile), wxEmptyString,
                             wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH);
        outside.SetPath(RegistryStore(first.GetKeyPath()).GroupPath(LocalTarget("/srv/4", "").GetIdentity()));
        outside.Write("local_dir", "/srv/4");
        outside.Write("install_type", "local");
        ASSERT_TRUE(outside.Flush());
    }
    second.SaveTarget(LocalTarget("/srv/5", ""), StepFlagArray{}, true);

    // Threads saving at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([i] {
            CInstallStateStore store(Package());
            for (int k = 0; k < 5; ++k)
                store.SaveTarget(LocalTarget("/srv/t" + std::to_string(i) + "-" + std::to_string(k), ""),
                                 StepFlagArray{}, true);
        });
    for (auto& t : threads)
        t.join();

    std::vector<wxString> names;
    ASSERT_TRUE(first.ListTargets(names));
    EXPECT_EQ(names.size(), 5u + 30u);
    InstallTarget four;
    ASSERT_TRUE(first.ReadTarget(LocalTarget("/srv/4", "").GetIdentity(), four));
    EXPECT_EQ(S(four.localDir), "/srv/4");
}

TEST_F(StateStoreTest, PackageNamesNeverMakeOtherPaths)
{
    const char* hostile[] = {"a/b", "../../etc", "..", "[x]", "name\\deeper", "%41", " pad "};
    for (const char* name : hostile) {
        CInstallStateStore store(Package(name));
        ASSERT_TRUE(store.SaveTarget(LocalTarget("/srv/x", ""), StepFlagArray{}, true)) << name;
    }
    for (const char* name : hostile) {
        CInstallStateStore store(Package(name));
        std::vector<wxString> names;
        ASSERT_TRUE(store.ListTargets(names)) << name;
        EXPECT_EQ(names.size(), 1u) << name;  // no package sees another's group
    }
    // "\" makes a deeper key, as in the registry; "/" does not.
    EXPECT_EQ(S(RegistryStore(CInstallStateStore::KeyPathFor(Package("name\\deeper"))).KeyPath()),
              "/Korvane/Package Wendrel/42/name/deeper");
    EXPECT_EQ(S(RegistryStore(CInstallStateStore::KeyPathFor(Package("a/b"))).KeyPath()),
              "/Korvane/Package Wendrel/42/a%2Fb");
    EXPECT_EQ(S(UnescapeRegistryName(EscapeRegistryName(BytesToWx("../x%y/\xe9 ")))), "../x%y/\xe9 ");
    // Only the store's own files exist: no package name became a path.
    std::string listing = dir + "/listing.txt";
    ASSERT_EQ(rig::RunCommand({"find", dir, "-mindepth", "1", "-not", "-name", "listing.txt"}, 10000, listing), 0);
    std::vector<std::string> paths;
    std::string text = rig::ReadFile(listing);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        paths.push_back(text.substr(start, end - start));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{dir + "/user", dir + "/user/korvane", userFile, userFile + ".lock"}))
        << text;
}

TEST(StateStoreLocation, EnvironmentMovesBothFiles)
{
    std::string dir = rig::MakeTempDir("state-env");
    setenv("DRIVER_CONFIG_HOME", (dir + "/home").c_str(), 1);
    setenv("DRIVER_MACHINE_CONFIG", (dir + "/etc").c_str(), 1);
    RegistryFiles files = GetRegistryFiles();
    EXPECT_EQ(files.userFile, dir + "/home/korvane/registry.ini");
    EXPECT_EQ(files.machineFile, dir + "/etc/korvane/registry.ini");
    ASSERT_TRUE(CInstallStateStore(Package()).SaveTarget(LocalTarget("/srv/env", ""), StepFlagArray{}, true));
    EXPECT_NE(rig::ReadFile(files.userFile).find("/srv/env"), std::string::npos);

    unsetenv("DRIVER_CONFIG_HOME");
    unsetenv("DRIVER_MACHINE_CONFIG");
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    EXPECT_EQ(GetRegistryFiles().userFile, dir + "/xdg/korvane/registry.ini");
    EXPECT_EQ(GetRegistryFiles().machineFile, "/etc/xdg/korvane/registry.ini");
    unsetenv("XDG_CONFIG_HOME");
    rig::RemoveTree(dir);
}
