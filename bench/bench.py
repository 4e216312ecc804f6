#!/usr/bin/env python3
"""Runs the benchmarks of the TIVAN suite against a private tivand and prints
one table: every figure beside its reference measured in the same run.

    bench.py BUILD_DIR

  1  driver call through tivand vs a bare SEQPACKET ping-pong and the card in
     process (tivan_driver_bench, Google Benchmark)
  2  reads per second of tivantime's own loop (in tmux) vs item 1
  3  tivanlog in real time, 20 samples at 1 s: CPU share, and how long after
     each second boundary the sample was taken, untraced on a pty and under
     strace, vs a busy-polling sampler (tivan_busy_poll) and the machine's own
     wake-up floor (tivan_wake_slack); tivanlog --run in the same run vs it
  4  bytes sent to the terminal: tivandemo and tivantime per second, tivanlog
     per keystroke in a form field (pty of our own, 80x25)
  5  exec to first screen and peak RSS of each program
  6  tivanview, the log-file viewer (bench/viewer_bench.py)
  7  read_adc through a tivand on an IIO card (a fake sysfs tree on tmpfs) vs
     the ping-pong with one pread of the same raw file (tivan_iio_bench), and
     tivantime's reads per second on that card
  8  tivanpub: row to subscriber, CPU, a day's backlog (bench/beyond_bench.py)
  9  read_adc with and without tivand --metrics, scraped every second
  a  slow cards, trigger waits and a stalled disk (bench/acquisition_bench.py)

Starts its own `tivand --card sim` on a private XDG_RUNTIME_DIR and always
stops it, together with every program and tmux server it started. With
BENCH_KEEP set, the scratch folder (traces, logs) is kept; BENCH_ONLY=13
runs only items 1 and 3.
"""
import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
BIN = os.path.join(BUILD, "bin")
TMP = tempfile.mkdtemp(prefix="tivan-bench-")
RUNTIME = os.path.join(TMP, "run")  # the tivand that runs where the kernel puts it
RUNTIME_PIN = os.path.join(TMP, "run-pinned")  # the tivand pinned to one CPU
ENV = dict(os.environ, XDG_RUNTIME_DIR=RUNTIME, TERM="xterm-256color", LANG="C.UTF-8")
ENV.pop("LC_ALL", None)
ENV.pop("TMUX", None)
CLK_TCK = os.sysconf("SC_CLK_TCK")
LOG_ROW_BYTES = 90
LOGGER_SAMPLES = 20

rows = []  # the table
notes = []


def row(item, what, fig, ref_what="", ref=None, ratio=None, goal="", met=""):
    rows.append((item, what, fig, ref_what, ref if ref is not None else "", ratio, goal, met))


def fmt_ratio(r):
    if r is None:
        return ""
    if r == 0:
        return "0"
    if r >= 100:
        return f"{r:.0f}x"
    if r >= 0.01:
        return f"{r:.2f}x"
    return f"{r:.1e}x"


def binary(name):
    path = os.path.join(BIN, name)
    return path if os.access(path, os.X_OK) else None


def pin(cpu):
    """A preexec_fn that pins the child to one CPU (None: leaves it free)."""
    if cpu is None:
        return None
    return lambda: os.sched_setaffinity(0, {cpu})


