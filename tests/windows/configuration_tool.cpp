// The configuration tool and its editor in process, with their real modal loops, against a real
// FTP server (pyftpdlib) and a real web server (`php -S`) serving the FTP root: the list and its
// states, editing, Apply, the files' bytes and modes on the server, a refused FTP password, the
// close road, failures and their retry questions, and what is remembered on closing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "engine/context/installer_context.h"
#include "engine/jobs/config_files.h"
#include "engine/threads/install_thread_list.h"
#include "package/digests.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "platform/shell_open.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/process.h"
#include "tests/rig/remote_rig.h"
#include "tests/windows/modal_script.h"
#include "tests/windows/window_support.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"
#include "ui/app/installer_app.h"
#include "ui/dialogs/configurator.h"
#include "ui/dialogs/editor.h"
#include "ui/dialogs/http_auth_dialog.h"

namespace {

// A PHP file in Windows-1252 with CR LF line breaks, and an ini file in UTF-8.
const std::string kConfigBytes = "<?php\r\n$owner = 'Jos\xE9';\r\n$db = 'shop';\r\n";
const std::string kSettingsBytes = "[site]\ntitle = Caf\xC3\xA9\n";

std::string g_storeFolder;
std::vector<std::string> g_opened;

int ModeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

bool Contains(const wxString& text, const wxString& part) { return text.Find(part) != wxNOT_FOUND; }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

packer::PackageBuilder ShopPackage()
{
    packer::PackageBuilder builder = rig::UtilityScriptPackage();
    builder.fields.packageName = "Shop";
    builder.fields.launchPage = "index.php";
    builder.AddPayloadFile("shop/config.php", kConfigBytes);
    builder.AddPayloadFile("shop/inc/settings.ini", kSettingsBytes);
    builder.AddConfigFile("config.php", "640");
    builder.AddConfigFile("inc\\settings.ini", "600");
    return builder;
}

// The states column, one entry a row.
std::vector<std::string> States(CConfigurator* tool)
{
    std::vector<std::string> states;
    for (long row = 0; row < tool->GetList()->GetItemCount(); ++row)
        states.push_back(tool->GetList()->GetItemText(row, 1).utf8_string());
    return states;
}

wxButton* Button(CConfigurator* tool, int id) { return wxDynamicCast(tool->FindWindow(id), wxButton); }

bool WaitIdle(CConfigurator* tool) { return wintest::PumpUntil([tool] { return !tool->IsJobRunning(); }, 60000); }

// A picture of the tool as it stands (painted first).
void Picture(CConfigurator* tool, const std::string& name)
{
    tool->Refresh();
    tool->Update();
    wintest::Screenshot(tool, name);
}

// A double click on a row.
void Activate(CConfigurator* tool, long row)
{
    wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, CConfigurator::ID_LIST);
    event.SetEventObject(tool->GetList());
    event.m_itemIndex = row;
    tool->GetList()->GetEventHandler()->ProcessEvent(event);
}

// The editor's next run: checks what it shows, types `text` and presses OK.
void EditTo(wintest::ModalScript& script, const wxString& text, wxString* shown = nullptr)
{
    script.Drive([text, shown](wxDialog* dialog) {
        auto* editor = dynamic_cast<CEditor*>(dialog);
        ASSERT_NE(editor, nullptr);
        if (shown != nullptr)
            *shown = editor->GetText();
        editor->GetTextControl()->SetValue(text);
        wintest::Click(editor->FindWindow(CEditor::ID_OK));
    });
}

// The login dialog's next run: FTP mode, the account's user, then OK with `password` (or Cancel).
void LogIn(wintest::ModalScript& script, const wxString& password, bool ok = true)
{
    script.Drive([password, ok](wxDialog* dialog) {
        auto* login = dynamic_cast<CHTTPAuthDlg*>(dialog);
        ASSERT_NE(login, nullptr);
        EXPECT_TRUE(login->IsFtpMode());
        EXPECT_EQ(login->UserField()->GetValue(), wxT("rig-user"));
        EXPECT_FALSE(login->UserField()->IsEditable());
        wintest::Screenshot(login, "configuration-tool-ftp-password");
        login->PasswordField()->SetValue(password);
        wintest::Click(login->FindWindow(ok ? CHTTPAuthDlg::ID_OK : CHTTPAuthDlg::ID_CANCEL));
    });
}

