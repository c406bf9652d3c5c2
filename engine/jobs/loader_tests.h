#pragma once
// The checks that loaders put on the web server work: the encoded test script shipped with them
// must answer "success"; when it does not, the configuration script's run-time loading report
// goes into the log and the user is sent to the helper page for a manual installation.
#include <wx/string.h>

class CInstallerContext;
class CInstallThread;

// Asks "korvane-encoded-file.php?cmd=version" in the loader folder; true when the reply holds
// "success". A failed request is a retry question (with the report offer); giving it up sets
// gaveUp and returns false.
bool TestLoaders(CInstallerContext& context, CInstallThread& worker, bool& gaveUp);
// The configuration script's "testrtl" reply, or "" when the request failed (logged).
wxString RunTimeLoadingTest(CInstallerContext& context, CInstallThread& worker);
// The notice that the loader needs a manual installation (error 5, help index 1: the progress
// page then opens the loader helper page).
void ShowManualInstallMessage(CInstallerContext& context);
// After a transfer: the tests, and on failure the run-time report and the notice. True when the
// loaders work.
bool VerifyTransferredLoaders(CInstallerContext& context, CInstallThread& worker);
