// The package upload (job 0) against a real FTP server: the tree that arrives, the permission
// pass, resumption from the journal after a cancel or a lost server, the connection limit, a
// full disk, and hostile payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "engine/archive/archive_factory.h"
#include "engine/jobs/package_upload.h"
#include "package/archive.h"
#include "package/installer_log.h"
#include "package/served_temp_name.h"
#include "tests/integration/payload_fixture.h"
#include "tests/rig/ftp_fixture.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

using payload::Item;

struct AnswerYes : SettingsChangedQuestion {
    bool AskDeleteEarlierFiles(const wxString&, const wxString&) override { return true; }
};

class FtpUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = rig::MakeTempDir("ftp-upload");
        ASSERT_TRUE(log_.Open(BytesToWx(dir_ + "/installer-log.txt")));
        SetServerFileMode(wxT("644"));
        SetServerFolderMode(wxT("755"));
    }
    void TearDown() override
    {
        log_.Close();
        rig::RemoveTree(dir_);
    }

    bool StartServer()
    {
        if (!ftp_.Start())
            return false;
        return true;
    }

    InstallTarget Target() const
    {
        InstallTarget target;
        target.remote = true;
        target.ftpHost = wxT("127.0.0.1");
        target.ftpPort = ftp_.Port();
        target.ftpUser = BytesToWx(ftp_.options.user);
        target.ftpPassword = BytesToWx(ftp_.options.password);
        target.ftpFolder = wxT("");
        target.packageFolder = wxT("inst");
        return target;
    }

    PackageJobEnv Env(const payload::Section& section, int kind) { return Env(section, kind, sink_); }

    // The same, reporting to `sink` (a second run's own figures).
    PackageJobEnv Env(const payload::Section& section, int kind, payload::RecordingSink& sink)
    {
        PackageJobEnv env;
        env.log = &log_;
        env.progressSink = &sink;
        env.transferSink = &sink;
        env.chmodSink = &sink;
        env.deleteSink = &sink_;
        env.target = Target();
        env.installationPath = section.path;
        env.payloadOffset = section.offset;
        env.payloadLength = section.length;
        env.archiveKind = kind;
        env.packageName = wxT("Test Package");
        env.packageFolderName = wxT("inst");
        env.caps.chmodWorks = true;
        env.caps.overwriteWorks = true;
        env.connections = 5;
        return env;
    }

    // The job running on a worker of its own (joined when the pointer goes).
    std::unique_ptr<payload::TestWorker> StartJob(PackageJobEnv& env)
    {
        auto worker = std::make_unique<payload::TestWorker>([&env](payload::TestWorker& self) {
            env.worker = &self;
            return UploadPackage(env);
        });
        EXPECT_TRUE(worker->Start());
        return worker;
    }

    // Runs the job on a worker; false when it did not end in time.
    bool RunJob(PackageJobEnv& env, bool& result, payload::RecordingSink* holder = nullptr)
    {
        return payload::RunStepOnWorker(env, [](PackageJobEnv& e) { return UploadPackage(e); }, result, holder);
    }

    // A complete first upload of the tar.gz section into "inst".
    void UploadWhole(const payload::Section& section)
    {
        PackageJobEnv env = Env(section, ArchiveKindGzip);
        bool result = false;
        ASSERT_TRUE(RunJob(env, result));
        ASSERT_TRUE(result);
    }

    std::map<std::string, std::string> ServerTree() const { return payload::TreeBelow(ftp_.Root()); }

    std::vector<std::string> StoredNames() const
    {
        std::vector<std::string> out;
        for (const rig::FtpConnection& connection : ftp_.Connections())
            for (const rig::FtpCommand& command : connection.Only("STOR"))
                out.push_back(command.argument);
        return out;
    }

    std::vector<std::string> DoneJournalNames() const
    {
        std::vector<JournalRecord> records;
        log_.CollectByType(kJournalRemote, records);
        std::vector<std::string> out;
        for (const JournalRecord& record : records)
            if (record.done && record.kind == kJournalFile)
                out.push_back(WxToBytes(record.name));
        return out;
    }

    std::string dir_;
    InstallerLog log_;
    rig::FtpFixture ftp_;
    payload::RecordingSink sink_;
};

// The file name part of a STOR argument (the client changes into the folder first).
std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TEST_F(FtpUpload, TarGzAndZipTreesArriveByteForByteWithTheirPermissions)
{
    struct Case {
        const char* what;
        int kind;
        bool zipModes;
    };
    const Case cases[] = {
        {"tar.gz", ArchiveKindGzip, true},
        {"zip with modes", ArchiveKindZip, true},
        {"zip without modes", ArchiveKindZip, false},
    };
    ASSERT_TRUE(StartServer()) << ftp_.ServerOutput();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::RemoveTree(ftp_.Root() + "/inst");
        ftp_.ClearLog();
        const std::vector<Item> items = payload::AppTree();
        const std::string bytes = c.kind == ArchiveKindGzip ? payload::BuildTarGz(items) : payload::BuildZip(items, c.zipModes);
        payload::Section section = payload::WriteSection(dir_, bytes);
        InstallerLog freshLog;
        PackageJobEnv env = Env(section, c.kind);
        env.log = &freshLog;

        bool result = false;
        ASSERT_TRUE(RunJob(env, result));
        EXPECT_TRUE(result);
        EXPECT_TRUE(sink_.Errors().empty()) << (sink_.Errors().empty() ? "" : sink_.Errors()[0].text);
        EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
        EXPECT_EQ(20, env.uploadedFiles);

        // Every file went once; more files than connections, so several connections carried them.
        std::vector<std::string> stored = StoredNames();
        EXPECT_EQ(20u, stored.size());
        int busy = 0;
        for (const rig::FtpConnection& connection : ftp_.Connections())
            busy += connection.Count("STOR") > 0 ? 1 : 0;
        EXPECT_GE(busy, 2);

        // Permission pass: modes other than the server's defaults were set; none was sent empty.
        for (const rig::FtpConnection& connection : ftp_.Connections())
            for (const rig::FtpCommand& command : connection.Only("SITE")) {
                EXPECT_EQ(std::string::npos, command.argument.find("chmod  ")) << command.argument;
                EXPECT_NE(std::string::npos, command.argument.find("chmod ")) << command.argument;
            }
        const std::string root = ftp_.Root() + "/inst";
        if (c.kind == ArchiveKindGzip || c.zipModes) {
            EXPECT_EQ(0640, payload::ModeOf(root + "/with blank.php"));
            EXPECT_EQ(0600, payload::ModeOf(root + "/lib/edge-16384.bin"));
            EXPECT_EQ(0755, payload::ModeOf(root + "/lib/sub/deep/big.bin"));
            EXPECT_EQ(0750, payload::ModeOf(root + "/lib/sub"));
            EXPECT_EQ(0640, payload::ModeOf(root + "/lib/sub/deep/custom.php"));
        } else {
            int chmods = 0;
            for (const rig::FtpConnection& connection : ftp_.Connections())
                chmods += connection.Count("SITE");
            EXPECT_EQ(0, chmods);
        }
    }
}

