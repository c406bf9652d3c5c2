// The checks of a typed FTP account before anything is sent: port, host and install folder.
#include <gtest/gtest.h>

#include "package/target_checks.h"
#include "package/text_bytes.h"

TEST(TargetChecks, PortIsEmptyForTheDefaultOrANumberFrom1To65535)
{
    struct Case {
        const char* text;
        bool ok;
        int port;
    } cases[] = {
        {"", true, 21},       {"21", true, 21},    {"2121", true, 2121}, {"1", true, 1},
        {"65535", true, 65535}, {"00021", true, 21}, {"0", false, 0},      {"65536", false, 0},
        {"70000", false, 0},  {"123456", false, 0}, {"-1", false, 0},     {"+21", false, 0},
        {"2 1", false, 0},    {"21a", false, 0},    {"1e3", false, 0},    {"\xd9\xa1", false, 0},  // Arabic-Indic one
    };
    for (const Case& c : cases) {
        int port = -7;
        EXPECT_EQ(ParseFtpPort(BytesToWx(c.text), port), c.ok) << c.text;
        EXPECT_EQ(port, c.ok ? c.port : -7) << c.text << ": unchanged on failure";
    }
}

TEST(TargetChecks, HostIsANameOrAnAddressAndNothingThatChangesTheUrl)
{
    struct Case {
        const char* host;
        bool plausible;
    } cases[] = {
        {"ftp.example.com", true},
        {"localhost", true},
        {"my-host.example.", true},
        {"127.0.0.1", true},
        {"[::1]", true},
        {"[2001:db8::7]", true},
        {"b\xc3\xbc" "cher.example", true},  // an international name, as typed (UTF-8)
        {"", false},
        {"ftp://ftp.example.com", false},
        {"user@ftp.example.com", false},
        {"ftp.example.com:2121", false},
        {"ftp.example.com/www", false},
        {"ftp example.com", false},
        {"ftp.example.com\r\nDELE x", false},
        {"-bad.example.com", false},
        {"bad-.example.com", false},
        {"a..b", false},
        {".", false},
        {"::1", false},
        {"[::1", false},
        {"ftp.example.com#x", false},
        {"ftp.example.com?x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlausibleHostName(BytesToWx(c.host)), c.plausible) << c.host;
    EXPECT_FALSE(IsPlausibleHostName(BytesToWx(std::string(64, 'a') + ".example.com"))) << "label over 63";
    std::string longName;
    for (int i = 0; i < 64; ++i)
        longName += "abc.";
    EXPECT_FALSE(IsPlausibleHostName(BytesToWx(longName))) << "over 253 in all";
}

TEST(TargetChecks, FolderIsEmptyOrARelativePathOfFolderNames)
{
    struct Case {
        const char* folder;
        bool safe;
    } cases[] = {
        {"", true},         {"www/", true},     {"web/site/", true}, {"caf\xc3\xa9/", true},
        {"../", false},     {"a/../b/", false}, {"./", false},       {"a//b/", false},
        {"/www/", false},   {"a\\b/", false},   {"c:/", false},      {"a\nb/", false},
        {"tab\there/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeFtpFolder(BytesToWx(c.folder)), c.safe) << c.folder;
}

TEST(TargetChecks, WebAddressGetsItsSchemeAndSlashAndOnlyTheWebsSchemesCount)
{
    struct Case {
        const char* typed;
        bool web;
        const char* stored;
    } cases[] = {
        {"", true, ""},
        {"example.com", true, "http://example.com/"},
        {"example.com/shop/", true, "http://example.com/shop/"},
        {"http://example.com", true, "http://example.com/"},
        {"HTTPS://Example.com/x", true, "HTTPS://Example.com/x/"},
        {"HtTp://example.com/", true, "HtTp://example.com/"},
        {"127.0.0.1:8080/app", true, "http://127.0.0.1:8080/app/"},
        {"localhost:8080", true, "http://localhost:8080/"},
        // "http://" inside the address is no scheme of it.
        {"example.com/?next=http://x", true, "http://example.com/?next=http://x/"},
        {"ftp://example.com", false, "ftp://example.com/"},
        {"file:///etc/passwd", false, "file:///etc/passwd/"},
        {"javascript://x", false, "javascript://x/"},
        {"svn+ssh://host/repo", false, "svn+ssh://host/repo/"},
        {"://example.com", true, "http://://example.com/"},
    };
    for (const Case& c : cases) {
        wxString url;
        EXPECT_EQ(NormaliseWebAddress(BytesToWx(c.typed), url), c.web) << c.typed;
        EXPECT_EQ(WxToBytes(url), c.stored) << c.typed;
    }
}
