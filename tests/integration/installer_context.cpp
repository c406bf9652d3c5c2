// The installer context built on real installation executables from the fixture packer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <thread>
#include <mutex>
#include <optional>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/context/install_step_code.h"
#include "engine/threads/install_thread_list.h"
#include "engine/context/installer_context.h"
#include "engine/threads/install_thread.h"
#include "engine/threads/step_progress_relay.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/process.h"
#include "tools/packer/item_file_writer.h"
#include "tools/packer/package_builder.h"

namespace {

// Uses lstat, so a symbolic link counts as existing by itself, even when its target is gone. The
// tests that plant links under log names depend on this.
bool Exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Log entries without their time prefix.
std::vector<std::string> LogEntries(CInstallerContext& context)
{
    std::string text;
    context.GetLog().ReadAllBytes(text);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line break still counts: its end becomes the text's length, and
        // the loop stops as start moves past it.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // The prefix is "[", 19 characters of date and time, "]" and a space, 22 in all. A line
        // without that shape is kept whole, so entries written without a time come through
        // unchanged.
        if (line.size() >= 22 && line[0] == '[' && line[20] == ']' && line[21] == ' ')
            line = line.substr(22);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

struct RecordingSink : InstallProgressSink {
    std::vector<std::string> calls;
    bool OnStep(int code) override { calls.push_back("step " + std::to_string(code)); return true; }
    bool OnProgress(int kind, long long fileDone, long long overallDone, long long fileTotal, long long overallTotal,
                    long long runDone, const wxString& itemName, int fileNo, int fileCount) override
    {
        calls.push_back("progress " + std::to_string(kind) + " " + std::to_string(fileDone) + " " +
                        std::to_string(overallDone) + " " + std::to_string(fileTotal) + " " +
                        std::to_string(overallTotal) + " " + std::to_string(runDone) + " " +
                        itemName.ToStdString() + " " + std::to_string(fileNo) + " " + std::to_string(fileCount));
        return true;
    }
    bool OnFinished(int code, const wxString& text) override
    {
        calls.push_back("finished " + std::to_string(code) + " " + text.ToStdString());
        return true;
    }
    void OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex) override
    {
        calls.push_back("error " + std::to_string(code) + " " + text.ToStdString());
    }
};

using rig::ContextRig;

// The base package that most tests start from, returned by value so that each can alter its own
// copy. The item and byte counts are free header fields, not computed: they say 7 items and 1234
// bytes although only two small files are added.
packer::PackageBuilder ShopPackage()
{
    packer::PackageBuilder builder;
    builder.fields.packageName = "Shop & Co";
    builder.fields.toolVersion = "5.2 beta";
    builder.fields.productVersion = "2.1";
    builder.fields.defaultFolderName = "shop";
    builder.fields.packageId = 42;
    builder.fields.hasEncodedFiles = true;
    builder.fields.uploadAsArchive = true;
    builder.fields.payloadItemCount = 7;
    builder.fields.payloadByteCount = 1234;
    builder.AddPayloadFile("shop/index.php", "<?php echo 1;");
    builder.AddPayloadFile("shop/lib/a.php", "<?php");
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

}  // namespace

TEST(InstallerContext, ConstructionLoadsThePackageAndWritesTheHeader)
{
    ContextRig rig;
    // Taken on both sides of the construction, so that the time in the log's name must fall
    // between the two however slowly the test runs.
    time_t before = time(nullptr);
    CInstallerContext& context = rig.Make(ShopPackage());
    time_t after = time(nullptr);

    EXPECT_TRUE(context.IsPackageLoaded());
    EXPECT_FALSE(context.IsPackageDamaged());
    EXPECT_EQ(context.GetPackageName(), "Shop & Co");
    EXPECT_EQ(context.GetPackageFolderName(), "shop");
    EXPECT_TRUE(context.UsesWebServer());
    // The builder's default payload is a zip archive, which is kind 2; the table in the next test
    // covers the other kinds.
    EXPECT_EQ(context.GetArchiveKind(), 2);
    // From here to the caps come the values a context holds when no preset file has been read.
    EXPECT_EQ(context.GetHttpUrl(), "http://");
    EXPECT_EQ(context.GetFtpPort(), 21);
    EXPECT_TRUE(context.IsRemote());
    EXPECT_TRUE(context.IsMultiConnection());
    EXPECT_EQ(context.GetConnectionCount(), 5);
    EXPECT_EQ(context.GetLoaderFolderState(), -1);
    EXPECT_EQ(context.GetInstallMode(), 0);
    EXPECT_EQ(context.GetTempFolder(), wxString(rig.driverDir + "/"));
    EXPECT_TRUE(context.GetWorkFolderName().StartsWith("qtz-work-dir-"));
    EXPECT_EQ(context.GetServerCaps().fileMode, "644");
    EXPECT_EQ(context.GetServerCaps().folderMode, "755");
    // Construction also unpacks: the item file and the localized files must already lie in the
    // driver folder when the constructor returns.
    EXPECT_TRUE(Exists(rig.driverDir + "/" + kItemFileName));
    EXPECT_TRUE(Exists(rig.driverDir + "/locale-files/en/readme.txt"));

    // The log lies in the parent of the driver folder and is named by the time it was opened.
    std::string logPath = context.GetLogPath().ToStdString();
    ASSERT_EQ(logPath.rfind(rig.runDir + "/KorvaneInstallerLog_", 0), 0u) << logPath;
    // Skips the slash and the 20 characters of the name up to and including the underscore, 21 in
    // all. atoll then stops at the first character that is no digit, so a "_1" or ".txt" after the
    // stamp does no harm.
    long long stamp = std::atoll(logPath.c_str() + rig.runDir.size() + 21);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    // The expected header, line for line. The two empty strings at the end come from a closing
    // entry that consists of line breaks only.
    const std::vector<std::string> header = {
        "Package name:\t\tShop & Co",
        "Wendrel version:\t5.2 beta",
        "Driver version:\t\t3.0.6 (SSL support disabled)",
        "Stub version:\t\t1.2",
        "Product version:\t2.1",
        "Arch pack folder name:\tshop",
        "Package info:\t\t7 items, 1234 bytes",
        "Encoded files:\t\tyes",
        "All binary:\t\tno",
        "Upload as archive:\tyes",
        "Enable perms warning:\tno",
        "Use server perms:\tno",
        "ID:\t\t\t42",
        "",
        "",
    };
    std::vector<std::string> lines = LogEntries(context);
    auto first = std::find(lines.begin(), lines.end(), header[0]);
    ASSERT_NE(first, lines.end());
    // Checked before the range is copied, because first + header.size() must not run past the end
    // of the lines.
    ASSERT_GE(static_cast<size_t>(lines.end() - first), header.size());
    EXPECT_EQ(std::vector<std::string>(first, first + header.size()), header);

    // The "\n\n" entry carries no time prefix.
    std::string raw;
    // Read raw on purpose: LogEntries strips time prefixes and would hide one that had been put
    // before the blank lines.
    context.GetLog().ReadAllBytes(raw);
    EXPECT_NE(raw.find("ID:\t\t\t42\n\n\n"), std::string::npos);
}

TEST(InstallerContext, ArchiveKindFromTheFirstTwoPayloadBytes)
{
    struct Case { const char* name; std::optional<std::string> raw; bool tarGz; int kind; };
    const Case cases[] = {
        {"zip payload", std::nullopt, false, 2},
        {"tar.gz payload", std::nullopt, true, 1},
        {"1F 8B", std::string("\x1f\x8b\x00\x00", 4), false, 1},
        {"P K", std::string("PK\x03\x04"), false, 2},
        {"1F 00", std::string("\x1f\x00\x01", 3), false, 0},
        {"one byte", std::string("\x1f"), false, 0},
        {"empty", std::string(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContextRig rig;
        packer::PackageBuilder builder = ShopPackage();
        if (c.tarGz)
            builder.payloadFormat = packer::PayloadFormat::TarGz;
        if (c.raw)
            builder.SetRawPayload(*c.raw);
        CInstallerContext& context = rig.Make(builder);
        EXPECT_EQ(context.GetArchiveKind(), c.kind);
        EXPECT_EQ(context.HasReadablePayload(), c.kind != 0);

        RecordingSink sink;
        context.SetProgressSink(&sink);
        EXPECT_EQ(context.RequireReadablePayload(StepCode::ErrorExtract), c.kind != 0);
        if (c.kind == 0)
            EXPECT_EQ(sink.calls, std::vector<std::string>{"error 2 The package is damaged: its archive cannot be "
                                                           "read.\n\nPlease get a new copy of this installer; if "
                                                           "that one is damaged too, contact the provider of this "
                                                           "product."});
        else
            EXPECT_TRUE(sink.calls.empty());
        context.SetProgressSink(nullptr);
    }
}

// Three kinds of failure are told apart here: a bad locale archive leaves the package unloaded but
// not damaged, a bad item file marks it as damaged, and a vanished installation file leaves just
// the payload empty.
TEST(InstallerContext, DamagedSectionsLeaveAnEmptyOrCorruptPackage)
{
    {
        SCOPED_TRACE("locale archive damaged: no load, no header");
        ContextRig rig;
        packer::PackageBuilder builder = ShopPackage();
        builder.SetRawLocaleArchive("this is not a tar.gz archive");
        CInstallerContext& context = rig.Make(builder);
        EXPECT_FALSE(context.IsPackageLoaded());
        EXPECT_FALSE(context.IsPackageDamaged());
        EXPECT_EQ(context.GetPackageName(), "");
        EXPECT_EQ(context.GetPackageFolderName(), "");
        EXPECT_EQ(context.GetArchiveKind(), 0);
        std::vector<std::string> lines = LogEntries(context);
        // The driver version line is part of every header whatever the package holds, so its
        // absence shows that no header was written.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "Driver version:\t\t3.0.6 (SSL support disabled)"),
                  lines.end());
    }
    // A damaged item file makes the installer corrupt: nothing of the package is used, and the
    // payload cannot be installed from either.
    packer::ItemFileWriter bombed;
    bombed.Add(packer::ItemFileNode::Text(1000, "Shop"));
    // One mebibyte of a repeated letter packs down to very little, and the override then claims
    // that it unpacks to 10 bytes. The reader has to hold to the stated size and refuse the blob.
    packer::ItemFileNode bomb = packer::ItemFileNode::BlobZlib(1015, std::string(1u << 20, 'x'));
    bomb.blobUnpackedSizeOverride = 10;
    bombed.Add(bomb);
    packer::ItemFileWriter miscounted;
    miscounted.Add(packer::ItemFileNode::Text(1000, "Shop"));
    // The index claims 1000 nodes at the top level where one was added, so a reader that believed
    // the count would run past the index.
    miscounted.SetTopCountOverride(1000);
    struct Damaged { const char* what; std::string itemFile; std::string rawSectionA; };
    // A case fills in one of the two strings: rawSectionA replaces the packed section as it
    // stands, while itemFile goes through the writer as an item file whose contents are wrong.
    const Damaged damaged[] = {
        {"section A not zlib", "", "definitely not zlib"},
        {"node count beyond the index", miscounted.Build(), ""},
        {"blob inflating past its size", bombed.Build(), ""},
    };
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.what);
        ContextRig rig;
        // Only the item file section is changed; the payload still comes from the intact shop
        // package. That makes the empty payload checked below the context's own doing and not a
        // result of how the file was written.
        packer::InstallationWriter writer = ShopPackage().MakeWriter();
        if (d.rawSectionA.empty())
            writer.SetItemFile(d.itemFile);
        else
            writer.SetRawSectionA(d.rawSectionA);
        std::string why;
        ASSERT_TRUE(writer.Write(rig.exe, &why)) << why;
        CInstallerContext& context = rig.Open();
        EXPECT_TRUE(context.IsPackageDamaged());
        EXPECT_FALSE(context.IsPackageLoaded());
        EXPECT_EQ(context.GetPackageName(), "");
        // Setting the length of section B to zero is how the payload is withdrawn, so code that
        // looks at the file object instead of the context finds nothing to install either.
        EXPECT_EQ(rig.file->lengthB, 0);
        EXPECT_FALSE(context.HasReadablePayload());
        EXPECT_FALSE(Exists(rig.driverDir + "/locale-files"));
        std::vector<std::string> lines = LogEntries(context);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            // Only the start of the entry is compared, as the text after the colon depends on the
            // kind of damage.
            return line.rfind("The package item file is damaged: ", 0) == 0;
        }));
    }
    {
        SCOPED_TRACE("installation file gone after its trailer was read: payload emptied");
        ContextRig rig;
        std::string why;
        ASSERT_TRUE(ShopPackage().Write(rig.exe, &why)) << why;
        // The steps are spelled out here because the file has to disappear between reading its
        // trailer and building the context.
        GetBasePath() = rig.program;
        rig.file = std::make_unique<CInstallationFile>(rig.exe);
        ASSERT_TRUE(rig.file->ReadTrailer());
        ASSERT_EQ(::unlink(rig.exe.c_str()), 0);
        rig.package = std::make_unique<CPackageInfo>();
        // The context gets plain pointers; the package and the file stay owned by the rig, which
        // therefore has to keep them while the context is in use.
        rig.context = std::make_unique<CInstallerContext>(rig.package.get(), rig.file.get(), rig.program.c_str(),
                                                          rig.exe.c_str(), wxString("1"), wxString("2"), wxString());
        EXPECT_EQ(rig.file->lengthB, 0);
        EXPECT_EQ(rig.context->GetArchiveKind(), 0);
        EXPECT_FALSE(rig.context->HasReadablePayload());
    }
}

