// The store of a target's transferred items kept for a later run: what is saved comes back, and
// nothing but a whole, private file made for this package, target and build is ever read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/install_state_store.h"
#include "package/installer_log.h"
#include "package/resume_records.h"
#include "package/text_bytes.h"
#include "platform/registry_store.h"
#include "tests/rig/process.h"

namespace {

const char kPayload[] = "0123456789abcdef0123456789abcdef";
const char kIdentity[] = "4712B8F44C9D6FB041E2779AD244D6FE";

ResumeRecord File(const std::string& name, int64_t size, int64_t modified = 0, bool done = true, int type = 1)
{
    ResumeRecord record;
    record.type = type;
    record.kind = 1;
    record.done = done;
    record.name = name;
    record.size = size;
    record.modified = modified;
    return record;
}

ResumeRecord Folder(const std::string& name, int type = 1)
{
    ResumeRecord record = File(name, 0, 0, true, type);
    record.kind = 0;
    return record;
}

class ResumeRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = rig::MakeTempDir("resume-records");
        SetRegistryFiles(dir + "/config/korvane/registry.ini", dir + "/machine/korvane/registry.ini");
        ASSERT_TRUE(log.Open(BytesToWx(dir + "/log.txt")));
    }
    void TearDown() override
    {
        SetRegistryFiles(std::string(), std::string());
        rig::RemoveTree(dir);
    }
    ResumeRecords Store(const char* identity = kIdentity) const
    {
        return ResumeRecords(wxT("Korvane\\Package Wendrel\\7\\Road App"), BytesToWx(identity));
    }
    std::string Log() const
    {
        std::string text;
        log.ReadAllBytes(text);
        return text;
    }
    // Puts these bytes in the store's place, as a private file.
    void Plant(const std::string& bytes) const
    {
        mkdir((dir + "/config").c_str(), 0700);
        mkdir((dir + "/config/korvane").c_str(), 0700);
        rig::WriteFile(Store().Path(), bytes);
        chmod(Store().Path().c_str(), 0600);
    }
    // Loads what is stored now; `loaded` tells whether the file was taken.
    std::vector<ResumeRecord> Loaded(bool& loaded)
    {
        std::vector<ResumeRecord> records;
        loaded = Store().Load(kPayload, records, &log);
        return records;
    }

    std::string dir;
    InstallerLog log;
};

} // namespace

