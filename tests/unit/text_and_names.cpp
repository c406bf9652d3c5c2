#include <gtest/gtest.h>

#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"

TEST(TextBytes, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(WxToBytes(BytesToWx(all)), all);
    EXPECT_EQ(BytesToWx(all).length(), 256u);
}

TEST(TextBytes, DisplayDecodesUtf8ElseCp1252)
{
    EXPECT_EQ(DisplayText("caf\xc3\xa9"), wxString::FromUTF8("caf\xc3\xa9"));
    EXPECT_EQ(DisplayText("caf\xe9"), wxString::FromUTF8("caf\xc3\xa9"));
    EXPECT_EQ(DisplayText("\x80"), wxString::FromUTF8("\xe2\x82\xac"));
}

TEST(SafeName, TableOfNames)
{
    struct Case { const char* name; bool safe; };
    const Case cases[] = {
        {"app/index.php", true},      {"app/", true},           {"a b/c#d%e?.php", true},
        {"", false},                  {"/etc/passwd", false},   {"app/../../x", false},
        {"..", false},                {"app/./x", false},       {"app//x", false},
        {"app\\x", false},            {"C:x", false},           {"app/x\r\nDELE y", false},
        {"app/\x7f", false},          {"app//", false},         {"./app", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(IsSafeRelativeName(c.name, &why), c.safe) << "name: " << c.name;
        if (!c.safe) {
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_TRUE(IsSafeComponent("plugin.so"));
    EXPECT_FALSE(IsSafeComponent("a/b"));
    EXPECT_FALSE(IsCommandSafe(std::string("x\0y", 3)));
    EXPECT_TRUE(IsCommandSafe("SITE chmod 644 a b"));
}

#include "package/url_text.h"

// A waiting file on a web folder keeps its own extension last (a web server runs or refuses it as
// it would the file) and is found again by its prefix alone.
TEST(ServedTempName, ExtensionLastAndFoundAgain)
{
    const std::string name = ServedTempName("config.php", "save");
    EXPECT_EQ('.', name[0]) << name;
    EXPECT_EQ(".php", name.substr(name.size() - 4)) << name;
    EXPECT_NE(ServedTempName("config.php", "other"), name);
    EXPECT_TRUE(IsSafeComponent(name)) << name;
    EXPECT_TRUE(IsServedTempName(name));
    EXPECT_TRUE(IsServedTempName(ServedTempName(".htaccess", "1a2")));
    for (const char* other : {"config.php", ".htaccess", "config.php.part", ".config.php.part-12-1", ""})
        EXPECT_FALSE(IsServedTempName(other)) << other;
}

TEST(UrlText, EscapeKeepsOnlyLettersAndDigits)
{
    EXPECT_EQ(EscapeUrlText("a b@c-d"), "a%20b%40c%2Dd");
    EXPECT_EQ(EscapeUrlText(BytesToWx("p:w~._\xe9")), "p%3Aw%7E%2E%5F%E9");
    EXPECT_EQ(EncodeSpaces("a b@c-d"), "a%20b@c-d");
}

TEST(UrlText, PercentEncodeKeepsExactlyItsSet)
{
    const std::string alnum = "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    struct Case {
        const char* kept;
        std::string input;
        std::string expected;
    } cases[] = {
        {kUrlKeepAlphanumeric, "", ""},
        {kUrlKeepAlphanumeric, alnum, alnum},
        {kUrlKeepAlphanumeric, "5.2-b_c~d", "5%2E2%2Db%5Fc%7Ed"},
        {kUrlKeepUnreserved, alnum + "-._~", alnum + "-._~"},
        {kUrlKeepUnreserved, "two words", "two%20words"},
        {kUrlKeepUnreserved, "a=b&c/d?e#f", "a%3Db%26c%2Fd%3Fe%23f"},
        {kUrlKeepUnreserved, "100% sure+", "100%25%20sure%2B"},
        {kUrlKeepUnreserved, "tab\there", "tab%09here"},
        {kUrlKeepUnreserved, std::string("\x00\xff", 2), "%00%FF"},
        {kUrlKeepUnreserved, "caf\xe9 \xe2\x82\xac", "caf%E9%20%E2%82%AC"},
        {"/:", "a/b:c d", "%61/%62:%63%20%64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentEncode(c.input, c.kept), c.expected) << c.input;
        EXPECT_EQ(PercentEncode(BytesToWx(c.input), c.kept), BytesToWx(c.expected)) << c.input;
    }
}

#include "package/translated_format.h"

// What the translated-format check compares: every specifier as written, "%%" left out.
TEST(TranslatedFormat, SpecifiersAsWritten)
{
    struct Case { const char* format; std::vector<wxString> specifiers; };
    const Case cases[] = {
        {"no specifier, 100%% sure", {}},
        {"File: %s\nPosition: %i\nSize: %i", {"%s", "%i", "%i"}},
        {"%-5.2f|%03o|%lld|%ls", {"%-5.2f", "%03o", "%lld", "%ls"}},
        {"%*d and %2$s", {"%*d", "%2$s"}},
        {"ends in %", {"%"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSpecifiers(wxString::FromAscii(c.format)), c.specifiers) << c.format;
    // Without a catalog the original comes back.
    EXPECT_EQ(TranslatedFormat("Size: %i"), "Size: %i");
}

TEST(ServedTempName, ExtensionLastOnePrefixAndTheWayBack)
{
    struct Case { const char* path; const char* temp; const char* kept; };
    const Case cases[] = {
        {"config.php", ".wendrel-new-t1-config.php", ".wendrel-old-t1-config.php"},
        {"app/sub dir/index.php", "app/sub dir/.wendrel-new-t1-index.php", "app/sub dir/.wendrel-old-t1-index.php"},
        {"app/.htaccess", "app/.wendrel-new-t1-.htaccess", "app/.wendrel-old-t1-.htaccess"},
        {"/srv/www/README", "/srv/www/.wendrel-new-t1-README", "/srv/www/.wendrel-old-t1-README"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServedTempName(c.path, "t1"), c.temp);
        EXPECT_EQ(ServedKeptName(c.path, "t1"), c.kept);
        EXPECT_TRUE(IsServedTempName(c.temp)) << c.temp;
        EXPECT_TRUE(IsServedTempName(c.kept)) << c.kept;
        std::string original;
        EXPECT_FALSE(KeptOriginalName(c.temp, original));
        ASSERT_TRUE(KeptOriginalName(c.kept, original));
        EXPECT_EQ(original, c.path);
    }
    // The user's own names, also ones that look close.
    for (const char* name : {"config.php", ".wendrel", ".wendrel-config.php", "a/.wendrel-new--x.php",
                             "a/.wendrel-old-T1-x.php", "x.wendrel-new-t1-x.php", ".wendrel-new-t1-"}) {
        std::string original;
        EXPECT_FALSE(IsServedTempName(name)) << name;
        EXPECT_FALSE(KeptOriginalName(name, original)) << name;
    }
    // A name too long for a folder keeps its extension; a kept name must lead back, so none is made.
    const std::string longName = "a/" + std::string(250, 'x') + ".php";
    const std::string temp = ServedTempName(longName, "t1");
    EXPECT_EQ(temp, "a/.wendrel-new-t1.php");
    EXPECT_TRUE(IsServedTempName(temp));
    EXPECT_EQ(ServedKeptName(longName, "t1"), "");
    // Tags differ within a process and carry only the letters the names are parsed by.
    const std::string a = ServedTag(), b = ServedTag();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}
