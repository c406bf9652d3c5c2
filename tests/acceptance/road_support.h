#pragma once
// What every road of the acceptance suite shares: the product's world (FTP, web server with PHP,
// loader service), one user's run of the real driver in it, and the end state a user gets after
// the road: the installed tree byte for byte, the modes, the remembered installation, the log,
// and the secrets that must be nowhere.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rig/process.h"
#include "tests/rig/product_rig.h"
#include "tests/rig/road_walk.h"
#include "tests/rig/wizard_session.h"

namespace road {

// The secrets of every road: the FTP password and the web login.
const std::string kFtpPassword = "ftp-Pa55word";
const std::string kWebUser = "web-visitor";
const std::string kWebPassword = "web-Pa55word";

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The key=value lines of the one remembered installation in a store's text ("" keys when none).
inline std::map<std::string, std::string> RememberedValues(const std::string& store)
{
    std::map<std::string, std::string> values;
    size_t at = 0;
    while (at < store.size()) {
        size_t end = store.find('\n', at);
        if (end == std::string::npos)
            end = store.size();
        const std::string line = store.substr(at, end - at);
        const size_t equals = line.find('=');
        if (!line.empty() && line[0] != '[' && equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return values;
}

// A road through the real driver among the product's servers.
class Road : public ::testing::Test {
protected:
    void SetUp() override
    {
        world_.ftp.options.password = kFtpPassword;
        // The user's own page beside the install, which no install or roll-back may touch.
        ::mkdir((world_.ftp.Root() + "/public").c_str(), 0755);
        rig::WriteFile(world_.ftp.Root() + "/public/index.html", "the user's own page\n");
    }

    bool StartServers() { return world_.Start(); }
    // A new run of the driver (the next run of the same user keeps the store: use Again()).
    void NewRun(const std::string& tag, const packer::PackageBuilder& package)
    {
        package_ = package;
        run_ = std::make_unique<rig::WizardSession>(tag);
        for (const std::string& entry : world_.DriverEnvironment())
            run_->AddEnvironment(entry);
        walk_ = std::make_unique<rig::RoadWalk>(*run_);
        setup_ = run_->Dir() + "/setup.bin";
        ASSERT_TRUE(package_.Write(setup_));
    }
    bool Start() { return run_->Start(setup_); }

    // The server's tree below the FTP root.
    std::set<std::string> ServerTree() { return rig::ListTree(world_.ftp.Root()); }
    std::string OnServer(const std::string& path) { return world_.ftp.Root() + "/" + path; }

    // The package's files below `folder`/sample-app, byte for byte (config.php as `configBytes`
    // when given), and nothing of the installer's scaffolding anywhere below `folder`.
    void ExpectInstalledTree(const std::string& folder, const std::string& configBytes = std::string(),
                             const std::set<std::string>& extra = {})
    {
        std::map<std::string, std::string> expected = rig::PayloadTree(package_);
        if (!configBytes.empty())
            expected["config.php"] = configBytes;
        std::map<std::string, std::string> installed = rig::TreeOnDisk(folder + "/sample-app");
        for (const std::string& path : extra)
            installed.erase(path);
        EXPECT_EQ(installed, expected);
        for (const std::string& path : rig::ListTree(folder)) {
            EXPECT_FALSE(Contains(path, "qtz-work-dir-")) << path;
            for (const char* script : {"ping.php", "encoded.php", "loader-controller.php", "config.php"})
                if (Contains(path, script)) {
                    EXPECT_EQ(path, "sample-app/config.php") << "a utility script was left: " << path;
                }
        }
    }
    // The user's own page is as it was.
    void ExpectUsersPage()
    {
        EXPECT_EQ(rig::ReadFile(world_.ftp.Root() + "/public/index.html"), "the user's own page\n");
    }
    void ExpectNoSecrets(const std::vector<std::string>& extraFiles = {})
    {
        const std::vector<std::string> leaks =
            rig::SecretLeaks(*run_, {kFtpPassword, kWebPassword, kWebUser}, extraFiles);
        EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
    }
    std::map<std::string, std::string> Remembered() { return RememberedValues(run_->Registry()); }

    rig::ProductRig world_;
    packer::PackageBuilder package_;
    std::unique_ptr<rig::WizardSession> run_;
    std::unique_ptr<rig::RoadWalk> walk_;
    std::string setup_;
};

} // namespace road
