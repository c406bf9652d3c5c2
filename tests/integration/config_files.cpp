// Configuration files and the post-install script through the installer context, after a real
// upload to pyftpdlib or a real local install, with `php -S` serving the installed folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/config_files.h"
#include "package/digests.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "tests/integration/payload_fixture.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/job_sink.h"
#include "tests/rig/php_fixture.h"
#include "tests/rig/process.h"
#include "tools/packer/package_builder.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

// Each test builds a ConfigRig, calls Start to get an installer context pointed at the FTP server
// or at the same folder on disk, and installs a small package there. It then runs load, save or
// script jobs through RunJob and compares the reported lines with the files on disk, their modes
// and the servers' logs. Start has to succeed before the context is used, and the install has to
// finish before a config file can be loaded or saved. State carries over within a test, so a
// deleted file, a changed mode or a stopped server still counts for the steps after it.
struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

// Bytes a text control could never have produced on its own: Latin-1 and UTF-8 letters, CR LF,
// a NUL byte, no final line end.
const std::string kConfigBytes = std::string("<?php\r\n$name = '\xE9t\xC3\xA9';\r\n$x = \"a") + '\0' + "b\";";
const std::string kSettingsBytes = "[db]\nhost=localhost\n";
// Echoes the locale it was given, or '-' without one, so the answer itself shows whether the
// parameter arrived.
const char kPostScript[] = "<?php echo 'configured locale=' . (isset($_GET['locale']) ? $_GET['locale'] : '-');";

// The order of the AddConfigFile calls fixes the indexes used by the tests: 0 is config.php, 1 is
// settings.ini. Both are packed as 0644 but registered with other permissions, so a later 0666 or
// 0600 can only come from a permission being set.
packer::PackageBuilder ConfigPackage()
{
    packer::PackageBuilder builder;
    builder.fields.defaultFolderName = "shop";
    builder.fields.configPage = "setup/post.php";
    builder.AddPayloadFile("app/index.php", "<?php echo 'shop';", 0644);
    builder.AddPayloadFile("app/config.php", kConfigBytes, 0644);
    builder.AddPayloadFile("app/inc/settings.ini", kSettingsBytes, 0644);
    builder.AddPayloadFile("app/setup/post.php", kPostScript, 0644);
    builder.AddConfigFile("config.php", "666");
    // Registered with a backslash although the payload entry uses a slash; the tests expect it to
    // reach inc/settings.ini all the same.
    builder.AddConfigFile("inc\\settings.ini", "600");
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

// Keeps the permission bits together with setuid, setgid and sticky. A missing file gives -1,
// which equals no expected mode.
int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Returns copies in package order, so a result taken earlier stays as it was when a later job
// changes the package's texts.
std::vector<std::string> TextsOf(CInstallerContext& context)
{
    std::vector<std::string> texts;
    for (const ConfigItem& item : context.GetPackage()->configFiles)
        texts.push_back(item.text);
    return texts;
}

// Saving takes wxString, so the byte-for-byte checks also depend on BytesToWx keeping bytes such
// as 0xE9, 0xFF and NUL.
std::vector<wxString> AsWx(const std::vector<std::string>& texts)
{
    std::vector<wxString> out;
    for (const std::string& text : texts)
        out.push_back(BytesToWx(text));
    return out;
}

// Runs one job and returns the sink's lines (progress left out).
std::vector<std::string> RunJob(rig::JobSink& sink, const std::function<bool()>& start)
{
    sink.Clear();
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(start());
    EXPECT_TRUE(sink.WaitForIdle(60000));
    return sink.Lines();
}

struct ConfigRig {
    rig::FtpFixture ftp;
    rig::PhpFixture php{ftp.Root()};
    rig::ContextRig rig{"config-files"};
    CInstallerContext* context = nullptr;
    std::string packageFolder = "shop";

    bool Start(bool remote)
    {
        if (!ftp.Start() || !php.Start())
            return false;
        context = &rig.Make(ConfigPackage());
        context->SetPackageFolderName(BytesToWx(packageFolder));
        context->SetHttpUrl(BytesToWx(php.Url()));
        context->SetRemote(remote);
        if (remote) {
            context->SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(ftp.options.user),
                                   BytesToWx(ftp.options.password));
            context->SetFtpPort(ftp.Port());
            ServerCaps caps = context->GetServerCaps();
            caps.overwriteWorks = true;
            context->SetServerCaps(caps);
        } else {
            context->SetLocalDir(BytesToWx(ftp.Root()));
        }
        return true;
    }
    std::string Installed(const std::string& rel) const { return ftp.Root() + "/" + packageFolder + "/" + rel; }
    // The installed configuration files as an upload leaves them, without one.
    void PlantFiles()
    {
        ::mkdir((ftp.Root() + "/" + packageFolder).c_str(), 0755);
        ::mkdir((ftp.Root() + "/" + packageFolder + "/inc").c_str(), 0755);
        ::mkdir((ftp.Root() + "/" + packageFolder + "/setup").c_str(), 0755);
        rig::WriteFile(Installed("config.php"), kConfigBytes);
        rig::WriteFile(Installed("inc/settings.ini"), kSettingsBytes);
    }
};