TEST(InstallerContext, PresetFileValuesAreTrimmedCheckedAndTheFileDeleted)
{
    ContextRig rig;
    std::string preset = rig.dir + "/preset.txt";
    // "ftp-user " has 9 characters, and 1014 more make 1023. A reader that took the line in pieces
    // of that size would find a complete "ftp-host" setting in the second piece.
    std::string overlong = "ftp-user " + std::string(1014, 'a') + "ftp-host evil.example\n";
    ASSERT_EQ(overlong.find("ftp-host"), 1023u);  // the tail would start a line of its own
    // The local folder line is 11 + 1012 = 1023 characters, the longest one still accepted. The
    // later lines must each change nothing: a key without a value, a password, a key in capitals,
    // a value with a control character, an empty line and an unknown key. The literal is split
    // after \x01 because the "b" would otherwise be read as another hex digit.
    rig::WriteFile(preset, "ftp-host  ftp.example.org  \n"
                           "ftp-user alice\n"
                           "ftp-dir /www/htdocs\r\n" +
                               overlong +
                               "local-dir /" + std::string(1012, 'l') + "\n" +  // exactly 1023 characters
                               "http-url http://www.example.org/shop/\n"
                               "local-dir\n"
                               "ftp-password hunter2\n"
                               "FTP-HOST other.example\n"
                               "local-dir /srv/a\x01" "b\n"
                               "\n"
                               "unknown-key value\n");
    CInstallerContext& context = rig.Make(ShopPackage(), preset);

    // The blanks around the value are gone, and neither the tail of the overlong line nor the key
    // in capitals has replaced the host.
    EXPECT_EQ(context.GetFtpHost(), "ftp.example.org");
    EXPECT_EQ(context.GetFtpUser(), "alice");
    EXPECT_EQ(context.GetFtpDir(), "/www/htdocs");
    EXPECT_EQ(context.GetHttpUrl(), "http://www.example.org/shop/");
    // The long value outlives both later local-dir lines: the one without a value does not clear
    // it, and the one with a control character is refused.
    EXPECT_EQ(context.GetLocalDir(), "/" + std::string(1012, 'l'));
    // A password in the preset file is not taken over.
    EXPECT_EQ(context.GetFtpPassword(), "");
    // The file is removed once it has been read.
    EXPECT_FALSE(Exists(preset));
    std::vector<std::string> lines = LogEntries(context);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Preset line longer than 1023 characters ignored."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Preset value of 'local-dir' ignored: it holds control characters."),
              lines.end());
    EXPECT_TRUE(context.ReadPresetFile(wxString(rig.dir + "/missing.txt")) == false);
}