TEST_F(FtpUpload, ServerPermissionsSetOnlyTheCustomItemsAndTheBaseFolder)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.useServerPerms = true;
    env.caps.folderMode = "711";
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    std::set<std::string> chmods;
    for (const rig::FtpConnection& connection : ftp_.Connections())
        for (const rig::FtpCommand& command : connection.Only("SITE"))
            chmods.insert(command.argument);
    EXPECT_EQ((std::set<std::string>{"chmod 711 \"inst/\"", "chmod 640 \"inst/lib/sub/deep/custom.php\""}), chmods);
    EXPECT_EQ(0711, payload::ModeOf(ftp_.Root() + "/inst"));
}

TEST_F(FtpUpload, CancelInMidUploadThenRerunSendsOnlyUnfinishedFiles)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(40, 20000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
    {
        PackageJobEnv env = Env(section, ArchiveKindZip);
        sink_.threshold = 10 * 20000;
        bool result = true;
        ASSERT_TRUE(RunJob(env, result, &sink_));
        EXPECT_FALSE(result);
    }
    const std::vector<std::string> doneFirst = DoneJournalNames();
    EXPECT_GE(doneFirst.size(), 10u);
    EXPECT_LT(doneFirst.size(), 40u);
    // Done means the server has the whole file.
    for (const std::string& name : doneFirst)
        EXPECT_EQ(20000u, rig::ReadFile(ftp_.Root() + "/" + name).size()) << name;

    ftp_.ClearLog();
    payload::RecordingSink second;
    PackageJobEnv env = Env(section, ArchiveKindZip, second);
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
    const std::vector<std::string> stored = StoredNames();
    for (const std::string& name : doneFirst)
        EXPECT_EQ(0, std::count(stored.begin(), stored.end(), BaseName(name))) << name << " was sent again";
    EXPECT_EQ(40u - doneFirst.size(), stored.size());
    // The skipped files still count: the second run's figures reach the whole payload.
    EXPECT_EQ(40 * 20000LL, second.finishedBytes);
    EXPECT_EQ((40 - static_cast<long long>(doneFirst.size())) * 20000LL, second.sentBytes);
}

// A rerun passes over a finished file only while the server still has it whole: one listing of
// each folder that holds finished files (never one command a file) shows what changed since.
TEST_F(FtpUpload, ARerunSendsAgainAFinishedFileEmptiedOrRemovedSince)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(12, 3000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    UploadWhole(section);
    ASSERT_EQ(0, truncate((ftp_.Root() + "/inst/d/file0.bin").c_str(), 0));
    ASSERT_EQ(0, unlink((ftp_.Root() + "/inst/d/file1.bin").c_str()));
    ftp_.ClearLog();
    payload::RecordingSink second;
    PackageJobEnv env = Env(section, ArchiveKindGzip, second);
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
    std::vector<std::string> stored = StoredNames();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ((std::vector<std::string>{"file0.bin", "file1.bin"}), stored);
    int lists = 0, perFile = 0;
    for (const rig::FtpConnection& connection : ftp_.Connections()) {
        lists += connection.Count("LIST");
        perFile += connection.Count("SIZE") + connection.Count("MDTM") + connection.Count("MLST");
    }
    EXPECT_EQ(1, lists) << "one listing of inst/d/";
    EXPECT_EQ(0, perFile);
}

// Files that were on the server before the install are overwritten but never journalled as made
// by it, so removing the install's files (here: with other settings, Yes) leaves them; the
// folders that existed are listed once each, the ones the installer makes never.
TEST_F(FtpUpload, FilesThatWereThereBeforeAreNeverJournalledAsCreated)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/inst/lib"}, 5000));
    rig::WriteFile(ftp_.Root() + "/inst/index.php", "the user's index");
    rig::WriteFile(ftp_.Root() + "/inst/mine.txt", "the user's");
    rig::WriteFile(ftp_.Root() + "/inst/lib/edge-16383.bin", "the user's edge");
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    UploadWhole(section);
    int lists = 0;
    for (const rig::FtpConnection& connection : ftp_.Connections())
        lists += connection.Count("LIST");
    EXPECT_EQ(2, lists) << "inst/ and inst/lib/ only";
    for (const std::string& name : DoneJournalNames()) {
        EXPECT_NE("inst/index.php", name);
        EXPECT_NE("inst/lib/edge-16383.bin", name);
    }

    AnswerYes yes;
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.target.packageFolder = env.packageFolderName = wxT("other");
    env.question = &yes;
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    std::map<std::string, std::string> left;
    for (const auto& item : ServerTree())
        if (item.first.rfind("inst/", 0) == 0)
            left.insert(item);
    const std::string kept[] = {"inst/", "inst/lib/", "inst/index.php", "inst/mine.txt", "inst/lib/edge-16383.bin"};
    std::set<std::string> names;
    for (const auto& item : left)
        names.insert(item.first);
    EXPECT_EQ(std::set<std::string>(std::begin(kept), std::end(kept)), names);
    EXPECT_EQ("the user's", left["inst/mine.txt"]);
}

// Folders that were there before, one named like an escape ("%41" is "A"), are entered as named.
TEST_F(FtpUpload, FoldersThatWereThereBeforeAreEnteredUnderTheirOwnNames)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/50%41off/lib"}, 5000));
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.target.packageFolder = env.packageFolderName = wxT("50%41off");
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result) << ftp_.CommandLog();
    std::set<std::string> names;
    for (const auto& item : ServerTree())
        names.insert(item.first);
    EXPECT_TRUE(names.count("50%41off/lib/edge-16383.bin")) << ftp_.CommandLog();
    EXPECT_FALSE(names.count("50Aoff/"));
}

// The user's own files in an occupied folder, one small (sent from memory) and one streamed: what
// the upload replaces goes beside them and over them only once the server holds all of it.
class UsersFiles : public FtpUpload {
protected:
    const std::string smallName = "inst/config.php";
    const std::string bigName = "inst/lib/big.bin";
    const std::string smallMine = "<?php $password = 'the user\'s own'; // 70 bytes of the user's config\n";
    const std::string bigMine = payload::Pattern(5000, 77);