// The files planted on the remote road and loaded once, as the configuration tool opens them;
// the command log starts after the load. The server's tree then.
std::set<std::string> PlantedAndLoaded(ConfigRig& rig, rig::JobSink& sink)
{
    rig.PlantFiles();
    EXPECT_EQ(std::vector<std::string>{"finished 9 "},
              RunJob(sink, [&rig] { return rig.context->StartLoadConfigFiles(); }));
    const std::set<std::string> tree = rig::ListTree(rig.ftp.Root());
    rig.ftp.ClearLog();
    return tree;
}

// The log says the job's request ended by the cancel (in the transfer library's words), not by
// one of its own limits.
void ExpectEndedByTheCancel(CInstallerContext& context, const std::string& told)
{
    std::string log;
    ASSERT_TRUE(context.GetLog().ReadAllBytes(log));
    EXPECT_NE(log.find(told + curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)), std::string::npos) << log;
}

}  // namespace

TEST(ConfigFiles, RemoteFilesRoundTripByteForByteWithTheirPermissions)
{
    ConfigRig rig;
    ASSERT_TRUE(rig.Start(true));
    CInstallerContext& context = *rig.context;
    rig::JobSink sink(context);
    ASSERT_EQ(std::vector<std::string>({"step 1", "finished 1 "}), RunJob(sink, [&] { return context.StartUpload(); }));

    // Untouched files read back with exactly their packaged digests.
    EXPECT_EQ(std::vector<std::string>{"finished 9 "}, RunJob(sink, [&] { return context.StartLoadConfigFiles(); }));
    const std::vector<std::string> loaded = TextsOf(context);
    ASSERT_EQ(2u, loaded.size());
    EXPECT_EQ(kConfigBytes, loaded[0]);
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(context.GetPackage()->configDigests[i], Md5HexLower(loaded[i])) << i;

    // Edited texts go back byte for byte, each with its permission.
    const std::vector<std::string> edited = {kConfigBytes + "\r\n$more = '\xFF';", "[db]\nhost=db.example\n"};
    EXPECT_EQ(std::vector<std::string>{"finished 10 "},
              RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx(edited)); }));
    EXPECT_EQ(edited[0], rig::ReadFile(rig.Installed("config.php")));
    EXPECT_EQ(edited[1], rig::ReadFile(rig.Installed("inc/settings.ini")));
    EXPECT_EQ(0666, ModeOf(rig.Installed("config.php")));
    EXPECT_EQ(0600, ModeOf(rig.Installed("inc/settings.ini")));
    EXPECT_EQ(edited, TextsOf(context));
    EXPECT_EQ(std::vector<std::string>{"finished 9 "}, RunJob(sink, [&] { return context.StartLoadConfigFiles(); }));
    EXPECT_EQ(edited, TextsOf(context));

    // With fewer permissions than texts no packaged one is set (none can land on the wrong file),
    // every file is still written, and each keeps the mode it had (a new file is renamed over it).
    ::chmod(rig.Installed("config.php").c_str(), 0640);
    rig.ftp.ClearLog();
    const std::vector<std::string> third = {"one", "two", "three"};
    EXPECT_EQ(std::vector<std::string>{"finished 10 "},
              RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx(third)); }));
    EXPECT_EQ("one", rig::ReadFile(rig.Installed("config.php")));
    EXPECT_EQ("two", rig::ReadFile(rig.Installed("inc/settings.ini")));
    EXPECT_EQ(0640, ModeOf(rig.Installed("config.php")));
    EXPECT_EQ(0600, ModeOf(rig.Installed("inc/settings.ini")));
    std::vector<std::string> chmods;
    for (const rig::FtpConnection& connection : rig.ftp.Connections())
        for (const rig::FtpCommand& command : connection.Only("SITE"))
            chmods.push_back(command.argument);
    EXPECT_EQ(std::vector<std::string>({"chmod 640 \"shop/config.php\"", "chmod 600 \"shop/inc/settings.ini\""}),
              chmods);
}