TEST_F(ResumeRecordsTest, WhatIsSavedComesBackFromAPrivateFileBesideTheStateStore)
{
    const std::vector<ResumeRecord> records = {
        Folder("shop/"),
        File("shop/index.php", 19),
        File("shop/with blank %41 #1.php", 5000),
        File("shop/caf\xc3\xa9.txt", 26, 1700000000123456789LL, true, 2),
        File("shop/begun.bin", 70000, 0, false),
        File("shop/" + std::string(4000, 'n'), (int64_t(1) << 40)),
        // The scaffolding a run left, on either road.
        Folder("shop/qtz-work-dir-1700000000/", kResumeScaffoldRemote),
        File("shop/qtz-work-dir-1700000000/ping.php", 0, 0, true, kResumeScaffoldRemote),
        File("shop/korvane/.wendrel-old-0a1-x.php", 0, 0, true, kResumeScaffoldLocal),
    };
    ResumeRecords store = Store();
    EXPECT_EQ(store.Path(), dir + "/config/korvane/resume-" +
                                Md5HexLower("Korvane\\Package Wendrel\\7\\Road App") + "-" + kIdentity);
    ASSERT_TRUE(store.Save(kPayload, records, &log));
    struct stat info {};
    ASSERT_EQ(lstat(store.Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    bool loaded = false;
    EXPECT_EQ(Loaded(loaded), records);
    EXPECT_TRUE(loaded) << Log();
    // No temporary file stays beside it.
    EXPECT_EQ(rig::ListTree(dir + "/config/korvane"),
              (std::set<std::string>{store.Path().substr(store.Path().rfind('/') + 1)}));

    // A second save replaces the records; an empty one removes the file.
    ASSERT_TRUE(store.Save(kPayload, {File("shop/index.php", 20)}, &log));
    EXPECT_EQ(Loaded(loaded), (std::vector<ResumeRecord>{File("shop/index.php", 20)}));
    ASSERT_TRUE(store.Save(kPayload, {}, &log));
    EXPECT_EQ(access(store.Path().c_str(), F_OK), -1);
    EXPECT_TRUE(Loaded(loaded).empty());
    EXPECT_FALSE(loaded);
}

TEST_F(ResumeRecordsTest, ForgettingARememberedTargetRemovesItsRecords)
{
    CInstallStateStore state(StatePackageKey{"7", "Road App", "3.1", "1.0"});
    InstallTarget target;
    target.localDir = wxT("/srv/www");
    target.packageFolder = wxT("shop");
    ASSERT_TRUE(state.SaveTarget(target, StepFlagArray{}, true));
    ResumeRecords store(state.GetKeyPath(), target.GetIdentity());
    ASSERT_TRUE(store.Save(kPayload, {File("shop/index.php", 19, 5, true, 2)}, &log));
    ASSERT_TRUE(state.DeleteTarget(target.GetIdentity()));
    EXPECT_EQ(access(store.Path().c_str(), F_OK), -1);
}

// A file is read only for the package, target and build it was written for.
TEST_F(ResumeRecordsTest, AFileOfAnotherPackageTargetOrBuildIsNotRead)
{
    ASSERT_TRUE(Store().Save(kPayload, {File("shop/index.php", 19)}, &log));
    std::vector<ResumeRecord> records;
    EXPECT_FALSE(Store().Load("ffffffffffffffffffffffffffffffff", records, &log));
    EXPECT_NE(Log().find("it belongs to another build of the package"), std::string::npos) << Log();
    // The same bytes under another target's or package's name.
    const char other[] = "AEAB2B70CA1135F3A41785FC47A4E9FC";
    ASSERT_EQ(link(Store().Path().c_str(), Store(other).Path().c_str()), 0);
    EXPECT_FALSE(Store(other).Load(kPayload, records, &log));
    EXPECT_NE(Log().find("it belongs to another target"), std::string::npos) << Log();
    ResumeRecords otherPackage(wxT("Korvane\\Package Wendrel\\8\\Road App"), BytesToWx(kIdentity));
    ASSERT_EQ(link(Store().Path().c_str(), otherPackage.Path().c_str()), 0);
    EXPECT_FALSE(otherPackage.Load(kPayload, records, &log));
    EXPECT_NE(Log().find("it belongs to another package"), std::string::npos) << Log();
    EXPECT_TRUE(records.empty());
    // An identity is used as a file name only when it is one.
    for (const char* identity : {"../../../etc/passwd", "", "4712B8F44C9D6FB041E2779AD244D6F/", "x"}) {
        ResumeRecords bad(wxT("Korvane"), BytesToWx(identity));
        EXPECT_EQ(bad.Path(), "") << identity;
        EXPECT_FALSE(bad.Save(kPayload, {File("shop/a", 1)}, &log)) << identity;
    }
}

// A file cut short anywhere, or damaged in its structure, gives no record at all.
TEST_F(ResumeRecordsTest, ADamagedOrCutFileIsRefusedWhole)
{
    const ResumeRecords store = Store();
    const std::string whole = store.Format(kPayload, {Folder("shop/"), File("shop/a.php", 7), File("shop/b.php", 9)});
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        Plant(whole.substr(0, cut));
        bool loaded = true;
        EXPECT_TRUE(Loaded(loaded).empty()) << cut;
        EXPECT_FALSE(loaded) << cut;
    }
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string bytes = whole;
        const size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return bytes.replace(at, from.size(), to);
    };
    const std::vector<std::string> damaged = {
        replaced("records 3\n", "records 4\n"),                    // more records than there are
        replaced("records 3\n", "records 2\n"),                    // fewer: the rest is not the end
        replaced("records 3\n", "records 99999999999\n"),          // a count no file can hold
        replaced("records 3\n", "records -1\n"),
        replaced("1 1 1 7 0 10\n", "1 1 1 7 0 11\n"),              // a name length that runs on
        replaced("1 1 1 7 0 10\n", "1 1 1 7 0 9\n"),
        replaced("1 1 1 7 0 10\n", "1 1 1 7 0 99999\n"),           // longer than any name may be
        replaced("1 1 1 7 0 10\n", "1 1 1 7 0  10\n"),
        replaced("1 1 1 7 0 10\n", "1 1 1 x7 0 10\n"),
        replaced("1 1 1 7 0 10\n", "1 1 2 7 0 10\n"),              // done is 0 or 1
        replaced("1 1 1 7 0 10\n", "1 1 1 -7 0 10\n"),
        replaced("1 1 1 7 0 10\n", "1 1 1 7 0\n"),
        replaced("korvane-resume-records 1", "korvane-resume-records 2"),
        whole + "trailing",
        whole.substr(0, whole.size() - 4) + "END\n",
    };
    for (const std::string& bytes : damaged) {
        Plant(bytes);
        bool loaded = true;
        EXPECT_TRUE(Loaded(loaded).empty()) << bytes;
        EXPECT_FALSE(loaded) << bytes;
    }
    EXPECT_NE(Log().find("are not used: it is damaged."), std::string::npos) << Log();
}

