// Bench: the whole remote road without windows (FTP check, URL test and probe, upload, permission
// pass, loader, post-install script, tidy) on the test rig whose FTP server answers every command,
// and whose web server every request, after a delay (30 ms by default), as a server across the
// internet would; beside `lftp mirror -R --parallel=5` of the same tree to the same server. Runs
// alternate (road, lftp, road, lftp ...) and each time is the median of the repetitions, with the
// spread. Everything listens on 127.0.0.1; lftp is the one tool it needs that the tests do not.
//
//   road_bench [delay ms] [repetitions] [files]     (bench/road_bench.sh builds and runs it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/context/installer_context.h"
#include "package/text_bytes.h"
#include "tests/rig/context_rig.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/install_road.h"
#include "tests/rig/job_sink.h"
#include "tests/rig/loader_service.h"
#include "tests/rig/php_fixture.h"
#include "tools/packer/package_builder.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

using Clock = std::chrono::steady_clock;

// One file of the generated tree. The same list feeds the package that the road installs and the
// folder that lftp mirrors, so both send identical names and contents.
struct File {
    std::string name;  // below the tree's top folder "app/"
    std::string data;
    unsigned mode;
};

// A tree shaped like a PHP application: folders up to four deep, mostly small scripts, some
// larger assets, a few files with modes of their own.
std::vector<File> AppTree(int files)
{
    // The draw of a word below takes next() modulo 14, the length of this table, so the two must
    // change together.
    static const char* const words[] = {"function", "return", "$this->", "array(", "echo", "if (", "foreach",
                                        "public", "class", "namespace", "<?php", "=>", "$value", "'id'"};
    // The seed is fixed, so repeated runs with the same file count build the same tree and their
    // times can be compared. The generator relies on unsigned arithmetic wrapping around, which is
    // well defined.
    unsigned state = 20261219;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    std::vector<std::string> folders = {""};
    // One folder per ten files, with the top folder "" counted and at least four in all: 400 files
    // give 40 folders, 10 files give 4.
    while (folders.size() < static_cast<size_t>(std::max(4, files / 10))) {
        const std::string& parent = folders[next() % folders.size()];
        // A path holds one slash per level, so a parent already four deep is drawn again. The top
        // folder has no slash and stays in the list, so a usable parent can always be found.
        if (std::count(parent.begin(), parent.end(), '/') >= 4)
            continue;
        // The current list size goes into the name, which keeps every folder distinct: the first
        // one made is lib1/ or view1/.
        folders.push_back(parent + (next() % 2 ? "lib" : "view") + std::to_string(folders.size()) + "/");
    }
    std::vector<File> tree;
    for (int i = 0; i < files; ++i) {
        const std::string& folder = folders[next() % folders.size()];
        // Files 0, 25, 50 and so on are assets of 40,000 to 239,999 bytes, 16 of them among 400
        // files. The others have 500 to 12,499 bytes.
        const bool asset = i % 25 == 0;
        const size_t size = asset ? 40000 + next() % 200000 : 500 + next() % 12000;
        std::string data;
        while (data.size() < size)
            data += std::string(words[next() % 14]) + (next() % 10 ? " " : "\n");
        // The last word usually overshoots, so the text is cut back to the size drawn.
        data.resize(size);
        // The order of the tests matters: file 0 divides by both 40 and 33 and gets 0755. Among
        // 400 files, 10 get 0755 and 12 get 0600 (33, 66, up to 396).
        const unsigned mode = i % 40 == 0 ? 0755 : i % 33 == 0 ? 0600 : 0644;
        tree.push_back({folder + (asset ? "asset" : "file") + std::to_string(i) + (asset ? ".css" : ".php"), data, mode});
    }
    return tree;
}

