// The tests' own utility scripts under a real `php -S`: what they answer by default and when a
// test sets a reply, what their query log shows, and the router's statuses; and when the fixture
// counts its server as started.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/text_bytes.h"
#include "tests/rig/php_fixture.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

// The constructor of this file-level object runs ahead of the tests below, so the transfer library
// is initialised before the first client exists.
struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

// Keeps two kinds of failure apart: result tells how the transfer itself ended, status holds the
// server's reply code. The tests check a 500 through status and a broken transfer through result.
struct Answer {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
};

// A new client for each request, so no connection or reply state carries over from an earlier one.
// The body is taken from the raw response bytes, not from the wxString, because one test compares
// a reply with a zero byte in it.
Answer Get(const std::string& url)
{
    CTransferClient client;
    wxString body;
    Answer answer;
    answer.result = client.GetUrl(BytesToWx(url), body, false);
    answer.status = client.lastReplyCode;
    answer.body = client.GetResponseBytes();
    return answer;
}

class PhpRigScripts : public ::testing::Test {
protected:
    // Each test gets a server and document root of its own. The script files are in place before
    // Start, and a failed assertion here keeps the test body from running.
    void SetUp() override
    {
        php.AddFile("work/ping.php", rig::RigScript("ping.php"));
        php.AddFile("work/config.php", rig::RigScript("config.php"));
        // Served under another name: the tests request encoded.php.
        php.AddFile("work/encoded.php", rig::RigScript("encoded_test.php"));
        php.AddFile("work/tmp/.keep", "");
        ::mkdir((php.DocRoot() + "/work/modetestdir").c_str(), 0755);
        ASSERT_TRUE(php.Start()) << php.ServerOutput();
    }
    std::string Script(const std::string& name) { return php.Url() + "work/" + name; }

    rig::PhpFixture php;
};

}  // namespace

TEST_F(PhpRigScripts, DefaultRepliesSpeakTheProtocol)
{
    EXPECT_EQ("pong", Get(Script("ping.php?cmd=ping")).body);
    EXPECT_EQ("", Get(Script("ping.php?cmd=other")).body);
    // Without the loader the encoded script's answer is no version.
    EXPECT_NE(std::string::npos, Get(Script("encoded.php?cmd=version")).body.find("Fatal error"));

    // These answers depend on the PHP build and its settings, so only their form is checked, "0"
    // or "1".
    const char* flags[] = {"can-write", "can-append", "loaders-loaded", "thread-safe", "cgi", "debug",
                           "test-dl", "safe-mode", "extension-dir-exists", "test-url-open", "test-gzip"};
    for (const char* command : flags) {
        std::string body = Get(Script(std::string("config.php?cmd=") + command)).body;
        EXPECT_TRUE(body == "0" || body == "1") << command << ": [" << body << "]";
    }
    EXPECT_EQ("1", Get(Script("config.php?cmd=can-write")).body);
    // The reply holds two decimal numbers, tested against octal masks: a file mode of 0644 arrives
    // as 420, and 420 & 0400 is 256, so the owner may read. The folder needs the owner's search
    // bit, 0100.
    std::string modes = Get(Script("config.php?cmd=testmode")).body;
    unsigned fileMode = 0, folderMode = 0;
    ASSERT_EQ(2, sscanf(modes.c_str(), "%u:%u", &fileMode, &folderMode)) << modes;
    EXPECT_NE(0u, fileMode & 0400);
    EXPECT_NE(0u, folderMode & 0100);
    EXPECT_EQ(std::string("Linux"), Get(Script("config.php?cmd=e")).body.substr(0, 5));
    EXPECT_FALSE(Get(Script("config.php?cmd=php-version")).body.empty());
    EXPECT_NE(std::string::npos, Get(Script("config.php?cmd=test-unzip")).body.find("UNZIP"));
    Answer unknown = Get(Script("config.php?cmd=no-such-command"));
    EXPECT_EQ(400, unknown.status);
    EXPECT_EQ("UNKNOWN COMMAND", unknown.body);
}

