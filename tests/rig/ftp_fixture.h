#pragma once
// A real FTP server (tests/rig/ftp_server.py on pyftpdlib) for one test: 127.0.0.1, a free port, a
// private root folder, one user with full rights (SITE CHMOD included) and a log of every command.
//
//   rig::FtpFixture ftp;                       // options first if a fault is wanted
//   ftp.options.storFailCount = 2;
//   ASSERT_TRUE(ftp.Start());
//   client.PutData(ftp.Url() + "dir/file.txt", ...);
//   auto conns = ftp.Connections();           // per-connection command lists, in order
//
// The server's root is ftp.Root() (a local folder; files the client sends land there). Stop() ends
// the server; Restart() starts it again on the same port and root (the command log continues).
#include <string>
#include <vector>

#include "tests/rig/process.h"

namespace rig {

// A hostile reply to single commands (not transfers): the commands whose line as the server
// receives it ("RNTO inst/index.php") matches `pattern` (a regular expression); of them the first
// `after` pass as usual and the next `count` (-1: all) meet the fault.
struct CommandFault {
    std::string pattern;  // "" : off
    int after = 0;
    int count = 1;
};

struct FtpServerOptions {
    std::string user = "rig-user";
    std::string password = "rig-secret";
    int maxConnections = 0;             // > 0: connections beyond it get a 421 reply
    int closeDelayMs = 0;               // a closed connection still counts against it this long
    int storFailCount = 0;              // the first N STOR commands get 452
    std::string storFailPattern;        // regular expression: STOR of a matching file name gets 452
    int storCutCount = 0;               // the first N uploads lose their data connection after 32 KiB
    int storStallCount = 0;             // the first N uploads to reach 64 KiB are read no further
                                        // (logged as "STALL <bytes read>")
    std::string cutStorPattern;         // regular expression: a matching STOR is cut after cutStorAfter
    int cutStorAfter = 0;               // bytes: the server keeps exactly these, then drops the data and
                                        // control connections with no reply (logged as "CUT")
    int cutStorCount = -1;              // how many matching uploads are cut (-1: all)
    std::string drip;                   // "LIST", "RETR" or "LIST,RETR": sent one byte every dripIntervalMs;
                                        // logged as "DRIP <command>" at the first byte, then "DRIP-END
                                        // <bytes sent>" when sent whole, "DRIP-CUT <bytes sent>" when
                                        // the client closed it first
    int dripIntervalMs = 1000;
    bool refuseRenameOver = false;      // RNTO onto a file that exists gets 550
    std::string holdReplies;            // "MKD" or "MKD,CWD": never answered (logged as "HOLD")
    bool refuseSize = false;            // SIZE gets 502
    bool refuseMdtm = false;            // MDTM gets 502
    int dropDeleAfter = -1;             // >= 0: after this many DELE commands, the next dropDeleCount
    int dropDeleCount = 1;              //   drop the control connection with no reply (-1: all)
    bool refusePassive = false;         // PASV and EPSV get 502
    bool refuseActive = false;          // PORT and EPRT get 502
    int delayMs = 0;                    // > 0: the greeting and every reply wait that long (one
                                        // process a connection, so connections never wait on each other)
    std::string listing = "unix";       // "unix", "dos" or "eplf"
    std::string chmodPaths = "both";    // "both", "plain" (stock: quotes are part of the name), "quoted",
                                        // "none" (SITE chmod always refused)
    std::string loginFolder;            // e.g. "/home/u": where a login starts (PWD); must exist in Root()
    // Hostile replies, each logged with a line of its own after the command's:
    CommandFault loseReply;             // carried out, never answered: both connections drop ("LOST")
    CommandFault refuseRnto;            // RNTO after an accepted RNFR gets 550, nothing renamed ("RNTO-REFUSED")
    CommandFault mdtm550;               // MDTM gets 550 whether the file is there or not ("MDTM-550")
    int replyRate = 0;                  // > 0: the greeting and every reply go out this many bytes a
                                        // second; a connection closed while a reply is still going
                                        // out logs "UNSENT <bytes left>"
    std::string slowFrom;               // with replyRate: replies at once up to the first reply to this
                                        // command ("PASS": a quick login), at the rate after it
    int listingFillerMs = 0;            // > 0: a LIST sends a line every that many ms and, after its
    std::string listingFiller;          //   entries, this text (default: nothing) as a line, without end
};

struct FtpCommand {
    std::string command;   // upper case, e.g. "CWD"; also "CONNECT", "REFUSED", "CLOSE" and the faults' lines
    std::string argument;  // as received ("******" for PASS)
};

struct FtpConnection {
    int id = 0;
    std::vector<FtpCommand> commands;  // CONNECT/REFUSED/CLOSE included

    // Commands named `command`, in order.
    std::vector<FtpCommand> Only(const std::string& command) const;
    int Count(const std::string& command) const;
    // The commands (CONNECT/CLOSE left out) as "CMD arg" texts, e.g. "CWD /a/b/".
    std::vector<std::string> Lines() const;
};

class FtpFixture {
public:
    FtpFixture();
    ~FtpFixture();
    FtpFixture(const FtpFixture&) = delete;
    FtpFixture& operator=(const FtpFixture&) = delete;

    FtpServerOptions options;

    // Starts the server and waits (bounded) until it listens. A second Start is a no-op.
    bool Start();
    void Stop();
    // Starts the server again on the same port and root.
    bool Restart();

    int Port() const { return port_; }
    const std::string& Root() const { return root_; }
    const std::string& LogPath() const { return logPath_; }
    // Everything the server wrote on stdout/stderr (READY line, tracebacks).
    std::string ServerOutput() const;

    // "ftp://" + escaped user + ":" + escaped password + "@127.0.0.1:" + port + "/" (login escaped
    // with EscapeUrlText, as the install target builds it).
    std::string Url() const;
    // The same for another login (e.g. a wrong password).
    std::string UrlWithLogin(const std::string& user, const std::string& password) const;

    // The raw command log and its connections in order of their ids (only connections that sent
    // a command or were refused).
    std::string CommandLog() const;
    std::vector<FtpConnection> Connections() const;
    // How many lines named `command` the log holds: in every connection, or in the one of that id.
    int CountLines(const std::string& command, int connectionId = 0) const;
    // The id of the first connection in the log with a line named `command`; 0 when none has one.
    int ConnectionWith(const std::string& command) const;
    // Clears the command log (a test's "from here on").
    void ClearLog();

    // Waits until every connection in the log (idle ones included) has a CLOSE line (bounded).
    bool WaitForAllClosed(int timeoutMs);

private:
    bool Launch();

    ChildProcess process_;
    std::string dir_;
    std::string root_;
    std::string logPath_;
    std::string outputPath_;
    int port_ = 0;
    bool started_ = false;
};

// Parses the log format of ftp_server.py (exposed for tests of the rig itself).
// includeIdle: also connections that sent no command (port probes).
std::vector<FtpConnection> ParseFtpCommandLog(const std::string& log, bool includeIdle = false);

} // namespace rig
