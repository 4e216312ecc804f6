"""Item a of bench.py: slow cards, trigger waits and a stalled disk.

  1. a fake sysfs tree of two 8-channel ADCs whose raw reads take 5-125 ms
     each (the LD_PRELOAD shim tivan_slow_io): tivanlog at 1 s for
     BENCH_SLOW_SECONDS (600) samples, every due second with a row and none
     2 s apart; read_adc through that driver, each call a new conversion
     (tivan_iio_bench, one round), against the card's own read time;
     `tivand --status` vs the same on a sim card
  2. tivanlog waiting for the external trigger (a file: trigger): logger and
     driver CPU while waiting, against the idle driver alone in the same run;
     the time from the input turning on to the logger's first output after
     it (its start), median and worst of 20; a 1 ms pulse during the wait,
     20 tries; a pulse while the form is up, before the wait, 5 tries
  3. tivanlog at 1 s for BENCH_STALL_SECONDS (60) samples on a disk whose
     syncs stall 3 s in every 10 (the shim): due seconds without a row
"""
import os
import shutil
import statistics
import subprocess
import tempfile
import time

ROW = 90


def make_slow_tree(b):
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else b.TMP
    root = tempfile.mkdtemp(prefix="tivan-bench-slow-", dir=base)
    for n, name in ((0, "slow-adc-a"), (1, "slow-adc-b")):
        dev = os.path.join(root, "bus", "iio", "devices", f"iio:device{n}")
        os.makedirs(os.path.join(dev, "scan_elements"))
        with open(os.path.join(dev, "name"), "w") as f:
            f.write(name + "\n")
        for c in range(8):
            with open(os.path.join(dev, f"in_voltage{c}_raw"), "w") as f:
                f.write(f"{c * 500 + 100}\n")
            with open(os.path.join(dev, "scan_elements", f"in_voltage{c}_type"), "w") as f:
                f.write("le:u12/16>>4\n")
    return root


def shim(b):
    path = os.path.join(b.BIN, "tivan_slow_io.so")
    return path if os.path.exists(path) else None


def start_logger(b, cwd, env, trigger, samples):
    """tivanlog on a pty, through its form to the waiting box."""
    p = b.pty_proc([b.binary("tivanlog")], cwd, env)
    p.pump_quiet(0.3, 5)
    p.send(b" ")
    p.pump_quiet(0.3, 5)
    form_to_box(p, trigger, samples)
    return p


def form_to_box(p, trigger, samples):
    p.send(b"\r")  # the name field
    p.pump_quiet(0.3, 5)
    if b"File Exists" in p.data[-3000:]:
        p.send(b"A")
        p.pump_quiet(0.3, 5)
    # Hours, minutes, seconds, the trigger type and (the soft trigger value
    # being skipped for types 0 and 2) the number of samples.
    for k in (b"\r", b"\r", b"\r", trigger.encode() + b"\r", samples.encode() + b"\r"):
        p.send(k)
        p.pump_quiet(0.2, 5)


def row_times(log):
    """The second of the day of each whole row."""
    with open(log, "rb") as f:
        rows = [r for r in f.read().split(b"\r\n") if len(r) == ROW - 2]
    return [int(r[0:2]) * 3600 + int(r[3:5]) * 60 + int(r[6:8]) for r in rows]


def grid(times):
    """(rows, steps other than 1 s) of a run at 1 s."""
    steps = [(b - a) % 86400 for a, b in zip(times, times[1:])]
    return len(times), sum(1 for s in steps if s != 1)


def timed_run(b, name, env, samples):
    """A fixed run of `samples` at 1 s; returns (rows, bad steps, seconds) or an error."""
    cwd = os.path.join(b.TMP, name)
    os.mkdir(cwd)
    p = start_logger(b, cwd, env, "0", str(samples))
    log = os.path.join(cwd, "noname.dta")
    if b"Press S" not in p.data[-4000:]:
        p.kill()
        return "run screen not shown"
    t0 = time.monotonic()
    p.send(b"s")
    while time.monotonic() < t0 + samples + 15:
        if os.path.exists(log) and os.path.getsize(log) >= samples * ROW:
            break
        p._read(0.1)
    t1 = time.monotonic()
    p.pump(0.5)
    p.send(b"\x1b")
    p.finish(3)
    if not os.path.exists(log):
        return "no log file"
    n, bad = grid(row_times(log))
    return n, bad, t1 - t0