TEST(ConfigFiles, RemoteFailuresSayWhatIsMissing)
{
    // The second folder's name reads like an escape ("%41" is "A"): it is still found as named.
    for (const char* folder : {"shop", "50%41off"}) {
        SCOPED_TRACE(folder);
        ConfigRig rig;
        rig.packageFolder = folder;
        ASSERT_TRUE(rig.Start(true));
        CInstallerContext& context = *rig.context;
        rig::JobSink sink(context);
        ASSERT_EQ(std::vector<std::string>({"step 1", "finished 1 "}), RunJob(sink, [&] { return context.StartUpload(); }));
        auto load = [&] { return RunJob(sink, [&] { return context.StartLoadConfigFiles(); }); };
        auto startsWith = [](const std::vector<std::string>& lines, const std::string& prefix) {
            return lines.size() == 1 && lines[0].compare(0, prefix.size(), prefix) == 0;
        };

        ::unlink(rig.Installed("inc/settings.ini").c_str());
        const auto missingFile = load();
        EXPECT_TRUE(startsWith(missingFile, "error 9 -,-,-1 An error occured while retrieving the configuration files:\n"))
            << missingFile[0];
        EXPECT_EQ(kConfigBytes, TextsOf(context)[0]) << "files before the failing one stay loaded";

        ::rename((rig.ftp.Root() + "/" + folder).c_str(), (rig.ftp.Root() + "/moved").c_str());
        EXPECT_EQ(std::vector<std::string>{"error 9 -,-,-1 The package folder '" + std::string(folder) +
                                           "'\ncould not be found on the FTP server.\n\nIt may be necessary to reinstall "
                                           "the application."},
                  load());
        ::rename((rig.ftp.Root() + "/moved").c_str(), (rig.ftp.Root() + "/" + folder).c_str());

        // A refused login: loading and saving each say so with their own code and no text.
        context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(rig.ftp.options.user), wxT("wrong"));
        EXPECT_EQ(std::vector<std::string>{"error 243 -,-,-1 "}, load());
        EXPECT_EQ(std::vector<std::string>{"error 242 -,-,-1 "},
                  RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx({"a", "b"})); }));
        EXPECT_EQ("<?php echo 'shop';", rig::ReadFile(rig.Installed("index.php")));

        rig.ftp.Stop();
        context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(rig.ftp.options.user),
                              BytesToWx(rig.ftp.options.password));
        const auto noServer = load();
        EXPECT_TRUE(startsWith(noServer, "error 9 -,-,-1 An error occured while connecting to the FTP server:\n"))
            << noServer[0];
    }
}

TEST(ConfigFiles, LocalFilesRoundTripKeepTheirModeAndAShortWriteLosesNothing)
{
    ConfigRig rig;
    ASSERT_TRUE(rig.Start(false));
    CInstallerContext& context = *rig.context;
    rig::JobSink sink(context);
    ASSERT_EQ(std::vector<std::string>({"step 2", "finished 2 "}),
              RunJob(sink, [&] { return context.StartLocalInstall(); }));
    EXPECT_EQ(std::vector<std::string>{"finished 9 "}, RunJob(sink, [&] { return context.StartLoadConfigFiles(); }));
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(context.GetPackage()->configDigests[i], Md5HexLower(TextsOf(context)[i])) << i;

    ::chmod(rig.Installed("config.php").c_str(), 0640);
    const std::vector<std::string> edited = {kConfigBytes + "\n// edited", "[db]\n"};
    EXPECT_EQ(std::vector<std::string>{"finished 10 "},
              RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx(edited)); }));
    EXPECT_EQ(edited[0], rig::ReadFile(rig.Installed("config.php")));
    EXPECT_EQ(edited[1], rig::ReadFile(rig.Installed("inc/settings.ini")));
    // 0640 is neither the packed 0644 nor the registered 666: a local save keeps the mode the file
    // has, where a remote save sets the registered one.
    EXPECT_EQ(0640, ModeOf(rig.Installed("config.php")));

    // A write that stops short (here the file size limit) is reported, and the old file stays
    // whole with no temporary file left beside it.
    const auto treeBefore = rig::ListTree(rig.ftp.Root());
    // By default this signal ends the process; ignored, it lets the write fail with an error that
    // the job can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit of the copy is lowered. The hard limit stays, so the old value can be
    // restored without privileges.
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // 200 bytes cannot fit under the limit of 16. The limit holds for the whole process, so it is
    // lifted right after the job, before any check writes output.
    const auto lines = RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx({std::string(200, 'x'), "y"})); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("error 10 -,-,-1 Unable to open configuration file for writing at:\n" +
                                rig.Installed("config.php")))
        << lines[0];
    EXPECT_EQ(edited[0], rig::ReadFile(rig.Installed("config.php")));
    // The refused text does not replace the one in memory either.
    EXPECT_EQ(edited[0], TextsOf(context)[0]);
    EXPECT_EQ(treeBefore, rig::ListTree(rig.ftp.Root()));

    ::unlink(rig.Installed("config.php").c_str());
    EXPECT_EQ(std::vector<std::string>{"error 9 -,-,-1 Configuration file not found at:\n" +
                                       rig.Installed("config.php")},
              RunJob(sink, [&] { return context.StartLoadConfigFiles(); }));
}

