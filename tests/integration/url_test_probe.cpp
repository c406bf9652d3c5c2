// The URL test and the server probe (job 6) through the installer context, after a real FTP
// check, against `php -S` serving the FTP root with the tests' own utility scripts: the steps, the
// commands the scripts receive, every ServerCaps field filled from the replies, the URL test's
// texts by HTTP status, and probes that fail.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/context/installer_context.h"
#include "engine/jobs/config_script_request.h"
#include "package/text_bytes.h"
#include "tests/rig/remote_rig.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

const std::vector<int> kAllProbeSteps = {16, 17, 18, 19, 20, 48, 21, 22, 23, 24, 40, 25,
                                         32, 33, 34, 35, 41, 36, 49, 50, 37, 38, 39};
const std::vector<std::string> kAllCommands = {
    "e",     "testmode", "e-m",   "extensions-dir", "can-write", "can-append",           "get-bad-extensions",
    "server-software",   "loaders-loaded",          "thread-safe", "cgi",                "debug",
    "test-dl", "safe-mode", "extension-dir-exists", "test-url-open", "test-gzip",        "test-unzip",
    "php-version"};

// Every field of the record, for comparing whole records.
std::string CapsText(const ServerCaps& c)
{
    std::ostringstream out;
    out << "ftp " << c.foldersCreated << c.uploadWorks << c.folderRemoveWorks << c.deleteWorks << c.overwriteWorks
        << c.chmodQuotePath << c.chmodQuoteDecided << c.chmodWorks << " flags " << c.threadSafe << c.cgi << c.debug
        << c.safeMode << c.loadersPresent << c.loadersLoaded << c.gzipWorks << c.unzipWorks << c.dlWorks
        << c.extensionDirExists << c.urlOpenWorks << c.canWrite << c.canAppend << c.dbgExtension << c.ixedExtension
        << " software [" << c.serverSoftware << "] os [" << c.osName << "] machine [" << c.machine << "] uname ["
        << c.unameText << "] php [" << c.phpVersionText << "] ext [" << c.extensionDir << "] modes " << c.fileMode
        << "/" << c.folderMode << " loader " << c.loaderMajor << "." << c.loaderMinor << " php " << c.phpMajor << "."
        << c.phpMinor << "." << c.phpRelease;
    return out.str();
}

class UrlTestProbe : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetActiveFtpMode(false);
        QuoteChmodPath = true;
        SetServerFileMode(wxString());
        SetServerFolderMode(wxString());
    }
    // A checked target: the FTP check has made the work folder and uploaded the ping script.
    bool Checked(rig::RemoteRig& remote)
    {
        if (!remote.Start() || !remote.RunFtpCheck())
            return false;
        remote.reports.Clear();
        return remote.reports.Last("check-failed").empty();
    }
};

}  // namespace

