// The FTP folder browser in process: the new-folder dialog's name check.
#include "package/text_bytes.h"
#include "tests/windows/window_support.h"
#include "ui/dialogs/ftp_new_folder_dialog.h"
#include "ui/app/installer_app.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

namespace {

// Expects the refusal of a folder name: its text, caption and icon.
class ExpectNameRefused : public wxExpectModalBase<wxMessageDialog, ExpectNameRefused> {
protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), wxT("Please enter a valid folder name and try again."));
        EXPECT_EQ(dialog->GetTitle(), wxT("Setup"));
        EXPECT_EQ(dialog->GetMessageDialogStyle() & wxICON_MASK, wxICON_EXCLAMATION);
        return wxID_OK;
    }
};

} // namespace

TEST(NewFolderDialog, AcceptsOneFolderNameAndRefusesEverythingElse)
{
    struct Case {
        const char* typed;     // UTF-8
        const char* accepted;  // the engine's bytes, or nullptr when refused
    } cases[] = {
        {"shop", "shop"},
        {"  new site  ", "new site"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"v1.2", "v1.2"},
        {"", nullptr},
        {"   ", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"a/b", nullptr},
        {"/top", nullptr},
        {"a\\b", nullptr},
        {"bad\x01name", nullptr},
        {"two\nlines", nullptr},
        {"del\x7f", nullptr},
    };
    for (const Case& c : cases) {
        CFTPBrowserNewDlg* dialog = new CFTPBrowserNewDlg(wxString(), BytesToWx("/public_html/caf\xc3\xa9"), nullptr);
        EXPECT_EQ(dialog->ParentLabel()->GetLabel(), wxString::FromUTF8("Parent folder: /public_html/caf\xc3\xa9"));
        bool refused = false;
        const int result = wintest::RunModal(dialog, [&]() {
            dialog->NameField()->SetValue(wxString::FromUTF8(c.typed));
            if (c.accepted == nullptr) {
                wxTEST_DIALOG(wintest::Click(dialog->FindWindow(CFTPBrowserNewDlg::ID_OK)), ExpectNameRefused());
                refused = dialog->IsModal();  // still open after the message
                wintest::CloseBox(dialog);
            } else {
                if (std::string(c.typed) == "shop")
                    wintest::Screenshot(dialog, "ftp-new-folder-dialog");
                wintest::Click(dialog->FindWindow(CFTPBrowserNewDlg::ID_OK));
            }
        });
        if (c.accepted == nullptr) {
            EXPECT_TRUE(refused) << c.typed;
            EXPECT_EQ(result, wxID_CANCEL) << c.typed;
        } else {
            EXPECT_EQ(result, wxID_OK) << c.typed;
            EXPECT_EQ(WxToBytes(dialog->Name()), c.accepted);
        }
        dialog->Destroy();
    }
}

TEST(NewFolderDialog, EscapeCancels)
{
    CFTPBrowserNewDlg* dialog = new CFTPBrowserNewDlg(wxT("start"), wxT("/"), nullptr);
    EXPECT_EQ(dialog->NameField()->GetValue(), wxT("start"));
    EXPECT_EQ(dialog->GetDefaultItem(), dialog->FindWindow(CFTPBrowserNewDlg::ID_OK));
    EXPECT_EQ(wintest::RunModal(dialog, [dialog]() { wintest::PressKey(dialog, WXK_ESCAPE); }), wxID_CANCEL);
    dialog->Destroy();
}

int main(int argc, char** argv) { return wintest::RunWindowTests(argc, argv, UseStderrLog); }
