// The FTP folder browser's worker pool against a real FTP server (pyftpdlib): five workers that
// connect, list (links tried, links to files and dots removed), make folders and stop; the
// connection ladder on servers that allow only one FTP mode; names that must never reach the
// server; the order of urgent requests; shutting down at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "package/installer_log.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/process.h"
#include "transfer/ftp_browser_pool.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

wxString W(const std::string& bytes) { return BytesToWx(bytes); }
std::string B(const wxString& text) { return WxToBytes(text); }

// One report of one worker's sink.
struct Report {
    std::string what;  // "listing", "created", "error", "connected"
    int worker = 0;
    std::string entries;  // "name:kind" sorted by name, for listings
    std::string text;     // folder name, error text or connection failure text
    int result = 0;
    bool urgent = false;
    bool ok = false;
    FtpBrowseItem item = nullptr;
};

class Recorder {
public:
    void Add(Report report)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(std::move(report));
        }
        changed_.notify_all();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.clear();
    }
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    // Waits (bounded) until `count` reports match.
    bool WaitFor(const std::function<bool(const Report&)>& match, size_t count = 1, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return static_cast<size_t>(std::count_if(reports_.begin(), reports_.end(), match)) >= count;
        });
    }
    std::vector<Report> Matching(const std::function<bool(const Report&)>& match)
    {
        std::vector<Report> out;
        for (const Report& r : Reports())
            if (match(r))
                out.push_back(r);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

class RecordingSink : public FtpBrowseSink {
public:
    RecordingSink(Recorder& recorder, int index) : recorder_(recorder), index_(index) {}

    void OnListing(const std::vector<FtpListEntry>& entries, FtpBrowseItem item) override
    {
        std::vector<std::string> names;
        for (const FtpListEntry& e : entries)
            names.push_back(B(e.name) + ":" + std::to_string(e.kind));
        std::sort(names.begin(), names.end());
        Report r = Make("listing", item);
        for (const std::string& n : names)
            r.entries += (r.entries.empty() ? "" : " ") + n;
        recorder_.Add(r);
    }
    void OnFolderCreated(const wxString& name, FtpBrowseItem item) override
    {
        Report r = Make("created", item);
        r.text = B(name);
        recorder_.Add(r);
    }
    void OnBrowseError(const wxString& text, int result, bool urgent, FtpBrowseItem item) override
    {
        Report r = Make("error", item);
        r.text = B(text);
        r.result = result;
        r.urgent = urgent;
        recorder_.Add(r);
    }
    void OnConnected(bool ok, const wxString& text) override
    {
        Report r = Make("connected", nullptr);
        r.ok = ok;
        r.text = B(text);
        recorder_.Add(r);
    }

private:
    Report Make(const char* what, FtpBrowseItem item)
    {
        Report r;
        r.what = what;
        r.worker = index_;
        r.item = item;
        return r;
    }
    Recorder& recorder_;
    int index_;
};

std::function<bool(const Report&)> Is(const std::string& what, FtpBrowseItem item = nullptr)
{
    return [what, item](const Report& r) { return r.what == what && (item == nullptr || r.item == item); };
}

FtpBrowseItem Item(int n) { return reinterpret_cast<FtpBrowseItem>(static_cast<intptr_t>(n)); }

bool IsDir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A browser session: the server, its folders, an installer log, the pool and its reports.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override { logDir = rig::MakeTempDir("browser-log"); }
    void TearDown() override
    {
        pool.reset();
        rig::RemoveTree(logDir);
    }

    // public_html/shop, "my site", a folder whose name looks escaped, a file, a link to a folder,
    // a link to the file and a dangling link.
    void MakeTree()
    {
        const std::string root = ftp.Root();
        for (const char* folder : {"public_html", "public_html/shop", "my site", "50%41off"})
            ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0) << folder;
        rig::WriteFile(root + "/readme.txt", "hello\n");
        ASSERT_EQ(symlink("public_html", (root + "/www").c_str()), 0);
        ASSERT_EQ(symlink("readme.txt", (root + "/notes").c_str()), 0);
        ASSERT_EQ(symlink("missing", (root + "/dangling").c_str()), 0);
    }

    void MakePool(const std::string& password = std::string())
    {
        ASSERT_TRUE(log.Open(W(logDir + "/installer.log")));
        pool = std::make_unique<CFTPBrowserWorkerPool>(
            [this](int index) { return std::make_unique<RecordingSink>(recorder, index); }, &log, W("127.0.0.1"),
            W(ftp.options.user), W(password.empty() ? ftp.options.password : password), ftp.Port());
    }

    // Starts the main worker and, once it is in, the four others (as the dialog does).
    void ConnectAll()
    {
        pool->CreateWorkers();
        ASSERT_TRUE(pool->StartMainWorker());
        ASSERT_TRUE(recorder.WaitFor(Is("connected")));
        ASSERT_TRUE(recorder.Reports()[0].ok) << recorder.Reports()[0].text;
        pool->StartWorkers();
        ASSERT_TRUE(recorder.WaitFor(Is("connected"), 5));
        for (const Report& r : recorder.Matching(Is("connected")))
            EXPECT_TRUE(r.ok) << "worker " << r.worker << ": " << r.text;
    }

    std::string LogText()
    {
        std::string text;
        log.ReadAllBytes(text);
        return text;
    }

    // Every command the server received, as "CMD arg" lines.
    std::vector<std::string> AllCommands()
    {
        std::vector<std::string> out;
        for (const rig::FtpConnection& c : ftp.Connections())
            for (const std::string& line : c.Lines())
                out.push_back(line);
        return out;
    }

    int CountCommands(const std::string& command)
    {
        int n = 0;
        for (const rig::FtpConnection& c : ftp.Connections())
            n += c.Count(command);
        return n;
    }

    rig::FtpFixture ftp;
    Recorder recorder;
    InstallerLog log;
    std::string logDir;
    std::unique_ptr<CFTPBrowserWorkerPool> pool;
};

} // namespace

