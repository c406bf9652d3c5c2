#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <wx/fileconf.h>

#include "package/install_target.h"
#include "package/text_bytes.h"

namespace {

InstallTarget FtpTarget()
{
    InstallTarget t;
    t.remote = true;
    t.webServerInUse = true;
    t.ftpHost = "ftp.example.com";
    t.ftpUser = "joe";
    t.ftpPassword = "secret";
    t.ftpFolder = "www";
    t.ftpPort = 21;
    t.packageFolder = "blog";
    t.webAddress = "http://www.example.com/";
    t.workFolderPath = "blog/qtz-work-dir-1";
    t.pingScriptName = "ping.php";
    t.configScriptName = "config.php";
    return t;
}

std::string S(const wxString& s) { return WxToBytes(s); }

} // namespace

TEST(InstallTargetUrls, FtpBuildersEscapeHostileLogins)
{
    const struct {
        const char* user;
        const char* password;
        const char* folder;
        const char* withLogin;
        const char* noLogin;
    } cases[] = {
        {"joe", "secret", "www", "ftp://joe:secret@ftp.example.com:21/www", "ftp://ftp.example.com:21/www"},
        {"joe@example.com", "p@ss:w rd", "www",
         "ftp://joe%40example%2Ecom:p%40ss%3Aw%20rd@ftp.example.com:21/www", "ftp://ftp.example.com:21/www"},
        {"-x", "--help", "", "ftp://%2Dx:%2D%2Dhelp@ftp.example.com:21/", "ftp://ftp.example.com:21/"},
        // The client decodes each segment, so the folder goes in escaped; the log form shows it as typed.
        {"a/b", "%41", "my site/#1/100%?/a%41/",
         "ftp://a%2Fb:%2541@ftp.example.com:21/my%20site/%231/100%25%3F/a%2541/",
         "ftp://ftp.example.com:21/my site/#1/100%?/a%41/"},
    };
    for (const auto& c : cases) {
        InstallTarget t = FtpTarget();
        t.ftpUser = c.user;
        t.ftpPassword = c.password;
        t.ftpFolder = c.folder;
        SCOPED_TRACE(c.user);
        EXPECT_EQ(S(t.GetFtpUrlWithLogin()), c.withLogin);
        EXPECT_EQ(S(t.GetFtpUrl()), c.noLogin);
        // Exactly one "@" and the ":" before it are the builder's own.
        std::string login = S(t.GetFtpHostUrlWithLogin());
        EXPECT_EQ(login.find('@'), login.rfind('@'));
        EXPECT_EQ(login.substr(login.find('@')), "@ftp.example.com:21");
        // Nothing of the login in the forms meant for logs.
        EXPECT_EQ(S(t.GetFtpHostUrl()), "ftp://ftp.example.com");
        EXPECT_EQ(S(t.GetFtpUrl()).find('@'), std::string::npos);
    }
}

