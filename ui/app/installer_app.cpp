#include "ui/app/installer_app.h"

#include "engine/context/installer_context.h"
#include "engine/context/locale_setup.h"
#include "package/installation_file.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/text_bytes.h"
#include "package/translated_format.h"
#include "platform/launcher_semaphore.h"
#include "transfer/transfer_library.h"
#include "ui/dialogs/configurator.h"
#include "ui/wizard/my_wizard.h"

#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <wx/imagpng.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

wxIMPLEMENT_APP_NO_MAIN(InstallerApp);

namespace {

// -1 means that OnInit was not reached; OnInit sets 1 and then 0 after a complete run.
int g_exitCode = -1;

std::vector<std::string>& CommandLine()
{
    static std::vector<std::string> entries;
    return entries;
}

// Pairs the transfer library's set-up with its release on every way out.
class TransferLibraryScope {
public:
    TransferLibraryScope() { InitTransferLibrary(); }
    ~TransferLibraryScope() { CleanupTransferLibrary(); }
    TransferLibraryScope(const TransferLibraryScope&) = delete;
    TransferLibraryScope& operator=(const TransferLibraryScope&) = delete;
};

} // namespace

void StoreCommandLine(int argc, char** argv)
{
    std::vector<std::string>& entries = CommandLine();
    entries.clear();
    // Stops at a null entry as well as at argc.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
        entries.emplace_back(argv[i]);
}

const std::vector<std::string>& StoredCommandLine()
{
    return CommandLine();
}

int InstallerExitCode(int toolkitResult)
{
    // OnInit returns false even after a complete run, so the toolkit's value alone cannot tell
    // success from failure; a 0 or 1 set by OnInit therefore wins. With g_exitCode still -1, a
    // toolkitResult of 255 comes back as 255.
    return g_exitCode >= 0 ? g_exitCode : toolkitResult;
}

namespace {

// A failed toolkit assertion is a fault of ours: it goes to stderr instead of the toolkit's debug
// dialog, which would stop the installer in front of the user (and a worker waiting on it). With
// DRIVER_FATAL_ASSERTS set (the tests set it) it ends the process, so no assertion goes unseen.
void ReportAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                     const wxString& message)
{
    std::fprintf(stderr, "Toolkit assertion failed: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                 function.utf8_str().data(), condition.utf8_str().data(), message.utf8_str().data());
    std::fflush(stderr);
    // Unset, empty and exactly "0" let the process go on; another value, even "00", aborts.
    const char* fatal = std::getenv("DRIVER_FATAL_ASSERTS");
    if (fatal != nullptr && fatal[0] != '\0' && std::strcmp(fatal, "0") != 0)
        std::abort();
}

}  // namespace

void UseStderrLog()
{
    wxSetAssertHandler(&ReportAssertion);
    if (dynamic_cast<wxLogStderr*>(wxLog::GetActiveTarget()) != nullptr)
        return;
    // SetActiveTarget hands back the previous target, which then belongs to the caller and must be
    // deleted here.
    delete wxLog::SetActiveTarget(new wxLogStderr());
}

InstallerApp::~InstallerApp()
{
    // The wizard was given pointers to the context, the package and the locale, so it goes first.
    // After a normal run it is already null here.
    delete m_wizard;
    ReleasePackage();
    delete m_locale;
}

bool InstallerApp::OnInit()
{
    UseStderrLog();
    // Stands for each early return below; replaced by 0 when RunInstaller reports a complete run.
    g_exitCode = 1;
    m_launcherSignalled = false;
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);

    const std::vector<std::string>& entries = StoredCommandLine();
    // Entry 0 is the program itself. With six entries the last one is the preset path; entry 4 is
    // not read.
    if (entries.size() != 4 && entries.size() != 6) {
        ShowWrongArgumentsMessage();
        return false;
    }
    Arguments arguments;
    arguments.programPath = entries[0];
    arguments.installationPath = entries[1];
    arguments.stubVersionMajor = entries[2];
    arguments.stubVersionMinor = entries[3];
    if (entries.size() == 6)
        arguments.presetPath = entries[5];
    GetBasePath() = AbsoluteProgramPath(arguments.programPath);

    if (!FileExists(arguments.installationPath)) {
        // Released before the message box, so the launcher does not wait for the user to close it.
        SignalLauncher();
        ShowMissingFileMessage(arguments.installationPath);
        return false;
    }

    CInstallationFile installation(arguments.installationPath);
    if (!installation.ReadTrailer()) {
        ShowCorruptInstallerMessage();
        SignalLauncher();
        return false;
    }
    if (RunInstaller(installation, arguments))
        g_exitCode = 0;
    return false;
}

