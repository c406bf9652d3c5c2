#pragma once
// A person's way through the real driver's windows, page by page, for the road tests and the demo:
// each step acts the way a user would (through the test agent), waits (bounded) for the page it
// leads to, and keeps a numbered picture of every page it passes. A step that does not reach its
// page returns false and Why() says what the driver showed instead.
//
//   rig::RoadWalk walk(run);
//   ASSERT_TRUE(walk.ToTargetChoice() && walk.ChooseRemote()) << walk.Why();
#include <array>
#include <string>
#include <vector>

#include "tests/rig/wizard_session.h"

namespace packer {
class PackageBuilder;
}

namespace rig {

// Control ids of the pages and dialogs a road passes.
namespace ids {
constexpr int kStartList = 10001;      // start page: remembered installations
constexpr int kStartContinue = 10062;
constexpr int kStartFresh = 10063;
constexpr int kStartConfigure = 10068;
constexpr int kLicenceAccept = 10000;
constexpr int kHereMachine = 10005;    // local-or-remote page
constexpr int kRemoteServer = 10004;
constexpr int kLocalFolder = 10002;    // local folder page
constexpr int kFtpHost = 10000;        // FTP account page
constexpr int kFtpUser = 10002;
constexpr int kFtpPassword = 10003;
constexpr int kFtpFolder = 10004;
constexpr int kFtpPort = 10005;
constexpr int kWebAddress = 10000;     // web-server page
constexpr int kLoginUser = 10023;      // login dialog
constexpr int kLoginPassword = 10080;
constexpr int kLoginOk = 10000;
constexpr int kReadmeBox = 10060;      // done page
constexpr int kConfigureBox = 10074;
constexpr int kErrorRetry = 10077;     // error dialog
constexpr int kErrorSendBox = 10078;
constexpr int kErrorCancel = 10079;
constexpr int kToolList = 10066;       // configuration tool
constexpr int kToolApply = 10001;
constexpr int kToolLaunch = 10067;
constexpr int kToolClose = 10002;
constexpr int kEditorText = 10070;     // editor
constexpr int kEditorOk = 10071;
} // namespace ids

class RoadWalk {
public:
    explicit RoadWalk(WizardSession& run) : run_(run) {}

    const std::string& Why() const { return why_; }
    WizardSession& Run() { return run_; }

    // Start page of a fresh install, the licence accepted, the notes read, up to the
    // local-or-remote page.
    bool ToTargetChoice();
    // The start page with a remembered installation chosen (row 0) for continue or configure.
    bool ChooseRemembered(int mode);
    bool ChooseRemote();  // to the FTP account page
    bool ChooseLocal();   // to the local folder page
    // Fills the account (the folder below the login folder, "" for the login folder itself).
    bool FillFtpAccount(int port, const std::string& user, const std::string& password,
                        const std::string& folder = std::string());
    // Next on the FTP account page; to `page` (the web-server page unless told otherwise).
    bool FtpAccountNext(const std::string& page = "WizardPage_HTTP");
    // The folder typed (unless empty) and Next, a missing folder made; to `page`. The question
    // about files of the user's in the package folder is answered Yes only when overUsersFiles.
    bool LocalFolderNext(const std::string& folder, const std::string& page = "WizardPage_HTTP",
                         bool overUsersFiles = false);
    // The address typed and Next; when the site asks for a login, the login dialog answered with
    // user and password. To the review page.
    bool WebServer(const std::string& address, const std::string& user = std::string(),
                   const std::string& password = std::string());
    // A message box the road expects on its way (its text, the answer).
    struct Box {
        std::string text;
        std::string answer;
    };
    // Whether the last WebServer step met the login dialog.
    bool LoginAsked() const { return loginAsked_; }
    // Install on the review page, then the done page; the boxes on the way are answered in
    // order (any other box fails the step).
    bool Install(const std::vector<Box>& boxes = {}, int timeoutMs = 180000);
    // Waits for the done page, answering the boxes on the way.
    bool DonePage(const std::vector<Box>& boxes = {}, int timeoutMs = 180000);
    // Finish on the done page with the configuration tool ticked or not (the readme not viewed).
    bool Finish(bool configurationTool);

    // The configuration tool in front with exactly these rows ("item|state;...").
    bool ToolRows(const std::string& rows, int timeoutMs = 60000);
    // Edits row `row` of the tool to `text` (typed, UTF-8) and presses OK.
    bool EditInTool(int row, const std::string& text);

    // Waits for a message box holding the text, keeps its picture, answers it and waits for it to
    // go.
    bool Answer(const std::string& text, const std::string& answer, int timeoutMs = 60000);
    // Answers the message box in front and waits for it to go.
    bool AnswerFront(const std::string& answer);
    // A numbered picture of what is in front.
    void Shot(const std::string& name);

private:
    bool Fail(const std::string& what);

    WizardSession& run_;
    std::string why_;
    int shots_ = 0;
    bool loginAsked_ = false;
};

// Remembers a remote installation of the package in the run's store, as an earlier run's done
// page would have: FTP account (no password), package folder, web address, stage flags uploaded,
// verified, script run, configured.
void RememberRemoteInstall(const WizardSession& run, const packer::PackageBuilder& builder, int port,
                           const std::string& user, const std::string& webAddress,
                           const std::string& packageFolder, const std::array<bool, 4>& stages);

// Where a secret turned up in what a run wrote or handed on: its log, its store, every file below
// its temporary folder, the extra files given (a report the test server received), and every
// address or file (readme and log copies) handed to the document opener. Empty when nowhere.
std::vector<std::string> SecretLeaks(WizardSession& run, const std::vector<std::string>& secrets,
                                     const std::vector<std::string>& extraFiles = {});

} // namespace rig
