#pragma once
// Job 4: whether the web server needs the loader for the package's encoded files, the loader
// folder, a reachable loader download service (the primary address, then the fallback), and the
// hand-over to the transfer and its tests.
#include <wx/string.h>

class CInstallerContext;
class CInstallThread;
class CTransferClient;
struct LoaderServiceAddress;

// True when no loader is needed, a suitable one is there, or one was put in place and works.
// A remote job that ends otherwise (an error, a question given up, a cancel, a switch of ways)
// removes the loader folder when the installer made it, it is empty and no other way follows,
// else sets it to 755.
bool CheckLoaders(CInstallerContext& context, CInstallThread& worker);
// Makes the loader folder in the package folder (remote: then mode 777 when SITE chmod works, so
// the server can write into it). The first handling sets the context's loader folder state;
// a folder made is recorded for the roll-back. Failures are only logged.
void CreateLoaderFolder(CInstallerContext& context, CTransferClient& client);
// "?cmd=test" to the service's controller: true only for the exact reply "OK".
bool TestLoaderService(CInstallerContext& context, CInstallThread& worker, const LoaderServiceAddress& service);