// The context receives the address of installation, a local of OnInit, so both returns release the
// context first.
bool InstallerApp::RunInstaller(CInstallationFile& installation, const Arguments& arguments)
{
    PreparePackage(installation, arguments);
    if (m_context->IsPackageDamaged()) {
        // A damaged item file is a corrupt installer, told and released as a damaged trailer is.
        ShowCorruptInstallerMessage();
        SignalLauncher();
        ReleasePackage();
        return false;
    }
    // Created after the damage check, which needs no transfers, and destroyed on return, after
    // ReleasePackage below.
    TransferLibraryScope transferLibrary;
    CreateWizard(arguments);
    SignalLauncher(); // the stub goes away only once the wizard is about to show
    RunWizard();
    // Workers may still hold transfer handles: the context joins them before the library goes.
    ReleasePackage();
    return true;
}

void InstallerApp::PreparePackage(CInstallationFile& installation, const Arguments& arguments)
{
    m_package = std::make_unique<CPackageInfo>();
    m_context = std::make_unique<CInstallerContext>(
        m_package.get(), &installation, arguments.programPath.c_str(), arguments.installationPath.c_str(),
        BytesToWx(arguments.stubVersionMajor), BytesToWx(arguments.stubVersionMinor),
        BytesToWx(arguments.presetPath));
}

void InstallerApp::CreateWizard(const Arguments& arguments)
{
    delete m_locale;
    m_locale = SetupInstallerLocale(*m_package, m_context->GetTempFolder()).release();
    m_runConfigurator = false;
    // m_runConfigurator is passed by address: the wizard leaves its request there, and RunWizard
    // reads it after the wizard is deleted.
    m_wizard = new MyWizard(nullptr, m_context.get(), m_package.get(), BytesToWx(arguments.programPath),
                            BytesToWx(arguments.installationPath), &m_runConfigurator, m_locale, 10000);
}

void InstallerApp::RunWizard()
{
    m_wizard->Run();
    m_context->Log("Wizard exited.\n");
    // Deleted at once: no event loop runs after the wizard to do it later.
    delete m_wizard;
    m_wizard = nullptr;
    if (m_runConfigurator) {
        // A local object, so it has detached itself from the context before RunInstaller releases
        // the context.
        CConfigurator configurator(nullptr, m_context.get(), m_package.get(), CConfigurator::ID_DIALOG,
                                   _("Configurator"), wxDefaultPosition, wxSize(400, 300),
                                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
        configurator.ShowModal();
    }
}

void InstallerApp::ReleasePackage()
{
    m_context.reset();
    m_package.reset();
}

bool InstallerApp::SignalLauncher()
{
    if (!m_launcherSignalled) {
        m_launcherSignalled = true;
        ReleaseLauncherSemaphore();
    }
    return true;
}

void InstallerApp::ShowWrongArgumentsMessage()
{
    wxMessageDialog box(nullptr, _("Please specify the correct startup parameters, and retry."), _("Setup"),
                        wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
}

void InstallerApp::ShowMissingFileMessage(const std::string& installationPath)
{
    wxMessageBox(wxString::Format(TranslatedFormat("Installation file not found at:\n%s"), DisplayText(installationPath)),
                 "Korvane Package Wendrel", wxOK | wxCENTRE);
}

void InstallerApp::ShowCorruptInstallerMessage()
{
    wxString text = wxString(_("This installer appears to be corrupt.\n\n")) +
                    _("Please contact the provider of this product\nto obtain a new copy.\n");
    wxMessageDialog box(nullptr, text, _("Setup"), wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
}

void InstallerApp::OnUnhandledException()
{
    wxMessageDialog box(nullptr,
                        _("This installer has encountered a problem and must close.\n\nPlease contact the "
                          "provider of this installer, quoting your\nmachine specification and operating system."),
                        _("Setup"), wxOK | wxICON_HAND);
    box.ShowModal();
}
