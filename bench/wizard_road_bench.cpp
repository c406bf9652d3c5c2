// Bench: a whole remote install through the wizard of the real driver, on the bench tree, against
// the FTP rig answering every command after a delay (as over a distant link), with `php -S`
// serving the FTP root and the loader service stand-in; its wall time split by phase, beside
// `lftp mirror -R --parallel=5` of the same tree and the engine's own upload of it (upload_bench)
// on the same server. Run under Xvfb (bench/wizard_road_bench.sh does it).
//
//   wizard_road_bench <delay ms> [rounds of lftp and of the engine upload]
//
// The phases are read from the windows as a user sees them: the FTP check (Next on the FTP account
// page to the web-server page), the probe (to the review page), the upload (the progress page's
// "Transferring Package" to "Setting package file and folder permissions"), the permissions (to
// "Installing Korvane Loaders"), the loader (to "Removing temporary files") and the tidy (to the
// done page).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "tests/rig/ftp_fixture.h"
#include "tests/rig/loader_service.h"
#include "tests/rig/php_fixture.h"
#include "tests/rig/process.h"
#include "tests/rig/remote_rig.h"
#include "tests/rig/wizard_session.h"
#include "tools/packer/package_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Every file and folder below root, as payload entries below "app/".
void AddTree(packer::PackageBuilder& builder, const std::string& root, const std::string& relative)
{
    std::vector<std::string> names;
    if (DIR* folder = opendir((root + "/" + relative).c_str())) {
        while (dirent* e = readdir(folder))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string rel = relative + "/" + name;
        struct stat info {};
        ::lstat((root + "/" + rel).c_str(), &info);
        if (S_ISDIR(info.st_mode)) {
            builder.AddPayloadFolder("app" + rel + "/", info.st_mode & 0777);
            AddTree(builder, root, rel);
        } else if (S_ISREG(info.st_mode)) {
            builder.AddPayloadFile("app" + rel, rig::ReadFile(root + "/" + rel), info.st_mode & 0777);
        }
    }
}

// Seconds a command took, or -1 when it failed.
double Timed(const std::vector<std::string>& argv, const std::string& logPath)
{
    const Clock::time_point start = Clock::now();
    const int status = rig::RunCommand(argv, 1800000, logPath);
    return status == 0 ? Seconds(start, Clock::now()) : -1;
}

