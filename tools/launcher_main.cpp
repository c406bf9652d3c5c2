// Plays the launching stub: creates the named semaphore, starts the driver, waits for it to end
// and reports on stdout whether and when the driver released the semaphore.
//
//   launcher <driver> <installation> [<version> <version> [extra...]]
//       the driver gets: <driver> <installation> and the versions ("1" "0" when none are given)
//   launcher --exact <driver> [args...]
//       the driver gets exactly these entries (for wrong command lines)
//
// The semaphore's name comes from DRIVER_SEMAPHORE_NAME, or is made unique and handed to the
// driver in that variable. Output lines (flushed at once):
//   semaphore-name=<name>
//   semaphore-released-ms=<ms since start>      as soon as the release is seen
//   driver-exit-status=<status> / driver-exit-ms=<ms>
//   semaphore-released=yes|no, semaphore-released-before-exit=yes|no
// Exits with the driver's status (128+signal when it was killed).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const kNameVariable = "DRIVER_SEMAPHORE_NAME";

char g_semaphoreName[256];
volatile pid_t g_driver = -1;

void OnTerminate(int signalNumber)
{
    if (g_driver > 0)
        kill(g_driver, signalNumber);
    sem_unlink(g_semaphoreName);
    _exit(128 + signalNumber);
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

int Usage()
{
    fprintf(stderr, "usage: launcher <driver> <installation> [<version> <version> [extra...]]\n"
                    "       launcher --exact <driver> [args...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> driverArgs;
    if (argc >= 3 && strcmp(argv[1], "--exact") == 0) {
        for (int i = 2; i < argc; ++i)
            driverArgs.emplace_back(argv[i]);
    } else if (argc >= 3) {
        for (int i = 1; i < argc; ++i)
            driverArgs.emplace_back(argv[i]);
        if (argc == 3) {
            driverArgs.emplace_back("1");
            driverArgs.emplace_back("0");
        }
    } else {
        return Usage();
    }

    std::string name;
    const char* given = getenv(kNameVariable);
    if (given != nullptr && *given != '\0') {
        name = given;
    } else {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        name = "package_wendrel_semaphore_" + std::to_string(getpid()) + "_" + std::to_string(now.tv_nsec);
        setenv(kNameVariable, name.c_str(), 1);
    }
    if (name[0] != '/')
        name.insert(0, "/");
    snprintf(g_semaphoreName, sizeof g_semaphoreName, "%s", name.c_str());

    sem_t* semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (semaphore == SEM_FAILED && errno == EEXIST) {
        sem_unlink(name.c_str()); // left over from a launcher that was killed
        semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    }
    if (semaphore == SEM_FAILED) {
        fprintf(stderr, "launcher: cannot create the semaphore %s: %s\n", name.c_str(), strerror(errno));
        return 2;
    }
    printf("semaphore-name=%s\n", name.c_str());
    fflush(stdout);

    signal(SIGTERM, OnTerminate);
    signal(SIGINT, OnTerminate);
    signal(SIGHUP, OnTerminate);

    auto start = std::chrono::steady_clock::now();
    std::vector<char*> spawnArgs;
    for (std::string& arg : driverArgs)
        spawnArgs.push_back(&arg[0]);
    spawnArgs.push_back(nullptr);
    pid_t driver = -1;
    int spawnError = posix_spawn(&driver, spawnArgs[0], nullptr, nullptr, spawnArgs.data(), environ);
    if (spawnError != 0) {
        fprintf(stderr, "launcher: cannot start %s: %s\n", spawnArgs[0], strerror(spawnError));
        sem_close(semaphore);
        sem_unlink(name.c_str());
        return 2;
    }
    g_driver = driver;

    std::atomic<bool> driverEnded{false};
    std::atomic<long long> releasedAt{-1};
    std::thread watcher([&] {
        while (true) {
            struct timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 50 * 1000 * 1000;
            if (deadline.tv_nsec >= 1000000000) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000;
            }
            bool ended = driverEnded.load();
            if (sem_timedwait(semaphore, &deadline) == 0) {
                releasedAt = MillisecondsSince(start);
                printf("semaphore-released-ms=%lld\n", releasedAt.load());
                fflush(stdout);
                return;
            }
            if (ended)
                return; // one last wait after the driver ended, then give up
        }
    });

    int status = 0;
    while (waitpid(driver, &status, 0) < 0 && errno == EINTR) {
    }
    long long exitedAt = MillisecondsSince(start);
    driverEnded = true;
    watcher.join();

    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("driver-exit-status=%d\n", exitStatus);
    printf("driver-exit-ms=%lld\n", exitedAt);
    printf("semaphore-released=%s\n", releasedAt >= 0 ? "yes" : "no");
    // Only the driver posts; seen after its end, the release still happened before it.
    printf("semaphore-released-before-exit=%s\n", releasedAt >= 0 ? "yes" : "no");
    fflush(stdout);

    sem_close(semaphore);
    sem_unlink(name.c_str());
    return exitStatus;
}