TEST(ConfigFiles, PostInstallScriptGetsTheLocaleAndMarksTheStep)
{
    ConfigRig rig;
    ASSERT_TRUE(rig.Start(true));
    CInstallerContext& context = *rig.context;
    // A reference, so the changes made for each case reach the package that the context uses.
    CPackageInfo& package = *context.GetPackage();
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // The encoding suffix is dropped: de_DE.UTF-8 becomes de_DE, the value the script must echo.
    ASSERT_EQ(wxT("de_DE"), context.GetLocaleName());
    rig::JobSink sink(context);
    ASSERT_EQ(std::vector<std::string>({"step 1", "finished 1 "}), RunJob(sink, [&] { return context.StartUpload(); }));
    auto script = [&] { return RunJob(sink, [&] { return context.StartPostInstallScript(); }); };

    // The flag is the expected state of the step afterwards: set when the script ran or there is
    // none to run, clear when it is left for later.
    struct Case {
        const char* name;
        std::string page;
        bool interactive;
        bool web;
        std::vector<std::string> lines;
        bool flag;
    } cases[] = {
        {"runs", "setup/post.php", false, true, {"finished 11 configured locale=de_DE"}, true},
        {"interactive: the done page opens it", "setup/post.php", true, true, {"finished 11 "}, false},
        {"no web server yet", "setup/post.php", false, false, {"finished 11 "}, false},
        {"nothing to run", "", false, true, {"finished 11 "}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        package.configPage = c.page;
        package.interactivePostInstall = c.interactive;
        context.SetUseWebServer(c.web);
        // Cleared for each case; otherwise the true left by the first case would show up in the
        // second.
        context.SetPostInstallScriptRun(false);
        const size_t requestsBefore = rig.php.RequestLines().size();
        EXPECT_EQ(c.lines, script());
        EXPECT_EQ(c.flag, context.GetStepFlags().post_install_script);
        const size_t requests = rig.php.RequestLines().size() - requestsBefore;
        // "finished 11 " is 12 characters long, so a longer line carries a script's answer and
        // must match exactly one request; the bare line must match none.
        EXPECT_EQ(c.lines[0].size() > 12 ? 1u : 0u, requests);
    }
    // The dot and the underscore arrive percent-encoded as %2E and %5F, while the slashes of the
    // path stay as they are.
    EXPECT_NE(std::string::npos, rig.php.RequestLog().find("GET\t/shop/setup/post%2Ephp?locale=de%5FDE\t"))
        << rig.php.RequestLog();

    // Saving with the package asking for the script afterwards: one report with its answer.
    package.configPage = "setup/post.php";
    package.interactivePostInstall = false;
    context.SetUseWebServer(true);
    package.postInstallAfterConfig = true;
    // The answer arrives under the save's code 10, with no separate line for code 11.
    EXPECT_EQ(std::vector<std::string>{"finished 10 configured locale=de_DE"},
              RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx({"a", "b"})); }));
    rig.ftp.Stop();  // now the save fails: no script runs and nothing is finished
    const size_t requestsBefore = rig.php.RequestLines().size();
    const auto unsaved = RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx({"a", "b"})); });
    EXPECT_EQ(2u, unsaved.size());
    for (const std::string& line : unsaved)
        EXPECT_EQ(0u, line.find("error 10 ")) << line;
    EXPECT_EQ(requestsBefore, rig.php.RequestLines().size());

    // A script that cannot be reached: error 5, and the step stays to do.
    rig.php.Stop();
    // Cleared first, so that the false expected below cannot be confused with a flag left from an
    // earlier run.
    context.SetPostInstallScriptRun(false);
    const auto failed = script();
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(0u, failed[0].find("error 5 -,-,-1 Unable to execute post-install script:\n")) << failed[0];
    EXPECT_FALSE(context.GetStepFlags().post_install_script);
    ::unsetenv("LC_ALL");
}

