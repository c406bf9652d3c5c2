// Result meanings of the transfer client: which results end the retries, the user texts, and the
// login-free form of an address.
#include <gtest/gtest.h>

#include "transfer/transfer_client.h"

TEST(TransferClientResults, FinalResults)
{
    struct Case {
        CURLcode result;
        long reply;
        bool final;
    };
    const Case cases[] = {
        {CURLE_OK, 226, true},
        {CURLE_COULDNT_RESOLVE_HOST, 0, true},
        {CURLE_COULDNT_CONNECT, 0, true},
        {CURLE_REMOTE_ACCESS_DENIED, 550, true},
        {CURLE_LOGIN_DENIED, 530, true},
        {CURLE_QUOTE_ERROR, 550, true},
        {CURLE_ABORTED_BY_CALLBACK, 0, true},
        {CURLE_REMOTE_FILE_NOT_FOUND, 550, true},
        {CURLE_FILESIZE_EXCEEDED, 200, true},  // a reply past the cap
        {CURLE_WRITE_ERROR, 200, true},        // a download that cannot be written
        {CURLE_UPLOAD_FAILED, 550, true},
        {CURLE_UPLOAD_FAILED, 553, true},
        {CURLE_UPLOAD_FAILED, 452, false},
        {CURLE_FTP_COULDNT_RETR_FILE, 550, true},
        {CURLE_FTP_COULDNT_RETR_FILE, 451, false},
        {CURLE_OPERATION_TIMEDOUT, 421, false},
        {CURLE_RECV_ERROR, 0, false},
        {CURLE_SEND_ERROR, 0, false},
        {CURLE_PARTIAL_FILE, 200, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.final, IsFinalResult(c.result, c.reply)) << c.result << " " << c.reply;
}

TEST(TransferClientResults, UserTexts)
{
    EXPECT_EQ(wxString("Connection timed out."), FtpErrorText(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(wxString("Unable to resolve host."), FtpErrorText(CURLE_COULDNT_RESOLVE_HOST));
    EXPECT_EQ(wxString("A data transfer error occured.\nPerhaps a firewall is blocking the connection?"),
              FtpErrorText(CURLE_RECV_ERROR));
    EXPECT_EQ(wxString("Unable to connect to the FTP server."), FtpErrorText(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(wxString("FTP password incorrect."), FtpErrorText(CURLE_LOGIN_DENIED));
    EXPECT_EQ(wxString("FTP access denied to this folder.\nPlease check the folder exists and that you can access it."),
              FtpErrorText(CURLE_REMOTE_ACCESS_DENIED));
    EXPECT_EQ(wxString(), FtpErrorText(CURLE_SEND_ERROR));
    // 10 and 12 are other failures in this library version (active-mode accept), not login texts.
    EXPECT_EQ(wxString(), FtpErrorText(CURLE_FTP_ACCEPT_FAILED));
    EXPECT_EQ(wxString(), FtpErrorText(CURLE_FTP_ACCEPT_TIMEOUT));
    EXPECT_TRUE(IsWrongPasswordResult(CURLE_LOGIN_DENIED));
    EXPECT_FALSE(IsWrongPasswordResult(CURLE_REMOTE_ACCESS_DENIED));
}

TEST(TransferClientResults, AddressesWithoutLogin)
{
    EXPECT_EQ(wxString("ftp://host:21/a b/"), StripUrlLogin("ftp://u%40x:p%3Aw@host:21/a b/"));
    EXPECT_EQ(wxString("http://host/x?y=z@w"), StripUrlLogin("http://user:pw@host/x?y=z@w"));
    EXPECT_EQ(wxString("http://host/x?y=z@w"), StripUrlLogin("http://host/x?y=z@w"));
    EXPECT_EQ(wxString("no address"), StripUrlLogin("no address"));
}

TEST(TransferClientResults, ProcessWideSwitches)
{
    bool before = SetActiveFtpMode(true);
    EXPECT_TRUE(UseActiveFtp.load());
    EXPECT_TRUE(SetActiveFtpMode(before));
    SetServerFileMode("644");
    SetServerFolderMode("755");
    EXPECT_EQ(wxString("644"), GetServerFileMode());
    EXPECT_EQ(wxString("755"), GetServerFolderMode());
}
