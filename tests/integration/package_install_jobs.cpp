// Jobs 0 and 1 as the windows start them: an installer context on a packed installation
// executable, the registered job bodies, the install worker's dispatch and its reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <wx/init.h>

#include "engine/context/installer_context.h"
#include "engine/context/locale_setup.h"
#include "engine/jobs/package_job_env.h"
#include "engine/threads/install_thread.h"
#include "engine/threads/install_thread_list.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "tests/integration/payload_fixture.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/job_sink.h"
#include "tests/rig/remote_rig.h"
#include "tools/packer/mo_writer.h"
#include "tools/packer/package_builder.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

// The constructor of this namespace-scope object runs InitTransferLibrary during static
// initialization, so the library is ready before a test body creates a context.
struct LibraryInit {
    LibraryInit() { InitTransferLibrary(); }
} libraryInit;

struct Calls : InstallProgressSink {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    void Add(const std::string& call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(call);
        }
        changed.notify_all();
    }
    bool OnStep(int code) override
    {
        Add("step " + std::to_string(code));
        return true;
    }
    bool OnProgress(int, long long, long long, long long, long long, long long, const wxString&, int, int) override
    {
        return true;
    }
    bool OnFinished(int code, const wxString&) override
    {
        Add("finished " + std::to_string(code));
        return true;
    }
    void OnError(int code, const wxString& text, bool, bool, int) override
    {
        Add("error " + std::to_string(code) + " " + WxToBytes(text));
    }
    // Waits for a call that starts with one of the prefixes.
    bool WaitFor(const std::vector<std::string>& prefixes, int milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
            for (const std::string& call : calls)
                for (const std::string& prefix : prefixes)
                    if (call.rfind(prefix, 0) == 0)
                        return true;
            return false;
        });
    }
    std::vector<std::string> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Owns everything one installation needs. The context receives raw pointers to package, file and
// calls, so these must outlive it. As calls is declared last it would be destroyed first, which is
// why the destructor resets the context by hand.
struct JobsRig {
    std::string dir = rig::MakeTempDir("install-jobs");
    std::string driverDir = dir + "/driver";
    std::string program = driverDir + "/installer-driver";
    std::string exe = dir + "/setup.bin";
    std::unique_ptr<CInstallationFile> file;
    std::unique_ptr<CPackageInfo> package;
    std::unique_ptr<CInstallerContext> context;
    Calls calls;

    JobsRig() { ::mkdir(driverDir.c_str(), 0700); }
    ~JobsRig()
    {
        // The context is still null if Make was never reached. Otherwise its threads are stopped
        // first, since they may still report to calls or use files below dir.
        if (context)
            context->StopAllThreads();
        context.reset();
        rig::RemoveTree(dir);
    }

    CInstallerContext& Make(const packer::PackageBuilder& builder)
    {
        // Make returns a reference, so it cannot use ASSERT_TRUE, which needs a void function. A
        // failed write or trailer read is recorded and the function carries on.
        std::string why;
        EXPECT_TRUE(builder.Write(exe, &why)) << why;
        // Assigned through the returned reference, so the path outlives this rig until the next
        // Make replaces it. It is set before the context is constructed.
        GetBasePath() = program;
        file = std::make_unique<CInstallationFile>(exe);
        EXPECT_TRUE(file->ReadTrailer());
        package = std::make_unique<CPackageInfo>();
        context = std::make_unique<CInstallerContext>(package.get(), file.get(), program.c_str(), exe.c_str(),
                                                      wxString("1"), wxString("2"), wxString());
        context->SetProgressSink(&calls);
        return *context;
    }
};

