// The transfer client against a real FTP server (pyftpdlib): the commands each connection carries,
// the files that arrive, retries, login failures and the server's reply texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "package/text_bytes.h"
#include "tests/rig/ftp_fixture.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

wxString W(const std::string& bytes) { return BytesToWx(bytes); }

std::string Join(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// A connection's commands with the data-connection set-up (passive or active) shown as "DATA",
// so that one expectation holds for both modes.
std::vector<std::string> WireLines(const rig::FtpConnection& connection)
{
    std::vector<std::string> out;
    for (const rig::FtpCommand& c : connection.commands) {
        if (c.command == "CONNECT" || c.command == "CLOSE" || c.command == "QUIT")
            continue;
        if (c.command == "EPSV" || c.command == "PASV" || c.command == "EPRT" || c.command == "PORT")
            out.push_back("DATA");
        else
            out.push_back(c.argument.empty() ? c.command : c.command + " " + c.argument);
    }
    return out;
}

int FileMode(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return st.st_mode & 0777;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A source that hands out its bytes in small pieces and can run a hook after the first piece.
class PieceSource : public UploadSource {
public:
    explicit PieceSource(std::string bytes, size_t piece = 1024) : data(std::move(bytes)), pieceSize(piece) {}
    long long DeliveredBytes() override { return static_cast<long long>(offset); }
    size_t Read(char* buffer, size_t size, size_t count) override
    {
        if (offset > 0 && afterFirstPiece) {
            auto hook = afterFirstPiece;
            afterFirstPiece = nullptr;
            hook();
        }
        size_t n = std::min({size * count, pieceSize, data.size() - offset});
        memcpy(buffer, data.data() + offset, n);
        offset += n;
        return n;
    }
    std::string data;
    size_t pieceSize;
    size_t offset = 0;
    std::function<void()> afterFirstPiece;
};

class RecordingSink : public TransferProgressSink {
public:
    bool OnTransferProgress(double, double, double ultotal, double ulnow, const wxString& path, int index,
                            int count) override
    {
        calls.push_back({ultotal, ulnow});
        lastPath = path;
        lastIndex = index;
        lastCount = count;
        return abortNow;
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    void SetDownload(bool) override {}
    std::vector<std::pair<double, double>> calls;
    wxString lastPath;
    int lastIndex = -1;
    int lastCount = -1;
    bool abortNow = false;
};

class FtpModes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { previous = SetActiveFtpMode(GetParam()); }
    void TearDown() override { SetActiveFtpMode(previous); }
    bool previous = false;
};

class TransferClientFtp : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetActiveFtpMode(false);
        QuoteChmodPath = true;
    }
};

} // namespace

