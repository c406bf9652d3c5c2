// The FTP transfer job's own rules, without a server: queue paths and numbering, the passes of a
// delete or permission run, the first-error message, and Abort outside a run.
#include <gtest/gtest.h>

#include <vector>

#include "package/archive.h"
#include "package/installer_log.h"
#include "package/text_bytes.h"
#include "transfer/ftp_thread.h"
#include "transfer/ftp_transfer_job.h"

namespace {

// An archive of names only (no data).
class NameArchive : public archive {
public:
    explicit NameArchive(std::vector<ArchiveEntry> entries) : entries_(std::move(entries)) {}
    bool SkipEntry(ArchiveEntry&) override { return true; }
    bool OpenSection(const std::string&, std::int64_t, std::int64_t) override { return true; }
    bool Close() override { return true; }
    bool NextEntry(ArchiveEntry& entry) override
    {
        if (next_ >= entries_.size()) {
            SetStatus(ArchiveStatus::End);
            return false;
        }
        entry = entries_[next_++];
        SetStatus(ArchiveStatus::Ok);
        return true;
    }
    ArchiveEntryStream* CurrentEntryStream() override { return nullptr; }

private:
    std::vector<ArchiveEntry> entries_;
    size_t next_ = 0;
};

ArchiveEntry Entry(const std::string& name, std::int64_t size = 0, const std::string& mode = "",
                   ArchiveEntryType type = ArchiveEntryType::File)
{
    ArchiveEntry entry;
    entry.name = name;
    entry.size = size;
    if (!name.empty() && name.back() == '/' && type == ArchiveEntryType::File)
        type = ArchiveEntryType::Folder;
    entry.type = type;
    if (!mode.empty()) {
        entry.modeText = mode;
        entry.permissionText = "644";
    }
    return entry;
}

std::vector<std::string> Paths(const std::vector<FtpQueueEntry>& entries)
{
    std::vector<std::string> out;
    for (const FtpQueueEntry& entry : entries)
        out.push_back(WxToBytes(entry.path));
    return out;
}

FtpQueueEntry Item(const std::string& path)
{
    FtpQueueEntry entry;
    entry.path = BytesToWx(path);
    return entry;
}

TEST(FtpTransferJob, QueueReplacesTheTopFolderAndNumbersFiles)
{
    const std::vector<ArchiveEntry> names = {Entry("app/"), Entry("app/a.php", 10, "-rw-r--r-- "), Entry("app/d/"),
                                             Entry("app/d/b.php", 20, "-rw-r--r-T "),
                                             Entry("app/link", 0, "", ArchiveEntryType::Symlink)};
    struct Case {
        const char* base;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"inst", {"inst/", "inst/a.php", "inst/d/", "inst/d/b.php"}},
        {"", {"a.php", "d/", "d/b.php"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        CFTPTransferJob job(false, false, ServerCaps(), nullptr, nullptr, nullptr, wxString(c.base));
        NameArchive reader(names);
        ASSERT_TRUE(job.QueueArchive(InstallTarget(), reader));
        std::vector<FtpQueueEntry> queue;
        job.CopyQueue(queue);
        EXPECT_EQ(c.paths, Paths(queue));
        EXPECT_EQ(2, job.GetFileCount());
        EXPECT_EQ(30, job.GetTotalBytes());
        EXPECT_TRUE(queue.back().custom);
        EXPECT_FALSE(queue[queue.size() - 3].custom);
        if (std::string(c.base) == "inst") {
            std::vector<int> numbers;
            FtpQueueEntry entry;
            int number = -1;
            while (job.PopEntry(entry, number))
                numbers.push_back(number);
            EXPECT_EQ((std::vector<int>{0, 0, 1, 1}), numbers);
        }
    }
}

TEST(FtpTransferJob, QueueRefusesUnsafeNames)
{
    for (const std::string& bad : {std::string("app/../../x"), std::string("/etc/x"), std::string("app/a\r\nDELE b"),
                                   std::string("app\\x"), std::string("app//x")}) {
        SCOPED_TRACE(bad);
        CFTPTransferJob job(false, false, ServerCaps(), nullptr, nullptr, nullptr, wxT("inst"));
        NameArchive reader({Entry("app/"), Entry("app/ok.php", 1), Entry(bad, 1)});
        EXPECT_FALSE(job.QueueArchive(InstallTarget(), reader));
        std::vector<FtpQueueEntry> queue;
        job.CopyQueue(queue);
        EXPECT_TRUE(queue.empty());
        EXPECT_FALSE(job.GetQueueError().empty());
    }
    // A base path that would climb out is refused too.
    CFTPTransferJob job(false, false, ServerCaps(), nullptr, nullptr, nullptr, wxT(".."));
    NameArchive reader({Entry("app/"), Entry("app/ok.php", 1)});
    EXPECT_FALSE(job.QueueArchive(InstallTarget(), reader));
}

TEST(FtpTransferJob, PassesHoldOnlyItemsWithNothingBelowThem)
{
    struct Case {
        const char* what;
        std::vector<std::string> items;
        std::vector<std::vector<std::string>> passes;
    };
    const Case cases[] = {
        {"folders after their contents",
         {"inst/", "inst/d/", "inst/d/b.php", "inst/a.php"},
         {{"inst/d/b.php", "inst/a.php"}, {"inst/d/"}, {"inst/"}}},
        // A substring is not a folder prefix: "inst/a/" does not hold "xinst/a/b".
        {"prefix, not substring", {"inst/a/", "xinst/a/b", "inst/ab.php"}, {{"inst/a/", "xinst/a/b", "inst/ab.php"}}},
        {"a file named like a folder prefix", {"inst/a", "inst/a.php"}, {{"inst/a", "inst/a.php"}}},
        // A resumed run may journal an item twice; it still goes, once, in its pass.
        {"duplicates", {"inst/", "inst/f", "inst/", "inst/f", "inst/d/", "inst/d/"}, {{"inst/f", "inst/d/"}, {"inst/"}}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FtpQueueEntry> items;
        for (const std::string& path : c.items)
            items.push_back(Item(path));
        std::vector<std::vector<std::string>> passes;
        for (const auto& pass : CFTPTransferJob::SplitIntoPasses(items))
            passes.push_back(Paths(pass));
        EXPECT_EQ(c.passes, passes);
    }
}

// A roll-back's items: the copies kept aside of one file go back one pass after another, newest
// first, so that the oldest (the user's) is left under its name, and a record of the name they go
// back to is no item of its own (the rename goes over what stands there).
TEST(FtpTransferJob, KeptCopiesGoBackNewestFirstAndTheirNameIsNeverDeleted)
{
    const InstallTarget target;
    auto record = [&target](const std::string& name, bool done, int kind = kJournalFile) {
        JournalRecord made;
        made.type = kJournalRemote;
        made.kind = kind;
        made.name = BytesToWx(name);
        made.done = done;
        made.target = target;
        return made;
    };
    const std::vector<JournalRecord> records = {
        record("inst/", true, kJournalFolder),
        record("inst/.wendrel-new-1a-index.php", false),
        record("inst/.wendrel-old-1a-index.php", true),
        record("inst/index.php", true),  // an older build's record of the user's name
        record("inst/.wendrel-old-2b-index.php", true),
        record("inst/.wendrel-old-3c-index.php", true),
        record("inst/a.php", true),
    };
    std::vector<std::vector<std::string>> passes;
    for (const auto& pass : CFTPTransferJob::SplitIntoPasses(CFTPTransferJob::DeleteItemsOf(records)))
        passes.push_back(Paths(pass));
    const std::vector<std::vector<std::string>> expected = {
        {"inst/.wendrel-new-1a-index.php", "inst/.wendrel-old-3c-index.php", "inst/a.php"},
        {"inst/.wendrel-old-2b-index.php"},
        {"inst/.wendrel-old-1a-index.php"},
        {"inst/"},
    };
    EXPECT_EQ(expected, passes);
}

TEST(FtpTransferJob, FirstErrorMessages)
{
    const wxString general = wxT("An error was encountered while uploading files to the FTP server.\n\n");
    EXPECT_EQ(wxT("The connection with the FTP server has been lost.\n"), CFTPTransferJob::ErrorMessage(7, wxT("x")));
    EXPECT_EQ(wxT("The FTP connection timed out."), CFTPTransferJob::ErrorMessage(28, wxT("")));
    EXPECT_EQ(general + wxT("452 full\r\n"), CFTPTransferJob::ErrorMessage(25, wxT("452 full\r\n")));
    // The connection limit keeps its reply, whatever the result, so the window can lower the count.
    EXPECT_EQ(general + wxT("421 Too many connections\r\n"),
              CFTPTransferJob::ErrorMessage(28, wxT("421 Too many connections\r\n")));
    EXPECT_EQ(general + wxT("421 bye\r\n"), CFTPTransferJob::ErrorMessage(7, wxT("421 bye\r\n")));
    // The file and folder go before the reply; a "421" in a file name is no connection limit.
    const wxString item = wxT("File: 421.png\nFolder: shop/img/\n");
    EXPECT_EQ(general + item + wxT("550 Permission denied.\r\n"),
              CFTPTransferJob::ErrorMessage(21, wxT("550 Permission denied.\r\n"), item));
    EXPECT_EQ(wxT("The connection with the FTP server has been lost.\n"),
              CFTPTransferJob::ErrorMessage(7, wxT("x"), item));
}

struct CountingSink : InstallProgressSink {
    int errors = 0;
    int code = -1;
    bool OnStep(int) override { return true; }
    bool OnProgress(int, long long, long long, long long, long long, long long, const wxString&, int, int) override
    {
        return true;
    }
    bool OnFinished(int, const wxString&) override { return true; }
    void OnError(int c, const wxString&, bool, bool, int) override
    {
        ++errors;
        code = c;
    }
};

TEST(FtpTransferJob, OnlyTheFirstErrorIsReportedAndItPausesTheJob)
{
    CountingSink sink;
    CFTPTransferJob job(false, false, ServerCaps(), nullptr, &sink, nullptr, wxT("inst"));
    job.ReportError(FtpModePermissions, 21, wxT("550 no\r\n"));
    job.ReportError(FtpModeUpload, 7, wxT(""));
    EXPECT_EQ(1, sink.errors);
    EXPECT_EQ(241, sink.code);
    EXPECT_EQ(21, job.GetFirstErrorResult());
}

TEST(FtpTransferJob, AbortBeforeAnyRunIsIdempotentAndStopsLaterRuns)
{
    CFTPTransferJob job(false, false, ServerCaps(), nullptr, nullptr, nullptr, wxT("inst"));
    job.Abort();
    job.Abort();
    EXPECT_TRUE(job.IsAborted());
    EXPECT_FALSE(job.RunUpload(3, InstallTarget(), 1, false));
    EXPECT_FALSE(job.RunItems(3, {Item("inst/a")}, FtpModeDelete));
}

TEST(FtpTransferJob, ReadSizeFollowsTheRate)
{
    EXPECT_EQ(1024, CFTPThread::ChunkSizeForRate(0));
    EXPECT_EQ(1024, CFTPThread::ChunkSizeForRate(12));
    EXPECT_EQ(4096, CFTPThread::ChunkSizeForRate(13));
    EXPECT_EQ(4096, CFTPThread::ChunkSizeForRate(24));
    EXPECT_EQ(8192, CFTPThread::ChunkSizeForRate(25));
}

} // namespace