// Every field from its reply: the replies here differ from every default, so each field shows it
// was filled; the commands reach the script in the order of the steps.
TEST_F(UrlTestProbe, ProbeFillsEveryFieldFromTheReplies)
{
    rig::RemoteRig remote;
    ASSERT_TRUE(Checked(remote));
    const ServerCaps beforeProbe = remote.Context().GetServerCaps();
    rig::PhpFixture& php = remote.php;
    php.SetReply("version", "3.1");
    php.SetReply("e", "Linux web1 2.6.9 i686");
    php.SetReply("testmode", "384:448");
    php.SetReply("e-m", "x86_64");
    php.SetReply("extensions-dir", "/usr/lib/php/ext");
    php.SetReply("can-write", "YES");
    php.SetReply("can-append", "True");
    php.SetReply("get-bad-extensions", "dbg,ixed");
    php.SetReply("server-software", "Apache/2.4.57 (IIS-compatible)");
    php.SetReply("loaders-loaded", "on");
    for (const char* word : {"thread-safe", "cgi", "debug", "test-dl", "safe-mode", "extension-dir-exists",
                             "test-url-open", "test-gzip"})
        php.SetReply(word, "1");
    php.SetReply("test-unzip", "UNZIP SUPPORTED");
    php.SetReply("php-version", "8.2.7");
    ASSERT_TRUE(remote.RunUrlTest());

    const std::vector<std::string> lines = remote.reports.Lines();
    EXPECT_EQ("check-result true", lines.front());
    EXPECT_EQ("finished 7 ", lines.back());
    EXPECT_EQ(kAllProbeSteps, remote.reports.Steps());
    EXPECT_EQ(kAllCommands, php.Commands("config"));
    EXPECT_EQ((std::vector<std::string>{"version"}), php.Commands("encoded"));
    EXPECT_EQ((std::vector<std::string>{"ping"}), php.Commands("ping"));

    ServerCaps expected = beforeProbe;  // the FTP check's findings stay
    expected.loadersPresent = expected.loadersLoaded = true;
    expected.loaderMajor = 3;
    expected.loaderMinor = 1;
    expected.SetUnameText("Linux web1 2.6.9 i686");
    expected.SetOsName("Linux");
    expected.SetMachine("i686");
    expected.SetFileMode("600");
    expected.SetFolderMode("700");
    expected.SetExtensionDir("/usr/lib/php/ext");
    expected.canWrite = expected.canAppend = expected.dbgExtension = expected.ixedExtension = true;
    expected.SetServerSoftware("Apache");
    expected.threadSafe = expected.cgi = expected.debug = expected.dlWorks = expected.safeMode = true;
    expected.extensionDirExists = expected.urlOpenWorks = expected.gzipWorks = expected.unzipWorks = true;
    expected.SetPhpVersionText("8.2.7");
    expected.phpMajor = 8;
    expected.phpMinor = 2;
    expected.phpRelease = 7;
    EXPECT_EQ(CapsText(expected), CapsText(remote.Context().GetServerCaps()));
    EXPECT_EQ("600", WxToBytes(GetServerFileMode()));
    EXPECT_EQ("700", WxToBytes(GetServerFolderMode()));

    // Both scripts went into the work folder (the encoded one whole) and are recorded for tidying;
    // the ping script was made writable for the append test.
    const std::string work = "shop/qtz-work-dir-1";
    const CPackageInfo& package = *remote.Context().GetPackage();
    EXPECT_EQ(package.testScript.fileBytes, rig::ReadFile(remote.OnServer(work + "/encoded.php")));
    EXPECT_EQ(rig::RigScript("config.php"), rig::ReadFile(remote.OnServer(work + "/config.php")));
    std::vector<std::string> files;
    for (const CreatedItem& item : remote.Context().GetCreatedFiles())
        files.push_back(WxToBytes(item.path));
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), work + "/encoded.php"));
    EXPECT_NE(files.end(), std::find(files.begin(), files.end(), work + "/config.php"));
    bool chmod666 = false;
    for (const rig::FtpConnection& connection : remote.ftp.Connections())
        for (const rig::FtpCommand& command : connection.Only("SITE"))
            chmod666 = chmod666 || command.argument == "chmod 666 \"ping.php\"";
    EXPECT_TRUE(chmod666) << remote.ftp.CommandLog();

    const std::string log = remote.LogText();
    EXPECT_NE(std::string::npos, log.find("Loaders present - version 3.1"));
    EXPECT_NE(std::string::npos, log.find("Server caps id 37 : 1"));
    EXPECT_EQ(std::string::npos, log.find(remote.ftp.options.password));
}

// Replies that leave fields false or empty, the Windows form of "e", and the two steps that only
// run when the FTP check found chmod working and the encoded script found a loader.
TEST_F(UrlTestProbe, RepliesThatLeaveFieldsEmptyAndStepsThatDoNotRun)
{
    rig::RemoteRig remote;
    remote.ftp.options.chmodPaths = "none";
    ASSERT_TRUE(Checked(remote));
    ASSERT_FALSE(remote.Context().GetServerCaps().chmodWorks);
    rig::PhpFixture& php = remote.php;
    // "version" keeps the default: the page of a server without the loader.
    php.SetReply("e", "Windows NT WEB1 10.0 build 19045 (Windows Server 2022) AMD64");
    php.SetReply("e-m", "AMD64");
    php.SetReply("testmode", "0:493");
    php.SetReply("server-software", "Microsoft-IIS/10.0");
    for (const char* word : {"can-write", "thread-safe", "cgi", "debug", "test-dl", "safe-mode",
                             "extension-dir-exists", "test-url-open"})
        php.SetReply(word, "1\n");  // not a true word
    php.SetReply("get-bad-extensions", "");
    php.SetReply("test-gzip", "<b>Warning</b>: gzopen() has been disabled");
    php.SetReply("test-unzip", "UNZIP NOT SUPPORTED");
    php.SetReply("php-version", "7.4");
    ASSERT_TRUE(remote.RunUrlTest());

    EXPECT_EQ("finished 7 ", remote.reports.Lines().back());
    std::vector<int> steps = kAllProbeSteps;
    steps.erase(std::find(steps.begin(), steps.end(), 24));
    steps.erase(std::find(steps.begin(), steps.end(), 32));
    EXPECT_EQ(steps, remote.reports.Steps());
    const std::vector<std::string> commands = php.Commands("config");
    EXPECT_EQ(commands.end(), std::find(commands.begin(), commands.end(), "can-append"));
    EXPECT_EQ(commands.end(), std::find(commands.begin(), commands.end(), "loaders-loaded"));

    const ServerCaps caps = remote.Context().GetServerCaps();
    EXPECT_FALSE(caps.loadersPresent || caps.loadersLoaded || caps.canWrite || caps.canAppend || caps.threadSafe ||
                 caps.cgi || caps.debug || caps.dlWorks || caps.safeMode || caps.extensionDirExists ||
                 caps.urlOpenWorks || caps.gzipWorks || caps.unzipWorks || caps.dbgExtension || caps.ixedExtension);
    EXPECT_EQ("Windows", caps.osName);
    EXPECT_EQ("AMD64", caps.machine);
    EXPECT_EQ("IIS", caps.serverSoftware);
    EXPECT_EQ("", caps.fileMode);
    EXPECT_EQ("755", caps.folderMode);
    EXPECT_EQ(7, caps.phpMajor);
    EXPECT_EQ(4, caps.phpMinor);
    EXPECT_EQ(0, caps.phpRelease);
    const std::string log = remote.LogText();
    EXPECT_NE(std::string::npos, log.find("Loaders not present: response:"));
    EXPECT_NE(std::string::npos, log.find("Error testing GZip support : response:"));
    EXPECT_NE(std::string::npos, log.find("Server caps id 32 : 0"));
    EXPECT_EQ(std::string::npos, log.find("Server caps id 24 :"));
}

