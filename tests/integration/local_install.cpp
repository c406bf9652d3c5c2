// The local install (job 1): the tree written below the chosen folder, resumption after a cancel,
// what the journal holds (so that a roll-back removes only what the installer created), and
// names or links that try to reach outside the folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive/archive_factory.h"
#include "engine/jobs/local_install.h"
#include "package/archive.h"
#include "package/installer_log.h"
#include "package/served_temp_name.h"
#include "tests/integration/payload_fixture.h"
#include "tools/packer/zip_writer.h"
#include "transfer/ftp_transfer_job.h"

namespace {

using payload::Item;

// Says yes to each question about an earlier run's files, for tests that look only at what the
// deletion does. SettingsChangedNoKeepsTheFilesButForgetsThem has its own answer type, which also
// counts the questions.
struct AnswerYes : SettingsChangedQuestion {
    bool AskDeleteEarlierFiles(const wxString&, const wxString&) override { return true; }
};

// Gives each test a temporary directory with two folders side by side: dest_, into which the
// package is installed, and outside_, which the install must not touch. log_ carries the journal
// from one run to the next within a test; a test that wants runs independent of each other points
// env.log at a log of its own.
class LocalInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = rig::MakeTempDir("local-install");
        dest_ = dir_ + "/www";
        outside_ = dir_ + "/outside";
        mkdir(dest_.c_str(), 0755);
        mkdir(outside_.c_str(), 0755);
        // The log file lies beside dest_, not in it, so it does not turn up when a test compares
        // the whole tree below dest_.
        ASSERT_TRUE(log_.Open(BytesToWx(dir_ + "/installer-log.txt")));
    }
    void TearDown() override
    {
        // Closed first, because the log's file lies in the directory that is removed next.
        log_.Close();
        rig::RemoveTree(dir_);
    }

    // Builds the settings for one run. The result holds plain pointers to log_ and sink, so the
    // sink has to outlive the run. The folder names appear twice, in target (which the journal
    // uses to tell installs apart) and in packageFolderName and localFolder; a test that changes
    // one changes its twin as well.
    PackageJobEnv Env(const payload::Section& section, int kind, payload::RecordingSink& sink)
    {
        PackageJobEnv env;
        env.log = &log_;
        env.progressSink = &sink;
        env.extractSink = &sink;
        env.deleteSink = &sink;
        env.target.remote = false;
        env.target.localDir = BytesToWx(dest_);
        env.target.packageFolder = wxT("inst");
        env.installationPath = section.path;
        env.payloadOffset = section.offset;
        env.payloadLength = section.length;
        env.archiveKind = kind;
        env.packageName = wxT("Test Package");
        env.packageFolderName = wxT("inst");
        env.localFolder = BytesToWx(dest_);
        return env;
    }

    // Two answers come back: the return value says whether the step on the worker ended, and
    // result is what ExtractLocal returned. Tests assert the first before they look at the second.
    // A test that wants the run cancelled at the sink's threshold passes that sink as holder.
    bool Run(PackageJobEnv& env, bool& result, payload::RecordingSink* holder = nullptr)
    {
        return payload::RunStepOnWorker(env, [](PackageJobEnv& e) { return ExtractLocal(e); }, result, holder);
    }

    // Reads the journal of log_ only; records of a run that was given its own log do not show up
    // here.
    std::vector<JournalRecord> Records() const
    {
        std::vector<JournalRecord> records;
        log_.CollectByType(kJournalLocal, records);
        return records;
    }

    // An earlier run of the same package into the package folder "old" (other settings).
    void InstallUnderOldSettings(const payload::Section& section, payload::RecordingSink& sink)
    {
        PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
        // Both names change together, so that the files land in "old" and the journal files them
        // under a target other than the one Env gives.
        env.packageFolderName = env.target.packageFolder = wxT("old");
        bool result = false;
        ASSERT_TRUE(Run(env, result));
        ASSERT_TRUE(result);
    }

    // The roll-back's order: passes of items with nothing below them; files go, empty folders go.
    void RemoveCreatedItems()
    {
        // The entries are built from the journal alone, so an item without a record is out of
        // reach of this roll-back. Folder records end in "/", as the tests' expected names show.
        std::vector<FtpQueueEntry> items;
        for (const JournalRecord& record : Records()) {
            FtpQueueEntry item;
            item.path = record.name;
            items.push_back(item);
        }
        // A folder comes in a later pass than what lies below it, so rmdir finds it empty by then.
        for (const auto& pass : CFTPTransferJob::SplitIntoPasses(items))
            for (const FtpQueueEntry& item : pass) {
                const std::string path = WxToBytes(item.path);
                // rmdir refuses a folder that still holds something and unlink a missing file, so
                // a record that does not fit what is on disk fails the test.
                ASSERT_EQ(0, item.IsFolder() ? rmdir(path.c_str()) : unlink(path.c_str())) << path << " " << errno;
            }
    }

    std::string dir_, dest_, outside_;
    InstallerLog log_;
};

