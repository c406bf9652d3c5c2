// The FTP folder browser in process against a real FTP server (pyftpdlib): what the tree shows of
// the account's folders, the web root it preselects, making a folder, the way out by every button
// and the close box (the workers end first), a refused login with its retry question; and the
// new-folder dialog's name check.
#include "package/text_bytes.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/process.h"
#include "tests/windows/window_support.h"
#include "transfer/ftp_browser_pool.h"
#include "transfer/transfer_library.h"
#include "ui/app/installer_app.h"
#include "ui/dialogs/ftp_browser_dialog.h"
#include "ui/dialogs/ftp_new_folder_dialog.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/treectrl.h>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

namespace {

// The longest a test waits for a listing: the pool allows each one its time limit, and one may
// wait in the queue behind another.
const int kListingWaitMs = 2 * CFTPBrowserWorkerPool::kListingSeconds * 1000;

// Expects the refusal of a folder name: its text, caption and icon.
class ExpectNameRefused : public wxExpectModalBase<wxMessageDialog, ExpectNameRefused> {
protected:
    // The modal hook calls this in place of showing the box, and the value returned becomes the
    // result of ShowModal() in the code under test. The checks are EXPECT ones because ASSERT can
    // only be used in a function returning void.
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), wxT("Please enter a valid folder name and try again."));
        EXPECT_EQ(dialog->GetTitle(), wxT("Setup"));
        // The mask leaves just the icon bits, so the box's button flags have no influence on the
        // comparison.
        EXPECT_EQ(dialog->GetMessageDialogStyle() & wxICON_MASK, wxICON_EXCLAMATION);
        return wxID_OK;
    }
};

// Expects the connection failure's retry question and answers it.
class ExpectRetryQuestion : public wxExpectModalBase<wxMessageDialog, ExpectRetryQuestion> {
public:
    // The answer is a wxID_YES or wxID_NO, handed back unchanged as the box's result.
    explicit ExpectRetryQuestion(int answer) : answer_(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        // Start and end are checked apart because the reason for the failure stands between them
        // and is not fixed here.
        EXPECT_TRUE(dialog->GetMessage().StartsWith(wxT("Error connecting to FTP server:\n"))) << dialog->GetMessage();
        EXPECT_TRUE(dialog->GetMessage().EndsWith(wxT("\nRetry?"))) << dialog->GetMessage();
        EXPECT_EQ(dialog->GetMessage().Find(wxT("rig-secret")), wxNOT_FOUND);
        EXPECT_EQ(dialog->GetTitle(), wxT("Browser Test"));
        // wxYES_NO is two bits, so both the Yes and the No button have to be there; flags outside
        // the mask, such as the default button, are not compared.
        EXPECT_EQ(dialog->GetMessageDialogStyle() & (wxYES_NO | wxICON_MASK), wxYES_NO | wxICON_EXCLAMATION);
        return answer_;
    }

private:
    int answer_;
};

// Expects the message of a refused request: caption "Setup", the worker's text.
class ExpectBrowseError : public wxExpectModalBase<wxMessageDialog, ExpectBrowseError> {
public:
    // Only the beginning of the message is given; whatever follows it is left open.
    explicit ExpectBrowseError(const wxString& start) : start_(start) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_TRUE(dialog->GetMessage().StartsWith(start_)) << dialog->GetMessage();
        EXPECT_EQ(dialog->GetTitle(), wxT("Setup"));
        EXPECT_EQ(dialog->GetMessageDialogStyle() & wxICON_MASK, wxICON_EXCLAMATION);
        return wxID_OK;
    }

private:
    wxString start_;
};

// Expects the new-folder dialog, types a name into it and presses OK.
class ExpectNewFolder : public wxExpectModalBase<CFTPBrowserNewDlg, ExpectNewFolder> {
public:
    ExpectNewFolder(const wxString& parentPath, const wxString& typed) : parentPath_(parentPath), typed_(typed) {}

protected:
    // The dialog is filled in and OK clicked from inside the hook, without a person or a visible
    // modal loop. The wxID_OK returned does not depend on whether the click accepted the name, so
    // a test must look for the folder itself to know that the name went through.
    int OnInvoked(CFTPBrowserNewDlg* dialog) const override
    {
        EXPECT_EQ(dialog->ParentPath(), parentPath_);
        dialog->NameField()->SetValue(typed_);
        wintest::Click(dialog->FindWindow(CFTPBrowserNewDlg::ID_OK));
        return wxID_OK;
    }

private:
    wxString parentPath_;
    wxString typed_;
};