// One kept connection: one login and PWD, one CWD per folder change and none for the same folder,
// one TYPE per change of type, no data connection for the no-transfer operations, post-transfer
// commands in order. Passive and active mode alike.
TEST_P(FtpModes, KeptConnectionSendsOnlyWhatChanges)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    std::string url = ftp.Url();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(CURLE_OK, client.FTPMkDir(W(url), "site", true));
    EXPECT_EQ(CURLE_OK, client.FTPMkDir(W(url + "site/"), "sub dir/", true));
    EXPECT_EQ(CURLE_OK, client.FTPMkDir(W(url + "site/sub dir/"), "gone", true));
    EXPECT_EQ(CURLE_OK, client.PutData(W(url + "site/sub dir/one.txt"), "hello", 5, false, true));
    EXPECT_EQ(CURLE_OK, client.PutDataWithRetry(W(url + "site/sub dir/two file.txt"), "world!", 6, true));
    wxString body;
    EXPECT_EQ(CURLE_OK, client.GetFile(W(url + "site/sub dir/one.txt"), nullptr, body, true));
    EXPECT_EQ("hello", body);
    EXPECT_EQ(CURLE_OK, client.FTPChangeDir(W(url), "site/sub dir", true));
    EXPECT_EQ(CURLE_OK, client.FTPChangeDir(W(url), "site/sub dir/", true));
    EXPECT_EQ(CURLE_OK, client.FTPSetPermission(W(url + "site/sub dir/"), "one.txt", "604", true));
    EXPECT_EQ(CURLE_OK, client.FTPDelete(W(url + "site/sub dir/"), "two file.txt", true));
    EXPECT_EQ(CURLE_OK, client.FTPRmDir(W(url + "site/sub dir/"), "gone", true));
    EXPECT_EQ(CURLE_OK, client.FTPQuote(W(url + "site/"), {"MKD q1", "MKD q2", "RMD q1"}, true));
    EXPECT_EQ(CURLE_OK, client.GetUrlTimed(W(url + "site/sub dir/"), body, 20, true));
    EXPECT_NE(wxNOT_FOUND, body.Find("one.txt"));
    EXPECT_EQ(wxNOT_FOUND, body.Find("two file.txt"));
    EXPECT_EQ(0, client.GetLastFtpReply().Find("226")) << client.GetLastFtpReply();
    EXPECT_TRUE(client.GetLastFtpReply().EndsWith("\r\n"));
    ASSERT_TRUE(client.Close());
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));

    std::vector<rig::FtpConnection> connections = ftp.Connections();
    ASSERT_EQ(1u, connections.size()) << ftp.CommandLog();
    std::vector<std::string> expected = {
        "USER rig-user", "PASS ******", "PWD",
        "CWD /", "MKD site/",
        "CWD /site/", "MKD sub dir/",
        "CWD /site/sub dir/", "MKD gone/",
        "DATA", "TYPE I", "STOR one.txt",
        "DATA", "STOR two file.txt",
        "DATA", "SIZE one.txt", "RETR one.txt",
        "SITE chmod 604 \"one.txt\"",
        "DELE two file.txt",
        "RMD gone/",
        "CWD /site/", "MKD q1", "MKD q2", "RMD q1",
        "CWD /site/sub dir/", "DATA", "TYPE A", "LIST",
    };
    EXPECT_EQ(Join(expected), Join(WireLines(connections[0])));

    std::string folder = ftp.Root() + "/site/sub dir";
    EXPECT_EQ("hello", rig::ReadFile(folder + "/one.txt"));
    EXPECT_EQ(0604, FileMode(folder + "/one.txt"));
    EXPECT_FALSE(Exists(folder + "/two file.txt"));
    EXPECT_FALSE(Exists(folder + "/gone"));
    EXPECT_TRUE(Exists(ftp.Root() + "/site/q2"));
    EXPECT_FALSE(Exists(ftp.Root() + "/site/q1"));
}

INSTANTIATE_TEST_SUITE_P(PassiveAndActive, FtpModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Active" : "Passive";
                         });

// Without a kept handle every operation has a connection of its own, each with one login and at
// most one CWD; the reply line of the last one can still be read.
TEST_F(TransferClientFtp, PerCallOperationsUseOneConnectionEach)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    ftp.ClearLog();
    std::string url = ftp.Url();
    CTransferClient client;
    EXPECT_EQ(CURLE_OK, client.FTPMkDir(W(url), "d", false));
    EXPECT_EQ(CURLE_OK, client.PutData(W(url + "d/f.bin"), "\0\1\2\xff", 4, false, false));
    wxString body;
    EXPECT_EQ(CURLE_OK, client.GetUrlTimed(W(url + "d/f.bin"), body, 20, false));
    EXPECT_EQ(std::string("\0\1\2\xff", 4), WxToBytes(body));
    EXPECT_EQ(0, client.GetLastFtpReply().Find("226")) << client.GetLastFtpReply();
    // A kept-handle operation without Open does nothing.
    EXPECT_EQ(CURLE_FAILED_INIT, client.FTPChangeDir(W(url), "d", true));
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));

    std::vector<rig::FtpConnection> connections = ftp.Connections();
    ASSERT_EQ(3u, connections.size()) << ftp.CommandLog();
    for (const rig::FtpConnection& c : connections) {
        EXPECT_EQ(1, c.Count("USER")) << Join(c.Lines());
        EXPECT_EQ(1, c.Count("PASS"));
        EXPECT_EQ(1, c.Count("PWD"));
        EXPECT_EQ(1, c.Count("CWD"));
    }
    EXPECT_EQ("CWD /d/", connections[2].Lines()[3]);
    EXPECT_EQ(std::string("\0\1\2\xff", 4), rig::ReadFile(ftp.Root() + "/d/f.bin"));
}