// Builds the package the tests share. A trailing "/" in an item's name marks a folder, so names
// must not be empty. The default folder "shop" is the root under which the tests later expect the
// tree.
packer::PackageBuilder AppPackage(packer::PayloadFormat format)
{
    packer::PackageBuilder builder;
    builder.fields.defaultFolderName = "shop";
    builder.payloadFormat = format;
    for (const payload::Item& item : payload::AppTree(6)) {
        if (item.name.back() == '/')
            builder.AddPayloadFolder(item.name, item.mode);
        else
            builder.AddPayloadFile(item.name, item.data, item.mode);
    }
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

// A remote install into the server's root, on a server that takes SITE chmod and overwrites.
void AimAt(CInstallerContext& context, const rig::FtpFixture& ftp)
{
    context.SetRemote(true);
    context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(ftp.options.user), BytesToWx(ftp.options.password));
    context.SetFtpPort(ftp.Port());
    // Changes a copy and writes it back, so capabilities other than these two keep the values the
    // context had.
    ServerCaps caps = context.GetServerCaps();
    caps.chmodWorks = true;
    caps.overwriteWorks = true;
    context.SetServerCaps(caps);
    // These two setters take no context, so the modes are not tied to the one being aimed.
    SetServerFileMode(wxT("644"));
    SetServerFolderMode(wxT("755"));
}

TEST(PackageInstallJobs, LocalInstallThroughTheContext)
{
    for (auto format : {packer::PayloadFormat::Zip, packer::PayloadFormat::TarGz}) {
        JobsRig rig;
        CInstallerContext& context = rig.Make(AppPackage(format));
        const std::string dest = rig.dir + "/www";
        ::mkdir(dest.c_str(), 0755);
        context.SetRemote(false);
        context.SetLocalDir(BytesToWx(dest));
        ASSERT_TRUE(context.StartLocalInstall());
        // Waiting for "error" as well ends a failed run at once instead of after 60 seconds. The
        // exact comparison below then shows what was reported.
        ASSERT_TRUE(rig.calls.WaitFor({"finished 2", "error"}, 60000));
        context.StopAllThreads();
        EXPECT_EQ((std::vector<std::string>{"step 2", "finished 2"}), rig.calls.Snapshot());
        EXPECT_EQ(payload::ExpectedTree(payload::AppTree(6), "shop"), payload::TreeBelow(dest));
    }
}

// The folder typed again with a "/" at its end is the same folder: the rerun asks nothing and its
// journal still knows every file of the first run.
TEST(PackageInstallJobs, LocalRerunIntoTheSameFolderWrittenAnotherWayAsksNothing)
{
    // Counts the questions and answers no. The counter is atomic because the question may be asked
    // from a job's thread.
    struct CountingQuestion : SettingsChangedQuestion {
        std::atomic<int> asked{0};
        bool AskDeleteEarlierFiles(const wxString&, const wxString&) override
        {
            ++asked;
            return false;
        }
    } question;
    // The registered pointer refers to a local object, so it is taken back before the test ends.
    // The object is declared before rig and so outlives the context that may ask it.
    SetSettingsChangedQuestion(&question);
    JobsRig rig;
    CInstallerContext& context = rig.Make(AppPackage(packer::PayloadFormat::Zip));
    const std::string dest = rig.dir + "/www";
    ::mkdir(dest.c_str(), 0755);
    context.SetRemote(false);
    // One context serves all three runs, so its log carries over from run to run. The third
    // spelling doubles the slash inside the path as well as at the end.
    for (const std::string& typed : {dest, dest + "/", rig.dir + "//www//"}) {
        SCOPED_TRACE(typed);
        // Without this the "finished 2" of the previous run would satisfy the next wait
        // immediately. The mutex is not taken because no job is running here: either none has
        // started or StopAllThreads has returned.
        rig.calls.calls.clear();
        context.SetLocalDir(BytesToWx(typed));
        ASSERT_TRUE(context.StartLocalInstall());
        ASSERT_TRUE(rig.calls.WaitFor({"finished 2", "error"}, 60000));
        context.StopAllThreads();
        EXPECT_EQ((std::vector<std::string>{"step 2", "finished 2"}), rig.calls.Snapshot());
    }
    SetSettingsChangedQuestion(nullptr);
    EXPECT_EQ(question.asked, 0);
    size_t done = 0;
    for (size_t i = 0; i < context.GetLog().JournalSize(); ++i)
        done += context.GetLog().GetJournalRecord(i).done;
    EXPECT_GT(done, 0u) << "the records of the first run are kept";
    EXPECT_EQ(payload::ExpectedTree(payload::AppTree(6), "shop"), payload::TreeBelow(dest));
}