// The URL test's texts by the ping script's HTTP status and reply.
TEST_F(UrlTestProbe, UrlTestFailuresGiveThePartsTexts)
{
    struct Case {
        const char* name;
        std::function<void(rig::PhpFixture&)> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"forbidden", [](rig::PhpFixture& p) { p.SetPathStatus("/shop/", 403); },
         "The folder 'shop' has been created, but access was denied to the folder\nby the web server.\n\n"},
        {"not found", [](rig::PhpFixture& p) { p.SetPathStatus("/shop/qtz-work-dir-1/ping", 404); },
         "A folder 'shop' has been created, but cannot be located\non the web server.\n\n"},
        {"server error", [](rig::PhpFixture& p) { p.SetReply("ping", rig::ScriptReply{"oops", 502}); },
         "A server error (code 502) was encountered\nwhile testing HTTP settings.\n\n"},
        {"no pong", [](rig::PhpFixture& p) { p.SetReply("ping", "pong\n"); }, "Unable to connect to the host '127.0.0.1:"},
        {"capital pong", [](rig::PhpFixture& p) { p.SetReply("ping", "PONG"); }, "Unable to connect to the host '127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::RemoteRig remote;
        ASSERT_TRUE(Checked(remote));
        c.arrange(remote.php);
        ASSERT_TRUE(remote.RunUrlTest());
        const std::vector<std::string> lines = remote.reports.Lines();
        ASSERT_EQ(1u, lines.size()) << lines.back();
        EXPECT_EQ("error 7 " + c.text, lines[0].substr(0, 8 + c.text.size()));
        EXPECT_TRUE(remote.php.Commands("config").empty());
    }
}

// A server that asks for a login: the test says "ACCESS" (the page then asks for the web login),
// and with the login the test and the probe pass; the login never reaches the log.
TEST_F(UrlTestProbe, LoginRequiredAsksForTheWebLogin)
{
    rig::RemoteRig remote;
    remote.php.options.authPrefix = "/shop/";
    remote.php.options.authUser = "web user";
    remote.php.options.authPassword = "web:secret@1";
    ASSERT_TRUE(Checked(remote));
    ASSERT_TRUE(remote.RunUrlTest());
    EXPECT_EQ((std::vector<std::string>{"error 7 ACCESS"}), remote.reports.Lines());

    remote.reports.Clear();
    remote.Context().SetHttpLogin(wxT("web user"), wxT("web:secret@1"));
    ASSERT_TRUE(remote.RunUrlTest());
    EXPECT_EQ("finished 7 ", remote.reports.Lines().back());
    EXPECT_EQ(kAllCommands.size() - 1, remote.php.Commands("config").size());  // no loader: no loaders-loaded
    const std::string log = remote.LogText();
    EXPECT_EQ(std::string::npos, log.find("web:secret@1"));
    EXPECT_EQ(std::string::npos, log.find("web%20user"));
}

