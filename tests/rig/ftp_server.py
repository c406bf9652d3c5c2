#!/usr/bin/python3
"""FTP server for the tests (pyftpdlib), on 127.0.0.1 only.

Writes every command it receives to a log, one line per command:
    <connection id> TAB <COMMAND> TAB <argument>      (PASS arguments are masked as "******")
plus "CONNECT", "REFUSED" (421 at the connection limit) and "CLOSE" lines per connection.
Prints "READY <port>" on stdout once it listens.

Faults, each off unless given:
    --max-cons N            more than N connections at once get "421 Too many connections..."
    --stor-fail N           the first N STOR commands get "452 ..."
    --stor-fail-pattern RE  every STOR whose file name matches RE gets "452 ..."
    --stor-cut N            the first N uploads lose their data connection after 32 KiB (426)
    --stall-stor N          the first N uploads stop being read after 64 KiB: their data connection
                            stays open with a small receive buffer, and nothing more is read
    --no-passive            PASV and EPSV are refused with 502
    --no-active             PORT and EPRT are refused with 502
    --delay-ms N            the greeting and every reply wait N ms, as over a distant link; each
                            connection is then served by a process of its own (pyftpdlib's
                            multiprocess server), so one connection's wait never holds up another
                            and no two connections share a working folder
    --listing unix|dos|eplf the LIST format
    --login-folder PATH     the folder (inside the root, e.g. "/home/u") a login starts in, as PWD
                            reports it
    --chmod-paths both|plain|quoted|none
                            which form of "SITE chmod <mode> <path>" works: "plain" is stock
                            pyftpdlib (a quoted path is taken literally and fails), "quoted" refuses
                            an unquoted path, "both" (default) takes either, "none" refuses both (550)
"""
import argparse
import multiprocessing
import os
import re
import socket
import sys
import time
import traceback

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer, MultiprocessFTPServer

# Shared with the connection processes of --delay-ms (plain values would be per process).
_next_id = multiprocessing.Value("i", 1)
_log_lock = multiprocessing.Lock()
_log_file = None
_stor_failures_left = multiprocessing.Value("i", 0)
_live_connections = multiprocessing.Value("i", 0)
_stor_cuts_left = multiprocessing.Value("i", 0)
_stor_stalls_left = multiprocessing.Value("i", 0)


def take_one(counter):
    """Decrements a shared fault counter; true when it was above zero."""
    with counter.get_lock():
        if counter.value <= 0:
            return False
        counter.value -= 1
        return True


def write_log(conn_id, command, arg):
    with _log_lock:
        text = "%d\t%s\t%s\n" % (conn_id, command, arg.replace("\r", "\\r").replace("\n", "\\n"))
        _log_file.write(text)
        _log_file.flush()


def free_ports(count):
    ports, sockets = [], []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