// Without a preset path the host and local folder stay empty, and the web address keeps its bare
// scheme.
TEST(InstallerContext, NoPresetPathReadsNothing)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(ShopPackage());
    EXPECT_EQ(context.GetFtpHost(), "");
    EXPECT_EQ(context.GetLocalDir(), "");
    EXPECT_EQ(context.GetHttpUrl(), "http://");
}

TEST(InstallerContext, PurgeOfOldLogs)
{
    ContextRig rig;
    const long long now = time(nullptr);
    // 90000 seconds are 25 hours, an hour beyond the limit of 86400. The 86000 used below lies 400
    // seconds inside it, which leaves room for a slow run.
    const std::string old = std::to_string(now - 90000);
    struct Case { std::string name; bool stays; };
    // All these files are written just now, so their age can come only from the number in the
    // name. A name qualifies when it has digits after the prefix, optionally an underscore with
    // more digits, and then ".txt".
    const std::vector<Case> cases = {
        {"KorvaneInstallerLog_" + old + ".txt", false},                         // older than a day
        {"KorvaneInstallerLog_" + old + "_3.txt", false},                       // a second log of that second
        {"KorvaneInstallerLog_" + std::to_string(now - 3600) + ".txt", true},   // an hour ago
        {"KorvaneInstallerLog_" + std::to_string(now - 86000) + ".txt", true},  // not yet a day
        {"KorvaneInstallerLog_" + std::to_string(now + 600) + ".txt", true},    // clock ahead
        // Only the log's own names go: anything else that merely looks like one stays.
        {"KorvaneInstallerNotes.txt", true},
        {"KorvaneInstallerLog_abc.txt", true},
        {"KorvaneInstallerLog_" + old + "x.txt", true},
        {"KorvaneInstallerLog_" + old + "_.txt", true},
        {"KorvaneInstallerLog_-" + old + ".txt", true},
        {"KorvaneInstallerLog_" + old + ".log", true},
        {"korvaneinstallerlog_1.txt", true},                                    // letter case counts
        {"other.txt", true},
    };
    for (const Case& c : cases)
        rig::WriteFile(rig.runDir + "/" + c.name, "old log\n");

    // Old log names that are no regular file of this user stay as well.
    std::string victim = rig.dir + "/victim.txt";
    rig::WriteFile(victim, "not a log\n");
    std::vector<std::string> strangers;
    // Adds the path to the list and returns it. The small stamps are seconds counted from 1970, so
    // by name and age each of these would be purged; only the kind of file or its owner keeps it.
    auto stranger = [&](long long stamp) {
        strangers.push_back(rig.runDir + "/KorvaneInstallerLog_" + std::to_string(stamp) + ".txt");
        return strangers.back();
    };
    ASSERT_EQ(::mkdir(stranger(1).c_str(), 0700), 0);
    // The link must survive, and so must the file it points to, whose content is compared after
    // the purge.
    ASSERT_EQ(::symlink(victim.c_str(), stranger(2).c_str()), 0);
    ASSERT_EQ(::mkfifo(stranger(3).c_str(), 0600), 0);
    rig::WriteFile(stranger(4), "another user's log\n");
    // Changing the owner normally needs root. Without it the file remains this user's own old log
    // and would rightly be purged, so its path, the last one added, is taken off the list again.
    bool otherOwner = ::chown(strangers.back().c_str(), 65534, 65534) == 0;
    if (!otherOwner)
        strangers.pop_back();  // only root can hand a file to another user

    // The purge runs as part of the construction, so everything it is to judge has to be in place
    // before this line.
    CInstallerContext& context = rig.Make(ShopPackage());
    for (const Case& c : cases)
        EXPECT_EQ(Exists(rig.runDir + "/" + c.name), c.stays) << c.name;
    for (const std::string& path : strangers)
        EXPECT_TRUE(Exists(path)) << path;
    EXPECT_EQ(rig::ReadFile(victim), "not a log\n");
    // The context's own new log carries the current time and lies in the same folder, and the
    // purge must leave it alone.
    EXPECT_TRUE(Exists(context.GetLogPath().ToStdString()));

    std::string empty = rig.dir + "/empty";
    ::mkdir(empty.c_str(), 0700);
    // An empty folder and a missing one both give false, without an error.
    EXPECT_FALSE(context.PurgeOldLogs(wxString(empty)));
    EXPECT_FALSE(context.PurgeOldLogs(wxString(rig.dir + "/missing")));
    // This log is far too young to be removed, yet the call returns true: the result does not mean
    // that something was deleted. The folder is also given with a slash at the end here and
    // without one above.
    rig::WriteFile(empty + "/KorvaneInstallerLog_" + std::to_string(now) + ".txt", "");
    EXPECT_TRUE(context.PurgeOldLogs(wxString(empty + "/")));
}