// URL paths may come escaped or plain; a segment that would smuggle a "/" or a line end onto the
// control connection is refused before anything is sent.
TEST_F(TransferClientFtp, EscapedAndHostilePathSegments)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(CURLE_OK, client.FTPMkDir(W(ftp.Url()), "my site", true));
    EXPECT_EQ(CURLE_OK, client.PutData(W(ftp.Url() + "my%20site/a%23b%25.txt"), "1", 1, false, true));
    EXPECT_EQ(CURLE_OK, client.PutData(W(ftp.Url() + "my site/plain name.txt"), "2", 1, false, true));
    EXPECT_EQ("1", rig::ReadFile(ftp.Root() + "/my site/a#b%.txt"));
    EXPECT_EQ("2", rig::ReadFile(ftp.Root() + "/my site/plain name.txt"));
    ftp.ClearLog();
    for (const char* bad : {"x%0D%0ADELE%20a.txt", "my%2Fsite/x.txt", "x%00y/", "my site/a%0Ab.txt"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CURLE_URL_MALFORMAT, client.PutData(W(ftp.Url() + bad), "3", 1, true, true));
        EXPECT_EQ(CURLE_URL_MALFORMAT, client.FTPChangeDir(W(ftp.Url()), bad, true));
    }
    client.Close();
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));
    for (const rig::FtpConnection& c : ftp.Connections())
        EXPECT_EQ(0, c.Count("STOR") + c.Count("DELE") + c.Count("CWD")) << ftp.CommandLog();
}

// Logins holding "@", ":", blanks and "-" reach the server unchanged; neither the password nor a URL
// with the login appears in any text the client gives back.
TEST_F(TransferClientFtp, SpecialCharactersInLoginReachTheServer)
{
    rig::FtpFixture ftp;
    ftp.options.user = "we b@host:x -y";
    ftp.options.password = "p@ss: w-rd:@";
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(CURLE_OK, client.PutData(W(ftp.Url() + "x.txt"), "x", 1, false, true));
    client.Close();
    EXPECT_EQ("x", rig::ReadFile(ftp.Root() + "/x.txt"));
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));
    std::vector<rig::FtpConnection> connections = ftp.Connections();
    ASSERT_EQ(1u, connections.size());
    EXPECT_EQ("we b@host:x -y", connections[0].Only("USER").at(0).argument);

    EXPECT_EQ(std::string::npos, ftp.CommandLog().find("w-rd"));
    EXPECT_EQ(wxNOT_FOUND, client.GetLastFtpReply().Find("w-rd"));
    EXPECT_EQ(wxNOT_FOUND, client.GetErrorText().Find("w-rd"));
    EXPECT_EQ(W("ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/x.txt"),
              StripUrlLogin(W(ftp.Url() + "x.txt")));
}

// A refused login ends at once with the wrong-password result, even for operations that retry.
TEST_F(TransferClientFtp, WrongPasswordFailsOnceAndIsNotRetried)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    ftp.ClearLog();
    std::string badUrl = ftp.UrlWithLogin(ftp.options.user, "not-the-secret");
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    CURLcode result = client.FTPMkDir(W(badUrl), "never", true);
    EXPECT_EQ(CURLE_LOGIN_DENIED, result);
    EXPECT_TRUE(IsWrongPasswordResult(result));
    EXPECT_EQ(530, client.lastReplyCode);
    EXPECT_EQ(0, client.GetLastFtpReply().Find("530")) << client.GetLastFtpReply();
    EXPECT_EQ(wxString("FTP password incorrect."), FtpErrorText(result));
    EXPECT_EQ(CURLE_LOGIN_DENIED, client.PutDataWithRetry(W(badUrl + "f.txt"), "x", 1, true));
    client.Close();
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));

    // Both operations on the kept handle: one PASS each, no retry, nothing changed on the server.
    int passCount = 0;
    for (const rig::FtpConnection& c : ftp.Connections()) {
        passCount += c.Count("PASS");
        EXPECT_EQ(0, c.Count("MKD") + c.Count("STOR"));
    }
    EXPECT_EQ(2, passCount) << ftp.CommandLog();
    EXPECT_FALSE(Exists(ftp.Root() + "/never"));
    EXPECT_EQ(std::string::npos, ftp.CommandLog().find("not-the-secret"));
    EXPECT_EQ(wxNOT_FOUND, client.GetLastFtpReply().Find("not-the-secret"));
}