// Each test gets a fresh server on the same small tree. The helpers go through dialog_, so Open()
// has to come before any of them.
class FtpBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string root = ftp_.Root();
        // Parents stand before their children, since mkdir makes one level at a time. The name
        // with the control byte is there to be left out of the tree, the one with the two UTF-8
        // bytes to be shown decoded.
        for (const char* folder : {"/public_html", "/public_html/shop", "/public_html/blog", "/www", "/logs",
                                   "/logs/old", "/bad\x01name", "/caf\xc3\xa9"})
            ASSERT_EQ(::mkdir((root + folder).c_str(), 0755), 0) << folder;
        rig::WriteFile(root + "/readme.txt", "a file, not a folder");
        // The targets are relative, so the links resolve beside themselves wherever the root lies.
        // One leads to a folder and one to a file, and only the first belongs in the tree.
        ASSERT_EQ(::symlink("public_html", (root + "/site_link").c_str()), 0);
        ASSERT_EQ(::symlink("readme.txt", (root + "/file_link").c_str()), 0);
        ASSERT_TRUE(ftp_.Start()) << ftp_.ServerOutput();
    }
    void TearDown() override
    {
        // Null when the test opened no dialog, or destroyed its last one itself and reset the
        // pointer.
        if (dialog_ != nullptr)
            dialog_->Destroy();
        // Destroy() only queues a top-level window for deletion; events have to run before it is
        // really gone, and that should happen while the server still exists.
        wintest::Pump(20);
    }

    // Makes the dialog without showing it. TearDown knows only the latest one, so a test that
    // opens several must destroy each and clear dialog_ before the next call.
    CFTPBrowserDlg* Open(const std::string& password = "rig-secret")
    {
        dialog_ = new CFTPBrowserDlg(nullptr, nullptr, wxT("127.0.0.1"), wxT("rig-user"), BytesToWx(password), wxT("/"),
                                     ftp_.Port(), wxT("Browser Test"));
        return dialog_;
    }
    wxTreeCtrl* Tree() { return dialog_->Tree(); }
    wxTreeItemId Child(wxTreeItemId parent, const char* name) { return dialog_->FindChild(parent, BytesToWx(name)); }
    // The names under an item, as the tree holds them, in order.
    std::vector<std::string> Names(wxTreeItemId parent)
    {
        // Each name is the child's path with the parent's cut off. Below "/public_html" (12
        // characters) one more goes for the slash, so "/public_html/shop" gives "shop" from
        // position 13. The root's path already is the slash, so nothing is added there: "/logs"
        // gives "logs" from position 1.
        std::vector<std::string> names;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = Tree()->GetFirstChild(parent, cookie); c.IsOk(); c = Tree()->GetNextChild(parent, cookie))
            names.push_back(WxToBytes(dialog_->GetItemPath(c)).substr(WxToBytes(dialog_->GetItemPath(parent)).size() +
                                                                      (parent == Tree()->GetRootItem() ? 0 : 1)));
        // Sorted by bytes, so the expected lists do not depend on the order in which the server or
        // the tree puts the folders.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits until the root is listed and the web root selected.
    bool WaitForWebRoot()
    {
        // The selected item must be listed as well as the root, so its children can be looked up
        // as soon as this returns true. IsOk() comes first because there may be no selection yet,
        // and IsListed() is then not asked about an invalid item.
        return wintest::PumpUntil(
            [this]() {
                return dialog_->IsListed(Tree()->GetRootItem()) && Tree()->GetSelection().IsOk() &&
                       dialog_->IsListed(Tree()->GetSelection());
            },
            kListingWaitMs);
    }
    // The tree as it stands (each item's path, "+" when listed, "*" when selected) and what the
    // server was asked, for a wait that ended in vain.
    std::string Describe()
    {
        // Streamed into assertions, this runs only when one fails, so it shows the tree at the
        // moment of the failure.
        std::string text;
        // A std::function captured by reference, because the lambda has to call itself by name.
        // The cookie is local to each call, so walking a child's folders does not disturb the
        // parent's place in its own list.
        std::function<void(wxTreeItemId)> walk = [&](wxTreeItemId item) {
            text += WxToBytes(dialog_->GetItemPath(item)) + (dialog_->IsListed(item) ? " +" : "") +
                    (Tree()->GetSelection() == item ? " *" : "") + "\n";
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = Tree()->GetFirstChild(item, cookie); c.IsOk(); c = Tree()->GetNextChild(item, cookie))
                walk(c);
        };
        walk(Tree()->GetRootItem());
        return text + "status: " + WxToBytes(dialog_->StatusText()->GetLabel()) + "\n" + ftp_.CommandLog();
    }

    // Outlives the dialog: TearDown destroys that before the fixture's members go.
    rig::FtpFixture ftp_;
    CFTPBrowserDlg* dialog_ = nullptr;
};

} // namespace