// The log's folder may be shared (the driver often runs from a folder below /tmp): whatever another
// user planted under the log's name is never opened, and the log takes the next free name.
TEST(InstallerContext, LogIsCreatedAfreshBesidePlantedNames)
{
    // The make functions return nothing, which the ASSERT macros inside them require.
    struct Plant { const char* name; std::function<void(const std::string&)> make; };
    const Plant plants[] = {
        {"world-writable file", [](const std::string& path) {
             // The mode is set with chmod afterwards, because the umask could take bits away from
             // the mode given when a file is created.
             rig::WriteFile(path, "planted\n");
             ::chmod(path.c_str(), 0666);
         }},
        {"symlink", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); }},
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        ContextRig rig;
        std::string why;
        ASSERT_TRUE(ShopPackage().Write(rig.exe, &why)) << why;
        // Every name the next seconds would give, and the first free one after each.
        const long long now = time(nullptr);
        std::vector<std::string> planted;
        // Covers 31 seconds with two names each, 62 in all. Whichever second the context picks,
        // the plain name and the one ending in "_1" are both taken, so the log has to end up at
        // "_2".
        for (long long stamp = now - 1; stamp < now + 30; ++stamp) {
            std::string base = rig.runDir + "/KorvaneInstallerLog_" + std::to_string(stamp);
            for (const std::string& name : {base + ".txt", base + "_1.txt"}) {
                plant.make(name);
                planted.push_back(name);
            }
        }

        // Bounded: a log opened on a planted fifo would wait for a reader for ever.
        std::atomic<bool> built{false};
        // The context is built on a thread of its own so that this one can notice a hang. The flag
        // is set only after Open has returned.
        std::thread maker([&] {
            rig.Open();
            built = true;
        });
        // Waits at most 400 times 50 milliseconds, about 20 seconds, and ends early once the
        // context is built.
        for (int i = 0; i < 400 && !built; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<int> readers;  // let a blocked open go on; kept open so no write meets a closed pipe
        // Opening a fifo for writing blocks until it has a reader, so a reader on each planted
        // name releases the stuck thread. O_NONBLOCK keeps these opens from blocking in turn.
        if (!built)
            for (const std::string& name : planted)
                readers.push_back(::open(name.c_str(), O_RDONLY | O_NONBLOCK));
        // The thread has to be joined before any assertion can leave the loop body, since
        // destroying a thread that is still joinable ends the program.
        maker.join();
        // Closes the descriptors when the loop body is left, including the early return of a
        // failed ASSERT. Failed opens are stored as negative numbers and skipped.
        struct CloseReaders {
            std::vector<int>& fds;
            ~CloseReaders()
            {
                for (int fd : fds)
                    if (fd >= 0)
                        ::close(fd);
            }
        } closeReaders{readers};
        ASSERT_TRUE(built) << "the context hung opening its log";

        CInstallerContext& context = *rig.context;
        std::string logPath = context.GetLogPath().ToStdString();
        ASSERT_FALSE(logPath.empty());
        EXPECT_EQ(std::find(planted.begin(), planted.end(), logPath), planted.end()) << logPath;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(logPath, match, std::regex(".*/KorvaneInstallerLog_([0-9]+)_2\\.txt")))
            << logPath;
        struct stat info;
        // lstat does not follow a link, so a log opened through a planted symlink would show up
        // here as something other than a regular file.
        ASSERT_EQ(::lstat(logPath.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // Only the owner may read or write the log, whatever the folder around it allows.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(rig::ReadFile(logPath).find("Package name:\t\tShop & Co"), std::string::npos);
        for (const std::string& name : planted) {
            // Each planted name must still exist. Only regular files are read back, to show they
            // were neither truncated nor appended to; reading a fifo here could block.
            ASSERT_EQ(::lstat(name.c_str(), &info), 0) << name;
            if (S_ISREG(info.st_mode)) {
                EXPECT_EQ(rig::ReadFile(name), "planted\n") << name;
            }
        }
        // The context goes first, while the fifo readers are still open; closeReaders closes them
        // when the loop body ends.
        rig.context.reset();
    }
}

