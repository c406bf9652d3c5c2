// The install target's FTP addresses, handed to the real transfer client against a real server:
// hostile logins and folder names must arrive exactly as the user typed them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "package/install_target.h"
#include "package/text_bytes.h"
#include "tests/rig/ftp_fixture.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

// The transfer library is global state, so it is set up once before the suite's first test and
// torn down after the last one, and each test opens a client of its own in between.
class InstallTargetFtp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitTransferLibrary(); }
    static void TearDownTestSuite() { CleanupTransferLibrary(); }
};

// A remote target on the rig's server with the rig's login.
InstallTarget RigTarget(const rig::FtpFixture& ftp, const wxString& folder)
{
    // The login and port are read at the moment of the call, so a test must set its options and
    // start the server before it asks for a target.
    InstallTarget target;
    target.remote = true;
    target.ftpHost = "127.0.0.1";
    target.ftpPort = ftp.Port();
    target.ftpUser = BytesToWx(ftp.options.user);
    target.ftpPassword = BytesToWx(ftp.options.password);
    target.ftpFolder = folder;
    return target;
}

} // namespace

TEST_F(InstallTargetFtp, HostileLoginAndFolderReachTheServerUnchanged)
{
    rig::FtpFixture ftp;
    // A space, "@" and ":" all have a meaning of their own in an address: left unescaped, the user
    // name would end at its first ":" and the host would begin after the wrong "@".
    ftp.options.user = "we b@host:x -y";
    ftp.options.password = "p@ss: w-rd:@";
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();

    InstallTarget target = RigTarget(ftp, "my site #1/100%?/");
    target.packageFolder = "blog -x";

    CTransferClient client;
    ASSERT_TRUE(client.Open());
    // Folders are made from the outside in: "my site #1" first, then "100%?" inside it through the
    // full folder path, then the package folder below both.
    ASSERT_EQ(CURLE_OK, client.FTPMkDir(target.GetFtpHostUrlWithLogin() + "/", "my site #1", true))
        << client.GetErrorText();
    ASSERT_EQ(CURLE_OK, client.FTPMkDir(target.GetFtpHostUrlWithLogin() + "/", target.ftpFolder, true))
        << client.GetErrorText();
    ASSERT_EQ(CURLE_OK, client.FTPMkDir(target.GetFtpUrlWithLogin(), target.packageFolder, true));
    ASSERT_EQ(CURLE_OK, client.FTPChangeDir(target.GetFtpUrlWithLogin(), target.packageFolder, true));
    std::string file = "index page.php";
    ASSERT_EQ(CURLE_OK, client.PutData(target.GetFtpUrlWithLogin() + target.packageFolder + "/" + BytesToWx(file),
                                       "<?php", 5, false, true));
    client.Close();

    EXPECT_EQ(rig::ReadFile(ftp.Root() + "/my site #1/100%?/blog -x/index page.php"), "<?php");
    // The server's record of the session is read only after every connection has closed.
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));
    std::vector<rig::FtpConnection> connections = ftp.Connections();
    ASSERT_FALSE(connections.empty());
    EXPECT_EQ(connections[0].Only("USER").at(0).argument, ftp.options.user);

    // The login-free form names the place and nothing of the login.
    std::string logged = WxToBytes(target.GetFtpUrl());
    EXPECT_EQ(logged, "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/my site #1/100%?/");
    EXPECT_EQ(logged.find("w-rd"), std::string::npos);
    EXPECT_EQ(logged.find("we b"), std::string::npos);
}

TEST_F(InstallTargetFtp, FolderThatLooksEscapedIsTakenLiterally)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    // The folder is made on disk under its literal name. If "%41" were decoded to "A" on the way,
    // the upload would aim at "50Aoff", which does not exist.
    ASSERT_EQ(0, ::mkdir((ftp.Root() + "/50%41off").c_str(), 0755));

    InstallTarget target = RigTarget(ftp, "50%41off/");

    CTransferClient client;
    ASSERT_EQ(CURLE_OK, client.PutData(target.GetFtpUrlWithLogin() + "f.txt", "ok", 2, false, false))
        << client.GetErrorText();
    EXPECT_EQ(rig::ReadFile(ftp.Root() + "/50%41off/f.txt"), "ok");
}
