// The wizard's pieces in process: the page flow table, the package folder name rules, the
// notification events, the busy cursor, the progress arithmetic, the review summary and the
// readme copy, the screenful a message box shows of a long text, and the header band's picture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/threads/step_progress_relay.h"
#include "package/private_temp_folders.h"
#include "package/text_bytes.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/process.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/windows/modal_script.h"
#include "ui/app/installer_app.h"
#include "ui/dialogs/package_folder_name.h"
#include "ui/pages/actions_page.h"
#include "ui/pages/done_page.h"
#include "ui/pages/review_page.h"
#include "ui/shared/box_text.h"
#include "ui/shared/field_text.h"
#include "ui/shared/header_band.h"
#include "ui/shared/install_events.h"
#include "ui/shared/size_grip.h"
#include "ui/shared/wait_cursor.h"
#include "ui/wizard/my_wizard.h"
#include "ui/wizard/page_flow.h"

namespace {

// Follows Next from the start page until the last page, or until a page the test stops at.
std::vector<WizardPageSlot> WalkNext(FlowFacts facts, WizardPageSlot stopAt = kNoPage)
{
    std::vector<WizardPageSlot> pages{kPageIntro};
    for (WizardPageSlot page = kPageIntro; page != stopAt && pages.size() < 20;) {
        page = FlowNext(page, facts);
        if (page == kNoPage)
            break;
        pages.push_back(page);
    }
    return pages;
}

std::vector<WizardPageSlot> WalkBack(FlowFacts facts, WizardPageSlot from)
{
    std::vector<WizardPageSlot> pages{from};
    for (WizardPageSlot page = from; pages.size() < 20;) {
        page = FlowPrev(page, facts);
        if (page == kNoPage)
            break;
        pages.push_back(page);
    }
    return pages;
}

} // namespace

TEST(PageFlow, FreshContinueAndConfigureRoads)
{
    using V = std::vector<WizardPageSlot>;
    FlowFacts localWithAll;
    localWithAll.licence = localWithAll.notes = true;
    localWithAll.remote = false;
    localWithAll.hereMachine = true;

    struct Case {
        const char* what;
        FlowFacts facts;
        V next;
        V backFromProgress;
    };
    FlowFacts bare = localWithAll;
    bare.licence = bare.notes = false;
    FlowFacts remoteWeb = localWithAll;  // licence, no notes, no local choice, web server
    remoteWeb.notes = false;
    remoteWeb.localOffered = false;
    remoteWeb.remote = true;
    remoteWeb.web = true;
    remoteWeb.hereMachine = false;
    FlowFacts continueUploaded = bare;
    continueUploaded.mode = 1;
    continueUploaded.prevSelected = true;
    continueUploaded.uploaded = true;
    FlowFacts continueFinished = continueUploaded;
    continueFinished.verified = continueFinished.scriptRun = true;
    FlowFacts configureLocal = bare;
    configureLocal.mode = 3;
    configureLocal.prevSelected = true;
    FlowFacts configureRemote = configureLocal;
    configureRemote.remote = true;
    FlowFacts freshOverRemembered = localWithAll;
    freshOverRemembered.prevSelected = true;

    const Case cases[] = {
        {"fresh, licence and notes", localWithAll,
         V{kPageIntro, kPageLicense, kPageIntroFile, kPageLocalRemote, kPageInstallLoc, kPageReview, kPageActions,
           kPageDone},
         V{kPageActions, kPageInstallLoc, kPageLocalRemote, kPageIntroFile, kPageLicense, kPageIntro}},
        {"fresh, neither", bare,
         V{kPageIntro, kPageLocalRemote, kPageInstallLoc, kPageReview, kPageActions, kPageDone},
         V{kPageActions, kPageInstallLoc, kPageLocalRemote, kPageIntro}},
        {"fresh, licence, remote only, web server", remoteWeb,
         V{kPageIntro, kPageLicense, kPageFtpAccount, kPageHttp, kPageReview, kPageActions, kPageDone},
         V{kPageActions, kPageHttp, kPageFtpAccount, kPageLicense, kPageIntro}},
        {"continue, uploaded not verified", continueUploaded,
         V{kPageIntro, kPageInstallLoc, kPageReview, kPageActions, kPageDone},
         V{kPageActions, kPageIntro}},
        {"continue, all done", continueFinished, V{kPageIntro, kPageDone}, V{}},
        {"configure, local", configureLocal, V{kPageIntro, kPageDone}, V{}},
        {"configure, remote", configureRemote, V{kPageIntro, kPageFtpAccount, kPageDone}, V{}},
        // A fresh install over a remembered target still shows the licence, then goes straight to
        // the target's own page.
        {"fresh over a remembered target", freshOverRemembered,
         V{kPageIntro, kPageLicense, kPageInstallLoc, kPageReview, kPageActions, kPageDone},
         V{kPageActions, kPageInstallLoc, kPageLicense, kPageIntro}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WalkNext(c.facts), c.next) << c.what;
        if (!c.backFromProgress.empty()) {
            EXPECT_EQ(WalkBack(c.facts, kPageActions), c.backFromProgress) << c.what;
        }
    }
    // The local-or-remote page with no choice leads to the FTP account page.
    FlowFacts noChoice = bare;
    noChoice.hereMachine = false;
    EXPECT_EQ(FlowNext(kPageLocalRemote, noChoice), kPageFtpAccount);
    // The review page goes back past a web-server page that is not needed.
    EXPECT_EQ(FlowPrev(kPageReview, bare), kPageInstallLoc);
    EXPECT_EQ(FlowPrev(kPageReview, remoteWeb), kPageHttp);
    EXPECT_EQ(FlowNext(kPageDone, bare), kNoPage);
}

