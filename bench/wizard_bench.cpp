// Bench of the wizard through the real driver (with its test agent, under Xvfb):
//   1. how soon the first page shows for a 1 MB and a 200 MB payload (alternating runs, medians);
//   2. the bench tree installed into a local folder through the wizard, as a zip and as a tar.gz
//      payload: how late a 10 ms timer on the main loop ran while it installed (the worst lateness
//      and how often it passed 100 ms), and the time from the click on Install until the done page
//      answers from outside, split into the way to the progress page, the progress page and what
//      follows the done page's showing;
//   3. the same tree installed by the local-install job on an installer context, without windows,
//      and how far the wizard is from 1.2 times the job plus 100 ms.
//
//   wizard_bench <tree folder (holding app/)> [repetitions]
// Prints one line per figure and the ratios. Run by bench/wizard_bench.sh.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dirent.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/process.h"
#include "tests/rig/wizard_fixtures.h"
#include "tests/rig/wizard_session.h"
#include "transfer/install_sinks.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Every file below root/app, added to the builder under "app/".
void AddTree(packer::PackageBuilder& builder, const std::string& root, const std::string& relative)
{
    DIR* dir = opendir((root + "/" + relative).c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = relative + "/" + name;
        struct stat info;
        if (lstat((root + "/" + path).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            AddTree(builder, root, path);
        else if (S_ISREG(info.st_mode))
            builder.AddPayloadFile(path, rig::ReadFile(root + "/" + path));
    }
}

packer::PackageBuilder BenchPackage(const std::string& name)
{
    packer::PackageBuilder builder;
    rig::AddUtilityScripts(builder);
    builder.fields.packageName = name;
    builder.fields.launchPage = "";
    builder.fields.defaultFolderName = "app";
    return builder;
}

std::string Field(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find(key + "=");
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size() + 1;
    return reply.substr(start, reply.find(' ', start) - start);
}

// Milliseconds from the driver's start until the wizard showed its first page; -1 on failure.
double FirstPageMs(const std::string& setup)
{
    rig::WizardSession run("bench-first-page");
    const std::string copy = run.Dir() + "/setup.bin";
    rig::RunCommand({"cp", setup, copy}, 60000);
    if (!run.Start(copy) || !run.WaitForPage("WizardPage_Intro", 60000))
        return -1;
    const double shown = std::atof(Field(run.Send("timing"), "wizard-shown-ms").c_str());
    rig::CancelWizard(run.Agent());
    run.Finish();
    return shown;
}

struct WizardInstall {
    double installMs = -1;    // from the click on Install until the done page is seen from outside
    double toProgressMs = -1; // from the click until the progress page showed (driver's clock)
    double onProgressMs = -1; // from the progress page's showing to the done page's
    double afterDoneMs = -1;  // from the done page's showing until it is seen from outside
    std::string stalls;
};

WizardInstall InstallThroughTheWizard(const std::string& setup)
{
    WizardInstall result;
    rig::WizardSession run("bench-wizard-install");
    if (!run.Start(setup) || !run.WaitForPage("WizardPage_Intro", 60000))
        return result;
    run.Click(5106);
    if (!run.WaitForPage("WizardPage_Local_Remote") || !run.Radio(10005) || !run.Click(5106) ||
        !run.WaitForPage("WizardPage_Install_Loc") || !run.Set(10002, run.Dir() + "/site/") || !run.Click(5106))
        return result;
    run.WaitFor([&] { return run.Top().kind == "message" || run.Page() == "WizardPage_Review"; });
    if (run.Top().kind == "message")
        run.Answer("yes");
    if (!run.WaitForPage("WizardPage_Review", 60000))
        return result;
    run.Send("stall start 10");
    const double clickMs = std::atof(run.Send("clock").c_str() + 3);
    const Clock::time_point click = Clock::now();
    run.Click(5106);
    // Polled closely: the user sees the done page when the driver answers again.
    Clock::time_point seen = click;
    while (run.Page() != "WizardPage_Done") {
        if (Milliseconds(click, Clock::now()) > 600000 || !run.Running())
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    seen = Clock::now();
    std::vector<std::string> pages;
    run.Send("pages", &pages);
    double actions = -1, done = -1;
    for (const std::string& line : pages) {
        if (line.rfind("WizardPage_Actions ", 0) == 0)
            actions = std::atof(line.c_str() + line.find(' ') + 1);
        if (line.rfind("WizardPage_Done ", 0) == 0)
            done = std::atof(line.c_str() + line.find(' ') + 1);
    }
    if (actions < 0 || done < 0)
        return result;
    result.installMs = Milliseconds(click, seen);
    result.toProgressMs = actions - clickMs;
    result.onProgressMs = done - actions;
    result.afterDoneMs = result.installMs - (done - clickMs);
    const std::string report = run.Send("stall stop");
    result.stalls = report.size() > 3 ? report.substr(3) : report;
    run.Click(5106);
    run.Finish();
    return result;
}

// The local-install job on an installer context, reporting to a sink that waits for its end.
double InstallByTheJob(const packer::PackageBuilder& builder)
{
    struct Waiter : InstallProgressSink {
        std::mutex lock;
        std::condition_variable changed;
        bool ended = false;
        bool OnStep(int) override { return true; }
        bool OnProgress(int, long long, long long, long long, long long, long long, const wxString&, int, int) override
        {
            return true;
        }
        bool OnFinished(int code, const wxString&) override
        {
            if (code == StepCode::FinishedExtract)
                End();
            return true;
        }
        void OnError(int, const wxString&, bool, bool, int) override { End(); }
        void End()
        {
            std::lock_guard<std::mutex> hold(lock);
            ended = true;
            changed.notify_all();
        }
    } waiter;
    rig::ContextRig rig("bench-job");
    CInstallerContext& context = rig.Make(builder);
    context.SetRemote(false);
    context.SetLocalDir(rig.dir + "/site/");
    context.SetPackageFolderName("app");
    mkdir((rig.dir + "/site").c_str(), 0755);
    context.SetProgressSink(&waiter);
    const Clock::time_point start = Clock::now();
    context.StartLocalInstall();
    std::unique_lock<std::mutex> hold(waiter.lock);
    waiter.changed.wait(hold, [&] { return waiter.ended; });
    const double ms = Milliseconds(start, Clock::now());
    hold.unlock();
    context.StopAllThreads();
    context.SetProgressSink(nullptr);
    return ms;
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: wizard_bench <tree folder holding app/> [repetitions]\n");
        return 2;
    }
    const std::string tree = argv[1];
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string work = rig::MakeTempDir("wizard-bench");

    // 1. First page for a small and a large payload (incompressible files of 1 MB).
    packer::PackageBuilder small = BenchPackage("Small Bench");
    small.AddPayloadFile("app/only.bin", RandomBytes(1 << 20, 1));
    packer::PackageBuilder large = BenchPackage("Large Bench");
    for (int i = 0; i < 200; ++i)
        large.AddPayloadFile("app/part" + std::to_string(i) + ".bin", RandomBytes(1 << 20, 100 + i));
    const std::string smallSetup = work + "/small.bin", largeSetup = work + "/large.bin";
    if (!small.Write(smallSetup) || !large.Write(largeSetup)) {
        fprintf(stderr, "cannot write the installers\n");
        return 1;
    }
    std::vector<double> smallMs, largeMs;
    for (int i = 0; i < repetitions; ++i) {
        smallMs.push_back(FirstPageMs(smallSetup));
        largeMs.push_back(FirstPageMs(largeSetup));
    }
    const double smallMedian = Median(smallMs), largeMedian = Median(largeMs);
    printf("first page, 1 MB payload:   %.0f ms (median of %d)\n", smallMedian, repetitions);
    printf("first page, 200 MB payload: %.0f ms (median of %d)\n", largeMedian, repetitions);
    printf("first page ratio 200 MB / 1 MB: %.3f\n", smallMedian > 0 ? largeMedian / smallMedian : 0.0);

    // 2 and 3. The bench tree through the wizard and through the job alone, alternating, for each
    // payload format.
    for (const packer::PayloadFormat format : {packer::PayloadFormat::Zip, packer::PayloadFormat::TarGz}) {
        const char* formatName = format == packer::PayloadFormat::Zip ? "zip" : "tar.gz";
        packer::PackageBuilder bench = BenchPackage("Tree Bench");
        bench.payloadFormat = format;
        AddTree(bench, tree, "app");
        const std::string benchSetup = work + "/tree.bin";
        if (!bench.Write(benchSetup)) {
            fprintf(stderr, "cannot write the tree installer\n");
            return 1;
        }
        std::vector<double> wizardMs, jobMs;
        for (int i = 0; i < repetitions; ++i) {
            const WizardInstall install = InstallThroughTheWizard(benchSetup);
            wizardMs.push_back(install.installMs);
            printf("%s: wizard install %d: %.0f ms (to the progress page %.0f, on it %.0f, until the done page "
                   "answers %.0f), main loop: %s\n",
                   formatName, i + 1, install.installMs, install.toProgressMs, install.onProgressMs,
                   install.afterDoneMs, install.stalls.c_str());
            jobMs.push_back(InstallByTheJob(bench));
            printf("%s: job install %d:    %.0f ms\n", formatName, i + 1, jobMs.back());
            fflush(stdout);
        }
        const double wizardMedian = Median(wizardMs), jobMedian = Median(jobMs);
        printf("%s: Install to the done page through the wizard: %.0f ms (median), the job alone: %.0f ms (median)\n",
               formatName, wizardMedian, jobMedian);
        printf("%s: wizard / job ratio: %.3f; wizard - (1.2 x job + 100 ms): %.0f ms\n", formatName,
               jobMedian > 0 ? wizardMedian / jobMedian : 0.0, wizardMedian - (1.2 * jobMedian + 100));
    }
    rig::RemoveTree(work);
    return 0;
}