TEST_F(PhpRigScripts, ConfiguredRepliesAndTheQueryLog)
{
    // Replies are set while the server already runs, and are keyed by the command, not by the
    // script that answers it.
    php.SetReply("e", "Linux web1 2.6.9 i686");
    php.SetReply("version", "3.1");
    php.SetReply("ping", "pong\n");
    // The explicit length of 5 keeps the zero byte and the "x" after it; built from the literal
    // alone, the string would end at "8.2".
    php.SetReply("php-version", rig::ScriptReply{std::string("8.2\0x", 5)});
    php.SetReply("test-gzip", rig::ScriptReply{"broken", 500});
    php.SetReply("debug", rig::ScriptReply{"1", 0, true});

    EXPECT_EQ("Linux web1 2.6.9 i686", Get(Script("config.php?cmd=e")).body);
    EXPECT_EQ("3.1", Get(Script("encoded.php?cmd=version")).body);
    EXPECT_EQ("pong\n", Get(Script("ping.php?cmd=ping")).body);
    EXPECT_EQ(std::string("8.2\0x", 5), Get(Script("config.php?cmd=php-version")).body);
    Answer failed = Get(Script("config.php?cmd=test-gzip"));
    EXPECT_EQ(500, failed.status);
    EXPECT_EQ("broken", failed.body);
    EXPECT_NE(CURLE_OK, Get(Script("config.php?cmd=debug")).result);

    // A value escaped as a query value stays one value; the same text unescaped adds parameters.
    Get(Script("config.php?cmd=e&v=a%26cmd%3Dping%09x"));
    Get(Script("config.php?cmd=e&v=a&cmd=ping"));
    std::vector<rig::ScriptQuery> queries = php.ScriptQueries();
    // The log also holds the earlier requests, so the last two are taken from its end. The
    // assertion must stop the test here, since size() - 2 would wrap around on a shorter log.
    ASSERT_GE(queries.size(), 2u);
    const rig::ScriptQuery& escaped = queries[queries.size() - 2];
    EXPECT_EQ("config", escaped.script);
    EXPECT_EQ("cmd=e&v=a%26cmd%3Dping%09x", escaped.raw);
    EXPECT_EQ((std::vector<std::string>{"a&cmd=ping\tx"}), escaped.Values("v"));
    EXPECT_EQ((std::vector<std::string>{"e"}), escaped.Values("cmd"));
    // A repeated parameter keeps all its values in order, whereas PHP's own $_GET would keep only
    // the last.
    EXPECT_EQ((std::vector<std::string>{"e", "ping"}), queries.back().Values("cmd"));
    // One entry is expected, although cmd=ping was sent twice: to ping.php, and as the second cmd
    // of the last config.php query.
    EXPECT_EQ((std::vector<std::string>{"ping"}), php.Commands("ping"));

    php.ClearReplies();
    EXPECT_EQ("pong", Get(Script("ping.php?cmd=ping")).body);
}

TEST_F(PhpRigScripts, CommandFilesAndRouterStatuses)
{
    // A second fixture is needed because the commands folder is an option set before Start, and
    // the shared one is already running.
    rig::PhpFixture withCommands;
    // Beside the document root, not below it, so the command files are not part of the served
    // tree.
    std::string commands = withCommands.DocRoot() + "/../commands";
    ::mkdir(commands.c_str(), 0700);
    rig::WriteFile(commands + "/echo-work.php",
                   "<?php\necho basename($RIG_WORK_DIR) . ':' . $RIG_COMMAND . ':' . $_GET['x'];\n");
    withCommands.options.configCommandsDir = commands;
    withCommands.AddFile("w/config.php", rig::RigScript("config.php"));
    ASSERT_TRUE(withCommands.Start()) << withCommands.ServerOutput();
    // "w" is the folder config.php lies in, "echo-work" the command that picked the file, and "1"
    // the value of x.
    EXPECT_EQ("w:echo-work:1", Get(withCommands.Url() + "w/config.php?cmd=echo-work&x=1").body);
    // Names outside [a-z-] are never looked up as files.
    EXPECT_EQ(400, Get(withCommands.Url() + "w/config.php?cmd=../commands/echo-work").status);

    php.SetPathStatus("/work/", 403);
    // /work/ping.php matches both prefixes; the longer one, set later, has to win.
    php.SetPathStatus("/work/ping", 503);
    EXPECT_EQ(403, Get(Script("config.php?cmd=e")).status);
    EXPECT_EQ(503, Get(Script("ping.php?cmd=ping")).status);
    EXPECT_EQ(200, Get(php.Url() + "__status/200").status);
}

// A port that another server already holds (as when two tests' servers were handed the same free
// port) is not a started server: the fixture waits for php's own word that it listens, and once
// the port is free the same fixture starts there and answers.
TEST(PhpRigStart, APortAnotherServerHoldsIsNotTakenAsStarted)
{
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    // The port stays 0, so bind lets the system choose a free one, and getsockname below reads
    // back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(held, 4));
    ASSERT_EQ(0, ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length));

    rig::PhpFixture php;
    php.options.port = ntohs(address.sin_port);
    php.AddFile("work/ping.php", rig::RigScript("ping.php"));
    EXPECT_FALSE(php.Start()) << php.ServerOutput();
    ::close(held);
    // The same object is started again with its port and files unchanged, so a failed Start must
    // leave the fixture usable.
    ASSERT_TRUE(php.Start()) << php.ServerOutput();
    EXPECT_EQ("pong", Get(php.Url() + "work/ping.php?cmd=ping").body);
}