TEST(PackageFolderName, TrimsAndRefuses)
{
    struct Case {
        const char* typed;
        bool valid;
        const char* kept;
    } cases[] = {
        {"", true, ""},
        {"  my_app  ", true, "my_app"},
        {"/my_app/", true, "my_app"},
        {"\\my_app\\", true, "my_app"},
        {"/", true, ""},
        {"caf\xc3\xa9", true, "caf\xc3\xa9"},
        {"a b", false, nullptr},
        {"x:y", false, nullptr},
        {"..", false, nullptr},
        {".", false, nullptr},
        {"a/b", false, nullptr},
        {"a*b", false, nullptr},
        {"a\"b", false, nullptr},
        {"a|b", false, nullptr},
        {"tab\there", false, nullptr},  // a control character inside fails the shared name check
    };
    for (const Case& c : cases) {
        wxString name = wxString::FromUTF8(c.typed);
        EXPECT_EQ(ValidatePackageFolderName(name), c.valid) << c.typed;
        if (c.valid) {
            EXPECT_EQ(name, wxString::FromUTF8(c.kept)) << c.typed;
        }
    }
}

TEST(InstallEvents, ReportsArriveInOrderAsCopiesOfTheirOwnTypes)
{
    struct Recorder : wxEvtHandler {
        std::vector<std::string> seen;
    } recorder;
    recorder.Bind(EVT_INSTALL_STEP, [&](InstallStepEvent& e) { recorder.seen.push_back("step " + std::to_string(e.code)); });
    recorder.Bind(EVT_INSTALL_PROGRESS, [&](InstallProgressEvent& e) {
        recorder.seen.push_back("progress " + std::to_string(e.kind) + " run " + std::to_string(e.runDone) + " " +
                                std::string(e.itemName.utf8_string()));
    });
    recorder.Bind(EVT_INSTALL_FINISHED, [&](InstallFinishedEvent& e) {
        recorder.seen.push_back("finished " + std::to_string(e.code) + (e.ok ? " ok" : " failed"));
    });
    recorder.Bind(EVT_INSTALL_QUERY, [&](InstallQueryEvent& e) {
        recorder.seen.push_back("query " + std::to_string(e.code) + " " + std::string(e.text.utf8_string()) +
                                (e.askRetry ? " ask" : "") + (e.offerReport ? " offer" : ""));
    });

    EventProgressSink sink(&recorder);
    std::thread worker([&] {
        wxString name = "app/index.php";
        sink.OnStep(2);
        sink.OnProgress(2, 1, 2, 3, 4, 0, name, 0, 1);
        name = "changed after the call";  // the event holds its own copy
        sink.OnFinished(2, wxString());
        sink.OnError(5, "disk full", true, true, 3);
        EventRollbackSink(&recorder, 12).OnRollbackDone(false, wxString());
    });
    worker.join();
    EXPECT_TRUE(recorder.seen.empty()) << "nothing is handled on the worker";
    wxTheApp->ProcessPendingEvents();
    const std::vector<std::string> expected = {"step 2", "progress 2 run 0 app/index.php", "finished 2 ok",
                                               "query 5 disk full ask offer", "finished 12 failed"};
    EXPECT_EQ(recorder.seen, expected);

    InstallQueryEvent query(240, 3, "421 Too many");
    query.askRetry = true;
    std::unique_ptr<wxEvent> clone(query.Clone());
    auto* copy = dynamic_cast<InstallQueryEvent*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetEventType(), EVT_INSTALL_QUERY);
    EXPECT_EQ(copy->GetId(), kInstallQueryEventId);
    EXPECT_EQ(copy->text, "421 Too many");
    EXPECT_NE(copy->text.wx_str(), query.text.wx_str()) << "a deep copy, not a shared buffer";
    EXPECT_TRUE(copy->askRetry);
    EXPECT_FALSE(copy->offerReport);
    EXPECT_EQ(copy->helpIndex, 3);
    EXPECT_NE(EVT_INSTALL_QUERY, EVT_INSTALL_FINISHED);
    EXPECT_NE(EVT_INSTALL_STEP, EVT_INSTALL_PROGRESS);
}

