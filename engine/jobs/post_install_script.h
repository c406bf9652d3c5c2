#pragma once
// Job 10 (and the end of job 9 when the package asks for it): the application's non-interactive
// post-install script, requested over HTTP in the installed package folder with the interface's
// locale ("?locale="). An interactive script is the done page's to open in the browser.
class CInstallerContext;
class CInstallThread;

// True when the script ran (its reply is the worker's script text), when there is none (the step
// then counts as done), or when it is not this job's to run. A failed request is error 5 and
// leaves the step flag as it was.
bool RunPostInstallScript(CInstallerContext& context, CInstallThread& worker);

// Whether the job requests a script over the web server: the package has one, not interactive,
// and the target has a web server.
bool RequestsPostInstallScript(CInstallerContext& context);