// 452 on STOR is retried: three tries in all, the second and third on fresh connections; the whole
// block goes again from its first byte.
TEST_F(TransferClientFtp, StorRefusedWith452IsRetriedOnFreshConnections)
{
    struct Case {
        int failures;
        CURLcode result;
    };
    for (Case c : {Case{2, CURLE_OK}, Case{5, CURLE_UPLOAD_FAILED}}) {
        SCOPED_TRACE(c.failures);
        rig::FtpFixture ftp;
        ftp.options.storFailCount = c.failures;
        ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
        ftp.ClearLog();
        std::string block(100000, 'b');
        block[0] = 'A';
        CTransferClient client;
        ASSERT_TRUE(client.Open());
        EXPECT_EQ(c.result, client.PutDataWithRetry(W(ftp.Url() + "big.bin"), block.data(), block.size(), true));
        if (c.result == CURLE_OK) {
            EXPECT_EQ(block, rig::ReadFile(ftp.Root() + "/big.bin"));
        } else {
            EXPECT_EQ(452, client.lastReplyCode);
            EXPECT_EQ(0, client.GetLastFtpReply().Find("452")) << client.GetLastFtpReply();
            EXPECT_FALSE(Exists(ftp.Root() + "/big.bin"));
        }
        client.Close();
        ASSERT_TRUE(ftp.WaitForAllClosed(5000));
        std::vector<int> storConnections;
        for (const rig::FtpConnection& conn : ftp.Connections())
            if (conn.Count("STOR"))
                storConnections.push_back(conn.id);
        EXPECT_EQ(3u, storConnections.size()) << ftp.CommandLog();
    }
}

// Above the server's connection limit the answer is 421; its text reaches the caller.
TEST_F(TransferClientFtp, ConnectionLimitGivesTheReplyText)
{
    rig::FtpFixture ftp;
    ftp.options.maxConnections = 1;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));
    CTransferClient holder;
    ASSERT_TRUE(holder.Open());
    ASSERT_EQ(CURLE_OK, holder.FTPChangeDir(W(ftp.Url()), "", true)) << ftp.CommandLog() << ftp.ServerOutput();

    CTransferClient second;
    CURLcode result = second.FTPMkDir(W(ftp.Url()), "x", false);
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, result);
    EXPECT_EQ(421, second.lastReplyCode);
    EXPECT_NE(wxNOT_FOUND, second.GetLastFtpReply().Find("421 Too many connections")) << second.GetLastFtpReply();
    EXPECT_EQ(wxString("Connection timed out."), FtpErrorText(result));
    holder.Close();
    EXPECT_FALSE(Exists(ftp.Root() + "/x"));
}

// A server that refuses passive mode works in active mode.
TEST_F(TransferClientFtp, RefusedPassiveModeWorksInActiveMode)
{
    rig::FtpFixture ftp;
    ftp.options.refusePassive = true;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    EXPECT_FALSE(SetActiveFtpMode(false));
    EXPECT_NE(CURLE_OK, client.PutData(W(ftp.Url() + "p.txt"), "p", 1, false, true));
    EXPECT_FALSE(SetActiveFtpMode(true));
    EXPECT_TRUE(UseActiveFtp.load());
    EXPECT_EQ(CURLE_OK, client.PutData(W(ftp.Url() + "p.txt"), "p", 1, false, true));
    wxString body;
    EXPECT_EQ(CURLE_OK, client.GetUrlTimed(W(ftp.Url()), body, 20, true));
    EXPECT_NE(wxNOT_FOUND, body.Find("p.txt"));
    client.Close();
    EXPECT_EQ("p", rig::ReadFile(ftp.Root() + "/p.txt"));
}

