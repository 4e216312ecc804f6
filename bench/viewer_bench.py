"""Item 6 of bench.py: tivanview, the log-file viewer.

  6  open and first full chart of a 32,000-row file, of a month and of a
     year of 1-second rows (2,592,000 rows, 233 MB; 31,536,000 rows, 2.8 GB)
     on an 80x25 pty, vs the project's tuned scan of the same file (the
     viewer's own fused row loop over a mapped file, tivan_viewer_scan_tuned;
     goal at most 1.5x) and a bare mmap + memchr (tivan_viewer_scan_ref);
     peak and private memory; --stats of the month and the year vs the open
     to the first chart (goal at most 1.2x); --csv of the month vs
     `cat FILE > /dev/null`;
     with -f, the time from a row written (as the logger writes it) to the
     chart's redraw, and the CPU share while nothing is written, vs
     `tail -f` on the same file.

The log files live in bench's scratch folder, which bench.py deletes.
"""
import math
import os
import select
import statistics
import subprocess
import time

ROW_BYTES = 90
FULL_SCREEN = b"q quit"  # the key line, the last line of a chart


def day_rows(seed=1, count=86400):
    """The first count 1-second rows of a day (all 86,400 by default) with
    slow sines on every channel."""
    digits = [b"%03d" % v for v in range(256)]
    out = []
    for t in range(count):
        parts = [b"%02d %02d %02d" % (t // 3600, t // 60 % 60, t % 60)]
        for k in range(16):
            v = int(127 + 120 * math.sin(t / (300.0 + 40 * k) + k)) + (t * 7 + k * 13 + seed) % 7 - 3
            parts.append(digits[max(0, min(255, v))])
        out.append(b"  ".join(parts) + b"\r\n")
    return b"".join(out)


def make_logs(tmp):
    day = day_rows()
    small = os.path.join(tmp, "rows32000.dta")
    with open(small, "wb") as f:
        f.write(day[:32000 * ROW_BYTES])
    month = os.path.join(tmp, "month.dta")
    with open(month, "wb") as f:
        for _ in range(30):
            f.write(day)
    for path in (small, month):
        os.setxattr(path, "user.tivan.start", b"2026-11-01T00:00:00+01:00")
    return small, month


def make_year(tmp):
    """A year of 1-second rows (2.8 GB), made from one day; the caller
    removes it."""
    day = day_rows()
    year = os.path.join(tmp, "year.dta")
    with open(year, "wb") as f:
        for _ in range(365):
            f.write(day)
    os.setxattr(year, "user.tivan.start", b"2026-01-01T00:00:00+01:00")
    return year


def open_rows(b, exe, name, path, goal, ratio_goal=None, reps=5):
    """The open to first chart against the tuned scan: within goal seconds,
    and (for the big files, where the scan is the work) within ratio_goal
    times the scan."""
    warm(path)
    shown, hwm, anon = first_chart(b, exe, path, reps)
    tuned = scan_ref(b, path, reps, "tivan_viewer_scan_tuned")
    ref = scan_ref(b, path, reps)
    if shown is None:
        b.row("6", f"tivanview open, {name}", "no chart seen")
        return None
    b.row("6", f"tivanview open to first chart, {name}", f"{shown * 1e3:.1f} ms",
          "tuned scan, mmap + fused row loop (exec to exit)",
          f"{tuned * 1e3:.1f} ms" if tuned else "n/a", shown / tuned if tuned else None,
          f"< {goal * 1e3:.0f} ms" + (f", <= {ratio_goal}x" if ratio_goal else ""),
          b.verdict(shown < goal and (not ratio_goal or (tuned and shown <= ratio_goal * tuned))))
    b.row("6", f"  ... bare mmap + memchr, {name}", f"{ref * 1e3:.1f} ms" if ref else "n/a", "", "",
          shown / ref if ref else None, "info")
    b.row("6", f"  ... peak RSS / private memory, {name}",
          f"{hwm / 1024:.1f} / {anon / 1024:.1f} MB" if hwm and anon else "unknown",
          "file size", f"{os.path.getsize(path) / 1e6:.0f} MB", None, "info")
    return shown


def stats_vs_chart(b, exe, name, path, shown, reps=3):
    """--stats of the whole file (one pass over it, the standard deviations
    included) against the open to the first chart measured just before."""
    if shown is None:
        return
    times = []
    for _ in range(reps):
        t0 = time.monotonic()
        subprocess.run([exe, "--stats", path], stdout=subprocess.DEVNULL, check=True)
        times.append(time.monotonic() - t0)
    best = min(times)
    b.row("6", f"tivanview --stats, {name}", f"{best * 1e3:.1f} ms",
          "open to first chart (same run)", f"{shown * 1e3:.1f} ms", best / shown, "<= 1.2x",
          b.verdict(best <= 1.2 * shown))


def portable_scan(b, path):
    """The month scan's portable loop (ARM and every target without SSE2)
    against the SIMD one on this machine."""
    simd = scan_ref(b, path, 7, "tivan_viewer_scan_tuned")
    portable = scan_ref(b, path, 7, "tivan_viewer_scan_tuned", ("--portable",))
    if not simd or not portable:
        b.row("6", "month scan, portable loop", "not built")
        return
    b.row("6", "month scan, portable loop (exec to exit)", f"{portable * 1e3:.1f} ms",
          "the SIMD loop (SSE2 on x86)", f"{simd * 1e3:.1f} ms", portable / simd, "<= 1.5x",
          b.verdict(portable <= 1.5 * simd))


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def scan_ref(b, path, reps=5, name="tivan_viewer_scan_ref", args=()):
    exe = b.binary(name)
    if not exe:
        return None
    times = []
    for _ in range(reps):
        t0 = time.monotonic()
        subprocess.run([exe, *args, path], stdout=subprocess.DEVNULL, check=True)
        times.append(time.monotonic() - t0)
    return min(times)  # best of: the machine is shared, load only slows


def first_chart(b, exe, path, reps=5):
    """Median exec to the end of the first full chart, and the last run's
    peak and private memory (kB)."""
    times, hwm, anon = [], None, None
    for _ in range(reps):
        p = b.pty_proc([exe, path])
        done = p.pump_until(lambda q: FULL_SCREEN in q.data, 10)
        if done:
            acc = 0
            for t, n in p.chunks:
                acc += n
                if FULL_SCREEN in p.data[:acc]:
                    times.append(t - p.t0)
                    break
        hwm = b.vm_hwm_kb(p.pid)
        anon = rss_anon_kb(p.pid)
        p.send(b"q")
        p.finish()
    return (min(times) if times else None), hwm, anon


def rss_anon_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def throughput(argv, nbytes, reps=3):
    best = None
    for _ in range(reps):
        t0 = time.monotonic()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        dt = time.monotonic() - t0
        best = dt if best is None else min(best, dt)
    return nbytes / best / 1e6


def append_row(path, second):
    row = b"%02d %02d %02d" % (12, second // 60 % 60, second % 60)
    row += b"".join(b"  %03d" % ((second * 37 + k * 11) % 256) for k in range(16)) + b"\r\n"
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    try:
        os.write(fd, row)
        os.fsync(fd)
    finally:
        os.close(fd)
    return time.monotonic()


def follow(b, exe, tmp, rows=10, idle=5.0):
    """Latencies (s) from a row written to the redraw's end, and the CPU
    share while idle, for tivanview -f; the same for tail -f."""
    path = os.path.join(tmp, "follow.dta")
    with open(path, "wb") as f:
        f.write(day_rows(count=600))
    p = b.pty_proc([exe, "-f", path])
    p.pump_until(lambda q: FULL_SCREEN in q.data, 10)
    p.pump_quiet(0.3, 5)
    lat = []
    for i in range(rows):
        t0 = append_row(path, i)
        n0 = len(p.chunks)
        p.pump_until(lambda q: len(q.chunks) > n0, 2)
        p.pump_quiet(0.1, 2)  # the rest of the redraw
        if len(p.chunks) > n0:
            lat.append(p.chunks[-1][0] - t0)
        time.sleep(0.2)
    tail = subprocess.Popen(["tail", "-n0", "-f", path], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    b.live_procs.append(tail)
    time.sleep(0.3)
    tail_lat = []
    for i in range(rows):
        t0 = append_row(path, rows + i)
        # Waits at most 2 s for tail's output: a tail that printed nothing
        # must not hang the bench. os.read, not the buffered reader, so that
        # select sees all that is unread.
        ready, _, _ = select.select([tail.stdout], [], [], 2.0)
        if not ready or not os.read(tail.stdout.fileno(), 4096):
            break
        tail_lat.append(time.monotonic() - t0)
        time.sleep(0.05)
    v0, t0c, w0 = b.cpu_time(p.pid), b.cpu_time(tail.pid), time.monotonic()
    p.pump(idle)
    v1, t1c, w1 = b.cpu_time(p.pid), b.cpu_time(tail.pid), time.monotonic()
    p.send(b"q")
    p.finish()
    tail.kill()
    tail.wait()
    return lat, tail_lat, (v1 - v0) / (w1 - w0), (t1c - t0c) / (w1 - w0)


def run(b):
    exe = b.binary("tivanview")
    if not exe:
        b.row("6", "tivanview", "not built")
        return
    small, month = make_logs(b.TMP)
    size = os.path.getsize(month)
    open_rows(b, exe, "32,000 rows", small, 0.050)
    shown = open_rows(b, exe, "a month, 2,592,000 rows", month, 1.0, 1.5)
    stats_vs_chart(b, exe, "a month", month, shown)
    portable_scan(b, month)
    year = make_year(b.TMP)
    try:
        shown = open_rows(b, exe, "a year, 31,536,000 rows", year, 2.0, 1.5, reps=3)
        stats_vs_chart(b, exe, "a year", year, shown)
    finally:
        os.remove(year)
    warm(month)
    csv_rate = throughput([exe, "--csv", month, "-o", "/dev/null"], size)
    cat_rate = throughput(["cat", month], size)
    b.row("6", "tivanview --csv of the month (input rate)", f"{csv_rate:.0f} MB/s",
          "cat FILE > /dev/null", f"{cat_rate:.0f} MB/s", csv_rate / cat_rate, ">= 100 MB/s",
          b.verdict(csv_rate >= 100))
    os.remove(month)
    os.remove(small)
    lat, tail_lat, cpu, tail_cpu = follow(b, exe, b.TMP)
    if lat:
        med, worst = statistics.median(lat), max(lat)
        tail_med = statistics.median(tail_lat) if tail_lat else None  # none: tail printed nothing
        b.row("6", "tivanview -f: row written to chart redrawn, median / worst",
              f"{med * 1e3:.1f} / {worst * 1e3:.1f} ms", "tail -f: row to its output",
              f"{tail_med * 1e3:.1f} / {max(tail_lat) * 1e3:.1f} ms" if tail_lat else "n/a",
              med / tail_med if tail_med else None, "< 50 ms", b.verdict(worst < 0.050))
    else:
        b.row("6", "tivanview -f: row written to chart redrawn", "no redraw seen")
    b.row("6", "tivanview -f CPU while nothing is written", f"{cpu * 100:.3f} % of a core",
          "tail -f, the same time", f"{tail_cpu * 100:.3f} %", None, "< 0.1 %",
          b.verdict(cpu < 0.001))