// Names from the package reach the log, but a line break in one never starts a line of its own:
// the error report sends the log, and a forged, time-stamped line would read as the driver's.
TEST(InstallerContext, OutsideNamesCannotForgeLogLines)
{
    // Imitates the 22-character time prefix of a real entry, so that a line starting with it could
    // not be told from the driver's own.
    const std::string forged = "[2001/01/01 00:00:00] forged ";
    packer::PackageBuilder builder = ShopPackage();
    builder.fields.packageName = "Shop\n" + forged + "package name";
    builder.fields.productVersion = "2.1\r\n" + forged + "version";
    // Names of files, folders and catalogs are logged while the context is built, so they take the
    // same path into the log as the header fields above.
    builder.AddLocalizedFile("en", "notes\n" + forged + "localized file.txt", "text");
    builder.AddPlugin("plug\n" + forged + "plug-in folder", {{"a.txt", "a"}});
    builder.AddPlugin("fine", {{"b\n" + forged + "plug-in file", "b"}});
    builder.AddCatalog("de\n" + forged + "catalog", {{"Setup", "Einrichtung"}});
    ContextRig rig;
    CInstallerContext& context = rig.Make(builder);
    // This name is set after construction and logged by the setter, a route of its own that needs
    // the same treatment.
    context.SetPackageFolderName("shop\n" + forged + "folder");

    std::string text;
    ASSERT_TRUE(context.GetLog().ReadAllBytes(text));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Only the start of a line matters. Inside an entry the forged text is harmless, as the true
    // prefix stands before it.
    EXPECT_EQ(text.find("\n" + forged), std::string::npos) << text;
    // Each name is still there to read, its line breaks shown as "?".
    for (const char* what : {"package name", "version", "localized file.txt", "plug-in folder", "plug-in file",
                             "catalog", "folder"})
        EXPECT_NE(text.find("?" + forged + what), std::string::npos) << what << "\n" << text;
}

// The path is the package folder, a slash and the work folder. With no package folder the slash
// goes too, so the path never starts with one.
TEST(InstallerContext, WorkFolderPaths)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(ShopPackage());
    context.SetWorkFolderName("qtz-work-dir-100");
    struct Case { const char* packageFolder; bool escape; const char* expected; };
    // Escaping is for addresses: the space in "my shop" becomes "%20", while the slash between the
    // two folders stays a slash.
    const Case cases[] = {
        {"my shop", false, "my shop/qtz-work-dir-100"},
        {"my shop", true, "my%20shop/qtz-work-dir-100"},
        {"", false, "qtz-work-dir-100"},
        {"", true, "qtz-work-dir-100"},
    };
    for (const Case& c : cases) {
        context.SetPackageFolderName(c.packageFolder);
        EXPECT_EQ(context.GetWorkFolderPath(c.escape), c.expected) << c.packageFolder << c.escape;
    }
    context.SetPackageFolderName("shop");
    EXPECT_EQ(context.GetModeTestFolderPath(), "shop/qtz-work-dir-100/modetestdir");
    // An empty work folder name empties the whole path, although the package folder is still
    // "shop". Otherwise a caller would be handed the package folder itself as the work folder.
    context.SetWorkFolderName("");
    EXPECT_EQ(context.GetWorkFolderPath(true), "");
    EXPECT_EQ(context.GetWorkFolderPath(false), "");

    std::vector<std::string> lines = LogEntries(context);
    // The folder setter writes a log entry, which is how the first case of the table shows up
    // here.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Package Folder Name: my shop"), lines.end());
}