// Runs the same items through both archive kinds and expects the same tree, byte counts and
// journal from each.
TEST_F(LocalInstall, ZipAndTarGzTreesAreWrittenByteForByte)
{
    for (int kind : {ArchiveKindZip, ArchiveKindGzip}) {
        SCOPED_TRACE(kind == ArchiveKindZip ? "zip" : "tar.gz");
        // The first kind's files have to go, and the journal has to start empty; otherwise the
        // second kind could pass over files as already done and be compared with the first kind's
        // output.
        rig::RemoveTree(dest_ + "/inst");
        InstallerLog freshLog;
        const std::vector<Item> items = payload::AppTree();
        payload::Section section = payload::WriteSection(
            dir_, kind == ArchiveKindZip ? payload::BuildZip(items, true) : payload::BuildTarGz(items));
        payload::RecordingSink sink;
        PackageJobEnv env = Env(section, kind, sink);
        env.log = &freshLog;
        bool result = false;
        ASSERT_TRUE(Run(env, result));
        EXPECT_TRUE(result);
        EXPECT_TRUE(sink.Errors().empty()) << (sink.Errors().empty() ? "" : sink.Errors()[0].text);
        EXPECT_EQ(payload::ExpectedTree(items, "inst"), payload::TreeBelow(dest_));
        // Counts the data of the items before packing. Folders add nothing, and both counters
        // below have to reach this sum whatever the compressed size is.
        long long total = 0;
        for (const Item& item : items)
            total += static_cast<long long>(item.data.size());
        EXPECT_EQ(total, env.uploadedBytes);
        EXPECT_EQ(total, sink.lastExtractDone);
        // Every record is done: the folders made and every file complete.
        std::vector<JournalRecord> records;
        freshLog.CollectByType(kJournalLocal, records);
        // One record for each folder and file, the package folder itself included, since nothing
        // of the tree was there before the run.
        EXPECT_EQ(payload::ExpectedTree(items, "inst").size(), records.size());
        for (const JournalRecord& record : records)
            EXPECT_TRUE(record.done) << WxToBytes(record.name);
    }
}

// Modes as unzip and tar give them: the archive's 0777 bits (never setuid, setgid or sticky)
// within the umask; an entry without a mode gets 0644, a folder 0755.
TEST_F(LocalInstall, ModesAreTheArchivesPermissionBitsWithinTheUmask)
{
    // The list holds the awkward cases: a setuid file, a sticky folder, a folder of mode 0555 with
    // a file after it, which an ordinary user could not create if the mode were set at once, and
    // the folder shared/late, whose own entry follows that of the file in it.
    const std::vector<Item> items = {
        {"app/", "", 0755},           {"app/run.sh", "#!/bin/sh\n", 0755}, {"app/setuid.sh", "x", 04755},
        {"app/secret.php", "s", 0600}, {"app/priv/", "", 0750},             {"app/priv/x.txt", "x", 0644},
        {"app/ro/", "", 0555},        {"app/ro/r.txt", "r", 0444},          {"app/shared/", "", 01777},
        {"app/shared/late/a.txt", "a", 0664}, {"app/shared/late/", "", 0711},
    };
    struct Case {
        const char* what;
        int kind;
        bool zipModes;
        mode_t umaskBits;
        std::map<std::string, int> modes;  // below inst/
    };
    // The expected mode is the archive's 0777 bits without the umask's. With umask 022, shared
    // goes from 01777 to 0777 and then 0755, and late/a.txt from 0664 to 0644. With 027, run.sh
    // goes from 0755 to 0750 and shared/late from 0711 to 0710. Without stored modes the defaults
    // 0644 and 0755 pass through the same umask.
    const Case cases[] = {
        {"tar.gz, umask 022", ArchiveKindGzip, true, 022,
         {{"", 0755}, {"run.sh", 0755}, {"setuid.sh", 0755}, {"secret.php", 0600}, {"priv", 0750},
          {"priv/x.txt", 0644}, {"ro", 0555}, {"ro/r.txt", 0444}, {"shared", 0755}, {"shared/late", 0711},
          {"shared/late/a.txt", 0644}}},
        {"zip with modes, umask 027", ArchiveKindZip, true, 027,
         {{"", 0750}, {"run.sh", 0750}, {"setuid.sh", 0750}, {"secret.php", 0600}, {"priv", 0750},
          {"priv/x.txt", 0640}, {"ro", 0550}, {"ro/r.txt", 0440}, {"shared", 0750}, {"shared/late", 0710},
          {"shared/late/a.txt", 0640}}},
        {"zip without modes, umask 022", ArchiveKindZip, false, 022,
         {{"", 0755}, {"run.sh", 0644}, {"setuid.sh", 0644}, {"secret.php", 0644}, {"priv", 0755},
          {"ro", 0755}, {"ro/r.txt", 0644}, {"shared/late", 0755}, {"shared/late/a.txt", 0644}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::RemoveTree(dest_ + "/inst");
        payload::Section section = payload::WriteSection(
            dir_, c.kind == ArchiveKindZip ? payload::BuildZip(items, c.zipModes) : payload::BuildTarGz(items));
        payload::RecordingSink sink;
        InstallerLog freshLog;
        PackageJobEnv env = Env(section, c.kind, sink);
        env.log = &freshLog;
        // The umask belongs to the whole process, so it also holds for the worker thread that
        // writes the files.
        const mode_t saved = umask(c.umaskBits);
        bool result = false;
        const bool ended = Run(env, result);
        // Put back before the first ASSERT, which would leave the test and keep the changed umask
        // for the tests after it.
        umask(saved);
        ASSERT_TRUE(ended);
        EXPECT_TRUE(result);
        std::map<std::string, int> modes;
        // Only the names a case lists are looked up. ModeOf gives a negative number for a missing
        // path, so a file that was not written shows as a mismatch.
        for (const auto& wanted : c.modes)
            modes[wanted.first] = payload::ModeOf(dest_ + "/inst/" + wanted.first);
        EXPECT_EQ(c.modes, modes);
    }
}

// With no package folder name the items land directly in dest_, and the expected tree is built
// without a prefix.
TEST_F(LocalInstall, EmptyPackageFolderNameWritesIntoTheFolderItself)
{
    const std::vector<Item> items = payload::AppTree(1);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    env.packageFolderName = env.target.packageFolder = wxT("");
    env.localFolder = BytesToWx(dest_);  // no trailing "/": one is added
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(payload::ExpectedTree(items, ""), payload::TreeBelow(dest_));
}

// A rerun after a cancel passes over the files the first run finished, as long as they are still
// as it left them (one fstatat each: size and modification time); a finished file emptied,
// rewritten or removed since is written again.
TEST_F(LocalInstall, CancelThenRerunWritesOnlyWhatIsNotDoneOrChangedSince)
{
    const std::vector<Item> items = payload::ManyFiles(30, 20000);
    payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
    {
        payload::RecordingSink sink;
        // The threshold is 205000 bytes. Ten files take up the first 200000, so the run stops 5000
        // bytes into the next one, which leaves ten records done and one pending.
        sink.threshold = 10 * 20000 + 5000;  // inside the eleventh file
        PackageJobEnv env = Env(section, ArchiveKindZip, sink);
        // Starts as the opposite of what is expected, so the check below cannot pass on a value
        // the run did not set.
        bool result = true;
        ASSERT_TRUE(Run(env, result, &sink));
        EXPECT_FALSE(result);
        EXPECT_TRUE(sink.Errors().empty()) << "a cancel shows no message";
    }
    // Sorts the file records by their done mark. The journal holds a file from the time its
    // writing starts, so the interrupted file has a record too, while files not yet reached have
    // none.
    std::vector<std::string> done;
    std::set<std::string> pending;
    for (const JournalRecord& record : Records())
        if (record.kind == kJournalFile) {
            if (record.done)
                done.push_back(WxToBytes(record.name));
            else
                pending.insert(WxToBytes(record.name));
        }
    ASSERT_EQ(10u, done.size());
    ASSERT_EQ(1u, pending.size()) << "the file being written when cancelled";
    EXPECT_LT(rig::ReadFile(*pending.begin()).size(), 20000u);

    // Three finished files change behind the installer's back; the others stay as written.
    ASSERT_EQ(0, truncate(done[0].c_str(), 0));
    ASSERT_EQ(0, unlink(done[1].c_str()));
    rig::WriteFile(done[2], std::string(20000, 'x'));  // the same size, other data and time
    // A modification time far in the past. The rewritten file has its old size, so only the time
    // can give it away, and a rewrite right after the install might otherwise carry nearly the
    // same time.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, done[2].c_str(), past, 0));
    // Inode numbers of the seven finished files that were not changed. A file that is written anew
    // and renamed into place gets another inode even when its bytes are the same, which a
    // comparison of contents would not show.
    std::map<std::string, ino_t> untouched;
    for (size_t i = 3; i < done.size(); ++i) {
        struct stat info {};
        ASSERT_EQ(0, stat(done[i].c_str(), &info));
        untouched[done[i]] = info.st_ino;
    }

    payload::RecordingSink sink;
    PackageJobEnv env = Env(section, ArchiveKindZip, sink);
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), payload::TreeBelow(dest_)) << "changed files written again";
    for (const auto& file : untouched) {
        struct stat info {};
        ASSERT_EQ(0, stat(file.first.c_str(), &info));
        EXPECT_EQ(file.second, info.st_ino) << file.first << " was written again";
    }
    // Files that are passed over count as well: the second run reports 600000 bytes although it
    // does not write all of them.
    EXPECT_EQ(30 * 20000, sink.lastExtractDone) << "the progress still reaches the whole total";
}