    std::vector<Item> Items() const
    {
        std::vector<Item> items = payload::AppTree(2);
        items.push_back({"app/config.php", payload::Pattern(100000, 8), 0644});
        items.push_back({"app/lib/big.bin", payload::Pattern(3 * 1024 * 1024 + 5, 9), 0644});
        return items;
    }
    void PlantUsersFiles()
    {
        ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/inst/lib"}, 5000));
        rig::WriteFile(ftp_.Root() + "/" + smallName, smallMine);
        rig::WriteFile(ftp_.Root() + "/" + bigName, bigMine);
    }
    // What the roll-back's delete run does with this target's records (one connection: in journal
    // order); why it stopped early ("" when it ran to its end).
    std::string RollBack(const payload::Section& section, int connections = 5)
    {
        std::vector<JournalRecord> records;
        log_.CollectByType(kJournalRemote, records);
        PackageJobEnv env = Env(section, ArchiveKindGzip);
        env.connections = connections;
        std::vector<bool> removed;
        wxString failure;
        DeleteRemoteRecords(env, records, removed, failure);
        return WxToBytes(failure);
    }
    // The upload over the user's files as the progress page runs it: an error is shown, and the
    // user's Retry cancels the failed run and starts another, which goes on from the journal.
    // `asked` looks at the server while an error is shown. True when a run ended well; errors:
    // the runs that failed before.
    bool UploadRetrying(const payload::Section& section, int& errors, const std::function<void()>& asked = nullptr)
    {
        errors = 0;
        for (int run = 0; run < 4; ++run) {
            payload::RecordingSink sink;
            PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
            env.targetClash = true;
            auto started = StartJob(env);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!sink.WaitForError(20) && !started->WaitForEnd(20) && std::chrono::steady_clock::now() < until) {
            }
            if (sink.Errors().empty()) {
                EXPECT_TRUE(started->Finish());
                return started->Result();
            }
            ++errors;
            if (asked)
                asked();
            started->Cancel();
            EXPECT_TRUE(started->Finish());
        }
        return false;
    }
    // A whole upload over the user's files (the user said Yes to installing over them).
    void UploadOverThem(const payload::Section& section)
    {
        PackageJobEnv env = Env(section, ArchiveKindGzip);
        env.targetClash = true;
        bool result = false;
        ASSERT_TRUE(RunJob(env, result));
        ASSERT_TRUE(result);
    }
    std::string OnServer(const std::string& path) const { return rig::ReadFile(ftp_.Root() + "/" + path); }
    // The kept copies of a file on the server, by content.
    std::set<std::string> KeptCopies(const std::string& path) const
    {
        std::set<std::string> copies;
        for (const auto& item : ServerTree()) {
            std::string original;
            if (KeptOriginalName(item.first, original) && original == path)
                copies.insert(item.second);
        }
        return copies;
    }
    // A fresh server for a case: the user's files planted, no journal, the options as the case set them.
    void FreshServer()
    {
        ftp_.Stop();
        ASSERT_EQ(0, rig::RunCommand({"rm", "-rf", ftp_.Root() + "/inst"}, 5000));
        ftp_.ClearLog();
        ASSERT_TRUE(StartServer());
        PlantUsersFiles();
        ForgetJournal();
    }
    std::string PackageConfig() const { return Items()[Items().size() - 2].data; }
    // The server's tree below inst/ as it stood before the install: the user's two files only.
    void ExpectAsBefore()
    {
        std::map<std::string, std::string> files;
        for (const auto& item : ServerTree())
            if (item.first.back() != '/')
                files.insert(item);
        const std::map<std::string, std::string> before = {{smallName, smallMine}, {bigName, bigMine}};
        EXPECT_EQ(before, files);
    }
    void ForgetJournal()
    {
        std::vector<size_t> all(log_.JournalSize());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        log_.RemoveRecords(all);
    }
    int CommandCount(const std::string& command) const
    {
        int count = 0;
        for (const rig::FtpConnection& connection : ftp_.Connections())
            count += connection.Count(command);
        return count;
    }
};

TEST_F(UsersFiles, ACutUploadLeavesThemWholeAndTheRollBackLeavesNothingOfItsOwn)
{
    // Each case cuts the replacement of one of the files after 4096 bytes and drops the link.
    for (const char* pattern : {"config\\.php$", "big\\.bin$"}) {
        SCOPED_TRACE(pattern);
        ftp_.Stop();
        ASSERT_EQ(0, rig::RunCommand({"rm", "-rf", ftp_.Root() + "/inst"}, 5000));
        ftp_.ClearLog();
        ftp_.options.cutStorPattern = pattern;
        ftp_.options.cutStorAfter = 4096;
        ftp_.options.cutStorCount = 1;
        ASSERT_TRUE(StartServer());
        PlantUsersFiles();
        ForgetJournal();
        payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(Items()));
        payload::RecordingSink sink;
        PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
        env.targetClash = true;
        auto started = StartJob(env);
        ASSERT_TRUE(sink.WaitForError(60000));
        started->Cancel();
        ASSERT_TRUE(started->Finish());
        EXPECT_FALSE(started->Result());
        int cuts = 0;
        for (const rig::FtpConnection& connection : ftp_.Connections())
            cuts += connection.Count("CUT");
        ASSERT_EQ(1, cuts) << "the rig cut the upload";
        // A worker may have sent the file again whole before the Cancel came: the user's file or
        // the package's, never a cut one.
        const std::string small = rig::ReadFile(ftp_.Root() + "/" + smallName);
        const std::string big = rig::ReadFile(ftp_.Root() + "/" + bigName);
        EXPECT_TRUE(small == smallMine || small == Items()[Items().size() - 2].data) << small.size() << " bytes";
        EXPECT_TRUE(big == bigMine || big == Items().back().data) << big.size() << " bytes";
        EXPECT_EQ("", RollBack(section));
        ExpectAsBefore();
    }
}

// A cancel that comes while a user's file goes aside (the server takes its time over the reply to
// that rename) stops the upload between the two renames: the file is named back at once, so when
// the job has ended it stands whole under its own name, before any roll-back.
TEST_F(UsersFiles, ACancelBetweenTheTwoRenamesLeavesThemUnderTheirOwnNames)
{
    // Quick up to the first rename's RNFR; the reply to its RNTO comes a few bytes a second.
    ftp_.options.replyRate = 5;
    ftp_.options.slowFrom = "RNFR";
    ASSERT_TRUE(StartServer());
    PlantUsersFiles();
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(Items()));
    payload::RecordingSink sink;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    env.targetClash = true;
    auto started = StartJob(env);
    // The first rename aside is made; its reply is still on the way.
    ASSERT_TRUE(rig::WaitUntil(
        [&] { return ftp_.CommandLog().find("\tRNTO\tinst/.wendrel-old-") != std::string::npos; }, 120000))
        << ftp_.CommandLog();
    started->Cancel();
    ASSERT_TRUE(started->Finish());
    EXPECT_FALSE(started->Result());
    // The user's file or the package's, whole, under the file's own name.
    const std::string small = OnServer(smallName);
    const std::string big = OnServer(bigName);
    EXPECT_TRUE(small == smallMine || small == PackageConfig()) << small.size() << " bytes\n" << ftp_.CommandLog();
    EXPECT_TRUE(big == bigMine || big == Items().back().data) << big.size() << " bytes\n" << ftp_.CommandLog();
    ftp_.Stop();
    ftp_.options.replyRate = 0;
    ASSERT_TRUE(ftp_.Restart());
    EXPECT_EQ("", RollBack(section));
    ExpectAsBefore();
}

TEST_F(UsersFiles, TheyAreKeptAsideUntilTheEndAndARollBackGivesThemBack)
{
    ASSERT_TRUE(StartServer());
    PlantUsersFiles();
    const std::vector<Item> items = Items();
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.targetClash = true;
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    ASSERT_TRUE(result);
    std::map<std::string, std::string> tree = ServerTree();
    std::map<std::string, std::string> kept;
    for (auto it = tree.begin(); it != tree.end();) {
        std::string original;
        if (KeptOriginalName(it->first, original)) {
            kept[original] = it->second;
            it = tree.erase(it);
        } else {
            EXPECT_FALSE(IsServedTempName(it->first)) << it->first;
            ++it;
        }
    }
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), tree);
    EXPECT_EQ((std::map<std::string, std::string>{{smallName, smallMine}, {bigName, bigMine}}), kept);
    // Sent under ".wendrel-new-<tag>-config.php": the file's own name, extension last.
    int beside = 0;
    for (const std::string& name : StoredNames()) {
        const std::string base = BaseName(name);
        if (!IsServedTempName(base))
            continue;
        ++beside;
        const bool ownNameLast = base.size() > 11 && (base.compare(base.size() - 11, 11, "-config.php") == 0 ||
                                                      base.compare(base.size() - 8, 8, "-big.bin") == 0);
        EXPECT_TRUE(ownNameLast) << base;
    }
    EXPECT_EQ(2, beside);
    EXPECT_EQ("", RollBack(section));
    ExpectAsBefore();
}

