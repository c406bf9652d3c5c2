// The package model loaded from item files written by the fixture packer: every field, the
// initial values, catalogs and plug-ins written byte for byte, and hostile names refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>

#include "engine/archive/tar_gz_archive.h"
#include "package/installation_file.h"
#include "package/item_file.h"
#include "package/localized_files.h"
#include "package/package_info.h"
#include "platform/library_loader.h"
#include "tests/rig/process.h"
#include "tools/packer/mo_writer.h"
#include "tools/packer/package_builder.h"

namespace {

// Tests pack chosen values with the fixture packer, load them into a CPackageInfo and a
// CLocalizedFiles, and compare both the model and the files on disk with what was packed. The
// fixture gives each test a temporary folder with a driver folder inside it, where the item file,
// the catalogs and the plug-ins land. Paths in the model have to be set before LoadPackageConfig
// runs, because it writes below the driver folder while it reads. Failures show up in two ways:
// the return value tells whether the load ran to its end, and loadLog holds the problems met on
// the way. The last test calls the library loader directly, without a package.
bool Exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link also counts as present; stat would report it
    // as missing and hide a stray entry.
    return lstat(path.c_str(), &st) == 0;
}

class PackageInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver folder sits one level below the temporary folder. A name that climbs out of
        // it by one step therefore still lands where a listing of top_ shows it and TearDown
        // removes it.
        top_ = rig::MakeTempDir("package_info");
        driver_ = top_ + "/driver";
        mkdir(driver_.c_str(), 0755);
    }
    void TearDown() override { rig::RemoveTree(top_); }

    // Writes the builder's item file and loads a model from it.
    bool Load(const packer::PackageBuilder& builder, CPackageInfo& info, CLocalizedFiles& localized)
    {
        info.itemFilePath = driver_ + "/items";
        rig::WriteFile(info.itemFilePath, builder.BuildItemFile());
        // Catalogs and plug-ins are written below this folder during the load, so it must be set
        // before the call. Tests that skip this helper set both paths themselves or go through
        // GetBasePath.
        info.driverFolder = driver_;
        return info.LoadPackageConfig(localized);
    }

    // A shared library whose constructor writes a marker file, so a test sees that it was loaded.
    std::string BuildMarkerLibrary(const std::string& marker)
    {
        // The mark function has the constructor attribute, so the system loader runs it as soon as
        // the library is opened. No symbol has to be looked up or called to leave the marker.
        std::string source = top_ + "/plugin.c";
        rig::WriteFile(source, "#include <stdio.h>\n"
                               "__attribute__((constructor)) static void mark(void) {\n"
                               "  FILE* f = fopen(\"" + marker + "\", \"w\");\n"
                               "  if (f) { fputs(\"loaded\", f); fclose(f); }\n"
                               "}\n");
        std::string library = top_ + "/plugin.so";
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed compile is only
        // recorded here, with the compiler's log. Callers must check that the returned bytes are
        // not empty.
        EXPECT_EQ(rig::RunCommand({"cc", "-shared", "-fPIC", "-o", library, source}, 60000, top_ + "/cc.log"), 0)
            << rig::ReadFile(top_ + "/cc.log");
        // The bytes are returned, not the path, because the test packs them as a plug-in file. The
        // copy that gets loaded is then the one the package load wrote.
        return rig::ReadFile(library);
    }

    std::string top_;
    std::string driver_;
};

TEST_F(PackageInfoTest, InitialValuesWithoutLoad)
{
    CPackageInfo info;
    EXPECT_EQ(info.GetPackageName(), "");
    EXPECT_EQ(info.packageId, 0);
    EXPECT_EQ(info.GetPackageId(), "0");
    // This flag starts as true, unlike useServerPerms below. A load overwrites it even when the
    // item is absent, so a model without a load and one loaded from an empty file differ here.
    EXPECT_TRUE(info.offerLocalOrRemote);
    EXPECT_FALSE(info.useServerPerms);
    EXPECT_TRUE(info.configFiles.empty());
    EXPECT_EQ(info.GetPackageImage(kSideImage).flag, 0);
    EXPECT_EQ(info.GetPackageImage(kSideImage).bytes, "");
}