// A save that the server does not take whole leaves the old file whole and nothing beside it; the
// user hears why, and the next file is still tried.
TEST(ConfigFiles, ARemoteSaveLeavesTheOldFileOrTheNewOneWhole)
{
    const std::vector<std::string> edited = {kConfigBytes + "\n// a longer edited text", "[db]\nhost=db\n"};
    const std::vector<std::string> old = {kConfigBytes, kSettingsBytes};
    struct Case {
        const char* name;
        int cuts;               // STORs of config.php cut after 8 bytes (-1: all, 0: none)
        bool refuseRenameOver;  // (every file's rename)
        bool refuseSize;        // the size comes from a listing
        std::vector<bool> saved;
        const char* heard;      // in each error report
    } cases[] = {
        {"every try cut",
         -1,
         false,
         false,
         {false, true},
         "\n\nThe file on the server was left as it was: shop/config.php"},
        {"one try cut, the next one whole", 1, false, false, {true, true}, ""},
        {"every try cut, a server without SIZE", -1, false, true, {false, true}, "left as it was"},
        {"the server refuses to rename over a file", 0, true, false, {true, true}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRig rig;
        if (c.cuts != 0) {
            rig.ftp.options.cutStorPattern = "config\\.php$";
            rig.ftp.options.cutStorAfter = 8;
            rig.ftp.options.cutStorCount = c.cuts;
        }
        rig.ftp.options.refuseRenameOver = c.refuseRenameOver;
        rig.ftp.options.refuseSize = c.refuseSize;
        ASSERT_TRUE(rig.Start(true));
        CInstallerContext& context = *rig.context;
        rig::JobSink sink(context);
        const auto treeBefore = PlantedAndLoaded(rig, sink);
        const auto lines = RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx(edited)); });

        std::vector<std::string> expected, expectedChmods;
        const char* const chmods[] = {"chmod 666 \"shop/config.php\"", "chmod 600 \"shop/inc/settings.ini\""};
        for (size_t i = 0; i < 2; ++i) {
            expected.push_back(c.saved[i] ? edited[i] : old[i]);
            // The permission goes on the final name, and only once it holds the new text.
            if (c.saved[i])
                expectedChmods.push_back(chmods[i]);
        }
        EXPECT_EQ(expected, std::vector<std::string>({rig::ReadFile(rig.Installed("config.php")),
                                                      rig::ReadFile(rig.Installed("inc/settings.ini"))}));
        EXPECT_EQ(expected, TextsOf(context));
        EXPECT_EQ(treeBefore, rig::ListTree(rig.ftp.Root())) << "a temporary was left";
        const std::string log = rig::ReadFile(WxToBytes(context.GetLogPath()));
        EXPECT_EQ(std::string::npos, log.find("does not tell the size")) << log;
        if (c.saved[0]) {
            EXPECT_EQ(0666, ModeOf(rig.Installed("config.php")));
        }
        const size_t failures = std::count(c.saved.begin(), c.saved.end(), false);
        if (failures == 0) {
            EXPECT_EQ(std::vector<std::string>{"finished 10 "}, lines);
        } else {
            ASSERT_EQ(failures, lines.size());
            for (const std::string& line : lines) {
                EXPECT_EQ(0u, line.find("error 10 -,-,-1 There was an error saving the configuration files:\n"))
                    << line;
                EXPECT_NE(std::string::npos, line.find(c.heard)) << line;
            }
        }
        std::vector<std::string> sent;
        for (const rig::FtpConnection& connection : rig.ftp.Connections())
            for (const rig::FtpCommand& command : connection.Only("SITE"))
                sent.push_back(command.argument);
        EXPECT_EQ(expectedChmods, sent);
    }
}