// A remote installation of the shop with its configuration files as packaged on the server.
class ToolOnServer : public ::testing::Test {
protected:
    void SetUp() override { g_opened.clear(); }
    void TearDown() override
    {
        delete tool_;
        wintest::Pump(20);
    }

    bool Start(const packer::PackageBuilder& builder = ShopPackage())
    {
        if (!remote_.Start(builder))
            return false;
        ::mkdir((remote_.ftp.Root() + "/shop").c_str(), 0755);
        ::mkdir((remote_.ftp.Root() + "/shop/inc").c_str(), 0755);
        rig::WriteFile(Installed("config.php"), kConfigBytes);
        rig::WriteFile(Installed("inc/settings.ini"), kSettingsBytes);
        context().SetHttpLogin(wxT("web-user"), wxT("web-secret"));
        return true;
    }
    CInstallerContext& context() { return remote_.Context(); }
    CPackageInfo& package() { return *remote_.contextRig.package; }
    std::string Installed(const std::string& path) { return remote_.ftp.Root() + "/shop/" + path; }
    CConfigurator* Make()
    {
        delete tool_;  // at once: it must not outlive the context
        tool_ = new CConfigurator(nullptr, &context(), &package());
        return tool_;
    }
    std::string Store() { return rig::ReadFile(g_storeFolder + "/korvane/registry.ini"); }

    rig::RemoteRig remote_;
    CConfigurator* tool_ = nullptr;
};

} // namespace

