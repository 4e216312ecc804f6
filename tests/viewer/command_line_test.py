#!/usr/bin/env python3
"""tivanview without a terminal: its exports parsed back (CSV with the csv
module, SVG with xml.etree), its statistics, and its exit statuses.

    command_line_test.py TIVANVIEW
"""
import csv
import datetime
import io
import os
import pty
import resource
import select
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import struct
import xml.etree.ElementTree as ET
import zlib

VIEW = sys.argv.pop(1) if len(sys.argv) > 1 else "tivanview"
SVG = "{http://www.w3.org/2000/svg}"


def row(tod, values):
    if isinstance(values, int):
        values = [values] * 16
    h, m, s = tod // 3600, tod // 60 % 60, tod % 60
    return ("%02d %02d %02d" % (h, m, s) + "".join("  %03d" % v for v in values) + "\r\n").encode()


def hms(h, m, s):
    return h * 3600 + m * 60 + s


def read_png(path):
    """The PNG's width, height and RGB rows (8-bit RGB or RGBA, no
    interlace), decoded with zlib alone."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def run(*args, **kw):
    return subprocess.run([VIEW] + list(args), capture_output=True, **kw)


class Exports(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tivanview-cli-")
        self.addCleanup(self.dir.cleanup)

    def log(self, name, rows, start=None, extra=b""):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(b"".join(rows) + extra)
        if start:
            os.setxattr(path, "user.tivan.start", start.encode())
        return path

    def test_csv_reads_back_with_dates_across_midnight(self):
        tods = [hms(23, 59, 58) + i for i in range(5)]
        rows = [row(t % 86400, [(i * 16 + k) % 256 for k in range(16)]) for i, t in enumerate(tods)]
        path = self.log("night.dta", rows, "2026-12-31T23:59:57+01:00")
        r = run("--csv", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        table = list(csv.reader(io.StringIO(r.stdout.decode())))
        self.assertEqual(table[0], ["time"] + ["ch%02d" % k for k in range(16)])
        self.assertEqual([t[0] for t in table[1:]],
                         ["2026-12-31T23:59:58+01:00", "2026-12-31T23:59:59+01:00",
                          "2027-01-01T00:00:00+01:00", "2027-01-01T00:00:01+01:00",
                          "2027-01-01T00:00:02+01:00"])
        for i, t in enumerate(table[1:]):
            self.assertEqual([int(v) for v in t[1:]], [(i * 16 + k) % 256 for k in range(16)])

        out = os.path.join(self.dir.name, "out.csv")
        self.assertEqual(run("--csv", "-o", out, path).returncode, 0)
        with open(out, newline="") as f:
            self.assertEqual(list(csv.reader(f)), table)

    def test_csv_times_carry_their_offset_across_both_changes(self):
        env = dict(os.environ, TZ="Europe/Berlin")
        cases = [("2026-03-29T01:59:58+01:00", hms(1, 59, 58),
                  ["2026-03-29T01:59:58+01:00", "2026-03-29T01:59:59+01:00",
                   "2026-03-29T03:00:00+02:00", "2026-03-29T03:00:01+02:00"]),
                 ("2026-10-25T02:59:58+02:00", hms(2, 59, 58),
                  ["2026-10-25T02:59:58+02:00", "2026-10-25T02:59:59+02:00",
                   "2026-10-25T02:00:00+01:00", "2026-10-25T02:00:01+01:00"])]
        for stamp, start, expected in cases:
            tods = [start, start + 1, start + 2 + (3600 if start < hms(2, 0, 0) else -3600),
                    start + 3 + (3600 if start < hms(2, 0, 0) else -3600)]
            path = self.log("dst.dta", [row(t, 1) for t in tods], stamp)
            r = run("--csv", "--channels", "0", path, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            times = [t[0] for t in csv.reader(io.StringIO(r.stdout.decode()))][1:]
            self.assertEqual(times, expected)
            instants = [datetime.datetime.fromisoformat(t) for t in times]
            self.assertEqual(instants, sorted(set(instants)))  # one second apart, none repeated

    def test_a_fall_back_and_an_ntp_step_are_marked_in_the_svg(self):
        env = dict(os.environ, TZ="Europe/Berlin")
        # A row a minute, 02:50 to 02:59 CEST, then 02:00 to 02:10 CET.
        fall = [row(hms(2, 50, 0) + 60 * i, 1) for i in range(10)]
        fall += [row(hms(2, 0, 0) + 60 * i, 1) for i in range(11)]
        # A row a second, the clock set back by 30 s after the 20th.
        ntp = [row(hms(20, 24, 0) + i, 1) for i in range(20)]
        ntp += [row(hms(20, 24, 20) - 30 + i, 1) for i in range(40)]
        for rows, stamp, label, first_after in (
                (fall, "2026-10-25T02:50:00+02:00", "DST -1 h", 10),
                (ntp, "2026-12-24T20:24:00+01:00", "clock -30 s", 20)):
            path = self.log("change.dta", rows, stamp)
            out = os.path.join(self.dir.name, "change.svg")
            r = run("--svg", out, path, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            svg = ET.parse(out).getroot()
            group = [g for g in svg.iter(SVG + "g") if g.get("id") == "clock-changes"]
            self.assertEqual(len(group), 1)
            self.assertEqual([t.text for t in group[0].iter(SVG + "text")], [label])
            lines = list(group[0].iter(SVG + "line"))
            self.assertEqual(len(lines), 1)
            # At the first row after the change: as far along as the rows'
            # seconds passed.
            x = float(lines[0].get("x1"))
            frac = first_after / len(rows)
            self.assertAlmostEqual((x - 70) / (1000 - 30 - 70), frac, delta=0.01)
            if label.startswith("DST"):
                # The repeated hour's labels stand on both passes, 02:00 too.
                labels = [t.text for g in svg.iter(SVG + "g") if g.get("id") == "x-labels"
                          for t in g.iter(SVG + "text")]
                self.assertIn("02:00", labels[labels.index("02:58"):], labels)

    def test_csv_without_dates_and_up_to_a_bad_line(self):
        path = self.log("torn.dta", [row(hms(9, 0, s), s) for s in range(3)], extra=row(hms(9, 0, 3), 3)[:40])
        os.utime(path, (0, 0))  # touched long after its rows: no dates
        r = run("--csv", path)
        self.assertEqual(r.returncode, 1)  # a line was skipped: scripts notice
        table = list(csv.reader(io.StringIO(r.stdout.decode())))
        self.assertEqual([t[0] for t in table[1:]], ["09:00:00", "09:00:01", "09:00:02"])
        err = r.stderr.decode()
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("line 4", err)

    def test_svg_has_a_line_per_chosen_channel_axes_and_a_legend(self):
        rows = [row(hms(12, 0, 0) + i, [(i * 5 + k) % 256 for k in range(16)]) for i in range(50)]
        path = self.log("small.dta", rows, "2026-12-24T12:00:00+01:00")
        out = os.path.join(self.dir.name, "small.svg")
        r = run("--svg", out, "--channels", "0,3,7", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        svg = ET.parse(out).getroot()
        self.assertEqual(svg.tag, SVG + "svg")
        lines = channel_lines(svg)
        self.assertEqual(sorted(lines), ["ch00", "ch03", "ch07"])
        for pts in lines.values():
            self.assertEqual([len(p) for p in pts], [50])
        ylabels = [t.text for t in svg.find(f".//{SVG}g[@id='y-labels']")]
        self.assertEqual(ylabels, ["0", "64", "128", "192", "255"])
        # Round times, every 5 s across the 50 s, the last one whole.
        xlabels = [t.text for t in svg.find(f".//{SVG}g[@id='x-labels']").iter(SVG + "text")]
        self.assertEqual(xlabels, ["12:00:%02d" % s for s in range(0, 50, 5)])
        legend = [t.text for t in svg.find(f".//{SVG}g[@id='legend']").iter(SVG + "text")]
        self.assertEqual(legend, ["ch 0", "ch 3", "ch 7"])
        # Channel 3 of row 10 reads 53: its point sits at 53/255 of the height.
        x, y = lines["ch03"][0][10]
        self.assertAlmostEqual(y, 360 - 53 * 320 / 255, places=0)
        self.assertAlmostEqual(x, 70 + 10 * 900 / 50, places=0)
        # Placed by time from the plot's left edge (x 70): the axis runs to the
        # end of the last row's second, one step before the right edge (970).
        for pts in lines.values():
            xs = [x for x, _ in pts[0]]
            self.assertAlmostEqual(xs[0], 70.0)
            self.assertAlmostEqual(xs[-1], 70 + 49 * 900 / 50, places=1)

    def test_svg_of_many_rows_keeps_a_single_spike(self):
        rows = [row(hms(0, 0, 0) + i, 100) for i in range(5000)]
        rows[4321] = row(hms(0, 0, 0) + 4321, [100, 100, 100, 255] + [100] * 12)
        path = self.log("many.dta", rows)
        out = os.path.join(self.dir.name, "many.svg")
        self.assertEqual(run("--svg", out, path).returncode, 0)
        svg = ET.parse(out).getroot()
        lines = {k: v[0] for k, v in channel_lines(svg).items()}
        self.assertEqual(len(lines), 16)
        for pts in lines.values():
            self.assertEqual(len(pts), 2 * 900)  # a minimum and a maximum per column
        self.assertEqual(min(y for _, y in lines["ch03"]), 40.0)  # 255 at the top
        self.assertGreater(min(y for _, y in lines["ch04"]), 40.0)
        # A column per 1/900 of the rows, each at its middle: the spike's row
        # 4321 of 5000 falls in column 777; the last column ends the plot.
        spike = [x for x, y in lines["ch03"] if y == 40.0]
        self.assertEqual(spike, [70 + 777 + 0.5])
        self.assertEqual(lines["ch03"][-1][0], 70 + 899 + 0.5)

    def test_stats_per_channel_and_the_gaps(self):
        rows = [row(hms(10, 0, 0) + i, [i % 2 * 200] + [k * 10 for k in range(1, 16)]) for i in range(10)]
        rows += [row(hms(10, 5, 0) + i, [i % 2 * 200] + [k * 10 for k in range(1, 16)]) for i in range(10)]
        path = self.log("gaps.dta", rows, "2026-12-24T09:59:00+01:00")
        r = run("--stats", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.decode()
        lines = text.splitlines()
        table = {int(l.split()[0]): l.split()[1:] for l in lines if l[:7].strip().isdigit() and len(l.split()) == 6}
        self.assertEqual(sorted(table), list(range(16)))
        self.assertEqual(table[0], ["20", "0", "200", "100.00", "100.00"])
        self.assertEqual(table[15], ["20", "150", "150", "150.00", "0.00"])
        self.assertIn("first     2026-12-24T10:00:00", lines)
        self.assertIn("last      2026-12-24T10:05:09", lines)
        self.assertIn("interval  1 s (the usual step between rows)", lines)
        self.assertIn("gaps longer than 1 s: 1", lines)
        self.assertIn("  2026-12-24T10:00:09 to 2026-12-24T10:05:00  291 s (line 11)", lines)

    def test_stats_across_midnight_show_no_false_gap(self):
        tods = [hms(23, 59, 57) + i for i in range(6)]
        rows = [row(t % 86400, 7) for t in tods]
        path = self.log("midnight.dta", rows, "2026-12-31T23:59:57+01:00")
        r = run("--stats", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertIn("first     2026-12-31T23:59:57", lines)
        self.assertIn("last      2027-01-01T00:00:02", lines)
        self.assertIn("interval  1 s (the usual step between rows)", lines)
        self.assertIn("gaps longer than 1 s: 0", lines)

    def test_an_empty_file(self):
        path = self.log("empty.dta", [])
        r = run("--stats", path)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"empty file: no rows", r.stdout)
        r = run("--csv", path)
        self.assertEqual(r.stdout.decode().count("\n"), 1)
        out = os.path.join(self.dir.name, "empty.svg")
        self.assertEqual(run("--svg", out, path).returncode, 0)
        svg = ET.parse(out).getroot()
        self.assertTrue(all(p.get("points") == "" for p in svg.iter(SVG + "polyline")))

    def test_an_empty_or_backward_range_says_so(self):
        rows = [row(hms(13, 0, 0) - 60 + i, 1) for i in range(60)]
        rows += [row(hms(13, 5, 0) + i, 2) for i in range(60)]
        path = self.log("gap.dta", rows, "2026-12-24T12:59:00+00:00")
        for mode in (["--csv"], ["--stats"], ["--svg", os.path.join(self.dir.name, "gap.svg")]):
            r = run(*mode, "--from", "13:01", "--to", "13:03", path)
            self.assertEqual(r.returncode, 1, mode)
            self.assertEqual(r.stderr.decode().splitlines(),
                             ["tivanview: --from 13:01 --to 13:03: no rows in the range"])
        r = run("--csv", "--from", "13:01", "--to", "13:03", path)
        self.assertEqual(r.stdout.decode(), "time,ch00,ch01,ch02,ch03,ch04,ch05,ch06,ch07,ch08,ch09,"
                         "ch10,ch11,ch12,ch13,ch14,ch15\n")
        r = run("--csv", "--from", "100", "--to", "2026-12-24 13:00", path)
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertEqual(r.stderr.decode().splitlines(),
                         ["tivanview: --from 100 --to 2026-12-24 13:00: a backward range (--to before --from)"])

    def test_a_time_range_and_channels_for_every_export(self):
        rows = [row(hms(10, 0, 0) + i, [i % 256] + [k for k in range(1, 16)]) for i in range(600)]
        path = self.log("range.dta", rows, "2026-12-24T10:00:00+01:00")
        r = run("--csv", "--from", "10:01:00", "--to", "2026-12-24 10:02:00", "--channels", "0,15", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        table = list(csv.reader(io.StringIO(r.stdout.decode())))
        self.assertEqual(table[0], ["time", "ch00", "ch15"])
        self.assertEqual(len(table) - 1, 61)  # 10:01:00 to 10:02:00, both ends in
        self.assertEqual(table[1], ["2026-12-24T10:01:00+01:00", "60", "15"])
        self.assertEqual(table[-1], ["2026-12-24T10:02:00+01:00", "120", "15"])
        r = run("--csv", "--from", "101", "--to", "103", path)
        self.assertEqual([t[1] for t in csv.reader(io.StringIO(r.stdout.decode()))][1:], ["100", "101", "102"])

        r = run("--stats", "--from", "10:05:00", "--channels", "0", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertIn("rows      300", lines)
        self.assertIn("range     rows 301-600 of 600", lines)
        table = [l.split() for l in lines if l[:7].strip().isdigit() and len(l.split()) == 6]
        values = [i % 256 for i in range(300, 600)]
        mean = sum(values) / 300
        sd = (sum((v - mean) ** 2 for v in values) / 300) ** 0.5
        self.assertEqual(table, [["0", "300", "0", "255", "%.2f" % mean, "%.2f" % sd]])

        out = os.path.join(self.dir.name, "range.svg")
        r = run("--svg", out, "--size", "640x400", "--to", "10:00:59", "--channels", "2", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        svg = ET.parse(out).getroot()
        self.assertEqual((svg.get("width"), svg.get("height")), ("640", "400"))
        lines = channel_lines(svg)
        self.assertEqual(list(lines), ["ch02"])
        self.assertEqual(len(lines["ch02"][0]), 60)
        xs = [x for x, _ in lines["ch02"][0]]
        self.assertTrue(70 <= min(xs) and max(xs) <= 640 - 30, xs)

    def test_a_gap_breaks_the_line_and_is_no_clock_change(self):
        rows = [row(hms(9, 0, 0) + i, 50) for i in range(100)] + [row(hms(9, 3, 20) + i, 50) for i in range(100)]
        path = self.log("gap.dta", rows, "2026-12-24T09:00:00+00:00")
        out = os.path.join(self.dir.name, "gap.svg")
        self.assertEqual(run("--svg", out, path).returncode, 0)
        lines = channel_lines(ET.parse(out).getroot())
        self.assertEqual([len(p) for p in lines["ch00"]], [100, 100])  # a point per row, broken
        # Placed by time: the first stretch fills a third of the width.
        self.assertAlmostEqual(lines["ch00"][0][-1][0], 70 + 99 * 900 / 300, places=0)
        self.assertAlmostEqual(lines["ch00"][1][0][0], 70 + 200 * 900 / 300, places=0)
        text = run("--stats", path).stdout.decode()
        self.assertIn("gaps longer than 1 s: 1", text)
        self.assertIn("clock changes: 0", text)

    def test_png_draws_the_same_chart(self):
        rows = [row(hms(12, 0, 0) + i, [255] + [0] * 15) for i in range(300)]
        path = self.log("flat.dta", rows, "2026-12-24T12:00:00+01:00")
        out = os.path.join(self.dir.name, "flat.png")
        r = run("--png", out, "--size", "640x400", "--channels", "0", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        w, h, px = read_png(out)
        self.assertEqual((w, h), (640, 400))
        self.assertEqual(px[5][5], (255, 255, 255))  # the background
        # Channel 0 at 255 is a red line along the chart's top, y = 40.
        red = [p for p in (px[y][300] for y in range(37, 44)) if p[0] > 200 and p[1] < p[0] - 60 and p[2] < p[0] - 60]
        self.assertTrue(red, [px[y][300] for y in range(37, 44)])
        self.assertEqual(px[200][300], (255, 255, 255))  # nothing below it

    def test_volts_from_the_command_line_and_from_the_file(self):
        rows = [row(hms(8, 0, 0) + i, [0, 51, 255] + [0] * 13) for i in range(3)]
        path = self.log("volts.dta", rows, "2026-12-24T08:00:00+01:00")
        r = run("--csv", "--channels", "0,1,2", "--range", "0:5", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        table = list(csv.reader(io.StringIO(r.stdout.decode())))
        self.assertEqual(table[0], ["time", "ch00_V", "ch01_V", "ch02_V"])
        self.assertEqual([float(v) for v in table[1][1:]], [0.0, 1.0, 5.0])
        os.setxattr(path, "user.tivan.range", b",".join([b"-10:10"] * 16))
        r = run("--csv", "--channels", "1,2", path)
        self.assertEqual([float(v) for v in list(csv.reader(io.StringIO(r.stdout.decode())))[1][1:]], [-6.0, 10.0])
        r = run("--csv", "--channels", "1", "--raw", path)
        self.assertEqual(list(csv.reader(io.StringIO(r.stdout.decode())))[1][1:], ["51"])
        r = run("--stats", "--channels", "2", path)
        self.assertIn("volts     user.tivan.range", r.stdout.decode())
        for bad in ("5:0", "0:5,1", "a:b", "0:5;1:2", ""):
            with self.subTest(range=bad):
                self.assertEqual(run("--csv", "--range", bad, path).returncode, 2)

    def test_volts_to_four_decimals_and_their_std_dev(self):
        # Channel 0 between 0 and 5 V, channel 1 at 1 (0.0196 V): every
        # volts figure with four decimals, the std dev of the volts exact.
        rows = [row(hms(8, 0, i), [i % 2 * 255, 1] + [0] * 14) for i in range(4)]
        path = self.log("decimals.dta", rows, "2026-12-24T08:00:00+01:00")
        r = run("--csv", "--channels", "0,1", "--range", "0:5", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertTrue(lines[1].endswith(",0.0000,0.0196"), lines[1])
        self.assertTrue(lines[2].endswith(",5.0000,0.0196"), lines[2])
        r = run("--stats", "--channels", "0", "--range", "0:5", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        table = [l.split() for l in r.stdout.decode().splitlines() if l.split()[:1] == ["0"]]
        self.assertEqual(table, [["0", "4", "0.0000", "5.0000", "2.5000", "2.5000"]])

    def test_bad_lines_are_skipped_and_lf_files_read(self):
        good = [row(hms(9, 0, s), s) for s in range(6)]
        path = self.log("bad.dta", good[:2] + [b"garbage\r\n"] + good[2:4] + [b"12 00\r\n"] + good[4:])
        r = run("--csv", path)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stdout.decode().splitlines()) - 1, 6)
        err = r.stderr.decode()
        self.assertEqual(err.count("\n"), 1, err)
        self.assertIn("2 lines skipped", err)
        self.assertIn("line 3", err)
        text = run("--stats", path).stdout.decode()
        self.assertIn("skipped   2 lines that are not rows", text)
        self.assertIn("  line 6: a line of 7 bytes, not 90", text)

        lf = self.log("lf.dta", [g.replace(b"\r\n", b"\n") for g in good])
        r = run("--csv", lf)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.decode().splitlines()) - 1, 6)
        self.assertIn("line ends LF only", run("--stats", lf).stdout.decode())
        one = self.log("one.dta", good[:1])
        self.assertIn("interval  none (a single row)", run("--stats", one).stdout.decode())

    def test_names_are_escaped_for_terminals_and_xml(self):
        path = self.log("a\x1b[31m<&>.dta", [row(hms(9, 0, 0), 1)])
        r = run("--stats", path)
        self.assertNotIn(b"\x1b", r.stdout)
        self.assertIn(b"a\\x1B[31m<&>.dta", r.stdout)
        out = os.path.join(self.dir.name, "n.svg")
        self.assertEqual(run("--svg", out, path).returncode, 0)
        svg = ET.parse(out).getroot()  # well-formed
        self.assertIn("a\\x1B[31m<&>.dta", svg.find(SVG + "title").text)


def channel_lines(svg):
    """Per channel id, its polylines as lists of (x, y)."""
    out = {}
    for g in svg.iter(SVG + "g"):
        if (g.get("id") or "").startswith("ch"):
            out[g.get("id")] = [[tuple(map(float, q.split(","))) for q in p.get("points").split()]
                                for p in g.iter(SVG + "polyline")]
    return out


class Statuses(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tivanview-cli-")
        self.addCleanup(self.dir.cleanup)
        self.path = os.path.join(self.dir.name, "a.dta")
        with open(self.path, "wb") as f:
            f.write(row(hms(9, 0, 0), 1))

    def assertOneLine(self, r, status):
        self.assertEqual(r.returncode, status, r.stderr)
        err = r.stderr.decode()
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("tivanview: "), err)

    def test_usage_errors_end_with_2(self):
        for args in ([], ["--bogus", self.path], ["--channels", "16", self.path],
                     ["--channels", "1,,2", self.path], ["--svg"], ["--stats", "--csv", self.path],
                     ["-f", "--stats", self.path], [self.path, self.path], ["-o", "x", self.path],
                     ["--from", "25:00", "--csv", self.path], ["--size", "10x10", "--svg", "x", self.path],
                     ["--size", "800x600", "--csv", self.path], ["--from", "1", self.path],
                     ["--raw", "--range", "0:1", "--csv", self.path]):
            with self.subTest(args=args):
                self.assertOneLine(run(*args), 2)

    def test_files_it_cannot_read_or_write_end_with_1(self):
        missing = os.path.join(self.dir.name, "missing.dta")
        for args in (["--stats", missing], ["--csv", missing], [missing], ["--csv", self.dir.name],
                     ["--csv", "-o", os.path.join(self.dir.name, "no", "x.csv"), self.path]):
            with self.subTest(args=args):
                self.assertOneLine(run(*args), 1)

    def test_a_fifo_is_refused_at_once(self):
        fifo = os.path.join(self.dir.name, "fifo.dta")
        os.mkfifo(fifo)
        r = run("--stats", fifo, timeout=10)
        self.assertOneLine(r, 1)
        self.assertIn(b"not a regular file", r.stderr)

    def test_a_full_standard_output_is_named(self):
        for mode in ("--csv", "--stats"):
            with self.subTest(mode=mode), open("/dev/full", "wb") as full:
                r = subprocess.run([VIEW, mode, self.path], stdout=full, stderr=subprocess.PIPE)
                self.assertOneLine(r, 1)
                self.assertIn(b"tivanview: standard output: No space left on device", r.stderr)

    @unittest.skipIf(os.environ.get("TIVAN_EMULATED") == "1",
                     "qemu-user's own files fall under the limit too")
    def test_a_file_size_limit_fails_the_export_and_removes_its_output(self):
        with open(self.path, "ab") as f:
            f.write(b"".join(row(hms(9, 0, 1) + i, 200) for i in range(200)))
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))
        for args in (["--csv", "-o"], ["--svg"]):
            with self.subTest(args=args):
                out = os.path.join(self.dir.name, "out")
                r = run(*args, out, self.path, preexec_fn=limit)
                self.assertOneLine(r, 1)
                self.assertIn(b"File too large", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_outputs_never_follow_a_link_nor_replace_a_non_file(self):
        target = os.path.join(self.dir.name, "precious")
        with open(target, "wb") as f:
            f.write(b"keep me")
        link = os.path.join(self.dir.name, "link")
        os.symlink(target, link)
        for args in (["--csv", "-o", link], ["--svg", link], ["--png", link]):
            with self.subTest(args=args):
                r = run(*args, self.path)
                self.assertOneLine(r, 1)
                self.assertIn(b"symbolic link", r.stderr)
        self.assertEqual(open(target, "rb").read(), b"keep me")
        self.assertTrue(os.path.islink(link))
        self.assertOneLine(run("--svg", self.dir.name, self.path), 1)
        # A device is written to, not replaced.
        self.assertEqual(run("--csv", "-o", "/dev/null", self.path).returncode, 0)
        # -o belongs to --csv: with --svg it is refused, not ignored.
        self.assertOneLine(run("-o", os.path.join(self.dir.name, "a.svg"), "--svg",
                               os.path.join(self.dir.name, "b.svg"), self.path), 2)

    def test_an_export_ended_by_a_signal_removes_its_output(self):
        # Ctrl-C or a kill while the output is written: no half a CSV or SVG
        # left looking whole. A file there before the export that was not
        # its output is another matter; a finished export stays.
        with open(self.path, "wb") as f:
            f.write(b"".join(row((hms(9, 0, 0) + i) % 86400, i % 256) for i in range(400000)))
        out = os.path.join(self.dir.name, "out.csv")
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                for attempt in range(5):
                    p = subprocess.Popen([VIEW, "--csv", "-o", out, self.path],
                                         stderr=subprocess.DEVNULL)
                    # Once the first rows are out, but long before the last.
                    while p.poll() is None and (not os.path.exists(out)
                                                or os.path.getsize(out) == 0):
                        time.sleep(0.001)
                    p.send_signal(sig)
                    if p.wait(timeout=30) == -sig:
                        break
                else:
                    self.skipTest("the export ended before the signal came, five times")
                self.assertFalse(os.path.exists(out))

    def test_a_failing_device_is_not_removed(self):
        # An export to a device that fails (a node of the full device) fails
        # with the device's error; the node, not a file of the export's, stays.
        node = os.path.join(self.dir.name, "full")
        try:
            os.mknod(node, 0o600 | stat.S_IFCHR, os.makedev(1, 7))
        except PermissionError:
            self.skipTest("making a device node needs CAP_MKNOD")
        for args in (["--csv", "-o", node], ["--svg", node]):
            with self.subTest(args=args):
                self.assertOneLine(run(*args, self.path), 1)
                self.assertTrue(stat.S_ISCHR(os.lstat(node).st_mode))

    def test_never_writes_over_the_log_file(self):
        before = open(self.path, "rb").read()
        self.assertOneLine(run("--csv", "-o", self.path, self.path), 1)
        self.assertOneLine(run("--svg", self.path, self.path), 1)
        self.assertEqual(open(self.path, "rb").read(), before)

    def test_a_log_cut_short_while_exported_is_named(self):
        # A new run empties the log while a CSV of it goes out: the export
        # fails, naming the log, not the output.
        with open(self.path, "wb") as f:
            f.write(b"".join(row((hms(9, 0, 0) + i) % 86400, i % 256) for i in range(60000)))
        p = subprocess.Popen([VIEW, "--csv", self.path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.assertTrue(p.stdout.readline().startswith(b"time,ch00"))
        os.truncate(self.path, 0)  # the rows past its first megabyte are not read yet
        p.stdout.read()
        err = p.stderr.read()
        self.assertEqual(p.wait(timeout=30), 1, err)
        self.assertEqual(err.decode(), "tivanview: %s: cut short while it was read (a new run?)\n"
                         % self.path)

    def test_the_chart_without_a_terminal_ends_with_1(self):
        self.assertOneLine(run(self.path, stdin=subprocess.DEVNULL), 1)
        # On a terminal that terminfo does not know.
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(VIEW, [VIEW, self.path], dict(os.environ, TERM="no-such-terminal"))
        out = b""
        while True:
            try:
                b = os.read(fd, 4096)
            except OSError:
                break
            if not b:
                break
            out += b
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1, out)
        self.assertIn(b"unknown terminal type TERM=no-such-terminal", out)

    def test_a_terminal_that_hangs_up_ends_the_chart(self):
        # SIGHUP ignored, as under nohup: the hang-up on its terminal alone
        # tells the viewer, which then ends as for SIGHUP instead of waiting
        # on a terminal that is gone.
        pid, fd = pty.fork()
        if pid == 0:
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            os.execve(VIEW, [VIEW, self.path], dict(os.environ, TERM="xterm"))
        out = b""
        deadline = time.monotonic() + 10
        while b"a.dta" not in out and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if ready:
                try:
                    out += os.read(fd, 65536)
                except OSError:
                    break
        self.assertIn(b"a.dta", out)
        os.close(fd)
        status = None
        deadline = time.monotonic() + 10
        while status is None and time.monotonic() < deadline:
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = st
            else:
                time.sleep(0.02)
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        self.assertIsNotNone(status, "still running after its terminal hung up")
        self.assertEqual(os.waitstatus_to_exitcode(status), 128 + signal.SIGHUP)

    def test_help_and_version(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"--svg OUT", r.stdout)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"^tivanview \(TIVAN\) \d+(\.\d+)*\n$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