packer::PackageBuilder RoadPackage(const std::vector<File>& tree)
{
    packer::PackageBuilder builder;
    builder.fields.packageName = "Bench Shop";
    builder.fields.defaultFolderName = "shop";
    rig::UseRigScripts(builder.fields, "post.php");
    builder.payloadFormat = packer::PayloadFormat::TarGz;
    // This script comes on top of the generated files, and WriteTree writes the same one for lftp,
    // so both sides send one file more than the tree holds.
    builder.AddPayloadFile("app/post.php", "<?php echo 'configured';", 0644);
    for (const File& file : tree)
        builder.AddPayloadFile("app/" + file.name, file.data, file.mode);
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

// Lays the tree out on disk for lftp. The results of mkdir are ignored because files share
// folders, so most calls find the folder already there.
void WriteTree(const std::string& root, const std::vector<File>& tree)
{
    ::mkdir(root.c_str(), 0755);
    rig::WriteFile(root + "/post.php", "<?php echo 'configured';");
    for (const File& file : tree) {
        // Creates the parents from the top down, since mkdir makes one level at a time:
        // lib1/view3/file7.php needs lib1 first, then lib1/view3.
        for (size_t slash = file.name.find('/'); slash != std::string::npos; slash = file.name.find('/', slash + 1))
            ::mkdir((root + "/" + file.name.substr(0, slash)).c_str(), 0755);
        rig::WriteFile(root + "/" + file.name, file.data);
        ::chmod((root + "/" + file.name).c_str(), file.mode);
    }
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

// Takes a copy, so sorting leaves the caller's samples in run order. An even count gives the upper
// of the two middle values (the third smallest of four), and an empty list gives zeros.
Spread Of(std::vector<double> values)
{
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    spread.median = values[values.size() / 2];
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0, which means no delay here, while the two counts below
    // are raised to their minimums of 1 and 10.
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 30;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int files = argc > 3 ? std::max(10, std::atoi(argv[3])) : 400;
    InitTransferLibrary();

    const std::vector<File> tree = AppTree(files);
    const packer::PackageBuilder package = RoadPackage(tree);
    long long bytes = 0;
    for (const File& file : tree)
        bytes += static_cast<long long>(file.data.size());
    const std::string work = rig::MakeTempDir("road-bench");
    WriteTree(work + "/app", tree);
    ::mkdir((work + "/config").c_str(), 0700);
    ::mkdir((work + "/tmp").c_str(), 0700);
    ::setenv("DRIVER_CONFIG_HOME", (work + "/config").c_str(), 1);
    ::setenv("TMPDIR", (work + "/tmp").c_str(), 1);

    std::map<std::string, std::vector<double>> jobs;
    // The map sorts by job name, so this list keeps the order in which the jobs first ran, for
    // printing.
    std::vector<std::string> order;
    std::vector<double> roads, lftps;
    for (int run = 0; run < repetitions; ++run) {
        // Each repetition gets new servers, so neither the road nor lftp finds files from an
        // earlier run; mirror would skip those it judged up to date.
        rig::FtpFixture ftp;
        ftp.options.delayMs = delayMs;
        // The web server works on the FTP server's root, so the scripts the road uploads can be
        // requested over HTTP.
        rig::PhpFixture php(ftp.Root());
        php.options.delayMs = delayMs;
        rig::LoaderService service;
        service.SetArchive(rig::LoaderPackage());
        if (!ftp.Start() || !php.Start() || !service.Start()) {
            std::fprintf(stderr, "servers did not start\n");
            return 2;
        }
        ::setenv("DRIVER_LOADER_SERVICE_URL", service.Address().c_str(), 1);
        ::setenv("DRIVER_LOADER_SERVICE_FALLBACK_URL", service.Address().c_str(), 1);

        double road = 0;
        {
            rig::ContextRig contextRig("road-bench");
            CInstallerContext& context = contextRig.Make(package);
            context.SetRemote(true);
            context.SetFtpAccount(wxT("127.0.0.1"), wxT(""), BytesToWx(ftp.options.user), BytesToWx(ftp.options.password));
            context.SetFtpPort(ftp.Port());
            context.SetHttpUrl(BytesToWx(php.Url()));
            rig::JobSink sink(context);
            rig::InstallRoad install(context, sink);
            // The clock starts after the context and package are set up, so only the road itself
            // is timed.
            const auto start = Clock::now();
            if (!install.Run()) {
                std::fprintf(stderr, "the road failed: %s\n", install.Why().c_str());
                return 1;
            }
            road = std::chrono::duration<double>(Clock::now() - start).count();
            if (std::getenv("ROAD_BENCH_LOG"))
                std::printf("--- FTP commands\n%s\n", ftp.CommandLog().c_str());
            for (const rig::RoadTime& time : install.Times()) {
                // The name must be looked up before the line below, whose operator[] would insert
                // it.
                if (!jobs.count(time.job))
                    order.push_back(time.job);
                jobs[time.job].push_back(time.seconds);
            }
        }
        roads.push_back(road);

        // The same tree with lftp, as a user would send it by hand, into a folder of its own.
        const std::string script = "set ftp:passive-mode on; set net:max-retries 2; set ftp:ssl-allow no; "
                                   "mirror -R --parallel=5 " + work + "/app lftp-shop; quit";
        // This time covers the whole lftp process, from its start and login to quit.
        const auto start = Clock::now();
        const int status = rig::RunCommand({"lftp", "-u", ftp.options.user + "," + ftp.options.password, "-p",
                                            std::to_string(ftp.Port()), "-e", script, "127.0.0.1"},
                                           600000, work + "/lftp.out");
        const double lftp = std::chrono::duration<double>(Clock::now() - start).count();
        if (status != 0) {
            std::fprintf(stderr, "lftp failed (%d): %s\n", status, rig::ReadFile(work + "/lftp.out").c_str());
            return 1;
        }
        lftps.push_back(lftp);
    }

    const Spread road = Of(roads), lftp = Of(lftps);
    std::printf("Tree: %d files, %lld bytes; every FTP reply and HTTP request after %d ms; median (low-high) of %d "
                "run(s)\n",
                files + 1, bytes, delayMs, repetitions);
    for (const std::string& job : order) {
        const Spread spread = Of(jobs[job]);
        std::printf("  %-20s %7.2f s (%.2f-%.2f)\n", job.c_str(), spread.median, spread.low, spread.high);
    }
    std::printf("  %-20s %7.2f s (%.2f-%.2f)\n", "whole road", road.median, road.low, road.high);
    std::printf("  %-20s %7.2f s (%.2f-%.2f)\n", "lftp mirror -R -P5", lftp.median, lftp.low, lftp.high);
    // The names must match those reported by Times(): an unknown one would yield an empty list and
    // a median of 0. The middle ratio adds two medians: upload 6.0 s and permissions 1.5 s against
    // lftp's 5.0 s print 1.20 and 1.50.
    const Spread upload = Of(jobs["upload"]);
    std::printf("Ratios to lftp: upload %.2f, upload + permissions %.2f, whole road %.2f\n", upload.median / lftp.median,
                (upload.median + Of(jobs["permissions"]).median) / lftp.median, road.median / lftp.median);
    rig::RemoveTree(work);
    return 0;
}
