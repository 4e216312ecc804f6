"""Items 8 and 9 of bench.py: tivanpub and tivand --metrics, against Debian's
mosquitto on a free loopback port (config and persistence in bench's scratch
folder).

  8  tivanpub: a row written (as the logger writes it) to the row received by
     a subscriber, median and worst, vs a bare QoS 1 publish of the same
     message from a client of our own (tivan_pub_bench latency); tivanpub's
     CPU share while following a logger writing a row a second; a day of
     rows (86,400) written while the broker was down, from the broker's
     return to the last row at the subscriber, vs a bare QoS 1 publisher
     with the same window of messages in flight (tivan_pub_bench bare), and
     vs the figure of one row in flight with two syncs per row (111 s)
  9  read_adc through a tivand with --metrics, scraped every second, vs a
     tivand without, in alternating rounds (tivan_metrics_bench)
"""
import json
import os
import signal
import socket
import subprocess
import threading
import time
import urllib.request

ROW_TOPIC = "bench/pub/run"
PUB_WINDOW = 100  # tivanpub's default --window


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def wait(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return pred()


class Broker:
    def __init__(self, b, port):
        self.b, self.port, self.proc = b, port, None
        self.dir = os.path.join(b.TMP, "broker")
        os.makedirs(self.dir, exist_ok=True)
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence true\n"
                    f"persistence_location {self.dir}/\nlog_dest none\n"
                    + ("user root\n" if os.geteuid() == 0 else ""))

    def start(self):
        exe = "/usr/sbin/mosquitto"
        if not os.access(exe, os.X_OK):
            return "mosquitto not installed"
        self.proc = subprocess.Popen([exe, "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.b.live_procs.append(self.proc)
        return None if wait(lambda: port_open(self.port), 10) else "mosquitto did not listen"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def row_bytes(n):
    tod = (36000 + n - 1) % 86400
    parts = [b"%02d %02d %02d" % (tod // 3600, tod // 60 % 60, tod % 60)]
    parts += [b"%03d" % ((n * 7 + k) % 256) for k in range(16)]
    return b"  ".join(parts) + b"\r\n"


def start_pub(b, port, log, topic, state, extra=()):
    env = dict(b.ENV, XDG_STATE_HOME=state)
    p = subprocess.Popen([b.binary("tivanpub"), "--broker", f"mqtt://127.0.0.1:{port}", "--topic",
                          topic, *extra, log], env=env, stdout=subprocess.DEVNULL,
                         stderr=open(log + ".err", "w"))
    b.live_procs.append(p)
    return p


def connected(log):
    try:
        with open(log + ".err") as f:
            return "connected to" in f.read()
    except OSError:
        return False


def bench_pub(b):
    exe, tool = b.binary("tivanpub"), b.binary("tivan_pub_bench")
    if not exe or not tool:
        b.row("8", "tivanpub", "not built")
        return
    port = free_port()
    broker = Broker(b, port)
    err = broker.start()
    if err:
        b.row("8", "tivanpub", err)
        return
    try:
        # Latency: rows written 20 ms apart, each timed until it arrives (a row
        # goes out once the file changed after it, here with the next row).
        log = os.path.join(b.TMP, "pub-latency.dta")
        open(log, "w").close()
        pub = start_pub(b, port, log, ROW_TOPIC, os.path.join(b.TMP, "state1"))
        if not wait(lambda: connected(log), 10):
            b.row("8", "tivanpub", "did not connect")
            return
        out = subprocess.run([tool, "latency", str(port), ROW_TOPIC, log, "300"],
                             capture_output=True, text=True, timeout=300)
        try:
            r = json.loads(out.stdout.strip().splitlines()[-1])
            b.row("8", "tivanpub: row written to row received, the next row 20 ms later, "
                  f"median / worst ({r['rows']} rows)",
                  f"{r['pub_median_ms']:.2f} / {r['pub_worst_ms']:.2f} ms",
                  "bare QoS 1 publish to the same subscriber",
                  f"{r['bare_median_ms']:.2f} / {r['bare_worst_ms']:.2f} ms",
                  r["pub_median_ms"] / r["bare_median_ms"] if r["bare_median_ms"] > 0 else None,
                  "info", "")
        except (IndexError, KeyError, ValueError):
            b.row("8", "tivanpub latency", "failed: " + out.stderr.strip()[-120:])

        # CPU while following a 1 s logger: 20 rows, one a second.
        with open(log, "ab") as f:
            c0, t0 = b.cpu_ns(pub.pid), time.monotonic()
            for n in range(1, 21):
                f.write(row_bytes(1000 + n))
                f.flush()
                os.fsync(f.fileno())
                time.sleep(1.0)
            c1, t1 = b.cpu_ns(pub.pid), time.monotonic()
        if c0 is not None and c1 is not None:
            share = (c1 - c0) / 1e9 / (t1 - t0) * 100
            b.row("8", "tivanpub CPU while following a 1 s logger (20 rows)", f"{share:.3f} % of a core",
                  "", None, None, "< 0.1 %", b.verdict(share < 0.1))
        pub.terminate()
        pub.wait(10)

        # Catch-up: a day of rows written while the broker is down.
        log2 = os.path.join(b.TMP, "pub-day.dta")
        open(log2, "w").close()
        topic2 = ROW_TOPIC + "-day"
        pub = start_pub(b, port, log2, topic2, os.path.join(b.TMP, "state2"))
        if not wait(lambda: connected(log2), 10):
            b.row("8", "tivanpub catch-up", "did not connect")
            return
        counter = subprocess.Popen([tool, "count", str(port), topic2, "86400"],
                                   stdout=subprocess.PIPE, text=True)
        b.live_procs.append(counter)
        if counter.stdout.readline().strip() != "ready":
            b.row("8", "tivanpub catch-up", "subscriber not ready")
            return
        broker.stop()
        with open(log2, "ab") as f:
            f.write(b"".join(row_bytes(n) for n in range(1, 86401)))
            f.flush()
            os.fsync(f.fileno())
        t_back = time.time()
        err = broker.start()
        if err:
            b.row("8", "tivanpub catch-up", err)
            return
        try:
            out, _ = counter.communicate(timeout=600)
            r = json.loads(out.strip().splitlines()[-1])
        except (subprocess.TimeoutExpired, ValueError, IndexError):
            counter.kill()
            b.row("8", "tivanpub catch-up of a day", "timed out")
            return
        pub.terminate()
        pub.wait(10)
        took = r["at"] - t_back
        ref = subprocess.run([tool, "bare", str(port), topic2 + "-bare", "86400", str(PUB_WINDOW)],
                             capture_output=True, text=True, timeout=600)
        try:
            ref_s = json.loads(ref.stdout.strip().splitlines()[-1])["seconds"]
        except (ValueError, IndexError, KeyError):
            ref_s = None
        b.row("8", "tivanpub: a day of rows (86,400) after the broker returns, to the last at the "
              "subscriber" + ("" if r["ok"] else " (not all arrived)"), f"{took:.1f} s",
              f"bare MQTT 5 QoS 1 publisher, {PUB_WINDOW} in flight, no notes",
              f"{ref_s:.1f} s" if ref_s else "n/a", took / ref_s if ref_s else None,
              "< 10 s; before: 111 s, one row in flight", b.verdict(took < 10))
        b.notes.append(f"8: tivanpub keeps {PUB_WINDOW} rows in flight (its default window) and "
                       "notes the acknowledged ones in its state file once per batch (temporary "
                       "file, fsync, rename, fsync of the folder), so a kill repeats at most a "
                       "window; the catch-up includes its reconnect wait (0.25-0.5 s after the "
                       "broker is back)")
    finally:
        broker.stop()


def bench_metrics(b, cpus):
    tool = b.binary("tivan_metrics_bench")
    if not tool:
        b.row("9", "tivand --metrics", "not built")
        return
    port = free_port()
    with_m = b.Tivand(os.path.join(b.TMP, "run-metrics"), cpus[1])
    without = b.Tivand(os.path.join(b.TMP, "run-nometrics"), cpus[1])
    stop = threading.Event()
    scrapes = [0]

    def scrape():
        while not stop.wait(1.0):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=2) as r:
                    r.read()
                    scrapes[0] += 1
            except OSError:
                pass

    t = threading.Thread(target=scrape, daemon=True)
    try:
        err = with_m.start(["--card", "sim", "--metrics", str(port)]) or \
            without.start(["--card", "sim"])
        if err:
            b.row("9", "tivand --metrics", err)
            return
        t.start()
        out = subprocess.run([tool, with_m.sock, without.sock, "600"], capture_output=True,
                             text=True, preexec_fn=b.pin(cpus[0]), timeout=600)
        stop.set()
        t.join()
        try:
            r = json.loads(out.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            r = {"error": "failed: " + out.stderr.strip()[-120:]}
        if "error" in r:
            b.row("9", "read_adc via tivand --metrics", r["error"])
            return
        b.row("9", f"read_adc via tivand --metrics, scraped every second ({scrapes[0]} scrapes)",
              b.us(r["with_ns"]), "the same tivand without --metrics", b.us(r["without_ns"]),
              r["ratio"], "<= 1.05x", b.verdict(r["ratio"] <= 1.05))
        b.row("9", "the same, ratio of the means (slow rounds count in full)", "", "", None,
              r["mean_ratio"], "info", "")
        b.notes.append("9: both drivers pinned to one CPU, the client to another; 600 alternating "
                       "rounds of 500 calls; the ratio is the median of the rounds' ratios")
    finally:
        stop.set()
        with_m.stop()
        without.stop()