TEST_F(BrowserTest, ListsFiltersAndCreatesFoldersWithFiveWorkers)
{
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();
    ConnectAll();
    EXPECT_FALSE(UseActiveFtp.load());  // passive worked at once
    EXPECT_EQ(LogText().find("FTP Browser:"), std::string::npos);

    pool->RequestListing(W("/"), Item(1), true);
    ASSERT_TRUE(recorder.WaitFor(Is("listing", Item(1))));
    // The link to a folder stays (kind 3); the link to a file, the dangling link and the file go.
    EXPECT_EQ(recorder.Matching(Is("listing", Item(1)))[0].entries, "50%41off:1 my site:1 public_html:1 www:3");

    // Several at once, served by whichever workers are free.
    pool->RequestListing(W("/public_html"), Item(2), false);
    pool->RequestListing(W("/www/"), Item(3), false);
    pool->RequestListing(W("/my site"), Item(4), false);
    pool->RequestListing(W("/50%41off"), Item(5), false);
    pool->RequestNewFolder(W("/public_html/shop"), W("new folder"), Item(6), true);
    for (int i = 2; i <= 5; ++i)
        ASSERT_TRUE(recorder.WaitFor(Is("listing", Item(i)))) << i;
    ASSERT_TRUE(recorder.WaitFor(Is("created", Item(6))));
    EXPECT_EQ(recorder.Matching(Is("listing", Item(2)))[0].entries, "shop:1");
    EXPECT_EQ(recorder.Matching(Is("listing", Item(3)))[0].entries, "shop:1");
    EXPECT_EQ(recorder.Matching(Is("listing", Item(4)))[0].entries, "");
    EXPECT_EQ(recorder.Matching(Is("listing", Item(5)))[0].entries, "");
    EXPECT_EQ(recorder.Matching(Is("created", Item(6)))[0].text, "new folder");
    EXPECT_TRUE(IsDir(ftp.Root() + "/public_html/shop/new folder"));
    EXPECT_TRUE(recorder.Matching(Is("error")).empty()) << recorder.Matching(Is("error"))[0].text;

    pool->Shutdown();
    EXPECT_TRUE(ftp.WaitForAllClosed(10000));
    // Five connections, one login each, and the password nowhere in the installer log.
    std::vector<rig::FtpConnection> connections = ftp.Connections();
    EXPECT_EQ(connections.size(), 5u);
    for (const rig::FtpConnection& c : connections)
        EXPECT_EQ(c.Count("USER"), 1) << c.id;
    EXPECT_EQ(LogText().find(ftp.options.password), std::string::npos);
    // The links were tried by changing into them; folders and the listing's file were not.
    std::vector<std::string> commands = AllCommands();
    for (const char* tried : {"CWD /www/", "CWD /notes/", "CWD /dangling/"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), tried), commands.end()) << tried;
    EXPECT_EQ(std::find(commands.begin(), commands.end(), "CWD /readme.txt/"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /50%41off/"), commands.end());
}

TEST_F(BrowserTest, RefusedNamesNeverReachTheServer)
{
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();
    ConnectAll();
    struct Case {
        std::string path;
        std::string name;  // empty: a listing request
        std::string shown;  // what the error text names
    };
    const Case cases[] = {
        {"/", "x\r\nDELE readme.txt", "x??DELE readme.txt"},
        {"/", "..", ".."},
        {"/", ".", "."},
        {"/", "", ""},
        {"/", "a/b", "a/b"},
        {"/", "tab\there", "tab?here"},
        {"/public_html/../..", "", ".."},
        {"public_html", "", "public_html"},
        {"/a\r\nDELE readme.txt", "", "a??DELE readme.txt"},
        {"/public_html//shop", "", ""},
        {std::string("/nul\0x", 6), "new", "nul?x"},
    };
    ftp.ClearLog();
    int n = 100;
    for (const Case& c : cases) {
        if (c.name.empty() && c.path != "/")
            pool->RequestListing(W(c.path), Item(++n), true);
        else
            pool->RequestNewFolder(W(c.path), W(c.name), Item(++n), true);
        ASSERT_TRUE(recorder.WaitFor(Is("error", Item(n)))) << rig::ReadFile(ftp.LogPath());
        const Report r = recorder.Matching(Is("error", Item(n)))[0];
        EXPECT_EQ(r.result, CURLE_URL_MALFORMAT);
        EXPECT_TRUE(r.urgent);
        EXPECT_EQ(r.text, "The folder name \"" + c.shown + "\" cannot be used on the FTP server.\n")
            << PrintableName(c.path) << " " << PrintableName(c.name);
    }
    EXPECT_EQ(CountCommands("MKD"), 0);
    EXPECT_EQ(CountCommands("DELE"), 0);
    EXPECT_EQ(CountCommands("LIST"), 0);
    EXPECT_EQ(rig::ReadFile(ftp.Root() + "/readme.txt"), "hello\n");
    EXPECT_NE(LogText().find("cannot be used on the FTP server"), std::string::npos);
}

TEST_F(BrowserTest, FailedRequestsCarryTheirTexts)
{
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();
    ConnectAll();

    // A folder that cannot be entered: the permission text, logged.
    pool->RequestListing(W("/missing"), Item(1), false);
    ASSERT_TRUE(recorder.WaitFor(Is("error", Item(1))));
    Report r = recorder.Matching(Is("error", Item(1)))[0];
    EXPECT_EQ(r.result, CURLE_REMOTE_ACCESS_DENIED);
    EXPECT_FALSE(r.urgent);
    EXPECT_EQ(r.text, "You do not have permission to access to the folder /missing\n");
    EXPECT_NE(LogText().find("You do not have permission to access to the folder /missing"), std::string::npos);

    // A folder that exists already: the server's own answer, not logged.
    pool->RequestNewFolder(W("/"), W("public_html"), Item(2), true);
    ASSERT_TRUE(recorder.WaitFor(Is("error", Item(2))));
    r = recorder.Matching(Is("error", Item(2)))[0];
    EXPECT_EQ(r.result, CURLE_QUOTE_ERROR);
    const std::string prefix =
        "An error occured while creating a folder.\nThe FTP server returned the following response:\n550 ";
    EXPECT_EQ(r.text.substr(0, prefix.size()), prefix) << r.text;
    EXPECT_EQ(LogText().find("creating a folder"), std::string::npos);

    // A server that now refuses passive data connections: the listing error quotes its reply.
    ftp.options.refusePassive = true;
    ASSERT_TRUE(ftp.Restart());
    pool->RequestListing(W("/public_html"), Item(3), true);
    ASSERT_TRUE(recorder.WaitFor(Is("error", Item(3))));
    r = recorder.Matching(Is("error", Item(3)))[0];
    EXPECT_EQ(r.text, "An error occured while listing a folder.\nThe FTP server returned the following response:\n"
                      "502 Passive mode refused.\r\n");
    EXPECT_NE(LogText().find("An error occured while listing a folder."), std::string::npos);
}

TEST_F(BrowserTest, UrgentRequestsAreServedFirst)
{
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();
    // Queued before the only worker is in, so it finds all four waiting.
    pool->CreateWorkers();
    pool->RequestListing(W("/public_html"), Item(1), false);
    pool->RequestListing(W("/my site"), Item(2), false);
    pool->RequestListing(W("/"), Item(3), true);
    pool->RequestNewFolder(W("/"), W("made"), Item(4), true);
    ASSERT_TRUE(pool->StartMainWorker());
    ASSERT_TRUE(recorder.WaitFor([](const Report& r) { return r.what == "listing" || r.what == "created"; }, 4));
    std::vector<FtpBrowseItem> order;
    for (const Report& r : recorder.Reports())
        if (r.what != "connected")
            order.push_back(r.item);
    EXPECT_EQ(order, (std::vector<FtpBrowseItem>{Item(4), Item(3), Item(1), Item(2)}));
    // The root was listed after "made" was created.
    EXPECT_NE(recorder.Matching(Is("listing", Item(3)))[0].entries.find("made:1"), std::string::npos);
}

TEST_F(BrowserTest, ShutdownAtAnyMomentJoinsEveryWorker)
{
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();

    // Never started: nothing to wait for.
    pool->Shutdown();
    pool->CreateWorkers();
    pool->Shutdown();
    EXPECT_TRUE(recorder.Reports().empty());

    // Right after the start, over and over: no thread outlives Shutdown, and none reports later.
    for (int round = 0; round < 10; ++round) {
        pool->CreateWorkers();
        ASSERT_TRUE(pool->StartMainWorker());
        pool->StartWorkers();
        pool->RequestListing(W("/"), Item(round + 1), true);
        pool->Shutdown();
        const size_t reported = recorder.Reports().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(recorder.Reports().size(), reported) << "round " << round;
    }
    EXPECT_TRUE(ftp.WaitForAllClosed(10000));

    // The dialog's retry: a new round on the same pool connects again and serves requests.
    recorder.Clear();
    ConnectAll();
    pool->RequestListing(W("/public_html"), Item(50), true);
    ASSERT_TRUE(recorder.WaitFor(Is("listing", Item(50))));
    // Destroyed with five idle connected workers.
    pool.reset();
    EXPECT_TRUE(ftp.WaitForAllClosed(10000));
}

TEST_F(BrowserTest, ActiveOnlyServerConnectsOnTheSecondTry)
{
    ftp.options.refusePassive = true;
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();
    ConnectAll();
    EXPECT_TRUE(UseActiveFtp.load());
    const std::string logText = LogText();
    EXPECT_NE(logText.find("FTP Browser: Unable to connect. Firewall problem? Switching mode\n"), std::string::npos);
    EXPECT_EQ(logText.find("Increasing timeout"), std::string::npos);

    pool->RequestListing(W("/"), Item(1), true);
    ASSERT_TRUE(recorder.WaitFor(Is("listing", Item(1))));
    EXPECT_EQ(recorder.Matching(Is("listing", Item(1)))[0].entries, "50%41off:1 my site:1 public_html:1 www:3");
    pool->Shutdown();
    // Passive was asked for once (the ladder's first try); every listing after it went active.
    const std::vector<rig::FtpConnection> connections = ftp.Connections();
    int passive = 0;
    int active = 0;
    int listings = 0;
    for (const rig::FtpConnection& c : connections) {
        passive += c.Count("EPSV") + c.Count("PASV");
        active += c.Count("EPRT") + c.Count("PORT");
        listings += c.Count("LIST");
    }
    EXPECT_GE(passive, 1);
    EXPECT_EQ(listings, 2);  // the ladder's second try and the root listing
    EXPECT_EQ(active, listings);
    EXPECT_EQ(connections.front().Count("EPSV") + connections.front().Count("PASV"), passive);
}

TEST_F(BrowserTest, RefusedLoginEndsTheLadderAtOnce)
{
    ASSERT_TRUE(ftp.Start());
    MakePool("wrong password");
    pool->CreateWorkers();
    ASSERT_TRUE(pool->StartMainWorker());
    ASSERT_TRUE(recorder.WaitFor(Is("connected")));
    const Report r = recorder.Reports()[0];
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.worker, CFTPBrowserWorker::kMainIndex);
    EXPECT_EQ(r.text, B(FtpErrorText(CURLE_LOGIN_DENIED)));
    pool->Shutdown();
    EXPECT_EQ(CountCommands("PASS"), 1);
    EXPECT_EQ(LogText().find("Switching mode"), std::string::npos);
}