TEST(WaitCursor, OneObjectNeverEndsAnothersBusyState)
{
    ASSERT_FALSE(wxIsBusy());
    WaitCursor first, second;
    first.End();  // never began: nothing
    EXPECT_FALSE(wxIsBusy());
    first.Begin();
    first.Begin();  // once per object
    second.Begin();
    EXPECT_EQ(WaitCursor::BusyLevel(), 2);
    first.End();
    first.End();
    EXPECT_TRUE(wxIsBusy()) << "the second object still holds the busy state";
    {
        WaitCursor third;
        third.Begin();
    }  // destroying a busy object ends its share
    EXPECT_TRUE(wxIsBusy());
    second.End();
    EXPECT_FALSE(wxIsBusy());
    EXPECT_EQ(WaitCursor::BusyLevel(), 0);
}

TEST(ProgressArithmetic, GaugesAndTimesDoNotOverflow)
{
    EXPECT_EQ(ScaleToRange(1000, 0, 0), 0);
    EXPECT_EQ(ScaleToRange(1000, 1, 3), 333);
    EXPECT_EQ(ScaleToRange(1000, 2, 3), 667);
    EXPECT_EQ(ScaleToRange(1000, 1023, 1024), 999);
    const int64_t big = int64_t(5) << 32;  // 20 GB
    EXPECT_EQ(ScaleToRange(1000, big / 2, big), 500);
    EXPECT_EQ(ScaleToRange(1000, big, big), 1000);
    // Counts past their total, or below zero, stay inside the gauge.
    EXPECT_EQ(ScaleToRange(1000, 5, 3), 1000);
    EXPECT_EQ(ScaleToRange(1000, -1, 3), 0);
    EXPECT_EQ(FormatMinutesSeconds(0), "00:00");
    EXPECT_EQ(FormatMinutesSeconds(61), "01:01");
    EXPECT_EQ(FormatMinutesSeconds(6000), "100:00");
}

