#!/usr/bin/python3
"""FTP server for the tests (pyftpdlib), on 127.0.0.1 only.

Writes every command it receives to a log, one line per command:
    <connection id> TAB <COMMAND> TAB <argument>      (PASS arguments are masked as "******")
plus "CONNECT", "REFUSED" (421 at the connection limit) and "CLOSE" lines per connection.
Prints "READY <port>" on stdout once it listens.

Faults, each off unless given:
    --max-cons N            more than N connections at once get "421 Too many connections..."
    --close-delay-ms N      a connection still counts against --max-cons for N ms after it has
                            closed (its CLOSE line comes then), as a server whose process for the
                            connection ends a while after QUIT
    --stor-fail N           the first N STOR commands get "452 ..."
    --stor-fail-pattern RE  every STOR whose file name matches RE gets "452 ..."
    --stor-cut N            the first N uploads lose their data connection after 32 KiB (426)
    --stall-stor N          the first N uploads that reach 64 KiB stop being read there: their data
                            connection stays open with a small receive buffer, and nothing more is read
                            (log line "STALL <bytes read>" as the stall takes hold)
    --cut-stor-pattern RE   a STOR whose file name matches RE is cut after --cut-stor-after bytes
                            (default 0): the server keeps exactly that many bytes, and the data and
                            control connections are dropped with no reply, as a link that goes away;
                            --cut-stor-count N limits it to the first N matching uploads (default: all)
    --drip LIST,RETR        listings (LIST, NLST, MLSD) and/or downloads are sent one byte every
                            --drip-interval-ms milliseconds (default 1000), as a server on a dying link;
                            each such transfer logs "DRIP <command>" as its first byte goes out and at
                            its end "DRIP-END <bytes sent>" when it went out whole, or "DRIP-CUT <bytes
                            sent>" when the client closed it first
    --refuse-rename-over    RNTO onto a file that exists is refused with 550, as some servers do
    --no-size               SIZE is refused with 502 (a server that only lists)
    --no-mdtm               MDTM is refused with 502 (a server that does not tell of a file)
    --drop-dele-after N     after N DELE commands, the next --drop-dele-count K (default 1, -1: all)
                            drop the control connection with no reply (log line "DROP"), as a link
                            that dies in the middle of a roll-back
    --hold-replies LIST     the listed commands (e.g. "MKD" or "MKD,CWD") are never answered (log
                            line "HOLD"): the connection stays open, as a server that hangs on them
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

Hostile replies to single commands (commands done at once, not transfers), each off unless its
pattern is given. A pattern is a regular expression searched in the command line as received,
"<COMMAND> <argument>" (e.g. "RNTO inst/.wendrel-old-1a-index.php"). Of the matching commands the
first --<fault>-after N (default 0) pass as usual and the next --<fault>-count K (default 1, -1: all)
meet the fault, each logged with a line of its own after the command's line:
    --lose-reply-pattern RE the command is carried out but never answered: the control connection
                            (and a data connection) drops at once, as a link that goes away between
                            the server's work and its reply (log line "LOST")
    --refuse-rnto-pattern RE
                            an RNTO after an accepted RNFR is refused with 550 and nothing is renamed
                            (log line "RNTO-REFUSED")
    --mdtm-550-pattern RE   MDTM answers 550 whether the file is there or not, as a server that does
                            not see a file it has just moved yet (log line "MDTM-550")
    --reply-rate N          the greeting and every reply go out N bytes a second, as over a link that
                            is all but gone; a connection the client closes while part of a reply is
                            still unsent logs "UNSENT <bytes>" before its CLOSE
    --slow-from CMD         with --reply-rate: replies go out at once up to the first reply to CMD,
                            the rate holds after it ("PASS": a login at once, which a few bytes a
                            second would make outlast any connect limit; "STOR": the reply that
                            confirms the first upload and all after it)
    --listing-filler-ms N   a LIST sends its lines one every N ms and after its entries goes on
                            with empty lines (--listing-filler TEXT: that text on each), without end
"""
import argparse
import multiprocessing
import os
import re
import socket
import sys
import threading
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
_hard_cuts_left = multiprocessing.Value("i", -1)   # -1: every matching STOR
_deles_before_drop = multiprocessing.Value("i", -1)  # -1: no DELE is dropped
_dele_drops_left = multiprocessing.Value("i", 0)     # -1: every later DELE