// A roll-back names the user's file back and the link drops before the reply: it stops, keeping
// its records. Begun again, it finds the kept copy gone and the user's file under its name: the
// rename was made, and nothing is deleted.
TEST_F(UsersFiles, ARollBackBegunAgainAfterItsReplyWasLostLeavesThemAsTheyWere)
{
    ASSERT_TRUE(StartServer());
    PlantUsersFiles();
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(Items()));
    ASSERT_NO_FATAL_FAILURE(UploadOverThem(section));

    ftp_.Stop();
    ftp_.options.loseReply = {"^RNTO inst/config\\.php$"};
    ASSERT_TRUE(ftp_.Restart());
    EXPECT_NE("", RollBack(section)) << "the server was lost";
    EXPECT_EQ(1, CommandCount("LOST"));
    EXPECT_EQ(smallMine, OnServer(smallName)) << "the rename whose reply was lost was made";

    ftp_.Stop();
    ftp_.options.loseReply = {};
    ASSERT_TRUE(ftp_.Restart());
    EXPECT_EQ("", RollBack(section));
    ExpectAsBefore();
}

// The server refuses to rename the new file over the user's name, once, or twice (the name-back
// too). While the user reads why, the user's file is under its own name where the server allows
// it; the Retry that follows never takes the name for the installer's own, and the roll-back ends
// with the user's file under it.
TEST_F(UsersFiles, ARefusedRenameIntoPlaceLeavesThemTheirNamesThroughRetryAndRollBack)
{
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(Items()));
    for (const int refusals : {1, 2}) {
        SCOPED_TRACE(refusals);
        ftp_.options.refuseRnto = {"^RNTO inst/config\\.php$", 0, refusals};
        ASSERT_NO_FATAL_FAILURE(FreshServer());
        int errors = 0;
        EXPECT_TRUE(UploadRetrying(section, errors, [&] {
            if (refusals == 1)
                EXPECT_EQ(smallMine, OnServer(smallName)) << "the user's file is back under its name";
            else
                EXPECT_EQ(std::set<std::string>{smallMine}, KeptCopies(smallName)) << "the user's file is kept whole";
        }));
        EXPECT_EQ(1, errors);
        EXPECT_EQ(refusals, CommandCount("RNTO-REFUSED"));
        EXPECT_EQ(PackageConfig(), OnServer(smallName)) << "the retry put the package's file in place";
        EXPECT_EQ("", RollBack(section, 1));
        ExpectAsBefore();
    }
}

// The server moves the user's file to its kept name and the link drops before the reply. The
// upload looks for the kept copy: found, the upload goes on; not seen there yet (MDTM answers
// 550), it stops with an error and its Retry goes on. Either way the roll-back gives the user's
// file back.
TEST_F(UsersFiles, AReplyLostAsTheyGoAsideIsLookedIntoAndTheRollBackGivesThemBack)
{
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(Items()));
    const std::string aside = "^RNTO inst/\\.wendrel-old-[^/]*-config\\.php$";
    const std::string lookedFor = "^MDTM inst/\\.wendrel-old-[^/]*-config\\.php$";
    for (const bool seen : {true, false}) {
        SCOPED_TRACE(seen ? "the kept copy found" : "the kept copy not seen yet");
        ftp_.options.loseReply = {aside};
        ftp_.options.mdtm550 = seen ? rig::CommandFault() : rig::CommandFault{lookedFor};
        ASSERT_NO_FATAL_FAILURE(FreshServer());
        int errors = 0;
        EXPECT_TRUE(UploadRetrying(section, errors));
        EXPECT_EQ(seen ? 0 : 1, errors);
        EXPECT_EQ(1, CommandCount("LOST"));
        EXPECT_EQ(seen ? 0 : 1, CommandCount("MDTM-550"));
        EXPECT_EQ(PackageConfig(), OnServer(smallName));
        EXPECT_EQ(std::set<std::string>{smallMine}, KeptCopies(smallName));
        EXPECT_EQ("", RollBack(section));
        ExpectAsBefore();
    }
}

// A file kept aside twice (a server that lists no hidden files, and whose MDTM did not see the
// first copy, gets a second one of what then stood under the name: an earlier run's file). The
// roll-back names the copies back newest first, so the oldest, the user's own, ends under the name.
TEST_F(UsersFiles, KeptTwiceTheyComeBackFromTheOldestCopy)
{
    ASSERT_TRUE(StartServer());
    PlantUsersFiles();
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(Items()));
    ASSERT_NO_FATAL_FAILURE(UploadOverThem(section));
    const std::string later = "inst/.wendrel-old-0later-config.php";
    rig::WriteFile(ftp_.Root() + "/" + later, "the package's config.php of an earlier run");
    log_.MarkDone(log_.AddJournalRecord(kJournalRemote, kJournalFile, BytesToWx(later), Target(), 0));
    for (const int connections : {1, 5}) {
        SCOPED_TRACE(connections);
        EXPECT_EQ("", RollBack(section, connections));
        ExpectAsBefore();
    }
}

TEST_F(UsersFiles, FilesTheInstallerMadeGoInPlaceWithNoExtraCommand)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = Items();
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    UploadWhole(section);
    EXPECT_EQ(0, CommandCount("RNFR") + CommandCount("MDTM")) << "a fresh install";
    // The installer's own files, emptied since: sent again in place.
    rig::WriteFile(ftp_.Root() + "/" + smallName, "");
    rig::WriteFile(ftp_.Root() + "/" + bigName, "");
    ftp_.ClearLog();
    UploadWhole(section);
    EXPECT_EQ(0, CommandCount("RNFR") + CommandCount("MDTM")) << "files of an earlier run";
    std::set<std::string> stored;
    for (const std::string& name : StoredNames())
        stored.insert(BaseName(name));
    EXPECT_EQ((std::set<std::string>{"config.php", "big.bin"}), stored);
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
}