TEST_F(PackageInfoTest, FieldsEqualWhatThePackerWrote)
{
    packer::PackageBuilder b;
    packer::PackageFields& f = b.fields;
    f.packageName = "Shop \xE9t\xE9";  // 8-bit bytes stay bytes
    f.productVersion = "2.4.1";
    f.toolVersion = "7.0";
    f.launchPage = "start.php";
    f.helpAddress = "http://help.example/";
    f.defaultFolderName = "shop";
    // The length is needed because of the NUL inside: 7 bytes of "licence", 1 NUL and 4 bytes of
    // "body" make 12. Without it the string would end after 7 bytes, and a reader that cuts at a
    // NUL would go unnoticed.
    f.licence = {"licence.txt", std::string("licence\0body", 12)};
    f.readme = {"readme.txt", "read me"};
    f.notes = {"notes.txt", "the notes"};
    f.notesAreWebPage = true;
    f.scriptAfterConfigSave = true;
    f.pingScript = packer::PackagedScript{"ping.php", "<?php echo 'pong';"};
    // The first byte is NUL, so without the explicit 3 this script would be an empty string.
    f.encodedTestScript = packer::PackagedScript{"test.php", std::string("\x00\x01\x02", 3)};
    f.configScript = packer::PackagedScript{"config.php", "<?php // config"};
    f.loaderControllerScript = packer::PackagedScript{"loader.php", "<?php // loader"};
    f.packageId = 4711;
    f.payloadItemCount = 12;
    f.payloadByteCount = 34567;
    f.hasEncodedFiles = true;
    f.encodedAllBinary = true;
    f.uploadAsArchive = true;
    f.postInstallInteractive = true;
    f.permsWarning = true;
    f.useServerPerms = true;
    f.mayChangeFolderName = true;
    f.offerLocalOrRemote = false;
    f.noTextOnSideImage = true;
    f.removeHtaccess = true;
    f.chmodInOnePass = true;
    f.manufacturerEmail = "support@maker.example";
    f.configPage = "admin/setup.php";
    // Each entry holds a path, a permission text and a digest. After the load these are spread
    // over configFiles, configPermissions and configDigests, where the same index means the same
    // file.
    f.configFiles = {{"config.php", "666", std::string("0123456789abcdef0123456789abcdef")},
                     {"data/settings.ini", "644", std::string("fedcba9876543210fedcba9876543210")}};
    f.defaultLanguage = "de_AT";
    f.permissionPairs = {{"cache/", "777"}, {"logs/", "775"}};
    // The two images carry different flags as well as different bytes, so mixing up their slots
    // fails on both checks.
    f.images[kSideImage] = {false, "\x89PNG side"};
    f.images[kHeaderImage] = {true, "\x89PNG header"};
    f.keptBlobs = {{1028, "kept 28"}, {1029, "kept 29"}, {1030, "kept 30"}};

    CPackageInfo info;
    CLocalizedFiles localized;
    ASSERT_TRUE(Load(b, info, localized));

    EXPECT_EQ(info.GetPackageName(), f.packageName);
    EXPECT_EQ(info.GetProductVersion(), "2.4.1");
    EXPECT_EQ(info.GetToolVersion(), "7.0");
    EXPECT_EQ(info.GetLaunchPage(), "start.php");
    EXPECT_EQ(info.helpAddress, "http://help.example/");
    EXPECT_EQ(info.GetDefaultFolderName(), "shop");
    EXPECT_EQ(info.licence.name, "licence.txt");
    EXPECT_EQ(info.licence.content, std::string("licence\0body", 12));
    EXPECT_EQ(info.readme.name, "readme.txt");
    EXPECT_EQ(info.readme.content, "read me");
    EXPECT_EQ(info.notes.name, "notes.txt");
    EXPECT_EQ(info.notes.content, "the notes");
    EXPECT_TRUE(info.notesAreWebPage);
    EXPECT_TRUE(info.postInstallAfterConfig);
    EXPECT_EQ(info.pingScript.fileName, "ping.php");
    EXPECT_EQ(info.pingScript.fileBytes, "<?php echo 'pong';");
    EXPECT_EQ(info.testScript.fileBytes, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(info.configScript.fileName, "config.php");
    EXPECT_EQ(info.loaderScript.fileBytes, "<?php // loader");
    EXPECT_EQ(info.packageId, 4711);
    EXPECT_EQ(info.GetPackageId(), "4711");
    EXPECT_EQ(info.payloadItemCount, 12);
    EXPECT_EQ(info.payloadByteCount, 34567);
    EXPECT_TRUE(info.hasEncodedFiles);
    EXPECT_TRUE(info.allBinary);
    EXPECT_TRUE(info.uploadAsArchive);
    EXPECT_TRUE(info.interactivePostInstall);
    EXPECT_TRUE(info.permsWarning);
    EXPECT_TRUE(info.useServerPerms);
    EXPECT_TRUE(info.folderNameChangeable);
    EXPECT_FALSE(info.offerLocalOrRemote);  // stored 0 clears the initial true
    EXPECT_TRUE(info.plainSideImage);
    EXPECT_TRUE(info.removeHtaccess);
    EXPECT_TRUE(info.permsOnePass);
    EXPECT_EQ(info.errorReportUrl, ErrorReportUrlSetting());
    // The comparison above would also hold if both sides were empty; this one makes sure that
    // there is an address at all.
    EXPECT_NE(info.errorReportUrl.find("mailer.php"), std::string::npos);
    EXPECT_EQ(info.manufacturerEmail, "support@maker.example");
    EXPECT_EQ(info.GetConfigPage(), "admin/setup.php");
    // This has to be an ASSERT: the lines below index element 1, which a shorter vector does not
    // have.
    ASSERT_EQ(info.configFiles.size(), 2u);
    EXPECT_EQ(info.configFiles[1].path, "data/settings.ini");
    // The item file supplies the path, permission and digest of a config file but not its
    // contents, so the text is still empty after the load.
    EXPECT_EQ(info.configFiles[1].text, "");
    EXPECT_EQ(info.configDigests,
              (std::vector<std::string>{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"}));
    EXPECT_EQ(info.configPermissions, (std::vector<std::string>{"666", "644"}));
    EXPECT_EQ(info.GetDefaultLanguage(), "de_AT");
    EXPECT_EQ(localized.defaultLanguage, "de_AT");
    EXPECT_EQ(info.permissionPairs, f.permissionPairs);
    EXPECT_EQ(info.GetPackageImage(kSideImage).flag, 0);
    EXPECT_EQ(info.GetPackageImage(kSideImage).bytes, "\x89PNG side");
    EXPECT_EQ(info.GetPackageImage(kHeaderImage).flag, 1);
    EXPECT_EQ(info.GetPackageImage(kHeaderImage).bytes, "\x89PNG header");
    EXPECT_EQ(info.blob1028, "kept 28");
    EXPECT_EQ(info.blob1030, "kept 30");
    // The message after << is evaluated only when the check fails, that is, when the log has a
    // line. front() is thus not called on an empty log.
    EXPECT_TRUE(info.loadLog.empty()) << info.loadLog.front();
}

// Blobs can be packed with or without compression, and the reader must give the same bytes for
// both. A readme and a script are checked because they reach the model through different fields.
TEST_F(PackageInfoTest, StoredBlobsReadLikeCompressedOnes)
{
    packer::PackageBuilder b;
    b.fields.blobMethod = packer::kBlobStored;
    b.fields.readme = {"readme.txt", "stored readme"};
    b.fields.pingScript = packer::PackagedScript{"ping.php", "ping"};
    CPackageInfo info;
    CLocalizedFiles localized;
    ASSERT_TRUE(Load(b, info, localized));
    EXPECT_EQ(info.readme.content, "stored readme");
    EXPECT_EQ(info.pingScript.fileBytes, "ping");
}

TEST_F(PackageInfoTest, NotesAddressAndShortPermissionList)
{
    struct Case {
        std::string notesName;
        bool flag1064;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{"http://maker.example/notes", false, true},
                                           {"see http://x", false, true},
                                           {"https://maker.example/notes", false, false},
                                           {"notes.txt", true, true},
                                           {"notes.txt", false, false}}) {
        packer::PackageBuilder b;
        b.fields.notes.name = c.notesName;
        b.fields.notesAreWebPage = c.flag1064;
        CPackageInfo info;
        CLocalizedFiles localized;
        ASSERT_TRUE(Load(b, info, localized));
        EXPECT_EQ(info.notesAreWebPage, c.expected) << c.notesName;
    }

    // List 1053 shorter than 1052: the missing second texts are empty.
    CPackageInfo info;
    CLocalizedFiles localized;
    // The builder takes whole pairs, so it cannot express two lists of unequal length. The item
    // file is written directly with ItemFileWriter instead.
    packer::ItemFileWriter w;
    w.Add(packer::ItemFileNode::TextList(kItemPermPairFirst, {"a", "b", "c"}));
    w.Add(packer::ItemFileNode::TextList(kItemPermPairSecond, {"1"}));
    info.itemFilePath = driver_ + "/short";
    info.driverFolder = driver_;
    rig::WriteFile(info.itemFilePath, w.Build());
    ASSERT_TRUE(info.LoadPackageConfig(localized));
    // The first list decides how many pairs there are: three first texts and one second text give
    // three pairs.
    EXPECT_EQ(info.permissionPairs,
              (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", ""}, {"c", ""}}));
}

TEST_F(PackageInfoTest, MissingOrDamagedItemFileGivesEmptyModel)
{
    // The first two inputs are damaged in different ways: "no" is shorter than the four-byte index
    // offset that ends an item file, and four zero bytes are an offset with no index before it.
    // The explicit 4 keeps those NULs in the string.
    for (std::string bytes : {std::string("no"), std::string("\x00\x00\x00\x00", 4), std::string()}) {
        CPackageInfo info;
        CLocalizedFiles localized;
        info.itemFilePath = driver_ + "/damaged";
        info.driverFolder = driver_;
        // An empty entry stands for a missing file. It needs the unlink because the round before
        // left its file under the same path.
        if (!bytes.empty())
            rig::WriteFile(info.itemFilePath, bytes);
        else
            unlink(info.itemFilePath.c_str());
        // An unusable item file does not make the load return false. Callers get a model with
        // empty values and learn of the problem from loadLog alone.
        EXPECT_TRUE(info.LoadPackageConfig(localized));
        EXPECT_EQ(info.GetPackageName(), "");
        EXPECT_FALSE(info.offerLocalOrRemote);  // loaded: the missing item reads as false
        EXPECT_FALSE(info.loadLog.empty());
    }
}

TEST_F(PackageInfoTest, CatalogsAndPluginsAreWrittenByteForByte)
{
    std::string marker = top_ + "/marker";
    std::string library = BuildMarkerLibrary(marker);
    // Stops here when the compile failed, since the marker checks below would then only repeat
    // that failure in a less clear form.
    ASSERT_FALSE(library.empty());

    packer::PackageBuilder b;
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows.
    // The "c" of "ck" is one, so "\xBCck" would be read as a single, too large character.
    std::string deCatalog = packer::BuildMoCatalog({{"Next", "Weiter"}, {"Back", "Zur\xC3\xBC" "ck"}});
    std::string frCatalog = packer::BuildMoCatalog({{"Next", "Suivant"}});
    // "root catalog" is not in catalog format and is still expected on disk unchanged: the load
    // copies these bytes and does not parse them.
    b.fields.catalogs = {{"de", deCatalog}, {"fr_FR", frCatalog}, {"", "root catalog"}, {"es", ""}};
    std::string binary;
    // 31 is odd, so every run of 256 bytes holds each byte value once, NUL, CR and LF included.
    // 70000 bytes also exceed what a 16-bit length can hold, so a cut or translated copy would
    // show.
    for (int i = 0; i < 70000; ++i)
        binary += static_cast<char>(i * 31 % 256);
    // ".DLL" stands in upper case in the middle of the last folder name, so the library check must
    // ignore case and look beyond the end of the path. "Broken" comes before it to show that one
    // failed library does not stop the next plug-in.
    b.fields.plugins = {{"Helper", {{"data.bin", binary}, {"marker.so", library}, {"empty.txt", ""}}},
                        {"Broken", {{"garbage.so", "not a library"}}},
                        {"Old.DLL.folder", {{"readme", "any file of a .dll folder counts as a library"}}}};
    CPackageInfo info;
    CLocalizedFiles localized;
    ASSERT_TRUE(Load(b, info, localized));

    EXPECT_EQ(rig::ReadFile(driver_ + "/locale/de/LC_MESSAGES/driver.mo"), deCatalog);
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale/fr_FR/LC_MESSAGES/driver.mo"), frCatalog);
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale/LC_MESSAGES/driver.mo"), "root catalog");
    EXPECT_FALSE(Exists(driver_ + "/locale/es"));  // empty catalog skipped

    EXPECT_EQ(rig::ReadFile(driver_ + "/Plugins/Helper/data.bin"), binary);
    EXPECT_EQ(rig::ReadFile(driver_ + "/Plugins/Helper/marker.so"), library);
    EXPECT_TRUE(Exists(driver_ + "/Plugins/Helper/empty.txt"));
    EXPECT_EQ(rig::ReadFile(driver_ + "/Plugins/Broken/garbage.so"), "not a library");
    // Comparing marker.so on disk only proves that it was written. This file exists only if the
    // library was also opened during the load.
    EXPECT_EQ(rig::ReadFile(marker), "loaded");

    // The garbage library and the ".dll" folder's file fail to load: logged, not fatal.
    std::string log;
    // The lines are joined so that the searches below do not depend on which line, or in which
    // order, a failure was logged.
    for (const std::string& line : info.loadLog)
        log += line;
    EXPECT_NE(log.find("garbage.so did not load"), std::string::npos) << log;
    EXPECT_NE(log.find("Old.DLL.folder/readme did not load"), std::string::npos) << log;
    EXPECT_EQ(info.GetDefaultLanguage(), "en");  // the rest still loaded
}

TEST_F(PackageInfoTest, HostileNamesAreRefusedAndNothingLeavesTheDriverFolder)
{
    packer::PackageBuilder b;
    // Each refused name breaks a rule in its own way: climbing out, an absolute path, an inner
    // slash, a backslash, line breaks, and a bare "..". The good name comes last to show that a
    // refusal skips one catalog and not the rest.
    b.fields.catalogs = {{"../../escaped", "x"}, {"/abs", "x"}, {"de/LC_MESSAGES", "x"}, {"a\\b", "x"},
                         {"de\r\n", "x"}, {"..", "x"}, {"ok", "good catalog"}};
    // A refused folder name drops that plug-in. A refused file name ends the plug-in it is in:
    // "first.txt" is already written and stays, "after.txt" is not reached. Later plug-ins are
    // still handled, which "Last" proves.
    b.fields.plugins = {{"..", {{"escaped", "x"}}},
                        {"/tmp", {{"escaped", "x"}}},
                        {"a/b", {{"escaped", "x"}}},
                        {"a\\b", {{"escaped", "x"}}},
                        {"cr\rlf\n", {{"escaped", "x"}}},
                        {"Good", {{"first.txt", "first"}, {"../escaped", "x"}, {"after.txt", "never"}}},
                        {"AlsoGood", {{"/abs", "x"}}},
                        {"Last", {{"last.txt", "last"}}}};
    CPackageInfo info;
    CLocalizedFiles localized;
    ASSERT_TRUE(Load(b, info, localized));

    std::set<std::string> outside = rig::ListTree(top_);
    // The whole tree must match, so both a stray entry and a lost one fail. AlsoGood is listed as
    // a bare folder because it is made before its only file name is refused.
    std::set<std::string> allowed = {"driver/", "driver/items", "driver/Plugins/", "driver/Plugins/Good/",
                                     "driver/Plugins/Good/first.txt", "driver/Plugins/AlsoGood/",
                                     "driver/Plugins/Last/", "driver/Plugins/Last/last.txt", "driver/locale/",
                                     "driver/locale/ok/", "driver/locale/ok/LC_MESSAGES/",
                                     "driver/locale/ok/LC_MESSAGES/driver.mo"};
    EXPECT_EQ(outside, allowed);
    EXPECT_EQ(rig::ReadFile(driver_ + "/Plugins/Last/last.txt"), "last");
    // At least one line for each refusal: 6 catalog names, 5 plug-in folder names and 2 file names
    // make 13.
    EXPECT_GE(info.loadLog.size(), 13u);
    // /tmp/escaped is outside the listed tree, so the absolute plug-in name "/tmp" needs a check
    // of its own.
    EXPECT_FALSE(Exists("/tmp/escaped"));
}

TEST_F(PackageInfoTest, PluginFolderThatCannotBeMadeEndsTheLoadEarly)
{
    // A regular file with this name keeps the folder from being created. The test packs no plug-in
    // of its own, so the load needs the folder even without one.
    rig::WriteFile(driver_ + "/Plugins", "a file in the way");
    packer::PackageBuilder b;
    b.fields.packageName = "Early";
    b.fields.defaultLanguage = "fr";
    b.fields.chmodInOnePass = true;
    b.fields.catalogs = {{"fr", "catalog"}};
    b.fields.permissionPairs = {{"a", "b"}};
    b.fields.configFiles = {{"config.php", "666", std::string("00")}};
    CPackageInfo info;
    CLocalizedFiles localized;
    EXPECT_FALSE(Load(b, info, localized));
    EXPECT_EQ(info.GetPackageName(), "Early");  // read before the plug-ins
    // From here on the model must still hold its starting values. The builder gave each of these
    // fields something else, so a match means that the load stopped before reading them.
    EXPECT_EQ(info.GetDefaultLanguage(), "");
    EXPECT_EQ(localized.defaultLanguage, "");
    EXPECT_FALSE(info.permsOnePass);
    EXPECT_TRUE(info.permissionPairs.empty());
    EXPECT_TRUE(info.configFiles.empty());
    EXPECT_FALSE(Exists(driver_ + "/locale/fr"));
    ASSERT_FALSE(info.loadLog.empty());
    // The failure has to be the last line, since nothing more is done after it.
    EXPECT_NE(info.loadLog.back().find("Plugins"), std::string::npos);
}

TEST_F(PackageInfoTest, WholeInstallationExecutableLoadsEndToEnd)
{
    packer::PackageBuilder b;
    b.fields.packageName = "End to end";
    b.fields.defaultLanguage = "en";
    b.fields.licence = {"licence.txt", "default licence"};
    b.fields.catalogs = {{"de", packer::BuildMoCatalog({{"Next", "Weiter"}})}};
    b.AddPayloadFile("app/index.php", "<?php echo 1;");
    b.AddLocalizedFile("de", "licence.txt", "deutsche Lizenz");
    b.AddLocalizedFile("en", "licence.txt", "english licence");
    std::string setup = top_ + "/setup.bin";
    ASSERT_TRUE(b.Write(setup));

    // The driver folder is derived from this path by dropping its last name, which gives driver_.
    // This test sets no driverFolder itself, so the path must be in place before the steps below.
    GetBasePath() = driver_ + "/driver";
    CInstallationFile installation(setup);
    ASSERT_TRUE(installation.ReadTrailer());
    CPackageInfo info;
    // The order matters: ReadTrailer fills in the offsets and lengths used here and for the locale
    // files, and this call sets itemFilePath, which LoadPackageConfig needs.
    ASSERT_TRUE(UnpackItemFile(info.itemFilePath, setup, installation.offsetA, installation.lengthA));
    CLocalizedFiles localized;
    TarGzPackageReader reader;
    ASSERT_TRUE(ExtractLocaleFiles(localized, reader, setup, installation.offsetC, installation.lengthC,
                                   DriverFolder() + "/"));
    ASSERT_TRUE(info.LoadPackageConfig(localized));
    // The base path outlives this test, so it is cleared to keep later tests in the same process
    // from using a folder that TearDown removes.
    GetBasePath().clear();

    EXPECT_EQ(info.GetPackageName(), "End to end");
    EXPECT_EQ(info.payloadItemCount, 2);  // the folder and the file
    EXPECT_EQ(info.licence.content, "default licence");
    std::string content;
    // Only "de" was packed, so the region is dropped to find a match: "de_DE" leads to "de".
    ASSERT_TRUE(localized.LoadLocalizedFile("de_DE", info.licence.name, content));
    EXPECT_EQ(content, "deutsche Lizenz");
    // There is no Japanese file, so the lookup falls back to the default language. That is "en",
    // which LoadPackageConfig stored in the same CLocalizedFiles object.
    ASSERT_TRUE(localized.LoadLocalizedFile("ja", info.licence.name, content));
    EXPECT_EQ(content, "english licence");
    EXPECT_EQ(rig::ReadFile(driver_ + "/locale/de/LC_MESSAGES/driver.mo"), b.fields.catalogs[0].moBytes);
}

TEST(LibraryLoader, FailuresAreReportedNotFatal)
{
    std::string error;
    // A relative path is refused with a message of its own, whether or not such a file exists.
    EXPECT_FALSE(LoadPluginLibrary("relative/lib.so", &error));
    EXPECT_NE(error.find("absolute"), std::string::npos);
    EXPECT_FALSE(LoadPluginLibrary("/nonexistent/folder/lib.so", &error));
    EXPECT_NE(error, "");
    // The second half lets the test pass on systems that keep zlib elsewhere. It is evaluated only
    // when the load fails.
    EXPECT_TRUE(LoadPluginLibrary("/lib/x86_64-linux-gnu/libz.so.1", &error) ||
                !Exists("/lib/x86_64-linux-gnu/libz.so.1"));
}

} // namespace