// Names are checked like every name from outside; a record that fails is passed over with a
// printable log line, and no name can make a record of its own.
TEST_F(ResumeRecordsTest, HostileRecordsArePassedOverAndCannotForgeOthers)
{
    const std::string forged = "shop/x\n1 1 1 5 0 9\nshop/evil";
    const std::vector<ResumeRecord> written = {
        File("shop/good.php", 3),
        File("../outside.txt", 1),
        File("/etc/passwd", 1),
        File("shop/../../escape", 1),
        File("shop/./dot", 1),
        File("shop\\back", 1),
        File("c:/drive", 1),
        File("shop//empty", 1),
        File(forged, 1),
        File("shop/cr\r", 1),
        File("shop/like-a-folder/", 1),
        Folder("shop/folder-with-size/"),
        File("shop/type-seven", 1, 0, true, 7),
        File("shop/last.php", 4),
    };
    std::vector<ResumeRecord> hostile = written;
    hostile[11].size = 10;
    std::string bytes = Store().Format(kPayload, hostile);
    // A folder record for a name without "/" and a file of another kind number.
    bytes.insert(bytes.rfind("end\n"), "1 0 1 0 0 11\nshop/folder\n1 4 1 0 0 9\nshop/kind\n");
    bytes.replace(bytes.find("records 14"), 10, "records 16");
    Plant(bytes);
    bool loaded = false;
    EXPECT_EQ(Loaded(loaded), (std::vector<ResumeRecord>{File("shop/good.php", 3), File("shop/last.php", 4)}));
    EXPECT_TRUE(loaded);
    const std::string text = Log();
    EXPECT_NE(text.find("passed over: shop/x?1 1 1 5 0 9?shop/evil: control character in name\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("passed over: shop/cr?: control character in name\n"), std::string::npos) << text;
    for (const char* name : {"../outside.txt", "/etc/passwd", "shop/../../escape", "shop\\back", "c:/drive",
                             "shop/like-a-folder/", "shop/folder-with-size/", "shop/type-seven", "shop/folder",
                             "shop/kind"})
        EXPECT_NE(text.find(std::string("passed over: ") + name + ": "), std::string::npos) << name;
    // Every log line starts with the time: no name broke a line.
    size_t at = 0;
    while ((at = text.find('\n', at)) != std::string::npos && at + 1 < text.size())
        EXPECT_EQ(text[++at], '[') << text.substr(at, 40);
}

// Only a private regular file of this user is read; a link, a fifo or a file others can write
// is refused, and saving replaces a planted link without writing through it.
TEST_F(ResumeRecordsTest, OnlyAPrivateFileIsReadAndNoLinkIsFollowed)
{
    ResumeRecords store = Store();
    ASSERT_TRUE(store.Save(kPayload, {File("shop/index.php", 19)}, &log));
    const std::string path = store.Path();
    const std::string good = rig::ReadFile(path);
    std::vector<ResumeRecord> records;

    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_FALSE(store.Load(kPayload, records, &log));
    EXPECT_NE(Log().find("it is not a private file of this user"), std::string::npos);

    // A link to a well-formed file of the right name.
    const std::string elsewhere = dir + "/elsewhere";
    rig::WriteFile(elsewhere, good);
    chmod(elsewhere.c_str(), 0600);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    EXPECT_FALSE(store.Load(kPayload, records, &log));
    EXPECT_NE(Log().find("it is a link"), std::string::npos);
    ASSERT_TRUE(store.Save(kPayload, {File("shop/new.php", 1)}, &log));
    EXPECT_EQ(rig::ReadFile(elsewhere), good) << "the link's target is not written";
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A fifo never blocks the run.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(store.Load(kPayload, records, &log));
    EXPECT_NE(Log().find("it is not a regular file"), std::string::npos);
    EXPECT_TRUE(records.empty());
    // Saving under a umask that lets everything through still makes a private file.
    ASSERT_EQ(unlink(path.c_str()), 0);
    const mode_t old = umask(0);
    EXPECT_TRUE(store.Save(kPayload, {File("shop/new.php", 1)}, &log));
    umask(old);
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The file has a bounded size: a larger one is not read, and saving keeps what fits.
TEST_F(ResumeRecordsTest, TheFileStaysWithinItsBound)
{
    ResumeRecords store = Store();
    std::vector<ResumeRecord> many;
    const size_t perRecord = ResumeRecords::kMaxNameBytes;
    const size_t count = ResumeRecords::kMaxFileBytes / perRecord + 10;
    for (size_t i = 0; i < count; ++i) {
        std::string name = "shop/" + std::to_string(i) + "-";
        name.resize(perRecord, 'n');
        many.push_back(File(name, static_cast<int64_t>(i)));
    }
    many.push_back(File("shop/" + std::string(ResumeRecords::kMaxNameBytes, 'l'), 1));  // too long for any path
    ASSERT_TRUE(store.Save(kPayload, many, &log));
    struct stat info {};
    ASSERT_EQ(stat(store.Path().c_str(), &info), 0);
    EXPECT_LE(static_cast<size_t>(info.st_size), ResumeRecords::kMaxFileBytes);
    bool loaded = false;
    const std::vector<ResumeRecord> kept = Loaded(loaded);
    ASSERT_TRUE(loaded);
    ASSERT_GT(kept.size(), count * 9 / 10);
    ASSERT_LT(kept.size(), count);
    EXPECT_EQ(kept.back(), many[kept.size() - 1]) << "the first ones are kept, in order";
    EXPECT_NE(Log().find("Only " + std::to_string(kept.size()) + " of " + std::to_string(many.size()) +
                         " transferred items could be remembered"),
              std::string::npos);

    // One byte more than the bound is not read at all.
    const int fd = open(store.Path().c_str(), O_WRONLY | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(ResumeRecords::kMaxFileBytes) + 1), 0);
    close(fd);
    EXPECT_TRUE(Loaded(loaded).empty());
    EXPECT_FALSE(loaded);
    EXPECT_NE(Log().find("it is too large"), std::string::npos);
}