// Small files are read into memory and sent after the archive turn has passed on; a cancel
// while they are on their way marks none of them done (the server has confirmed none).
TEST_F(FtpUpload, ACancelWhileFilesSitInMemoryMarksNoneOfThemDone)
{
    ftp_.options.delayMs = 300;  // every reply takes long: the files wait in memory
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(40, 2000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    auto started = StartJob(env);
    payload::TestWorker& worker = *started;
    bool storing = false;
    for (int i = 0; i < 1500 && !storing; ++i) {
        for (const rig::FtpConnection& connection : ftp_.Connections())
            storing = storing || connection.Count("STOR") > 0;
        if (!storing)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.Cancel();
    ASSERT_TRUE(worker.Finish());
    ASSERT_TRUE(storing) << "no file was ever sent";
    EXPECT_FALSE(worker.Result());
    std::vector<JournalRecord> records;
    log_.CollectByType(kJournalRemote, records);
    int begun = 0;
    for (const JournalRecord& record : records)
        if (record.kind == kJournalFile) {
            ++begun;
            EXPECT_FALSE(record.done) << WxToBytes(record.name) << " was never confirmed";
        }
    EXPECT_GE(begun, 2) << "the files in memory have their records";
}

TEST_F(FtpUpload, ServerLostInMidUploadIsReportedAndTheRerunCompletes)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(30, 30000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    {
        PackageJobEnv env = Env(section, ArchiveKindGzip);
        sink_.threshold = 8 * 30000;
        sink_.onThreshold = [this] { ftp_.Stop(); };
        sink_.release = true;  // go on at once against the stopped server
        auto started = StartJob(env);
        payload::TestWorker& worker = *started;
        ASSERT_TRUE(sink_.WaitForError(60000));
        const auto errors = sink_.Errors();
        EXPECT_EQ(240, errors[0].code);
        EXPECT_EQ(1u, errors.size()) << "only the first error reaches the user";
        // The progress page cancels the job and starts it again.
        worker.Cancel();
        ASSERT_TRUE(worker.Finish());
        EXPECT_FALSE(worker.Result());
    }
    for (const std::string& name : DoneJournalNames())
        EXPECT_EQ(30000u, rig::ReadFile(ftp_.Root() + "/" + name).size()) << name;
    ASSERT_TRUE(ftp_.Restart());
    payload::RecordingSink second;
    PackageJobEnv env = Env(section, ArchiveKindGzip, second);
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    EXPECT_TRUE(second.Errors().empty());
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
}

TEST_F(FtpUpload, ConnectionLimitIsReportedWithThe421Reply)
{
    ftp_.options.maxConnections = 2;
    // The two connections let in stop in their first upload (the server no longer reads it), so
    // they hold their places however fast or slow the machine is: a worker that ended would free
    // its place, and a retry of a refused one would get in.
    ftp_.options.storStallCount = 2;
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(30, 100000);  // each past the stall's 64 KiB
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    {
        PackageJobEnv env = Env(section, ArchiveKindGzip);
        auto started = StartJob(env);
        payload::TestWorker& worker = *started;
        ASSERT_TRUE(sink_.WaitForError(60000));
        const auto errors = sink_.Errors();
        EXPECT_EQ(240, errors[0].code);
        EXPECT_NE(std::string::npos, errors[0].text.find("421")) << errors[0].text;
        worker.Cancel();
        ASSERT_TRUE(worker.Finish());
    }
    // The window halves the connections and starts again. The server is started afresh, on its
    // port and root, without stalls: how many of them the first run met depends on how far its
    // two uploads had come when the refusal came, and a stall left over would stop this run.
    ftp_.options.storStallCount = 0;
    ASSERT_TRUE(ftp_.Restart()) << ftp_.ServerOutput();
    payload::RecordingSink second;
    PackageJobEnv env = Env(section, ArchiveKindGzip, second);
    env.connections = 2;
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
}

// A server at its limit of two that counts a closed connection a while longer: the permission
// pass begins while the upload's two connections still count, is refused (421), and goes on with
// the connections the server lets in, as the upload would, never asking the user; its passes
// share those connections.
TEST_F(FtpUpload, APermissionPassRefusedWhileTheUploadsConnectionsCloseGoesOnWithoutAsking)
{
    ftp_.options.maxConnections = 2;
    ftp_.options.closeDelayMs = 3000;
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::AppTree();
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.connections = 2;
    auto started = StartJob(env);
    payload::TestWorker& worker = *started;
    // A question would hold the job for ever: wait for its end or for a question.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ended = false;
    while (!(ended = worker.Finish(100)) && sink_.Errors().empty() && std::chrono::steady_clock::now() < until) {
    }
    const auto errors = sink_.Errors();
    EXPECT_TRUE(errors.empty()) << errors[0].code << " " << errors[0].text;
    if (!ended) {
        worker.Cancel();
        ASSERT_TRUE(worker.Finish());
    }
    EXPECT_TRUE(worker.Result());
    // Refused at first; then one connection let in carried every pass (a connection made for each
    // pass would meet the one before still counted).
    int refused = 0, chmodding = 0;
    for (const rig::FtpConnection& connection : ftp_.Connections()) {
        refused += connection.Count("REFUSED");
        chmodding += connection.Count("SITE") > 0 ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "the permission pass met the upload's connections: " << ftp_.CommandLog();
    EXPECT_EQ(chmodding, 1) << ftp_.CommandLog();
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
    const std::string root = ftp_.Root() + "/inst";
    EXPECT_EQ(0640, payload::ModeOf(root + "/with blank.php"));
    EXPECT_EQ(0600, payload::ModeOf(root + "/lib/edge-16384.bin"));
    EXPECT_EQ(0755, payload::ModeOf(root + "/lib/sub/deep/big.bin"));
    EXPECT_EQ(0750, payload::ModeOf(root + "/lib/sub"));
}

TEST_F(FtpUpload, FullDiskOnStoreIsRetried)
{
    ftp_.options.storFailCount = 2;
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::AppTree(3);
    payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
    PackageJobEnv env = Env(section, ArchiveKindZip);
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    EXPECT_TRUE(sink_.Errors().empty());
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
    EXPECT_EQ(11u + 2u, StoredNames().size());
}

TEST_F(FtpUpload, ServerWithoutOverwriteDeletesFirstAndAMissingFileIsNoError)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    rig::RunCommand({"mkdir", "-p", ftp_.Root() + "/inst"}, 5000);
    rig::WriteFile(ftp_.Root() + "/inst/index.php", "old contents");
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.caps.overwriteWorks = false;
    env.targetClash = true;
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    EXPECT_TRUE(sink_.Errors().empty());
    // The user's index.php went beside it and was renamed over it, the old one kept aside.
    std::map<std::string, std::string> tree = ServerTree();
    std::vector<std::string> kept;
    for (auto it = tree.begin(); it != tree.end();)
        if (IsServedTempName(it->first)) {
            kept.push_back(it->second);
            it = tree.erase(it);
        } else {
            ++it;
        }
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), tree);
    EXPECT_EQ(std::vector<std::string>{"old contents"}, kept);
    int deletes = 0;
    for (const rig::FtpConnection& connection : ftp_.Connections())
        deletes += connection.Count("DELE");
    EXPECT_EQ(9, deletes) << "every other file is deleted before its STOR";
}

TEST_F(FtpUpload, HostilePayloadsAreRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* what;
        std::string name;
        std::string shown;  // how the message names it
    };
    const Case cases[] = {
        {"parent segment", "app/../../evil.txt", "app/../../evil.txt"},
        {"absolute", "/tmp/evil.txt", "/tmp/evil.txt"},
        {"CR LF command", "app/a.txt\r\nDELE x", "app/a.txt??DELE x"},
        {"backslash", "app\\..\\evil.txt", "app\\..\\evil.txt"},
    };
    ASSERT_TRUE(StartServer());
    for (const Case& c : cases) {
        for (int kind : {ArchiveKindZip, ArchiveKindGzip}) {
            SCOPED_TRACE(std::string(c.what) + (kind == ArchiveKindZip ? " zip" : " tar.gz"));
            ftp_.ClearLog();
            std::vector<Item> items = payload::AppTree(1);
            items.push_back({c.name, "evil", 0644});
            items.push_back({"app/after.txt", "after", 0644});
            const std::string bytes = kind == ArchiveKindZip ? payload::BuildZip(items, true) : payload::BuildTarGz(items);
            payload::Section section = payload::WriteSection(dir_, bytes);
            payload::RecordingSink sink;
            InstallerLog freshLog;
            PackageJobEnv env = Env(section, kind, sink);
            env.log = &freshLog;
            bool result = true;
            ASSERT_TRUE(RunJob(env, result));
            EXPECT_FALSE(result);
            const auto errors = sink.Errors();
            if (!errors.empty()) {
                EXPECT_EQ(0, errors[0].code);
                // The user learns which entry was refused, so the provider can be told.
                EXPECT_EQ("The package is damaged: its archive holds an item whose name is not allowed:\n" + c.shown +
                              "\n\n" + payload::kNewCopy,
                          errors[0].text);
            } else {
                // A reader may already refuse the name itself (then the archive counts as damaged).
                ADD_FAILURE() << "no error reported";
            }
            EXPECT_TRUE(ServerTree().empty());
            EXPECT_TRUE(StoredNames().empty());
            EXPECT_FALSE(payload::ModeOf(dir_ + "/evil.txt") >= 0);
            EXPECT_FALSE(payload::ModeOf("/tmp/evil.txt") >= 0);
        }
    }
}

