/*
 * Pins down how text from a server reply becomes yes/no answers, stored fields, file modes and
 * command URLs. The setters shorten, strip or refuse their input, so the checks read the public
 * field back as well as any return value. A refused mode leaves the previous value in place, and
 * Reset returns the fields to their defaults. The tests share no objects, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "transfer/server_caps.h"

TEST(ServerCaps, TrueWords)
{
    struct Case { const char* reply; bool expected; };
    // Letter case is ignored, but the whole reply has to match: "1" is true while "1\n" and " yes"
    // are false, so line ends and blanks are not trimmed here.
    const Case cases[] = {
        {"1", true},     {"yes", true},  {"YES", true},   {"True", true},   {"on", true},
        {"oN", true},    {"TRUE", true}, {"1 ", false},   {"1\n", false},   {"1\r\n", false},
        {" yes", false}, {"y", false},   {"", false},     {"0", false},     {"no", false},
        {"yess", false}, {"ye", false},  {"11", false},   {"true\n", false}, {"off", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTrueWord(std::string(c.reply)), c.expected) << "[" << c.reply << "]";
        EXPECT_EQ(IsTrueWord(wxString(c.reply)), c.expected) << "[" << c.reply << "]";
    }
    // The explicit length 2 keeps the NUL in the string; a comparison that stopped at the NUL
    // would see just "1" and answer true.
    EXPECT_FALSE(IsTrueWord(std::string("1\0", 2)));
}

TEST(ServerCaps, ResetGivesDefaultModesAndNothingElse)
{
    ServerCaps caps;
    caps.chmodWorks = caps.canWrite = caps.ixedExtension = caps.foldersCreated = true;
    caps.SetServerSoftware("Apache");
    caps.SetUnameText("Linux host 6.1 x86_64");
    // Both modes are moved off their defaults first, "600" and the accepted empty string, so the
    // later "644" and "755" can only come from Reset.
    caps.SetFileMode("600");
    caps.SetFolderMode("");
    caps.loaderMajor = caps.phpRelease = 7;
    caps.Reset();

    ServerCaps fresh;
    // This walk looks at a fresh object, not the reset one, and covers the flags declared from
    // foldersCreated through ixedExtension; a flag declared outside that range is not checked by
    // it.
    const bool* first = &fresh.foldersCreated;
    const bool* last = &fresh.ixedExtension;
    for (const bool* b = first; b <= last; ++b)
        EXPECT_FALSE(*b);
    EXPECT_FALSE(caps.chmodWorks);
    EXPECT_FALSE(caps.canWrite);
    EXPECT_FALSE(caps.ixedExtension);
    EXPECT_FALSE(caps.foldersCreated);
    EXPECT_EQ(caps.serverSoftware, "");
    EXPECT_EQ(caps.osName, "");
    EXPECT_EQ(caps.machine, "");
    EXPECT_EQ(caps.unameText, "");
    EXPECT_EQ(caps.phpVersionText, "");
    EXPECT_EQ(caps.extensionDir, "");
    EXPECT_EQ(caps.fileMode, "644");
    EXPECT_EQ(caps.folderMode, "755");
    EXPECT_EQ(caps.loaderMajor + caps.loaderMinor + caps.phpMajor + caps.phpMinor + caps.phpRelease, 0);
}

TEST(ServerCaps, ReplyTextsAreBoundedAndLoseControlCharacters)
{
    ServerCaps caps;
    caps.SetOsName("Linux\r\n");
    EXPECT_EQ(caps.osName, "Linux");
    caps.SetOsName("VeryLongSystemName");
    EXPECT_EQ(caps.osName, "VeryLongS");  // 9 characters
    caps.SetMachine("x86_64\n");
    EXPECT_EQ(caps.machine, "x86_64");
    // Leading blanks go and CR LF is dropped, which joins "DELE x" to the path on one line. The
    // literal ends at its \0, so "y" never reaches the setter.
    caps.SetExtensionDir("  /usr/lib/php/\r\nDELE x\0y");
    EXPECT_EQ(caps.extensionDir, "/usr/lib/php/DELE x");
    // With the length given, the NUL does arrive and is removed from the middle, leaving the text
    // on both sides.
    caps.SetExtensionDir(std::string("/a\0/b", 5));
    EXPECT_EQ(caps.extensionDir, "/a/b");
    caps.SetServerSoftware(std::string(500, 'A'));
    EXPECT_EQ(caps.serverSoftware.size(), ServerCaps::kServerSoftwareWidth);
    caps.SetUnameText(std::string(5000, 'u'));
    EXPECT_EQ(caps.unameText.size(), 1023u);
    caps.SetPhpVersionText("5.2.17\x7f\t");
    EXPECT_EQ(caps.phpVersionText, "5.2.17");
    caps.SetExtensionDir("/opt/\xe9t\xe9");  // high bytes stay
    EXPECT_EQ(caps.extensionDir, "/opt/\xe9t\xe9");
}

TEST(ServerCaps, ModesOnlyAsThreeOctalDigits)
{
    struct Case { const char* mode; bool accepted; };
    const Case cases[] = {
        {"644", true}, {"777", true}, {"000", true}, {"", true},
        {"648", false}, {"64", false}, {"0644", false}, {"64a", false}, {"6 4", false},
        {"644\r\nDELE x", false}, {"-44", false},
    };
    for (const Case& c : cases) {
        // A new object for each case makes the default the known previous value that a refused
        // mode must leave untouched.
        ServerCaps caps;
        EXPECT_EQ(caps.SetFileMode(c.mode), c.accepted) << c.mode;
        EXPECT_EQ(caps.fileMode, c.accepted ? std::string(c.mode) : std::string("644")) << c.mode;
        EXPECT_EQ(caps.SetFolderMode(c.mode), c.accepted) << c.mode;
        EXPECT_EQ(caps.folderMode, c.accepted ? std::string(c.mode) : std::string("755")) << c.mode;
    }
}

TEST(ServerCaps, CommandUrls)
{
    EXPECT_EQ(MakeCommandUrl("http://h/app/w/conf.php", "e"), "http://h/app/w/conf.php?cmd=e");
    EXPECT_EQ(MakeCommandUrl("http://h/c.php", "php-version"), "http://h/c.php?cmd=php-version");
    // Parameters follow cmd in the order given and "a%20b" is passed through as it is, so values
    // must already be URL-encoded by the caller.
    EXPECT_EQ(MakeCommandUrl("http://h/c.php", "transfer-loader",
                             {{"domain", "loaders.example"}, {"file", "a%20b"}}),
              "http://h/c.php?cmd=transfer-loader&domain=loaders.example&file=a%20b");
    EXPECT_EQ(MakeCommandUrl("", "ping"), "?cmd=ping");
}