// The chmod path goes out quoted or plain as the switch says; a server that takes only the other form
// refuses it with a failed post-transfer command.
TEST_F(TransferClientFtp, ChmodQuotingFollowsTheSwitch)
{
    struct Case {
        std::string serverForm;
        bool quote;
        CURLcode result;
    };
    for (Case c : {Case{"plain", true, CURLE_QUOTE_ERROR}, Case{"plain", false, CURLE_OK},
                   Case{"quoted", true, CURLE_OK}, Case{"quoted", false, CURLE_QUOTE_ERROR}}) {
        SCOPED_TRACE(c.serverForm + (c.quote ? " quoted" : " plain"));
        rig::FtpFixture ftp;
        ftp.options.chmodPaths = c.serverForm;
        ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
        rig::WriteFile(ftp.Root() + "/a file.txt", "x");
        chmod((ftp.Root() + "/a file.txt").c_str(), 0600);
        QuoteChmodPath = c.quote;
        CTransferClient client;
        EXPECT_EQ(c.result, client.FTPSetPermission(W(ftp.Url()), "a file.txt", "644", false));
        EXPECT_EQ(c.result == CURLE_OK ? 0644 : 0600, FileMode(ftp.Root() + "/a file.txt"));
        ASSERT_TRUE(ftp.WaitForAllClosed(5000));
        std::vector<rig::FtpConnection> connections = ftp.Connections();
        ASSERT_EQ(1u, connections.size());
        EXPECT_EQ(c.quote ? "chmod 644 \"a file.txt\"" : "chmod 644 a file.txt",
                  connections[0].Only("SITE").at(0).argument);
    }
}

// Missing folders and files end at once with their own results; a command that would break the
// control connection is never sent.
TEST_F(TransferClientFtp, MissingItemsAndBadCommandsAreFinal)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    ftp.ClearLog();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    CURLcode result = client.FTPChangeDir(W(ftp.Url()), "no/such", true);
    EXPECT_EQ(CURLE_REMOTE_ACCESS_DENIED, result);
    EXPECT_EQ(0, client.GetLastFtpReply().Find("550")) << client.GetLastFtpReply();
    EXPECT_NE(wxString(), FtpErrorText(result));
    wxString body = "untouched";
    EXPECT_EQ(CURLE_REMOTE_FILE_NOT_FOUND, client.GetFile(W(ftp.Url() + "absent.txt"), nullptr, body, true));
    EXPECT_EQ("untouched", body);
    EXPECT_EQ(CURLE_QUOTE_ERROR, client.FTPRmDir(W(ftp.Url()), "absent", true));
    EXPECT_EQ(CURLE_FAILED_INIT, client.FTPQuote(W(ftp.Url()), {"DELE x\r\nRMD /"}, true));
    EXPECT_EQ(CURLE_FAILED_INIT, client.FTPDelete(W(ftp.Url()), "x\nDELE y", true));
    client.Close();
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));
    int sizeCount = 0, rmdCount = 0;
    for (const rig::FtpConnection& c : ftp.Connections()) {
        sizeCount += c.Count("SIZE");
        rmdCount += c.Count("RMD");
        EXPECT_EQ(0, c.Count("DELE"));
    }
    EXPECT_EQ(1, sizeCount) << ftp.CommandLog();
    EXPECT_EQ(1, rmdCount);
}