TEST_F(FtpUpload, UnknownPayloadKindFails)
{
    payload::Section section = payload::WriteSection(dir_, "not an archive at all");
    PackageJobEnv env = Env(section, ArchiveKindNone);
    EXPECT_FALSE(UploadPackage(env));
    ASSERT_EQ(1u, sink_.Errors().size());
    EXPECT_EQ(0, sink_.Errors()[0].code);
    EXPECT_EQ(payload::kUnreadablePackage, sink_.Errors()[0].text);
}

// Damage that the walk before the upload cannot see (a zip's stored data, checked against its CRC
// only as it is read) is met by the upload itself, in a file read into memory or in one streamed:
// the user is told, as by the check, that the package is damaged and a new copy is needed, and
// the damaged file is never recorded as sent.
TEST_F(FtpUpload, DamageMetDuringTheUploadIsToldAsADamagedPackage)
{
    struct Case {
        const char* what;
        size_t size;  // odd: the zip stores the file as it is
    };
    const Case cases[] = {{"read into memory", 4001}, {"streamed", 3 * 1024 * 1024 + 1}};
    ASSERT_TRUE(StartServer());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::RemoveTree(ftp_.Root() + "/inst");
        std::vector<Item> items = payload::AppTree(1);
        const std::string data = payload::Pattern(c.size, 31);
        items.push_back({"app/damaged.bin", data, 0644});
        std::string bytes = payload::BuildZip(items, true);
        const size_t at = bytes.find(data);
        ASSERT_NE(at, std::string::npos);
        bytes[at + c.size / 2] = static_cast<char>(bytes[at + c.size / 2] ^ 0x5A);
        payload::Section section = payload::WriteSection(dir_, bytes);
        payload::RecordingSink sink;
        InstallerLog freshLog;
        PackageJobEnv env = Env(section, ArchiveKindZip, sink);
        env.log = &freshLog;
        auto started = StartJob(env);
        ASSERT_TRUE(sink.WaitForError(60000));
        const auto errors = sink.Errors();
        EXPECT_EQ(240, errors[0].code);
        const std::string& text = errors[0].text;
        EXPECT_TRUE(text.size() >= payload::kUnreadablePackage.size() &&
                    text.compare(text.size() - payload::kUnreadablePackage.size(), std::string::npos,
                                 payload::kUnreadablePackage) == 0)
            << text;
        started->Cancel();
        ASSERT_TRUE(started->Finish());
        EXPECT_FALSE(started->Result());
        std::vector<JournalRecord> records;
        freshLog.CollectByType(kJournalRemote, records);
        for (const JournalRecord& record : records)
            EXPECT_FALSE(record.done && record.name.EndsWith(wxT("damaged.bin")));
    }
}

TEST_F(FtpUpload, SettingsChangedQuestionDeletesTheOtherTargetsItems)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    {
        PackageJobEnv env = Env(section, ArchiveKindGzip);
        env.target.packageFolder = env.packageFolderName = wxT("old");
        bool result = false;
        ASSERT_TRUE(RunJob(env, result));
        ASSERT_TRUE(result);
    }
    ASSERT_GE(payload::ModeOf(ftp_.Root() + "/old/lib/sub/deep/big.bin"), 0);
    struct Yes : SettingsChangedQuestion {
        int asked = 0;
        std::string text;
        bool AskDeleteEarlierFiles(const wxString& question, const wxString&) override
        {
            ++asked;
            text = WxToBytes(question);
            return true;
        }
    } yes;
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.question = &yes;
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(1, yes.asked);
    EXPECT_EQ("Settings changed.\nDelete installation files created with previous settings?", yes.text);
    // Everything the first run created went (children before their folders); the new tree is whole.
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), ServerTree());
    // The removal counted down within its total, folders and all.
    EXPECT_GT(sink_.deleteReports, 0);
    EXPECT_EQ(0, sink_.deleteReportsOutOfRange);
    EXPECT_FALSE(log_.HasOtherTargets(kJournalRemote, env.target));
}

// Removing what an earlier run made on another server, when that server now refuses the login:
// the removal stops at the first failed connection instead of trying every item, the user is
// told, the records of what stayed are kept, and the upload to the new server is whole (those
// records never stand for its own files).
TEST_F(FtpUpload, EarlierFilesThatCannotBeRemovedAreReportedAndKeepTheirRecords)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::AppTree(4);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    UploadWhole(section);
    const auto oldTree = ServerTree();
    ftp_.options.password = "changed";  // the earlier run's login no longer works
    ASSERT_TRUE(ftp_.Restart());
    ftp_.ClearLog();
    rig::FtpFixture other;
    ASSERT_TRUE(other.Start());

    AnswerYes yes;
    payload::RecordingSink sink;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    env.target.ftpPort = other.Port();
    env.target.ftpUser = BytesToWx(other.options.user);
    env.target.ftpPassword = BytesToWx(other.options.password);
    env.question = &yes;
    bool result = false;
    ASSERT_TRUE(RunJob(env, result));
    EXPECT_TRUE(result);

    const auto errors = sink.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(244, errors[0].code);
    EXPECT_NE(std::string::npos, errors[0].text.find("could not be deleted")) << errors[0].text;
    EXPECT_NE(std::string::npos, errors[0].text.find("FTP password incorrect.")) << errors[0].text;
    EXPECT_EQ(oldTree, ServerTree());
    EXPECT_TRUE(log_.HasOtherTargets(kJournalRemote, env.target)) << "the records of what stayed are kept";
    int logins = 0;
    for (const rig::FtpConnection& connection : ftp_.Connections())
        logins += connection.Count("PASS");
    EXPECT_LE(logins, env.connections) << "one failed login a connection, not one an item";
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), payload::TreeBelow(other.Root()));
}

} // namespace