// Back from an install into one folder and on into another, as the local road goes: the check
// makes the package folder and its work folder in each. Yes to "Settings changed" leaves nothing
// in the first folder once the tidy has run, the package folder the check made there included.
// No keeps the first install's files, and the folder that holds them is no longer the
// installer's to take: a roll-back of the second install ends well and leaves it.
TEST(PackageInstallJobs, SettingsChangedSettlesThePackageFolderTheCheckMadeAtTheFirstPlace)
{
    struct Answer : SettingsChangedQuestion {
        bool yes = false;
        bool AskDeleteEarlierFiles(const wxString&, const wxString&) override { return yes; }
    } answer;
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        answer.yes = yes;
        SetSettingsChangedQuestion(&answer);
        JobsRig rig;
        CInstallerContext& context = rig.Make(rig::UtilityScriptPackage());
        context.SetRemote(false);
        context.SetPackageFolderName(wxT("shop"));
        context.SetWorkFolderName(wxT("qtz-work-dir-1"));
        const std::string first = rig.dir + "/first";
        const std::string second = rig.dir + "/second";
        ::mkdir(first.c_str(), 0755);
        ::mkdir(second.c_str(), 0755);
        rig::JobReports checks;
        auto waitForIdle = [&] {
            for (int i = 0; i < 6000 && context.GetThreadList().RunningCount() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return context.GetThreadList().RunningCount() == 0;
        };
        for (const std::string& folder : {first, second}) {
            context.SetLocalDir(BytesToWx(folder));
            ASSERT_TRUE(context.StartFtpCheck(&checks));
            ASSERT_TRUE(waitForIdle());
            ASSERT_EQ(checks.Last("check-failed"), "");
            ASSERT_TRUE(context.StartLocalInstall());
            ASSERT_TRUE(waitForIdle());
        }
        const std::vector<std::string> calls = rig.calls.Snapshot();
        ASSERT_EQ(std::count(calls.begin(), calls.end(), "finished 2"), 2) << ::testing::PrintToString(calls);
        EXPECT_EQ(payload::TreeBelow(second).count("shop/index.php"), 1u);
        if (yes) {
            ASSERT_TRUE(context.StartTidy());
            ASSERT_TRUE(waitForIdle());
            EXPECT_TRUE(payload::TreeBelow(first).empty()) << ::testing::PrintToString(payload::TreeBelow(first));
        } else {
            rig::RollbackResult result;
            ASSERT_TRUE(context.StartRollback(&result));
            EXPECT_EQ(result.Wait(60000), 1) << "the roll-back of the second install ends well";
            EXPECT_TRUE(payload::TreeBelow(second).empty());
            EXPECT_EQ(rig::ReadFile(first + "/shop/index.php"), "<?php echo 'shop';\n") << "No keeps it";
        }
        context.StopAllThreads();
        SetSettingsChangedQuestion(nullptr);
    }
}

TEST(PackageInstallJobs, UploadThroughTheContextWithThePermissionPass)
{
    rig::FtpFixture ftp;
    // The server must be up before AimAt reads its port. It is declared before rig, so it also
    // outlives the threads that talk to it.
    ASSERT_TRUE(ftp.Start());
    JobsRig rig;
    CInstallerContext& context = rig.Make(AppPackage(packer::PayloadFormat::TarGz));
    AimAt(context, ftp);
    ASSERT_TRUE(context.StartUpload());
    ASSERT_TRUE(rig.calls.WaitFor({"finished 1", "error"}, 60000));
    context.StopAllThreads();
    // The first and last calls are pinned, while "step 160" may stand anywhere between them.
    const auto calls = rig.calls.Snapshot();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("step 1", calls.front());
    EXPECT_EQ("finished 1", calls.back());
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "step 160"));
    EXPECT_EQ(payload::ExpectedTree(payload::AppTree(6), "shop"), payload::TreeBelow(ftp.Root()));
    // 0600 differs from the 644 that AimAt sets for files, so this mode cannot have come from that
    // setting.
    EXPECT_EQ(0600, payload::ModeOf(ftp.Root() + "/shop/lib/edge-16384.bin"));
    // 14 belongs to AppTree(6), and the retry test uses it as its bound too. A change to the tree
    // size must change both.
    EXPECT_EQ(14, context.GetUploadedFiles());
    // The log names the upload, never the password.
    std::string log;
    context.GetLog().ReadAllBytes(log);
    EXPECT_NE(std::string::npos, log.find("Upload Package\n"));
    EXPECT_EQ(std::string::npos, log.find(ftp.options.password));
}

