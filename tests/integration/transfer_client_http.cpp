// The transfer client against a real web server (php -S): GETs, downloads with progress, the
// multipart form, web logins, error statuses and requests that never get an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

#include "package/text_bytes.h"
#include "tests/rig/php_fixture.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

wxString W(const std::string& bytes) { return BytesToWx(bytes); }

std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

class CountingSink : public TransferProgressSink {
public:
    bool OnTransferProgress(double dltotal, double dlnow, double, double, const wxString&, int, int) override
    {
        ++calls;
        lastTotal = dltotal;
        lastNow = dlnow;
        return false;
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    void SetDownload(bool) override {}
    int calls = 0;
    double lastTotal = 0;
    double lastNow = 0;
};

const char* kEchoScript = R"(<?php
header('Content-Type: text/plain');
foreach ($_GET as $k => $v) { echo "get:$k=$v\n"; }
foreach ($_POST as $k => $v) { echo "post:$k=" . bin2hex($v) . "\n"; }
if (isset($_SERVER['PHP_AUTH_USER'])) { echo "user:" . $_SERVER['PHP_AUTH_USER'] . "\n"; }
if (isset($_SERVER['PHP_AUTH_PW'])) { echo "pw:" . $_SERVER['PHP_AUTH_PW'] . "\n"; }
echo "method:" . $_SERVER['REQUEST_METHOD'] . "\n";)";

} // namespace

TEST(TransferClientHttp, GetAndDownloadCarryBytesUnchanged)
{
    rig::PhpFixture web;
    web.AddFile("echo.php", kEchoScript);
    std::string payload = AllBytes() + std::string(200000, 'z');
    web.AddFile("files/payload.bin", payload);
    ASSERT_TRUE(web.Start()) << web.ServerOutput();

    CTransferClient client;
    wxString out;
    ASSERT_EQ(CURLE_OK, client.GetUrl(W(web.Url() + "echo.php?cmd=ping&x=a%20b"), out, true));
    EXPECT_EQ(200, client.lastReplyCode);
    EXPECT_EQ("get:cmd=ping\nget:x=a b\nmethod:GET\n", out);

    CountingSink sink;
    ASSERT_EQ(CURLE_OK, client.GetFile(W(web.Url() + "files/payload.bin"), &sink, out, false));
    EXPECT_EQ(payload, WxToBytes(out));
    EXPECT_EQ(payload, client.GetResponseBytes());
    EXPECT_GT(sink.calls, 0);
    EXPECT_EQ(double(payload.size()), sink.lastNow);
    // HTTP header lines are no FTP replies.
    EXPECT_EQ(wxString(), client.GetLastFtpReply());
}

TEST(TransferClientHttp, MultipartFormReachesTheScript)
{
    rig::PhpFixture web;
    web.AddFile("report/echo.php", kEchoScript);
    ASSERT_TRUE(web.Start()) << web.ServerOutput();

    std::string binary("a\0b\r\n--c\xff", 9);
    CTransferForm form;
    form.AddField("subject", std::string("error report"));
    form.AddField("data", binary.data(), binary.size());
    CTransferClient client;
    wxString out;
    ASSERT_EQ(CURLE_OK, client.PostForm(W(web.Url() + "report/echo.php"), form, out));
    EXPECT_EQ(200, client.lastReplyCode);
    std::string expected = "post:subject=" + std::string("6572726f72207265706f7274") + "\n" +
                           "post:data=6100620d0a2d2d63ff\n" + "method:POST\n";
    EXPECT_EQ(expected, WxToBytes(out));
}

// A protected location answers 401 without the login; with it (taken out of the URL and sent as
// Basic auth) the script sees the user and password exactly, "@", ":", blanks and "-" included.
// (Basic auth cannot carry a ":" in the user name: the server splits at the first one.)
TEST(TransferClientHttp, WebLoginReachesTheServerUnchanged)
{
    const std::string user = "we b@u-s r";
    const std::string password = "p@:ss w-d";
    rig::PhpFixture web;
    web.options.authPrefix = "/private/";
    web.options.authUser = user;
    web.options.authPassword = password;
    web.AddFile("private/echo.php", kEchoScript);
    ASSERT_TRUE(web.Start()) << web.ServerOutput();

    CTransferClient client;
    wxString out;
    EXPECT_EQ(CURLE_OK, client.GetUrl(W(web.Url() + "private/echo.php"), out, false));
    EXPECT_EQ(401, client.lastReplyCode);

    std::string withLogin = "http://" + EscapeUrlBytes(user) + ":" + EscapeUrlBytes(password) + "@127.0.0.1:" +
                            std::to_string(web.Port()) + "/private/echo.php";
    ASSERT_EQ(CURLE_OK, client.GetUrl(W(withLogin), out, true));
    EXPECT_EQ(200, client.lastReplyCode);
    EXPECT_EQ("user:" + user + "\npw:" + password + "\nmethod:GET\n", WxToBytes(out));
    EXPECT_EQ(W(web.Url() + "private/echo.php"), StripUrlLogin(W(withLogin)));
    EXPECT_EQ(std::string::npos, web.RequestLog().find("w-d"));
}

