// Start-up of the driver: the real driver started by the launcher, its three start-up messages
// answered from outside with xdotool, and the order of the launcher's release; then the same
// messages in process, where their texts and the semaphore at the moment of showing are checked.
#include "package/text_bytes.h"
#include "tests/rig/agent_connection.h"
#include "tests/rig/process.h"
#include "tests/windows/window_support.h"
#include "tools/packer/installation_writer.h"
#include "tools/packer/item_file_writer.h"
#include "tools/packer/package_builder.h"
#include "ui/app/installer_app.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <dirent.h>
#include <memory>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

namespace {

// This is a ceiling and not a pause: WaitForWindow returns at the first match, so a high value
// costs time only when the window never comes.
const int kWindowWaitMs = 30000;

// Builds the name as a slash, the tag, the process id and a counter shared by all tags, so neither
// a second run in this process nor a parallel test process meets the same semaphore. In process
// 4321 the first call with "run" gives "/startup_test_run_4321_1". The leading slash is the form
// POSIX asks for in a semaphore name.
std::string UniqueName(const std::string& tag)
{
    static int counter = 0;
    return "/startup_test_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// True once a visible window whose title matches titleRegex exists; false after timeoutMs.
bool WaitForWindow(const std::string& titleRegex, int timeoutMs)
{
    // The steady clock keeps the deadline right when the system time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // xdotool's search exits with 0 only when some window matched. The title is a regular
        // expression, so callers anchor it with ^ and $; a bare "Setup" would also match a title
        // such as "Web App Setup".
        if (rig::RunCommand({"xdotool", "search", "--onlyvisible", "--name", titleRegex}, 5000, "/dev/null") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Focuses the window and presses Return, which answers the message box's OK.
bool AnswerWindow(const std::string& titleRegex)
{
    // The title reaches the script as $1 ("answer" fills $0), so the shell never parses its ^ and
    // $. The -n test is needed because the pipeline's status is that of head, which is 0 even when
    // no window was found. The short sleep lets the focus change settle before the key goes out.
    return rig::RunCommand({"bash", "-c",
                            "w=$(xdotool search --onlyvisible --name \"$1\" | head -1) && [ -n \"$w\" ] && "
                            "xdotool windowfocus \"$w\" && sleep 0.2 && xdotool key Return",
                            "answer", titleRegex},
                           10000, "/dev/null") == 0;
}

// Drives the real launcher and driver as child processes. A test writes a setup file, calls Start,
// watches windows and the launcher's log from outside, answers the message or cancels the wizard,
// and then calls Finish for the status.
class DriverRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = rig::MakeTempDir("startup");
        // A copy of the driver in a private folder: the item file goes beside it, and the
        // installer log into the folder above it.
        driverFolder_ = folder_ + "/bin";
        driver_ = driverFolder_ + "/driver";
        ASSERT_EQ(rig::RunCommand({"mkdir", "-p", driverFolder_}, 10000), 0);
        // The driver with its test agent, so that a run that reaches the wizard can end it.
        ASSERT_EQ(rig::RunCommand({"cp", DRIVER_AGENT_BIN, driver_}, 10000), 0);
        // GoogleTest builds a new fixture object for each test, so sessions_ is 1 here each time
        // and tests of one process share the same path. That works because they run one after
        // another and TearDown removes the socket.
        socket_ = "/tmp/startup-agent-" + std::to_string(getpid()) + "-" + std::to_string(++sessions_) + ".sock";
    }
    void TearDown() override
    {
        // The socket lies in /tmp, outside folder_, so removing the tree would leave it behind.
        unlink(socket_.c_str());
        rig::RemoveTree(folder_);
    }

    // Writes a complete setup file and returns its path. A non-empty rawSectionA takes the place
    // of the item file. The path is the same on each call, so a second call in one test replaces
    // the first file. The write is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::string WriteSoundInstallation(const std::string& item, const std::string& rawSectionA = std::string())
    {
        packer::InstallationWriter writer;
        writer.SetPseudoRandomStub(500);
        if (rawSectionA.empty())
            writer.SetItemFile(item);
        else
            writer.SetRawSectionA(rawSectionA);
        writer.SetPayload("payload");
        writer.SetLocaleArchive("locale");
        std::string path = folder_ + "/setup.bin";
        EXPECT_TRUE(writer.Write(path));
        return path;
    }

    // Starts the launcher and returns while it still runs, so each call needs a Finish before the
    // next one. The new log per run matters to Released and Log: with a shared file, the release
    // noted by an earlier run would count for the current one.
    void Start(const std::vector<std::string>& launcherArgs)
    {
        log_ = folder_ + "/launcher-" + std::to_string(++runs_) + ".log"; // one log per run
        std::vector<std::string> argv{LAUNCHER_BIN};
        argv.insert(argv.end(), launcherArgs.begin(), launcherArgs.end());
        // Each run gets a semaphore name of its own, while the agent socket, the configuration
        // folder and the temporary folder stay the same for the whole test.
        ASSERT_TRUE(launcher_.Start(argv,
                                    {"DRIVER_SEMAPHORE_NAME=" + UniqueName("run"), "DRIVER_AGENT_SOCKET=" + socket_,
                                     "DRIVER_CONFIG_HOME=" + folder_ + "/config", "TMPDIR=" + folder_},
                                    log_));
    }

    // Ends the wizard of the running driver as a user would (Cancel, Yes).
    bool CancelTheWizard()
    {
        // Works only for a run that gets as far as the wizard; the socket is the one Start handed
        // over in DRIVER_AGENT_SOCKET.
        rig::AgentConnection agent;
        if (!agent.Connect(socket_, 20000))
            return false;
        return rig::CancelWizard(agent);
    }

    // Reads the file afresh on each call, so a wait can poll it while the launcher is still
    // writing.
    std::string Log() { return rig::ReadFile(log_); }
    // Every installer log written into the folder above the driver's, joined.
    std::string InstallerLogs()
    {
        std::string text;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder_.c_str()), closedir);
        // A folder that cannot be opened gives an empty text instead of a crash. The rfind with
        // position 0 is a test for the prefix. Logs of earlier runs in the same test are included
        // as long as their files remain.
        for (dirent* e = dir ? readdir(dir.get()) : nullptr; e != nullptr; e = readdir(dir.get()))
            if (std::string(e->d_name).rfind("KorvaneInstallerLog_", 0) == 0)
                text += rig::ReadFile(folder_ + "/" + e->d_name);
        return text;
    }
    // Looks for the line with the time, which can be polled while a message is open. The
    // "semaphore-released=yes" or "=no" entry is a different one, and the tests read it after
    // Finish.
    bool Released() { return Log().find("semaphore-released-ms=") != std::string::npos; }