// Byte counts past 2 GiB reach the progress page's figures whole: from an upload's transfer
// figures through the relay, and from the local install through the context.
TEST(ProgressPage, ByteCountsPast2GiBReachTheShownFigures)
{
    rig::ContextRig rig("big-counts");
    setenv("DRIVER_CONFIG_HOME", (rig.dir + "/config").c_str(), 1);
    packer::PackageBuilder builder;
    builder.AddPayloadFile("app/index.php", "x");
    CInstallerContext& context = rig.Make(builder);
    bool runConfigurator = false;
    auto* wizard = new MyWizard(nullptr, &context, rig.package.get(), "driver", "setup.bin", &runConfigurator, nullptr);
    auto* page = dynamic_cast<WizardPage_Actions*>(wizard->GetPage(kPageActions));
    ASSERT_NE(page, nullptr);
    const long long gib = 1LL << 30;

    StepProgressRelay relay(StepCode::ProgressUpload, false, false);
    relay.SetSink(&page->GetSink());
    relay.totalBytes = 5 * gib;
    relay.finishedBytes = 3 * gib;
    relay.OnTransferProgress(0, 0, double(3 * gib), double(gib), "app/big.bin", 7, 9);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(page->GetPanel()->fileBytesText->GetLabel(), "1048576KB of 3145728KB (33%)");
    EXPECT_EQ(page->GetPanel()->overallBytesText->GetLabel(), "4194304KB of 5242880KB (80%)");

    context.SetProgressSink(&page->GetSink());
    wxMilliSleep(WizardPage_Actions::kProgressIntervalMs + 10);  // past the thinning of the first report
    context.OnExtractProgress(3 * gib, 9 * gib, 4 * gib, 10 * gib, "app/bigger.bin", 8, 9);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(page->GetPanel()->fileBytesText->GetLabel(), "3145728KB of 4194304KB (75%)");
    EXPECT_EQ(page->GetPanel()->overallBytesText->GetLabel(), "9437184KB of 10485760KB (90%)");

    context.SetProgressSink(nullptr);
    delete wizard;
    unsetenv("DRIVER_CONFIG_HOME");
}

TEST(ReviewSummary, ShowsWhereItGoesButNoSecret)
{
    rig::ContextRig rig("review");
    packer::PackageBuilder builder;
    builder.fields.launchPage = "index.php";
    builder.AddPayloadFile("app/index.php", "x");
    CInstallerContext& context = rig.Make(builder);
    context.SetRemote(true);
    context.SetFtpAccount("ftp.example.org", "www/", "deploy", "pa55word");
    context.SetFtpPort(2121);
    context.SetPackageFolderName("shop");
    context.SetHttpUrl("http://webuser:webpass@www.example.org/");
    context.SetHttpLogin("webuser", "webpass");
    context.SetUseWebServer(true);
    const wxString summary = BuildInstallSummary(context);
    EXPECT_NE(summary.Find("\tHost:\t\tftp.example.org:2121\n"), wxNOT_FOUND) << summary;
    EXPECT_NE(summary.Find("\tPassword:\t********\n"), wxNOT_FOUND) << summary;
    EXPECT_NE(summary.Find("\tDirectory:\t\twww/shop\n"), wxNOT_FOUND) << summary;
    EXPECT_NE(summary.Find("\tDirectory URL:\thttp://www.example.org/\n"), wxNOT_FOUND) << summary;
    for (const char* secret : {"pa55word", "webpass", "webuser"})
        EXPECT_EQ(summary.Find(secret), wxNOT_FOUND) << secret << "\n" << summary;
    EXPECT_EQ(PasswordMask("x"), PasswordMask("a much longer password")) << "the length does not show";
    EXPECT_EQ(PasswordMask(""), "");

    context.SetRemote(false);
    context.SetUseWebServer(false);
    context.SetLocalDir(FieldToEngine(wxString::FromUTF8("/srv/caf\xc3\xa9/")));
    const wxString local = BuildInstallSummary(context);
    EXPECT_EQ(local, wxString::FromUTF8("Installation type:\n\tLocal install\n\nDestination Location:\n"
                                        "\t/srv/caf\xc3\xa9/shop\n\n"));
}