def bench_slow_card(b, cpus):
    lib = shim(b)
    if not lib:
        b.row("a", "slow card", "tivan_slow_io.so not built")
        return
    root = make_slow_tree(b)
    fast_root, fast_raw, _ = b.make_iio_tree()
    drv = b.Tivand(os.path.join(b.TMP, "run-slow"), cpus[1])
    try:
        err = drv.start(["--card", "iio:slow-adc-a,slow-adc-b", "--sysfs", root],
                        {"LD_PRELOAD": lib, "TIVAN_SLOW_READ": root})
        if err:
            b.row("a", "slow card", err)
            return
        # --status answers at once, whatever the card does.
        def status_ms(runtime):
            env = dict(b.ENV, XDG_RUNTIME_DIR=runtime)
            times = []
            for _ in range(10):
                t = time.monotonic()
                subprocess.run([b.binary("tivand"), "--status"], env=env, capture_output=True)
                times.append((time.monotonic() - t) * 1000)
            return statistics.median(times), max(times)
        sm, sw = status_ms(drv.runtime)
        rm, rw = status_ms(b.RUNTIME)
        b.row("a", "tivand --status on the slow card (5-125 ms a read), median / worst",
              f"{sm:.1f} / {sw:.1f} ms", "the same on the sim card", f"{rm:.1f} / {rw:.1f} ms",
              sw / rw if rw else None, "< 50 ms", b.verdict(sw < 50))
        exe = b.binary("tivan_iio_bench")
        if exe:
            # Each read is a new conversion, which on this card takes 5-125
            # ms: one round of 500 calls, each bounded by the 150 ms wait.
            env = dict(drv.env, TIVAN_BENCH_RAW=fast_raw, TIVAN_BENCH_ECHO_CPU=str(cpus[1]),
                       TIVAN_BENCH_ROUNDS="1")
            res = subprocess.run([exe], env=env, capture_output=True, text=True,
                                 preexec_fn=b.pin(cpus[0]))
            try:
                r = b.json.loads(res.stdout.strip().splitlines()[-1])
                ms = r["driver_ns"] / 1e6
                b.row("a", "read_adc via tivand on the slow card, each a new conversion",
                      f"{ms:.1f} ms", "the card's read, 5-125 ms (mean 65 ms)", "65 ms",
                      ms / 65, "< 150 ms", b.verdict(ms < 150))
            except (ValueError, IndexError, KeyError):
                b.row("a", "read_adc via tivand on the slow card", "tivan_iio_bench failed")
        samples = int(os.environ.get("BENCH_SLOW_SECONDS", "600"))
        res = timed_run(b, "slow_log", dict(b.ENV, XDG_RUNTIME_DIR=drv.runtime), samples)
        if isinstance(res, str):
            b.row("a", "tivanlog at 1 s on the slow card", res)
        else:
            n, bad, secs = res
            b.row("a", f"tivanlog at 1 s on the slow card: due seconds with a row, steps "
                  "not 1 s", f"{n} of {samples}, {bad}", "", "", None, f"{samples} of {samples}, 0",
                  b.verdict(n == samples and bad == 0))
        out = subprocess.run([b.binary("tivand"), "--status"], env=dict(drv.env),
                             capture_output=True, text=True).stdout
        scans = [line for line in out.splitlines() if line.startswith("device ")]
        b.notes.append("a: the slow card's --status after the run: " + "; ".join(scans))
    finally:
        drv.stop()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(fast_root, ignore_errors=True)