def cpu_ticks(pid):
    """utime + stime of a live process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def vm_hwm_kb(pid):
    """Peak resident set of a live process in kB (VmHWM: this program's own,
    unlike wait4's ru_maxrss, which also counts the harness before exec)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_ns(pid):
    """Time on a CPU of a live process in ns (/proc/PID/schedstat), or None."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def cpu_time(pid):
    """Seconds on a CPU of a live process: schedstat where there is one, else
    utime + stime."""
    ns = cpu_ns(pid)
    return ns / 1e9 if ns is not None else cpu_ticks(pid) / CLK_TCK


def child_named(pid, name, timeout=5.0):
    """The child of `pid` that runs `name` (strace also forks short-lived probes)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                kids = f.read().split()
        except OSError:
            return None
        for k in kids:
            try:
                with open(f"/proc/{k}/comm") as f:
                    if f.read().strip() == name[:15]:
                        return int(k)
            except OSError:
                pass
        time.sleep(0.01)
    return None


# ---------------------------------------------------------------- tivand ----

class Tivand:
    """A `tivand --foreground` on a private runtime folder, optionally pinned."""

    def __init__(self, runtime, cpu=None):
        self.proc = None
        self.runtime = runtime
        self.cpu = cpu
        self.env = dict(ENV, XDG_RUNTIME_DIR=runtime)
        self.sock = os.path.join(runtime, "tivan", "driver.sock")
        self.log = runtime + ".log"

    def answers(self):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
                s.settimeout(1.0)
                s.connect(self.sock)
                s.send(struct.pack("<8H", 0, 0, 0, 0x7A17, 0, 0, 0, 0))
                ans = s.recv(17)
                return len(ans) == 16 and struct.unpack("<8H", ans)[2] == 0x7A17
        except OSError:
            return False

    def start(self, args, extra_env=None):
        exe = binary("tivand")
        if not exe:
            return "tivand not built"
        os.makedirs(self.runtime, 0o700, exist_ok=True)
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen([exe, "--foreground"] + args,
                                         env=dict(self.env, **(extra_env or {})),
                                         stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, preexec_fn=pin(self.cpu))
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if self.answers():
                return None
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        self.stop()
        with open(self.log) as f:
            return "tivand did not answer: " + f.read().strip()[-200:]

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


# ------------------------------------------------------------------ tmux ----

class Tmux:
    """A private tmux server; sessions are 80x25 panes without a status line."""

    def __init__(self):
        self.sock = os.path.join(TMP, "tmux.sock")
        self.conf = os.path.join(TMP, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g default-size 80x25\n")
        self.started = False
        self.lock = threading.Lock()

    def cmd(self, *args, check=True):
        with self.lock:
            r = subprocess.run(["tmux", "-S", self.sock, "-f", self.conf] + list(args), env=ENV,
                               capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"tmux {args[0]}: {r.stderr.strip()}")
        return r.stdout

    def start(self, name, command):
        """Starts a session running `command`; returns the pane's pid."""
        out = self.cmd("new-session", "-d", "-s", name, "-x", "80", "-y", "25", "-P", "-F",
                       "#{pane_pid}", command)
        self.started = True
        return int(out.strip())

    def keys(self, name, *keys):
        self.cmd("send-keys", "-t", name, *keys)

    def screen(self, name):
        return self.cmd("capture-pane", "-p", "-t", name, check=False)

    def wait_for(self, name, pred, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            s = self.screen(name)
            if pred(s):
                return s
            time.sleep(0.05)
        return None

    def kill(self, name):
        self.cmd("kill-session", "-t", name, check=False)

    def stop(self):
        if self.started:
            self.cmd("kill-server", check=False)
            self.started = False


# ------------------------------------------------------------------- pty ----

class PtyProc:
    """A program on a pty of its own (80x25), its output read as it comes."""

    def __init__(self, argv, cwd=None, env=None):
        self.t0 = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                if cwd:
                    os.chdir(cwd)
                os.execve(argv[0], argv, env or ENV)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.data = bytearray()
        self.chunks = []  # (time, bytes)
        self.wall = []  # wall-clock time of each chunk
        self.eof = False
        self.status = None
        self.rusage = None

    def _read(self, timeout):
        if self.eof:
            time.sleep(max(timeout, 0))
            return 0
        r, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not r:
            return 0
        try:
            b = os.read(self.fd, 65536)
        except OSError:
            b = b""
        if not b:
            self.eof = True
            return 0
        self.data += b
        self.chunks.append((time.monotonic(), len(b)))
        self.wall.append(time.time())
        return len(b)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self._read(end - time.monotonic())

    def pump_until(self, pred, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end and not self.eof:
            if pred(self):
                return True
            self._read(min(0.05, end - time.monotonic()))
        return pred(self)

    def pump_quiet(self, quiet=0.3, timeout=5.0):
        """Reads until no output came for `quiet` seconds; returns the bytes read."""
        n0 = len(self.data)
        end = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < end and not self.eof:
            if self._read(min(quiet, end - time.monotonic())):
                last = time.monotonic()
            elif time.monotonic() - last >= quiet:
                break
        return len(self.data) - n0

    def bytes_between(self, t1, t2):
        return sum(n for t, n in self.chunks if t1 <= t < t2)

    def send(self, b):
        os.write(self.fd, b)

    def finish(self, timeout=3.0):
        """Waits for the end (reading on), else ends it; returns (status, rusage)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, st, ru = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.status, self.rusage = st, ru
                break
            self._read(0.02)
        if self.status is None:
            os.kill(self.pid, signal.SIGTERM)
            time.sleep(0.2)
            pid, st, ru = os.wait4(self.pid, os.WNOHANG)
            if not pid:
                os.kill(self.pid, signal.SIGKILL)
                pid, st, ru = os.wait4(self.pid, 0)
            self.status, self.rusage = st, ru
        os.close(self.fd)
        return self.status, self.rusage

    def kill(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.wait4(self.pid, 0)
            except OSError:
                pass
            self.status = -9
            try:
                os.close(self.fd)
            except OSError:
                pass


live_ptys = []
live_procs = []  # other children to end when the run stops early


def pty_proc(argv, cwd=None, env=None):
    p = PtyProc(argv, cwd, env)
    live_ptys.append(p)
    return p


# ----------------------------------------------- 1. driver call round trip ----

def run_driver_bench(env, cpu=None, echo_cpu=None, only=None, reps=7):
    """Runs the Google Benchmark binary (the benchmarks matching `only`, or
    all); returns ({name: median ns}, {name: cv}), or an error text."""
    exe = binary("tivan_driver_bench")
    if not exe:
        return "not built (libbenchmark-dev missing?)"
    if echo_cpu is not None:
        env = dict(env, TIVAN_BENCH_ECHO_CPU=str(echo_cpu))
    args = [exe, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
            "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2",
            "--benchmark_enable_random_interleaving=true"]
    if only:
        args.append(f"--benchmark_filter={only}")
    out = subprocess.run(args,
                         env=env, capture_output=True, text=True, preexec_fn=pin(cpu))
    try:
        res = json.loads(out.stdout)
    except json.JSONDecodeError:
        return "benchmark failed: " + out.stderr.strip()[-120:]
    med, cv = {}, {}
    for b in res["benchmarks"]:
        name = b["run_name"].split("/")[0]
        if b.get("error_occurred"):
            med[name] = None
            notes.append(f"1: {name}: {b.get('error_message')}")
        elif b.get("aggregate_name") == "median":
            med[name] = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        elif b.get("aggregate_name") == "cv":
            cv[name] = b["real_time"]
    return med, cv


def run_paired(env, cpu=None, echo_cpu=None):
    """PairedRoundTrip: {driver_ns, pingpong_ns, ratio} (medians over its
    rounds), or an error text."""
    exe = binary("tivan_driver_bench")
    if not exe:
        return "not built (libbenchmark-dev missing?)"
    if echo_cpu is not None:
        env = dict(env, TIVAN_BENCH_ECHO_CPU=str(echo_cpu))
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_filter=PairedRoundTrip"],
                         env=env, capture_output=True, text=True, preexec_fn=pin(cpu))
    try:
        b = json.loads(out.stdout)["benchmarks"][0]
    except (json.JSONDecodeError, KeyError, IndexError):
        return "benchmark failed: " + out.stderr.strip()[-120:]
    if b.get("error_occurred"):
        return b.get("error_message", "failed")
    return {k: b[k] for k in ("driver_ns", "pingpong_ns", "ratio")}


def us(ns):
    return f"{ns / 1e3:.2f} us" if ns else "failed"


def bench_driver_call(free_env, pinned_env, cpus):
    placements = [
        (f"client CPU {cpus[0]}, server CPU {cpus[1]}", run_paired(pinned_env, cpus[0], cpus[1])),
        (f"client and server on CPU {cpus[1]}", run_paired(pinned_env, cpus[1], cpus[1])),
        ("placement left to the kernel", run_paired(free_env)),
    ]
    for i, (where, res) in enumerate(placements):
        if isinstance(res, str):
            row("1", f"read_adc via tivand ({where})", res)
            continue
        r = res["ratio"]
        row("1", f"read_adc via tivand ({where})", us(res["driver_ns"]), "bare SEQPACKET ping-pong",
            us(res["pingpong_ns"]), r, "<= 1.3x", verdict(r <= 1.3) if i == 0 else "info")
    notes.append("1: driver call and ping-pong timed in 200 alternating rounds of 500 calls each; "
                 "figures are the medians per call, the ratio the median of the rounds' ratios")
    res = run_driver_bench(pinned_env, cpus[0], only="AnswerCall|ReadAdcInProcess")
    if isinstance(res, str):
        row("1", "card in process", res)
        return
    ac, ra = res[0].get("AnswerCall"), res[0].get("ReadAdcInProcess")
    tv = placements[0][1]["driver_ns"] if not isinstance(placements[0][1], str) else None
    if tv and ra:
        row("1", "read_adc via tivand (CPUs as above)", us(tv), "read_adc, card in process",
            f"{ra:.1f} ns", tv / ra, "info")
    if ra and ac:
        row("1", "read_adc, card in process", f"{ra:.1f} ns", "answer_call(FixedCard)",
            f"{ac:.1f} ns", ra / ac, "info")


def verdict(ok):
    return "met" if ok else "NOT met"


# --------------------------------------------- 2. tivantime's reads per second ----

def parse_timer(screen):
    def num(label, pat=r"([-\d.]+)"):
        m = re.search(label + r"\s*=\s*" + pat, screen)
        return m.group(1) if m else None
    tests, total, freq = num("Test number"), num("Total elapsed time"), num("Average read frequency")
    return (int(tests) if tests else None, float(total) if total else None, freq)


def bench_timer(tmux, pinned_env, cpus):
    """tivantime pinned to the client CPU of item 1, against the pinned tivand,
    beside the driver call measured straight after it in the same placement."""
    cpu = cpus[0]
    exe = binary("tivantime")
    if not exe:
        row("2", "tivantime reads/s", "not built")
        return
    tmux.start("timer", f"exec env XDG_RUNTIME_DIR={RUNTIME_PIN} taskset -c {cpu} {exe}")
    if not tmux.wait_for("timer", lambda s: s.strip(), 5):
        row("2", "tivantime reads/s", "no logo")
        return
    tmux.keys("timer", "Space")
    if not tmux.wait_for("timer", lambda s: parse_timer(s)[0], 10):
        row("2", "tivantime reads/s", "no test results on screen")
        return
    n1, _, _ = parse_timer(tmux.screen("timer"))
    t1 = time.monotonic()
    time.sleep(4.0)
    n2, total, freq = parse_timer(tmux.screen("timer"))
    t2 = time.monotonic()
    tmux.keys("timer", "Space")
    tmux.kill("timer")
    wall_rate = (n2 - n1) * 5001 / (t2 - t1)
    res = run_driver_bench(pinned_env, cpus[0], cpus[1], only="ReadAdcTivand", reps=5)
    driver_ns = res[0].get("ReadAdcTivand") if not isinstance(res, str) else None
    ref = 1e9 / driver_ns if driver_ns else None
    row("2", "tivantime loop, reads/s (wall clock, pinned)", f"{wall_rate:,.0f}/s",
        "1 / driver call, pinned, right after", f"{ref:,.0f}/s" if ref else "",
        wall_rate / ref if ref else None, "info")
    if total:
        # The timer counts a tick as 1/18 s where the tick runs at 18.2065 a
        # second, so its own figures read 1.1 % low.
        shown = n2 * 5001 / total
        row("2", "tivantime's own: tests x 5001 / total time", f"{shown:,.0f}/s",
            "wall-clock rate above", f"{wall_rate:,.0f}/s", shown / wall_rate, "info")
    notes.append(f"2: tivantime's last \"Average read frequency\" line read {freq} Hz "
                 "(one test is only a few ticks long, so that figure moves in large steps)")


# ----------------------------------------------- 3. logger timing and CPU ----

# What strace stops on: the sleeps (to see the wake-up), writes, driver calls, syncs.
TRACE_SET = ("trace=write,sendto,fdatasync,fsync,ppoll,pselect6,poll,select,epoll_wait,"
             "epoll_pwait,clock_nanosleep,nanosleep")
LINE_RE = re.compile(r"^(\d+)\s+(\d+\.\d+) (?:<\.\.\. )?(\w+)")
ROW_RE = re.compile(r' write\(\d+, "(\d\d) (\d\d) (\d\d)  \d{3}')
FRAME_RE = re.compile(r' sendto\(\d+, ".*", 16,')


def parse_trace(path):
    """Per sample row, times from the boundary of the second the row names:
    (first syscall after the boundary, first driver call of the sample, row
    write). The first is the wake-up, just before the clock reading; the
    second comes just after it."""
    calls, frames, samples = [], [], []  # entry times
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE_RE.match(line)
            if not m:
                continue
            t = float(m.group(2))
            calls.append(t)
            if FRAME_RE.search(line):
                frames.append(t)
            r = ROW_RE.search(line)
            if r:
                whole = int(t)
                boundary = whole - (whole - int(r.group(3))) % 60
                wake = next(c for c in calls if c >= boundary)
                sends = [x for x in frames if boundary <= x <= t]
                first = sends[-16] if len(sends) >= 16 else t
                samples.append((wake - boundary, first - boundary, t - boundary))
    return samples


def ms_stats(values):
    if not values:
        return "none"
    return f"{statistics.median(values) * 1e3:.2f} / {max(values) * 1e3:.2f} ms"


def drive_logger(tmux, name, out):
    """One real-time run of tivanlog under strace in tmux; fills `out`."""
    exe = binary("tivanlog")
    cwd = os.path.join(TMP, name)
    os.mkdir(cwd)
    trace = os.path.join(TMP, name + ".trace")
    prefix = f"strace -f --seccomp-bpf -ttt -s 200 -e {TRACE_SET} -o {trace} "
    pane = tmux.start(name, f"cd {cwd} && exec {prefix}{exe}")
    pid = child_named(pane, "tivanlog")
    if pid is None:
        out["error"] = "tivanlog did not start"
        return
    if not tmux.wait_for(name, lambda s: s.strip(), 5):
        out["error"] = "no logo"
        return
    tmux.keys(name, "Space")
    if not tmux.wait_for(name, lambda s: "Log File" in s, 5):
        out["error"] = "form not shown"
        return
    tmux.keys(name, "Enter")
    time.sleep(0.3)
    if "File Exists" in tmux.screen(name):
        tmux.keys(name, "A")
        time.sleep(0.2)
    for _ in range(4):  # hours, minutes, seconds, trigger type
        tmux.keys(name, "Enter")
        time.sleep(0.15)
    tmux.keys(name, "-l", str(LOGGER_SAMPLES))
    time.sleep(0.15)
    tmux.keys(name, "Enter")
    if not tmux.wait_for(name, lambda s: "Press S" in s, 5):
        out["error"] = "run screen not shown"
        return
    log = os.path.join(cwd, "noname.dta")
    c0, t0, s0 = cpu_time(pid), time.monotonic(), cpu_time(pane)
    tmux.keys(name, "s")
    end = t0 + LOGGER_SAMPLES + 8
    while time.monotonic() < end:
        if os.path.exists(log) and os.path.getsize(log) >= LOGGER_SAMPLES * LOG_ROW_BYTES:
            break
        time.sleep(0.02)
    c1, t1 = cpu_time(pid), time.monotonic()
    out["tracer_cpu"] = (cpu_time(pane) - s0) / (t1 - t0)
    out["rows"] = os.path.getsize(log) // LOG_ROW_BYTES if os.path.exists(log) else 0
    out["cpu"] = (c1 - c0) / (t1 - t0)
    out["seconds"] = t1 - t0
    tmux.keys(name, "Escape")
    time.sleep(0.3)
    tmux.kill(name)
    time.sleep(0.2)
    out["samples"] = parse_trace(trace)


def drive_logger_pty(out):
    """The same run untraced, on a pty of our own: the CPU share, and when the
    terminal output that follows each sample's clock reading arrives."""
    exe = binary("tivanlog")
    cwd = os.path.join(TMP, "log_pty")
    os.mkdir(cwd)
    p = pty_proc([exe], cwd)
    p.pump_quiet(0.3, 5)
    p.send(b" ")  # the logo
    p.pump_quiet(0.3, 5)
    p.send(b"\r")  # the name field
    p.pump_quiet(0.3, 5)
    if b"File Exists" in p.data[-2000:]:
        p.send(b"A")
        p.pump_quiet(0.3, 5)
    for k in (b"\r", b"\r", b"\r", b"\r", str(LOGGER_SAMPLES).encode(), b"\r"):
        p.send(k)
        p.pump_quiet(0.2, 5)
    log = os.path.join(cwd, "noname.dta")
    c0, t0, ns0 = cpu_ticks(p.pid), time.monotonic(), cpu_ns(p.pid)
    n0 = len(p.wall)
    p.send(b"s")
    end = t0 + LOGGER_SAMPLES + 8
    while time.monotonic() < end:
        if os.path.exists(log) and os.path.getsize(log) >= LOGGER_SAMPLES * LOG_ROW_BYTES:
            break
        p._read(0.02)
    c1, t1, ns1 = cpu_ticks(p.pid), time.monotonic(), cpu_ns(p.pid)
    if ns0 is not None and ns1 is not None:
        out["cpu_sched"] = (ns1 - ns0) / 1e9 / (t1 - t0)
    p.pump(0.1)
    out["rows"] = os.path.getsize(log) // LOG_ROW_BYTES if os.path.exists(log) else 0
    out["cpu"] = (c1 - c0) / CLK_TCK / (t1 - t0)
    out["seconds"] = t1 - t0
    out["tty_late"] = tty_lateness(p.wall[n0:], row_seconds(log))
    p.send(b"\x1b")
    p.finish(2)


def drive_logger_unattended(out):
    """tivanlog --run for the same number of samples, no terminal at all:
    its CPU share from the first row to the last."""
    exe = binary("tivanlog")
    cwd = os.path.join(TMP, "log_run")
    os.mkdir(cwd)
    log = os.path.join(cwd, "run.dta")
    p = subprocess.Popen([exe, "--run", log, "--samples", str(LOGGER_SAMPLES)], cwd=cwd, env=ENV,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    size = lambda: os.path.getsize(log) if os.path.exists(log) else 0
    end = time.monotonic() + 10
    while size() < LOG_ROW_BYTES and time.monotonic() < end:
        time.sleep(0.005)
    c0, t0, ns0 = cpu_ticks(p.pid), time.monotonic(), cpu_ns(p.pid)
    end = t0 + LOGGER_SAMPLES + 8
    while size() < LOGGER_SAMPLES * LOG_ROW_BYTES and time.monotonic() < end:
        time.sleep(0.005)
    c1, t1, ns1 = cpu_ticks(p.pid), time.monotonic(), cpu_ns(p.pid)
    if ns0 is not None and ns1 is not None:
        out["cpu_sched"] = (ns1 - ns0) / 1e9 / (t1 - t0)
    out["cpu"] = (c1 - c0) / CLK_TCK / (t1 - t0)
    out["rows"] = size() // LOG_ROW_BYTES
    out["seconds"] = t1 - t0
    try:
        out["status"] = p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        out["status"] = "still running"


def tty_lateness(wall, row_secs):
    """Per second boundary in which a row was taken: seconds from the boundary
    to the first output that reached the terminal after it."""
    late = []
    for b in range(int(wall[0]) + 1, int(wall[-1]) + 1):
        if time.localtime(b).tm_sec in row_secs:
            first = next((t for t in wall if t >= b), None)
            if first is not None:
                late.append(first - b)
    return late


def row_seconds(log):
    with open(log, "rb") as f:
        return {int(line[6:8]) for line in f.read().split(b"\r\n") if len(line) == 88}


def run_busy_poll_pty(out):
    exe = binary("tivan_busy_poll")
    if not exe:
        out["error"] = "not built"
        return
    log = os.path.join(TMP, "busy_pty.dta")
    p = pty_proc([exe, log, str(LOGGER_SAMPLES + 2)])
    deadline = time.monotonic() + 5
    while cpu_ticks(p.pid) == 0 and time.monotonic() < deadline:  # exec'd and polling
        p._read(0.01)
    c0, t0 = cpu_ticks(p.pid), time.monotonic()
    while time.monotonic() < t0 + LOGGER_SAMPLES + 5:
        if os.path.exists(log) and os.path.getsize(log) >= LOGGER_SAMPLES * LOG_ROW_BYTES:
            break
        p._read(0.02)
    c1, t1 = cpu_ticks(p.pid), time.monotonic()
    out["cpu"] = (c1 - c0) / CLK_TCK / (t1 - t0)
    out["tty_late"] = tty_lateness(p.wall, row_seconds(log))
    p.finish(3)


def run_busy_poll(out):
    exe = binary("tivan_busy_poll")
    if not exe or not shutil.which("strace"):
        out["error"] = "not built, or no strace"
        return
    trace = os.path.join(TMP, "busy.trace")
    log = os.path.join(TMP, "busy.dta")
    p = subprocess.Popen(["strace", "-f", "--seccomp-bpf", "-ttt", "-s", "200", "-e",
                          TRACE_SET, "-o", trace, exe, log,
                          str(LOGGER_SAMPLES + 2)], env=ENV, stdout=subprocess.DEVNULL)
    live_procs.append(p)
    try:
        p.wait(LOGGER_SAMPLES + 10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    out["samples"] = parse_trace(trace)


def guarded(fn, *args):
    """Runs fn(*args, out) on a thread; a failure lands in out["error"]."""
    out = args[-1]

    def body():
        try:
            fn(*args)
        except Exception as e:  # reported in the table, the other runs go on
            out["error"] = f"{type(e).__name__}: {e}"
    return threading.Thread(target=body, daemon=True)


def run_wake_slack(out):
    """The machine's own floor for a sleep to a second boundary, both ways."""
    exe = binary("tivan_wake_slack")
    if not exe:
        out["error"] = "not built"
        return
    for mode in ("ppoll", "timerfd"):
        p = subprocess.Popen([exe, mode, "10"], stdout=subprocess.PIPE, text=True)
        live_procs.append(p)
        out[mode] = p
    for mode in ("ppoll", "timerfd"):
        med, worst = (int(x) / 1e6 for x in out[mode].communicate(timeout=20)[0].split())
        out[mode] = (med, worst)


def bench_logger(tmux):
    if not binary("tivanlog"):
        row("3", "tivanlog timing and CPU", "not built")
        return
    plain, traced, busy, busy_tr, slack, unattended = {}, {}, {}, {}, {}, {}
    threads = [guarded(drive_logger_pty, plain), guarded(run_wake_slack, slack),
               guarded(drive_logger_unattended, unattended),
               guarded(drive_logger, tmux, "log_strace", traced),
               guarded(run_busy_poll_pty, busy),
               guarded(run_busy_poll, busy_tr)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for d, label in ((plain, "tivanlog"), (traced, "tivanlog under strace"),
                     (busy, "busy-poll sampler"), (busy_tr, "busy-poll sampler under strace"),
                     (slack, "wake-up floor"), (unattended, "tivanlog --run")):
        if "error" in d:
            row("3", label, d["error"])
        elif "rows" in d and d["rows"] < LOGGER_SAMPLES:
            row("3", label, f"only {d['rows']} rows in {d['seconds']:.0f} s")
    bcpu = busy.get("cpu")
    if "cpu" in plain:
        # utime+stime counts in 10 ms ticks; schedstat in ns, where there is one.
        cpu = plain.get("cpu_sched", plain["cpu"])
        row("3", f"tivanlog CPU, share of a core ({LOGGER_SAMPLES} x 1 s)", f"{cpu * 100:.3f} %",
            "busy-poll sampler", f"{bcpu * 100:.0f} %" if bcpu else "",
            cpu / bcpu if bcpu else None, "< 1 %", verdict(max(cpu, plain["cpu"]) < 0.01))
        notes.append(f"3: tivanlog CPU over {plain['seconds']:.1f} s of logging: utime+stime "
                     f"(/proc/PID/stat) {plain['cpu'] * 100:.2f} %, schedstat "
                     + (f"{plain['cpu_sched'] * 100:.3f} %" if "cpu_sched" in plain else "n/a"))
    if "cpu" in unattended and "cpu" in plain:
        # The same sampling code without a terminal: no more than the form's run.
        ucpu = unattended.get("cpu_sched", unattended["cpu"])
        pcpu = plain.get("cpu_sched", plain["cpu"])
        ratio = ucpu / pcpu if pcpu else None
        row("3", f"tivanlog --run CPU ({LOGGER_SAMPLES} x 1 s, no terminal)", f"{ucpu * 100:.3f} %",
            "tivanlog's form run, same time", f"{pcpu * 100:.3f} %", ratio, "<= 1.2x",
            verdict(ratio is not None and ratio <= 1.2 and unattended.get("status") == 0))
    if "cpu" in traced:
        row("3", "tivanlog CPU under strace", f"{traced['cpu'] * 100:.3f} %",
            "strace itself", f"{traced['tracer_cpu'] * 100:.3f} %", None, "info")

    # Untraced: the first terminal output after a boundary follows that
    # second's clock reading, so it bounds the reading's lateness from above.
    tl, bl = plain.get("tty_late") or [], busy.get("tty_late") or []
    ref_med = statistics.median(bl) if bl else None
    if tl:
        row("3", "screen update after the boundary, untraced", ms_stats(tl), "busy-poll sampler",
            ms_stats(bl), statistics.median(tl) / ref_med if ref_med else None, "info")
        if "ppoll" in slack and "timerfd" in slack:
            pp, tf = slack["ppoll"], slack["timerfd"]
            row("3", "  floor: one ppoll(1 s) to the boundary", f"{pp[0] * 1e3:.2f} / {pp[1] * 1e3:.2f} ms",
                "timerfd at the boundary", f"{tf[0] * 1e3:.2f} / {tf[1] * 1e3:.2f} ms",
                pp[0] / tf[0] if tf[0] else None, "info")
        notes.append(f"3: untraced figure: first byte reaching the pty after each of {len(tl)} "
                     "sample seconds (median / worst); the screen is sent after the row has been "
                     "written and synced to disk, so it bounds the clock reading only loosely")
    s = traced.get("samples") or []
    b = busy_tr.get("samples") or []
    if not s:
        if "error" not in traced:
            row("3", "clock reading, traced", "no sample rows in the strace log")
        return
    wake, first, write = ([x[i] for x in s] for i in range(3))
    ref = [x[2] for x in b]  # the reference's clock reading directly precedes its first write
    ref_med = statistics.median(ref) if ref else None
    row("3", "traced: wake-up after the boundary", ms_stats(wake), "busy-poll, traced",
        ms_stats(ref), statistics.median(wake) / ref_med if ref_med else None, "info")
    # The clock reading (vDSO, no system call) lies between the wake-up and
    # the sample's first driver call: that call's time bounds its lateness
    # from above, tracing overhead included.
    row("3", "clock reading after the boundary (<= first driver call, traced)", ms_stats(first),
        "busy-poll, traced", ms_stats(ref), statistics.median(first) / ref_med if ref_med else None,
        "worst < 5 ms", verdict(max(first) < 0.005))
    if ref:
        rm, rw = statistics.median(first) / ref_med, max(first) / max(ref)
        row("3", "  the same as ratios to busy-poll, median / worst", f"{rm:.2f}x / {rw:.2f}x",
            "busy-poll, traced", ms_stats(ref), None, "<= 1.5x", verdict(rm <= 1.5 and rw <= 1.5))
    row("3", "traced: row write", ms_stats(write), "", "", None, "info")
    notes.append(f"3: {len(s)} rows traced with strace -f --seccomp-bpf -ttt (entry times; each "
                 "traced call stops the tracee, ~0.1 ms here); the clock reading falls between "
                 "the wake-up (first syscall after the boundary) and the sample's first driver "
                 "call")


# ------------------------------------ 4. terminal output and 5. start-up ----

def measure_output(p):
    """Settles for 1 s, then takes the output rate over 3 s and the peak RSS."""
    p.pump(1.0)
    t1 = time.monotonic()
    p.pump(3.0)
    t2 = time.monotonic()
    p.rate = p.bytes_between(t1, t2) / (t2 - t1)
    p.hwm = vm_hwm_kb(p.pid)


def run_demo():
    exe = binary("tivandemo")
    if not exe:
        return None
    p = pty_proc([exe])
    # The first screen is out once the key hint, the last text drawn, has come.
    p.screen_at = None
    if p.pump_until(lambda q: b"Quit" in q.data, 5):
        acc = 0
        for t, n in p.chunks:
            acc += n
            if b"Quit" in p.data[:acc]:
                p.screen_at = t
                break
    measure_output(p)
    p.send(b"x")
    p.finish()
    return p


def run_timer_pty():
    exe = binary("tivantime")
    if not exe:
        return None
    p = pty_proc([exe])
    p.pump_quiet(0.3, 5)
    p.screen_at = p.chunks[-1][0] if p.chunks else None
    p.send(b" ")
    measure_output(p)
    p.send(b" ")
    p.finish()
    return p


def run_logger_pty():
    exe = binary("tivanlog")
    if not exe:
        return None
    cwd = os.path.join(TMP, "log_keys")
    os.mkdir(cwd)
    p = pty_proc([exe], cwd)
    p.pump_quiet(0.3, 5)
    p.screen_at = p.chunks[-1][0] if p.chunks else None
    p.send(b" ")
    p.form_bytes = p.pump_quiet(0.3, 5)
    p.keys = []
    for k in b"abcdefg":
        p.send(bytes([k]))
        p.keys.append(p.pump_quiet(0.25, 3))
    p.hwm = vm_hwm_kb(p.pid)
    p.send(b"\x1b")
    p.finish()
    return p


def bench_terminal():
    demo, timer, logger = run_demo(), run_timer_pty(), run_logger_pty()
    for name, p in (("tivandemo", demo), ("tivantime", timer)):
        if p is None:
            row("4", f"{name} terminal output", "not built")
            continue
        row("4", f"{name} terminal output", f"{p.rate / 1e3:.2f} KB/s", "goal bound", "50 KB/s",
            p.rate / 50e3, "<< 50 KB/s", verdict(p.rate < 50e3))
    if logger is None:
        row("4", "tivanlog form keystroke", "not built")
    else:
        later = statistics.median(logger.keys[1:])
        row("4", "tivanlog keystroke in a field (median)", f"{later:.0f} B",
            "form redraw after the logo", f"{logger.form_bytes} B",
            later / logger.form_bytes if logger.form_bytes else None, "a few dozen B",
            verdict(later <= 64))
        row("4", "  ... first key (empties the field)", f"{logger.keys[0]} B", "", "", None, "info")
    for name, p in (("tivanlog", logger), ("tivantime", timer), ("tivandemo", demo)):
        if p is None:
            continue
        if p.screen_at is None:
            row("5", f"{name} start-up", "no screen seen")
            continue
        first = p.chunks[0][0] - p.t0
        shown = p.screen_at - p.t0
        row("5", f"{name} exec to first screen", f"{shown * 1e3:.1f} ms", "exec to first output",
            f"{first * 1e3:.1f} ms", shown / first, "info")
        row("5", f"{name} peak RSS (VmHWM)", f"{p.hwm / 1024:.1f} MB" if p.hwm else "unknown", "",
            "", None, "info")


# ------------------------------------------ 6. an IIO card on a tmpfs tree ----

def make_iio_tree(bipolar=False):
    """A fake sysfs tree holding one 8-channel 12-bit ADC, on tmpfs (/dev/shm)
    where there is one; `bipolar`: its channels signed 24-bit codes with an
    offset, as a sigma-delta chip gives them (every read sign-extends and
    maps -max..+max). Returns (root, channel 0's raw file, file system)."""
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else TMP
    root = tempfile.mkdtemp(prefix="tivan-bench-iio-", dir=base)
    dev = os.path.join(root, "bus", "iio", "devices", "iio:device0")
    os.makedirs(os.path.join(dev, "scan_elements"))

    def put(name, text):
        with open(os.path.join(dev, name), "w") as f:
            f.write(text)
    put("name", "bench-adc\n")
    put("in_voltage_scale", "0.805664062\n")
    for c in range(8):
        if bipolar:
            put(f"in_voltage{c}_raw", f"{16777215 - c * 500000}\n")
            put(f"in_voltage{c}_offset", "0\n")
            put(f"scan_elements/in_voltage{c}_type", "be:s24/32>>8\n")
        else:
            put(f"in_voltage{c}_raw", f"{c * 500 + 100}\n")
            put(f"scan_elements/in_voltage{c}_type", "le:u12/16>>4\n")
    fs, best = "?", ""
    with open("/proc/mounts") as f:  # the file system of the longest mount point above root
        for line in f:
            parts = line.split()
            if len(parts) > 2 and (root + "/").startswith(parts[1].rstrip("/") + "/") and \
                    len(parts[1]) >= len(best):
                fs, best = parts[2], parts[1]
    return root, os.path.join(dev, "in_voltage0_raw"), fs


def timer_rate(tmux, name, runtime, cpu):
    """tivantime's reads per second (wall clock over 4 s) against the driver
    in `runtime`, pinned to `cpu`; or an error text."""
    exe = binary("tivantime")
    if not exe:
        return "not built"
    tmux.start(name, f"exec env XDG_RUNTIME_DIR={runtime} taskset -c {cpu} {exe}")
    try:
        if not tmux.wait_for(name, lambda s: s.strip(), 5):
            return "no logo"
        tmux.keys(name, "Space")
        if not tmux.wait_for(name, lambda s: parse_timer(s)[0], 10):
            return "no test results on screen"
        n1, _, _ = parse_timer(tmux.screen(name))
        t1 = time.monotonic()
        time.sleep(4.0)
        n2, _, _ = parse_timer(tmux.screen(name))
        t2 = time.monotonic()
        return (n2 - n1) * 5001 / (t2 - t1)
    finally:
        tmux.keys(name, "Space")
        tmux.kill(name)


def bench_iio(tmux, cpus, bipolar=False):
    root, raw, fs = make_iio_tree(bipolar)
    what = "read_adc via tivand --card iio" + (", a bipolar s24 channel" if bipolar else "")
    drv = Tivand(os.path.join(TMP, "run-iio"), cpus[1])
    try:
        err = drv.start(["--card", "iio:bench-adc", "--sysfs", root])
        exe = binary("tivan_iio_bench")
        if err or not exe:
            row("7", what, err or "tivan_iio_bench not built")
            return
        env = dict(drv.env, TIVAN_BENCH_RAW=raw, TIVAN_BENCH_ECHO_CPU=str(cpus[1]))
        out = subprocess.run([exe], env=env, capture_output=True, text=True,
                             preexec_fn=pin(cpus[0]))
        try:
            res = json.loads(out.stdout.strip().splitlines()[-1])
        except (json.JSONDecodeError, IndexError):
            res = {"error": "failed: " + out.stderr.strip()[-120:]}
        if "error" in res:
            row("7", what, res["error"])
            return
        d, r = res["driver_ns"], res["ratio"]
        row("7", f"{what} ({fs} tree, client CPU {cpus[0]}, "
            f"server CPU {cpus[1]})", us(d), "ping-pong + one pread of the raw file",
            us(res["pingpong_pread_ns"]), r, "<= 1.3x", verdict(r <= 1.3))
        if bipolar:
            return
        rate = timer_rate(tmux, "timer-iio", drv.runtime, cpus[0])
        if isinstance(rate, str):
            row("7", "tivantime reads/s on the iio card", rate)
        else:
            ref = 1e9 / d
            row("7", "tivantime loop on the iio card, reads/s (pinned)", f"{rate:,.0f}/s",
                "1 / driver call above", f"{ref:,.0f}/s", rate / ref, "info")
        notes.append("6: tivand reads channel 0's in_voltage0_raw with one pread per call; "
                     "the echo side of the reference does the same pread; 200 alternating "
                     "rounds of 500 calls, medians per call and of the rounds' ratios")
    finally:
        drv.stop()
        shutil.rmtree(root, ignore_errors=True)


# ------------------------------------------------------------------ main ----

def print_table():
    head = ("#", "Measure", "Figure", "Reference", "Ref. figure", "Ratio", "Goal", "")
    ordered = sorted(rows, key=lambda r: r[0])  # stable: each item's rows stay in order
    table = [head] + [(a, b, c, d, e, fmt_ratio(f), g, h) for a, b, c, d, e, f, g, h in ordered]
    widths = [max(len(str(r[i])) for r in table) for i in range(len(head))]
    print()
    print(f"TIVAN benchmarks, {time.strftime('%Y-%m-%d %H:%M %Z')}, {os.cpu_count()} CPUs, "
          f"{cpu_model()}")
    for i, r in enumerate(table):
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    for n in sorted(notes, key=lambda n: n[:1]):
        print("note " + n)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def main():
    free, tmux = Tivand(RUNTIME), Tmux()
    allowed = sorted(os.sched_getaffinity(0))
    # Two CPUs other than CPU 0 where there are: client, server.
    cpus = (allowed[1], allowed[2]) if len(allowed) > 2 else (allowed[0], allowed[-1])
    pinned = Tivand(RUNTIME_PIN, cpus[1])

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        err = free.start(["--card", "sim"]) or pinned.start(["--card", "sim"])
        if err:
            row("-", "tivand", err)
        only = os.environ.get("BENCH_ONLY", "123456789a")  # a subset of the items, for development
        if "1" in only:
            bench_driver_call(ENV, pinned.env, cpus)
        if not err:
            if "3" in only:
                bench_logger(tmux)
            if "2" in only:
                bench_timer(tmux, pinned.env, cpus)
            if "4" in only or "5" in only:
                bench_terminal()
            if "7" in only:
                bench_iio(tmux, cpus)
                bench_iio(tmux, cpus, bipolar=True)
        if "6" in only:
            import viewer_bench
            viewer_bench.run(sys.modules[__name__])
        if "8" in only or "9" in only:
            import beyond_bench
            if "8" in only:
                beyond_bench.bench_pub(sys.modules[__name__])
            if "9" in only:
                beyond_bench.bench_metrics(sys.modules[__name__], cpus)
        if "a" in only:
            import acquisition_bench
            acquisition_bench.run(sys.modules[__name__], cpus)
    except KeyboardInterrupt:
        notes.append("interrupted")
    finally:
        for p in live_ptys:
            p.kill()
        for p in live_procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        tmux.stop()
        free.stop()
        pinned.stop()
        if os.environ.get("BENCH_KEEP"):
            notes.append(f"files kept in {TMP}")
        else:
            shutil.rmtree(TMP, ignore_errors=True)
    print_table()


if __name__ == "__main__":
    main()
