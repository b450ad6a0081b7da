/*
 * Builds, runs and removes a PostgreSQL cluster by running initdb and pg_ctl as child processes.
 * Shared tries this once per program; Start makes the directory, initializes the data, forks the
 * watchdog and then starts the server. Cleanup has two paths: the destructor, run by an atexit
 * handler, and the watchdog process, which acts when the pipe held by the test program closes.
 */
#include "support/pg_cluster.h"

#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace kel::test {

namespace {

std::string& SharedError() {
    static std::string error;
    return error;
}

// Runs argv (as the postgres user when we are root), output into logPath; returns
// whether it exited with status 0.
bool Run(std::vector<std::string> argv, const std::string& logPath) {
    // initdb and the server refuse to run as root, so each command then goes through runuser.
    if (geteuid() == 0)
        argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

std::string FindBinDir() {
    glob_t g{};
    std::string found;
    // glob sorts its matches and the last one is taken: with 15 and 16 installed, 16.
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        found = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
    globfree(&g);
    return found;
}

std::unique_ptr<PgCluster>& SharedCluster() {
    static std::unique_ptr<PgCluster> cluster;
    return cluster;
}

} // namespace

PgCluster* PgCluster::Shared() {
    static bool tried = false;
    if (!tried) {
        // Set before the attempt, so a failed start is not repeated: later calls return nullptr at
        // once and Error() keeps the reason.
        tried = true;
        std::unique_ptr<PgCluster> cluster(new PgCluster());
        if (cluster->Start(SharedError())) {
            SharedCluster() = std::move(cluster);
            // The static pointer exists before this handler is registered, so at exit the handler
            // runs before the pointer's own destructor.
            std::atexit([] { SharedCluster().reset(); });
        }
    }
    return SharedCluster().get();
}

const std::string& PgCluster::Error() {
    return SharedError();
}

bool PgCluster::Start(std::string& error) {
    binDir_ = FindBinDir();
    if (binDir_.empty()) {
        error = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
        return false;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kel_pg_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "mkdtemp failed";
        return false;
    }
    root_ = pattern;
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (pw == nullptr) {
            error = "running as root and there is no postgres user for initdb";
            return false;
        }
        // The commands run as postgres, which could not create files in a directory owned by root.
        if (chown(root_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            error = "cannot hand the cluster directory to the postgres user";
            return false;
        }
    }
    chmod(root_.c_str(), 0700);
    // The file gives initdb the password without putting it on the command line.
    const std::string pwfile = root_ + "/pwfile";
    {
        std::ofstream out(pwfile);
        out << password_ << "\n";
    }
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid);
    }
    const std::string log = root_ + "/setup.log";
    if (!Run({binDir_ + "/initdb", "-D", root_ + "/data", "-U", user_, "--pwfile=" + pwfile, "-A",
              "scram-sha-256", "-E", "UTF8", "--no-sync"},
             log)) {
        error = "initdb failed, see " + log;
        return false;
    }
    std::filesystem::remove(pwfile);
    // Started before the server, so a crash during the server's start is covered as well.
    StartWatchdog();
    port_ = FreePort();
    if (!StartServer()) {
        error = "the PostgreSQL server did not start, see " + log;
        return false;
    }
    return true;
}

bool PgCluster::StartServer() {
    const std::string options = "-p " + std::to_string(port_) + " -k " + root_ +
                                " -c listen_addresses=127.0.0.1 -c fsync=off";
    // With -w pg_ctl returns once the server is ready or 60 seconds have passed, so running_ tells
    // whether it can be used.
    running_ = Run({binDir_ + "/pg_ctl", "-D", root_ + "/data", "-l", root_ + "/server.log", "-o",
                    options, "-w", "-t", "60", "start"},
                   root_ + "/setup.log");
    return running_;
}

bool PgCluster::StopServer() {
    const bool ok = Run({binDir_ + "/pg_ctl", "-D", root_ + "/data", "-m", "fast", "-w", "stop"},
                        root_ + "/setup.log");
    // A failed stop leaves running_ as it was, so the destructor tries again.
    running_ = running_ && !ok;
    return ok;
}

void PgCluster::StartWatchdog() {
    // A child that outlives a crashed test program: when the pipe closes (the program
    // ended in any way), it stops the server and removes the cluster.
    int fds[2];
    // Without O_CLOEXEC the server started later would inherit the write end and keep the pipe
    // open after the test program had ended.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        // The child must drop its own copy of the write end, or read would never see the end of
        // the pipe.
        close(fds[1]);
        // A new session keeps signals sent to the test's process group, such as Ctrl-C, away from
        // the watchdog.
        setsid();
        char byte;
        while (read(fds[0], &byte, 1) > 0) {
        }
        Run({binDir_ + "/pg_ctl", "-D", root_ + "/data", "-m", "immediate", "-w", "stop"},
            "/dev/null");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        // _exit leaves out the atexit handlers and static destructors copied from the test
        // program.
        _exit(0);
    }
    close(fds[0]);
    watchdogPipe_ = fds[1];
}

PgCluster::~PgCluster() {
    if (running_)
        StopServer();
    std::error_code ignored;
    if (!root_.empty())
        std::filesystem::remove_all(root_, ignored);
    // The pipe closes last, so the watchdog wakes only after the server has been stopped and the
    // directory removed here, and does not race with either step.
    if (watchdogPipe_ >= 0)
        close(watchdogPipe_);
}

std::string PgCluster::ConnectionString() const {
    // Braces quote a value in an ODBC connection string, so a semicolon in the password would not
    // end it.
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) +
           ";Database=" + database_ + ";Uid=" + user_ + ";Pwd={" + password_ + "}";
}

} // namespace kel::test
