// The browser's listing filter: which entries stay, which links are tried, and that names no
// folder could have are left out with a log line before any command could carry them.
#include <gtest/gtest.h>

#include "package/text_bytes.h"
#include "transfer/ftp_browser_pool.h"

TEST(FtpBrowserFilter, KeepsFoldersAndLinksThatLeadToFolders)
{
    std::vector<FtpListEntry> entries;
    for (const auto& [name, kind] : std::vector<std::pair<std::string, int>>{{".", 1},
                                                                             {"public_html", 1},
                                                                             {"..", 1},
                                                                             {"to-file", 3},
                                                                             {"www", 3},
                                                                             {"C:drive", 1},
                                                                             {"back\\slash", 3},
                                                                             {"my site", 1},
                                                                             {".", 3}}) {
        FtpListEntry entry;
        entry.name = BytesToWx(name);
        entry.kind = kind;
        entries.push_back(entry);
    }
    std::vector<std::string> tried;
    std::vector<std::string> logged;
    CFTPBrowserWorker::FilterListing(
        entries,
        [&](const wxString& name) {
            tried.push_back(WxToBytes(name));
            return name == "www";
        },
        [&](const wxString& line) { logged.push_back(WxToBytes(line)); });

    std::vector<std::string> kept;
    for (const FtpListEntry& e : entries)
        kept.push_back(WxToBytes(e.name) + ":" + std::to_string(e.kind));
    EXPECT_EQ(kept, (std::vector<std::string>{"public_html:1", "www:3", "my site:1"}));
    // Only usable links are tried, from the last entry to the first.
    EXPECT_EQ(tried, (std::vector<std::string>{"www", "to-file"}));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("back\\slash"), std::string::npos);
    EXPECT_NE(logged[1].find("C:drive"), std::string::npos);
    EXPECT_EQ(logged[1].back(), '\n');
}

TEST(FtpBrowserUrl, LoginAndEverySegmentEscaped)
{
    CFTPBrowserWorker worker(nullptr, nullptr, BytesToWx("ftp.example.test"), BytesToWx("me@site"),
                             BytesToWx("p:w/d"), 2121, CFTPBrowserWorker::kMainIndex);
    EXPECT_EQ(WxToBytes(worker.MakeUrl(BytesToWx("/"))), "ftp://me%40site:p%3Aw%2Fd@ftp.example.test:2121/");
    EXPECT_EQ(WxToBytes(worker.MakeUrl(BytesToWx("/my site/50%41off#1"))),
              "ftp://me%40site:p%3Aw%2Fd@ftp.example.test:2121/my%20site/50%2541off%231");
    // Never started: stopping returns at once.
    worker.Stop();
    EXPECT_FALSE(worker.IsStarted());
}
