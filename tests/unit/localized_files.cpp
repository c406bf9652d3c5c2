// Localized content files: extraction of section C through the tar.gz reader (byte for byte,
// hostile names refused, links and devices skipped) and the look-up of the best translation.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>

#include "engine/archive/tar_gz_archive.h"
#include "package/localized_files.h"
#include "tests/rig/process.h"
#include "tools/packer/tar_gz_writer.h"

using packer::TarEntrySpec;
using packer::TarEntryType;
using packer::TarWriter;

namespace {

class LocalizedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        top_ = rig::MakeTempDir("localized_files");
        driver_ = top_ + "/driver";
        mkdir(driver_.c_str(), 0755);
    }
    void TearDown() override { rig::RemoveTree(top_); }

    // Places the archive bytes after some leading bytes, as section C lies inside the executable.
    bool Extract(const std::string& archiveBytes, CLocalizedFiles& files, std::string* logText = nullptr)
    {
        const std::string lead(1000, '\x5A');
        std::string path = top_ + "/setup.bin";
        rig::WriteFile(path, lead + archiveBytes + "trailer after the section");
        TarGzPackageReader reader;
        std::vector<std::string> log;
        bool ok = ExtractLocaleFiles(files, reader, path, static_cast<std::int64_t>(lead.size()),
                                     static_cast<std::int64_t>(archiveBytes.size()), driver_ + "/", &log);
        if (logText != nullptr)
            for (const std::string& line : log)
                *logText += line;
        return ok;
    }

    std::set<std::string> Tree()
    {
        std::set<std::string> tree = rig::ListTree(top_);
        tree.erase("setup.bin");
        return tree;
    }

    std::string top_;
    std::string driver_;
};

TEST_F(LocalizedFilesTest, ExtractsFilesByteForByteAndListsLanguages)
{
    std::string binary;
    for (int i = 0; i < 20000; ++i)
        binary += static_cast<char>(i * 13 % 256);
    TarWriter tar;
    tar.AddFolder("locale-files/");
    tar.AddFolder("locale-files/de/");
    tar.AddFile("locale-files/de/licence.txt", "Lizenz");
    tar.AddFolder("locale-files/de_AT/");
    tar.AddFile("locale-files/de_AT/readme.txt", binary);
    tar.AddFolder("locale-files/de_AT/extra/");  // three "/": a folder, not a language
    tar.AddFile("locale-files/de_AT/extra/deep.txt", "");
    TarEntrySpec plainFolder;  // a folder told by its type alone
    plainFolder.name = "locale-files/fr";
    plainFolder.type = TarEntryType::Folder;
    plainFolder.nameForm = packer::TarNameForm::Plain;
    tar.AddEntry(plainFolder);
    tar.AddFile("locale-files/fr/notes.txt", "notes fr");
    tar.AddFile("locale-files/" + std::string(150, 'l') + "/" + std::string(150, 'n'), "long name");

    CLocalizedFiles files;
    std::string log;
    ASSERT_TRUE(Extract(tar.BuildTarGz(), files, &log)) << log;
    EXPECT_EQ(files.root, driver_ + "/locale-files/");
    EXPECT_EQ(files.languagesFound, (std::vector<std::string>{"de", "de_AT", "fr"}));
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale-files/de/licence.txt"), "Lizenz");
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale-files/de_AT/readme.txt"), binary);
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale-files/fr/notes.txt"), "notes fr");
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale-files/" + std::string(150, 'l') + "/" + std::string(150, 'n')),
              "long name");
    EXPECT_TRUE(Tree().count("driver/locale-files/de_AT/extra/deep.txt"));
}

TEST_F(LocalizedFilesTest, HostileEntriesAreRefusedAndNothingLeavesTheFolder)
{
    TarWriter tar;
    tar.AddFolder("locale-files/de/");
    for (std::string name : {"../escaped", "/tmp/escaped_localized", "locale-files/../escaped",
                             "locale-files/de/../../escaped", "locale-files/de/a\\b", "locale-files/de/cr\r\nlf",
                             "other/escaped", "locale-files.txt", "locale-files//x"})
        tar.AddFile(name, "hostile");
    tar.AddFolder("locale-files/../../up/");
    tar.AddFolder("locale-files/bad lang/");
    tar.AddSymlink("locale-files/de/link", "/etc/passwd");
    tar.AddHardLink("locale-files/de/hard", "locale-files/de/kept.txt");
    tar.AddDevice("locale-files/de/dev", false, 1, 3);
    tar.AddFifo("locale-files/de/fifo");
    tar.AddFile("locale-files/de/kept.txt", "kept");

    CLocalizedFiles files;
    std::string log;
    ASSERT_TRUE(Extract(tar.BuildTarGz(), files, &log)) << log;
    // "bad lang" is only a folder below locale-files, not a language.
    std::set<std::string> expected = {"driver/", "driver/locale-files/", "driver/locale-files/bad lang/",
                                      "driver/locale-files/de/", "driver/locale-files/de/kept.txt"};
    EXPECT_EQ(Tree(), expected) << log;
    EXPECT_EQ(files.languagesFound, (std::vector<std::string>{"de"}));
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale-files/de/kept.txt"), "kept");
    struct stat st;
    EXPECT_NE(lstat("/tmp/escaped_localized", &st), 0);
    EXPECT_NE(log.find("Refused"), std::string::npos);
    EXPECT_NE(log.find("not a file or folder"), std::string::npos);
}