def take_one(counter):
    """Decrements a shared fault counter; true when it was above zero."""
    with counter.get_lock():
        if counter.value <= 0:
            return False
        counter.value -= 1
        return True


def take_hard_cut():
    with _hard_cuts_left.get_lock():
        if _hard_cuts_left.value == 0:
            return False
        if _hard_cuts_left.value > 0:
            _hard_cuts_left.value -= 1
        return True


def take_dele_drop():
    with _deles_before_drop.get_lock():
        if _deles_before_drop.value < 0:
            return False
        if _deles_before_drop.value > 0:
            _deles_before_drop.value -= 1
            return False
        if _dele_drops_left.value == 0:
            return False
        if _dele_drops_left.value > 0:
            _dele_drops_left.value -= 1
        return True


class CommandFault:
    """One hostile reply (see the docstring): which commands meet it, shared by the connection
    processes of --delay-ms."""

    def __init__(self):
        self.pattern = None
        self.passing = multiprocessing.Value("i", 0)  # matching commands still to pass
        self.left = multiprocessing.Value("i", 0)     # faults still to come; -1: every one

    def configure(self, pattern, after, count):
        self.pattern = re.compile(pattern) if pattern else None
        self.passing.value = after
        self.left.value = count

    def take(self, cmd, arg):
        if self.pattern is None or not self.pattern.search("%s %s" % (cmd, arg)):
            return False
        with self.passing.get_lock():
            if self.passing.value > 0:
                self.passing.value -= 1
                return False
            if self.left.value == 0:
                return False
            if self.left.value > 0:
                self.left.value -= 1
            return True


_lose_reply = CommandFault()
_refuse_rnto = CommandFault()
_mdtm_550 = CommandFault()


def release_connection(conn_id):
    with _live_connections.get_lock():
        _live_connections.value -= 1
    write_log(conn_id, "CLOSE", "")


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


class FillerProducer:
    """A listing's entries, then the filler line without end (--listing-filler-ms)."""

    def __init__(self, entries, line):
        self.entries = entries
        self.line = line

    def more(self):
        data = self.entries.more() if self.entries is not None else b""
        if data:
            return data
        self.entries = None
        return self.line * 64


class CutDTPHandler(DTPHandler):
    """Cuts the first uploads short, as a dropped data connection would, or stops reading them,
    as a server that hangs would."""

    stalling = False
    hard_cut_after = -1     # >= 0: this upload is cut after that many bytes
    drip_interval = 1.0
    _drip_timer = None
    drips = False           # this transfer is dripped (its log lines)
    filler_interval = 0.0   # --listing-filler-ms, in seconds
    filler_line = b"\r\n"
    _paced_start = None
    _paced_lines = 0

    def use_sendfile(self):
        return False if self.cmd_channel.dripping else DTPHandler.use_sendfile(self)

    def push(self, data):
        self.drips = self.cmd_channel.dripping
        return DTPHandler.push(self, data)

    def push_with_producer(self, producer):
        self.drips = self.cmd_channel.dripping
        if self.cmd_channel.filling:
            producer = FillerProducer(producer, self.filler_line)
        return DTPHandler.push_with_producer(self, producer)

    def pause_sending(self, seconds):
        """Off the loop until the next piece is due."""
        if self._closed:
            return
        self.del_channel()
        def wake():
            if not self._closed:
                self.add_channel(events=self.ioloop.WRITE)
        self._drip_timer = self.ioloop.call_later(seconds, wake, _errback=self.handle_error)

    def send_paced_lines(self, data):
        """As many whole lines as are due by now, one every filler_interval on average (a late
        timer sends the lines it owes at once)."""
        now = time.monotonic()
        if self._paced_start is None:
            self._paced_start = now
        due = int((now - self._paced_start) / self.filler_interval) + 1 - self._paced_lines
        sent = 0
        if due > 0:
            end = 0
            while due > 0:
                newline = data.find(b"\n", end)
                if newline < 0:
                    end = len(data)
                    break
                end = newline + 1
                due -= 1
            sent = DTPHandler.send(self, data[:end])
            self._paced_lines += data[:sent].count(b"\n")
        self.pause_sending(self.filler_interval)
        return sent

    def send(self, data):
        if self.cmd_channel.filling:
            return self.send_paced_lines(data)
        if not self.drips:
            return DTPHandler.send(self, data)
        first = self.tot_bytes_sent == 0
        sent = DTPHandler.send(self, data[:1])
        if first and sent > 0:
            write_log(self.cmd_channel.conn_id, "DRIP", self.cmd_channel.transfer_command)
        self.pause_sending(self.drip_interval)
        return sent

    def close(self):
        if self._drip_timer is not None and not self._drip_timer.cancelled:
            self._drip_timer.cancel()
        if self.drips and not self._closed:
            write_log(self.cmd_channel.conn_id, "DRIP-END" if self.transfer_finished else "DRIP-CUT",
                      str(self.tot_bytes_sent))
        DTPHandler.close(self)

    def hard_cut(self):
        """Keeps exactly the first bytes and drops both connections without a reply."""
        channel = self.cmd_channel
        try:
            self.file_obj.flush()
            self.file_obj.truncate(self.hard_cut_after)
        except Exception:
            pass
        write_log(channel.conn_id, "CUT", str(self.hard_cut_after))
        self.transfer_finished = False
        self._resp = None
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        DTPHandler.close(self)
        try:
            channel.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        channel.close()

    def handle_read(self):
        if self.receive and self.hard_cut_after >= 0 and not self._closed:
            # Read no further than the cut point, so the kept bytes are exact.
            try:
                chunk = self.recv(max(1, self.hard_cut_after - self.tot_bytes_received))
            except OSError:
                chunk = b""
            if chunk:
                self.tot_bytes_received += len(chunk)
                self.file_obj.write(chunk)
            if not chunk or self.tot_bytes_received >= self.hard_cut_after:
                self.hard_cut()
            return
        if self.receive and self.tot_bytes_received == 0 and _stor_stalls_left.value > 0:
            # While uploads are left to stall, each is read through a small buffer, so that its
            # client soon has to wait once nothing reads it.
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        DTPHandler.handle_read(self)
        # The stall goes to uploads that reach 64 KiB: a smaller one before them takes none.
        if (self.receive and not self.stalling and not self._closed and self.tot_bytes_received >= 65536
                and take_one(_stor_stalls_left)):
            self.stalling = True
            write_log(self.cmd_channel.conn_id, "STALL", str(self.tot_bytes_received))
        if self.stalling and not self._closed:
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


