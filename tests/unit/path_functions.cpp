// Path and text helpers: Linux paths, locale-independent trimming and lower-casing.
#include "package/path_functions.h"
#include "package/text_bytes.h"
#include "tests/rig/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

} // namespace

TEST(TrimPrintable, TrimsAsciiBlanksAndControlsOnlyAtTheEnds)
{
    struct Case {
        std::string input; // bytes, one code point each
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \t  \t", ""},
        {"\tword\r\n", "word"},
        {"  two words ", "two words"},
        {"a\tb\nc", "a\tb\nc"},                        // inside stays
        {"\x01\x7f x \x1f", "x"},                      // DEL and other controls at the ends
        {"\xe9t\xe9", "\xe9t\xe9"},                    // non-ASCII letters at both ends survive
        {"\xa0nbsp\xa0", "\xa0nbsp\xa0"},              // not an ASCII blank
        {"\x80 euro \x80", "\x80 euro \x80"},          // Windows-1252 bytes are text, not controls
    };
    for (const Case& c : cases)
        EXPECT_EQ(WxToBytes(TrimPrintable(BytesToWx(c.input))), c.expected) << "input: " << c.input;

    wxString greek = wxString::FromUTF8("\t\xce\xb1\xce\xb2\xce\xb3 \n");
    EXPECT_EQ(TrimPrintable(greek), wxString::FromUTF8("\xce\xb1\xce\xb2\xce\xb3"));
}

TEST(ParentFolder, GivesTheFolderPartInSlashForm)
{
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"driver", "."},
        {"a\\b/c", "./a/b"},
        {"sub/driver", "./sub"},
        {"/opt/korvane/driver", "/opt/korvane"},
        {"/driver", ""}, // the root: callers add "/" before a name
        {"/opt/korvane/", "/opt/korvane"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParentFolder(c.path), c.expected) << "path: " << c.path;
}

TEST(IsRelativePath, OnlyALeadingSlashIsAbsolute)
{
    EXPECT_TRUE(IsRelativePath(""));
    EXPECT_TRUE(IsRelativePath("x"));
    EXPECT_TRUE(IsRelativePath("C:x"));       // no drive letters on Linux
    EXPECT_TRUE(IsRelativePath("\\\\server")); // a backslash is a name character here
    EXPECT_TRUE(IsRelativePath("./a"));
    EXPECT_FALSE(IsRelativePath("/"));
    EXPECT_FALSE(IsRelativePath("/usr/bin"));
}

TEST(MakeFoldersAlongPath, CreatesTheFoldersBelowTheBaseButNotTheLastName)
{
    std::string base = rig::MakeTempDir("folders");
    ASSERT_TRUE(MakeFoldersAlongPath(base + "/locale-files/en/readme", base));
    EXPECT_TRUE(IsFolder(base + "/locale-files"));
    EXPECT_TRUE(IsFolder(base + "/locale-files/en"));
    EXPECT_FALSE(Exists(base + "/locale-files/en/readme"));

    // Existing folders are fine; a trailing "/" makes the last one too; "\" counts as "/".
    EXPECT_TRUE(MakeFoldersAlongPath(base + "/locale-files/en/readme", base));
    EXPECT_TRUE(MakeFoldersAlongPath(base + "/locale-files\\fr/", base));
    EXPECT_TRUE(IsFolder(base + "/locale-files/fr"));

    // A file in the way stops the walk with false.
    rig::WriteFile(base + "/plain", "x");
    EXPECT_FALSE(MakeFoldersAlongPath(base + "/plain/sub/file", base));
    EXPECT_FALSE(Exists(base + "/plain/sub"));
    rig::RemoveTree(base);
}

TEST(ReadWholeFile, StopsAtTheFirstNulOfTheWholeFile)
{
    std::string folder = rig::MakeTempDir("readwhole");
    std::string content(10000, 'a');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    std::string withNul = content;
    withNul[5] = '\0';
    rig::WriteFile(folder + "/nul", withNul);
    rig::WriteFile(folder + "/plain", content + content); // several blocks
    rig::WriteFile(folder + "/empty", "");

    std::string out = "old";
    ASSERT_TRUE(ReadWholeFile(folder + "/nul", out));
    EXPECT_EQ(out, content.substr(0, 5)); // not the first 5 bytes and the second block
    ASSERT_TRUE(ReadWholeFile(folder + "/plain", out));
    EXPECT_EQ(out, content + content);
    ASSERT_TRUE(ReadWholeFile(folder + "/empty", out));
    EXPECT_EQ(out, "");

    out = "kept";
    EXPECT_FALSE(ReadWholeFile(folder + "/missing", out));
    EXPECT_EQ(out, "kept");
    rig::RemoveTree(folder);
}

TEST(FileExists, MeansARegularFileThatCanBeOpened)
{
    std::string folder = rig::MakeTempDir("exists");
    rig::WriteFile(folder + "/file", "x");
    ASSERT_EQ(symlink((folder + "/file").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);

    EXPECT_TRUE(FileExists(folder + "/file"));
    EXPECT_TRUE(FileExists(folder + "/link"));
    EXPECT_FALSE(FileExists(folder));           // a folder opens but is no file
    EXPECT_FALSE(FileExists(folder + "/fifo")); // and a pipe must not block the check
    EXPECT_FALSE(FileExists(folder + "/missing"));
    EXPECT_FALSE(FileExists(""));
    if (geteuid() != 0) {
        rig::WriteFile(folder + "/locked", "x");
        chmod((folder + "/locked").c_str(), 0);
        EXPECT_FALSE(FileExists(folder + "/locked"));
    }
    rig::RemoveTree(folder);
}

TEST(TextHelpers, LowerCaseCountAndFolderTest)
{
    EXPECT_EQ(ToLowerCopy("ReadMe.TXT"), "readme.txt");
    EXPECT_EQ(ToLowerCopy("\xc0\xc9\xde-Z"), "\xc0\xc9\xde-z"); // only ASCII letters change
    EXPECT_EQ(ToLowerCopy(""), "");

    EXPECT_EQ(CountChar("", '/'), 0);
    EXPECT_EQ(CountChar("a/b/c/", '/'), 3);
    EXPECT_EQ(CountChar(std::string("a\0b\0", 4), '\0'), 2);

    EXPECT_FALSE(EndsWithSlash(nullptr));
    EXPECT_FALSE(EndsWithSlash(""));
    EXPECT_FALSE(EndsWithSlash("folder/file"));
    EXPECT_TRUE(EndsWithSlash("folder/"));
    EXPECT_TRUE(EndsWithSlash("/"));
}