// A rename onto a name that may be taken deletes that name only to make room for a rename the
// server has half accepted (RNFR accepted, RNTO refused); a source that is gone while the name
// stands is a rename made already; a lost reply deletes nothing.
TEST_F(TransferClientFtp, RenameOverDeletesOnlyWhatARefusedRnToLeftInTheWay)
{
    enum Outcome { Renamed, Refused, Lost };
    struct Case {
        const char* name;
        bool refuseOver;  // the server will not rename over a file
        const char* refuseRnto;  // pattern of an RNTO refused once
        const char* loseReply;  // pattern of a command whose reply is lost once
        const char* from;  // "" : no source
        const char* to;  // "" : no file under the name
        Outcome outcome;
        int deletes;
        const char* after;  // what the name holds afterwards ("" : nothing)
    } cases[] = {
        {"over a file", false, "", "", "new", "old", Renamed, 0, "new"},
        {"over a file, a server that will not", true, "", "", "new", "old", Renamed, 1, "new"},
        {"the source gone, the name standing: made already", false, "", "", "", "the user's", Renamed, 0, "the user's"},
        {"the source and the name gone", false, "", "", "", "", Refused, 0, ""},
        {"RNTO refused, nothing under the name", false, "^RNTO b", "", "new", "", Refused, 1, ""},
        {"the reply lost", false, "", "^RNTO b", "new", "old", Lost, 0, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::FtpFixture ftp;
        ftp.options.refuseRenameOver = c.refuseOver;
        ftp.options.refuseRnto.pattern = c.refuseRnto;
        ftp.options.loseReply.pattern = c.loseReply;
        ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
        if (*c.from)
            rig::WriteFile(ftp.Root() + "/a", c.from);
        if (*c.to)
            rig::WriteFile(ftp.Root() + "/b", c.to);
        CTransferClient client;
        ASSERT_TRUE(client.Open());
        const CURLcode result = client.FTPRenameOver(W(ftp.Url()), "a", "b", true);
        client.Close();
        if (c.outcome == Renamed)
            EXPECT_EQ(CURLE_OK, result);
        else if (c.outcome == Refused)
            EXPECT_EQ(CURLE_QUOTE_ERROR, result);
        else
            EXPECT_TRUE(result != CURLE_OK && result != CURLE_QUOTE_ERROR) << result;
        int deletes = 0;
        for (const rig::FtpConnection& connection : ftp.Connections())
            deletes += connection.Count("DELE");
        EXPECT_EQ(c.deletes, deletes) << ftp.CommandLog();
        EXPECT_EQ(c.after, Exists(ftp.Root() + "/b") ? rig::ReadFile(ftp.Root() + "/b") : std::string());
        EXPECT_EQ(c.outcome == Refused && *c.from, Exists(ftp.Root() + "/a")) << "a source not renamed stays";
    }
}

// A streamed upload reports its progress; once the source has handed out data it is not retried,
// and after the server comes back on the same port the file can be sent again.
TEST_F(TransferClientFtp, StreamedUploadAndServerStoppedMidway)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    std::string bytes;
    for (int i = 0; i < 300000; ++i)
        bytes += static_cast<char>(i * 7);

    CTransferClient client;
    ASSERT_TRUE(client.Open());
    client.fileIndex = 3;
    client.fileCount = 9;
    client.filePath = "s/stream.bin";
    RecordingSink sink;
    PieceSource whole(bytes);
    EXPECT_EQ(CURLE_OK, client.PutFile(W(ftp.Url() + "stream.bin"), &whole, &sink, bytes.size(), true));
    EXPECT_EQ(bytes, rig::ReadFile(ftp.Root() + "/stream.bin"));
    ASSERT_GE(sink.calls.size(), 2u);
    EXPECT_EQ(std::make_pair(double(bytes.size()), 0.0), sink.calls.front());
    EXPECT_EQ(std::make_pair(double(bytes.size()), double(bytes.size())), sink.calls.back());
    EXPECT_EQ("s/stream.bin", sink.lastPath);
    EXPECT_EQ(3, sink.lastIndex);
    EXPECT_EQ(9, sink.lastCount);

    // A sink that asks to stop ends the transfer with 42, without a retry.
    RecordingSink stopper;
    stopper.abortNow = true;
    PieceSource stopped(bytes);
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, client.PutFile(W(ftp.Url() + "stopped.bin"), &stopped, &stopper, -1, true));
    client.Close();

    ftp.ClearLog();
    CTransferClient cut;
    ASSERT_TRUE(cut.Open());
    PieceSource dying(bytes, 4096);
    dying.afterFirstPiece = [&ftp]() { ftp.Stop(); };
    CURLcode result = cut.PutFile(W(ftp.Url() + "cut.bin"), &dying, nullptr, -1, true);
    EXPECT_NE(CURLE_OK, result);
    EXPECT_FALSE(IsFinalResult(result, cut.lastReplyCode)) << result;  // it is the source that forbids the retry
    int stors = 0;
    for (const rig::FtpConnection& c : ftp.Connections())
        stors += c.Count("STOR");
    EXPECT_EQ(1, stors) << ftp.CommandLog();

    ASSERT_TRUE(ftp.Restart()) << ftp.ServerOutput();
    PieceSource again(bytes);
    EXPECT_EQ(CURLE_OK, cut.PutFile(W(ftp.Url() + "cut.bin"), &again, nullptr, bytes.size(), true));
    cut.Close();
    EXPECT_EQ(bytes, rig::ReadFile(ftp.Root() + "/cut.bin"));
}