class SlowReplies:
    """Replies that leave N bytes a second (--reply-rate): every reply of the connection waits in
    one queue, so their order stays; a close the handler asks for waits until they are out."""

    reply_rate = 0
    slow_from = None        # --slow-from: replies are slow only after the first reply to it
    replies_slow = True
    slow_after_reply = False
    commands_seen = False
    _reply_queue = ""
    _reply_timer = None
    _close_after_replies = False

    def push(self, text):
        if not self.reply_rate or not self.replies_slow:
            FTPHandler.push(self, text)
            # The first reply to the --slow-from command is out: the rate holds from here.
            self.replies_slow = self.slow_after_reply
            return
        self._reply_queue += text
        if self._reply_timer is None:
            self._send_reply_byte()

    def _send_reply_byte(self):
        self._reply_timer = None
        if self._closed:
            return
        if not self._reply_queue:
            if self._close_after_replies:
                FTPHandler.close_when_done(self)
            return
        FTPHandler.push(self, self._reply_queue[:1])
        self._reply_queue = self._reply_queue[1:]
        self._reply_timer = self.ioloop.call_later(1.0 / self.reply_rate, self._send_reply_byte,
                                                   _errback=self.handle_error)

    def close_when_done(self):
        if self.reply_rate and self._reply_queue:
            self._close_after_replies = True
            return
        FTPHandler.close_when_done(self)

    def stop_replies(self):
        if self._reply_timer is not None and not self._reply_timer.cancelled:
            self._reply_timer.cancel()
        self._reply_timer = None
        # (A port probe that never sent a command stays out of the log's connections.)
        if self._reply_queue and not self._closed and self.commands_seen:
            write_log(getattr(self, "conn_id", 0), "UNSENT", str(len(self._reply_queue.encode("utf8"))))