// An item is known by its path together with the target that was current when it was recorded. The
// password is no part of that, so correcting it midway does not make the same file count twice.
TEST(InstallerContext, CreatedItemsRecordTheTargetOfTheirTime)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(ShopPackage());
    context.SetFtpAccount("ftp.one", "/www", "alice", "pw1");
    EXPECT_TRUE(context.AddCreatedItem("shop/index.php", false));
    // Adding an item again is refused and changes nothing: the first record keeps its temporary
    // flag at false, as checked below.
    EXPECT_FALSE(context.AddCreatedItem("shop/index.php", true));
    context.SetFtpAccount("ftp.one", "/www", "alice", "another password");
    EXPECT_FALSE(context.AddCreatedItem("shop/index.php", true)) << "the password takes no part";
    context.SetFtpAccount("ftp.two", "/www", "alice", "pw1");
    EXPECT_TRUE(context.AddCreatedItem("shop/index.php", true)) << "the same path on another server";
    EXPECT_TRUE(context.AddCreatedItem("shop/Index.php", true));  // paths compare exactly
    std::vector<CreatedItem> files = context.GetCreatedFiles();
    // Two records are for index.php, one on each server, and the third is for Index.php on the
    // second server. They come back in the order in which they were added.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].target.ftpHost, "ftp.one");
    EXPECT_FALSE(files[0].temporary);
    EXPECT_FALSE(files[0].folder);
    EXPECT_EQ(files[1].target.ftpHost, "ftp.two");

    // SetCreatedItem fills the folder list and, unlike AddCreatedItem, overwrites: the second call
    // leaves one record, with temporary now false.
    context.SetCreatedItem("shop/qtz", true);
    context.SetCreatedItem("shop/qtz", false);  // replaces the record of the same item
    context.SetFtpAccount("ftp.three", "/www", "alice", "pw1");
    context.SetCreatedItem("shop", false);
    std::vector<CreatedItem> folders = context.GetCreatedFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "shop/qtz");
    EXPECT_FALSE(folders[0].temporary);
    // The record keeps the target it was made with, although the account was changed to a third
    // server afterwards.
    EXPECT_EQ(folders[0].target.ftpHost, "ftp.two");
    EXPECT_TRUE(folders[0].folder);
    EXPECT_EQ(folders[1].target.ftpHost, "ftp.three");

    // Removal looks only at items of the current target, so the account must first be set back to
    // the second server. The second attempt then fails although the first server still has a
    // record of the same path.
    context.SetFtpAccount("ftp.two", "/www", "alice", "pw1");
    EXPECT_TRUE(context.RemoveCreatedItem("shop/index.php"));
    EXPECT_FALSE(context.RemoveCreatedItem("shop/index.php")) << "ftp.one's item is not this target's";
    EXPECT_FALSE(context.RemoveCreatedItem("shop/qtz"));  // folders are not in the files list
    files = context.GetCreatedFiles();
    // Left are index.php on the first server and Index.php on the second.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].target.ftpHost, "ftp.one");

    context.AddServerLeftover("loader.tar.gz");
    EXPECT_EQ(context.GetServerLeftovers(), std::vector<wxString>{"loader.tar.gz"});
}

// MakeTarget copies the settings out, and ApplyTarget takes them back with the exception of the
// FTP password and the web login, which stay as they were in the context.
TEST(InstallerContext, TargetsToAndFromTheContext)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(ShopPackage());
    context.SetFtpAccount("ftp.example.org", "/www", "alice", "secret");
    context.SetFtpPort(2121);
    context.SetHttpUrl("http://www.example.org/");
    context.SetHttpLogin("web", "webpw");
    context.SetLocalDir("/srv/www");
    context.SetWorkFolderName("qtz-work-dir-5");
    InstallTarget target = context.MakeTarget();
    EXPECT_TRUE(target.remote);
    EXPECT_TRUE(target.webServerInUse);
    EXPECT_EQ(target.packageFolder, "shop");
    EXPECT_EQ(target.ftpHost, "ftp.example.org");
    EXPECT_EQ(target.ftpPassword, "secret");
    EXPECT_EQ(target.ftpPort, 2121);
    EXPECT_EQ(target.httpUser, "web");
    EXPECT_EQ(target.workFolderPath, "shop/qtz-work-dir-5");
    // The web host is the address without its scheme and the slash at the end.
    EXPECT_EQ(context.GetWebHost(), "www.example.org");
    EXPECT_EQ(context.GetUrlTestFolder(), "shop");

    // Each field differs from the context's current value, so a field that was not taken over
    // cannot pass unnoticed.
    InstallTarget other;
    other.remote = false;
    other.webServerInUse = false;
    other.packageFolder = "";
    other.ftpHost = "ftp.other";
    other.ftpUser = "bob";
    other.ftpPassword = "not taken";
    other.ftpFolder = "/x";
    other.ftpPort = 21;
    other.webAddress = "http://other/";
    other.httpUser = "nobody";
    other.localDir = "/tmp/y";
    context.ApplyTarget(other);
    EXPECT_FALSE(context.IsRemote());
    EXPECT_FALSE(context.UsesWebServer());
    EXPECT_EQ(context.GetFtpHost(), "ftp.other");
    EXPECT_EQ(context.GetFtpUser(), "bob");
    EXPECT_EQ(context.GetFtpDir(), "/x");
    EXPECT_EQ(context.GetFtpPort(), 21);
    EXPECT_EQ(context.GetHttpUrl(), "http://other/");
    EXPECT_EQ(context.GetLocalDir(), "/tmp/y");
    EXPECT_EQ(context.GetPackageFolderName(), "");
    // The password and the web user still have their earlier values, not those of the applied
    // target.
    EXPECT_EQ(context.GetFtpPassword(), "secret");
    EXPECT_EQ(context.GetHttpUser(), "web");
    // With no package folder the test folder falls back to the work folder name, which ApplyTarget
    // has left alone; above, with a package folder set, it was "shop".
    EXPECT_EQ(context.GetUrlTestFolder(), "qtz-work-dir-5");
}