TEST_F(ToolOnServer, EditApplyAndTheFilesOnTheServer)
{
    ASSERT_TRUE(Start());
    wintest::ModalScript script({"CConfigurator"});
    wxString shown;
    std::vector<std::string> whileSaving;
    CConfigurator* tool = Make();
    EXPECT_EQ(tool->GetTitle(), wxT("Shop Configuration"));
    EXPECT_EQ(States(tool), (std::vector<std::string>{"downloading...", "downloading..."}));
    EXPECT_TRUE(Button(tool, CConfigurator::ID_CLOSE)->IsEnabled()) << "the way out of a running job";
    EXPECT_FALSE(Button(tool, CConfigurator::ID_APPLY)->IsEnabled());

    const int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(tool->GetList()->GetItemText(0, 0), wxT("config.php"));
        EXPECT_EQ(tool->GetList()->GetItemText(1, 0), wxT("settings.ini"));
        EXPECT_EQ(States(tool), (std::vector<std::string>{"unconfigured", "unconfigured"}));
        for (int id : {CConfigurator::ID_APPLY, CConfigurator::ID_LAUNCH, CConfigurator::ID_CLOSE})
            EXPECT_TRUE(Button(tool, id)->IsEnabled()) << id;
        Picture(tool, "configuration-tool-loaded");

        // The start page and the help page open without any login in their address.
        wintest::Click(Button(tool, CConfigurator::ID_LAUNCH));
        wintest::Click(Button(tool, CConfigurator::ID_HELP));
        ASSERT_EQ(g_opened.size(), 2u);
        EXPECT_EQ(g_opened[0], remote_.php.Url() + "shop/index.php");
        EXPECT_TRUE(Contains(g_opened[1], "page=")) << g_opened[1];

        // A Windows-1252 CR LF file: shown decoded with plain line breaks; a Cancel changes nothing.
        script.Answer(wxID_CANCEL);
        Activate(tool, 0);
        EXPECT_EQ(States(tool)[0], "unconfigured");
        EditTo(script, wxString::FromUTF8("<?php\n$owner = 'Jos\xC3\xA9 \xE2\x82\xAC';\n"), &shown);
        Activate(tool, 0);
        EXPECT_EQ(shown, wxString::FromUTF8("<?php\n$owner = 'Jos\xC3\xA9';\n$db = 'shop';\n"));
        EXPECT_EQ(States(tool), (std::vector<std::string>{"unsaved", "unconfigured"}));
        Picture(tool, "configuration-tool-unsaved");

        wintest::Click(Button(tool, CConfigurator::ID_APPLY));
        whileSaving = States(tool);
        EXPECT_FALSE(Button(tool, CConfigurator::ID_APPLY)->IsEnabled());
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(States(tool), (std::vector<std::string>{"configured", "unconfigured"}));
        EXPECT_TRUE(Button(tool, CConfigurator::ID_CLOSE)->IsEnabled());
        Picture(tool, "configuration-tool-configured");
        EXPECT_EQ(rig::ReadFile(Installed("config.php")), "<?php\r\n$owner = 'Jos\xE9 \x80';\r\n");

        // Launch with an unsaved edit: Yes saves first, then the start page opens.
        EditTo(script, wxT("<?php\n$owner = 'Ana';\n"));
        Activate(tool, 0);
        script.Answer(wxID_YES);
        wintest::Click(Button(tool, CConfigurator::ID_LAUNCH));
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(States(tool), (std::vector<std::string>{"configured", "unconfigured"}));
        EXPECT_EQ(g_opened.size(), 3u);
        EXPECT_EQ(g_opened.back(), remote_.php.Url() + "shop/index.php");
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(whileSaving, (std::vector<std::string>{"saving...", "saving..."}));
    EXPECT_EQ(script.Pending(), 0u);
    const std::vector<wintest::SeenWindow> asked = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(asked.size(), 1u) << "one question, before the launch; none on closing";
    EXPECT_EQ(asked[0].message, wxT("A configuration file has not been saved to the server.\nSave file before launch?"));
    EXPECT_EQ(asked[0].title, wxT("Shop"));

    // The edits went back in the file's own encoding and line breaks; the untouched file byte for
    // byte; each file got its packaged permission.
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), "<?php\r\n$owner = 'Ana';\r\n");
    EXPECT_EQ(rig::ReadFile(Installed("inc/settings.ini")), kSettingsBytes);
    EXPECT_EQ(ModeOf(Installed("config.php")), 0640);
    EXPECT_EQ(ModeOf(Installed("inc/settings.ini")), 0600);
    EXPECT_EQ(Md5HexLower(rig::ReadFile(Installed("inc/settings.ini"))), package().configDigests[1]);
    // One file is still the packaged default: the installation is not remembered as configured.
    EXPECT_FALSE(context().GetStepFlags().product_configured);
    EXPECT_FALSE(Contains(remote_.LogText(), "rig-secret"));
}

TEST_F(ToolOnServer, RefusedFtpPasswordAsksForItAndRunsTheJobAgain)
{
    ASSERT_TRUE(Start());
    // The password of a remembered installation is never stored: the first load is refused.
    context().SetFtpAccount(wxT("127.0.0.1"), wxString(), wxT("rig-user"), wxString());
    wintest::ModalScript script({"CConfigurator"});
    CConfigurator* tool = Make();
    LogIn(script, wxT("rig-secret"));
    const int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        ASSERT_EQ(script.Pending(), 0u) << "the login dialog was shown";
        EXPECT_EQ(States(tool), (std::vector<std::string>{"unconfigured", "unconfigured"}));
        EXPECT_EQ(context().GetFtpPassword(), wxT("rig-secret"));

        // The password changes on the server side before the save: asked again, saved on retry.
        context().SetFtpAccount(wxT("127.0.0.1"), wxString(), wxT("rig-user"), wxT("old-secret"));
        EditTo(script, wxT("<?php\n$db = 'live';\n"));
        Activate(tool, 0);
        EditTo(script, wxT("[site]\ntitle = Live\n"));
        Activate(tool, 1);
        LogIn(script, wxT("rig-secret"));
        wintest::Click(Button(tool, CConfigurator::ID_APPLY));
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_EQ(States(tool), (std::vector<std::string>{"configured", "configured"}));
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), "<?php\r\n$db = 'live';\r\n");
    EXPECT_EQ(rig::ReadFile(Installed("inc/settings.ini")), "[site]\ntitle = Live\n");
    EXPECT_EQ(script.SeenOf("CHTTPAuthDlg").size(), 2u);
    // Every file differs from its default now: remembered as configured, without the password.
    EXPECT_TRUE(context().GetStepFlags().product_configured);
    const std::string store = Store();
    EXPECT_TRUE(Contains(store, "product_configured=1")) << store;
    EXPECT_FALSE(Contains(store, "rig-secret")) << store;
    EXPECT_FALSE(Contains(remote_.LogText(), "rig-secret"));

    // Cancel in the login dialog ends the tool as a cancel, and nothing is remembered anew.
    context().SetFtpAccount(wxT("127.0.0.1"), wxString(), wxT("rig-user"), wxT("wrong"));
    context().SetProductConfigured(false);
    tool = Make();
    LogIn(script, wxT("ignored"), false);
    EXPECT_EQ(wintest::RunModal(tool, [] {}), wxID_CANCEL);
    EXPECT_FALSE(context().GetStepFlags().product_configured);
}

