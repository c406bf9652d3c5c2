#pragma once
// The application object: the whole run happens inside OnInit, which always returns false so
// that the toolkit ends the program without an event loop of its own.

#include <memory>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/string.h>

class CInstallationFile;
class CInstallerContext;
class CPackageInfo;
class MyWizard;
class wxLocale;

// The command line exactly as the process received it (bytes, not converted by the toolkit).
// main() stores it before handing control to wxEntry.
void StoreCommandLine(int argc, char** argv);
const std::vector<std::string>& StoredCommandLine();

// The process's exit status: 0 after a complete run, 1 after a start-up message, otherwise
// the toolkit's own result (e.g. when it could not start at all).
int InstallerExitCode(int toolkitResult);

// Routes the toolkit's own log messages and failed assertions to stderr instead of message boxes.
void UseStderrLog();

class InstallerApp : public wxApp {
public:
    InstallerApp() = default;
    ~InstallerApp() override;

    bool OnInit() override;
    void OnUnhandledException() override;

    // Releases the launching stub (at most once per run); a stub that is not waiting is ignored.
    bool SignalLauncher();
    void ShowCorruptInstallerMessage();

private:
    struct Arguments {
        std::string programPath;
        std::string installationPath;
        std::string stubVersionMajor;
        std::string stubVersionMinor;
        std::string presetPath; // empty with four entries
    };

    void ShowWrongArgumentsMessage();
    void ShowMissingFileMessage(const std::string& installationPath);

    // The run after a sound trailer; each step below is one stage of the installer. False when
    // the package item file turned out damaged (the corrupt-installer message was shown).
    bool RunInstaller(CInstallationFile& installation, const Arguments& arguments);
    // Builds the package model and the installer context, which unpacks and loads the package
    // and opens the installer log.
    void PreparePackage(CInstallationFile& installation, const Arguments& arguments);
    // Language set-up, then the wizard window.
    void CreateWizard(const Arguments& arguments);
    // Runs the wizard modally and destroys it (its workers are joined by then); then, when the
    // wizard ended with the request to configure, runs the configuration tool modally.
    void RunWizard();
    // Destroys the context (joining its workers) and the package model, in that order.
    void ReleasePackage();

    wxLocale* m_locale = nullptr;
    std::unique_ptr<CPackageInfo> m_package;
    std::unique_ptr<CInstallerContext> m_context;
    MyWizard* m_wizard = nullptr;
    bool m_runConfigurator = false;
    bool m_launcherSignalled = false;
};

wxDECLARE_APP(InstallerApp);
