// Help addresses, the error report against a php -S script of our own, package texts, the
// installation notes and the run's language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/init.h>
#include <wx/intl.h>

#include "engine/context/help_and_report.h"
#include "engine/context/installer_context.h"
#include "engine/context/locale_setup.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "platform/shell_open.h"
#include "tests/rig/php_fixture.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/process.h"
#include "tools/packer/mo_writer.h"
#include "tools/packer/package_builder.h"

namespace {

bool Exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        const char* old = std::getenv(name);
        if (old != nullptr)
            old_ = std::string(old);
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

using rig::ContextRig;

packer::PackageBuilder TextsPackage()
{
    packer::PackageBuilder builder;
    builder.fields.packageName = "Shop";
    builder.fields.toolVersion = "5.2 beta";
    builder.fields.defaultLanguage = "fr";
    builder.fields.manufacturerEmail = "maker@example.org";
    builder.fields.licence = {"licence.txt", "Default licence"};
    builder.fields.readme = {"missing.txt", "Readme default"};
    builder.fields.notes = {"", "not used"};
    builder.AddPayloadFile("shop/index.php", "<?php");
    builder.AddLocalizedFile("fr", "licence.txt", "Licence en fran\xc3\xa7" "ais");
    builder.AddLocalizedFile("de", "licence.txt", "Lizenz");
    return builder;
}

// name, length, bytes of every field the script got, in order.
const char* const kReportScript = R"PHP(<?php
$out = '';
foreach ($_POST as $k => $v) { $out .= $k . "\n" . strlen($v) . "\n" . $v . "\n"; }
file_put_contents(__DIR__ . '/received.txt', $out, FILE_APPEND);
$expected = array('name', 'email', 'tel', 'msg', 'log', 'package-name', 'manufacturer', 'manufacturer-email');
if (array_keys($_POST) !== $expected) { echo 'FIELDS'; return; }
echo isset($_GET['reply']) ? $_GET['reply'] : 'OK';
)PHP";

std::vector<std::pair<std::string, std::string>> ParseReceived(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t nameEnd = text.find('\n', at);
        size_t lengthEnd = text.find('\n', nameEnd + 1);
        if (nameEnd == std::string::npos || lengthEnd == std::string::npos)
            break;
        std::string name = text.substr(at, nameEnd - at);
        size_t length = std::stoul(text.substr(nameEnd + 1, lengthEnd - nameEnd - 1));
        fields.emplace_back(name, text.substr(lengthEnd + 1, length));
        at = lengthEnd + 1 + length + 1;
    }
    return fields;
}

}  // namespace