TEST(ReadmeCopy, GoesIntoAPrivateFolderOfItsOwn)
{
    const std::string folder = rig::MakeTempDir("readme");
    setenv("TMPDIR", folder.c_str(), 1);
    const std::string bytes = std::string("Read me\r\n\xe9\0tail", 15);
    PrivateTempFolders copies;
    const std::string first = WriteReadmeCopy(bytes, copies);
    const std::string second = WriteReadmeCopy(bytes, copies);
    unsetenv("TMPDIR");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(rig::ReadFile(first), bytes) << "bytes as packaged";
    EXPECT_NE(first.rfind("/Installer-Readme-0.txt"), std::string::npos) << first;
    EXPECT_EQ(first.rfind(folder + "/installer-readme-", 0), 0u) << first;
    EXPECT_NE(first.substr(0, first.rfind('/')), second.substr(0, second.rfind('/'))) << "a new folder each time";
    struct stat file, dir;
    ASSERT_EQ(stat(first.c_str(), &file), 0);
    ASSERT_EQ(stat(first.substr(0, first.rfind('/')).c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    copies.RemoveAll();  // as at the driver's end
    EXPECT_TRUE(rig::ListTree(folder).empty()) << "the copies go with their owner";
    rig::RemoveTree(folder);
}

TEST(SizeGrip, IsAlwaysTwelveByTwelve)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "grip");
    auto* grip = new SizeGrip(frame, wxID_ANY, wxDefaultPosition, wxSize(20, 20));
    EXPECT_EQ(grip->GetSize(), frame->FromDIP(wxSize(12, 12)));
    EXPECT_EQ(grip->GetBestSize(), frame->FromDIP(wxSize(12, 12)));
    frame->Destroy();
}

// The band shows the package's header picture in whatever window makes it, a frame of its own
// as well as a wizard page, and none for a package without one or no package at all.
TEST(HeaderBand, ShowsThePackagesPictureInAnyWindow)
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    rig::ContextRig withPicture("header-band");
    packer::PackageBuilder builder;
    builder.AddPayloadFile("app/index.php", "x");
    builder.fields.images[kHeaderImage] = {true, rig::MakePng(53, 53, 230, 120, 40)};
    withPicture.Make(builder);
    rig::ContextRig without("header-band-none");
    builder.fields.images.clear();
    without.Make(builder);

    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "band");
    auto shown = [frame](const CPackageInfo* package) {
        auto* band = new Wizard_Intro_Panel(frame, wxID_ANY, package);
        for (wxWindow* child : band->GetChildren())
            if (auto* picture = dynamic_cast<wxStaticBitmap*>(child))
                return picture->GetBitmap();
        return wxBitmap();
    };
    const wxBitmap picture = shown(withPicture.package.get());
    ASSERT_TRUE(picture.IsOk());
    EXPECT_EQ(picture.GetSize(), wxSize(53, 53));
    const wxImage pixels = picture.ConvertToImage();
    EXPECT_EQ(pixels.GetRed(20, 20), 230);
    EXPECT_EQ(pixels.GetGreen(20, 20), 120);
    EXPECT_EQ(pixels.GetBlue(20, 20), 40);
    EXPECT_FALSE(shown(without.package.get()).IsOk());
    EXPECT_FALSE(shown(nullptr).IsOk());
    frame->Destroy();
}