TEST(InstallTargetUrls, WebAndScriptUrls)
{
    const struct {
        const char* address;
        const char* user;
        const char* password;
        const char* web;
        const char* webNoLogin;
        const char* host;
    } cases[] = {
        {"http://www.example.com/", "", "", "http://www.example.com/", "http://www.example.com/", "www.example.com"},
        {"http://example.com/my site/", "", "", "http://example.com/my%20site/", "http://example.com/my%20site/",
         "example.com"},
        {"http://example.com/my site/", "web user", "p@ss:-", "http://web%20user:p%40ss%3A%2D@example.com/my%20site/",
         "http://example.com/my%20site/", "example.com"},
        {"https://example.com:8080", "u", "p", "https://u:p@example.com:8080", "https://example.com:8080",
         "example.com:8080"},
        // A login written into the address itself never reaches the login-free forms.
        {"http://old:pw@example.com/x/", "", "", "http://old:pw@example.com/x/", "http://example.com/x/",
         "example.com"},
        {"http://old:pw@example.com/x/", "new", "p", "http://new:p@example.com/x/", "http://example.com/x/",
         "example.com"},
        // No "://" (or nothing after it): refused, not guessed.
        {"www.example.com/", "", "", "", "", ""},
        {"www.example.com/", "u", "p", "", "", ""},
        {"http://", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        InstallTarget t = FtpTarget();
        t.webAddress = c.address;
        t.httpUser = c.user;
        t.httpPassword = c.password;
        SCOPED_TRACE(c.address);
        EXPECT_EQ(S(t.GetWebUrl()), c.web);
        EXPECT_EQ(S(t.GetWebUrlNoLogin()), c.webNoLogin);
        EXPECT_EQ(S(t.GetWebHost()), c.host);
        wxString out = "stale";
        EXPECT_EQ(t.BuildWebUrl(out), *c.web != 0);
        EXPECT_EQ(S(out), c.web);
        if (*c.web == 0) {
            EXPECT_EQ(S(t.GetPingScriptUrl()), "");
            EXPECT_EQ(S(t.GetConfigScriptUrl()), "");
            EXPECT_EQ(S(t.GetLoaderHelperUrl()), "");
        } else {
            EXPECT_EQ(S(t.GetPingScriptUrl()), std::string(c.web) + "blog/qtz%2Dwork%2Ddir%2D1/ping%2Ephp");
            EXPECT_EQ(S(t.GetConfigScriptUrlNoLogin()),
                      std::string(c.webNoLogin) + "blog/qtz%2Dwork%2Ddir%2D1/config%2Ephp");
            EXPECT_EQ(S(t.GetLoaderHelperUrlNoLogin()),
                      std::string(c.webNoLogin) + "blog/korvane/korvane-loader-helper.php");
        }
    }
}

TEST(InstallTargetUrls, FolderNamesReachTheRightPath)
{
    InstallTarget t = FtpTarget();
    t.packageFolder = "my #1 100%?";
    t.workFolderPath = "my #1 100%?/qtz-work-dir-7";
    EXPECT_EQ(S(t.GetLoaderHelperUrl()),
              "http://www.example.com/my%20%231%20100%25%3F/korvane/korvane-loader-helper.php");
    EXPECT_EQ(S(t.GetPingScriptUrl()), "http://www.example.com/my%20%231%20100%25%3F/qtz%2Dwork%2Ddir%2D7/ping%2Ephp");

    // Empty package folder: no "/" of its own before the loader page.
    t.packageFolder.clear();
    EXPECT_EQ(S(t.GetLoaderHelperUrl()), "http://www.example.com/korvane/korvane-loader-helper.php");
    // Empty work folder path: web URL, "/" and the script name.
    t.workFolderPath.clear();
    EXPECT_EQ(S(t.GetPingScriptUrl()), "http://www.example.com//ping%2Ephp");

    EXPECT_EQ(S(EscapeUrlPath("a b/c#d/")), "a%20b/c%23d/");
    t.ftpFolder = "my site/#1/";
    EXPECT_EQ(S(t.GetFtpFolderEscaped()), "my%20site/%231/");
    EXPECT_EQ(S(EscapeUrlPath(BytesToWx("caf\xe9"))), "caf%E9");
}

TEST(InstallTargetState, SaveAndLoadRoundTripWithoutSecrets)
{
    wxFileConfig config(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    config.SetExpandEnvVars(false);
    config.SetPath("/group");

    InstallTarget saved = FtpTarget();
    saved.httpUser = "webuser";
    saved.httpPassword = "webpass";
    saved.ftpPort = 2121;
    saved.ftpFolder = "$HOME/www";  // stays as typed
    ASSERT_TRUE(saved.Save(config));

    wxString name;
    long index = 0;
    std::vector<std::string> keys;
    for (bool more = config.GetFirstEntry(name, index); more; more = config.GetNextEntry(name, index)) {
        keys.push_back(S(name));
        wxString value;
        config.Read(name, &value);
        EXPECT_EQ(value.Find("secret"), wxNOT_FOUND);
        EXPECT_EQ(value.Find("webuser"), wxNOT_FOUND);
        EXPECT_EQ(value.Find("webpass"), wxNOT_FOUND);
    }
    std::sort(keys.begin(), keys.end());  // the config object enumerates in its own order
    EXPECT_EQ(keys, (std::vector<std::string>{"ftp_dir", "ftp_host", "ftp_port", "ftp_user", "http_url",
                                              "install_type", "local_dir", "package_folder_name"}));

    InstallTarget loaded;
    loaded.ftpPassword = "kept";
    loaded.workFolderPath = "kept";
    ASSERT_TRUE(loaded.Load(config));
    EXPECT_TRUE(loaded.remote);
    EXPECT_TRUE(loaded.webServerInUse);
    EXPECT_EQ(S(loaded.ftpHost), "ftp.example.com");
    EXPECT_EQ(S(loaded.ftpFolder), "$HOME/www");
    EXPECT_EQ(S(loaded.ftpUser), "joe");
    EXPECT_EQ(loaded.ftpPort, 2121);
    EXPECT_EQ(S(loaded.webAddress), "http://www.example.com/");
    EXPECT_EQ(S(loaded.ftpPassword), "kept");  // other fields keep their values
    EXPECT_EQ(S(loaded.workFolderPath), "kept");
    EXPECT_EQ(loaded.GetIdentity(), saved.GetIdentity());

    // A login typed into the web address itself is not stored either.
    saved.webAddress = "http://webuser:webpass@www.example.com/blog/";
    ASSERT_TRUE(saved.Save(config));
    EXPECT_EQ(S(config.Read("http_url", wxString())), "http://www.example.com/blog/");
}

TEST(InstallTargetState, LoadDefaultsTypeCaseAndUnusedWebServer)
{
    wxFileConfig config(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    config.SetPath("/empty");
    InstallTarget empty;
    ASSERT_TRUE(empty.Load(config));
    EXPECT_FALSE(empty.remote);
    EXPECT_EQ(empty.ftpPort, 21);
    EXPECT_FALSE(empty.webServerInUse);

    config.SetPath("/upper");
    config.Write("install_type", "Remote");
    InstallTarget upper;
    upper.Load(config);
    EXPECT_FALSE(upper.remote);

    config.SetPath("/noweb");
    InstallTarget noWeb = FtpTarget();
    noWeb.webServerInUse = false;
    noWeb.Save(config);
    InstallTarget back;
    back.Load(config);
    EXPECT_TRUE(back.webAddress.empty());
    EXPECT_FALSE(back.webServerInUse);
}