    // Runs the driver on setup to the corrupt-installer message: the launcher is released only
    // after it was answered, and the run ends with status 1.
    void RunToCorruptMessage(const std::string& setup)
    {
        // Four entries, counting the driver itself, are an accepted command line, so the run gets
        // past the argument check and on to reading the setup file.
        Start({driver_, setup, "1", "0"});
        ASSERT_TRUE(WaitForWindow("^Setup$", kWindowWaitMs)) << Log();
        // Gives a release that came too early time to reach the log; without the pause the check
        // below could pass merely by looking too soon.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(Released()) << "not released while the message is open\n" << Log();
        ASSERT_TRUE(AnswerWindow("^Setup$"));
        EXPECT_EQ(Finish(), 1) << Log();
        EXPECT_NE(Log().find("semaphore-released=yes"), std::string::npos) << Log();
    }

    // The launcher's status, with the driver bounded in time.
    int Finish()
    {
        // A result of -1 means there is no exit status to report. The launcher is then stopped,
        // and the -1 goes back to the caller, whose comparison with 0 or 1 fails.
        int status = launcher_.Wait(20000);
        if (status == -1)
            launcher_.Stop();
        return status;
    }

    std::string folder_;
    std::string driverFolder_;
    std::string driver_;
    std::string log_;
    std::string socket_;
    int runs_ = 0;
    int sessions_ = 0;
    rig::ChildProcess launcher_;
};

} // namespace

