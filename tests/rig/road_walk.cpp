/*
 * Drives the installer's windows as a user would and checks that each action leads where it
 * should. A step acts through the session, polls until the expected page or some other window is
 * in front, and takes a numbered picture on the way. Steps build on the page the one before left
 * in front, so they must be called in the order of the pages; control ids repeat between pages and
 * mean nothing on the wrong one. A failing step stores its reason together with the state of the
 * windows and returns false, which lets a test chain steps with &&. The two functions at the end
 * work outside the windows: one prepares a remembered installation, the other searches a run's
 * traces for secrets.
 */
#include "tests/rig/road_walk.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>

#include "package/install_state_store.h"
#include "package/url_text.h"
#include "package/text_bytes.h"
#include "tests/rig/process.h"
#include "tools/packer/package_builder.h"

namespace rig {

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// Returns false so that a step can end with "return Fail(...)" or "... || Fail(...)". The windows
// are described at this moment, so call it before anything else changes them; a later failure
// replaces the text.
bool RoadWalk::Fail(const std::string& what)
{
    why_ = what + "\n" + run_.Describe();
    return false;
}

void RoadWalk::Shot(const std::string& name)
{
    char number[16];
    // The counter is raised before use, so the first picture of a walk named "start" becomes
    // "01-start", and pictures sort in the order they were taken.
    std::snprintf(number, sizeof number, "%02d-", ++shots_);
    run_.Shot(number + name);
}

bool RoadWalk::Answer(const std::string& text, const std::string& answer, int timeoutMs)
{
    if (!run_.WaitForTop("message", timeoutMs, text))
        return Fail("no message box saying: " + text);
    Shot("message");
    return AnswerFront(answer);
}

bool RoadWalk::AnswerFront(const std::string& answer)
{
    const std::string reply = run_.Send("answer " + answer);
    // The last box of a run: the driver may end before the agent's reply is out.
    if (reply.rfind("ok", 0) != 0 &&
        !(reply == "error no reply" && run_.WaitFor([&] { return !run_.Running(); }, 60000)))
        return Fail("the box could not be answered: " + reply);
    // Gone before the next step looks at what is in front (a box that follows may say the same).
    run_.WaitFor([&] { return run_.Top().kind != "message"; }, 5000);
    // The wait's result is not used: when another message box follows at once, the five seconds
    // run out and the step still succeeds.
    return true;
}

bool RoadWalk::ToTargetChoice()
{
    if (!run_.WaitForPage("WizardPage_Intro"))
        return Fail("no start page");
    Shot("start");
    if (!run_.Click(kNextButton))
        return Fail("Next on the start page");
    // Three turns are enough for the longest way: licence, notes, target page. A package without
    // licence or notes gets there in fewer.
    for (int pages = 0; pages < 3; ++pages) {
        std::string page;
        // The name is empty while something other than the wizard is in front, so a box that stays
        // there ends as "an unexpected page" after the wait.
        run_.WaitFor([&] {
            page = run_.Top().kind == "wizard" ? run_.Page() : std::string();
            return page != "WizardPage_Intro" && !page.empty();
        });
        // Either page ends the walk, since ChooseRemote also accepts being on the FTP account page
        // already.
        if (page == "WizardPage_Local_Remote" || page == "WizardPage_FTP_Account")
            return true;
        if (page == "WizardPage_License") {
            if (!run_.Radio(ids::kLicenceAccept))
                return Fail("the licence cannot be accepted");
            Shot("licence");
        } else if (page == "WizardPage_IntroFile") {
            Shot("notes");
        } else {
            return Fail("an unexpected page");
        }
        // Remembered so that the wait can tell when the page has been left. An empty page name
        // counts as left too; the next turn then waits for a named one.
        const std::string from = page;
        if (!run_.Click(kNextButton) || !run_.WaitFor([&] { return run_.Page() != from; }))
            return Fail("Next on " + from);
    }
    return Fail("no target choice");
}

// Waits for the list to have a value as well as for the page, since row 0 is selected below.
bool RoadWalk::ChooseRemembered(int mode)
{
    if (!run_.WaitForPage("WizardPage_Intro") ||
        !run_.WaitFor([&] { return !run_.Control(ids::kStartList).value.empty(); }))
        return Fail("no remembered installation on the start page");
    // Mode 3 is configure and 1 is continue; every other value picks a fresh install.
    const int radio = mode == 3 ? ids::kStartConfigure : mode == 1 ? ids::kStartContinue : ids::kStartFresh;
    if (!run_.Radio(radio) || !run_.Ok("select " + std::to_string(ids::kStartList) + " 0") ||
        !run_.WaitFor([&] { return run_.Control(kNextButton).enabled; }))
        return Fail("the remembered installation cannot be chosen");
    Shot("remembered");
    return run_.Click(kNextButton) || Fail("Next on the start page");
}

// The choice page is passed only when it is in front; otherwise the walk goes straight to waiting
// for the account page.
bool RoadWalk::ChooseRemote()
{
    if (run_.Page() == "WizardPage_Local_Remote") {
        if (!run_.Radio(ids::kRemoteServer))
            return Fail("no remote choice");
        Shot("local-or-remote");
        if (!run_.Click(kNextButton))
            return Fail("Next on the local-or-remote page");
    }
    return run_.WaitForPage("WizardPage_FTP_Account") || Fail("no FTP account page");
}

bool RoadWalk::ChooseLocal()
{
    // The id 10005 is this radio button here and the port field on the FTP account page, so the
    // local-or-remote page must already be in front.
    if (!run_.Radio(ids::kHereMachine))
        return Fail("no local choice");
    Shot("local-or-remote");
    if (!run_.Click(kNextButton) || !run_.WaitForPage("WizardPage_Install_Loc"))
        return Fail("no local folder page");
    return true;
}

bool RoadWalk::FillFtpAccount(int port, const std::string& user, const std::string& password,
                              const std::string& folder)
{
    // A field that cannot be edited keeps the value it shows, and the argument for it is ignored.
    // The password has no such test: it must be typed every time.
    const AgentControl host = run_.Control(ids::kFtpHost);
    if (host.editable && !run_.Set(ids::kFtpHost, "127.0.0.1"))
        return Fail("the host cannot be typed");
    if (run_.Control(ids::kFtpPort).editable && !run_.Set(ids::kFtpPort, std::to_string(port)))
        return Fail("the port cannot be typed");
    if (run_.Control(ids::kFtpUser).editable && !run_.Set(ids::kFtpUser, user))
        return Fail("the user cannot be typed");
    if (!run_.Set(ids::kFtpPassword, password))
        return Fail("the password cannot be typed");
    if (run_.Control(ids::kFtpFolder).editable && !run_.Set(ids::kFtpFolder, folder))
        return Fail("the folder cannot be typed");
    Shot("ftp-account");
    return true;
}

bool RoadWalk::FtpAccountNext(const std::string& page)
{
    if (!run_.Click(kNextButton))
        return Fail("Next on the FTP account page");
    // A visible message box ends the wait too, so a refused login fails at once with its text in
    // Why() instead of after 90 seconds.
    const bool reached = run_.WaitFor(
        [&] {
            const AgentTop top = run_.Top();
            return (top.kind == "wizard" && run_.Page() == page) || (top.kind == "message" && top.visible);
        },
        90000);
    if (!reached || run_.Top().kind == "message")
        return Fail("the FTP account page did not lead to " + page);
    return true;
}

// An empty folder leaves the field as the wizard filled it.
bool RoadWalk::LocalFolderNext(const std::string& folder, const std::string& page, bool overUsersFiles)
{
    if (!folder.empty() && !run_.Set(ids::kLocalFolder, folder))
        return Fail("the folder cannot be typed");
    Shot("local-folder");
    if (!run_.Click(kNextButton))
        return Fail("Next on the local folder page");
    // One press of Next can bring several questions, for instance a missing folder and then files
    // already there. Each turn handles one window, and the 90 seconds start anew for it.
    for (;;) {
        const bool reached = run_.WaitFor(
            [&] {
                const AgentTop top = run_.Top();
                return (top.kind == "wizard" && run_.Page() == page) || (top.kind == "message" && top.visible);
            },
            90000);
        if (!reached)
            return Fail("the local folder page did not lead to " + page);
        const AgentTop top = run_.Top();
        if (top.kind != "message")
            return true;
        // Only two texts are answered with Yes: a folder that does not exist, and, when
        // overUsersFiles is set, a folder that already holds files. Any other box fails the step,
        // so an unexpected question is never agreed to.
        const bool clash = Contains(top.message, "on this computer already holds files.");
        if (!Contains(top.message, "does not exist.") && !(clash && overUsersFiles))
            return Fail("a message on the local folder page");
        Shot(clash ? "over-users-files" : "create-folder");
        if (!AnswerFront("yes"))
            return false;
    }
}

bool RoadWalk::WebServer(const std::string& address, const std::string& user, const std::string& password)
{
    if (!address.empty() && !run_.Set(ids::kWebAddress, address))
        return Fail("the web address cannot be typed");
    Shot("web-server");
    if (!run_.Click(kNextButton))
        return Fail("Next on the web-server page");
    // The login dialog is answered once. If it comes back, or comes when no user was given, the
    // step fails instead of typing the same login forever.
    bool loginGiven = false;
    // Reset on each call, so LoginAsked() speaks of the latest call only.
    loginAsked_ = false;
    for (;;) {
        const bool reached = run_.WaitFor(
            [&] {
                const AgentTop top = run_.Top();
                return (top.kind == "wizard" && run_.Page() == "WizardPage_Review") ||
                       (top.kind != "wizard" && top.kind != "none" && top.visible);
            },
            120000);
        const AgentTop top = run_.Top();
        if (!reached)
            return Fail("the web-server page did not lead to the review page");
        if (top.kind == "wizard")
            return true;
        if (top.className != "CHTTPAuthDlg" || loginGiven || user.empty())
            return Fail("the web-server page showed a window");
        loginGiven = true;
        loginAsked_ = true;
        if (!run_.Set(ids::kLoginUser, user) || !run_.Set(ids::kLoginPassword, password))
            return Fail("the web login cannot be typed");
        Shot("web-login");
        run_.Click(ids::kLoginOk);
    }
}

bool RoadWalk::Install(const std::vector<Box>& boxes, int timeoutMs)
{
    Shot("review");
    if (!run_.Click(kNextButton))
        return Fail("Install on the review page");
    // The picture of the progress page is optional: a short installation may have passed it before
    // the poll sees it, and DonePage decides about success either way.
    if (run_.WaitFor([&] { return run_.Top().kind != "wizard" || run_.Page() != "WizardPage_Review"; }, 20000) &&
        run_.Page() == "WizardPage_Actions")
        Shot("progress");
    return DonePage(boxes, timeoutMs);
}

// The timeout applies to each window waited for, not to the whole way, so a run with two boxes may
// take up to three times timeoutMs.
bool RoadWalk::DonePage(const std::vector<Box>& boxes, int timeoutMs)
{
    size_t next = 0;
    for (;;) {
        const bool reached = run_.WaitFor(
            [&] {
                const AgentTop top = run_.Top();
                return (top.kind == "wizard" && run_.Page() == "WizardPage_Done") ||
                       (top.kind != "wizard" && top.kind != "none" && top.visible);
            },
            timeoutMs);
        const AgentTop top = run_.Top();
        if (!reached)
            return Fail("no done page");
        if (top.kind == "wizard")
            break;
        // The count is tested first, so boxes[next] is not read past the end when more windows
        // come than were listed.
        if (next >= boxes.size() || top.kind != "message" || !Contains(top.message, boxes[next].text))
            return Fail("a window on the way to the done page");
        Shot("message");
        if (!AnswerFront(boxes[next++].answer))
            return false;
    }
    // Boxes that never came are a failure too. With two listed and one seen, next is 1 and the
    // message names boxes[1].
    if (next != boxes.size())
        return Fail("the done page came before the box saying: " + boxes[next].text);
    // GTK draws a check box that has just been shown with a short animation of its mark.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Shot("done");
    return true;
}

bool RoadWalk::Finish(bool configurationTool)
{
    // An id of 0 means that no such control is shown; then, as with a disabled box, the argument
    // has no effect and the wizard is simply finished.
    const AgentControl box = run_.Control(ids::kConfigureBox);
    if (box.id != 0 && box.enabled && !run_.Check(ids::kConfigureBox, configurationTool))
        return Fail("the configuration box cannot be set");
    return run_.Click(kNextButton) || Fail("Finish");
}

// The rows must equal the list's whole value, order included; a part of it does not match.
bool RoadWalk::ToolRows(const std::string& rows, int timeoutMs)
{
    const bool shown = run_.WaitFor(
        [&] {
            const AgentTop top = run_.Top();
            return top.className == "CConfigurator" && run_.Control(ids::kToolList).value == rows;
        },
        timeoutMs);
    if (!shown)
        return Fail("the configuration tool does not show " + rows);
    Shot("configuration-tool");
    return true;
}

// The tool must be in front. Activating the row opens the editor, and the step ends only when the
// tool is in front again, so several edits can follow each other.
bool RoadWalk::EditInTool(int row, const std::string& text)
{
    if (!run_.Ok("activate " + std::to_string(ids::kToolList) + " " + std::to_string(row)) ||
        !run_.WaitFor([&] { return run_.Top().className == "CEditor"; }))
        return Fail("no editor");
    if (!run_.Set(ids::kEditorText, text))
        return Fail("the text cannot be typed");
    Shot("editor");
    if (!run_.Click(ids::kEditorOk) || !run_.WaitFor([&] { return run_.Top().className == "CConfigurator"; }))
        return Fail("the editor did not close");
    return true;
}

void RememberRemoteInstall(const WizardSession& run, const packer::PackageBuilder& builder, int port,
                           const std::string& user, const std::string& webAddress,
                           const std::string& packageFolder, const std::array<bool, 4>& stages)
{
    // The store is opened in the test's own process, so that process gets the same two folders
    // that WizardSession::Start hands to the driver. The variables stay set afterwards, until
    // another call overwrites them.
    setenv("DRIVER_CONFIG_HOME", run.ConfigHome().c_str(), 1);
    setenv("DRIVER_MACHINE_CONFIG", (run.Dir() + "/machine").c_str(), 1);
    // The key takes its four values from the builder, so the package the driver runs later must be
    // built from the same fields.
    StatePackageKey key;
    key.packageId = std::to_string(builder.fields.packageId);
    key.packageName = builder.fields.packageName;
    key.toolVersion = builder.fields.toolVersion;
    key.productVersion = builder.fields.productVersion;
    CInstallStateStore store(key);
    InstallTarget target;
    target.remote = true;
    target.webServerInUse = true;
    target.ftpHost = wxT("127.0.0.1");
    target.ftpUser = BytesToWx(user);
    target.ftpPort = port;
    target.webAddress = BytesToWx(webAddress);
    target.packageFolder = BytesToWx(packageFolder);
    // The store has five flags and the caller gives four: the second is not among them and stays
    // false. Stages {true, true, false, false} become {true, false, true, false, false}.
    const StepFlagArray flags = {stages[0], false, stages[1], stages[2], stages[3]};
    store.SaveTarget(target, flags, true);
}

std::vector<std::string> SecretLeaks(WizardSession& run, const std::vector<std::string>& secrets,
                                     const std::vector<std::string>& extraFiles)
{
    std::vector<std::pair<std::string, std::string>> sources = {
        {"the installer log", run.InstallerLog()},
        {"the remembered installations", run.Registry()},
        {"the driver's output", run.LauncherLog()},
    };
    // Entries that end in a slash are folders and have no content to read.
    for (const std::string& path : ListTree(run.Dir() + "/tmp"))
        if (path.back() != '/')
            sources.push_back({"the temporary file " + path, ReadFile(run.Dir() + "/tmp/" + path)});
    for (const std::string& path : extraFiles)
        sources.push_back({path, ReadFile(path)});
    const std::vector<std::string> opened = run.Opened();
    // Both what was handed to the opener and the copy kept of it are searched, as a secret may
    // stand in an address or inside a file.
    for (size_t i = 0; i < opened.size(); ++i) {
        sources.push_back({"the address opened " + opened[i], opened[i]});
        sources.push_back({"the file opened " + opened[i], run.OpenedText(i)});
    }
    std::vector<std::string> leaks;
    for (const std::string& secret : secrets) {
        // An empty string is found in every text and would be reported for each source.
        if (secret.empty())
            continue;
        // As typed, and as it would stand in an address.
        const std::string escaped = EscapeUrlBytes(secret);
        // When escaping changes nothing, only one form is searched, so a hit is not listed twice.
        for (const std::string& form : escaped == secret ? std::vector<std::string>{secret}
                                                         : std::vector<std::string>{secret, escaped})
            for (const auto& [where, text] : sources)
                if (Contains(text, form))
                    leaks.push_back("'" + form + "' in " + where);
    }
    return leaks;
}

} // namespace rig