TEST_F(ToolOnServer, CloseAsksAboutUnsavedEdits)
{
    ASSERT_TRUE(Start());
    wintest::ModalScript script({"CConfigurator"});
    CConfigurator* tool = Make();
    const wxString question = wxT("A configuration file has been edited locally\nbut not saved to the server.\n\n"
                                  "Apply changes before exiting?");
    int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EditTo(script, wxT("edited"));
        Activate(tool, 0);
        // Cancel keeps the tool and the edit; the close box takes the same road; No closes.
        script.Answer(wxID_CANCEL);
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
        EXPECT_TRUE(tool->IsModal());
        EXPECT_EQ(States(tool)[0], "unsaved");
        script.Answer(wxID_CANCEL);
        wintest::CloseBox(tool);
        EXPECT_TRUE(tool->IsModal());
        script.Answer(wxID_NO);
        wintest::PressKey(tool, WXK_ESCAPE);
    });
    EXPECT_EQ(result, wxID_OK);
    const std::vector<wintest::SeenWindow> asked = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(asked.size(), 3u);
    for (const wintest::SeenWindow& box : asked) {
        EXPECT_EQ(box.message, question);
        EXPECT_EQ(box.title, wxT("Shop Configuration"));
        EXPECT_EQ(box.style & (wxYES_NO | wxCANCEL | wxICON_QUESTION), wxYES_NO | wxCANCEL | wxICON_QUESTION);
    }
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), kConfigBytes) << "No leaves the server as it was";

    // Yes saves every file, then the tool ends; both files differ from their defaults now.
    tool = Make();
    result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EditTo(script, wxT("one"));
        Activate(tool, 0);
        EditTo(script, wxT("two"));
        Activate(tool, 1);
        script.Answer(wxID_YES);
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), "one");
    EXPECT_EQ(rig::ReadFile(Installed("inc/settings.ini")), "two");
    EXPECT_TRUE(context().GetStepFlags().product_configured);
}