TEST(TransferClientHttp, ErrorStatusesAreReported)
{
    rig::PhpFixture web;
    ASSERT_TRUE(web.Start()) << web.ServerOutput();
    for (int status : {403, 404, 500, 503}) {
        SCOPED_TRACE(status);
        CTransferClient client;
        wxString out;
        EXPECT_EQ(CURLE_OK, client.GetUrl(W(web.Url() + "__status/" + std::to_string(status)), out, true));
        EXPECT_EQ(status, client.lastReplyCode);
    }
    // Nothing listens: a final result, reported with its own text.
    CTransferClient client;
    wxString out;
    int closedPort = rig::FreePort();
    CURLcode result = client.GetUrl(W("http://127.0.0.1:" + std::to_string(closedPort) + "/"), out, true);
    EXPECT_EQ(CURLE_COULDNT_CONNECT, result);
    EXPECT_TRUE(IsFinalResult(result, client.lastReplyCode));
}

// A server that never answers cannot hold a request for ever: the overall limit ends it, and so
// does the cancel flag.
TEST(TransferClientHttp, NeverAnsweringServerEndsInAnError)
{
    rig::PhpFixture web;
    ASSERT_TRUE(web.Start()) << web.ServerOutput();
    {
        CTransferClient client;
        client.httpTimeLimit = 2;
        wxString out = "before";
        EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, client.GetUrl(W(web.Url() + "__never"), out, false));
        EXPECT_EQ("before", out);
        EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, client.GetUrlTimed(W(web.Url() + "__never"), out, -1, false));
        CTransferForm form;
        form.AddField("a", std::string("b"));
        EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, client.PostForm(W(web.Url() + "__never"), form, out));
    }
    {
        CTransferClient client;
        std::atomic<bool> cancel{false};
        client.SetCancelFlag(&cancel);
        std::thread canceller([&cancel]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        wxString out;
        EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, client.GetFile(W(web.Url() + "__never"), nullptr, out, false));
        canceller.join();
    }
}

// A retried GET whose first try broke off after part of the body gives only the body of the
// successful try.
TEST(TransferClientHttp, RetriedGetKeepsOnlyTheLastBody)
{
    rig::PhpFixture web;
    web.AddFile("flaky.php", R"(<?php
$mark = __DIR__ . '/flaky.count';
$n = is_file($mark) ? (int)file_get_contents($mark) : 0;
file_put_contents($mark, (string)($n + 1));
if ($n == 0) {
    header('Content-Length: 1000');
    echo "PARTIAL-";
    flush();
    exit;
}
echo "whole body";)");
    ASSERT_TRUE(web.Start()) << web.ServerOutput();
    CTransferClient client;
    wxString out;
    ASSERT_EQ(CURLE_OK, client.GetUrl(W(web.Url() + "flaky.php"), out, true));
    EXPECT_EQ("whole body", out);
    EXPECT_EQ(2u, web.RequestLines().size());

    // Without retry the broken answer is an error and out stays as it was.
    rig::WriteFile(web.DocRoot() + "/flaky.count", "0");
    out = "kept";
    EXPECT_NE(CURLE_OK, client.GetUrl(W(web.Url() + "flaky.php"), out, false));
    EXPECT_EQ("kept", out);
}

namespace {

// n bytes of "x": with a Content-Length, or streamed (chunked) so only their arrival shows the size.
const char* kSizedScript = R"(<?php
$n = intval($_GET['n']);
header('Content-Type: application/octet-stream');
if (!isset($_GET['stream'])) { header('Content-Length: ' . $n); }
$block = str_repeat('x', 65536);
for ($sent = 0; $sent < $n; $sent += 65536) { echo substr($block, 0, min(65536, $n - $sent)); flush(); })";

