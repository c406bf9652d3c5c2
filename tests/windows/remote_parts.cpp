// Pieces of the remote road's windows, in process: the texts the FTP account page makes of a
// failed check, and the upload error that makes the progress page use fewer connections.
#include <gtest/gtest.h>

#include "tests/windows/window_support.h"
#include "transfer/server_caps.h"
#include "ui/app/installer_app.h"
#include "ui/pages/actions_page.h"
#include "ui/pages/ftp_account_page.h"

// Checks two functions that judge text, in process and without a server or a window. Each test is
// a table of inputs and expected results run through one loop, so a new rule needs only a new row.
// The first table feeds a check's text, result code and capability flags to FtpCheckFailureText.
// The second gives whole error texts to CarriesTooManyConnectionsReply.
TEST(FtpCheckFailureText, CapabilityRepliesNameTheStepThatFailed)
{
    // The four steps set here all count as passed, so a case built from this value fails only in
    // the step it switches off.
    ServerCaps all;
    all.foldersCreated = all.uploadWorks = all.deleteWorks = all.folderRemoveWorks = true;
    // Takes a pointer to a member, so one lambda can clear whichever flag a case names. It changes
    // a copy, and the shared value stays complete for the other rows.
    auto without = [&](bool ServerCaps::*field) {
        ServerCaps caps = all;
        caps.*field = false;
        return caps;
    };
    // The server's reply without its CAPS: mark, under a heading. The row with code 7 expects no
    // such tail, while the same failed upload with code 25 does.
    const wxString detail = wxT("\n\nLast response from FTP server:\n553 Could not create file.");
    // Rows without a failed step or a known code expect their text back unchanged, even with the
    // CAPS: mark still on it.
    struct Case {
        const char* name;
        wxString text;
        int code;
        ServerCaps caps;
        wxString expected;
    } cases[] = {
        {"clash", wxT("CAPS:CLASH"), 0, ServerCaps(), wxT("CAPS:CLASH")},
        {"known transfer result", wxT("530 Login incorrect."), 67, all, wxT("FTP password incorrect.")},
        {"unknown transfer result", wxT("the job's own text"), 0, all, wxT("the job's own text")},
        {"no folder", wxT("CAPS:553 Could not create file."), 0, without(&ServerCaps::foldersCreated),
         wxT("Unable to create a folder on the FTP server.\nPlease check the FTP user has write permissions in the "
             "target folder.") + detail},
        {"no upload, no connection", wxT("CAPS:553 Could not create file."), 7, without(&ServerCaps::uploadWorks),
         wxT("The connection failed while trying to transfer a file,\nalthough creation of a temporary folder was "
             "possible.\n\nPlease check connection settings.\n\nIt is possible a firewall is preventing the FTP "
             "connection.")},
        {"no upload", wxT("CAPS:553 Could not create file."), 25, without(&ServerCaps::uploadWorks),
         wxT("This program was unable to upload a file to the FTP server,\nalthough creation of a temporary folder "
             "was possible.\nPlease check permissions on the target FTP server.") + detail},
        {"no delete", wxT("CAPS:553 Could not create file."), 0, without(&ServerCaps::deleteWorks),
         wxT("Unable to delete a temporary file on the FTP server,\nalthough creation of a temporary folder\nand "
             "uploading of a test file was possible.\nPlease check permissions on the target FTP server.") + detail},
        {"no folder removal", wxT("CAPS:553 Could not create file."), 0, without(&ServerCaps::folderRemoveWorks),
         wxT("Unable to delete a temporary folder on the FTP server.\nPlease check permissions on the target FTP "
             "server.") + detail},
        {"everything worked", wxT("CAPS:553 Could not create file."), 0, all, wxT("CAPS:553 Could not create file.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FtpCheckFailureText(c.text, c.code, c.caps), c.expected) << c.name;
}

// The number must open a line, after optional blanks, and be followed by a space, a hyphen or the
// end of the text. So 4210, photo421.jpg and /shop/421/ do not count.
TEST(CarriesTooManyConnectionsReply, OnlyA421ReplyLineCounts)
{
    const wxString head = wxT("An error was encountered while uploading files to the FTP server.\n\n");
    struct Case {
        wxString text;
        bool tooMany;
    } cases[] = {
        {head + wxT("421 Too many connections (2) from this IP"), true},
        {head + wxT("421-There are too many of you\n421 Try later"), true},
        {head + wxT("  421 Too many users\n"), true},
        {head + wxT("421"), true},
        {head + wxT("452 Disk full: photo421.jpg"), false},
        {head + wxT("550 /shop/421/index.php: Permission denied"), false},
        {head + wxT("4210 odd"), false},
        {wxT("The FTP connection timed out."), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CarriesTooManyConnectionsReply(c.text), c.tooMany) << c.text;
}

int main(int argc, char** argv) { return wintest::RunWindowTests(argc, argv, UseStderrLog); }
