// The demo: the real driver on the sample application, with the test rig's real servers on
// loopback (FTP, a web server running PHP on the FTP root, the loader download service), so that
// a person can click through a remote install on their own display. The servers stop when the
// driver ends (or on Ctrl-C); what the install left on the server is listed first.
//
//   demo_rig [--loader]      --loader: the sample's files count as encoded, so the install also
//                            fetches, uploads and tests the loader
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/rig/process.h"
#include "tests/rig/product_rig.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

} // namespace

int main(int argc, char** argv)
{
    bool loader = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--loader") == 0) {
            loader = true;
        } else {
            std::fprintf(stderr, "usage: %s [--loader]\n", argv[0]);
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