int RequestsFor(const rig::PhpFixture& web, const std::string& part)
{
    int count = 0;
    for (const std::string& line : web.RequestLines())
        count += line.find(part) != std::string::npos;
    return count;
}

} // namespace

// Every body read into memory has a cap: past it the request ends at once with its own result,
// is not tried again, and keeps no more than the cap. The error report's "OK" costs two bytes.
TEST(TransferClientHttp, RepliesPastTheCapEndWithAClearError)
{
    rig::PhpFixture web;
    web.AddFile("sized.php", kSizedScript);
    ASSERT_TRUE(web.Start()) << web.ServerOutput();
    const long long cap = static_cast<long long>(CTransferClient().maxReplyBytes);
    EXPECT_GE(cap, 1 << 20);
    EXPECT_LE(cap, 16 << 20);  // a few MB

    struct Case { const char* what; long long size; bool stream; CURLcode expected; };
    const Case cases[] = {
        {"announced past the cap", cap + 1, false, CURLE_FILESIZE_EXCEEDED},
        {"streamed past the cap", cap + 300000, true, CURLE_FILESIZE_EXCEEDED},
        {"streamed to the cap exactly", cap, true, CURLE_OK},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string query = "sized.php?n=" + std::to_string(c.size) + (c.stream ? "&stream=1" : "") + "&t=" +
                            std::to_string(++tag);
        CTransferClient client;
        wxString out = "untouched";
        EXPECT_EQ(c.expected, client.GetUrl(W(web.Url() + query), out, true));
        EXPECT_EQ(1, RequestsFor(web, "t=" + std::to_string(tag))) << "a reply past the cap is not asked again";
        EXPECT_LE(static_cast<long long>(client.GetResponseBytes().size()), cap);
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(static_cast<size_t>(cap), out.length());
        } else {
            EXPECT_EQ("untouched", out);
            EXPECT_NE(wxNOT_FOUND, client.GetErrorText().Find("larger than")) << client.GetErrorText();
        }
    }

    // A lower cap of the caller's, for every kind of request that keeps its body.
    CTransferClient client;
    client.maxReplyBytes = 1000;
    wxString out;
    EXPECT_EQ(CURLE_OK, client.GetUrl(W(web.Url() + "sized.php?n=1000&stream=1"), out, false));
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.GetUrl(W(web.Url() + "sized.php?n=1001&stream=1"), out, false));
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.GetFile(W(web.Url() + "sized.php?n=5000"), nullptr, out, false));
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.GetUrlTimed(W(web.Url() + "sized.php?n=5000&stream=1"), out, 30, false));
    CTransferForm form;
    form.AddField("msg", "report");
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.PostForm(W(web.Url() + "sized.php?n=5000&stream=1"), form, out));
}

// A download to a file has its own cap, the default or the caller's, and the file holds exactly the
// body of the try that worked.
TEST(TransferClientHttp, DownloadToAFileHasItsOwnCap)
{
    rig::PhpFixture web;
    web.AddFile("sized.php", kSizedScript);
    ASSERT_TRUE(web.Start()) << web.ServerOutput();
    std::string path = web.DocRoot() + "/../download.bin";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(7, ::write(fd, "garbage", 7));

    CTransferClient client;
    EXPECT_GT(client.maxDownloadBytes, static_cast<long long>(client.maxReplyBytes));
    CountingSink sink;
    const long long size = static_cast<long long>(client.maxReplyBytes) + 100000;  // more than memory takes
    ASSERT_EQ(CURLE_OK, client.DownloadFile(W(web.Url() + "sized.php?n=" + std::to_string(size)), &sink, fd, false));
    EXPECT_EQ(std::string(static_cast<size_t>(size), 'x'), rig::ReadFile(path));
    EXPECT_TRUE(client.GetResponseBytes().empty()) << "the body went to the file, not to memory";
    EXPECT_EQ(double(size), sink.lastNow);

    EXPECT_EQ(CURLE_OK, client.DownloadFile(W(web.Url() + "sized.php?n=4000&stream=1"), nullptr, fd, false, 4000));
    EXPECT_EQ(std::string(4000, 'x'), rig::ReadFile(path));
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED,
              client.DownloadFile(W(web.Url() + "sized.php?n=4001&stream=1"), nullptr, fd, false, 4000));
    EXPECT_EQ(CURLE_FILESIZE_EXCEEDED, client.DownloadFile(W(web.Url() + "sized.php?n=9000"), nullptr, fd, false, 4000));
    EXPECT_NE(wxNOT_FOUND, client.GetErrorText().Find("larger than"));
    ::close(fd);
}