// A server that sends the files one byte a second (a file takes a minute): Close, Escape and the
// close box each ask the running load to stop, the window goes on while the server is still
// sending the file, and the tool ends (as a cancel) once the worker has, before the file has come
// whole, with no question and nothing remembered.
TEST_F(ToolOnServer, CloseWhileAJobRunsStopsItAndTheToolEndsAtOnce)
{
    remote_.ftp.options.drip = "RETR";
    ASSERT_TRUE(Start());
    wintest::ModalScript script({"CConfigurator"});
    const char* const ways[] = {"Close", "Escape", "close box"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        remote_.ftp.ClearLog();
        CConfigurator* tool = Make();
        double pressed = -1, ended = -1;
        const int result = wintest::RunModal(tool, [&] {
            // The first file is coming in.
            ASSERT_TRUE(wintest::PumpUntil([&] { return remote_.ftp.CountLines("DRIP") > 0; }, 60000))
                << remote_.ftp.CommandLog();
            ASSERT_TRUE(tool->IsJobRunning());
            const auto start = std::chrono::steady_clock::now();
            if (std::string(way) == "Close")
                wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
            else if (std::string(way) == "Escape")
                wintest::PressKey(tool, WXK_ESCAPE);
            else
                wintest::CloseBox(tool);
            pressed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(remote_.ftp.CountLines("DRIP-END"), 0) << "the window waited for the file";
            EXPECT_TRUE(tool->IsStopRequested());
            EXPECT_FALSE(Button(tool, CConfigurator::ID_CLOSE)->IsEnabled()) << "asked once";
            wintest::PumpUntil([&] { return !tool->IsModal(); }, 60000);
            ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        std::printf("%s: the press returned after %.3f s, the tool ended after %.3f s\n", way, pressed, ended);
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_EQ(context().GetThreadList().RunningCount(), 0u);
        // The load gave the file up: the server finds that out at its next byte.
        rig::WaitUntil([&] { return remote_.ftp.CountLines("DRIP-CUT") > 0; }, 30000);
        EXPECT_EQ(remote_.ftp.CountLines("DRIP-CUT"), 1) << remote_.ftp.CommandLog();
        EXPECT_EQ(remote_.ftp.CountLines("DRIP-END"), 0) << "the tool waited for the file";
    }
    EXPECT_TRUE(script.SeenOf("wxMessageDialog").empty());
    EXPECT_FALSE(context().GetStepFlags().product_configured);
}

// A server that confirms uploads two bytes a second: Close during the save stops it at once (the
// connection is closed on the confirmation still coming in), and before the tool ends (as a
// cancel) it says which of the edited files the server does not hold; those are as they were.
TEST_F(ToolOnServer, CloseDuringASlowSaveSaysWhichFilesWereNotSaved)
{
    remote_.ftp.options.replyRate = 2;
    remote_.ftp.options.slowFrom = "STOR";
    ASSERT_TRUE(Start());
    wintest::ModalScript script({"CConfigurator"});
    CConfigurator* tool = Make();
    const std::string firstTemporary =
        remote_.ftp.Root() + "/" + WxToBytes(ConfigSaveTemporaryPath(wxT("shop/config.php")));
    const int result = wintest::RunModal(
        tool,
        [&] {
            ASSERT_TRUE(WaitIdle(tool));
            EditTo(script, wxT("[site]\ntitle = Shop\n"));
            Activate(tool, 1);
            wintest::Click(Button(tool, CConfigurator::ID_APPLY));
            // The first file (not edited) is whole in its temporary: its confirmation is coming.
            ASSERT_TRUE(wintest::PumpUntil(
                [&] { return rig::ReadFile(firstTemporary).size() == kConfigBytes.size(); }, 60000))
                << remote_.ftp.CommandLog();
            script.Answer(wxID_OK);
            wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
            wintest::PumpUntil([&] { return !tool->IsModal(); }, 60000);
        },
        90000);
    EXPECT_EQ(result, wxID_CANCEL);
    const std::vector<wintest::SeenWindow> told = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(told.size(), 1u) << "the tool closed without saying the save had not happened";
    EXPECT_EQ(told[0].message.utf8_string(),
              "The save was stopped. These files were not saved to the server:\n\nsettings.ini");
    EXPECT_EQ(told[0].style & wxICON_EXCLAMATION, wxICON_EXCLAMATION);
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), kConfigBytes);
    EXPECT_EQ(rig::ReadFile(Installed("inc/settings.ini")), kSettingsBytes);
    EXPECT_FALSE(context().GetStepFlags().product_configured);
}

