// The demo: the real driver on the sample application, with the test rig's real servers on
// loopback (FTP, a web server running PHP on the FTP root, the loader download service), so that
// a person can click through a remote install on their own display. The servers stop when the
// driver ends (or on Ctrl-C); what the install left on the server is listed first.
//
//   demo_rig [--loader] [--walk]
//     --loader  the sample's files count as encoded, so the install also fetches, uploads and
//               tests the loader
//     --walk    no person: the demo walks the remote install itself, as a user would (then the
//               configuration tool edits config.php), with a picture of every page in
//               <build>/screenshots/demo-*.png
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/rig/process.h"
#include "tests/rig/product_rig.h"
#include "tests/rig/road_walk.h"
#include "tests/rig/wizard_session.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// The remote install walked through the windows; prints each step.
int Walk(rig::ProductRig& world, bool loader)
{
    rig::WizardSession run("demo");
    for (const std::string& entry : world.DriverEnvironment())
        run.AddEnvironment(entry);
    const std::string setup = run.Dir() + "/sample-setup.bin";
    if (!rig::ProductPackage(loader).Write(setup) || !run.Start(setup)) {
        std::fprintf(stderr, "demo: the installer did not start\n");
        return 1;
    }
    rig::RoadWalk walk(run);
    namespace ids = rig::ids;
    const struct Step {
        const char* what;
        std::function<bool()> act;
    } steps[] = {
        {"start page, licence, local or remote", [&] { return walk.ToTargetChoice() && walk.ChooseRemote(); }},
        {"FTP account",
         [&] {
             return walk.FillFtpAccount(world.ftp.Port(), world.ftp.options.user, world.ftp.options.password) &&
                    walk.FtpAccountNext();
         }},
        {"web server", [&] { return walk.WebServer(world.WebAddress()); }},
        {"install", [&] { return walk.Install({{"Sample Application is set up", "ok"}}); }},
        {"done page, configuration tool", [&] { return walk.Finish(true) && walk.ToolRows("config.php|unconfigured"); }},
        {"edit config.php",
         [&] {
             return walk.EditInTool(0, "<?php\n$config = array('site_title' => 'My Sample Site');\n") &&
                    run.Click(ids::kToolApply) && walk.ToolRows("config.php|configured");
         }},
        {"close", [&] { return run.Click(ids::kToolClose) && run.Finish() == 0; }},
    };
    for (const Step& step : steps) {
        std::printf("  %s\n", step.what);
        std::fflush(stdout);
        if (!step.act()) {
            std::fprintf(stderr, "demo: the walk stopped at \"%s\":\n%s\n", step.what, walk.Why().c_str());
            return 1;
        }
    }
    std::printf("\nThe pictures are in %s (demo-*.png).\n", rig::ScreenshotFolder().c_str());
    std::printf("On the FTP server (%s):\n", world.ftp.Root().c_str());
    for (const std::string& path : rig::ListTree(world.ftp.Root()))
        std::printf("  %s\n", path.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool loader = false;
    bool walk = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--loader") == 0) {
            loader = true;
        } else if (std::strcmp(argv[i], "--walk") == 0) {
            walk = true;
        } else {
            std::fprintf(stderr, "usage: %s [--loader] [--walk]\n", argv[0]);
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    rig::ProductRig world;
    if (!world.Start()) {
        std::fprintf(stderr, "demo: the servers did not start (are python3-pyftpdlib and php-cli installed?)\n");
        return 1;
    }
    if (walk) {
        std::printf("Walking a remote install of the sample application (FTP port %d, web %s):\n",
                    world.ftp.Port(), world.WebAddress().c_str());
        const int status = Walk(world, loader);
        world.Stop();
        return status;
    }
    const std::string dir = rig::MakeTempDir("demo");
    const std::string driverFolder = dir + "/bin";
    ::mkdir(driverFolder.c_str(), 0755);
    ::mkdir((dir + "/config").c_str(), 0700);
    rig::RunCommand({"cp", DRIVER_BIN, driverFolder + "/driver"}, 10000);
    const std::string setup = dir + "/sample-setup.bin";
    std::string why;
    if (!rig::ProductPackage(loader).Write(setup, &why)) {
        std::fprintf(stderr, "demo: cannot write the sample package: %s\n", why.c_str());
        return 1;
    }
    // Read and deleted by the driver: the FTP page starts with host, user and web address filled.
    const std::string preset = dir + "/preset.txt";
    rig::WriteFile(preset, world.PresetText());

    std::printf("The sample application's installer is starting.\n\n"
                "  FTP server   host 127.0.0.1, port %d, user %s, password %s\n"
                "  web address  %s (the FTP root, with PHP)\n"
                "  loaders      %s\n\n"
                "Choose to install onto a remote server, enter the port and the password, and click\n"
                "through. The servers stop when the installer ends (Ctrl-C stops everything).\n\n",
                world.ftp.Port(), world.ftp.options.user.c_str(), world.ftp.options.password.c_str(),
                world.WebAddress().c_str(), world.loaders.Address().c_str());
    std::fflush(stdout);

    std::vector<std::string> environment = world.DriverEnvironment();
    environment.push_back("DRIVER_CONFIG_HOME=" + dir + "/config");
    environment.push_back("DRIVER_MACHINE_CONFIG=" + dir + "/machine");
    environment.push_back("DRIVER_ERROR_REPORT_URL=" + world.WebAddress() + "no-report.php");
    environment.push_back("DRIVER_ERROR_REPORT_FALLBACK_URL=" + world.WebAddress() + "no-report.php");
    rig::ChildProcess driver;
    if (!driver.Start({LAUNCHER_BIN, driverFolder + "/driver", setup, "1", "0", "-", preset}, environment,
                      dir + "/launcher.log")) {
        std::fprintf(stderr, "demo: the installer did not start\n");
        return 1;
    }
    int status = -1;
    while (status == -1 && !g_stop)
        status = driver.Wait(200);
    if (status == -1)
        driver.Stop();

    std::printf("The installer ended (status %d). On the FTP server (%s):\n", status, world.ftp.Root().c_str());
    for (const std::string& path : rig::ListTree(world.ftp.Root()))
        std::printf("  %s\n", path.c_str());
    const std::string logs = dir;
    for (const std::string& path : rig::ListTree(logs))
        if (path.rfind("KorvaneInstallerLog_", 0) == 0)
            std::printf("\nInstaller log %s/%s:\n%s", logs.c_str(), path.c_str(), rig::ReadFile(logs + "/" + path).c_str());
    world.Stop();
    rig::RemoveTree(dir);
    return status == 0 ? 0 : 1;
}
