#pragma once
// Puts the loader package for the web server into the loader folder, in one of three ways: the
// server fetches and unpacks it itself on a "transfer-loader" request to the configuration script
// (server to server), or the driver downloads it and uploads its entries over FTP (through this
// computer), or, for a local target, unpacks it into the local folder. A package that comes
// through this computer is checked against the size and SHA-256 the service announced before any
// of it is unpacked or uploaded, and every entry must lie inside the loader folder.
#include <wx/string.h>

#include "engine/jobs/loader_service.h"

class CInstallerContext;
class CInstallThread;

// Error texts with a meaning for the caller.
extern const char* const kLoaderErrorReported;   // "DONE": the user has been told already
extern const char* const kLoaderErrorSwitchWay;  // "SKIP": try the other way, no message
extern const char* const kLoaderErrorCancelled;  // "CURLE_ABORTED_BY_CALLBACK"

// One attempt with one way; true when the loaders are in place and work (remote) or unpacked
// (local). Failures are reported (error 5) unless already reported or cancelled.
bool TransferLoaders(CInstallerContext& context, CInstallThread& worker, const LoaderServiceAddress& service);

// "Unable to locate Loaders compatible with the %s server configuration." with the server's OS.
wxString LoaderUnavailableText(CInstallerContext& context);