TEST_F(ToolOnServer, FailuresAskToRetryOnceAJobHasEnded)
{
    packer::PackageBuilder builder = ShopPackage();
    builder.fields.configPage = "setup/post.php";  // run after each save, not interactive
    builder.fields.scriptAfterConfigSave = true;
    ASSERT_TRUE(Start(builder));
    ::mkdir((remote_.ftp.Root() + "/shop/setup").c_str(), 0755);
    rig::WriteFile(Installed("setup/post.php"), "<?php echo 'Settings applied for ' . $_GET['locale'];");
    ::unlink(Installed("inc/settings.ini").c_str());
    wintest::ModalScript script({"CConfigurator"});
    CConfigurator* tool = Make();
    // A missing file: Retry? Yes (once it is back) loads it.
    script.Do([&](wxDialog*) {
        rig::WriteFile(Installed("inc/settings.ini"), kSettingsBytes);
        return static_cast<int>(wxID_YES);
    });
    int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(States(tool), (std::vector<std::string>{"unconfigured", "unconfigured"}));
        EditTo(script, wxT("changed"));
        Activate(tool, 0);
        // The script's answer after a save is shown in a plain box.
        script.Answer(wxID_OK);
        wintest::Click(Button(tool, CConfigurator::ID_APPLY));
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(States(tool), (std::vector<std::string>{"configured", "unconfigured"}));

        // Then the script is gone: its failure after a good save asks, and Yes brings the list back
        // with the saved states instead of leaving the tool busy.
        remote_.php.Stop();
        EditTo(script, wxT("changed again"));
        Activate(tool, 0);
        script.Answer(wxID_YES);
        wintest::Click(Button(tool, CConfigurator::ID_APPLY));
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(script.Pending(), 0u);
        EXPECT_EQ(States(tool), (std::vector<std::string>{"configured", "unconfigured"}));
        EXPECT_TRUE(Button(tool, CConfigurator::ID_APPLY)->IsEnabled());
        EXPECT_TRUE(Button(tool, CConfigurator::ID_CLOSE)->IsEnabled());
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
    });
    EXPECT_EQ(result, wxID_OK);
    std::vector<wintest::SeenWindow> asked = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(Contains(asked[0].message, wxT("retrieving the configuration files"))) << asked[0].message;
    EXPECT_TRUE(asked[0].message.EndsWith(wxT("\n\nRetry?"))) << asked[0].message;
    EXPECT_EQ(asked[0].style & (wxYES_NO | wxICON_EXCLAMATION), wxYES_NO | wxICON_EXCLAMATION);
    EXPECT_TRUE(asked[1].message.StartsWith(wxT("Settings applied for "))) << asked[1].message;
    EXPECT_EQ(asked[1].title, wxT("Shop"));
    EXPECT_EQ(asked[1].style & (wxYES_NO | wxICON_EXCLAMATION | wxICON_QUESTION), 0);
    EXPECT_TRUE(Contains(asked[2].message, wxT("Unable to execute post-install script"))) << asked[2].message;
    EXPECT_TRUE(asked[2].message.EndsWith(wxT("\n\nRetry?"))) << asked[2].message;
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), "changed again");
}

// A post-install script that answers 300 KB after a save: the box shows a screenful of it (laying
// out the whole held the window for many seconds), and the whole answer is in the log.
TEST_F(ToolOnServer, ALongScriptAnswerIsShownAsAScreenful)
{
    packer::PackageBuilder builder = ShopPackage();
    builder.fields.configPage = "setup/post.php";
    builder.fields.scriptAfterConfigSave = true;
    ASSERT_TRUE(Start(builder));
    ::mkdir((remote_.ftp.Root() + "/shop/setup").c_str(), 0755);
    rig::WriteFile(Installed("setup/post.php"), "<?php echo str_repeat(\"Applied.\\r\\n\", 30000), 'The end.';");
    wintest::ModalScript script({"CConfigurator"});
    CConfigurator* tool = Make();
    const int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EditTo(script, wxT("changed"));
        Activate(tool, 0);
        script.Answer(wxID_OK);
        wintest::Click(Button(tool, CConfigurator::ID_APPLY));
        ASSERT_TRUE(WaitIdle(tool));
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
    });
    EXPECT_EQ(result, wxID_OK);
    const std::vector<wintest::SeenWindow> asked = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].message.StartsWith(wxT("Applied.\nApplied.\n"))) << asked[0].message.Left(80);
    EXPECT_LE(asked[0].message.length(), 2200u);
    EXPECT_TRUE(asked[0].message.EndsWith(wxT("the whole of it is in the installer log.]"))) << asked[0].message.Right(80);
    EXPECT_TRUE(Contains(remote_.LogText(), "Applied.\r\nThe end.")) << "the whole answer is in the log";
}

