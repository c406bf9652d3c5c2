// The FTP rig's own switches that other tests build on: a server that refuses active mode, a slow
// server (every reply delayed) that still serves each connection on its own, the hostile replies
// to single commands, the log of a dripped transfer, and a connection limit that counts a closed
// connection a while longer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

#include "package/text_bytes.h"
#include "tests/rig/ftp_fixture.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

wxString W(const std::string& bytes) { return BytesToWx(bytes); }

struct ModeReset {
    ~ModeReset() { SetActiveFtpMode(false); }
};

} // namespace

TEST(FtpRig, RefusedActiveModeWorksInPassiveMode)
{
    ModeReset reset;
    rig::FtpFixture ftp;
    ftp.options.refuseActive = true;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    SetActiveFtpMode(true);
    EXPECT_NE(CURLE_OK, client.PutData(W(ftp.Url() + "a.txt"), "a", 1, false, true));
    SetActiveFtpMode(false);
    EXPECT_EQ(CURLE_OK, client.PutData(W(ftp.Url() + "p.txt"), "p", 1, false, true));
    client.Close();
    EXPECT_FALSE(rig::ReadFile(ftp.Root() + "/p.txt").empty());
    int refusedActive = 0;
    for (const rig::FtpConnection& c : ftp.Connections())
        refusedActive += c.Count("EPRT") + c.Count("PORT");
    EXPECT_GT(refusedActive, 0);
}

// Two clients at once on a delayed server: each keeps its own working folder (their uploads land
// where each one changed to), and every connection is logged once with a single CLOSE at its end.
TEST(FtpRig, DelayedServerServesEachConnectionApart)
{
    rig::FtpFixture ftp;
    ftp.options.delayMs = 60;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    auto work = [&](const std::string& folder) {
        CTransferClient client;
        client.Open();
        client.FTPMkDir(W(ftp.Url()), W(folder), true);
        for (int i = 0; i < 3; ++i)
            client.PutData(W(ftp.Url() + folder + "/f" + std::to_string(i)), folder.data(), folder.size(), false,
                           true);
        client.Close();
    };
    std::thread a(work, "a");
    std::thread b(work, "b");
    a.join();
    b.join();
    for (const char* folder : {"a", "b"})
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(folder, rig::ReadFile(ftp.Root() + "/" + folder + "/f" + std::to_string(i))) << folder << i;
    ASSERT_TRUE(ftp.WaitForAllClosed(10000)) << ftp.CommandLog();
    std::vector<rig::FtpConnection> connections = ftp.Connections();
    ASSERT_EQ(2u, connections.size()) << ftp.CommandLog();
    for (const rig::FtpConnection& c : connections) {
        EXPECT_EQ(1, c.Count("CLOSE")) << ftp.CommandLog();
        EXPECT_EQ("CLOSE", c.commands.back().command);
        EXPECT_EQ(3, c.Count("STOR"));
    }
}