// Configuring a previous install runs no FTP check, so nothing has found out yet whether the
// server takes SITE chmod with the path in double quotes: the save's first chmod finds it, as the
// check does. A saved file whose mode no form sets is named to the user, with the save's end
// report, or with its errors when another file could not be saved.
TEST(ConfigFiles, ASaveWithoutAnFtpCheckFindsTheChmodFormOrSaysWhichModeWasNotSet)
{
    const std::vector<std::string> edited = {kConfigBytes + "\n// edited", "[db]\nhost=db\n"};
    const std::string notSet = "The server did not set the permission of these configuration files:\n";
    const std::string refusal = ": 550 SITE CHMOD not allowed.\n";
    struct Case {
        const char* name;
        const char* chmodPaths;
        const char* storFail;            // uploads of these names are refused
        std::vector<std::string> sent;   // the SITE commands' arguments, in order
        std::vector<std::string> lines;  // the reports' beginnings
        bool formFound;                  // quoted or plain
    } cases[] = {
        // Stock vsftpd: quotes are part of the name.
        {"plain",
         "plain",
         "",
         {"chmod 666 \"shop/config.php\"", "chmod 666 shop/config.php", "chmod 600 shop/inc/settings.ini"},
         {"finished 10 "},
         true},
        {"quoted",
         "quoted",
         "",
         {"chmod 666 \"shop/config.php\"", "chmod 600 \"shop/inc/settings.ini\""},
         {"finished 10 "},
         true},
        {"no chmod",
         "none",
         "",
         {"chmod 666 \"shop/config.php\"", "chmod 666 shop/config.php", "chmod 600 \"shop/inc/settings.ini\"",
          "chmod 600 shop/inc/settings.ini"},
         {"finished 10 " + notSet + "shop/config.php (666)" + refusal + "shop/inc/settings.ini (600)" + refusal},
         false},
        {"no chmod, and one file not saved",
         "none",
         "settings\\.ini$",
         {"chmod 666 \"shop/config.php\"", "chmod 666 shop/config.php"},
         {"error 10 -,-,-1 There was an error saving the configuration files:\n",
          "error 10 -,-,-1 " + notSet + "shop/config.php (666)" + refusal},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver: the process-wide form is the default one.
        QuoteChmodPath = true;
        ConfigRig rig;
        rig.ftp.options.chmodPaths = c.chmodPaths;
        rig.ftp.options.storFailPattern = c.storFail;
        ASSERT_TRUE(rig.Start(true));
        rig.PlantFiles();
        ::chmod(rig.Installed("config.php").c_str(), 0666);
        ::chmod(rig.Installed("inc/settings.ini").c_str(), 0600);
        CInstallerContext& context = *rig.context;
        ASSERT_FALSE(context.GetServerCaps().chmodQuoteDecided);
        rig::JobSink sink(context);
        rig.ftp.ClearLog();
        const std::vector<std::string> lines = RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx(edited)); });

        EXPECT_EQ(edited[0], rig::ReadFile(rig.Installed("config.php")));
        std::vector<std::string> sent;
        for (const rig::FtpConnection& connection : rig.ftp.Connections())
            for (const rig::FtpCommand& command : connection.Only("SITE"))
                sent.push_back(command.argument);
        EXPECT_EQ(c.sent, sent);
        ASSERT_EQ(c.lines.size(), lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(0u, lines[i].find(c.lines[i])) << lines[i];
        const ServerCaps caps = context.GetServerCaps();
        EXPECT_EQ(c.formFound, caps.chmodQuoteDecided && caps.chmodWorks);
        if (c.formFound) {
            EXPECT_EQ(0666, ModeOf(rig.Installed("config.php")));
            EXPECT_EQ(0600, ModeOf(rig.Installed("inc/settings.ini")));
            EXPECT_EQ(std::string(c.chmodPaths) == "quoted", caps.chmodQuotePath);
        }
    }
    QuoteChmodPath = true;
}