// A probe that cannot finish reports a failure, not a finished test, and leaves the record as it
// was; a later command that fails is only logged.
TEST_F(UrlTestProbe, FailedProbesReportAFailure)
{
    struct Case {
        const char* name;
        std::function<void(rig::RemoteRig&)> arrange;
        int lastStep;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"test script upload refused",
         [](rig::RemoteRig& r) {
             r.ftp.Stop();
             r.ftp.options.storFailPattern = "^encoded\\.php$";
             ASSERT_TRUE(r.ftp.Restart());
         },
         16, "The test script could not be uploaded:"},
        {"version request fails", [](rig::RemoteRig& r) { r.php.SetReply("version", rig::ScriptReply{"3.", 0, true}); },
         19, "No answer came from"},
        {"\"e\" fails", [](rig::RemoteRig& r) { r.php.SetReply("e", rig::ScriptReply{"Linux", 0, true}); }, 20,
         "No answer came from"},
        {"\"e\" shows the server's 404 page",
         [](rig::RemoteRig& r) {
             r.php.SetReply("e", rig::ScriptReply{"<html><title>404 Not Found</title></html>", 404});
         },
         20, "The setup script was not found on the web server at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::RemoteRig remote;
        ASSERT_TRUE(Checked(remote));
        c.arrange(remote);
        const std::string before = CapsText(remote.Context().GetServerCaps());
        ASSERT_TRUE(remote.RunUrlTest());
        EXPECT_EQ(c.lastStep, remote.reports.Steps().back());
        const std::string error = remote.reports.Last("error 7 ");
        EXPECT_NE(std::string::npos, error.find(c.text)) << error;
        EXPECT_EQ("", remote.reports.Last("finished"));
        EXPECT_EQ(before, CapsText(remote.Context().GetServerCaps()));
    }

    rig::RemoteRig remote;
    ASSERT_TRUE(Checked(remote));
    remote.php.SetReply("test-gzip", rig::ScriptReply{"1", 0, true});
    ASSERT_TRUE(remote.RunUrlTest());
    EXPECT_EQ("finished 7 ", remote.reports.Lines().back());
    EXPECT_FALSE(remote.Context().GetServerCaps().gzipWorks);
    EXPECT_NE(std::string::npos, remote.LogText().find("Error testing server caps - " + remote.php.Url() +
                                                       "shop/qtz%2Dwork%2Ddir%2D1/config%2Ephp gzip"));
}

// What a probe found for one web address is gone once the address changes, even when the next
// probe fails; the FTP check's findings for the same FTP target stay.
TEST_F(UrlTestProbe, AnswersDoNotSurviveAChangeOfTarget)
{
    rig::RemoteRig remote;
    ASSERT_TRUE(Checked(remote));
    remote.php.SetReply("version", "3.1");
    remote.php.SetReply("thread-safe", "1");
    ASSERT_TRUE(remote.RunUrlTest());
    ASSERT_TRUE(remote.Context().GetServerCaps().loadersPresent);

    rig::PhpFixture other(remote.ftp.Root());
    ASSERT_TRUE(other.Start());
    other.SetReply("e", rig::ScriptReply{"x", 0, true});
    remote.Context().SetHttpUrl(BytesToWx(other.Url()));
    remote.reports.Clear();
    ASSERT_TRUE(remote.RunUrlTest());
    EXPECT_NE("", remote.reports.Last("error 7 "));
    const ServerCaps caps = remote.Context().GetServerCaps();
    EXPECT_FALSE(caps.loadersPresent);
    EXPECT_FALSE(caps.threadSafe);
    EXPECT_EQ(0, caps.loaderMajor);
    EXPECT_TRUE(caps.uploadWorks && caps.chmodWorks && caps.chmodQuoteDecided);
    EXPECT_EQ("", WxToBytes(GetServerFolderMode()));
}

// A reply written to add a parameter ("&cmd=...") stays one value when a later request carries it
// to the configuration script.
TEST_F(UrlTestProbe, AReplyCarriedInAQueryStaysOneValue)
{
    rig::RemoteRig remote;
    ASSERT_TRUE(Checked(remote));
    const std::string uname = "Linux web1&cmd=delete-files&paths=../../etc 2.6.9 i686";
    const std::string php = "8.2.7&ts=1#x";
    remote.php.SetReply("e", uname);
    remote.php.SetReply("php-version", php);
    ASSERT_TRUE(remote.RunUrlTest());
    const ServerCaps caps = remote.Context().GetServerCaps();
    ASSERT_EQ(uname, caps.unameText);
    ASSERT_EQ(php, caps.phpVersionText);

    const ScriptReply reply =
        RequestConfigCommand(remote.Context().MakeTarget(), wxT("e"),
                             {{wxT("uname"), BytesToWx(caps.unameText)}, {wxT("php"), BytesToWx(caps.phpVersionText)}});
    ASSERT_TRUE(reply.Ok()) << WxToBytes(reply.errorText);
    const rig::ScriptQuery query = remote.php.ScriptQueries().back();
    EXPECT_EQ((std::vector<std::string>{"e"}), query.Values("cmd"));
    EXPECT_EQ((std::vector<std::string>{uname}), query.Values("uname"));
    EXPECT_EQ((std::vector<std::string>{php}), query.Values("php"));
    EXPECT_TRUE(query.Values("paths").empty());
    EXPECT_TRUE(query.Values("ts").empty());
    EXPECT_EQ(3u, query.parameters.size());
}