// Each hostile reply meets exactly the matching command it was set for (the second here), and the
// server says so in its log.
TEST(FtpRig, HostileRepliesMeetTheMatchingCommandTheyAreSetFor)
{
    struct Case {
        const char* name;
        rig::CommandFault rig::FtpServerOptions::*fault;
        const char* pattern;
        const char* logged;
    };
    const Case cases[] = {
        {"lost reply", &rig::FtpServerOptions::loseReply, "^RNTO b", "LOST"},
        {"refused RNTO", &rig::FtpServerOptions::refuseRnto, "^RNTO b", "RNTO-REFUSED"},
        {"MDTM 550", &rig::FtpServerOptions::mdtm550, "^MDTM a", "MDTM-550"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::FtpFixture ftp;
        ftp.options.*c.fault = rig::CommandFault{c.pattern, 1, 1};
        ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
        CTransferClient client;
        ASSERT_TRUE(client.Open());
        const wxString url = W(ftp.Url());
        std::vector<CURLcode> results;
        for (int i = 0; i < 3; ++i) {
            rig::WriteFile(ftp.Root() + "/a", "a");
            ::unlink((ftp.Root() + "/b").c_str());
            const bool mdtm = c.fault == &rig::FtpServerOptions::mdtm550;
            results.push_back(mdtm ? client.FTPQuote(url, {wxT("MDTM a")}, true)
                                   : client.FTPRename(url, wxT("a"), wxT("b"), true));
            if (i == 1 && !mdtm) {
                EXPECT_EQ(c.fault == &rig::FtpServerOptions::loseReply, rig::ReadFile(ftp.Root() + "/b") == "a")
                    << "a lost reply's rename is made, a refused one is not";
            }
        }
        client.Close();
        EXPECT_EQ(CURLE_OK, results[0]);
        EXPECT_EQ(CURLE_OK, results[2]);
        if (c.fault == &rig::FtpServerOptions::loseReply) {
            EXPECT_NE(CURLE_OK, results[1]);
            EXPECT_NE(CURLE_QUOTE_ERROR, results[1]) << "no reply came";
        } else {
            EXPECT_EQ(CURLE_QUOTE_ERROR, results[1]);
        }
        int logged = 0;
        for (const rig::FtpConnection& connection : ftp.Connections())
            logged += connection.Count(c.logged);
        EXPECT_EQ(1, logged) << ftp.CommandLog();
    }
}

// A dripped download says in the log when its first byte went out and how it ended: whole, or cut
// by a client that gave it up (the long one would take hours).
TEST(FtpRig, ADrippedTransferLogsWhetherItWentOutWholeOrWasCut)
{
    rig::FtpFixture ftp;
    ftp.options.drip = "RETR";
    ftp.options.dripIntervalMs = 20;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    rig::WriteFile(ftp.Root() + "/short.txt", "short");
    rig::WriteFile(ftp.Root() + "/long.txt", std::string(500000, 'l'));
    auto lines = [&](const std::string& name) {
        std::vector<std::string> found;
        for (const rig::FtpConnection& connection : ftp.Connections())
            for (const rig::FtpCommand& command : connection.Only(name))
                found.push_back(command.argument);
        return found;
    };
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    wxString out;
    EXPECT_EQ(CURLE_OK, client.GetFile(W(ftp.Url() + "short.txt"), nullptr, out, false));
    EXPECT_EQ(wxT("short"), out);
    EXPECT_EQ(std::vector<std::string>{"RETR"}, lines("DRIP"));
    EXPECT_EQ(std::vector<std::string>{"5"}, lines("DRIP-END"));

    std::atomic<bool> cancel{false};
    client.SetCancelFlag(&cancel);
    std::thread canceller([&] {
        rig::WaitUntil([&] { return lines("DRIP").size() == 2; }, 30000);
        cancel = true;
    });
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, client.GetFile(W(ftp.Url() + "long.txt"), nullptr, out, false));
    canceller.join();
    client.Close();
    EXPECT_EQ(2u, lines("DRIP").size()) << ftp.CommandLog();
    rig::WaitUntil([&] { return !lines("DRIP-CUT").empty(); }, 30000);  // the server finds out at its next byte
    const std::vector<std::string> cut = lines("DRIP-CUT");
    ASSERT_EQ(1u, cut.size()) << ftp.CommandLog();
    EXPECT_LT(std::stoi(cut[0]), 500000);
    EXPECT_EQ(1u, lines("DRIP-END").size()) << ftp.CommandLog();
}

// With a close delay a connection that said QUIT keeps its place under the limit until its CLOSE
// line is written; then the next one gets in.
TEST(FtpRig, AClosedConnectionCountsUntilItsCloseDelayHasPassed)
{
    rig::FtpFixture ftp;
    ftp.options.maxConnections = 1;
    ftp.options.closeDelayMs = 3000;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    CTransferClient first;
    ASSERT_TRUE(first.Open());
    ASSERT_EQ(CURLE_OK, first.FTPChangeDir(W(ftp.Url()), "", true)) << ftp.CommandLog();
    first.Close();  // QUIT answered
    CTransferClient second;
    ASSERT_TRUE(second.Open());
    EXPECT_NE(CURLE_OK, second.FTPChangeDir(W(ftp.Url()), "", true));
    EXPECT_EQ(421, second.lastReplyCode) << second.GetLastFtpReply();
    second.Close();
    ASSERT_TRUE(ftp.WaitForAllClosed(20000)) << ftp.CommandLog();
    CTransferClient third;
    ASSERT_TRUE(third.Open());
    EXPECT_EQ(CURLE_OK, third.FTPChangeDir(W(ftp.Url()), "", true)) << ftp.CommandLog();
    third.Close();
}