// A file the package replaces stays whole until its new data is complete: a cancel or damaged
// data in mid-file leaves the old file as it was and no partial file beside it.
TEST_F(LocalInstall, AReplacedFileStaysWholeUntilItsNewDataIsComplete)
{
    const std::vector<Item> items = payload::ManyFiles(14, 20000);
    // Numbering starts at file0, so ten files of 20000 bytes come before file10, and a threshold
    // of 205000 falls inside it.
    const std::string mine = dest_ + "/inst/d/file10.bin";
    struct Case {
        const char* what;
        bool cancel;
    };
    for (const Case& c : {Case{"cancelled", true}, Case{"damaged", false}}) {
        SCOPED_TRACE(c.what);
        // Each case starts from the user's file alone, without what the case before it installed.
        rig::RemoveTree(dest_ + "/inst");
        ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", dest_ + "/inst/d"}, 5000));
        rig::WriteFile(mine, "the user's own file10");
        // Built entry by entry, because one entry needs a wrong checksum and payload::BuildZip is
        // given only the items and whether to store modes.
        packer::ZipWriter zip;
        for (const Item& item : items) {
            if (item.name.back() == '/') {
                zip.AddFolder(item.name, item.mode);
                continue;
            }
            packer::ZipEntrySpec entry;
            entry.name = item.name;
            entry.data = item.data;
            entry.unixMode = item.mode;
            // A zip checksum covers the entry's whole data, so the mismatch can show only after
            // the last byte has been read. The old file must still be in place at that late point.
            entry.badCrc = !c.cancel && item.name == "app/d/file10.bin";
            zip.AddEntry(entry);
        }
        payload::Section section = payload::WriteSection(dir_, zip.Build());
        payload::RecordingSink sink;
        if (c.cancel)
            sink.threshold = 10 * 20000 + 5000;  // inside file10
        InstallerLog freshLog;
        PackageJobEnv env = Env(section, ArchiveKindZip, sink);
        env.log = &freshLog;
        bool result = true;
        // Only the cancelled case passes its sink as holder; the damaged one runs until it meets
        // the wrong checksum.
        ASSERT_TRUE(Run(env, result, c.cancel ? &sink : nullptr));
        EXPECT_FALSE(result);
        EXPECT_TRUE(rig::ReadFile(mine) == "the user's own file10") << "the user's file was cut";
        for (const auto& item : payload::TreeBelow(dest_ + "/inst/d")) {
            // The package's own names run from file0.bin to file13.bin and have at most 10
            // characters. A temporary name either does not begin with "file" or is longer.
            const bool known = item.first.rfind("file", 0) == 0 && item.first.size() <= 10;
            EXPECT_TRUE(known) << item.first << " left behind";
        }
    }
}