TEST_F(FtpBrowser, ListsTheFoldersPreselectsTheWebRootAndReturnsTheChosenPath)
{
    CFTPBrowserDlg* dialog = Open();
    // Already set by the constructor, before any event has been handled.
    EXPECT_EQ(dialog->StatusText()->GetLabel(), wxT("Connecting to server.."));
    // The root shows the host name, though its path is "/"; a path therefore cannot be put
    // together from the item texts alone.
    EXPECT_EQ(Tree()->GetItemText(Tree()->GetRootItem()), wxT("127.0.0.1"));
    // The steps run while the dialog is modal, as listings arrive through its events. An ASSERT
    // that fails in here leaves the lambda, not the test.
    const int result = wintest::RunModal(dialog, [&]() {
        ASSERT_TRUE(WaitForWebRoot()) << Describe();
        const wxTreeItemId root = Tree()->GetRootItem();
        // Folders and links to folders; no file, no link to a file, no name that is not one folder.
        EXPECT_EQ(Names(root), (std::vector<std::string>{"caf\xc3\xa9", "logs", "public_html", "site_link", "www"}));
        const wxTreeItemId web = Child(root, "public_html");
        EXPECT_EQ(Tree()->GetSelection(), web) << "public_html comes before www";
        EXPECT_EQ(Tree()->GetItemText(Child(root, "caf\xc3\xa9")), wxString::FromUTF8("caf\xc3\xa9"));
        // A link to a folder is listed like a folder and differs only in its picture.
        EXPECT_EQ(Tree()->GetItemImage(Child(root, "site_link")), CFTPBrowserDlg::kImageLink);
        EXPECT_EQ(Tree()->GetItemImage(web), CFTPBrowserDlg::kImageFolder);
        // The selected folder's children are fetched ahead, without the user asking.
        ASSERT_TRUE(wintest::PumpUntil([&]() { return dialog->IsListed(Child(web, "shop")); }, kListingWaitMs))
            << Describe();
        EXPECT_EQ(Names(web), (std::vector<std::string>{"blog", "shop"}));
        wintest::Screenshot(dialog, "ftp-browser");
        Tree()->SelectItem(Child(web, "shop"));
        wintest::Click(dialog->FindWindow(CFTPBrowserDlg::ID_OK));
        // OK only starts the closing: straight after the click the dialog is still modal but
        // marked as closing, and the result comes later, from RunModal().
        EXPECT_TRUE(dialog->IsModal()) << "the dialog ends only when its workers have";
        EXPECT_TRUE(dialog->IsClosing());
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog->SelectedPath(), wxT("/public_html/shop"));
    // The dialog object still exists here, so it is the end of the workers, not the destructor,
    // that closed the connections.
    EXPECT_TRUE(ftp_.WaitForAllClosed(20000)) << ftp_.CommandLog();
}

// Uses a server with an empty root instead of the fixture, whose public_html and www would compete
// with the folders of every case.
TEST(FtpBrowserWebRoot, PreselectsTheFirstServedFolderInTheGuessOrder)
{
    // The order inside a case is not the guess order: of wwwroot and public_html the second must
    // win. WWWRoot before html shows that capitals do not matter and that the server's spelling is
    // kept.
    struct Case {
        std::vector<const char*> folders;
        const char* selected;
    } cases[] = {
        {{"wwwroot", "public_html"}, "public_html"},
        {{"www", "wwwroot", "public_html", "htdocs"}, "htdocs"},
        {{"html", "WWWRoot", "logs"}, "WWWRoot"},
        {{"html_root", "htmlroot", "webroot", "web_root"}, "web_root"},
        {{"html_root", "htmlroot"}, "htmlroot"},
    };
    rig::FtpFixture ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.ServerOutput();
    for (const Case& c : cases) {
        std::string shown;
        for (const char* folder : c.folders) {
            ASSERT_EQ(::mkdir((ftp.Root() + "/" + folder).c_str(), 0755), 0) << folder;
            shown += std::string(folder) + " ";
        }
        CFTPBrowserDlg* dialog = new CFTPBrowserDlg(nullptr, nullptr, wxT("127.0.0.1"), wxT("rig-user"),
                                                    wxT("rig-secret"), wxT("/"), ftp.Port(), wxT("Browser Test"));
        wintest::RunModal(dialog, [&]() {
            wxTreeCtrl* tree = dialog->Tree();
            // EXPECT, not ASSERT, so that the lambda still reaches the click on Cancel when the
            // wait fails. A selection on the root does not count as a guess.
            EXPECT_TRUE(wintest::PumpUntil(
                [&]() {
                    return dialog->IsListed(tree->GetRootItem()) && tree->GetSelection().IsOk() &&
                           tree->GetSelection() != tree->GetRootItem();
                },
                kListingWaitMs))
                << shown;
            EXPECT_EQ(tree->GetSelection(), dialog->FindChild(tree->GetRootItem(), BytesToWx(c.selected))) << shown;
            wintest::Click(dialog->FindWindow(CFTPBrowserDlg::ID_CANCEL));
        });
        dialog->Destroy();
        wintest::Pump(20);
        // No connection may be left when the folders are removed, or a worker of this case could
        // still be listing them.
        ASSERT_TRUE(ftp.WaitForAllClosed(20000)) << ftp.CommandLog();
        // Puts the root back to empty for the next case. A public_html left from the first case
        // would beat WWWRoot in the third.
        for (const char* folder : c.folders)
            ASSERT_EQ(::rmdir((ftp.Root() + "/" + folder).c_str()), 0) << folder;
    }
}

TEST_F(FtpBrowser, ActivatingAFolderListsItAndARefusedListingShowsWhy)
{
    CFTPBrowserDlg* dialog = Open();
    // ProcessEvent() runs the handlers before it returns, so what the dialog does at once, like
    // its status text, can be checked on the next line.
    auto activate = [&](wxTreeItemId item) {
        wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, Tree(), item);
        Tree()->GetEventHandler()->ProcessEvent(event);
    };
    const int result = wintest::RunModal(dialog, [&]() {
        ASSERT_TRUE(WaitForWebRoot()) << Describe();
        // The folders next to the root's are fetched ahead: "old" appears below "logs".
        const wxTreeItemId logs = Child(Tree()->GetRootItem(), "logs");
        ASSERT_TRUE(wintest::PumpUntil([&]() { return Child(logs, "old").IsOk(); }, kListingWaitMs)) << Describe();
        const wxTreeItemId old = Child(logs, "old");
        // Fetching ahead has made the item known, but its own content has not been asked for yet;
        // opening it therefore needs a new request.
        EXPECT_FALSE(dialog->IsListed(old));

        // Gone from the server before the user opens it: the user's own request shows the refusal.
        rig::RemoveTree(ftp_.Root() + "/logs/old");
        // The macro answers the box that comes up while the block runs and fails the test when
        // none does. The wait has to be inside the block, because the refusal arrives through
        // events after activate() has returned.
        wxTEST_DIALOG(
            {
                activate(old);
                EXPECT_EQ(dialog->StatusText()->GetLabel(), wxT("Listing /logs/old"));
                ASSERT_TRUE(wintest::PumpUntil(
                    [&]() { return Tree()->GetItemImage(old) == CFTPBrowserDlg::kImageNoAccess; }, kListingWaitMs));
            },
            ExpectBrowseError(wxT("You do not have permission to access to the folder /logs/old")));
        // A refused folder stays unlisted, which lets the second activation below ask the server
        // again.
        EXPECT_FALSE(dialog->IsListed(old));
        EXPECT_EQ(dialog->StatusText()->GetLabel(), wxString()) << "no longer busy";

        // A folder made on the server meanwhile shows once its parent is opened again.
        ASSERT_EQ(::mkdir((ftp_.Root() + "/logs/old").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((ftp_.Root() + "/logs/old/2024").c_str(), 0755), 0);
        activate(old);
        ASSERT_TRUE(wintest::PumpUntil([&]() { return dialog->IsListed(old); }, kListingWaitMs)) << Describe();
        EXPECT_EQ(Names(old), std::vector<std::string>{"2024"});
        EXPECT_TRUE(Tree()->IsExpanded(old));
        EXPECT_EQ(Tree()->GetItemImage(old), CFTPBrowserDlg::kImageFolder) << "no longer marked as refused";
        wintest::Click(dialog->FindWindow(CFTPBrowserDlg::ID_CANCEL));
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

TEST_F(FtpBrowser, MakesANewFolderBelowTheSelectedOne)
{
    CFTPBrowserDlg* dialog = Open();
    const int result = wintest::RunModal(dialog, [&]() {
        ASSERT_TRUE(WaitForWebRoot()) << Describe();
        // The preselected web root is the parent of the new folder, hence the path the dialog is
        // expected to show.
        const wxTreeItemId web = Tree()->GetSelection();
        wxTEST_DIALOG(wintest::Click(dialog->FindWindow(CFTPBrowserDlg::ID_NEW_FOLDER)),
                      ExpectNewFolder(wxT("/public_html"), wxString::FromUTF8("new \xc3\xa9shop")));
        // The click returns once the name dialog is done, but the folder is made by a request to
        // the server, so its item appears only after more events.
        ASSERT_TRUE(wintest::PumpUntil([&]() { return Child(web, "new \xc3\xa9shop").IsOk(); }, kListingWaitMs))
            << Describe();
        EXPECT_TRUE(Tree()->IsExpanded(web));
        wintest::CloseBox(dialog);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    struct stat info;
    // Looked up on the server's disk by the same UTF-8 bytes. Leaving with the close box does not
    // undo a folder already made.
    EXPECT_EQ(::stat((ftp_.Root() + "/public_html/new \xc3\xa9shop").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(dialog->SelectedPath(), wxT("/")) << "Cancel keeps the start path";
}

TEST_F(FtpBrowser, EveryWayOutStopsTheWorkersFirst)
{
    struct Way {
        const char* name;
        std::function<void(CFTPBrowserDlg*)> leave;
        int result;
    } ways[] = {
        {"Cancel", [](CFTPBrowserDlg* d) { wintest::Click(d->FindWindow(CFTPBrowserDlg::ID_CANCEL)); }, wxID_CANCEL},
        {"Escape", [](CFTPBrowserDlg* d) { wintest::PressKey(d, WXK_ESCAPE); }, wxID_CANCEL},
        {"close box", [](CFTPBrowserDlg* d) { wintest::CloseBox(d); }, wxID_CANCEL},
        {"OK without a selection", [](CFTPBrowserDlg* d) {
             d->Tree()->Unselect();
             wintest::Click(d->FindWindow(CFTPBrowserDlg::ID_OK));
         }, wxID_OK},
    };
    for (const Way& way : ways) {
        CFTPBrowserDlg* dialog = Open();
        const int result = wintest::RunModal(dialog, [&]() {
            ASSERT_TRUE(WaitForWebRoot()) << way.name;
            way.leave(dialog);
            EXPECT_TRUE(dialog->IsModal()) << way.name << ": ends after its workers";
            // A second request to close while the workers stop changes nothing.
            wintest::CloseBox(dialog);
        });
        EXPECT_EQ(result, way.result) << way.name;
        EXPECT_EQ(dialog->SelectedPath(), wxT("/")) << way.name;
        // All ways share one server, so each must have closed its connections before the next
        // dialog opens new ones.
        EXPECT_TRUE(ftp_.WaitForAllClosed(20000)) << way.name << "\n" << ftp_.CommandLog();
        dialog_->Destroy();
        // Without this TearDown would destroy the last dialog a second time.
        dialog_ = nullptr;
    }
}

TEST_F(FtpBrowser, RefusedLoginAsksToRetryWithAFreshConnection)
{
    CFTPBrowserDlg* dialog = Open("wrong-password");
    // Each block answers one question. After Yes the wait wants a second connection with a PASS on
    // it, which shows that the retry logs in anew instead of going on with the refused connection.
    const int result = wintest::RunModal(dialog, [&]() {
        // Yes: a second attempt; No: the dialog ends.
        wxTEST_DIALOG(ASSERT_TRUE(wintest::PumpUntil([&]() { return ftp_.Connections().size() >= 2 && !dialog->IsClosing() &&
                                                                    dialog->StatusText()->GetLabel() == wxT("Connecting to server..") &&
                                                                    ftp_.Connections().back().Count("PASS") > 0; })),
                      ExpectRetryQuestion(wxID_YES));
        // Either state will do: after No the dialog may have ended already or still be waiting for
        // its workers.
        wxTEST_DIALOG(ASSERT_TRUE(wintest::PumpUntil([&]() { return !dialog->IsModal() || dialog->IsClosing(); })),
                      ExpectRetryQuestion(wxID_NO));
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // The log is printed when a test fails, so the password must not be in it.
    EXPECT_EQ(ftp_.CommandLog().find("wrong-password"), std::string::npos);
}

TEST(NewFolderDialog, AcceptsOneFolderNameAndRefusesEverythingElse)
{
    // Blanks around a name are cut off and those inside kept: "  new site  " becomes "new site",
    // and three blanks become empty and are refused like "". Dots are allowed within a name, but
    // "." and ".." alone are refused, as are both slashes and control characters, including 0x7F.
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
        // Needed beside the result: the close box gives wxID_CANCEL whether or not OK was refused
        // before, so only this tells that the dialog stayed open.
        bool refused = false;
        const int result = wintest::RunModal(dialog, [&]() {
            dialog->NameField()->SetValue(wxString::FromUTF8(c.typed));
            if (c.accepted == nullptr) {
                wxTEST_DIALOG(wintest::Click(dialog->FindWindow(CFTPBrowserNewDlg::ID_OK)), ExpectNameRefused());
                refused = dialog->IsModal();  // still open after the message
                // A refused OK leaves the dialog modal, so the close box has to end it.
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
            // Read after the modal loop but before Destroy(), and compared as bytes, so the
            // accented and the euro character must come back as the same UTF-8.
            EXPECT_EQ(WxToBytes(dialog->Name()), c.accepted);
        }
        dialog->Destroy();
    }
}

TEST(NewFolderDialog, EscapeCancels)
{
    CFTPBrowserNewDlg* dialog = new CFTPBrowserNewDlg(wxT("start"), wxT("/"), nullptr);
    EXPECT_EQ(dialog->NameField()->GetValue(), wxT("start"));
    // The default item is the button that Enter presses.
    EXPECT_EQ(dialog->GetDefaultItem(), dialog->FindWindow(CFTPBrowserNewDlg::ID_OK));
    EXPECT_EQ(wintest::RunModal(dialog, [dialog]() { wintest::PressKey(dialog, WXK_ESCAPE); }), wxID_CANCEL);
    dialog->Destroy();
}

int main(int argc, char** argv)
{
    // The library is set up once around all tests. The result is kept in a variable so that the
    // cleanup runs before main returns it.
    InitTransferLibrary();
    const int result = wintest::RunWindowTests(argc, argv, UseStderrLog);
    CleanupTransferLibrary();
    return result;
}