TEST_F(DriverRun, WrongArgumentCountShowsItsMessageAndNeverReleasesTheLauncher)
{
    std::string setup = WriteSoundInstallation("item");
    // Entry counts of 1, 2, 3, 5 and 7 are refused. The gaps at 4 and 6 are the accepted counts,
    // which SoundInstallerUnpacksTheItemFileBesideTheDriverAndReleasesTheLauncher covers.
    const std::vector<std::vector<std::string>> commandLines = {
        {driver_},
        {driver_, setup},
        {driver_, setup, "1"},
        {driver_, setup, "1", "0", "x"},
        {driver_, setup, "1", "0", "x", "preset", "extra"},
    };
    for (const auto& commandLine : commandLines) {
        std::vector<std::string> args{"--exact"};
        args.insert(args.end(), commandLine.begin(), commandLine.end());
        Start(args);
        ASSERT_TRUE(WaitForWindow("^Setup$", kWindowWaitMs)) << commandLine.size() << " entries\n" << Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(Released()) << commandLine.size() << " entries";
        ASSERT_TRUE(AnswerWindow("^Setup$"));
        EXPECT_EQ(Finish(), 1) << Log();
        EXPECT_NE(Log().find("semaphore-released=no"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("korvane_installer_packager_unpack_tmp"), std::string::npos);
    }
}

TEST_F(DriverRun, MissingInstallationFileReleasesTheLauncherBeforeItsMessage)
{
    Start({driver_, folder_ + "/no-such-setup.bin", "1", "0"});
    // The order of the next steps carries the proof: the release is seen, the window is found once
    // more, and only then is it answered, so the answer cannot have caused the release.
    ASSERT_TRUE(WaitForWindow("^Korvane Package Wendrel$", kWindowWaitMs)) << Log();
    // The launcher tells the release as it sees it; the message is still open then.
    EXPECT_TRUE(rig::WaitUntil([&] { return Released(); }, 20000)) << "released while the message is still open\n"
                                                                    << Log();
    EXPECT_TRUE(WaitForWindow("^Korvane Package Wendrel$", 5000)) << "the message is still open";
    ASSERT_TRUE(AnswerWindow("^Korvane Package Wendrel$"));
    EXPECT_EQ(Finish(), 1) << Log();
}

TEST_F(DriverRun, CorruptInstallerReleasesTheLauncherAfterItsMessage)
{
    // Two shapes of damage: 9 bytes, and 64 bytes that are all 0xFF, so the second file has some
    // length but no sensible content.
    for (const std::string& bytes : {std::string("too short"), std::string(64, '\xff')}) {
        rig::WriteFile(folder_ + "/corrupt.bin", bytes);
        RunToCorruptMessage(folder_ + "/corrupt.bin");
        // A failed ASSERT inside RunToCorruptMessage leaves only that helper. Without this check
        // the loop would start the next run on top of a broken one.
        if (HasFatalFailure())
            return;
    }
}

// A damaged package item file is a corrupt installer: the same message and release as a damaged
// trailer, and nothing of the package is used (no localized files, no package loaded).
TEST_F(DriverRun, DamagedItemFileIsACorruptInstaller)
{
    using packer::ItemFileNode;
    using packer::ItemFileWriter;
    // When rawSectionA is filled it is written in place of itemFile, so a case sets one of the two
    // and leaves the other empty.
    struct Case { const char* what; std::string itemFile; std::string rawSectionA; };
    std::vector<Case> cases;
    {
        ItemFileWriter w;
        w.Add(ItemFileNode::Text(1000, "Shop"));
        // The index claims 2147483647 top nodes while only one was added.
        w.SetTopCountOverride(0x7FFFFFFF);
        cases.push_back({"node count beyond the index", w.Build(), ""});
    }
    {
        ItemFileWriter w;
        ItemFileNode name = ItemFileNode::Text(1000, "Shop");
        // The stated length is 1000000 for a text of four characters.
        name.textLengthOverride = 1000000;
        w.Add(name);
        cases.push_back({"text length beyond the index", w.Build(), ""});
    }
    {
        ItemFileWriter w;
        ItemFileNode deep = ItemFileNode::Text(0, "bottom");
        // Each round wraps the previous node in one more list, so the text ends up under 100
        // lists. Only the outermost gets the id 1031, set after the loop; the inner ones keep 0.
        for (int level = 0; level < 100; ++level)
            deep = ItemFileNode::List(0).Add(deep);
        deep.id = 1031;
        w.Add(ItemFileNode::Text(1000, "Shop"));
        w.Add(deep);
        cases.push_back({"nesting beyond the cap", w.Build(), ""});
    }
    {
        ItemFileWriter w;
        w.Add(ItemFileNode::Text(1000, "Shop"));
        // 4u << 20 is 4194304 bytes of one letter, which compress to very little, against a stated
        // size of 100.
        ItemFileNode bomb = ItemFileNode::BlobZlib(1015, std::string(4u << 20, 'x'));
        bomb.blobUnpackedSizeOverride = 100;  // inflates to far more than it says
        w.Add(bomb);
        cases.push_back({"blob inflating past its stated size", w.Build(), ""});
    }
    cases.push_back({"section A not a zlib stream", "", "no zlib here"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        packer::PackageBuilder builder;
        // Gives the package something to unpack; without a localized file the missing locale-files
        // folder checked below would prove nothing.
        builder.AddLocalizedFile("en", "readme.txt", "Read me");
        packer::InstallationWriter writer = builder.MakeWriter();
        if (c.rawSectionA.empty())
            writer.SetItemFile(c.itemFile);
        else
            writer.SetRawSectionA(c.rawSectionA);
        std::string setup = folder_ + "/damaged.bin";
        ASSERT_TRUE(writer.Write(setup));
        RunToCorruptMessage(setup);
        if (HasFatalFailure())
            return;
        std::string logs = InstallerLogs();
        EXPECT_NE(logs.find("The package item file is damaged"), std::string::npos) << logs;
        EXPECT_EQ(logs.find("Package name:"), std::string::npos) << logs;
        // access returns 0 when the path exists, so any other result means that the folder was not
        // made.
        EXPECT_NE(access((driverFolder_ + "/locale-files").c_str(), F_OK), 0) << "nothing of the package is used";
        // Clears the folder if a case did leave it, so that one failure does not make the
        // following cases fail too.
        rig::RunCommand({"rm", "-rf", driverFolder_ + "/locale-files"}, 10000);
    }
}

// An item file that cannot be written whole is a corrupt installer too: without it the package
// would load empty (no folder name) and an install would write straight into the chosen folder.
TEST_F(DriverRun, ItemFileThatCannotBeWrittenIsACorruptInstaller)
{
    // The setup file itself is sound here; what stops the driver is the state of its folder, which
    // each case arranges.
    packer::PackageBuilder builder;
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    const std::string setup = folder_ + "/sound.bin";
    ASSERT_TRUE(builder.MakeWriter().Write(setup));
    const std::string itemFile = driverFolder_ + "/korvane_installer_packager_unpack_tmp";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    // A folder with the item file's name cannot be opened for writing as a file. Mode 0555 takes
    // away the write permission needed to create a new file in the driver's folder; the installer
    // log is not affected, as it goes into the folder above.
    const std::vector<Case> cases = {
        {"a folder in the way", [&] { ASSERT_EQ(mkdir(itemFile.c_str(), 0755), 0); },
         [&] { rmdir(itemFile.c_str()); }},
        {"the driver folder not writable", [&] { ASSERT_EQ(chmod(driverFolder_.c_str(), 0555), 0); },
         [&] { chmod(driverFolder_.c_str(), 0755); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "the driver folder not writable" && geteuid() == 0)
            continue;  // root writes anyway
        // Without this the log of the first case would still be there and satisfy the text check
        // of the second. The command runs through bash because the * needs a shell to expand it.
        rig::RunCommand({"bash", "-c", "rm -f \"$1\"/KorvaneInstallerLog_*", "clear", folder_}, 10000);
        c.arrange();
        RunToCorruptMessage(setup);
        // Must come before the early return: a driver folder left at 0555 would keep TearDown from
        // deleting what is in it.
        c.undo();
        if (HasFatalFailure())
            return;
        const std::string logs = InstallerLogs();
        EXPECT_NE(logs.find("Unable to unpack the package item file: the item file"), std::string::npos) << logs;
        EXPECT_EQ(logs.find("Package name:"), std::string::npos) << logs;
        EXPECT_NE(access((driverFolder_ + "/locale-files").c_str(), F_OK), 0) << "nothing of the package is used";
    }
}

TEST_F(DriverRun, SoundInstallerUnpacksTheItemFileBesideTheDriverAndReleasesTheLauncher)
{
    std::string text(30000, '\0');
    // Gives byte values from 0 to 250, repeating after 251 places: place 0 holds 0, place 1 holds
    // 7 and place 36 holds 1 (252 % 251). The text so contains zero bytes and bytes above 127, and
    // a copy that ended at a zero or converted characters would differ in the comparison below.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7 % 251);
    packer::ItemFileWriter items;
    items.Add(packer::ItemFileNode::Text(1000, text));
    std::string item = items.Build();
    std::string setup = WriteSoundInstallation(item);
    // The count runs from the driver's path onward and leaves out "--exact". With 6, the two extra
    // entries are a filler and the path of a preset file that this test does not create.
    for (size_t entries : {4, 6}) {
        std::vector<std::string> args{"--exact", driver_, setup, "1", "0"};
        if (entries == 6) {
            args.push_back("ignored");
            args.push_back(folder_ + "/preset.txt");
        }
        Start(args);
        // The wizard has to be ended first, as the run would otherwise stay open until Finish
        // gives up on it.
        EXPECT_TRUE(CancelTheWizard()) << Log();
        EXPECT_EQ(Finish(), 0) << Log();
        EXPECT_NE(Log().find("semaphore-released=yes"), std::string::npos) << Log();
        EXPECT_EQ(rig::ReadFile(driverFolder_ + "/korvane_installer_packager_unpack_tmp"), item);
        // Removed so that the second pass shows the driver writing the file again and not the one
        // left by the first.
        unlink((driverFolder_ + "/korvane_installer_packager_unpack_tmp").c_str());
    }
}

namespace {

// Checks a start-up message box and notes whether the launcher was released when it showed.
class ExpectStartupMessage : public wxExpectModalBase<wxMessageDialog> {
public:
    ExpectStartupMessage(const wxString& message, const wxString& caption, long icon, sem_t* semaphore,
                         int* semaphoreValue)
        : m_message(message), m_caption(caption), m_icon(icon), m_semaphore(semaphore), m_value(semaphoreValue)
    {
    }

protected:
    // wxWidgets calls this in place of showing the box, so nothing waits for a user. The semaphore
    // is read here because this is the one moment that lies after any release before the message
    // and before any release that follows it. Returning wxID_OK lets start-up continue as if OK
    // had been pressed.
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), m_message);
        EXPECT_EQ(dialog->GetTitle(), m_caption);
        long style = dialog->GetMessageDialogStyle();
        // The style also holds button and other flags; the mask leaves only the icon bits for the
        // comparison.
        EXPECT_EQ(style & wxICON_MASK, m_icon);
        EXPECT_TRUE(style & wxOK);
        sem_getvalue(m_semaphore, m_value);
        return wxID_OK;
    }

private:
    wxString m_message;
    wxString m_caption;
    long m_icon;
    sem_t* m_semaphore;
    // Points to a variable of the test, which outlives this object and is read once the dialog
    // macro has finished.
    int* m_value;
};

// Here the test process stands in for the launcher: it owns the semaphore that start-up posts to.
// The count begins at 0 and nobody waits on it, so its value is the number of releases so far.
class InProcessStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = rig::MakeTempDir("inprocess");
        name_ = UniqueName("inproc");
        setenv("DRIVER_SEMAPHORE_NAME", name_.c_str(), 1);
        // With O_EXCL the call fails if the name already exists, so a count left by another run
        // cannot be picked up.
        semaphore_ = sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
        ASSERT_NE(semaphore_, SEM_FAILED);
    }
    void TearDown() override
    {
        sem_close(semaphore_);
        // Closing only drops this process's handle; the name and its count would stay in the
        // system without the unlink.
        sem_unlink(name_.c_str());
        unsetenv("DRIVER_SEMAPHORE_NAME");
        rig::RemoveTree(folder_);
    }

    // Runs start-up in this process on the given command line.
    bool RunOnInit(const std::vector<std::string>& entries)
    {
        // The pointers lead into the caller's strings, so argv and entries must stay alive until
        // OnInit has returned. The closing null follows the argv convention and is not part of the
        // count passed on.
        std::vector<char*> argv;
        for (const std::string& entry : entries)
            argv.push_back(const_cast<char*>(entry.c_str()));
        argv.push_back(nullptr);
        StoreCommandLine(static_cast<int>(entries.size()), argv.data());
        return wxGetApp().OnInit();
    }

    int Value()
    {
        // Stays at -1 if the read fails, a value that none of the checks expects.
        int value = -1;
        sem_getvalue(semaphore_, &value);
        return value;
    }

    std::string folder_;
    std::string name_;
    sem_t* semaphore_ = SEM_FAILED;
};

} // namespace