TEST_F(LocalInstall, RollBackOfTheJournalLeavesTheUsersFilesAlone)
{
    // The user's folder already holds the package folder, one of its folders, a file of their
    // own, and a file the package overwrites.
    mkdir((dest_ + "/inst").c_str(), 0755);
    // These two folders exist before the run, so the run does not create them and their names must
    // not enter the journal, even though the package has entries for both.
    mkdir((dest_ + "/inst/lib").c_str(), 0755);
    rig::WriteFile(dest_ + "/inst/mine.txt", "the user's");
    rig::WriteFile(dest_ + "/inst/index.php", "the user's index");
    rig::WriteFile(dest_ + "/inst/lib/notes.txt", "the user's notes");
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    ASSERT_TRUE(result);
    // Only what the run created is journalled, never the existing folders or files.
    for (const JournalRecord& record : Records()) {
        const std::string name = WxToBytes(record.name);
        EXPECT_NE(dest_ + "/inst/", name);
        EXPECT_NE(dest_ + "/inst/lib/", name);
        EXPECT_NE(dest_ + "/inst/index.php", name);
    }
    // Deletes by the journal alone, so an existing item recorded by mistake would be deleted here,
    // or would stop the helper with an error.
    RemoveCreatedItems();
    // index.php holds the package's bytes: its own name is not in the journal, and this helper
    // only deletes and does not bring old contents back. The new files and folders of the package
    // are gone.
    EXPECT_EQ((std::map<std::string, std::string>{{"inst/", ""},
                                                  {"inst/lib/", ""},
                                                  {"inst/index.php", items[1].data},
                                                  {"inst/mine.txt", "the user's"},
                                                  {"inst/lib/notes.txt", "the user's notes"}}),
              payload::TreeBelow(dest_));
}

