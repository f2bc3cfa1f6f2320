#!/usr/bin/python3
"""tunelink serve under load, against its targets:

  page load        every request of the page (document, scripts, style, chart library,
                   session, history, readings, items, cores) on one connection: < 50 ms
  /metrics         one scrape: < 20 ms
  sampling         serve idle at --interval 1: < 2 % of one core
  50 requests/s    for a minute (sensors, metrics, items, history, power in turn): resident
                   memory flat (the last sample within 2 MiB of the one after warm-up)

  bench/serve_bench.py [--build build/default] [--seconds 60]

Prints one line per measure with its target and exits 1 when one is missed."""
import argparse
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "tools"))

PAGE = ["/", "/style.css", "/chart.min.js", "/charts.js", "/app.js", "/api/session",
        "/api/history", "/api/sensors", "/api/items", "/api/cores"]
MIXED = ["/api/sensors", "/metrics", "/api/items", "/api/history?series=CPU", "/api/power"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed_requests(serve, paths, connection):
    started = time.perf_counter()
    for path in paths:
        connection.request("GET", path, headers={**serve.auth(), "Host": serve.authority})
        response = connection.getresponse()
        response.read()
        if response.status != 200:
            raise RuntimeError(f"{path}: {response.status}")
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    os.environ.setdefault("TUNELINK_TOOL", os.path.join(args.build, "w32", "tunelink"))
    os.environ.setdefault("BOARDSIM_TOOL", os.path.join(args.build, "w32", "boardsim"))
    from serve_support import Serve, make_board_state  # noqa: E402

    missed = []

    def report(name, value, unit, target, ok):
        print(f"{name:<28} {value:>10.2f} {unit:<4} (target {target}){'' if ok else '  MISSED'}")
        if not ok:
            missed.append(name)

    state = make_board_state()
    try:
        with Serve(state, interval="1") as serve:
            connection = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=10)
            timed_requests(serve, PAGE, connection)  # warm
            page = [timed_requests(serve, PAGE, connection) * 1000 for _ in range(30)]
            report("page load (median)", statistics.median(page), "ms", "< 50 ms",
                   statistics.median(page) < 50)
            metrics = [timed_requests(serve, ["/metrics"], connection) * 1000 for _ in range(100)]
            report("/metrics (median)", statistics.median(metrics), "ms", "< 20 ms",
                   statistics.median(metrics) < 20)
            connection.close()

            pid = serve.process.pid
            idle = 20
            cpu, wall = cpu_seconds(pid), time.monotonic()
            time.sleep(idle)
            share = (cpu_seconds(pid) - cpu) / (time.monotonic() - wall) * 100
            report("sampling at 1 s (idle)", share, "%", "< 2 % of one core", share < 2)

            connection = http.client.HTTPConnection("127.0.0.1", serve.port, timeout=10)
            period = 1 / 50
            start = time.monotonic()
            resident, sent, slow = [], 0, 0
            next_at = start
            while time.monotonic() - start < args.seconds:
                timed_requests(serve, [MIXED[sent % len(MIXED)]], connection)
                sent += 1
                next_at += period
                delay = next_at - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                else:
                    slow += 1
                if sent % 250 == 0:
                    resident.append(resident_kib(pid))
            connection.close()
            elapsed = time.monotonic() - start
            report("requests per second held", sent / elapsed, "/s", ">= 49/s", sent / elapsed >= 49)
            warm = resident[1] if len(resident) > 1 else resident[0]
            growth = (resident[-1] - warm) / 1024
            print("resident memory (MiB) every 5 s: " + " ".join(f"{r / 1024:.1f}" for r in resident))
            report("resident growth after warm-up", growth, "MiB", "< 2 MiB", growth < 2)
    finally:
        shutil.rmtree(state, ignore_errors=True)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