TEST_F(BrowserTest, PassiveOnlyServerConnectsOnTheFirstTry)
{
    ftp.options.refuseActive = true;
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();
    SetActiveFtpMode(true);  // as a saved target in active mode would leave it
    ConnectAll();
    EXPECT_FALSE(UseActiveFtp.load());
    EXPECT_EQ(LogText().find("FTP Browser:"), std::string::npos);
    pool->RequestListing(W("/public_html"), Item(1), true);
    ASSERT_TRUE(recorder.WaitFor(Is("listing", Item(1))));
    EXPECT_EQ(recorder.Matching(Is("listing", Item(1)))[0].entries, "shop:1");
    pool->Shutdown();
    EXPECT_EQ(CountCommands("PORT") + CountCommands("EPRT"), 0);
    EXPECT_EQ(CountCommands("LIST"), 2);
}

TEST_F(BrowserTest, NeitherModeEndsAfterFourTriesWithTheServersAnswer)
{
    ftp.options.refusePassive = true;
    ftp.options.refuseActive = true;
    ASSERT_TRUE(ftp.Start());
    MakePool();
    pool->CreateWorkers();
    ASSERT_TRUE(pool->StartMainWorker());
    ASSERT_TRUE(recorder.WaitFor(Is("connected")));
    const Report r = recorder.Reports()[0];
    EXPECT_FALSE(r.ok);
    // No text of its own for this result: the library's words and the server's last reply.
    EXPECT_NE(r.text.find("502 "), std::string::npos) << r.text;
    EXPECT_GT(r.text.find("502 "), 1u) << r.text;
    pool->Shutdown();
    const std::string logText = LogText();
    size_t at = 0;
    for (const char* line : {"FTP Browser: Unable to connect. Firewall problem? Switching mode\n",
                             "FTP Browser: Unable to connect. Increasing timeout, switching mode\n",
                             "FTP Browser: Switching mode again, last try.\n",
                             "FTP Browser: Unable to connect in either active or passive mode.\n"}) {
        at = logText.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
    EXPECT_EQ(CountCommands("LIST"), 0);
    EXPECT_TRUE(UseActiveFtp.load());  // the last try's mode
    // Passive, active, passive, active (the library may try both commands of a mode).
    std::vector<std::string> modes;
    for (const rig::FtpConnection& c : ftp.Connections()) {
        for (const rig::FtpCommand& command : c.commands) {
            std::string mode;
            if (command.command == "EPSV" || command.command == "PASV")
                mode = "passive";
            else if (command.command == "EPRT" || command.command == "PORT")
                mode = "active";
            if (!mode.empty() && (modes.empty() || modes.back() != mode))
                modes.push_back(mode);
        }
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"passive", "active", "passive", "active"}));
}

TEST_F(BrowserTest, SlowServerConnectsOnTheThirdTry)
{
    // Every reply after 1.5 s: the login alone (greeting, USER, PASS, PWD) outlasts the first
    // tries' 5-second connection limit but not the later 15 seconds.
    ftp.options.delayMs = 1500;
    ASSERT_TRUE(ftp.Start());
    MakeTree();
    MakePool();
    pool->CreateWorkers();
    ASSERT_TRUE(pool->StartMainWorker());
    ASSERT_TRUE(recorder.WaitFor(Is("connected"), 1, 120000));
    EXPECT_TRUE(recorder.Reports()[0].ok) << recorder.Reports()[0].text;
    EXPECT_FALSE(UseActiveFtp.load());
    const std::string logText = LogText();
    EXPECT_NE(logText.find("Increasing timeout, switching mode"), std::string::npos);
    EXPECT_EQ(logText.find("Switching mode again"), std::string::npos);
    pool->Shutdown();
}