namespace {

// An upload whose transfer sink asks it to stop (the owner cancelling), with no cancel of the
// job itself: the run ends at once and fails, and what it holds as done is on the server whole.
struct CancellingSink : public payload::RecordingSink {
    long long cancelAt = 0;
    bool OnTransferProgress(double, double, double, double, const wxString&, int, int) override
    {
        return finishedBytes >= cancelAt;
    }
};

TEST_F(FtpUpload, ASinkThatCancelsEndsTheRunAsFailed)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(30, 20000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    for (int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        CancellingSink cancelling;
        cancelling.cancelAt = 5 * 20000;
        PackageJobEnv env = Env(section, ArchiveKindGzip);
        env.transferSink = &cancelling;
        env.connections = connections;
        auto started = StartJob(env);
        payload::TestWorker& worker = *started;
        ASSERT_TRUE(worker.Finish(30000)) << "the other workers waited forever for their turn";
        EXPECT_FALSE(worker.Result()) << "a cancelled upload is no success";
        EXPECT_LT(DoneJournalNames().size(), 30u);
        for (const std::string& name : DoneJournalNames())
            EXPECT_EQ(20000u, rig::ReadFile(ftp_.Root() + "/" + name).size()) << name;
    }
}

// Without a sink to tell, a failure cannot wait for an answer: the run ends with the error.
TEST_F(FtpUpload, AFailureWithNobodyToTellEndsTheRun)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(30, 30000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    PackageJobEnv env = Env(section, ArchiveKindGzip);
    env.progressSink = nullptr;
    sink_.threshold = 8 * 30000;
    sink_.onThreshold = [this] { ftp_.Stop(); };
    sink_.release = true;
    auto started = StartJob(env);
    payload::TestWorker& worker = *started;
    ASSERT_TRUE(worker.Finish(30000)) << "the failed run stayed paused with nobody to resume it";
    EXPECT_FALSE(worker.Result());
    EXPECT_LT(DoneJournalNames().size(), 30u);
}

// After an upload error the job waits for its owner; resuming it without a cancel ends the run
// (the failed worker's turn never comes back), and the run reports the error.
TEST_F(FtpUpload, ResumingAfterAnUploadErrorEndsTheRun)
{
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(30, 30000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    std::unique_ptr<archive> reader = MakeArchiveReader(ArchiveKindGzip);
    ASSERT_TRUE(reader->OpenSection(section.path, section.offset, section.length));
    ServerCaps caps;
    CFTPTransferJob job(false, false, caps, &sink_, &sink_, &log_, wxT("inst"));
    ASSERT_TRUE(job.QueueArchive(Target(), *reader));
    reader->Close();
    ASSERT_TRUE(reader->OpenSection(section.path, section.offset, section.length));
    job.SetArchiveReader(reader.get());
    sink_.threshold = 8 * 30000;
    sink_.onThreshold = [this] { ftp_.Stop(); };
    sink_.release = true;
    std::atomic<bool> ended{false};
    bool result = false;
    std::thread run([&] {
        result = job.RunUpload(4, Target(), kJournalRemote, false);
        ended = true;
    });
    const bool reported = sink_.WaitForError(60000);
    job.Resume();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool endedAfterResume = ended.load();
    if (!endedAfterResume)
        job.Abort();
    run.join();
    ASSERT_TRUE(reported);
    EXPECT_TRUE(endedAfterResume) << "the resumed workers waited for ever for the failed one";
    EXPECT_NE(0, job.GetFirstErrorResult());
    EXPECT_LT(DoneJournalNames().size(), 30u);
    (void)result;
}

// A server that stops reading an upload: the stalled transfer ends as timed out instead of
// holding the run for ever, while connections that wait for their archive turn (here behind a
// reader slowed down by its progress sink) are never taken for stalled.
struct SlowReaderSink : public payload::RecordingSink {
    std::atomic<bool> held{false};
    bool OnTransferProgress(double, double, double, double, const wxString&, int fileIndex, int) override
    {
        // The third file's reader holds the turn for three stall limits; the others wait for it.
        if (fileIndex == 2 && !held.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        return false;
    }
};

TEST_F(FtpUpload, AStalledDataConnectionTimesOutButAWaitForTheArchiveTurnDoesNot)
{
    struct Case {
        const char* what;
        int stalls;
        std::vector<Item> items;
    };
    std::vector<Item> big = payload::ManyFiles(3, 2000);
    big.insert(big.begin() + 2, {"app/d/big.bin", payload::Pattern(6 * 1024 * 1024, 7), 0644});
    const Case cases[] = {
        {"stalled", 1, big},
        {"slow reader", 0, payload::ManyFiles(10, 3000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::FtpFixture ftp;
        ftp.options = ftp_.options;
        ftp.options.storStallCount = c.stalls;
        ASSERT_TRUE(ftp.Start());
        InstallTarget target = Target();
        target.ftpPort = ftp.Port();
        InstallerLog freshLog;
        payload::Section section = payload::WriteSection(dir_, payload::BuildZip(c.items, true));
        std::unique_ptr<archive> reader = MakeArchiveReader(ArchiveKindZip);
        ASSERT_TRUE(reader->OpenSection(section.path, section.offset, section.length));
        SlowReaderSink slow;
        payload::RecordingSink& sink = c.stalls ? sink_ : slow;
        CFTPTransferJob job(false, false, ServerCaps(), &sink, &sink, &freshLog, wxT("inst"));
        job.SetStallTimeLimit(1);
        ASSERT_TRUE(job.QueueArchive(target, *reader));
        reader->Close();
        ASSERT_TRUE(reader->OpenSection(section.path, section.offset, section.length));
        job.SetArchiveReader(reader.get());
        std::atomic<bool> ended{false};
        std::thread run([&] {
            job.RunUpload(5, target, kJournalRemote, false);
            ended = true;
        });
        if (c.stalls) {
            const bool reported = sink.WaitForError(30000);
            job.Abort();  // the owner's answer to the error (or the end of a hung run)
            run.join();
            ASSERT_TRUE(reported) << "the stalled upload never ended";
            EXPECT_EQ(240, sink.Errors()[0].code);
            EXPECT_EQ("The FTP connection timed out.", sink.Errors()[0].text);
            std::vector<JournalRecord> records;
            freshLog.CollectByType(kJournalRemote, records);
            for (const JournalRecord& record : records)
                EXPECT_FALSE(record.name == wxT("inst/d/big.bin") && record.done) << "a stalled file is not done";
        } else {
            for (int i = 0; i < 6000 && !ended.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!ended.load())
                job.Abort();
            run.join();
            EXPECT_TRUE(sink.Errors().empty()) << sink.Errors()[0].text;
            EXPECT_EQ(payload::ExpectedTree(c.items, "inst"), payload::TreeBelow(ftp.Root()));
        }
    }
}

// A server that confirms uploads two bytes a second: the cancel ends the upload at once. The
// worker's connection closes on the confirmation still coming in, which libcurl would otherwise
// read to its end before it looked at the cancel, and says no QUIT, whose reply would come as
// slowly; the file whose confirmation never came is not recorded as done.
TEST_F(FtpUpload, ACancelClosesTheConnectionOnTheReplyStillComing)
{
    ftp_.options.replyRate = 2;
    ftp_.options.slowFrom = "STOR";
    ASSERT_TRUE(StartServer());
    const std::vector<Item> items = payload::ManyFiles(3, 1000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
    PackageJobEnv env = Env(section, ArchiveKindZip);
    env.connections = 1;
    std::unique_ptr<payload::TestWorker> worker = StartJob(env);
    // The first file is whole on the server: the reply that confirms it is on the way.
    const std::string first = ftp_.Root() + "/inst/d/file0.bin";
    for (int i = 0; i < 3000 && rig::ReadFile(first).size() != 1000u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1000u, rig::ReadFile(first).size()) << ftp_.CommandLog();
    worker->RequestCancel();
    ASSERT_TRUE(worker->Finish()) << "the upload did not end";
    EXPECT_FALSE(worker->Result());
    ASSERT_TRUE(ftp_.WaitForAllClosed(30000)) << ftp_.CommandLog();
    size_t unsent = 0;
    for (const rig::FtpConnection& connection : ftp_.Connections()) {
        EXPECT_EQ(0, connection.Count("QUIT")) << ftp_.CommandLog();
        unsent += connection.Count("UNSENT");
    }
    EXPECT_EQ(1u, unsent) << "the connection waited for the confirmation\n" << ftp_.CommandLog();
    EXPECT_TRUE(DoneJournalNames().empty());
}

// A server that sends the listing of a folder that was there before one byte at a time (it never
// stalls long enough for the stall limit), or follows it with a line every 2 ms without end: the
// listing ends at its own limit and the upload goes on, the folder's files taken as the user's.
// Empty lines move the limit on not at all, lines with something in them at most up to three
// times its start (2 and 6 seconds here, 20 and 60 by default). The owner's abort during such a
// listing ends the run while the server is still sending it, instead of waiting for the last byte
// or for the listing's limit.
TEST_F(FtpUpload, AListingThatDripsOrNeverEndsEndsAtItsBoundAndAnAbortEndsItAtOnce)
{
    const std::vector<Item> items = payload::ManyFiles(6, 1000);
    struct Case {
        const char* name;
        bool abort;
        int fillerMs;         // 0: the listing is dripped one byte every 100 ms instead
        const char* filler;
        const char* logged;   // the log's reason when the listing ends at its limit
    };
    const Case cases[] = {
        {"dripped", false, 0, "", "The listing took longer than 2 seconds."},
        {"dripped, aborted", true, 0, "", nullptr},
        {"empty lines without end", false, 2, "", "The listing took longer than 2 seconds."},
        {"lines without end", false, 2, "-", "The listing took longer than 6 seconds."},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::FtpFixture ftp;
        ftp.options = ftp_.options;
        if (c.fillerMs > 0) {
            ftp.options.listingFillerMs = c.fillerMs;
            ftp.options.listingFiller = c.filler;
        } else {
            ftp.options.drip = "LIST";
            ftp.options.dripIntervalMs = 100;
        }
        ASSERT_TRUE(ftp.Start());
        // The user's files make a listing of some 300 bytes: half a minute, dripped.
        ::mkdir((ftp.Root() + "/inst").c_str(), 0755);
        for (int i = 0; i < 5; ++i)
            rig::WriteFile(ftp.Root() + "/inst/users-" + std::to_string(i) + ".txt", "the user's");
        const std::map<std::string, std::string> before = payload::TreeBelow(ftp.Root());
        InstallTarget target = Target();
        target.ftpPort = ftp.Port();
        InstallerLog caseLog;
        ASSERT_TRUE(caseLog.Open(BytesToWx(dir_ + "/listing-log-" + std::to_string(++caseNumber) + ".txt")));
        payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
        std::unique_ptr<archive> reader = MakeArchiveReader(ArchiveKindZip);
        ASSERT_TRUE(reader->OpenSection(section.path, section.offset, section.length));
        payload::RecordingSink sink;
        CFTPTransferJob job(false, false, ServerCaps(), &sink, &sink, &caseLog, wxT("inst"));
        if (!c.abort)
            job.SetListingTimeLimit(2);
        ASSERT_TRUE(job.QueueArchive(target, *reader));
        reader->Close();
        ASSERT_TRUE(reader->OpenSection(section.path, section.offset, section.length));
        job.SetArchiveReader(reader.get());
        std::atomic<bool> ended{false};
        bool result = false;
        std::thread run([&] {
            result = job.RunUpload(3, target, kJournalRemote, false);
            ended = true;
        });
        auto listing = [&] { return ftp.CommandLog().find("\tLIST\t") != std::string::npos; };
        for (int i = 0; i < 1000 && !listing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(listing());
        if (c.abort) {
            // Once the listing's first byte is out.
            EXPECT_TRUE(rig::WaitUntil([&] { return ftp.CountLines("DRIP") > 0; }, 30000)) << ftp.CommandLog();
            job.Abort();
        } else {
            for (int i = 0; i < 6000 && !ended.load(); ++i)  // a guard, far past the bound
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ended.load()) << "the listing held the upload";
            if (!ended.load())
                job.Abort();
        }
        run.join();
        std::string text;
        ASSERT_TRUE(caseLog.ReadAllBytes(text));
        if (c.abort) {
            // The client gave the listing up (the server sees that at its next byte), neither at
            // its end nor at its limit.
            rig::WaitUntil([&] { return ftp.CountLines("DRIP-CUT") > 0; }, 30000);
            EXPECT_EQ(1, ftp.CountLines("DRIP-CUT")) << ftp.CommandLog();
            EXPECT_EQ(0, ftp.CountLines("DRIP-END")) << "the abort waited for the listing";
            EXPECT_EQ(text.find("The listing took longer than"), std::string::npos) << text;
            EXPECT_TRUE(job.IsAborted());
        } else {
            EXPECT_TRUE(result);
            EXPECT_TRUE(sink.Errors().empty());
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
            std::map<std::string, std::string> expected = payload::ExpectedTree(items, "inst");
            expected.insert(before.begin(), before.end());
            EXPECT_TRUE(expected == payload::TreeBelow(ftp.Root())) << "the package and the user's files, byte for byte";
        }
        caseLog.Close();
    }
}

class LoaderFolder : public FtpUpload {};

TEST_F(LoaderFolder, PermissionsAreSetAndTheLogSaysWhetherThatWorked)
{
    ASSERT_TRUE(StartServer()) << ftp_.ServerOutput();
    ServerCaps caps;
    caps.chmodWorks = true;
    CTransferClient client;
    ASSERT_TRUE(client.Open());

    // No loader folder yet: the step goes on, and the log does not claim success.
    EXPECT_TRUE(SetLoaderFolderPermissions(client, Target(), caps, log_));
    std::string text;
    ASSERT_TRUE(log_.ReadAllBytes(text));
    EXPECT_NE(text.find("Unable to set 755 permissions on Loader directory."), std::string::npos) << text;
    EXPECT_EQ(text.find("] Set 755 permissions"), std::string::npos) << text;

    const std::string folder = ftp_.Root() + "/inst/korvane";
    ASSERT_EQ(rig::RunCommand({"mkdir", "-p", folder}, 5000), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    EXPECT_TRUE(SetLoaderFolderPermissions(client, Target(), caps, log_));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_TRUE(log_.ReadAllBytes(text));
    EXPECT_NE(text.find("] Set 755 permissions on Loader directory."), std::string::npos) << text;

    // Without SITE chmod, or for a local install, nothing is sent.
    auto siteCommands = [this] {
        int count = 0;
        for (const rig::FtpConnection& connection : ftp_.Connections())
            count += connection.Count("SITE");
        return count;
    };
    const int before = siteCommands();
    EXPECT_EQ(before, 2);
    caps.chmodWorks = false;
    EXPECT_TRUE(SetLoaderFolderPermissions(client, Target(), caps, log_));
    caps.chmodWorks = true;
    InstallTarget local = Target();
    local.remote = false;
    EXPECT_TRUE(SetLoaderFolderPermissions(client, local, caps, log_));
    EXPECT_EQ(siteCommands(), before);
}

} // namespace