// The rig's listing formats reach the client as the server wrote them.
TEST_F(TransferClientFtp, ListingFormatsOfTheRig)
{
    struct Case {
        std::string style;
        std::string fileMark;
    };
    for (Case c : {Case{"unix", "-rw"}, Case{"dos", "<DIR>"}, Case{"eplf", "+i"}}) {
        SCOPED_TRACE(c.style);
        rig::FtpFixture ftp;
        ftp.options.listing = c.style;
        ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
        rig::WriteFile(ftp.Root() + "/file.txt", "12345");
        mkdir((ftp.Root() + "/folder").c_str(), 0700);
        CTransferClient client;
        wxString listing;
        ASSERT_EQ(CURLE_OK, client.GetUrlTimed(W(ftp.Url()), listing, 20, false));
        EXPECT_NE(wxNOT_FOUND, listing.Find("file.txt"));
        EXPECT_NE(wxNOT_FOUND, listing.Find("folder"));
        EXPECT_NE(wxNOT_FOUND, listing.Find(c.fileMark)) << listing;
    }
}

// A login that starts in a folder of its own: paths are taken from there, with one absolute CWD
// built from the server's answer to PWD.
TEST_F(TransferClientFtp, LoginFolderIsTheBaseOfEveryPath)
{
    rig::FtpFixture ftp;
    ftp.options.loginFolder = "/home/rig user";
    ASSERT_EQ(0, rig::RunCommand({"mkdir", "-p", ftp.Root() + "/home/rig user/www"}, 10000));
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    ftp.ClearLog();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(CURLE_OK, client.PutData(W(ftp.Url() + "www/index.php"), "<?php", 5, false, true));
    EXPECT_EQ(CURLE_OK, client.FTPMkDir(W(ftp.Url() + "www/"), "lib", true));
    client.Close();
    EXPECT_EQ("<?php", rig::ReadFile(ftp.Root() + "/home/rig user/www/index.php"));
    EXPECT_TRUE(Exists(ftp.Root() + "/home/rig user/www/lib"));
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));
    std::vector<rig::FtpConnection> connections = ftp.Connections();
    ASSERT_EQ(1u, connections.size());
    std::vector<rig::FtpCommand> cwds = connections[0].Only("CWD");
    ASSERT_EQ(1u, cwds.size()) << ftp.CommandLog();
    EXPECT_EQ("/home/rig user/www/", cwds[0].argument);
}

// An upload whose data connection breaks: a memory block goes again whole, from its first byte;
// a stream that has handed out data is not sent again.
TEST_F(TransferClientFtp, CutUploadRetriesOnlyWhatCanBeSentAgain)
{
    rig::FtpFixture ftp;
    ftp.options.storCutCount = 2;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    std::string block;
    for (int i = 0; i < 1000000; ++i)
        block += static_cast<char>('a' + i % 26);
    ftp.ClearLog();
    CTransferClient client;
    ASSERT_TRUE(client.Open());
    PieceSource source(block, 16384);
    CURLcode result = client.PutFile(W(ftp.Url() + "stream.txt"), &source, nullptr, block.size(), true);
    EXPECT_NE(CURLE_OK, result);
    EXPECT_EQ(CURLE_OK, client.PutDataWithRetry(W(ftp.Url() + "block.txt"), block.data(), block.size(), true));
    client.Close();
    EXPECT_EQ(block, rig::ReadFile(ftp.Root() + "/block.txt"));
    ASSERT_TRUE(ftp.WaitForAllClosed(5000));
    std::vector<std::string> stors;
    for (const rig::FtpConnection& c : ftp.Connections())
        for (const rig::FtpCommand& command : c.Only("STOR"))
            stors.push_back(command.argument);
    EXPECT_EQ(Join({"stream.txt", "block.txt", "block.txt"}), Join(stors)) << ftp.CommandLog();
}

