/*
 * Checks the installer's log file and the journal kept with it, along with the shell opener that
 * shows a copy of the log. Text goes through WriteLine, which stamps each entry and strips logins
 * from URLs, while AddJournalRecord both keeps a record in memory and writes its name to the file.
 * Records are marked done by index but looked up by type and name, optionally narrowed to a
 * target. The log must be opened before lines are kept, though the journal also works without a
 * file. The fixture gives each test its own folder and removes any shell handler afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "package/installer_log.h"
#include "package/text_bytes.h"
#include "platform/shell_open.h"
#include "tests/rig/process.h"

namespace {

// Matches the stamp in front of an entry, a bracketed date and time, including the blank behind
// the bracket. The entry's text can therefore be appended directly, and its own leading blanks
// still count.
const char kPrefix[] = R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\] )";

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = rig::MakeTempDir("installer-log");
        path = dir + "/install.log";
    }
    void TearDown() override
    {
        // ShowCopyOpensAPrivateCopy installs a handler that refers to a local vector of the test
        // body. That vector is gone by now, so the handler must not outlive the test, even when an
        // ASSERT ended it early.
        SetShellOpenHandler(nullptr);
        rig::RemoveTree(dir);
    }
    std::string Content() { return rig::ReadFile(path); }

    std::string dir, path;
};

// A complete FTP target from which tests derive variants by changing one field, so that a
// difference in the result can be put down to that field.
InstallTarget Remote(const std::string& host = "ftp.example.com", int port = 21)
{
    InstallTarget t;
    t.remote = true;
    t.ftpHost = BytesToWx(host);
    t.ftpUser = "joe";
    t.ftpPassword = "pw-one";
    t.ftpFolder = "www";
    t.ftpPort = port;
    t.packageFolder = "blog";
    t.webAddress = "http://www.example.com/";
    return t;
}

InstallTarget Local(const std::string& folder)
{
    InstallTarget t;
    t.localDir = BytesToWx(folder);
    t.packageFolder = "blog";
    return t;
}

// Splits at line ends and keeps blank lines, but drops a last piece without a newline: "a\nb"
// gives just "a". A log entry cut off at the end therefore shows up as a missing line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST_F(LogTest, EntryFormat)
{
    InstallerLog log;
    log.WriteLine("before open is dropped\n");
    // Before Open there is nothing to read and nothing to show, so both calls report failure
    // instead of giving an empty text.
    wxString none;
    EXPECT_FALSE(log.ReadAll(none));
    EXPECT_FALSE(log.ShowCopy());
    ASSERT_TRUE(log.Open(BytesToWx(path)));
    EXPECT_EQ(WxToBytes(log.GetPath()), path);

    log.WriteLine(wxString("one\n"));
    log.WriteLine("\n");                          // blank: as it is
    log.WriteLine(std::string("  word\n"));       // prefix, then the text unchanged
    log.WriteLine(wxString("first\nsecond\n"));   // one prefix for the whole entry
    log.WriteLine(" \t\r\v\f\n");                 // blank
    log.WriteLine("");                            // nothing at all
    log.WriteLine(static_cast<const char*>(nullptr));
    log.WriteLine(BytesToWx("caf\xe9\n"));        // package bytes stay bytes
    log.WriteLine(wxString::FromUTF8("\xe2\x82\xac\n"));  // beyond one byte: UTF-8

    // Joins what each call above must leave in the file, in order. The line written before Open,
    // the empty string and the null pointer have no part in it, so a stray stamp or newline from
    // one of them would break the match.
    std::string expected = std::string("^") + kPrefix + "one\n\n" + kPrefix + "  word\n" + kPrefix +
                           "first\nsecond\n \t\r\v\f\n" + kPrefix + "caf\xe9\n" + kPrefix + "\xe2\x82\xac\n$";
    std::string content = Content();
    EXPECT_TRUE(std::regex_search(content, std::regex(expected))) << content;

    wxString all;
    ASSERT_TRUE(log.ReadAll(all));
    // The text read back must turn into the same bytes again, including the single byte 0xe9 and
    // the three-byte UTF-8 sequence.
    EXPECT_EQ(WxToBytes(all), content);

    // Open again truncates.
    ASSERT_TRUE(log.Open(BytesToWx(path)));
    log.WriteLine("fresh\n");
    // regex_match has to cover the whole file, so anything left from before the second Open would
    // make it fail.
    EXPECT_TRUE(std::regex_match(Content(), std::regex(std::string(kPrefix) + "fresh\n")));
}

TEST_F(LogTest, UrlLoginsNeverReachTheFile)
{
    InstallerLog log;
    ASSERT_TRUE(log.Open(BytesToWx(path)));
    InstallTarget t;
    t.ftpHost = "ftp.example.com";
    // The user name contains "@" and the password both "@" and ":", the characters that also
    // separate a login from the host. Cutting at the wrong one would leave part of the login in
    // the text.
    t.ftpUser = "joe@home";
    t.ftpPassword = "p@ss:word";
    t.ftpPort = 21;
    t.ftpFolder = "www/";
    t.webAddress = "http://site.example.com/a@b/";
    t.httpUser = "webuser";
    t.httpPassword = "webpass";
    log.WriteLine("Uploading to " + t.GetFtpUrlWithLogin() + "x.php and " + t.GetWebUrl() + "\n");
    log.WriteLine("mail joe@example.com about ftp://host/x@y\n");
    std::string content = Content();
    // The search is limited to the first entry because the second one rightly contains "joe", in a
    // mail address.
    std::string first = content.substr(0, content.find('\n'));
    // Looks for pieces instead of whole logins, so a partly removed one is noticed too. "p%40ss"
    // is the start of the password with its "@" escaped as in a URL, and "word" is its tail after
    // the colon.
    for (const char* secret : {"joe", "p%40ss", "word", "webuser", "webpass"})
        EXPECT_EQ(first.find(secret), std::string::npos) << secret << content;
    EXPECT_NE(content.find("] Uploading to ftp://ftp.example.com:21/www/x.php and http://site.example.com/a@b/\n"),
              std::string::npos)
        << content;
    // Only logins are touched: an "@" in a path or outside a URL stays.
    EXPECT_NE(content.find("] mail joe@example.com about ftp://host/x@y\n"), std::string::npos) << content;
}

TEST_F(LogTest, OpenRefusesSymlinkAndMissingFolder)
{
    std::string victim = dir + "/victim.txt";
    rig::WriteFile(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    InstallerLog log;
    EXPECT_FALSE(log.Open(BytesToWx(path)));
    // A refused Open leaves the log closed with an empty path, so the following WriteLine is
    // dropped and cannot reach the file behind the link.
    EXPECT_FALSE(log.IsOpen());
    EXPECT_TRUE(log.GetPath().empty());
    log.WriteLine("x\n");
    EXPECT_EQ(rig::ReadFile(victim), "keep");
    // Open creates the file but not the folders leading to it.
    EXPECT_FALSE(log.Open(BytesToWx(dir + "/no/such/folder/log.txt")));
}

TEST_F(LogTest, EntriesFromManyThreadsStayWhole)
{
    InstallerLog log;
    ASSERT_TRUE(log.Open(BytesToWx(path)));
    const int threads = 8, entries = 200;
    std::vector<std::thread> pool;
    // t is captured by value because the loop changes it while the threads run; log is shared by
    // reference, as the threads are meant to compete for it.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&log, t] {
            for (int k = 0; k < entries; ++k)
                log.WriteLine(wxString::Format("thread %d entry %d ----------------------------------\n", t, k));
        });
    for (auto& th : pool)
        th.join();
    std::vector<std::string> lines = Lines(Content());
    // 8 threads with 200 entries each make 1600 lines. The order between threads is left open; a
    // lost entry changes the count, and a mixed one fails the pattern with its stamp at the start
    // and 34 dashes at the end.
    ASSERT_EQ(lines.size(), size_t(threads * entries));
    std::regex whole(std::string(kPrefix) + "thread \\d entry \\d+ -{34}");
    for (const std::string& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogTest, JournalDoneMeaning)
{
    InstallerLog log;
    ASSERT_TRUE(log.Open(BytesToWx(path)));
    InstallTarget target = Remote();
    // The returned index is the record's position in the journal and the handle for MarkDone. The
    // same name may be added again and gets a record of its own.
    size_t first = log.AddJournalRecord(kJournalRemote, kJournalFile, "blog/index.php", target, 10);
    EXPECT_EQ(first, 0u);
    EXPECT_FALSE(log.IsDone(kJournalRemote, "blog/index.php"));
    log.MarkDone(first);
    log.MarkDone(first);  // twice changes nothing
    size_t second = log.AddJournalRecord(kJournalRemote, kJournalFile, "blog/index.php", target, 10);
    EXPECT_EQ(second, 1u);
    // A newer record that is not done does not hide the older done one.
    EXPECT_TRUE(log.IsDone(kJournalRemote, "blog/index.php"));
    EXPECT_FALSE(log.IsDone(kJournalRemote, "blog/INDEX.php"));  // case counts
    EXPECT_FALSE(log.IsDone(kJournalLocal, "blog/index.php"));   // type counts
    log.MarkDone(99);                                             // no such record: ignored

    std::vector<JournalRecord> records;
    log.CollectByType(kJournalRemote, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].done);
    EXPECT_FALSE(records[1].done);
    EXPECT_EQ(records[0].size, 10);

    // The log holds the names, never the target's password.
    std::string content = Content();
    // Adding a record also writes its name to the log as a stamped entry, although WriteLine was
    // not called here.
    EXPECT_NE(content.find("] blog/index.php\n"), std::string::npos);
    EXPECT_EQ(content.find("pw-one"), std::string::npos);
}

TEST_F(LogTest, OtherTargetsCompareThePlaceNotThePassword)
{
    InstallerLog log;
    // The variants separate what makes a place from what does not: host, port and package folder
    // count, while the password and the web address may change without making it another target.
    InstallTarget base = Remote();
    InstallTarget newPassword = base;
    newPassword.ftpPassword = "corrected";
    InstallTarget newWeb = base;
    newWeb.webAddress = "http://other.example.com/";
    InstallTarget otherPort = Remote("ftp.example.com", 2121);
    InstallTarget otherHost = Remote("ftp.example.org");
    InstallTarget otherPackage = base;
    otherPackage.packageFolder = "blog2";

    log.AddJournalRecord(kJournalRemote, kJournalFile, "a", newPassword, 1);  // 0 same
    log.AddJournalRecord(kJournalRemote, kJournalFile, "b", otherPort, 1);    // 1 other
    log.AddJournalRecord(kJournalLocal, kJournalFile, "c", Local("/srv/x"), 1);  // 2 other type
    log.AddJournalRecord(kJournalRemote, kJournalFile, "d", newWeb, 1);       // 3 same
    log.AddJournalRecord(kJournalRemote, kJournalFile, "e", otherHost, 1);    // 4 other
    log.AddJournalRecord(kJournalRemote, kJournalFolder, "f", base, 0);       // 5 same
    log.AddJournalRecord(kJournalRemote, kJournalFile, "g", otherPackage, 1);  // 6 other
    log.AddJournalRecord(kJournalRemote, kJournalFile, "h", base, 1);         // 7 same
    log.MarkDone(4);
    log.MarkDone(7);

    std::vector<size_t> found;
    log.FindOtherTargets(kJournalRemote, base, found);
    // Records 1, 4 and 6 differ in port, host and package folder. Record 2 is left out because its
    // type is not the one asked for, and being done does not exempt record 4.
    EXPECT_EQ(found, (std::vector<size_t>{6, 4, 1}));  // newest first
    EXPECT_TRUE(log.HasOtherTargets(kJournalRemote, base));
    EXPECT_FALSE(log.HasOtherTargets(kJournalLocal, Local("/srv/x")));
    // The one local record is for "/srv/x"; folder names are compared with their letter case, so
    // "/srv/X" is another place.
    EXPECT_TRUE(log.HasOtherTargets(kJournalLocal, Local("/srv/X")));

    EXPECT_TRUE(log.IsDone(kJournalRemote, "e"));
    // Asked for a target, only records of that place count.
    EXPECT_TRUE(log.IsDone(kJournalRemote, "e", otherHost));
    EXPECT_FALSE(log.IsDone(kJournalRemote, "e", base));
    // "h" was recorded with the old password, yet the corrected one still finds it done, so a new
    // password does not make finished files count as undone.
    EXPECT_TRUE(log.IsDone(kJournalRemote, "h", newPassword));
    ASSERT_TRUE(log.RemoveOtherTargets(kJournalRemote, base));
    std::vector<std::string> left;
    for (size_t i = 0; i < log.JournalSize(); ++i)
        left.push_back(WxToBytes(log.GetJournalRecord(i).name));
    // Eight records minus three leave five. "c" stays although its target differs, because removal
    // is limited to the type given. Later records move up: "h" was at index 7 and is now at 4, so
    // indexes obtained before a removal no longer fit.
    EXPECT_EQ(left, (std::vector<std::string>{"a", "c", "d", "f", "h"}));
    EXPECT_FALSE(log.IsDone(kJournalRemote, "e"));  // its done record went with it
    EXPECT_TRUE(log.IsDone(kJournalRemote, "h"));
    EXPECT_FALSE(log.HasOtherTargets(kJournalRemote, base));

    // Chosen records go; the rest keep their order and their done state.
    log.RemoveRecords({4, 0, 42});
    left.clear();
    for (size_t i = 0; i < log.JournalSize(); ++i)
        left.push_back(WxToBytes(log.GetJournalRecord(i).name));
    EXPECT_EQ(left, (std::vector<std::string>{"c", "d", "f"}));
    EXPECT_FALSE(log.IsDone(kJournalRemote, "h"));
}

// The same place written two ways is the same target: a trailing or doubled "/" in a folder
// must not raise the "Settings changed" question about the very files just made.
TEST_F(LogTest, TargetsCompareFoldersAsThePlacesTheyName)
{
    // type selects the folder compared, localDir for local targets and ftpFolder for remote ones.
    // In both, doubled and trailing slashes make no difference. A leading slash counts for a local
    // path but not on FTP, where the empty folder and "/" are also the same place.
    struct Case { const char* what; int type; const char* a; const char* b; bool same; };
    const Case cases[] = {
        {"local trailing slash", kJournalLocal, "/srv/www", "/srv/www/", true},
        {"local doubled slashes", kJournalLocal, "/srv//www", "/srv/www", true},
        {"local dot segment", kJournalLocal, "/srv/./www/.", "/srv/www", true},
        {"local other folder", kJournalLocal, "/srv/www", "/srv/www2", false},
        {"local parent", kJournalLocal, "/srv", "/srv/www", false},
        {"local dot-dot kept", kJournalLocal, "/srv/a/../www", "/srv/www", false},  // a may be a link
        {"local root", kJournalLocal, "/", "//", true},
        {"local relative is not absolute", kJournalLocal, "srv/www", "/srv/www", false},
        {"letter case counts", kJournalLocal, "/srv/www", "/srv/WWW", false},
        {"ftp login folder", kJournalRemote, "", "/", true},
        {"ftp leading and trailing slashes", kJournalRemote, "www", "/www/", true},
        {"ftp doubled slashes", kJournalRemote, "htdocs//www", "htdocs/www", true},
        {"ftp other folder", kJournalRemote, "www", "www/blog", false},
    };
    for (const Case& c : cases) {
        InstallTarget a = c.type == kJournalLocal ? Local(c.a) : Remote();
        InstallTarget b = c.type == kJournalLocal ? Local(c.b) : Remote();
        if (c.type == kJournalRemote) {
            a.ftpFolder = BytesToWx(c.a);
            b.ftpFolder = BytesToWx(c.b);
        }
        EXPECT_EQ(InstallerLog::SameJournalTarget(c.type, a, b), c.same) << c.what;
        // Asked both ways round, since the answer must not depend on which target is given first.
        EXPECT_EQ(InstallerLog::SameJournalTarget(c.type, b, a), c.same) << c.what;
    }
    // The package folder is a folder too.
    InstallTarget shop = Local("/srv/www");
    shop.packageFolder = "shop";
    InstallTarget shopSlash = shop;
    shopSlash.packageFolder = "shop/";
    EXPECT_TRUE(InstallerLog::SameJournalTarget(kJournalLocal, shop, shopSlash));
    // Works although both targets were built by Local: their FTP fields are equal, so just the
    // package folder could tell them apart.
    EXPECT_TRUE(InstallerLog::SameJournalTarget(kJournalRemote, shop, shopSlash));
}

TEST_F(LogTest, JournalAcrossThreads)
{
    InstallerLog log;
    ASSERT_TRUE(log.Open(BytesToWx(path)));
    const int threads = 6, items = 300;
    InstallTarget mine = Remote(), theirs = Remote("ftp.example.org");
    // The threads count wrong answers here, and the total is checked once after all have been
    // joined; being atomic, the counter loses no increment.
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k < items; ++k) {
                // The thread number makes each name unique, so no other thread can make IsDone
                // true for it. A wrong answer means that a record was lost or that the index
                // returned belonged to another thread's record.
                wxString name = wxString::Format("t%d/file%d", t, k);
                size_t index = log.AddJournalRecord(kJournalRemote, kJournalFile, name,
                                                    (k % 3 == 0) ? theirs : mine, k);
                if (log.IsDone(kJournalRemote, name))
                    ++wrongAnswers;
                if (k % 2 == 0)
                    log.MarkDone(index);
                // Even k were marked done just before and odd k were not, so the answer must be
                // true exactly for even k.
                if ((k % 2 == 0) != log.IsDone(kJournalRemote, name))
                    ++wrongAnswers;
                std::vector<size_t> others;
                log.FindOtherTargets(kJournalRemote, mine, others);  // queries run alongside writers
            }
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(log.JournalSize(), size_t(threads * items));

    std::vector<size_t> others;
    log.FindOtherTargets(kJournalRemote, mine, others);
    // k % 3 is 0 for 100 of the 300 items, which gives 600 records of the other host over 6
    // threads.
    EXPECT_EQ(others.size(), size_t(threads * (items / 3)));
    // Strictly falling indexes prove both the newest-first order and that no record is listed
    // twice.
    for (size_t i = 1; i < others.size(); ++i)
        EXPECT_GT(others[i - 1], others[i]);
    for (size_t index : others)
        EXPECT_EQ(log.GetJournalRecord(index).target->ftpHost, "ftp.example.org");
    // One line for each record, 1800 in all; neither MarkDone nor the queries add to the log.
    EXPECT_EQ(Lines(Content()).size(), size_t(threads * items));
}

TEST_F(LogTest, ShowCopyOpensAPrivateCopy)
{
    // Sends the temporary copy into the test's own folder, where its place can be checked and
    // TearDown removes it.
    setenv("TMPDIR", dir.c_str(), 1);
    InstallerLog log;
    ASSERT_TRUE(log.Open(BytesToWx(path)));
    log.WriteLine("line for the viewer\n");

    std::vector<std::string> opened;
    // Takes the place of the real opener, so no viewer starts. Returning true makes ShowCopy count
    // the copy as shown.
    SetShellOpenHandler([&opened](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    wxString copy;
    ASSERT_TRUE(log.ShowCopy(&copy));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], WxToBytes(copy));
    EXPECT_EQ(opened[0].compare(0, dir.size() + 1, dir + "/"), 0);
    EXPECT_EQ(opened[0].substr(opened[0].size() - 4), ".txt");
    EXPECT_EQ(rig::ReadFile(opened[0]), Content());

    struct stat fileStat, folderStat;
    // lstat reports on the path itself, so a link in place of a regular file would be noticed. The
    // mask 0777 cuts off the file type bits and leaves the permissions.
    ASSERT_EQ(lstat(opened[0].c_str(), &fileStat), 0);
    EXPECT_TRUE(S_ISREG(fileStat.st_mode));
    EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
    std::string folder = opened[0].substr(0, opened[0].rfind('/'));
    ASSERT_EQ(lstat(folder.c_str(), &folderStat), 0);
    EXPECT_EQ(folderStat.st_mode & 0777, 0700u);

    // A second copy is a new file.
    ASSERT_TRUE(log.ShowCopy());
    ASSERT_EQ(opened.size(), 2u);
    // The earlier copy may still be open in a viewer, so the next one must get a different path.
    EXPECT_NE(opened[0], opened[1]);
    unsetenv("TMPDIR");
}

TEST_F(LogTest, ShellOpenRunsTheNamedProgramWithOneArgument)
{
    std::string record = dir + "/opened.txt";
    std::string recorder = dir + "/recorder.sh";
    // printf repeats its format for each value, so the script records the argument count and then
    // each argument, all ended by "|". It writes to a ".part" file and renames it, so the wait
    // loop below cannot find a half-written record.
    rig::WriteFile(recorder, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record + ".part'\nmv '" + record +
                                 ".part' '" + record + "'\n");
    chmod(recorder.c_str(), 0700);
    setenv("DRIVER_OPEN_COMMAND", recorder.c_str(), 1);

    std::string why;
    // A target that starts with "-" would be read as an option by the program it is passed to, so
    // it is refused, as are an empty one and one with a line break.
    EXPECT_FALSE(ShellOpen("-help", &why));
    EXPECT_FALSE(ShellOpen("--version"));
    EXPECT_FALSE(ShellOpen(""));
    EXPECT_FALSE(ShellOpen("http://x/\nrm -rf /"));
    EXPECT_FALSE(why.empty());

    // Blanks, quotes and shell characters arrive as one untouched argument.
    std::string target = "http://example.com/a b;$(touch " + dir + "/pwned)'\"";
    ASSERT_TRUE(ShellOpen(target));
    // ShellOpen returns without waiting for the script to finish, so the record may appear later.
    // The loop gives it up to 200 times 50 ms, ten seconds, and stops as soon as the file exists.
    for (int i = 0; i < 200 && access(record.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig::ReadFile(record), "1|" + target + "|");
    // Had a shell interpreted the target, its $(touch ...) part would have created this file.
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);

    setenv("DRIVER_OPEN_COMMAND", (dir + "/no-such-program").c_str(), 1);
    // A program that cannot be started is reported to the caller, although a successful start is
    // not waited on.
    EXPECT_FALSE(ShellOpen("http://example.com/"));
    unsetenv("DRIVER_OPEN_COMMAND");
}
