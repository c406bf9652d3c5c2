// The driver's entry point: our own main keeps argv's bytes exactly as the launcher passed them,
// before the toolkit converts them to its own strings.
#include "ui/app/installer_app.h"

#include <wx/app.h>

int main(int argc, char** argv)
{
    StoreCommandLine(argc, argv);
    UseStderrLog();
    return InstallerExitCode(wxEntry(argc, argv));
}