// An FTP error pauses the transfer job inside its report; the progress page answers it through
// the context. Its Resume must reach the paused transfer (the run then ends without a cancel),
// and the retry it starts sends only what is missing.
TEST(PackageInstallJobs, ResumeAfterAnFtpErrorReachesTheTransferThatPausedItself)
{
    struct Case {
        const char* what;
        int code;
        bool quotedChmodOnly;      // the server refuses the permission pass's unquoted paths
        std::string storFailPattern;
    };
    // The first case makes the server refuse STOR for names starting with "edge-16384". The second
    // lets uploads through and fails at the permissions instead.
    const Case cases[] = {
        {"upload error", 240, false, "^edge-16384"},
        {"permission error", 241, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig::FtpFixture ftp;
        ftp.options.storFailPattern = c.storFailPattern;
        if (c.quotedChmodOnly)
            ftp.options.chmodPaths = "quoted";
        ASSERT_TRUE(ftp.Start());
        JobsRig rig;
        CInstallerContext& context = rig.Make(AppPackage(packer::PayloadFormat::TarGz));
        AimAt(context, ftp);
        // For 241 this stores false, so paths go out unquoted to a server that takes quoted ones.
        // For 240 it stores true. The previous value is kept, as the flag is shared beyond this
        // test.
        const bool quoted = QuoteChmodPath.exchange(!c.quotedChmodOnly);

        ASSERT_TRUE(context.StartUpload());
        // The first wait ends on either outcome, so an upload that met no error fails quickly in
        // the next check. That check then demands the exact code.
        ASSERT_TRUE(rig.calls.WaitFor({"error", "finished 1"}, 60000));
        const std::string error = "error " + std::to_string(c.code);
        ASSERT_TRUE(rig.calls.WaitFor({error}, 1000)) << rig.calls.Snapshot().back();
        context.ResumeThread();
        bool ended = false;
        // Polls for up to 1500 times 10 ms, about 15 seconds. CancelThread comes after the result
        // is taken, so a cancel cannot be what ended the run.
        for (int i = 0; i < 1500 && !ended; ++i) {
            ended = context.GetThreadList().RunningCount() == 0;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended) << "the resumed transfer stayed paused";
        context.CancelThread();

        // The page's retry, against a server that now takes everything.
        QuoteChmodPath.store(true);
        ftp.options.storFailPattern.clear();
        ftp.options.chmodPaths = "both";
        ASSERT_TRUE(ftp.Restart());
        // Drops what the first run sent, so the STOR count below covers the retry alone.
        ftp.ClearLog();
        ASSERT_TRUE(context.StartUpload());
        // "error" is left out here because the first run's error is still in the list and would
        // end the wait at once.
        ASSERT_TRUE(rig.calls.WaitFor({"finished 1"}, 60000));
        context.StopAllThreads();
        EXPECT_EQ(payload::ExpectedTree(payload::AppTree(6), "shop"), payload::TreeBelow(ftp.Root()));
        int stored = 0;
        for (const rig::FtpConnection& connection : ftp.Connections())
            stored += connection.Count("STOR");
        // Checked for the upload error alone, where the first run broke off among the files. The
        // bound is loose: it shows that something was skipped, not how much.
        if (c.code == 240) {
            EXPECT_LT(stored, 14) << "files the first run finished were sent again";
        }
        QuoteChmodPath.store(quoted);
    }
}

TEST(PackageInstallJobs, UploadOfAnUnreadablePayloadFails)
{
    JobsRig rig;
    packer::PackageBuilder builder = AppPackage(packer::PayloadFormat::Zip);
    builder.SetRawPayload("neither zip nor gzip");
    CInstallerContext& context = rig.Make(builder);
    ASSERT_EQ(0, context.GetArchiveKind());
    context.SetRemote(true);
    ASSERT_TRUE(context.StartUpload());
    ASSERT_TRUE(rig.calls.WaitFor({"finished 1", "error"}, 60000));
    context.StopAllThreads();
    EXPECT_EQ((std::vector<std::string>{"step 1", "error 0 " + payload::kUnreadablePackage}), rig.calls.Snapshot());
}

// A payload whose kind looks right but that cannot be opened is reported in the user's language,
// but a catalog cannot change which arguments the message reads: a translation whose specifiers
// differ from the original's gives way to the original.
TEST(PackageInstallJobs, UnopenablePayloadIsReportedThroughTheCheckedTranslation)
{
    wxInitializer toolkit;  // catalog look-up asks the application for its standard paths
    ASSERT_TRUE(toolkit.IsOk());
    // Serves as the catalog key, so it must equal the program's message byte for byte. Its
    // specifiers read a string and two ints.
    const char* original = "Unable to open package.\nFile: %s\nPosition: %i\nSize: %i";
    // expectedStart stops at the "/" that begins the inserted file path, since the rest of the
    // path differs from run to run.
    struct Case { const char* what; const char* translation; const char* expectedStart; };
    // With "position %s" the formatter would take an int for a string pointer. A fourth specifier
    // would read an argument that was not passed, and %lli would read a wider one.
    const Case cases[] = {
        {"sound translation", "Impossible d'ouvrir le paquet.\nFichier : %s\nPosition : %i\nTaille : %i",
         "Impossible d'ouvrir le paquet.\nFichier : /"},
        {"texts where numbers go", "Paquet %s, position %s, taille %s", "Unable to open package.\nFile: /"},
        {"one specifier more", "Paquet %s %i %i %s", "Unable to open package.\nFile: /"},
        {"a wider number", "Paquet %s %i %lli", "Unable to open package.\nFile: /"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* oldLanguage = std::getenv("LC_ALL");
        // Copied because setenv may invalidate the pointer getenv returned. Afterwards oldLanguage
        // tells only whether the variable was set.
        std::string keep = oldLanguage ? oldLanguage : "";
        setenv("LC_ALL", "fr_FR.UTF-8", 1);
        JobsRig rig;
        packer::PackageBuilder builder = AppPackage(packer::PayloadFormat::Zip);
        // The leading "PK" is enough for the archive kind to be 2, so the job gets past the kind
        // check and fails when opening.
        builder.SetRawPayload("PK but no zip archive follows");
        packer::MoWriter mo;
        mo.AddStandardHeader();
        mo.Add(original, c.translation);
        builder.fields.catalogs.push_back({"fr", mo.Build()});
        CInstallerContext& context = rig.Make(builder);
        ASSERT_EQ(2, context.GetArchiveKind());
        std::unique_ptr<wxLocale> locale = SetupInstallerLocale(*rig.package, wxString(rig.driverDir + "/"));
        // The plain look-up returns even the unsuitable translations. When the original text is
        // reported below, the catalog was therefore loaded and the specifier check rejected its
        // entry.
        ASSERT_EQ(wxGetTranslation(original), c.translation);
        context.SetRemote(true);
        ASSERT_TRUE(context.StartUpload());
        ASSERT_TRUE(rig.calls.WaitFor({"finished 1", "error"}, 60000));
        context.StopAllThreads();
        std::vector<std::string> calls = rig.calls.Snapshot();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].rfind(std::string("error 0 ") + c.expectedStart, 0), 0u) << calls[1];
        // Destroying a wxLocale restores the previous one, so the next case looks up the same key
        // in its own catalog. It goes before LC_ALL is put back and before rig is destroyed.
        locale.reset();
        if (oldLanguage)
            setenv("LC_ALL", keep.c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
}

} // namespace