// Plants a link at three places on the way to a file: a folder within the package, the file itself
// and the package folder. In each case the run has to end with an error, not write through the
// link.
TEST_F(LocalInstall, LinksOnTheWayAreRefusedAndNothingLandsOutside)
{
    struct Case {
        const char* what;
        // Takes both folders as arguments because the loop makes them afresh for each case before
        // the link is planted.
        std::function<void(const std::string& dest, const std::string& outside)> plant;
    };
    const Case cases[] = {
        {"linked folder",
         [](const std::string& dest, const std::string& outside) {
             mkdir((dest + "/inst").c_str(), 0755);
             ASSERT_EQ(0, symlink(outside.c_str(), (dest + "/inst/lib").c_str()));
         }},
        {"linked file",
         [](const std::string& dest, const std::string& outside) {
             mkdir((dest + "/inst").c_str(), 0755);
             // The target has known contents, so overwriting it through the link would change the
             // tree that is compared at the end.
             rig::WriteFile(outside + "/target.php", "outside");
             ASSERT_EQ(0, symlink((outside + "/target.php").c_str(), (dest + "/inst/index.php").c_str()));
         }},
        {"linked package folder",
         [](const std::string& dest, const std::string& outside) {
             ASSERT_EQ(0, symlink(outside.c_str(), (dest + "/inst").c_str()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::RemoveTree(dest_);
        rig::RemoveTree(outside_);
        mkdir(dest_.c_str(), 0755);
        mkdir(outside_.c_str(), 0755);
        c.plant(dest_, outside_);
        // Taken after plant, which may itself put a file into outside_.
        const auto before = payload::TreeBelow(outside_);
        InstallerLog freshLog;
        const std::vector<Item> items = payload::AppTree(1);
        payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
        payload::RecordingSink sink;
        PackageJobEnv env = Env(section, ArchiveKindZip, sink);
        env.log = &freshLog;
        bool result = true;
        ASSERT_TRUE(Run(env, result));
        EXPECT_FALSE(result);
        ASSERT_FALSE(sink.Errors().empty());
        EXPECT_EQ(2, sink.Errors()[0].code);
        // The tree maps names to contents, so this catches a changed file as well as an added one.
        EXPECT_EQ(before, payload::TreeBelow(outside_));
    }
}

// Tries four kinds of name in both archive formats: one that climbs out with "..", an absolute
// one, one with control characters and one with backslashes.
TEST_F(LocalInstall, HostileNamesAreRefusedBeforeAnythingIsWritten)
{
    const std::pair<std::string, std::string> names[] = {  // the name, as the message shows it
        {"app/../../outside/evil.txt", "app/../../outside/evil.txt"},
        {"/tmp/evil-local.txt", "/tmp/evil-local.txt"},
        {"app/a\r\nb.txt", "app/a??b.txt"},
        {"app\\..\\evil.txt", "app\\..\\evil.txt"}};
    for (const auto& [bad, shown] : names) {
        for (int kind : {ArchiveKindZip, ArchiveKindGzip}) {
            SCOPED_TRACE(bad + (kind == ArchiveKindZip ? " zip" : " tar.gz"));
            std::vector<Item> items = payload::AppTree(1);
            // Put after the ordinary items, so the empty tree below shows that none of the items
            // ahead of the refused one stay behind either.
            items.push_back({bad, "evil", 0644});
            payload::Section section = payload::WriteSection(
                dir_, kind == ArchiveKindZip ? payload::BuildZip(items, true) : payload::BuildTarGz(items));
            payload::RecordingSink sink;
            InstallerLog freshLog;
            PackageJobEnv env = Env(section, kind, sink);
            env.log = &freshLog;
            bool result = true;
            ASSERT_TRUE(Run(env, result));
            EXPECT_FALSE(result);
            ASSERT_FALSE(sink.Errors().empty());
            EXPECT_EQ(2, sink.Errors()[0].code);
            EXPECT_EQ("The package is damaged: its archive holds an item whose name is not allowed:\n" + shown +
                          "\n\n" + payload::kNewCopy,
                      sink.Errors()[0].text);
            // Not even the package folder is left, since dest_ itself has to be empty.
            EXPECT_TRUE(payload::TreeBelow(dest_).empty());
            EXPECT_TRUE(payload::TreeBelow(outside_).empty());
            // An absolute name would land outside the test's own directory, where the two tree
            // checks do not look. A negative mode means that the path does not exist.
            EXPECT_LT(payload::ModeOf("/tmp/evil-local.txt"), 0);
        }
    }
}

// A tar.gz payload is inflated once, so a refused name or damage can show after files are
// written: the run then takes back exactly what it wrote, and the folder is as it was before it
// (the user's files, an earlier run's files and the journal).
TEST_F(LocalInstall, ALateRefusalInATarGzLeavesTheFolderAsItWas)
{
    // This run uses the same log_ and target as the failing ones, so they start with files on disk
    // and finished records in the journal, both of which have to survive.
    const std::vector<Item> first = payload::AppTree(2);
    {
        payload::RecordingSink sink;
        PackageJobEnv env = Env(payload::WriteSection(dir_, payload::BuildTarGz(first)), ArchiveKindGzip, sink);
        bool result = false;
        ASSERT_TRUE(Run(env, result));
        ASSERT_TRUE(result);
    }
    rig::WriteFile(dest_ + "/inst/mine.txt", "the user's");
    // The next version changes files the first run wrote, adds folders and files, and goes wrong
    // at its end.
    std::vector<Item> next = first;
    // Item 1 is index.php. The first run finished it, so the failing run writes new contents for
    // it and then has to leave the old ones in place.
    next[1].data = "<?php echo 'version two';\n";
    next.push_back({"app/new/", "", 0755});
    next.push_back({"app/new/deeper/", "", 0755});
    // With the 40000 bytes of this file and those of the others, the reported progress is above
    // 40000 before the end of the archive, which the check on lastExtractDone relies on.
    next.push_back({"app/new/deeper/added.php", payload::Pattern(40000, 8), 0644});
    next.push_back({"app/lib/more.php", "more", 0644});
    std::string damaged = payload::BuildTarGz(next);
    // The cut takes the 8-byte gzip trailer and the end of the compressed data before it, so the
    // reader meets the fault only after the earlier items have been unpacked.
    damaged.resize(damaged.size() - 40);
    std::vector<Item> hostile = next;
    hostile.push_back({"app/../../outside/evil.txt", "evil", 0644});
    struct Case {
        const char* what;
        std::string archive;
    };
    const Case cases[] = {{"refused name last", payload::BuildTarGz(hostile)}, {"cut short", damaged}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case. The second starts from what the first left, which by the check
        // below is the state from before it.
        const auto before = payload::TreeBelow(dest_);
        const size_t recordsBefore = log_.JournalSize();
        payload::RecordingSink sink;
        PackageJobEnv env = Env(payload::WriteSection(dir_, c.archive), ArchiveKindGzip, sink);
        bool result = true;
        ASSERT_TRUE(Run(env, result));
        EXPECT_FALSE(result);
        ASSERT_FALSE(sink.Errors().empty());
        EXPECT_EQ(2, sink.Errors()[0].code);
        EXPECT_GT(sink.lastExtractDone, 40000) << "the files were written before the fault showed";
        // A plain == inside EXPECT_TRUE keeps the contents of whole files out of the failure
        // message.
        EXPECT_TRUE(before == payload::TreeBelow(dest_)) << "the folder is not as it was";
        // The number of records is the same as before: those of the failed run are taken out again
        // and those of the earlier run are kept.
        EXPECT_EQ(recordsBefore, log_.JournalSize());
        EXPECT_TRUE(payload::TreeBelow(outside_).empty());
    }
}

// One kind has no reader at all, the other has a reader that finds no zip in the section. Both
// have to end in the same single message and leave the folder empty.
TEST_F(LocalInstall, UnknownKindAndUnreadableSectionFail)
{
    payload::Section section = payload::WriteSection(dir_, "not an archive");
    for (int kind : {ArchiveKindNone, ArchiveKindZip}) {
        payload::RecordingSink sink;
        PackageJobEnv env = Env(section, kind, sink);
        // Called on the test's own thread, without the worker that Run uses.
        EXPECT_FALSE(ExtractLocal(env));
        ASSERT_EQ(1u, sink.Errors().size());
        EXPECT_EQ(2, sink.Errors()[0].code);
        EXPECT_EQ(payload::kUnreadablePackage, sink.Errors()[0].text);
    }
    EXPECT_TRUE(payload::TreeBelow(dest_).empty());
}

// Three installs into three package folders, "old", "inst" and "other", with one journal. The
// answer No comes between the first two and Yes between the last two.
TEST_F(LocalInstall, SettingsChangedNoKeepsTheFilesButForgetsThem)
{
    const std::vector<Item> items = payload::AppTree(1);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    InstallUnderOldSettings(section, sink);
    // Counts how often it is asked and checks the caption, so the test can tell one question for
    // the whole earlier run from one for each record.
    struct Answer : SettingsChangedQuestion {
        bool yes = false;
        int asked = 0;
        bool AskDeleteEarlierFiles(const wxString&, const wxString& caption) override
        {
            ++asked;
            EXPECT_EQ(wxT("Test Package"), caption);
            return yes;
        }
    } no;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    env.question = &no;
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(1, no.asked);
    // No: the earlier files stay where they are.
    std::map<std::string, std::string> old;
    // dest_ now holds both installs, so only the names below "old/" are compared with the earlier
    // tree.
    for (const auto& item : payload::TreeBelow(dest_))
        if (item.first.rfind("old/", 0) == 0)
            old.insert(item);
    EXPECT_EQ(payload::ExpectedTree(items, "old"), old);
    for (const JournalRecord& record : Records())
        EXPECT_EQ(std::string::npos, WxToBytes(record.name).find("/old/")) << "forgotten";

    // Yes removes the earlier run's items.
    Answer yes;
    yes.yes = true;
    // The target changes again, so what was installed into "inst" just now is the earlier run that
    // the question is about.
    PackageJobEnv again = Env(section, ArchiveKindGzip, sink);
    again.packageFolderName = again.target.packageFolder = wxT("other");
    again.question = &yes;
    ASSERT_TRUE(Run(again, result));
    EXPECT_TRUE(result);
    EXPECT_EQ(1, yes.asked);
    EXPECT_LT(payload::ModeOf(dest_ + "/inst"), 0);
    // "old" survives the answer Yes, because the answer No before it took its records out of the
    // journal and the deletion works from records.
    EXPECT_GE(payload::ModeOf(dest_ + "/old"), 0);
    EXPECT_GE(payload::ModeOf(dest_ + "/other/index.php"), 0);
}

// What an earlier run made that cannot go (a folder that now holds a file of the user's) stays
// with its record, and the user is told; the rest goes, and the log claims no more than that.
TEST_F(LocalInstall, EarlierFilesThatCannotBeRemovedAreReportedAndKeepTheirRecords)
{
    const std::vector<Item> items = payload::AppTree(1);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    InstallUnderOldSettings(section, sink);
    // With this file in it old/lib cannot be removed, and because of old/lib neither can old,
    // although the run itself created both folders.
    rig::WriteFile(dest_ + "/old/lib/mine.txt", "the user's");
    AnswerYes yes;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    env.question = &yes;
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    EXPECT_TRUE(result);

    std::map<std::string, std::string> old;
    for (const auto& item : payload::TreeBelow(dest_))
        if (item.first.rfind("old/", 0) == 0)
            old.insert(item);
    // The files the earlier run installed are gone; what stays is the user's file and the two
    // folders that lead to it.
    EXPECT_EQ((std::map<std::string, std::string>{{"old/", ""}, {"old/lib/", ""}, {"old/lib/mine.txt", "the user's"}}),
              old);
    std::vector<size_t> kept;
    // Gives the indexes of the local records that belong to a target other than env.target, so the
    // records of the new install in "inst" are not among them.
    log_.FindOtherTargets(kJournalLocal, env.target, kept);
    std::set<std::string> keptNames;
    for (size_t index : kept)
        keptNames.insert(WxToBytes(log_.GetJournalRecord(index).name));
    EXPECT_EQ((std::set<std::string>{dest_ + "/old/", dest_ + "/old/lib/"}), keptNames);
    const auto errors = sink.Errors();
    // One message for the whole deletion, although two folders stayed. It has to name old/lib/,
    // the folder that holds the user's file.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(244, errors[0].code);
    EXPECT_NE(std::string::npos, errors[0].text.find(dest_ + "/old/lib/")) << errors[0].text;
    std::string logText;
    log_.ReadAllBytes(logText);
    EXPECT_EQ(std::string::npos, logText.find("Removed the local installation files")) << "claimed while items stayed";
    // ExpectedTree counts the entry "inst/" itself, while TreeBelow lists only what lies below the
    // folder it is given, hence the 1.
    EXPECT_EQ(payload::ExpectedTree(items, "inst").size(), payload::TreeBelow(dest_ + "/inst").size() + 1);
}

// The counterpart of the test before: there an item could not go, so its record stayed; here the
// items are already gone, so their records have to go too and nobody is shown an error.
TEST_F(LocalInstall, EarlierFilesWhoseFolderIsGoneCountAsRemoved)
{
    // The earlier settings installed into a folder the user has since deleted whole.
    const std::vector<Item> items = payload::AppTree(1);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    const std::string earlier = dest_ + "/earlier";
    ASSERT_EQ(0, mkdir(earlier.c_str(), 0755));
    {
        PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
        // This time the local folder differs and the package folder name is the same. Either
        // difference makes it another target for the journal.
        env.target.localDir = env.localFolder = BytesToWx(earlier);
        bool result = false;
        ASSERT_TRUE(Run(env, result));
        ASSERT_TRUE(result);
    }
    // Takes away the folder itself and not just the installed files, so the deletion finds no path
    // at all to the recorded items.
    rig::RemoveTree(earlier);
    AnswerYes yes;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    env.question = &yes;
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    EXPECT_TRUE(result);

    std::vector<size_t> kept;
    log_.FindOtherTargets(kJournalLocal, env.target, kept);
    EXPECT_TRUE(kept.empty()) << kept.size() << " records of the deleted folder kept";
    // The text after << is evaluated only when the check fails, and then there is a first error to
    // read.
    EXPECT_TRUE(sink.Errors().empty()) << sink.Errors()[0].text;
    std::string logText;
    log_.ReadAllBytes(logText);
    EXPECT_NE(std::string::npos, logText.find("Removed the local installation files")) << logText;
    EXPECT_EQ(payload::ExpectedTree(items, "inst").size(), payload::TreeBelow(dest_ + "/inst").size() + 1);
}

// The journal knows old/lib/ and its files by path. After the swap these paths lead into outside_,
// where a deletion that follows links would remove things the installer did not make.
TEST_F(LocalInstall, DeletingEarlierFilesNeverFollowsALinkPlantedSince)
{
    const std::vector<Item> items = payload::AppTree(1);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    InstallUnderOldSettings(section, sink);
    // The earlier "lib" folder is now a link to a folder holding files of the same names.
    rig::RemoveTree(dest_ + "/old/lib");
    ASSERT_EQ(0, symlink(outside_.c_str(), (dest_ + "/old/lib").c_str()));
    // This file and the folder "sub" stand where the recorded paths lead through the link: the
    // file would be lost to an unlink, the empty folder to an rmdir.
    rig::WriteFile(outside_ + "/edge-16383.bin", "keep me");
    mkdir((outside_ + "/sub").c_str(), 0755);
    AnswerYes yes;
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    env.question = &yes;
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ("keep me", rig::ReadFile(outside_ + "/edge-16383.bin"));
    EXPECT_GE(payload::ModeOf(outside_ + "/sub"), 0);
    // The link stops only what lies behind it; index.php sits directly in "old" and is still
    // removed.
    EXPECT_LT(payload::ModeOf(dest_ + "/old/index.php"), 0) << "the earlier files themselves went";
}

} // namespace

namespace {

// A reader that cannot open the data of one named entry (as a zip entry that fails to open).
class UnreadableEntryReader : public archive {
public:
    UnreadableEntryReader(std::unique_ptr<archive> inner, std::string unreadable)
        : inner_(std::move(inner)), unreadable_(std::move(unreadable))
    {
    }
    // Each forwarded call goes through Copy, because the caller asks this object for status and
    // error text, while a failure is noted in the inner reader.
    bool SkipEntry(ArchiveEntry& entry) override { return Copy(inner_->SkipEntry(entry)); }
    bool OpenSection(const std::string& path, std::int64_t offset, std::int64_t length) override
    {
        return Copy(inner_->OpenSection(path, offset, length));
    }
    bool Close() override { return Copy(inner_->Close()); }
    bool NextEntry(ArchiveEntry& entry) override
    {
        const bool got = Copy(inner_->NextEntry(entry));
        // Cleared when there is no further entry, so the name of the last one does not linger.
        current_ = got ? entry.name : std::string();
        return got;
    }
    ArchiveEntryStream* CurrentEntryStream() override
    {
        // Null is the only sign of the fault: the status stays as NextEntry left it. The name is
        // compared as the archive spells it, with the leading "app/".
        return current_ == unreadable_ ? nullptr : inner_->CurrentEntryStream();
    }

private:
    // The argument, with the call to the inner reader in it, is evaluated before this body runs,
    // so the status copied here is the one from after that call.
    bool Copy(bool value)
    {
        SetStatus(inner_->Status(), inner_->ErrorText());
        return value;
    }
    std::unique_ptr<archive> inner_;
    std::string unreadable_;
    std::string current_;
};

} // namespace

TEST_F(LocalInstall, AFileWhoseDataCannotBeOpenedFailsAndIsNotDone)
{
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
    payload::RecordingSink sink;
    PackageJobEnv env = Env(section, ArchiveKindZip, sink);
    // Handed to the form of ExtractLocal that takes a ready reader; everything around the one
    // refused entry is the normal zip path.
    UnreadableEntryReader reader(MakeArchiveReader(ArchiveKindZip), "app/index.php");
    EXPECT_FALSE(ExtractLocal(env, reader));
    ASSERT_FALSE(sink.Errors().empty());
    // The run may or may not have left a record for index.php. If there is one it must not be
    // marked done, or a later run would pass over the file.
    for (const JournalRecord& record : Records()) {
        if (WxToBytes(record.name).find("index.php") != std::string::npos) {
            EXPECT_FALSE(record.done) << "a file never written is not done";
        }
    }
}

TEST_F(LocalInstall, AHardLinkedFileIsReplacedAndItsOtherNameKeepsItsData)
{
    mkdir((dest_ + "/inst").c_str(), 0755);
    rig::WriteFile(outside_ + "/target.php", "outside");
    // Both names now share one inode, so writing into inst/index.php in place would change the
    // file in outside_ too. Only a new file renamed over the name separates them.
    ASSERT_EQ(0, link((outside_ + "/target.php").c_str(), (dest_ + "/inst/index.php").c_str()));
    const std::vector<Item> items = payload::AppTree(1);
    payload::Section section = payload::WriteSection(dir_, payload::BuildZip(items, true));
    payload::RecordingSink sink;
    PackageJobEnv env = Env(section, ArchiveKindZip, sink);
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    EXPECT_TRUE(result);
    EXPECT_EQ("outside", rig::ReadFile(outside_ + "/target.php")) << "written through the hard link";
    // The user's index.php stays aside until the install ends.
    std::map<std::string, std::string> tree = payload::TreeBelow(dest_);
    std::string keptFor;
    // erase returns the next position, so the loop steps forward only when it keeps an entry. An
    // entry is dropped only if it has a kept name and the user's old contents, so a stray file
    // with other data would still fail the comparison.
    for (auto it = tree.begin(); it != tree.end();)
        if (KeptOriginalName(it->first, keptFor) && it->second == "outside")
            it = tree.erase(it);
        else
            ++it;
    // The kept name leads back to the original path with its folder, which shows whose copy it
    // was.
    EXPECT_EQ("inst/index.php", keptFor);
    EXPECT_EQ(payload::ExpectedTree(items, "inst"), tree);
}

// A replacement waits for its rename under a name a web server never hands out as source, open
// to its owner only; one that a killed run left behind is removed before the next run writes
// there, while a user's file kept aside stays.
TEST_F(LocalInstall, ReplacementsWaitUnderAServedNameForTheOwnerOnlyAndAKilledRunsAreRemoved)
{
    ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", dest_ + "/inst/lib"}, 5000));
    rig::WriteFile(dest_ + "/inst/index.php", "the user's index");
    rig::WriteFile(dest_ + "/inst/lib/edge-16383.bin", "the user's edge");
    // One stray in each folder the package writes to, so a clean-up of the package folder's top
    // level alone would not do.
    const std::string strays[] = {dest_ + "/inst/.wendrel-new-0killed1-index.php",
                                  dest_ + "/inst/lib/.wendrel-new-0killed2-edge-16384.bin"};
    for (const std::string& stray : strays)
        rig::WriteFile(stray, "<?php $password = 'half a copy';");
    // Differs from the strays in its prefix, "old" in place of "new". That part of the name tells
    // a user's file from a half-written replacement.
    const std::string keptBefore = dest_ + "/inst/.wendrel-old-0killed3-mine.php";
    rig::WriteFile(keptBefore, "the user's, kept by a killed run");
    const std::vector<Item> items = payload::AppTree(2);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    // Held once index.php and edge-16383.bin are written: both wait for the end of the archive.
    std::map<std::string, mode_t> waiting;
    sink.threshold = 20 + 700 + 16383 + 100;
    // Runs while the extraction is held in mid-archive. It notes the mode of each waiting
    // replacement, leaving out the users' files kept aside, and then sets release so that the run
    // can go on.
    sink.onThreshold = [&] {
        for (const std::string& folder : {std::string("/inst"), std::string("/inst/lib")})
            for (const std::string& name : rig::ListTree(dest_ + folder)) {
                std::string original;
                struct stat info {};
                if (IsServedTempName(name) && !KeptOriginalName(name, original) &&
                    lstat((dest_ + folder + "/" + name).c_str(), &info) == 0)
                    waiting[folder + "/" + name] = info.st_mode & 07777;
            }
        sink.release = true;
    };
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    bool result = false;
    ASSERT_TRUE(Run(env, result));
    ASSERT_TRUE(result);
    // Had the threshold not been reached, the callback would not have run, and the loop over the
    // waiting files would check nothing.
    ASSERT_TRUE(sink.reached.load());
    // Cuts each name after its last "-". For index.php that leaves the whole name; edge-16383.bin
    // has a "-" of its own, so only "16383.bin" is left.
    std::set<std::string> endings;
    for (const auto& file : waiting) {
        // 0600 applies while the file waits; the mode from the archive is checked further down,
        // after the rename.
        EXPECT_EQ(0600u, file.second) << file.first;
        endings.insert(file.first.substr(file.first.rfind('-') + 1));
    }
    EXPECT_EQ((std::set<std::string>{"index.php", "16383.bin"}), endings) << "the file's own name last";
    for (const std::string& stray : strays)
        EXPECT_NE(0, access(stray.c_str(), F_OK)) << stray << " was left";
    EXPECT_EQ("the user's, kept by a killed run", rig::ReadFile(keptBefore));
    struct stat installed {};
    ASSERT_EQ(0, lstat((dest_ + "/inst/index.php").c_str(), &installed));
    // umask can be read only by setting it, so a value is set and the old one put back at once.
    // With the usual 022 the expected mode is 0644 & ~022 = 0644.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(0644u & ~mask, installed.st_mode & 07777) << "the entry's mode after the rename";
    EXPECT_EQ(items[1].data, rig::ReadFile(dest_ + "/inst/index.php"));
}

// Just before the package's file is renamed over a user's file, the user's file gets a kept name
// (a second name of it). When that rename fails (here another program took the replacement
// away), the user's file has its own name and no other: no hidden second name, no record of one
// for a roll-back to "name back" onto the file itself (which does nothing) and leave behind.
TEST_F(LocalInstall, AFinalRenameThatFailsLeavesTheUsersFileWithoutAKeptName)
{
    // With files of 3000 bytes file4 covers bytes 12001 to 15000, so the threshold of 15100 falls
    // 100 bytes into file5, when file4's replacement is complete but not yet renamed.
    const std::vector<Item> items = payload::ManyFiles(6, 3000);
    ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", dest_ + "/inst/d"}, 5000));
    const std::string mine = dest_ + "/inst/d/file4.bin";
    rig::WriteFile(mine, "the user's file4");
    // The state from before the install, with which the folder is compared after the roll-back.
    const std::map<std::string, std::string> before = payload::TreeBelow(dest_);
    payload::Section section = payload::WriteSection(dir_, payload::BuildTarGz(items));
    payload::RecordingSink sink;
    // Held inside file5, while file4's replacement waits for the end of the archive.
    sink.threshold = 5 * 3000 + 100;
    sink.onThreshold = [&] {
        for (const std::string& name : rig::ListTree(dest_ + "/inst/d")) {
            std::string original;
            // Takes away the waiting replacement only, not a kept name of the user's file. The
            // rename at the end then finds no source and fails with ENOENT.
            if (IsServedTempName(name) && !KeptOriginalName(name, original))
                unlink((dest_ + "/inst/d/" + name).c_str());
        }
        sink.release = true;
    };
    PackageJobEnv env = Env(section, ArchiveKindGzip, sink);
    bool result = true;
    ASSERT_TRUE(Run(env, result));
    ASSERT_TRUE(sink.reached.load());
    EXPECT_FALSE(result);
    ASSERT_EQ(1u, sink.Errors().size());
    EXPECT_NE(std::string::npos, sink.Errors()[0].text.find("No such file or directory")) << sink.Errors()[0].text;

    // Used twice, after the failed install and after the roll-back, since either of them could
    // leave a second name behind.
    auto expectOneName = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ("the user's file4", rig::ReadFile(mine));
        struct stat info {};
        ASSERT_EQ(0, lstat(mine.c_str(), &info));
        // The kept name is a hard link, so the link count shows it wherever it lies: it would be 2
        // with a kept name and is 1 without.
        EXPECT_EQ(1u, info.st_nlink) << "the user's file has a second name";
        for (const std::string& name : rig::ListTree(dest_))
            EXPECT_FALSE(IsServedTempName(name)) << name << " left beside the user's file";
    };
    expectOneName("after the failed install");
    for (const JournalRecord& record : Records())
        EXPECT_FALSE(IsServedTempName(WxToBytes(record.name))) << WxToBytes(record.name) << " recorded";

    // Removing the run's records, as the roll-back does, leaves the folder as it was.
    std::vector<bool> removed;
    wxString failure;
    // Works on the records still in the journal after the failed run. An empty failure text means
    // that each of them could be dealt with.
    DeleteLocalRecords(env, Records(), removed, failure);
    EXPECT_TRUE(failure.empty()) << WxToBytes(failure);
    // The folders inst and d and the user's file4 existed before the run, so they have to be all
    // that is left.
    EXPECT_EQ(before, payload::TreeBelow(dest_));
    expectOneName("after the roll-back");
}