// Covers the context's small stores of state and its role as the receiver of extract, delete and
// chmod progress, which it passes on to the one progress sink.
TEST(InstallerContext, FlagsCapsAndFaces)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(ShopPackage());
    context.SetPackageUploaded(true);
    context.SetProductConfigured(true);
    InstallStepFlags flags = context.GetStepFlags();
    EXPECT_TRUE(flags.package_uploaded);
    EXPECT_FALSE(flags.product_verified);
    EXPECT_TRUE(flags.product_configured);
    context.ClearStepFlags();
    EXPECT_FALSE(context.GetStepFlags().package_uploaded);

    context.SetCheckFlag(kCheckTmpFolderPending, true);
    // Setting an index out of range is dropped, and reading it below gives false instead of
    // reaching outside the flags.
    context.SetCheckFlag(99, true);  // out of range: ignored
    EXPECT_TRUE(context.GetCheckFlags()[kCheckTmpFolderPending]);
    EXPECT_FALSE(context.GetCheckFlag(kCheckClashAccepted));
    EXPECT_FALSE(context.GetCheckFlag(99));
    context.ClearCheckFlags();
    EXPECT_FALSE(context.GetCheckFlag(kCheckTmpFolderPending));

    ServerCaps caps;
    caps.chmodWorks = true;
    caps.SetServerSoftware("Apache");
    context.SetServerCaps(caps);
    EXPECT_TRUE(context.GetServerCaps().chmodWorks);
    context.ResetServerCaps();
    EXPECT_FALSE(context.GetServerCaps().chmodWorks);
    EXPECT_EQ(context.GetServerCaps().serverSoftware, "");

    RecordingSink sink;
    // If this call were recorded or kept for later, the expected list would begin with two "step
    // 2" entries.
    context.OnExtractStart();  // no sink yet: nothing
    context.SetProgressSink(&sink);
    context.OnExtractStart();
    EXPECT_TRUE(context.OnExtractProgress(10, 20, 30, 40, "a.php", 2, 3));
    context.OnExtractDone();
    context.OnDeleteStep(3);
    context.OnDeleteProgress(4, 5, 9, "b", 5, 9);
    context.OnChmodStep(160);
    context.OnChmodProgress(160, "c", 2, 8);
    // The three sources carry different numbers and are brought into one form. Extraction passes
    // its four sizes through and repeats the overall count, 20, as the run's count. Deletion and
    // chmod know no sizes within a file, so those two places are 0: deleting 5 of 9 becomes "0 5 0
    // 9 5".
    const std::vector<std::string> expected = {
        "step 2",       "progress 2 10 20 30 40 20 a.php 2 3", "finished 2 ",
        "step 3",       "progress 4 0 5 0 9 5 b 5 9",          "step 160",
        "progress 160 0 2 0 8 2 c 2 8",
    };
    EXPECT_EQ(sink.calls, expected);
    context.SetProgressSink(nullptr);
}

TEST(InstallerContext, StartersRunRegisteredStepsOnWorkers)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(ShopPackage());
    RecordingSink sink;
    context.SetProgressSink(&sink);
    // Atomic because the job below adds to it on the worker's thread while the test runs on its
    // own.
    std::atomic<int> tidyRuns{0};
    context.GetJobTable().Register(JobStep::Tidy, [&](CInstallThread&) {
        ++tidyRuns;
        return true;
    });
    ASSERT_TRUE(context.StartTidy());
    // Polls for at most 500 times 10 milliseconds, 5 seconds, so a stuck worker fails the next
    // check instead of hanging the test.
    for (int i = 0; i < 500 && context.GetThreadList().RunningCount() > 0; ++i)
        usleep(10000);
    EXPECT_EQ(context.GetThreadList().RunningCount(), 0u);
    EXPECT_EQ(tidyRuns.load(), 1);
    // A job that returns true leads to a single finished call with the code of its step and no
    // text.
    EXPECT_EQ(sink.calls, std::vector<std::string>{"finished 6 "});
    // No worker is left at this point: pausing, resuming and cancelling nothing still succeed, and
    // answering or stopping must simply return.
    EXPECT_TRUE(context.PauseThread());
    EXPECT_TRUE(context.ResumeThread());
    EXPECT_TRUE(context.CancelThread());
    context.AnswerThreads(2);
    context.StopAllThreads();
    context.SetProgressSink(nullptr);
}

namespace {

// Its methods do nothing, as the test needs only its address to see that the worker was given this
// very object.
struct NullCheckSink : ServerCheckSink {
    void OnCheckStep(int) override {}
    void OnCheckResult(bool) override {}
    void OnCheckFailed(int, int, const wxString&) override {}
    void OnUtilityFilesUploaded() override {}
};

struct NullRollbackSink : RollbackDoneSink {
    std::atomic<int> done{-1};
    void OnRollbackDone(bool ok, const wxString&) override { done = ok ? 1 : 0; }
};

// Waits up to 5 seconds for the workers to end and then clears the finished ones from the list.
// Called after each starter, it also keeps the notes of the different jobs in order.
void WaitForNoWorkers(CInstallerContext& context)
{
    for (int i = 0; i < 1000 && context.GetThreadList().RunningCount() > 0; ++i)
        usleep(5000);
    context.GetThreadList().ReapFinished();
}

}  // namespace