class RigHandler(SlowReplies, FTPHandler):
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
    close_delay = 0.0
    login_folder = None
    cut_pattern = None
    cut_after = 0
    drip_commands = ()
    dripping = False
    transfer_command = ""   # the last LIST, NLST, MLSD or RETR
    filling = False         # this LIST goes on with filler lines (--listing-filler-ms)
    refuse_rename_over = False
    no_size = False
    no_mdtm = False
    reply_lost = False
    held_commands = ()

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
        self.stop_replies()
        # The accepting process closes its copy of a connection that a process of its own serves.
        if not self._closed and not self.handed_off:
            conn_id = getattr(self, "conn_id", 0)
            if not self.counted:
                write_log(conn_id, "CLOSE", "")
            elif self.close_delay > 0:
                threading.Timer(self.close_delay, release_connection, (conn_id,)).start()
            else:
                release_connection(conn_id)
            self.counted = False
        FTPHandler.close(self)

    def pre_process_command(self, line, cmd, arg):
        self.commands_seen = True
        if cmd.upper() == self.slow_from:
            self.slow_after_reply = True
        shown = "******" if cmd.upper() == "PASS" else arg
        write_log(self.conn_id, cmd.upper(), shown)
        if self.delay > 0:
            time.sleep(self.delay)
        if cmd.upper() in ("LIST", "NLST", "MLSD", "RETR"):
            kind = "RETR" if cmd.upper() == "RETR" else "LIST"
            self.dripping = kind in self.drip_commands
            self.transfer_command = cmd.upper()
            self.filling = cmd.upper() == "LIST" and CutDTPHandler.filler_interval > 0
        if cmd.upper() in self.held_commands:
            write_log(self.conn_id, "HOLD", arg)
            return
        # Hostile replies to single commands (see the docstring).
        name = cmd.upper()
        if name == "RNTO" and self._rnfr and _refuse_rnto.take(name, arg):
            self._rnfr = None
            write_log(self.conn_id, "RNTO-REFUSED", arg)
            self.respond("550 Rename refused (rig).")
            return
        if name == "MDTM" and _mdtm_550.take(name, arg):
            write_log(self.conn_id, "MDTM-550", arg)
            self.respond("550 No such file (rig).")
            return
        if _lose_reply.take(name, arg):
            self.reply_lost = True
            try:
                FTPHandler.pre_process_command(self, line, cmd, arg)
            finally:
                write_log(self.conn_id, "LOST", "%s %s" % (name, arg))
                self.drop_link()
            return
        if cmd.upper() == "SIZE" and self.no_size:
            self.respond("502 SIZE not implemented (rig).")
            return
        if cmd.upper() == "MDTM" and self.no_mdtm:
            self.respond("502 MDTM not implemented (rig).")
            return
        if cmd.upper() == "DELE" and take_dele_drop():
            write_log(self.conn_id, "DROP", arg)
            self.close()
            return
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

    def respond(self, resp, *args, **kwargs):
        if self.reply_lost:
            return None
        return FTPHandler.respond(self, resp, *args, **kwargs)

    def drop_link(self):
        """Both connections go at once, with nothing more said on either."""
        if self.data_channel is not None:
            self.data_channel.close()
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close()

    def ftp_RNTO(self, path):
        if self.refuse_rename_over and self._rnfr and os.path.lexists(path):
            self._rnfr = None
            self.respond("550 Cannot rename over an existing file (rig).")
            return
        return FTPHandler.ftp_RNTO(self, path)

    def ftp_STOR(self, file, mode="w"):
        name = os.path.basename(file)
        if take_one(_stor_failures_left):
            self.respond("452 Insufficient storage space (rig).")
            return
        if self.stor_pattern is not None and self.stor_pattern.search(name):
            self.respond("452 Insufficient storage space (rig).")
            return
        if (self.cut_pattern is not None and self.cut_pattern.search(name) and mode == "w"
                and take_hard_cut()):
            result = FTPHandler.ftp_STOR(self, file, mode)
            dtp = self.data_channel
            if dtp is not None:
                dtp.hard_cut_after = self.cut_after
            else:
                # The data connection comes later; the handler picks the cut up when it is made.
                self._pending_cut = self.cut_after
            return result
        return FTPHandler.ftp_STOR(self, file, mode)

    def _on_dtp_connection(self):
        FTPHandler._on_dtp_connection(self)
        pending = getattr(self, "_pending_cut", None)
        if pending is not None and self.data_channel is not None:
            self.data_channel.hard_cut_after = pending
            self._pending_cut = None

    def ftp_QUIT(self, line):
        # A stalled upload no longer reads its socket, so it would never see its client go and
        # QUIT would wait for it for ever: the client that says QUIT has given it up.
        dtp = self.data_channel
        if dtp is not None and dtp.stalling:
            dtp.close()
        return FTPHandler.ftp_QUIT(self, line)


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
    parser.add_argument("--close-delay-ms", type=int, default=0)
    parser.add_argument("--stor-fail", type=int, default=0)
    parser.add_argument("--stor-fail-pattern", default=None)
    parser.add_argument("--stor-cut", type=int, default=0)
    parser.add_argument("--stall-stor", type=int, default=0)
    parser.add_argument("--cut-stor-pattern", default=None)
    parser.add_argument("--cut-stor-after", type=int, default=0)
    parser.add_argument("--cut-stor-count", type=int, default=-1)
    parser.add_argument("--drip", default="")
    parser.add_argument("--drip-interval-ms", type=int, default=1000)
    parser.add_argument("--refuse-rename-over", action="store_true")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--no-mdtm", action="store_true")
    parser.add_argument("--drop-dele-after", type=int, default=-1)
    parser.add_argument("--drop-dele-count", type=int, default=1)
    parser.add_argument("--hold-replies", default="")
    parser.add_argument("--no-passive", action="store_true")
    parser.add_argument("--no-active", action="store_true")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--listing", choices=["unix", "dos", "eplf"], default="unix")
    parser.add_argument("--login-folder", default=None)
    parser.add_argument("--chmod-paths", choices=["both", "plain", "quoted", "none"], default="both")
    for fault in ("lose-reply", "refuse-rnto", "mdtm-550"):
        parser.add_argument("--%s-pattern" % fault, default=None)
        parser.add_argument("--%s-after" % fault, type=int, default=0)
        parser.add_argument("--%s-count" % fault, type=int, default=1)
    parser.add_argument("--reply-rate", type=int, default=0)
    parser.add_argument("--slow-from", default=None)
    parser.add_argument("--listing-filler-ms", type=int, default=0)
    parser.add_argument("--listing-filler", default="")
    args = parser.parse_args()

    _log_file = open(args.log, "a", encoding="utf-8", errors="replace")
    _stor_failures_left.value = args.stor_fail
    _stor_cuts_left.value = args.stor_cut
    _stor_stalls_left.value = args.stall_stor
    _deles_before_drop.value = args.drop_dele_after
    _dele_drops_left.value = args.drop_dele_count
    _lose_reply.configure(args.lose_reply_pattern, args.lose_reply_after, args.lose_reply_count)
    _refuse_rnto.configure(args.refuse_rnto_pattern, args.refuse_rnto_after, args.refuse_rnto_count)
    _mdtm_550.configure(args.mdtm_550_pattern, args.mdtm_550_after, args.mdtm_550_count)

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
    RigHandler.refuse_rename_over = args.refuse_rename_over
    RigHandler.no_size = args.no_size
    RigHandler.no_mdtm = args.no_mdtm
    RigHandler.delay = args.delay_ms / 1000.0
    RigHandler.chmod_paths = args.chmod_paths
    RigHandler.permit_foreign_addresses = False
    if args.stor_fail_pattern:
        RigHandler.stor_pattern = re.compile(args.stor_fail_pattern)
    if args.cut_stor_pattern:
        RigHandler.cut_pattern = re.compile(args.cut_stor_pattern)
        RigHandler.cut_after = args.cut_stor_after
        _hard_cuts_left.value = args.cut_stor_count
    RigHandler.drip_commands = tuple(c for c in args.drip.upper().split(",") if c)
    RigHandler.held_commands = tuple(c for c in args.hold_replies.upper().split(",") if c)
    CutDTPHandler.drip_interval = args.drip_interval_ms / 1000.0
    RigHandler.reply_rate = args.reply_rate
    RigHandler.slow_from = args.slow_from.upper() if args.slow_from else None
    RigHandler.replies_slow = RigHandler.slow_from is None
    CutDTPHandler.filler_interval = args.listing_filler_ms / 1000.0
    CutDTPHandler.filler_line = args.listing_filler.encode("utf8") + b"\r\n"

    server_class = ProcessPerConnectionServer if args.delay_ms > 0 else FTPServer
    server = server_class(("127.0.0.1", args.port), RigHandler)
    RigHandler.max_control = args.max_cons
    RigHandler.close_delay = args.close_delay_ms / 1000.0
    RigHandler.login_folder = args.login_folder
    print("READY %d" % args.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.WARNING)
    sys.exit(main())