double Median(std::vector<double> values)
{
    values.erase(std::remove(values.begin(), values.end(), -1.0), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// The exit status of a bench that could not finish, after saying why.
int Fail(const std::string& what, rig::WizardSession& run)
{
    std::fprintf(stderr, "%s\n%s\n", what.c_str(), run.Describe().c_str());
    return 1;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

int main(int argc, char** argv)
{
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 30;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    const std::string work = rig::MakeTempDir("wizard-road-bench");
    if (rig::RunCommand({SYSTEM_PYTHON, std::string(SOURCE_DIR) + "/bench/make_payload.py", "tree", work}, 120000) != 0) {
        std::fprintf(stderr, "cannot make the bench tree\n");
        return 1;
    }
    packer::PackageBuilder builder;
    builder.fields = rig::UtilityScriptPackage().fields;
    builder.fields.packageName = "Bench App";
    builder.fields.defaultFolderName = "app";
    builder.fields.hasEncodedFiles = true;  // the loader phase runs
    builder.payloadFormat = packer::PayloadFormat::TarGz;
    AddTree(builder, work + "/app", "");

    rig::FtpFixture ftp;
    ftp.options.delayMs = delayMs;
    rig::PhpFixture php(ftp.Root());
    rig::LoaderService service;
    service.SetArchive(rig::LoaderPackage());
    if (!ftp.Start() || !php.Start() || !service.Start()) {
        std::fprintf(stderr, "cannot start the servers\n");
        return 1;
    }

    // --- the wizard -----------------------------------------------------------------------------------
    std::map<std::string, Clock::time_point> marks;
    {
        rig::WizardSession run("bench-road");
        run.AddEnvironment("DRIVER_LOADER_SERVICE_URL=" + service.Address());
        run.AddEnvironment("DRIVER_LOADER_SERVICE_FALLBACK_URL=http://127.0.0.1:" + std::to_string(rig::FreePort()));
        const std::string setup = run.Dir() + "/setup.bin";
        std::string why;
        if (!builder.Write(setup, &why)) {
            std::fprintf(stderr, "cannot pack: %s\n", why.c_str());
            return 1;
        }
        if (!run.Start(setup) || !run.WaitForPage("WizardPage_Intro") || !run.Click(rig::kNextButton) ||
            !run.WaitForPage("WizardPage_Local_Remote") || !run.Radio(10004) || !run.Click(rig::kNextButton) ||
            !run.WaitForPage("WizardPage_FTP_Account"))
            return Fail("no FTP account page", run);
        run.Set(10000, "127.0.0.1");
        run.Set(10005, std::to_string(ftp.Port()));
        run.Set(10002, ftp.options.user);
        run.Set(10003, ftp.options.password);
        marks["check"] = Clock::now();
        run.Click(rig::kNextButton);
        if (!run.WaitForPage("WizardPage_HTTP", 600000))
            return Fail("no web-server page", run);
        marks["probe"] = Clock::now();
        run.Set(10000, php.Url());
        run.Click(rig::kNextButton);
        if (!run.WaitForPage("WizardPage_Review", 600000))
            return Fail("no review page", run);
        marks["start"] = Clock::now();
        run.Click(rig::kNextButton);
        const std::vector<std::pair<std::string, std::string>> tasks = {
            {"upload", "Transferring Package"},
            {"permissions", "Setting package file and folder permissions"},
            {"loader", "Installing Korvane Loaders"},
            {"tidy", "Removing temporary files"},
        };
        const bool done = run.WaitFor(
            [&] {
                const std::string page = run.Page();
                if (page == "WizardPage_Done") {
                    marks["done"] = Clock::now();
                    return true;
                }
                const std::string shown = run.ShownTexts();
                for (const auto& task : tasks)
                    if (!marks.count(task.first) && Contains(shown, task.second + "\n"))
                        marks[task.first] = Clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            },
            3600000);
        if (!done)
            return Fail("the install did not end", run);
        if (!Contains(run.ShownTexts(), "This wizard has successfully completed all installation tasks."))
            return Fail("the install did not succeed", run);
        run.Click(rig::kNextButton);
        run.Finish(60000);
        // The loader went into the package folder too; everything else is the tree.
        if (rig::RunCommand({"diff", "-r", "-x", "korvane", work + "/app", ftp.Root() + "/app"}, 120000, "/dev/null") != 0) {
            std::fprintf(stderr, "the installed tree differs from the bench tree\n");
            return 1;
        }
    }
    // A phase runs from its mark to the next one that was seen.
    // "start": from Install until the progress page shows the upload.
    const std::vector<std::string> order = {"check", "probe", "start", "upload", "permissions", "loader", "tidy", "done"};
    std::map<std::string, double> phase;
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        if (!marks.count(order[i]))
            continue;
        size_t next = i + 1;
        while (next < order.size() && !marks.count(order[next]))
            ++next;
        if (next < order.size())
            phase[order[i]] = Seconds(marks[order[i]], marks[order[next]]);
    }
    const double wizardTotal = Seconds(marks["check"], marks["done"]);

    // --- the same tree by lftp and by the engine's upload alone, on the same server -------------------------
    const std::string log = work + "/bench.log";
    std::vector<double> lftp, engine;
    for (int round = 0; round < rounds; ++round) {
        rig::RemoveTree(ftp.Root() + "/mirror");
        lftp.push_back(Timed({"lftp", "-u", ftp.options.user + "," + ftp.options.password, "-p",
                              std::to_string(ftp.Port()), "-e",
                              "set cmd:fail-exit yes; set net:max-retries 1; mirror -R --parallel=5 " + work +
                                  "/app mirror; quit",
                              "127.0.0.1"},
                             log));
        rig::RemoveTree(ftp.Root() + "/engine");
        ::mkdir((ftp.Root() + "/engine").c_str(), 0755);
        engine.push_back(Timed({UPLOAD_BENCH_BIN, "upload", work + "/app.tgz", "tgz", "127.0.0.1",
                                std::to_string(ftp.Port()), ftp.options.user, ftp.options.password, "engine", "app",
                                "5"},
                               log));
    }
    const double lftpTime = Median(lftp);
    const double engineTime = Median(engine);

    std::printf("remote install through the wizard, FTP rig answering every command after %d ms\n", delayMs);
    std::printf("bench tree of bench/make_payload.py (2,000 files, 120 folders, about 16 MB)\n");
    for (const char* name : {"check", "probe", "start", "upload", "permissions", "loader", "tidy"})
        if (phase.count(name))
            std::printf("  %-12s %8.2f s\n", name, phase[name]);
    std::printf("  %-12s %8.2f s\n", "total", wizardTotal);
    std::printf("lftp mirror -R --parallel=5: %.2f s (median of %d)\n", lftpTime, rounds);
    std::printf("engine upload, 5 connections (upload_bench): %.2f s (median of %d)\n", engineTime, rounds);
    if (phase.count("upload") && engineTime > 0)
        std::printf("wizard upload / engine upload: %.3f\n", phase["upload"] / engineTime);
    if (phase.count("upload") && lftpTime > 0)
        std::printf("wizard upload / lftp: %.3f; wizard total / lftp: %.3f\n", phase["upload"] / lftpTime,
                    wizardTotal / lftpTime);
    rig::RemoveTree(work);
    return 0;
}