TEST(PressNext, ActsOnceAndOnlyWhileItsPageIsShown)
{
    rig::ContextRig rig("press-next");
    const std::string config = rig.dir + "/config";
    setenv("DRIVER_CONFIG_HOME", config.c_str(), 1);
    packer::PackageBuilder builder;
    builder.fields.launchPage = "";
    builder.fields.licence = {"LICENSE", "terms"};
    builder.AddPayloadFile("app/index.php", "x");
    CInstallerContext& context = rig.Make(builder);
    bool runConfigurator = false;
    auto* wizard = new MyWizard(nullptr, &context, rig.package.get(), "driver", "setup.bin", &runConfigurator, nullptr);
    wxWizardPage* start = wizard->GetPage(kPageIntro);
    wxWizardPage* choice = wizard->GetPage(kPageLicense);  // the page after the start page
    ASSERT_TRUE(wizard->ShowPage(start, true));

    // Two presses posted from the start page move the wizard one page on.
    wizard->PressNext(start);
    wizard->PressNext(start);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(wizard->GetCurrentPage(), choice);
    // A press posted by a page no longer shown does nothing.
    wizard->PressNext(start);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(wizard->GetCurrentPage(), choice);
    // Nor does one posted before its page was left and shown again.
    wizard->PressNext(choice);
    ASSERT_TRUE(wizard->ShowPage(start, false));
    ASSERT_TRUE(wizard->ShowPage(choice, true));
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(wizard->GetCurrentPage(), choice);

    delete wizard;
    unsetenv("DRIVER_CONFIG_HOME");
}

// A box lays its whole text out on the main thread: a long server reply is shown as a screenful
// and goes whole into the log; texts of a screenful or less are shown exactly as they are.
TEST(BoxText, AScreenfulAtMostAndTheWholeTextInTheLog)
{
    const wxString more = wxT("\n\n[The text goes on; the rest is left out.]");
    const wxString line = wxT("a line of the script's answer\n");  // 30 characters
    wxString lines, letters;
    for (int i = 0; i < 100; ++i)
        lines += line;
    for (int i = 0; i < 5000; ++i)
        letters += wxUniChar('a' + i % 26);
    struct Case {
        const char* name;
        wxString text;
        wxString shown;
    } cases[] = {
        {"a question of our own", wxT("Unable to connect.\n\nRetry?"), wxT("Unable to connect.\n\nRetry?")},
        {"CR LF and other control characters", wxT("213 a\r\nb\x01\x1b[0m\tc"), wxT("213 a\nb[0m\tc")},
        {"exactly a screenful", letters.Left(kBoxTextCharacters), letters.Left(kBoxTextCharacters)},
        {"too many characters", letters, letters.Left(kBoxTextCharacters) + more},
        {"too many lines", lines, lines.Left(line.length() * kBoxTextLines - 1) + more},
        {"other scripts", wxString::FromUTF8("caf\xC3\xA9 \xE2\x82\xAC"), wxString::FromUTF8("caf\xC3\xA9 \xE2\x82\xAC")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenfulForBox(c.text, nullptr), c.shown) << c.name;

    // Through the wizard's own box: a 300 KB answer of a post-install script.
    rig::ContextRig rig("box-text");
    const std::string config = rig.dir + "/config";
    setenv("DRIVER_CONFIG_HOME", config.c_str(), 1);
    packer::PackageBuilder builder;
    builder.AddPayloadFile("app/index.php", "x");
    CInstallerContext& context = rig.Make(builder);
    bool runConfigurator = false;
    auto* wizard = new MyWizard(nullptr, &context, rig.package.get(), "driver", "setup.bin", &runConfigurator, nullptr);
    wxString answer;
    for (int i = 0; i < 10000; ++i)
        answer += line;
    answer += wxT("the last line");
    wintest::ModalScript script;
    script.Answer(wxID_OK);
    EXPECT_EQ(wizard->ShowMessage(wizard, answer, wxOK), wxID_OK);
    const std::vector<wintest::SeenWindow> seen = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LE(seen[0].message.length(), kBoxTextCharacters + 200);
    EXPECT_TRUE(seen[0].message.StartsWith(line + line)) << seen[0].message.Left(100);
    EXPECT_TRUE(seen[0].message.EndsWith(wxT("[The text goes on; the whole of it is in the installer log.]")))
        << seen[0].message.Right(100);
    const std::string log = rig::ReadFile(WxToBytes(context.GetLogPath()));
    EXPECT_NE(log.find("the last line"), std::string::npos);
    delete wizard;
    unsetenv("DRIVER_CONFIG_HOME");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "the toolkit cannot start (no display?)\n");
        return 1;
    }
    UseStderrLog();
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
