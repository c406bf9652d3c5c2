// The login dialog in process: which login its fields start from in each mode, what OK returns
// (the typed texts as UTF-8 bytes), and that Cancel, Escape and the close box all cancel.
#include "package/text_bytes.h"
#include "tests/rig/context_rig.h"
#include "tests/windows/window_support.h"
#include "ui/dialogs/http_auth_dialog.h"
#include "ui/app/installer_app.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Compared with the label character for character, so moving a line break in the dialog's text
// fails the web test too.
const char* const kWebMessage =
    "Authorization is required to obtain access to this web site.\nPlease enter a username and password "
    "below, then click OK\nto proceed.";

// Holds one dialog at a time over a fresh context for each test. The context gets an FTP account
// but no web login, so a field filled from the wrong one shows up at once.
class LoginDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        packer::PackageBuilder builder;
        builder.fields.packageName = "Caf\xc3\xa9 Shop";
        builder.AddPayloadFile("app/index.php", "<?php echo 1;");
        context_ = &rig_.Make(builder);
        context_->SetFtpAccount(wxT("ftp.example.test"), wxT("www/"), wxT("ftp-user"), wxT("ftp-secret"));
    }

    // The fixture keeps ownership of the returned dialog. A second call destroys the first one, so
    // a pointer from an earlier call must not be used afterwards.
    CHTTPAuthDlg* Make(bool ftpMode)
    {
        // A wx top-level window is disposed of through Destroy(), which may defer the deletion.
        // release() comes first so that the unique_ptr does not delete the same window again.
        if (dialog_)
            dialog_.release()->Destroy();
        dialog_.reset(new CHTTPAuthDlg(nullptr, context_, rig_.package.get(), ftpMode));
        return dialog_.get();
    }
    void TearDown() override
    {
        if (dialog_)
            dialog_.release()->Destroy();
        // Gives a deferred deletion the chance to run while rig_, whose context and package the
        // dialog was given, still exists.
        wintest::Pump(20);
    }

    rig::ContextRig rig_{"login-dialog"};
    CInstallerContext* context_ = nullptr;
    std::unique_ptr<CHTTPAuthDlg> dialog_;
};

} // namespace