class ListingFS(AbstractedFS):
    style = "unix"

    def format_list(self, basedir, listing, ignore_err=True):
        if self.style == "unix":
            for line in AbstractedFS.format_list(self, basedir, listing, ignore_err):
                yield line
            return
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                if ignore_err:
                    continue
                raise
            is_dir = os.path.isdir(path)
            stamp = time.localtime(st.st_mtime)
            if self.style == "dos":
                date = time.strftime("%m-%d-%y  %I:%M%p", stamp)
                size = "<DIR>         " if is_dir else "%14d" % st.st_size
                line = "%s  %s %s\r\n" % (date, size, name)
            else:  # eplf
                facts = "+i%d.%d,m%d," % (st.st_dev, st.st_ino, int(st.st_mtime))
                facts += "/," if is_dir else "r,s%d," % st.st_size
                line = "%s\t%s\r\n" % (facts, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class CutDTPHandler(DTPHandler):
    """Cuts the first uploads short, as a dropped data connection would, or stops reading them,
    as a server that hangs would."""

    stalling = False

    def handle_read(self):
        if self.receive and not self.stalling and take_one(_stor_stalls_left):
            self.stalling = True
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        DTPHandler.handle_read(self)
        if self.stalling and not self._closed and self.tot_bytes_received >= 65536:
            # Off the loop: the socket stays open and nothing reads it any more.
            self.del_channel()
            return
        if (self.receive and not self._closed and self.tot_bytes_received >= 32768
                and take_one(_stor_cuts_left)):
            self.transfer_finished = False
            self._resp = ("426 Data connection cut (rig).", lambda *a, **k: None)
            self.close()

    handle_read_event = handle_read


class HandOverActiveDTP(ActiveDTP):
    """pyftpdlib's ActiveDTP keeps its socket after handing it to the DTP handler and closes it
    again at the connection's next PORT/EPRT: by then the transfer is over and its fd number may
    belong to a newer control connection, which the close takes out of the I/O loop, so that its
    commands are never read again (a client waits out its reply time-out at QUIT). Once the socket
    is handed over, this connector has nothing left to close."""

    def handle_connect(self):
        ActiveDTP.handle_connect(self)
        channel = self.cmd_channel.data_channel
        if channel is not None and getattr(channel, "socket", None) is self.socket:
            self._closed = True


class RigHandler(FTPHandler):
    stor_pattern = None
    no_passive = False
    no_active = False
    delay = 0.0
    handed_off = False
    greet_in_own_process = False
    greeted = False
    chmod_paths = "both"
    max_control = 0
    counted = False
    login_folder = None

    def on_login(self, username):
        if self.login_folder:
            self.fs.cwd = self.login_folder

    def handle(self):
        # The limit counts control connections only (pyftpdlib's own max_cons also counts the
        # listening and data sockets).
        with _next_id.get_lock():
            self.conn_id = _next_id.value
            _next_id.value += 1
        write_log(self.conn_id, "CONNECT", "")
        with _live_connections.get_lock():
            refused = self.max_control > 0 and _live_connections.value >= self.max_control
            if not refused:
                _live_connections.value += 1
        if refused:
            write_log(self.conn_id, "REFUSED", "421")
            self.handle_max_cons()
            return
        self.counted = True
        FTPHandler.handle(self)

    def add_channel(self, map=None, events=None):
        FTPHandler.add_channel(self, map, events)
        if self.greet_in_own_process and not self.greeted:
            # Registered with the serving process's own loop: greet from there, after the delay.
            self.greeted = True
            time.sleep(self.delay)
            self.handle()

    def close(self):
        # The accepting process closes its copy of a connection that a process of its own serves.
        if not self._closed and not self.handed_off:
            if self.counted:
                with _live_connections.get_lock():
                    _live_connections.value -= 1
                self.counted = False
            write_log(getattr(self, "conn_id", 0), "CLOSE", "")
        FTPHandler.close(self)

    def pre_process_command(self, line, cmd, arg):
        shown = "******" if cmd.upper() == "PASS" else arg
        write_log(self.conn_id, cmd.upper(), shown)
        if self.delay > 0:
            time.sleep(self.delay)
        if cmd.upper() in ("PASV", "EPSV") and self.no_passive:
            self.respond("502 Passive mode refused.")
            return
        if cmd.upper() in ("PORT", "EPRT") and self.no_active:
            self.respond("502 Active mode refused.")
            return
        if cmd.upper() == "SITE" and arg[:6].upper() == "CHMOD ":
            rest = arg[6:]
            if " " in rest:
                mode, path = rest.split(" ", 1)
                quoted = len(path) >= 2 and path[0] == '"' and path[-1] == '"'
                if self.chmod_paths == "none":
                    self.respond("550 SITE CHMOD not allowed.")
                    return
                if self.chmod_paths == "quoted" and not quoted:
                    self.respond("550 Path must be quoted.")
                    return
                if self.chmod_paths != "plain" and quoted:
                    path = path[1:-1]
                line = "SITE CHMOD %s %s" % (mode, path)
                arg = "CHMOD %s %s" % (mode, path)
        return FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_STOR(self, file, mode="w"):
        name = os.path.basename(file)
        if take_one(_stor_failures_left):
            self.respond("452 Insufficient storage space (rig).")
            return
        if self.stor_pattern is not None and self.stor_pattern.search(name):
            self.respond("452 Insufficient storage space (rig).")
            return
        return FTPHandler.ftp_STOR(self, file, mode)


class ProcessPerConnectionServer(MultiprocessFTPServer):
    """Hands every accepted connection to a process of its own before anything is said on it: the
    serving process greets (after the delay), and the accepting process's copy is marked handed
    off so that only the serving process logs the connection's CLOSE and releases its count."""

    def handle_accepted(self, sock, addr):
        try:
            handler = self.handler(sock, self, ioloop=self.ioloop)
        except Exception:
            sys.stderr.write(traceback.format_exc())
            return
        if not handler.connected:
            return
        handler.greet_in_own_process = True
        self.ioloop.unregister(handler._fileno)
        task = multiprocessing.Process(target=self._loop, args=(handler,), name="ftpd")
        task.start()
        handler.handed_off = True
        handler.close()
        with self._lock:
            self._active_tasks.append(task)


def main():
    global _log_file
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--max-cons", type=int, default=0)
    parser.add_argument("--stor-fail", type=int, default=0)
    parser.add_argument("--stor-fail-pattern", default=None)
    parser.add_argument("--stor-cut", type=int, default=0)
    parser.add_argument("--stall-stor", type=int, default=0)
    parser.add_argument("--no-passive", action="store_true")
    parser.add_argument("--no-active", action="store_true")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--listing", choices=["unix", "dos", "eplf"], default="unix")
    parser.add_argument("--login-folder", default=None)
    parser.add_argument("--chmod-paths", choices=["both", "plain", "quoted", "none"], default="both")
    args = parser.parse_args()

    _log_file = open(args.log, "a", encoding="utf-8", errors="replace")
    _stor_failures_left.value = args.stor_fail
    _stor_cuts_left.value = args.stor_cut
    _stor_stalls_left.value = args.stall_stor

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    ListingFS.style = args.listing
    RigHandler.authorizer = authorizer
    RigHandler.abstracted_fs = ListingFS
    RigHandler.dtp_handler = CutDTPHandler
    RigHandler.active_dtp = HandOverActiveDTP
    RigHandler.passive_ports = free_ports(8)
    RigHandler.no_passive = args.no_passive
    RigHandler.no_active = args.no_active
    RigHandler.delay = args.delay_ms / 1000.0
    RigHandler.chmod_paths = args.chmod_paths
    RigHandler.permit_foreign_addresses = False
    if args.stor_fail_pattern:
        RigHandler.stor_pattern = re.compile(args.stor_fail_pattern)

    server_class = ProcessPerConnectionServer if args.delay_ms > 0 else FTPServer
    server = server_class(("127.0.0.1", args.port), RigHandler)
    RigHandler.max_control = args.max_cons
    RigHandler.login_folder = args.login_folder
    print("READY %d" % args.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.WARNING)
    sys.exit(main())