def bench_trigger(b, cpus):
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else b.TMP
    trig = os.path.join(tempfile.mkdtemp(prefix="tivan-bench-trig-", dir=base), "input")
    with open(trig, "w") as f:
        f.write("0")
    fd = os.open(trig, os.O_WRONLY)
    drv = b.Tivand(os.path.join(b.TMP, "run-trig"), cpus[1])
    p = None
    try:
        err = drv.start(["--card", "fixed:7", "--trigger", "file:" + trig])
        if err:
            b.row("a", "trigger wait", err)
            return
        cwd = os.path.join(b.TMP, "trig_log")
        os.mkdir(cwd)
        # The reference: the same driver with no program, over the same span.
        i0 = b.cpu_ticks(drv.proc.pid)
        t0 = time.monotonic()
        time.sleep(10)
        idle = (b.cpu_ticks(drv.proc.pid) - i0) / b.CLK_TCK / (time.monotonic() - t0)
        p = start_logger(b, cwd, dict(b.ENV, XDG_RUNTIME_DIR=drv.runtime), "2", "1")
        if b"External Trigger" not in p.data[-4000:]:
            b.row("a", "trigger wait", "waiting box not shown")
            return
        c0 = b.cpu_ticks(p.pid) + b.cpu_ticks(drv.proc.pid)
        t0 = time.monotonic()
        p.pump(10)
        c1 = b.cpu_ticks(p.pid) + b.cpu_ticks(drv.proc.pid)
        share = (c1 - c0) / b.CLK_TCK / (time.monotonic() - t0)
        b.row("a", "CPU while waiting for the external trigger (tivanlog + tivand)",
              f"{share * 100:.3f} % of a core", "idle tivand alone", f"{idle * 100:.3f} %",
              None, "< 0.1 % over the idle driver",
              b.verdict(share - idle < 0.001))

        def back_to_box(early_pulse=False):
            """One sample, then the form again (a pulse while it is up with
            `early_pulse`), then the waiting box."""
            p.pump_until(lambda q: b"Log File" in q.data[-3000:], 4.0)
            p.pump_quiet(0.3, 3)
            if early_pulse:
                os.pwrite(fd, b"1", 0)
                time.sleep(0.02)
                os.pwrite(fd, b"0", 0)
                time.sleep(0.1)
            form_to_box(p, "2", "1")

        def one(pulse):
            """Turns the input on (for 1 ms with `pulse`); the delay to the logger's
            first output after it, or None; then brings the form back to the box."""
            n0 = len(p.chunks)
            t = time.monotonic()
            os.pwrite(fd, b"1", 0)
            if pulse:
                time.sleep(0.001)
                os.pwrite(fd, b"0", 0)
            started = p.pump_until(lambda q: len(q.chunks) > n0, 1.0)
            late = p.chunks[n0][0] - t if started else None
            if not pulse:
                os.pwrite(fd, b"0", 0)
            back_to_box()
            return late
        steady = [one(False) for _ in range(20)]
        pulses = [one(True) for _ in range(20)]
        seen = [x for x in steady if x is not None]
        if seen:
            ms = sorted(x * 1000 for x in seen)
            b.row("a", "start after the trigger input turns on (to the logger's first output), "
                  "median / worst", f"{statistics.median(ms):.2f} / {ms[-1]:.2f} ms", "", "", None,
                  "median < 0.3 ms", b.verdict(statistics.median(ms) < 0.3))
        b.row("a", "a 1 ms pulse during the wait starts the run",
              f"{sum(x is not None for x in pulses)} of {len(pulses)}", "", "", None, "20 of 20",
              b.verdict(all(x is not None for x in pulses)))
        # A pulse while the form was up, before the wait began: never a start.
        early = 0
        for _ in range(5):
            os.pwrite(fd, b"1", 0)  # starts the waiting run, whose one sample ends it
            time.sleep(0.001)
            os.pwrite(fd, b"0", 0)
            back_to_box(early_pulse=True)
            d0 = len(p.data)
            if p.pump_until(lambda q: b"Logging" in q.data[d0:], 0.5):
                early += 1
                back_to_box()
        b.row("a", "a pulse before the wait (while the form is up) starts the run",
              f"{early} of 5", "", "", None, "0 of 5", b.verdict(early == 0))
    finally:
        if p:
            p.kill()
        os.close(fd)
        drv.stop()
        shutil.rmtree(os.path.dirname(trig), ignore_errors=True)


def bench_stalled_disk(b):
    lib = shim(b)
    if not lib:
        b.row("a", "stalled disk", "tivan_slow_io.so not built")
        return
    samples = int(os.environ.get("BENCH_STALL_SECONDS", "60"))
    env = dict(b.ENV, LD_PRELOAD=lib, TIVAN_STALL_SYNC="3:10")
    res = timed_run(b, "stall_log", env, samples)
    if isinstance(res, str):
        b.row("a", "tivanlog on a stalling disk", res)
        return
    n, bad, _ = res
    b.row("a", "tivanlog at 1 s, syncs stalling 3 s in every 10: due seconds without a row",
          f"{samples - n + bad} ({n} rows of {samples})", "", "", None, "0",
          b.verdict(n == samples and bad == 0))


def run(b, cpus):
    for part in (bench_trigger, bench_stalled_disk):
        try:
            part(b, cpus) if part is bench_trigger else part(b)
        except Exception as e:  # one part's failure leaves the others' figures
            b.row("a", part.__name__, f"failed: {e}")
    try:
        bench_slow_card(b, cpus)
    except Exception as e:
        b.row("a", "bench_slow_card", f"failed: {e}")