TEST_F(LoginDialog, WebModeStartsFromTheWebLoginAndReturnsTheTypedTextsAsUtf8)
{
    CHTTPAuthDlg* dialog = Make(false);
    EXPECT_EQ(dialog->GetTitle(), wxString::FromUTF8("Caf\xc3\xa9 Shop Setup"));
    EXPECT_EQ(dialog->MessageText()->GetLabel(), wxString::FromUTF8(kWebMessage));
    // No web login yet: the FTP account's password is never offered to a web site.
    EXPECT_EQ(dialog->UserField()->GetValue(), wxString());
    EXPECT_EQ(dialog->PasswordField()->GetValue(), wxString());
    EXPECT_TRUE(dialog->UserField()->IsEditable());
    EXPECT_TRUE(dialog->PasswordField()->HasFlag(wxTE_PASSWORD));

    // The lambda acts on the dialog while it is modal. RunModal returns once the click has ended
    // it, and the object lives on, so its results can be read afterwards.
    const int result = wintest::RunModal(dialog, [dialog]() {
        wintest::Screenshot(dialog, "login-dialog-web");
        dialog->UserField()->SetValue(wxString::FromUTF8("j\xc3\xbcrgen"));
        // The outer spaces would expose trimming, and the euro sign, three bytes in UTF-8, a lossy
        // conversion.
        dialog->PasswordField()->SetValue(wxString::FromUTF8(" p\xc3\xa4ss \xe2\x82\xac "));
        wintest::Click(dialog->FindWindow(CHTTPAuthDlg::ID_OK));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(WxToBytes(dialog->UserName()), "j\xc3\xbcrgen");
    EXPECT_EQ(WxToBytes(dialog->Password()), " p\xc3\xa4ss \xe2\x82\xac ") << "as typed, not trimmed";

    // A web login stored earlier is what the next dialog starts from.
    context_->SetHttpLogin(dialog->UserName(), dialog->Password());
    // The old dialog's texts had to be stored before this call, which destroys it.
    CHTTPAuthDlg* again = Make(false);
    EXPECT_EQ(again->UserField()->GetValue(), wxString::FromUTF8("j\xc3\xbcrgen"));
    EXPECT_EQ(again->PasswordField()->GetValue(), wxString::FromUTF8(" p\xc3\xa4ss \xe2\x82\xac "));
    EXPECT_EQ(wintest::RunModal(again, [again]() { wintest::Click(again->FindWindow(CHTTPAuthDlg::ID_OK)); }),
              wxID_OK);
    EXPECT_EQ(again->UserName(), context_->GetHttpUser());
}

TEST_F(LoginDialog, FtpModeAsksOnlyForThePassword)
{
    CHTTPAuthDlg* dialog = Make(true);
    EXPECT_EQ(dialog->MessageText()->GetLabel(),
              wxT("Please enter the password for this FTP account,\nthen click OK to proceed."));
    EXPECT_EQ(dialog->UserField()->GetValue(), wxT("ftp-user"));
    EXPECT_FALSE(dialog->UserField()->IsEditable());
    EXPECT_EQ(dialog->PasswordField()->GetValue(), wxT("ftp-secret"));

    const int result = wintest::RunModal(dialog, [dialog]() {
        wintest::Screenshot(dialog, "login-dialog-ftp");
        // Only the password is changed, so the user name checked below has to come from the FTP
        // account.
        dialog->PasswordField()->SetValue(wxT("new-secret"));
        wintest::Click(dialog->FindWindow(CHTTPAuthDlg::ID_OK));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog->UserName(), wxT("ftp-user"));
    EXPECT_EQ(dialog->Password(), wxT("new-secret"));
}

TEST_F(LoginDialog, OkIsTheDefaultAndEveryOtherWayOutCancels)
{
    struct Way {
        const char* name;
        std::function<void(CHTTPAuthDlg*)> leave;
    } ways[] = {
        {"Cancel button", [](CHTTPAuthDlg* d) { wintest::Click(d->FindWindow(CHTTPAuthDlg::ID_CANCEL)); }},
        {"Escape", [](CHTTPAuthDlg* d) { wintest::PressKey(d, WXK_ESCAPE); }},
        {"close box", [](CHTTPAuthDlg* d) { wintest::CloseBox(d); }},
    };
    for (const Way& way : ways) {
        CHTTPAuthDlg* dialog = Make(false);
        wxButton* ok = wxDynamicCast(dialog->FindWindow(CHTTPAuthDlg::ID_OK), wxButton);
        // wxDynamicCast also gives null when the control exists but is not a wxButton.
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(dialog->GetDefaultItem(), ok);
        EXPECT_EQ(dialog->GetAffirmativeId(), CHTTPAuthDlg::ID_OK);
        EXPECT_EQ(dialog->GetEscapeId(), CHTTPAuthDlg::ID_CANCEL);

        const int result = wintest::RunModal(dialog, [dialog, &way]() {
            // Both fields are filled first, so the empty results below show that cancelling drops
            // typed text.
            dialog->UserField()->SetValue(wxT("typed"));
            dialog->PasswordField()->SetValue(wxT("typed"));
            way.leave(dialog);
        });
        // The result is compared with wx's stock id, while the buttons are looked up by the
        // dialog's own ids.
        EXPECT_EQ(result, wxID_CANCEL) << way.name;
        EXPECT_TRUE(dialog->UserName().empty()) << way.name;
        EXPECT_TRUE(dialog->Password().empty()) << way.name;
    }

    // OK with both fields empty is an answer too: two empty texts.
    CHTTPAuthDlg* dialog = Make(false);
    // No web login is stored in this test, so both fields start empty. The texts then match those
    // after a cancel, and only the return code tells the two apart.
    EXPECT_EQ(wintest::RunModal(dialog, [dialog]() { wintest::Click(dialog->FindWindow(CHTTPAuthDlg::ID_OK)); }),
              wxID_OK);
    EXPECT_TRUE(dialog->UserName().empty());
    EXPECT_TRUE(dialog->Password().empty());
}

// The window test runner takes the place of gtest's stock main, and its return value becomes the
// exit code.
int main(int argc, char** argv) { return wintest::RunWindowTests(argc, argv, UseStderrLog); }