// A server that answers a few bytes a second. A stop closes the client's connection at once,
// never waiting for a reply the server is still sending and never saying QUIT (whose reply would
// come as slowly): while the reply that confirms an upload comes in (libcurl reads it inside its
// own call, where no callback of the client runs), and when the client closes its kept connection
// after the stop. Only a command that changes the server (here MKD) gets its reply first: without
// it nobody would know whether the folder was made. A request after the stop sends nothing.
TEST_F(TransferClientFtp, AStopClosesTheConnectionWithoutWaitingForTheServer)
{
    enum Stop { WhileTheConfirmationComes, BeforeTheClose, WhileAFolderIsMade };
    struct Case {
        const char* name;
        Stop stop;
        int replyRate;         // bytes a second, from the first reply to slowFrom on
        const char* slowFrom;
        CURLcode result;
        int unsent;            // the connection closed with part of a reply still to come
    };
    const Case cases[] = {
        {"stop while the confirmation of an upload comes", WhileTheConfirmationComes, 2, "STOR",
         CURLE_ABORTED_BY_CALLBACK, 1},
        {"stop before the close", BeforeTheClose, 2, "STOR", CURLE_OK, 0},
        {"stop while a folder is made", WhileAFolderIsMade, 5, "CWD", CURLE_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::FtpFixture ftp;
        ftp.options.replyRate = c.replyRate;
        ftp.options.slowFrom = c.slowFrom;
        ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
        std::atomic<bool> stop{false};
        CTransferClient client;
        client.SetCancelFlag(&stop);
        ASSERT_TRUE(client.Open());
        const std::string text(1000, 'n');
        std::thread stopper;
        auto stopOnceSeen = [&](const std::function<bool()>& seen) {
            stopper = std::thread([&, seen] {
                for (int i = 0; i < 6000 && !seen(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                stop = true;
            });
        };
        CURLcode result;
        if (c.stop == WhileAFolderIsMade) {
            stopOnceSeen([&] { return ftp.CommandLog().find("\tMKD\t") != std::string::npos; });
            result = client.FTPMkDir(W(ftp.Url()), W("made"), true);
            EXPECT_TRUE(Exists(ftp.Root() + "/made"));
        } else {
            // Once the server holds the whole file, its reply that confirms it is on the way.
            if (c.stop == WhileTheConfirmationComes)
                stopOnceSeen([&] { return rig::ReadFile(ftp.Root() + "/note.txt").size() == text.size(); });
            result = client.PutData(W(ftp.Url() + "note.txt"), text.data(), text.size(), false, true);
        }
        if (stopper.joinable())
            stopper.join();
        EXPECT_EQ(c.result, result);
        stop = true;
        client.Close();
        EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, client.FTPChangeDir(W(ftp.Url()), W(""), false));
        ASSERT_TRUE(ftp.WaitForAllClosed(30000)) << ftp.CommandLog();
        const std::vector<rig::FtpConnection> connections = ftp.Connections();
        ASSERT_EQ(1u, connections.size()) << ftp.CommandLog();
        EXPECT_EQ(0, connections[0].Count("QUIT")) << ftp.CommandLog();
        EXPECT_EQ(c.unsent, connections[0].Count("UNSENT")) << ftp.CommandLog();
    }
}

// FTP bodies kept in memory (files and listings) have the same cap.
TEST_F(TransferClientFtp, FilesAndListingsPastTheCapEndWithAClearError)
{
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    rig::WriteFile(ftp.Root() + "/big.bin", std::string(200000, 'b'));
    ASSERT_EQ(0, mkdir((ftp.Root() + "/many").c_str(), 0700));
    for (int i = 0; i < 600; ++i)
        rig::WriteFile(ftp.Root() + "/many/file-with-a-long-name-" + std::to_string(i) + ".txt", "");
    CTransferClient client;
    client.maxReplyBytes = 20000;
    wxString out;
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.GetUrlTimed(W(ftp.Url() + "big.bin"), out, 30, false));
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.GetFile(W(ftp.Url() + "big.bin"), nullptr, out, false));
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.GetUrlTimed(W(ftp.Url() + "many/"), out, 30, false));
    EXPECT_LE(client.GetResponseBytes().size(), 20000u);
    client.maxReplyBytes = 200000;
    EXPECT_EQ(CURLE_OK, client.GetUrlTimed(W(ftp.Url() + "big.bin"), out, 30, false));
    EXPECT_EQ(200000u, out.length());
}