TEST_F(ToolOnServer, EverySaveFailureOfOneRunIsOneQuestionAndNoEndsTheTool)
{
    remote_.ftp.options.storFailCount = 1000;  // every upload is refused with 452
    ASSERT_TRUE(Start());
    wintest::ModalScript script({"CConfigurator"});
    CConfigurator* tool = Make();
    const int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EditTo(script, wxT("one"));
        Activate(tool, 0);
        EditTo(script, wxT("two"));
        Activate(tool, 1);
        script.Answer(wxID_NO);
        wintest::Click(Button(tool, CConfigurator::ID_APPLY));
        WaitIdle(tool);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    const std::vector<wintest::SeenWindow> asked = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message.Freq('\n') >= 4, true) << asked[0].message;
    size_t count = 0;
    for (size_t at = asked[0].message.find(wxT("There was an error saving")); at != wxString::npos;
         at = asked[0].message.find(wxT("There was an error saving"), at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << asked[0].message;
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), kConfigBytes);
    EXPECT_FALSE(context().GetStepFlags().product_configured);
}

// Configuring a previous install runs no FTP check first, so the save's chmod finds the form the
// server takes; on a server that takes none the user is told which file keeps another mode, and
// the tool goes on with the file saved.
TEST_F(ToolOnServer, APermissionTheServerDoesNotSetIsNamedAfterTheSave)
{
    QuoteChmodPath = true;  // a fresh driver's
    remote_.ftp.options.chmodPaths = "none";
    ASSERT_TRUE(Start());
    wintest::ModalScript script({"CConfigurator"});
    CConfigurator* tool = Make();
    const int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EditTo(script, wxT("<?php\n$db = 'shop2';\n"));
        Activate(tool, 0);
        script.Answer(wxID_OK);
        wintest::Click(Button(tool, CConfigurator::ID_APPLY));
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(States(tool), (std::vector<std::string>{"configured", "unconfigured"}));
        EXPECT_TRUE(Button(tool, CConfigurator::ID_APPLY)->IsEnabled());
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_EQ(rig::ReadFile(Installed("config.php")), "<?php\r\n$db = 'shop2';\r\n");
    const std::vector<wintest::SeenWindow> asked = script.SeenOf("wxMessageDialog");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, wxT("Shop"));
    EXPECT_TRUE(asked[0].message.StartsWith(wxT("The server did not set the permission of these configuration "
                                                "files:\nshop/config.php (640): 550 SITE CHMOD not allowed.\n")))
        << asked[0].message;
    EXPECT_TRUE(Contains(asked[0].message, wxT("Please set the permission by hand"))) << asked[0].message;
}

TEST(ConfigurationTool, EmptyListClosesWithOkAndRemembersTheInstallAsConfigured)
{
    rig::ContextRig rig("tool-empty");
    packer::PackageBuilder builder;
    builder.fields.packageName = "Plain";
    builder.AddPayloadFile("app/index.php", "<?php echo 1;");
    CInstallerContext& context = rig.Make(builder);
    const std::string folder = rig::MakeTempDir("tool-empty-target");
    context.SetRemote(false);
    context.SetLocalDir(BytesToWx(folder + "/"));
    context.SetPackageFolderName(wxT("app"));
    wintest::ModalScript script({"CConfigurator"});
    auto* tool = new CConfigurator(nullptr, &context, rig.package.get());
    const int result = wintest::RunModal(tool, [&] {
        ASSERT_TRUE(WaitIdle(tool));
        EXPECT_EQ(tool->GetList()->GetItemCount(), 0);
        // A local target: the folder, no user.
        const wxString texts = [&] {
            wxString all;
            for (wxWindow* child : tool->GetChildren())
                all += child->GetLabel() + "\n";
            return all;
        }();
        EXPECT_TRUE(Contains(texts, wxT("Install Folder"))) << texts;
        EXPECT_FALSE(Button(tool, CConfigurator::ID_LAUNCH)->IsEnabled()) << "no launch page";
        Picture(tool, "configuration-tool-empty");
        wintest::Click(Button(tool, CConfigurator::ID_CLOSE));
    });
    delete tool;
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(script.Seen().empty()) << "no question";
    EXPECT_TRUE(context.GetStepFlags().product_configured);
    const std::string store = rig::ReadFile(g_storeFolder + "/korvane/registry.ini");
    EXPECT_TRUE(Contains(store, "product_configured=1")) << store;
    EXPECT_TRUE(Contains(store, folder)) << store;
    rig::RemoveTree(folder);
}