TEST(HelpAddress, QueriesOfThePages)
{
    HelpUrlInputs ftp;
    ftp.base = "http://help.example/h.php";
    ftp.toolVersion = "5.2 beta";
    ftp.remote = true;
    ftp.locale = "fr_FR";
    ftp.hasLicenceFile = true;
    ftp.ftpHost = "ftp.example.org";
    ftp.ftpFolder = "/my www/";

    HelpUrlInputs local;
    local.base = "http://help.example/";
    local.toolVersion = "5.2";
    local.remote = false;
    local.hasNotesFile = true;
    local.hasLicenceFile = true;

    struct Case { int page; const HelpUrlInputs* inputs; const char* expected; };
    const Case cases[] = {
        {6, &ftp, "http://help.example/h.php?page=ftp&version=5.2&type=remote&locale=fr_FR&license=0"},
        {7, &ftp, "http://help.example/h.php?page=http&version=5.2&type=remote&locale=fr_FR&license=0"
                  "&ftp_host=ftp%2Eexample%2Eorg&ftp_dir=%2Fmy%20www%2F"},
        {0, &ftp, "http://help.example/h.php"},
        {12, &ftp, "http://help.example/h.php"},
        {-1, &ftp, "http://help.example/h.php"},
        {1, &local, "http://help.example/?page=intro&version=5.2&type=local&introfile=0&license=0"},
        {11, &local, "http://help.example/?page=configure&version=5.2&type=local&introfile=0&license=0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildHelpUrl(c.page, *c.inputs), c.expected) << c.page;

    // A version or locale holding query characters cannot add parameters of its own.
    HelpUrlInputs hostile = local;
    hostile.toolVersion = "5.2&page=x#y beta";
    hostile.locale = "de@euro=1";
    EXPECT_EQ(BuildHelpUrl(1, hostile), "http://help.example/?page=intro&version=5.2%26page%3Dx%23y&type=local"
                                        "&locale=de%40euro%3D1&introfile=0&license=0");

    const char* const names[] = {"intro", "license", "introfile", "localremote", "loc", "ftp",
                                 "http", "review", "actions", "done", "configure"};
    for (int page = 1; page <= 11; ++page)
        EXPECT_EQ(HelpPageName(page), names[page - 1]);
}

TEST(HelpAddress, ThroughTheContextWithTheSettingAsDefault)
{
    ScopedEnv help("DRIVER_HELP_URL", "http://127.0.0.1:9/help.php");
    ScopedEnv language("LC_ALL", "fr_FR.UTF-8");
    ContextRig rig;
    CInstallerContext& context = rig.Make(TextsPackage());
    context.SetFtpAccount("ftp.example.org", "www", "alice", "pw");
    EXPECT_EQ(context.GetHelpUrl(12), "http://127.0.0.1:9/help.php");
    EXPECT_EQ(context.GetHelpUrl(6),
              "http://127.0.0.1:9/help.php?page=ftp&version=5.2&type=remote&locale=fr_FR&license=0");
    context.SetRemote(false);
    EXPECT_EQ(context.GetHelpUrl(7),
              "http://127.0.0.1:9/help.php?page=http&version=5.2&type=local&locale=fr_FR&license=0"
              "&ftp_host=ftp%2Eexample%2Eorg&ftp_dir=www");

    rig.package->helpAddress = "http://help.maker.example/";
    EXPECT_EQ(context.GetHelpUrl(0), "http://help.maker.example/");
}

TEST(PackageTexts, LocaleNameAndTheBestTranslation)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(TextsPackage());
    {
        ScopedEnv language("LC_ALL", "de_DE.UTF-8");
        EXPECT_EQ(context.GetLocaleName(), "de_DE");
        EXPECT_EQ(context.GetLicenseText(), "Lizenz");
    }
    {
        ScopedEnv language("LC_ALL", "it_IT.UTF-8");  // no Italian file: the package's language
        EXPECT_EQ(context.GetLocaleName(), "it_IT");
        EXPECT_EQ(context.GetLicenseText(), wxString::FromUTF8("Licence en fran\xc3\xa7" "ais"));
        EXPECT_EQ(context.GetReadmeText(), "Readme default");  // exists in no language
        EXPECT_EQ(context.GetReadmeBytes(), "Readme default");
        EXPECT_EQ(context.GetIntroFileText(), "");             // no file name: nothing
    }
    {
        ScopedEnv language("LC_ALL", "qq_QQ");  // not in the toolkit's table
        EXPECT_EQ(context.GetLocaleName(), "fr");
    }
}

TEST(PackageTexts, InstallationNotesOpenedThroughTheDesktop)
{
    ContextRig rig;
    ScopedEnv tmp("TMPDIR", rig.dir);
    std::vector<std::string> opened;
    SetShellOpenHandler([&](const std::string& target) {
        opened.push_back(target);
        return true;
    });

    struct Case { const char* name; bool shown; const char* opens; };
    const Case cases[] = {
        {"https://maker.example/notes.html", true, "https://maker.example/notes.html"},
        {"http://maker.example/notes.html", true, "http://maker.example/notes.html"},
        {"", false, nullptr},
        {"docs/..", false, nullptr},
        {"..\\", false, nullptr},
    };
    for (const Case& c : cases) {
        packer::PackageBuilder builder = TextsPackage();
        builder.fields.notes = {c.name, "text"};
        ContextRig one;
        CInstallerContext& context = one.Make(builder);
        opened.clear();
        EXPECT_EQ(context.ShowIntroFile(), c.shown) << c.name;
        if (c.opens)
            EXPECT_EQ(opened, std::vector<std::string>{c.opens}) << c.name;
        else
            EXPECT_TRUE(opened.empty()) << c.name;
    }

    // A file name: the notes text, byte for byte, under its base name in a private folder.
    packer::PackageBuilder builder = TextsPackage();
    builder.fields.notes = {"../docs/notes.txt", std::string("Notes \xe9t\xe9\0end", 12)};
    CInstallerContext& context = rig.Make(builder);
    opened.clear();
    ASSERT_TRUE(context.ShowIntroFile());
    ASSERT_EQ(opened.size(), 1u);
    const std::string path = opened[0];
    EXPECT_EQ(path.rfind(rig.dir + "/", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 10), "/notes.txt");
    EXPECT_EQ(rig::ReadFile(path), std::string("Notes \xe9t\xe9\0end", 12));
    struct stat folder;
    ASSERT_EQ(::stat(path.substr(0, path.size() - 10).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_FALSE(Exists(rig.driverDir + "/notes.txt"));

    // The copies handed to the desktop go when the driver ends, with what a viewer left beside them.
    ASSERT_TRUE(context.GetLog().ShowCopy());
    ASSERT_EQ(opened.size(), 2u);
    const std::string notesFolder = path.substr(0, path.size() - 10);
    const std::string logCopy = opened[1];
    EXPECT_TRUE(Exists(logCopy));
    rig::WriteFile(notesFolder + "/.~lock.notes.txt#", "viewer");
    rig.context.reset();
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(notesFolder));
    EXPECT_FALSE(Exists(logCopy));
    EXPECT_FALSE(Exists(logCopy.substr(0, logCopy.rfind('/'))));
    SetShellOpenHandler(ShellOpenHandler());
}

// The driver's end waits for the desktop's opener before it removes the copies: a viewer still
// starting (here one that reads its file only once the end has begun) finds its file.
TEST(PackageTexts, TheEndWaitsForAViewerStillBeingStarted)
{
    ContextRig rig;
    ScopedEnv tmp("TMPDIR", rig.dir);
    const std::string begun = rig.dir + "/the-end-has-begun";
    const std::string seen = rig.dir + "/seen-by-the-viewer";
    const std::string viewer = rig.dir + "/slow-viewer.sh";
    rig::WriteFile(viewer, "#!/bin/sh\nfor i in $(seq 1 3000); do [ -e '" + begun + "' ] && break; sleep 0.01; done\n" +
                               "cat \"$1\" > '" + seen + "'\n");
    ASSERT_EQ(::chmod(viewer.c_str(), 0755), 0);
    ScopedEnv opener("DRIVER_OPEN_COMMAND", viewer);
    packer::PackageBuilder builder = TextsPackage();
    builder.fields.notes = {"notes.txt", "the notes"};
    CInstallerContext& context = rig.Make(builder);
    ASSERT_TRUE(context.ShowIntroFile());
    rig::WriteFile(begun, "");
    rig.context.reset();
    EXPECT_EQ(rig::ReadFile(seen), "the notes");
}

TEST(ErrorReport, EveryFieldPostedAndOnlyOkCounts)
{
    rig::PhpFixture php;
    php.AddFile("report.php", kReportScript);
    ASSERT_TRUE(php.Start()) << php.ServerOutput();
    ContextRig rig;
    CInstallerContext& context = rig.Make(TextsPackage());
    context.Log("A step failed.\n");

    ContactDetails contact{"Ann Example", "ann@example.org", "+44 1"};
    EXPECT_TRUE(context.SendErrorReport(wxString(php.Url() + "report.php"), "Upload failed", contact));
    auto fields = ParseReceived(rig::ReadFile(php.DocRoot() + "/received.txt"));
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[0], std::make_pair(std::string("name"), std::string("Ann Example")));
    EXPECT_EQ(fields[1], std::make_pair(std::string("email"), std::string("ann@example.org")));
    EXPECT_EQ(fields[2], std::make_pair(std::string("tel"), std::string("+44 1")));
    EXPECT_EQ(fields[3], std::make_pair(std::string("msg"), std::string("Upload failed")));
    EXPECT_EQ(fields[4].first, "log");
    EXPECT_NE(fields[4].second.find("Package name:\t\tShop\n"), std::string::npos);
    EXPECT_NE(fields[4].second.find("A step failed.\n"), std::string::npos);
    EXPECT_EQ(fields[5], std::make_pair(std::string("package-name"), std::string("Shop")));
    EXPECT_EQ(fields[6], std::make_pair(std::string("manufacturer"), std::string("not set")));
    EXPECT_EQ(fields[7], std::make_pair(std::string("manufacturer-email"), std::string("maker@example.org")));

    struct Case { const char* query; bool delivered; };
    const Case cases[] = {
        {"?reply=OK%0A", false}, {"?reply=ok", false}, {"?reply=%20OK", false}, {"?reply=", false},
        {"?reply=OK", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(context.SendErrorReport(wxString(php.Url() + "report.php" + c.query), "m", contact), c.delivered)
            << c.query;
    EXPECT_FALSE(context.SendErrorReport(wxString(php.Url() + "__status/500"), "m", contact));
}

TEST(ErrorReport, FallbackEndpointWhenThePrimaryIsUnreachable)
{
    rig::PhpFixture php;
    php.AddFile("mailer.php", kReportScript);
    ASSERT_TRUE(php.Start()) << php.ServerOutput();
    const std::string closed = "http://127.0.0.1:" + std::to_string(rig::FreePort()) + "/mailer.php";
    ScopedEnv primary("DRIVER_ERROR_REPORT_URL", closed);
    ScopedEnv fallback("DRIVER_ERROR_REPORT_FALLBACK_URL", php.Url() + "mailer.php");
    ContextRig rig;
    CInstallerContext& context = rig.Make(TextsPackage());

    wxString deliveredTo;
    EXPECT_TRUE(context.SendErrorReportToEndpoints("failed", ContactDetails(), &deliveredTo));
    EXPECT_EQ(deliveredTo, wxString(php.Url() + "mailer.php"));
    EXPECT_EQ(ParseReceived(rig::ReadFile(php.DocRoot() + "/received.txt")).size(), 8u);

    ScopedEnv fallbackBroken("DRIVER_ERROR_REPORT_FALLBACK_URL", php.Url() + "mailer.php?reply=NO");
    EXPECT_FALSE(context.SendErrorReportToEndpoints("failed", ContactDetails(), &deliveredTo));
}

TEST(ErrorReport, NoSecretLeavesWithTheReport)
{
    rig::PhpFixture php;
    php.AddFile("report.php", kReportScript);
    ASSERT_TRUE(php.Start()) << php.ServerOutput();
    ContextRig rig;
    CInstallerContext& context = rig.Make(TextsPackage());
    context.SetFtpAccount("ftp.example.org", "/www", "alice", "s3cr#t pw");
    context.SetHttpLogin("webuser", "h77p@ss");
    // A careless line somewhere: the report must still not carry the secrets away.
    context.Log("login ftp://alice:s3cr%23t%20pw@ftp.example.org and s3cr#t pw, http webuser:h77p@ss\n");

    ASSERT_TRUE(context.SendErrorReport(wxString(php.Url() + "report.php"), "Login with s3cr#t pw refused",
                                        ContactDetails()));
    std::string received = rig::ReadFile(php.DocRoot() + "/received.txt");
    for (const char* secret : {"s3cr#t pw", "s3cr%23t%20pw", "h77p@ss", "h77p%40ss", "webuser"})
        EXPECT_EQ(received.find(secret), std::string::npos) << secret;
    EXPECT_NE(received.find("and ********, http"), std::string::npos);
    EXPECT_NE(received.find("Login with ******** refused"), std::string::npos);

    EXPECT_EQ(ScrubSecrets("a-pass-b pass", {"pass", "a-pass", ""}), "********-b ********");
    // Secrets that overlap are masked together, neither leaving a part of the other.
    EXPECT_EQ(ScrubSecrets("<xpassword>", {"password", "xpass"}), "<********>");
    EXPECT_EQ(ScrubSecrets("pwpwpw end", {"pwpw"}), "******** end");
}

TEST(RunLanguage, PackageLanguageWhenTheSystemLanguageHasNoCatalog)
{
    wxInitializer toolkit;  // catalog look-up asks the application for its standard paths
    ASSERT_TRUE(toolkit.IsOk());
    packer::MoWriter mo;
    mo.AddStandardHeader();
    mo.Add("Next", "Suivant");
    struct Case { const char* system; const char* packageLanguage; const char* next; };
    const Case cases[] = {
        {"de_DE.UTF-8", "fr", "Suivant"},      // no German catalog: the package's French
        {"de_DE.UTF-8", "French", "Suivant"},  // the language by its English name
        {"de_DE.UTF-8", "", "Next"},           // no package language: texts as written
        {"de_DE.UTF-8", "Klingonish", "Next"}, // unknown to the toolkit
        {"fr_FR.UTF-8", "", "Suivant"},        // the system language has a catalog
        {"C.UTF-8", "fr", "Suivant"},          // English texts are no English catalog
        {"en_US.UTF-8", "fr", "Suivant"},
        {"C", "fr_FR", "Suivant"},
        {"en_US.UTF-8", "", "Next"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " / " + c.packageLanguage);
        ScopedEnv language("LC_ALL", c.system);
        packer::PackageBuilder builder = TextsPackage();
        builder.fields.defaultLanguage = c.packageLanguage;
        builder.fields.catalogs.push_back({"fr", mo.Build()});
        ContextRig rig;
        rig.Make(builder);
        ASSERT_TRUE(Exists(rig.driverDir + "/locale/fr/LC_MESSAGES/driver.mo"));
        std::unique_ptr<wxLocale> locale = SetupInstallerLocale(*rig.package, wxString(rig.driverDir + "/"));
        ASSERT_TRUE(locale);
        EXPECT_EQ(wxGetTranslation("Next"), c.next);
        locale.reset();
    }
}