// Replaces the real jobs with small ones that note what their worker was given. A wrong sink shows
// up as "?" in the list compared at the end.
TEST(InstallerContext, EachStarterWiresItsJob)
{
    ContextRig rig;
    CInstallerContext& context = rig.Make(ShopPackage());
    RecordingSink sink;
    context.SetProgressSink(&sink);
    NullCheckSink checkSink;
    NullRollbackSink rollbackSink;

    std::mutex seenLock;
    std::vector<std::string> seen;
    // The jobs note from worker threads, hence the lock. The final comparison reads the list
    // without it, which is sound because every worker has been waited for by then.
    auto note = [&](const std::string& text) {
        std::lock_guard<std::mutex> hold(seenLock);
        seen.push_back(text);
    };
    InstallJobTable& jobs = context.GetJobTable();
    jobs.Register(JobStep::UploadPackage, [&](CInstallThread& worker) {
        note(std::string("upload ") + (worker.GetTransferSink() == &context.GetUploadRelay() ? "relay" : "?") +
             (worker.GetChmodSink() == static_cast<ChmodProgressSink*>(&context) ? " chmod" : " ?"));
        // The relay knows its worker: a cancelled worker aborts the transfer.
        bool abortBefore = worker.GetTransferSink()->OnTransferProgress(0, 0, 100, 10, "f", 1, 1);
        // A true result from OnTransferProgress means abort. The same call gives false before the
        // cancel and true after it, which is noted as "abort 01".
        worker.RequestCancel();
        bool abortAfter = worker.GetTransferSink()->OnTransferProgress(0, 0, 100, 20, "f", 1, 1);
        note(std::string("abort ") + (abortBefore ? "1" : "0") + (abortAfter ? "1" : "0"));
        return true;
    });
    jobs.Register(JobStep::ExtractLocal, [&](CInstallThread& worker) {
        note(std::string("extract ") +
             (worker.GetExtractSink() == static_cast<ExtractProgressSink*>(&context) ? "context" : "?"));
        return true;
    });
    jobs.Register(JobStep::CheckFtpAndFindUrl, [&](CInstallThread& worker) {
        note(std::string("check ") + (worker.GetCheckSink() == &checkSink ? "page" : "?"));
        return true;
    });
    jobs.Register(JobStep::Rollback, [&](CInstallThread& worker) {
        note(std::string("rollback ") +
             (worker.GetDeleteSink() == static_cast<DeleteProgressSink*>(&context) ? "context" : "?"));
        return true;
    });
    jobs.Register(JobStep::CheckLoaders, [&](CInstallThread& worker) {
        note(std::string("loaders ") + (worker.GetTransferSink() == &context.GetLoaderRelay() ? "relay" : "?"));
        return true;
    });
    jobs.Register(JobStep::SaveConfigFiles, [&](CInstallThread& worker) {
        // Shows that the texts given to the starter reach the worker: the two passed below are
        // noted as "save 2".
        note("save " + std::to_string(worker.GetNewTexts().size()));
        return true;
    });

    ASSERT_TRUE(context.StartUpload());
    WaitForNoWorkers(context);
    ASSERT_TRUE(context.StartLocalInstall());
    WaitForNoWorkers(context);
    ASSERT_TRUE(context.StartFtpCheck(&checkSink));
    WaitForNoWorkers(context);
    ASSERT_TRUE(context.StartRollback(&rollbackSink));
    WaitForNoWorkers(context);
    ASSERT_TRUE(context.StartLoaderInstall());
    WaitForNoWorkers(context);
    ASSERT_TRUE(context.StartSaveConfigFiles({"a", "b"}));
    WaitForNoWorkers(context);

    const std::vector<std::string> expected = {"upload relay chmod", "abort 01",      "extract context",
                                               "check page",         "rollback context", "loaders relay",
                                               "save 2"};
    EXPECT_EQ(seen, expected);
    // The rollback sink is told the job's own result, here true.
    EXPECT_EQ(rollbackSink.done.load(), 1);
    context.SetProgressSink(nullptr);
}

// For a local installation the folder on this machine tells two targets apart, as the server does
// for a remote one.
TEST(InstallerContext, CreatedItemsOfTwoTargetsStayApart)
{
    ContextRig rig("created-items");
    packer::PackageBuilder builder;
    builder.AddPayloadFile("app/index.php", "x");
    CInstallerContext& context = rig.Make(builder);
    // The target has to be local for this test, and the package folder is set by hand because this
    // builder names none.
    context.SetRemote(false);
    context.SetPackageFolderName("app");
    // The same relative paths under two folders, as when the user goes back and picks another one.
    for (const char* folder : {"/srv/first/", "/srv/second/"}) {
        context.SetLocalDir(folder);
        EXPECT_TRUE(context.AddCreatedItem("app/work/ping.php", true)) << folder;
        context.SetCreatedItem("app/work", true);
    }
    // The loop has left the second folder as the current target, so this repeats that folder's
    // file: the add is refused, and setting the folder again replaces its record. Both lists
    // therefore stay at two.
    EXPECT_FALSE(context.AddCreatedItem("app/work/ping.php", true)) << "the same item on the same target once";
    context.SetCreatedItem("app/work", true);
    const std::vector<CreatedItem> files = context.GetCreatedFiles();
    const std::vector<CreatedItem> folders = context.GetCreatedFolders();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(files[0].target.localDir, "/srv/first/");
    EXPECT_EQ(files[1].target.localDir, "/srv/second/");
    EXPECT_EQ(folders[0].target.localDir, "/srv/first/");
    EXPECT_EQ(folders[1].target.localDir, "/srv/second/");
}
