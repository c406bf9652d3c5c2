// Bench: the FTP check (job 2) and the URL test with the server probe (job 6) on the test rig,
// whose FTP server answers every command, and whose web server every request, after a delay (30 ms
// by default), as a server across the internet would. For each job: the wall time, the FTP commands
// and connections and the HTTP requests it sent, the floor those round trips cost (count x delay),
// and the same essential work done by curl (the tool a user would pick to try an account by hand),
// with the ratios. Everything listens on 127.0.0.1.
//
//   check_probe_bench [delay ms] [repetitions]     (bench/check_probe_bench.sh builds and runs it)
//
// With CHECK_PROBE_BENCH_LOG=1 the FTP command log and the HTTP request log of the last run are
// printed too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/context/installer_context.h"
#include "package/text_bytes.h"
#include "tests/rig/remote_rig.h"
#include "transfer/transfer_library.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Counts {
    double seconds = 0;
    int ftpCommands = 0;
    int ftpConnections = 0;
    int httpRequests = 0;
    std::map<std::string, int> byCommand;
};

Counts Count(const rig::RemoteRig& remote, double seconds)
{
    Counts counts;
    counts.seconds = seconds;
    for (const rig::FtpConnection& connection : remote.ftp.Connections()) {
        ++counts.ftpConnections;
        for (const rig::FtpCommand& command : connection.commands) {
            if (command.command == "CONNECT" || command.command == "CLOSE" || command.command == "REFUSED")
                continue;
            ++counts.ftpCommands;
            ++counts.byCommand[command.command];
        }
    }
    counts.httpRequests = static_cast<int>(remote.php.RequestLines().size());
    return counts;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// curl doing what the check changes on the server, on one kept connection: the folders, the chmod,
// the test upload and overwrite, the delete and removal, the folders again and both scripts.
double CurlCheck(const rig::RemoteRig& remote, const std::string& scriptsDir)
{
    const std::string base = "ftp://127.0.0.1:" + std::to_string(remote.ftp.Port()) + "/";
    const std::string login = remote.ftp.options.user + ":" + remote.ftp.options.password;
    const std::string work = "curlshop/qtz-work-dir-1";
    std::vector<std::string> argv = {"curl", "-s", "-S", "-u", login, "-I", base,
                                     "-Q", "MKD curlshop", "-Q", "MKD " + work, "-Q", "MKD " + work + "/tmp",
                                     "-Q", "SITE chmod 777 " + work + "/tmp"};
    auto next = [&](std::vector<std::string> more) {
        argv.insert(argv.end(), {"--next", "-s", "-S", "-u", login});
        argv.insert(argv.end(), more.begin(), more.end());
    };
    next({"-T", scriptsDir + "/ping.php", base + work + "/ping.php"});
    next({"-T", scriptsDir + "/ping.php", base + work + "/ping.php"});
    next({"-I", base, "-Q", "DELE " + work + "/ping.php", "-Q", "RMD " + work + "/tmp", "-Q", "MKD " + work + "/tmp",
          "-Q", "SITE chmod 777 " + work + "/tmp", "-Q", "MKD " + work + "/modetestdir"});
    next({"-T", scriptsDir + "/ping.php", base + work + "/ping.php"});
    next({"-T", scriptsDir + "/loader-controller.php", base + work + "/loader-controller.php"});
    const auto start = Clock::now();
    const int status = rig::RunCommand(argv, 120000, scriptsDir + "/curl-check.out");
    const double seconds = Seconds(start);
    if (status != 0)
        std::fprintf(stderr, "curl check failed (%d): %s\n", status, rig::ReadFile(scriptsDir + "/curl-check.out").c_str());
    return seconds;
}

// curl doing the probe's work: the two uploads, then one GET per request the probe sends.
double CurlProbe(const rig::RemoteRig& remote, const std::string& scriptsDir, const std::vector<std::string>& urls)
{
    const std::string base = "ftp://127.0.0.1:" + std::to_string(remote.ftp.Port()) + "/shop/qtz-work-dir-1/";
    const std::string login = remote.ftp.options.user + ":" + remote.ftp.options.password;
    std::vector<std::string> argv = {"curl", "-s", "-S", "-o", "/dev/null", "-u", login,
                                     "-T", scriptsDir + "/encoded.php", base + "encoded.php",
                                     "-T", scriptsDir + "/config.php", base + "config.php"};
    for (const std::string& url : urls)
        argv.insert(argv.end(), {"--next", "-s", "-S", "-o", "/dev/null", url});
    const auto start = Clock::now();
    const int status = rig::RunCommand(argv, 120000, scriptsDir + "/curl-probe.out");
    const double seconds = Seconds(start);
    if (status != 0)
        std::fprintf(stderr, "curl probe failed (%d): %s\n", status, rig::ReadFile(scriptsDir + "/curl-probe.out").c_str());
    return seconds;
}

void PrintRow(const char* name, const Counts& counts, double medianSeconds, double curlSeconds, int delayMs)
{
    const int roundTrips = counts.ftpCommands + counts.httpRequests;
    const double floor = roundTrips * delayMs / 1000.0;
    std::printf("%-24s %7.2f s   %3d FTP commands on %d connection(s), %2d HTTP requests   floor %5.2f s (x%.2f)   "
                "curl %5.2f s (x%.2f)\n",
                name, medianSeconds, counts.ftpCommands, counts.ftpConnections, counts.httpRequests, floor,
                floor > 0 ? medianSeconds / floor : 0.0, curlSeconds, curlSeconds > 0 ? medianSeconds / curlSeconds : 0.0);
    std::printf("%-24s", "");
    for (const auto& entry : counts.byCommand)
        std::printf(" %s %d", entry.first.c_str(), entry.second);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 30;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool printLogs = getenv("CHECK_PROBE_BENCH_LOG") != nullptr;
    InitTransferLibrary();

    std::vector<double> checkTimes, probeTimes, curlCheckTimes, curlProbeTimes;
    Counts check, probe;
    for (int run = 0; run < repetitions; ++run) {
        rig::RemoteRig remote;
        remote.ftp.options.delayMs = delayMs;
        remote.php.options.delayMs = delayMs;
        if (!remote.Start()) {
            std::fprintf(stderr, "servers did not start\n");
            return 2;
        }
        // Discovery asks port 80 of 127.0.0.1, where nothing listens here: it costs one refused
        // connection, where a real host would answer or time out.
        auto start = Clock::now();
        if (!remote.RunFtpCheck() || !remote.reports.Last("check-failed").empty()) {
            std::fprintf(stderr, "FTP check failed: %s\n", remote.reports.Last("check-failed").c_str());
            return 1;
        }
        check = Count(remote, Seconds(start));
        checkTimes.push_back(check.seconds);
        if (printLogs && run == repetitions - 1)
            std::printf("--- FTP check, FTP commands\n%s--- HTTP requests\n%s\n", remote.ftp.CommandLog().c_str(),
                        remote.php.RequestLog().c_str());

        remote.ftp.ClearLog();
        const size_t requestsBefore = remote.php.RequestLines().size();
        remote.reports.Clear();
        start = Clock::now();
        if (!remote.RunUrlTest() || remote.reports.Last("finished 7").empty()) {
            std::fprintf(stderr, "probe failed: %s\n", remote.reports.Last("error").c_str());
            return 1;
        }
        probe = Count(remote, Seconds(start));
        const std::vector<std::string> requests = remote.php.RequestLines();
        probe.httpRequests = static_cast<int>(requests.size() - requestsBefore);
        probeTimes.push_back(probe.seconds);
        if (printLogs && run == repetitions - 1)
            std::printf("--- probe, FTP commands\n%s--- HTTP requests\n", remote.ftp.CommandLog().c_str());

        // The same work with curl, on a copy of the scripts.
        const std::string scripts = rig::MakeTempDir("bench-scripts");
        const CPackageInfo& package = *remote.Context().GetPackage();
        rig::WriteFile(scripts + "/ping.php", package.pingScript.fileBytes);
        rig::WriteFile(scripts + "/loader-controller.php", package.loaderScript.fileBytes);
        rig::WriteFile(scripts + "/encoded.php", package.testScript.fileBytes);
        rig::WriteFile(scripts + "/config.php", package.configScript.fileBytes);
        curlCheckTimes.push_back(CurlCheck(remote, scripts));
        std::vector<std::string> urls;
        for (size_t i = requestsBefore; i < requests.size(); ++i) {
            const std::string& line = requests[i];
            const size_t tab = line.find('\t');
            const std::string uri = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
            urls.push_back(remote.php.Url() + uri.substr(1));
            if (printLogs && run == repetitions - 1)
                std::printf("%s\n", uri.c_str());
        }
        curlProbeTimes.push_back(CurlProbe(remote, scripts, urls));
        rig::RemoveTree(scripts);
    }

    std::printf("Delay %d ms per FTP reply and per HTTP request, median of %d run(s):\n", delayMs, repetitions);
    PrintRow("FTP check (job 2)", check, Median(checkTimes), Median(curlCheckTimes), delayMs);
    PrintRow("URL test + probe (job 6)", probe, Median(probeTimes), Median(curlProbeTimes), delayMs);
    return 0;
}