TEST(ConfigurationEditor, UntouchedTextKeepsItsBytesAndAnEditKeepsTheFilesEncoding)
{
    wintest::ModalScript script({"CEditor"});
    const std::string bytes = "a = 'caf\xE9'\r\nb = 1\r\n";
    CEditor* editor = new CEditor(nullptr);
    ASSERT_TRUE(editor->SetFileText(BytesToWx(bytes)));
    EXPECT_EQ(editor->GetText(), wxString::FromUTF8("a = 'caf\xC3\xA9'\nb = 1\n"));
    EXPECT_EQ(wintest::RunModal(editor, [editor] { wintest::Click(editor->FindWindow(CEditor::ID_OK)); }), wxID_OK);
    EXPECT_EQ(WxToBytes(editor->GetFileText()), bytes);

    // A letter Windows-1252 has no byte for is refused, and the editor stays open with the text.
    script.Answer(wxID_OK);
    bool stillOpen = false;
    EXPECT_EQ(wintest::RunModal(editor,
                                [&] {
                                    editor->GetTextControl()->SetValue(wxString::FromUTF8("city = Gda\xC5\x84sk\n"));
                                    wintest::Click(editor->FindWindow(CEditor::ID_OK));
                                    stillOpen = editor->IsModal();
                                    editor->GetTextControl()->SetValue(wxString::FromUTF8("price = 5 \xE2\x82\xAC\n"));
                                    wintest::Click(editor->FindWindow(CEditor::ID_OK));
                                }),
              wxID_OK);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(script.Seen().size(), 1u);
    EXPECT_TRUE(Contains(script.Seen()[0].message, wxString::FromUTF8("\"\xC5\x84\" (U+0144) cannot be saved")))
        << script.Seen()[0].message;
    EXPECT_TRUE(Contains(script.Seen()[0].message, wxT("Windows-1252"))) << script.Seen()[0].message;
    EXPECT_EQ(WxToBytes(editor->GetFileText()), "price = 5 \x80\r\n");

    // Enter in the text is a line break, never OK.
    ASSERT_TRUE(editor->SetFileText(BytesToWx(std::string("x"))));
    bool endedByEnter = true;
    EXPECT_EQ(wintest::RunModal(editor,
                                [&] {
                                    wxTextCtrl* text = editor->GetTextControl();
                                    text->SetFocus();
                                    text->SetInsertionPointEnd();
                                    wintest::Pump(100);
                                    wxUIActionSimulator keys;
                                    keys.Char(WXK_RETURN);
                                    keys.Char('y');
                                    wintest::PumpUntil([&] { return text->GetValue().length() >= 3; }, 20000);
                                    endedByEnter = !editor->IsModal();
                                    wintest::Click(editor->FindWindow(CEditor::ID_OK));
                                }),
              wxID_OK);
    EXPECT_FALSE(endedByEnter);
    EXPECT_EQ(WxToBytes(editor->GetFileText()), "x\ny");

    // A file with a zero byte cannot be shown whole: not opened for editing.
    EXPECT_FALSE(editor->SetFileText(BytesToWx(std::string("a\0b", 3))));
    delete editor;
}

int main(int argc, char** argv)
{
    g_storeFolder = rig::MakeTempDir("tool-store");
    setenv("DRIVER_CONFIG_HOME", g_storeFolder.c_str(), 1);
    setenv("DRIVER_MACHINE_CONFIG", (g_storeFolder + "/machine").c_str(), 1);
    SetShellOpenHandler([](const std::string& target) {
        g_opened.push_back(target);
        return true;
    });
    InitTransferLibrary();
    const int result = wintest::RunWindowTests(argc, argv, UseStderrLog);
    CleanupTransferLibrary();
    rig::RemoveTree(g_storeFolder);
    return result;
}