// A server that will not rename over a file gets the old file aside to a kept name first, the new
// one in and the kept one removed. Each step cut (its reply lost) or refused leaves the file
// whole under its own name, old or new, once the save has ended, and the next load leaves nothing
// beside it. A server that renames over a file does it in one step.
TEST(ConfigFiles, ASaveOnAServerThatWillNotRenameOverAFileKeepsTheOldFileWholeThroughEachStep)
{
    const std::string edited = kConfigBytes + "\n// edited";
    const std::string aside = "^RNTO shop/\\.wendrel-old-save-config\\.php$";
    const std::string in = "^RNTO shop/config\\.php$";  // the first is the one-step rename, refused
    struct Case {
        const char* name;
        bool refuseOver;
        rig::CommandFault lost, refused, unseen;
        bool saved;
        int renames;  // RNFR commands for config.php (-1: not counted)
    } cases[] = {
        {"a server that renames over a file", false, {}, {}, {}, true, 1},
        {"the replace road", true, {}, {}, {}, true, 3},
        {"the aside's reply lost", true, {aside}, {}, {}, true, -1},
        {"the aside's reply lost, its copy not seen yet", true, {aside}, {}, {"^MDTM shop/\\.wendrel-old-"}, false, -1},
        {"the new file's reply lost", true, {in, 1}, {}, {}, true, -1},
        // (the load before the save removes a kept copy too)
        {"the kept copy's removal lost", true, {"^DELE shop/\\.wendrel-old-save-config\\.php$", 1}, {}, {}, true, -1},
        {"the aside refused", true, {}, {aside}, {}, false, -1},
        {"the new file refused", true, {}, {in, 1}, {}, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigRig rig;
        rig.ftp.options.refuseRenameOver = c.refuseOver;
        rig.ftp.options.loseReply = c.lost;
        rig.ftp.options.refuseRnto = c.refused;
        rig.ftp.options.mdtm550 = c.unseen;
        ASSERT_TRUE(rig.Start(true));
        CInstallerContext& context = *rig.context;
        rig::JobSink sink(context);
        const auto treeBefore = PlantedAndLoaded(rig, sink);
        const auto lines = RunJob(sink, [&] { return context.StartSaveConfigFiles(AsWx({edited, kSettingsBytes})); });
        EXPECT_EQ(c.saved ? edited : kConfigBytes, rig::ReadFile(rig.Installed("config.php")));
        if (c.saved) {
            EXPECT_EQ(std::vector<std::string>{"finished 10 "}, lines);
        } else {
            ASSERT_EQ(1u, lines.size()) << ::testing::PrintToString(lines);
            EXPECT_NE(std::string::npos, lines[0].find("The file on the server was left as it was: shop/config.php"))
                << lines[0];
        }
        int renames = 0, faults = 0;
        for (const rig::FtpConnection& connection : rig.ftp.Connections()) {
            for (const rig::FtpCommand& command : connection.Only("RNFR"))
                renames += command.argument.find("config.php") != std::string::npos;
            faults += connection.Count("LOST") + connection.Count("RNTO-REFUSED") + connection.Count("MDTM-550");
        }
        if (c.renames >= 0) {
            EXPECT_EQ(c.renames, renames);
        }
        EXPECT_EQ(!c.lost.pattern.empty() + !c.refused.pattern.empty() + !c.unseen.pattern.empty(), faults)
            << "the server met each fault\n"
            << rig.ftp.CommandLog();
        ASSERT_EQ(std::vector<std::string>{"finished 9 "},
                  RunJob(sink, [&] { return context.StartLoadConfigFiles(); }));
        EXPECT_EQ(c.saved ? edited : kConfigBytes, TextsOf(context)[0]);
        EXPECT_EQ(treeBefore, rig::ListTree(rig.ftp.Root())) << "a copy was left beside the file";
    }
}

// A save killed before its rename leaves its temporary beside the file; the next load removes it.
TEST(ConfigFiles, ALoadRemovesWhatAKilledSaveLeftBehind)
{
    ConfigRig rig;
    ASSERT_TRUE(rig.Start(true));
    rig.PlantFiles();
    const auto treeBefore = rig::ListTree(rig.ftp.Root());
    const std::string leftover = rig.ftp.Root() + "/" + WxToBytes(ConfigSaveTemporaryPath(wxT("shop/config.php")));
    rig::WriteFile(leftover, "<?php // half");
    ASSERT_NE(treeBefore, rig::ListTree(rig.ftp.Root()));
    CInstallerContext& context = *rig.context;
    rig::JobSink sink(context);
    EXPECT_EQ(std::vector<std::string>{"finished 9 "}, RunJob(sink, [&] { return context.StartLoadConfigFiles(); }));
    EXPECT_EQ(kConfigBytes, TextsOf(context)[0]);
    EXPECT_EQ(treeBefore, rig::ListTree(rig.ftp.Root()));
}

// A server that sends a configuration file one byte at a time holds the load neither past its
// bounds nor past a cancel: each ends the load while the server is still sending the file (35 s
// long, inside the stall limit), as the server sees when its client closes the transfer. A
// post-install script that never answers does not hold a cancel either: the request ends by the
// cancel, not by its own time limit.
TEST(ConfigFiles, SlowServersHoldNeitherTheJobsNorACancel)
{
    ConfigRig rig;
    rig.ftp.options.drip = "RETR";
    rig.ftp.options.dripIntervalMs = 500;
    ASSERT_TRUE(rig.Start(true));
    rig.PlantFiles();
    CInstallerContext& context = *rig.context;
    rig::JobSink sink(context);
    // The load gave the file up before its end (the server finds out at its next byte).
    auto endedInTheFile = [&rig] {
        rig::WaitUntil([&rig] { return rig.ftp.CountLines("DRIP-CUT") > 0; }, 30000);
        EXPECT_EQ(1, rig.ftp.CountLines("DRIP-CUT")) << rig.ftp.CommandLog();
        EXPECT_EQ(0, rig.ftp.CountLines("DRIP-END")) << rig.ftp.CommandLog();
    };

    ConfigTransferBounds& bounds = ConfigFileTransferBounds();
    const ConfigTransferBounds saved = bounds;
    bounds.seconds = 3;
    const auto timedOut = RunJob(sink, [&] { return context.StartLoadConfigFiles(); });
    ASSERT_EQ(1u, timedOut.size());
    EXPECT_EQ(0u, timedOut[0].find("error 9 ")) << timedOut[0];
    endedInTheFile();
    bounds = saved;

    rig.ftp.ClearLog();
    sink.Clear();
    ASSERT_TRUE(context.StartLoadConfigFiles());
    ASSERT_TRUE(rig::WaitUntil([&rig] { return rig.ftp.CountLines("DRIP") > 0; }, 60000)) << rig.ftp.CommandLog();
    context.CancelThread();  // returns once the worker has ended
    endedInTheFile();
    EXPECT_TRUE(sink.WaitForIdle(5000));

    // The script holds its request until the test lets it go.
    const std::string started = rig.Installed("setup/slow.started");
    const std::string release = rig.Installed("setup/slow.release");
    rig::WriteFile(rig.Installed("setup/slow.php"), "<?php touch(__DIR__ . '/slow.started');\n"
                                                    "while (!file_exists(__DIR__ . '/slow.release')) usleep(20000);\n"
                                                    "echo 'late';");
    CPackageInfo& package = *context.GetPackage();
    package.configPage = "setup/slow.php";
    package.interactivePostInstall = false;
    context.SetUseWebServer(true);
    sink.Clear();
    ASSERT_TRUE(context.StartPostInstallScript());
    EXPECT_TRUE(rig::WaitUntil([&] { return ::access(started.c_str(), F_OK) == 0; }, 60000));
    context.CancelThread();
    rig::WriteFile(release, "");
    EXPECT_TRUE(sink.WaitForIdle(5000));
    EXPECT_FALSE(context.GetStepFlags().post_install_script);
    ExpectEndedByTheCancel(context, "Unable to execute post-install script:\n");
}

// A save whose upload the server stops reading (for good) ends on cancel, not by its own stall
// limit, leaving the old file whole and no temporary beside it.
TEST(ConfigFiles, ACancelledSaveLeavesTheOldFileWholeAndNothingBesideIt)
{
    ConfigRig rig;
    rig.ftp.options.storStallCount = 1;  // no longer read after 64 KiB
    ASSERT_TRUE(rig.Start(true));
    rig.PlantFiles();
    const auto treeBefore = rig::ListTree(rig.ftp.Root());
    CInstallerContext& context = *rig.context;
    rig::JobSink sink(context);
    ASSERT_TRUE(context.StartSaveConfigFiles(AsWx({std::string(512 << 10, 'x'), "y"})));
    ASSERT_TRUE(rig::WaitUntil([&rig] { return rig.ftp.CountLines("STALL") > 0; }, 60000)) << rig.ftp.CommandLog();
    context.CancelThread();
    ExpectEndedByTheCancel(context, "There was an error saving the configuration files:\n");
    EXPECT_TRUE(kConfigBytes == rig::ReadFile(rig.Installed("config.php"))) << "the old file is whole";
    EXPECT_EQ(kSettingsBytes, rig::ReadFile(rig.Installed("inc/settings.ini"))) << "nothing after a cancel";
    EXPECT_EQ(treeBefore, rig::ListTree(rig.ftp.Root()));
}