// All three start-ups share one semaphore, so the expected values build on each other: 0 after the
// wrong argument count, 1 from before the missing-file message, and 2 only after the
// corrupt-installer message. Changing the order of the blocks changes the numbers.
TEST_F(InProcessStartup, MessagesCarryTheirTextsAndReleaseInTheirOrder)
{
    const std::string driver = folder_ + "/driver";
    int valueAtMessage = -1;

    wxTEST_DIALOG(EXPECT_FALSE(RunOnInit({driver, "setup.bin"})),
                  ExpectStartupMessage("Please specify the correct startup parameters, and retry.", "Setup",
                                       wxICON_EXCLAMATION, semaphore_, &valueAtMessage));
    EXPECT_EQ(valueAtMessage, 0);
    EXPECT_EQ(Value(), 0);

    // The missing path is shown as its bytes say (UTF-8 here).
    const std::string missing = folder_ + "/caf\xc3\xa9-setup.bin";
    // The bytes C3 A9 are one accented letter in UTF-8. The expected text goes through DisplayText
    // too, as a plain conversion could depend on the locale.
    wxTEST_DIALOG(EXPECT_FALSE(RunOnInit({driver, missing, "1", "0"})),
                  ExpectStartupMessage("Installation file not found at:\n" + DisplayText(missing),
                                       "Korvane Package Wendrel", wxICON_INFORMATION, semaphore_, &valueAtMessage));
    EXPECT_EQ(valueAtMessage, 1) << "released before the message";
    EXPECT_EQ(Value(), 1);

    rig::WriteFile(folder_ + "/corrupt.bin", "short");
    wxTEST_DIALOG(EXPECT_FALSE(RunOnInit({driver, folder_ + "/corrupt.bin", "1", "0"})),
                  ExpectStartupMessage("This installer appears to be corrupt.\n\nPlease contact the provider of this "
                                       "product\nto obtain a new copy.\n",
                                       "Setup", wxICON_EXCLAMATION, semaphore_, &valueAtMessage));
    EXPECT_EQ(valueAtMessage, 1) << "not yet released while the message shows";
    EXPECT_EQ(Value(), 2) << "released once, after the message";
}

TEST_F(InProcessStartup, CrashMessageLeavesTheLauncherAlone)
{
    int valueAtMessage = -1;
    // The handler is called directly, with no exception thrown, so this covers the message and the
    // untouched semaphore and not the way an exception gets there.
    wxTEST_DIALOG(wxGetApp().OnUnhandledException(),
                  ExpectStartupMessage("This installer has encountered a problem and must close.\n\nPlease contact "
                                       "the provider of this installer, quoting your\nmachine specification and "
                                       "operating system.",
                                       "Setup", wxICON_HAND, semaphore_, &valueAtMessage));
    EXPECT_EQ(valueAtMessage, 0);
    EXPECT_EQ(Value(), 0);
}

int main(int argc, char** argv) { return wintest::RunWindowTests(argc, argv, UseStderrLog); }