TEST_F(LocalizedFilesTest, DamagedOrUnreadableArchivesFail)
{
    TarWriter tar;
    tar.AddFolder("locale-files/de/");
    tar.AddFile("locale-files/de/first.txt", "first");
    std::string noise;
    uint32_t seed = 7;
    for (int i = 0; i < 50000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>(seed >> 16);
    }
    tar.AddFile("locale-files/de/second.txt", noise);
    std::string whole = tar.BuildTarGz();

    {
        CLocalizedFiles files;
        packer::TarGzOptions cut;
        cut.truncateTo = whole.size() * 2 / 3;
        std::string log;
        EXPECT_FALSE(Extract(tar.BuildTarGz(cut), files, &log));
        EXPECT_NE(log, "");
    }
    {
        // A damaged header after the first file: the walk stops with false, the first file stays.
        TarWriter bad;
        bad.AddFolder("locale-files/de/");
        bad.AddFile("locale-files/de/first.txt", "first");
        TarEntrySpec broken;
        broken.name = "locale-files/de/broken.txt";
        broken.data = "broken";
        broken.badChecksum = true;
        bad.AddEntry(broken);
        bad.AddFile("locale-files/de/after.txt", "after");
        CLocalizedFiles files;
        std::string log;
        EXPECT_FALSE(Extract(bad.BuildTarGz(), files, &log));
        EXPECT_NE(log.find("damaged"), std::string::npos) << log;
        EXPECT_EQ(rig::ReadFile(driver_ + "/locale-files/de/first.txt"), "first");
        EXPECT_EQ(Tree().count("driver/locale-files/de/after.txt"), 0u);
    }
    {
        CLocalizedFiles files;
        EXPECT_FALSE(Extract("not a gzip stream at all", files));
        EXPECT_TRUE(Tree().count("driver/locale-files/de/first.txt")) << "earlier files are kept";
    }
    {
        // A folder in the way of a file: it cannot be created.
        rig::RemoveTree(driver_ + "/locale-files/de/first.txt");
        ASSERT_EQ(mkdir((driver_ + "/locale-files/de/first.txt").c_str(), 0755), 0);
        CLocalizedFiles files;
        std::string log;
        EXPECT_FALSE(Extract(whole, files, &log));
        EXPECT_NE(log.find("first.txt was not written"), std::string::npos) << log;
    }
}

TEST_F(LocalizedFilesTest, FindsTheBestTranslation)
{
    CLocalizedFiles files;
    files.root = driver_ + "/locale-files/";
    files.languagesFound = {"de", "de_AT", "en"};
    for (std::string folder : {"locale-files", "locale-files/de", "locale-files/de_AT", "locale-files/en"})
        mkdir((driver_ + "/" + folder).c_str(), 0755);
    rig::WriteFile(driver_ + "/locale-files/de_AT/readme.txt", "Servus");
    rig::WriteFile(driver_ + "/locale-files/de/licence.txt", std::string("Lizenz\0hidden", 13));
    rig::WriteFile(driver_ + "/locale-files/de_AT/licence.txt", "Lizenz AT");
    rig::WriteFile(driver_ + "/locale-files/en/notes.txt", "notes");
    files.SetDefaultLanguage("en");

    struct Case {
        std::string language;
        std::string file;
        bool found;
        std::string content;
    };
    for (const Case& c : std::vector<Case>{
             {"de_CH", "licence.txt", true, "Lizenz"},  // two-letter folder first, content up to the NUL
             {"de_CH", "readme.txt", true, "Servus"},   // then a found language with the same two letters
             {"de_AT", "licence.txt", true, "Lizenz AT"},
             {"fr_FR", "notes.txt", true, "notes"},     // the default language's file
             {"", "notes.txt", true, "notes"},          // empty language: straight to the default
             {"fr_FR", "readme.txt", false, ""},
             {"de", "../de_AT/readme.txt", false, ""},  // hostile file and language names
             {"../de_AT", "readme.txt", false, ""},
             {"/etc", "passwd", false, ""},
         }) {
        std::string content;
        EXPECT_EQ(files.LoadLocalizedFile(c.language, c.file, content), c.found) << c.language << " " << c.file;
        EXPECT_EQ(content, c.content) << c.language << " " << c.file;
    }

    std::string path;
    EXPECT_TRUE(files.FindLocalizedFile("readme.txt", "de", path));
    EXPECT_EQ(path, driver_ + "/locale-files/de_AT/readme.txt");

    CLocalizedFiles noDefault = files;
    noDefault.SetDefaultLanguage("");
    std::string content;
    EXPECT_FALSE(noDefault.LoadLocalizedFile("fr", "notes.txt", content));

    CLocalizedFiles notExtracted;
    notExtracted.SetDefaultLanguage("en");
    EXPECT_FALSE(notExtracted.LoadLocalizedFile("en", "notes.txt", content));
}

TEST(LocaleNames, OnlyLettersDigitsAndLocaleMarks)
{
    for (std::string ok : {"de", "de_AT", "sr@latin", "en-GB", "zh_CN.UTF-8", "C"})
        EXPECT_TRUE(IsLocaleName(ok)) << ok;
    for (std::string bad : std::vector<std::string>{"", ".", "..", "de/AT", "de\\AT", "de AT", "de\n", std::string("de\0x", 4), "\xC3\xA9"})
        EXPECT_FALSE(IsLocaleName(bad)) << bad;
}

} // namespace
