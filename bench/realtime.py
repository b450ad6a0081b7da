#!/usr/bin/env python3
"""Real-time load of kel_harvo: N channels paced by the clock over M station simulators
on 127.0.0.1, written into hourly segment files and SQLite (WAL mode, normal sync, as the
README recommends).

After a warm-up the logger's CPU time is measured over a window of --seconds: printed as
a percentage of one core, beside its memory (VmRSS at the window's end and the peak,
VmHWM). A reader polls the database every --poll seconds for each channel's stored end
and takes a sample as committed when its channel's end passed it: the latency from a
sample's time to its committed row is printed as percentiles over every sample of the
window (sample times in the window; rows committed until every channel passed the
window's end, or FLASH + 60 s after it). The poll rounds a commit's time to the middle
between two polls, so the percentiles are good to about half a poll interval; the latency
includes the time a record takes to fill (412 samples: 4.12 s at 100 sps), because the
simulator sends a record once its last sample is due, and the time by which the
simulator's stream lags the clock: it paces each stream from the record that holds the
time of the request, released as if that record began then (up to one record, half a
record on average).

Stations hold 60 channels (C00 ... C59) and are dealt to the servers in turn; every
server is a simulator process of its own and a connection (worker) of its own in the
logger. The simulators' CPU is printed as well, and the load average, since the figures
depend on what else runs on the machine.

Example: bench/realtime.py --channels 10000 --servers 10 --flash 60 --seconds 120
"""
import argparse
import math
import os
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

PER_STATION = 60
BIN = 0.01  # seconds per bin of the latency histogram


def parse_arguments():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(root, "build"),
                        help="build directory of an optimised build (default ./build)")
    parser.add_argument("--channels", type=int, default=300, help="channels (default 300)")
    parser.add_argument("--servers", type=int, default=5,
                        help="simulator servers, at most one per station (default 5)")
    parser.add_argument("--rate", type=int, default=100,
                        help="samples per second of every channel (default 100)")
    parser.add_argument("--flash", type=int, default=60,
                        help="FLASH of the logger, seconds (default 60)")
    parser.add_argument("--seconds", type=float, default=120,
                        help="length of the measured window (default 120)")
    parser.add_argument("--warmup", type=float, default=10,
                        help="seconds from the logger's start to the window (default 10)")
    parser.add_argument("--poll", type=float, default=0.2,
                        help="seconds between two polls of the database (default 0.2)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the work directory (printed) instead of removing it")
    return parser.parse_args()


def codes(count):
    return ",".join("C%02d" % i for i in range(count))


def stations_of(channels):
    """(station name, channel count) of every station."""
    out = []
    left = channels
    while left > 0:
        out.append(("BE%d" % len(out), min(left, PER_STATION)))
        left -= PER_STATION
    return out


def cpu_ticks(pid):
    """User plus system clock ticks of process pid (all its threads)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def memory_kib(pid):
    """(VmRSS, VmHWM) of process pid in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def start_simulator(sim, stations, rate, work, index):
    args = [sim, "--port", "0", "--realtime"]
    for name, count in stations:
        args += ["--station", "XX.%s:%s@%d" % (name, codes(count), rate)]
    err = open(os.path.join(work, "sim%d.err" % index), "w")
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err, text=True)
    ready, _, _ = select.select([process.stdout], [], [], 30)
    line = process.stdout.readline() if ready else ""
    if not line.startswith("PORT "):
        raise RuntimeError("simulator %d did not start (see %s)" % (index, err.name))
    return process, int(line.split()[1])


def write_settings(path, work, db, flash, groups):
    lines = ["[LOG]", "DIR=%s/LOG" % work, "LEVEL=ERROR", "[DATA]", "DIR=%s/DATA" % work,
             "[DATABASE]",
             "ODBC=Driver=SQLite3;Database=%s;JournalMode=WAL;SyncPragma=NORMAL" % db,
             "[SYSTEM]", "SERVER=127.0.0.1", "SRV_TYPE=seed", "TIMEOUT=30", "RECONNECT=1",
             "FLASH=%d" % flash, "SIZEMB=100", "MODE=silent", "GROUPS=%d" % len(groups)]
    for number, (name, count, port) in enumerate(groups, 1):
        lines += ["[GROUP%d]" % number, "STATION=%s" % name, "NETWORK=XX",
                  "CHAN=%s" % codes(count), "SERVER=127.0.0.1", "SRV_TYPE=seed",
                  "PORT=%d" % port]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def make_database(root, db, stations, rate):
    with open(os.path.join(root, "db", "sqlite", "schema.sql")) as f:
        schema = f.read()
    connection = sqlite3.connect(db)
    connection.executescript(schema)
    connection.executemany(
        "INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES (?, ?, ?, '??')",
        [(name, code, rate) for name, count in stations for code in codes(count).split(",")])
    connection.commit()
    connection.close()


class LatencyProbe:
    """Follows every channel's stored end and collects the latency of the samples whose
    time lies in [begin, end) as a histogram: a stretch of samples committed at one time
    spreads its latencies evenly over a range, kept as a difference array of bins."""

    def __init__(self, db, rate, begin, end):
        self.connection = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=5)
        self.rate = rate
        self.begin = begin
        self.end = end
        self.ends = {}
        self.steps = {}
        self.samples = 0.0
        self.previous_poll = None

    def poll(self):
        """Reads the stored ends; returns the earliest end over the channels seen."""
        asked = time.time()
        rows = self.connection.execute(
            "SELECT STA, CH, MIN(TBEGIN), MAX(TBEGIN + TQTY) FROM FILELIST "
            "GROUP BY STA, CH").fetchall()
        committed = asked if self.previous_poll is None else (self.previous_poll + asked) / 2
        self.previous_poll = asked
        for sta, ch, first, last in rows:
            before = self.ends.get((sta, ch), first)
            self.ends[(sta, ch)] = max(before, last)
            low, high = max(before, self.begin), min(last, self.end)
            if high <= low:
                continue
            self.samples += (high - low) * self.rate
            # Samples of [low, high) have latencies (committed - high, committed - low].
            first_bin = max(0, int((committed - high) / BIN))
            last_bin = max(first_bin + 1, int((committed - low) / BIN))
            self.steps[first_bin] = self.steps.get(first_bin, 0) + 1
            self.steps[last_bin] = self.steps.get(last_bin, 0) - 1
        return min(self.ends.values()) if self.ends else 0.0

    def percentiles(self, fractions):
        """The latency (seconds) below which each fraction of the collected samples lie."""
        if not self.steps:
            return [math.nan for _ in fractions]
        level = 0
        weights = []
        for index in range(max(self.steps) + 1):
            level += self.steps.get(index, 0)
            weights.append(level)
        total = sum(weights)
        out = []
        for fraction in fractions:
            running = 0
            for index, weight in enumerate(weights):
                running += weight
                if running >= fraction * total:
                    out.append((index + 0.5) * BIN)
                    break
        return out


def stop(process, wait=30):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(wait)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    options = parse_arguments()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    logger_program = os.path.join(options.build, "src", "kel_harvo")
    sim_program = os.path.join(options.build, "tools", "sim", "kel_harvo_sim")
    for program in (logger_program, sim_program):
        if not os.access(program, os.X_OK):
            sys.exit("bench/realtime.py: %s is missing (build first)" % program)
    stations = stations_of(options.channels)
    servers = max(1, min(options.servers, len(stations)))
    work = tempfile.mkdtemp(prefix="kel_realtime.")
    db = os.path.join(work, "kel.db")
    simulators = []
    logger = None
    try:
        make_database(root, db, stations, options.rate)
        groups = []
        for index in range(servers):
            mine = stations[index::servers]
            process, port = start_simulator(sim_program, mine, options.rate, work, index)
            simulators.append(process)
            groups += [(name, count, port) for name, count in mine]
        settings = os.path.join(work, "bench.ini")
        write_settings(settings, work, db, options.flash, groups)
        load_before = os.getloadavg()
        started = time.time()
        with open(os.path.join(work, "logger.out"), "w") as out:
            logger = subprocess.Popen(
                [logger_program, "--headless", "INI=" + settings, "TBEGIN=0"],
                stdout=out, stderr=subprocess.STDOUT)
        tick = os.sysconf("SC_CLK_TCK")
        window_begin = started + options.warmup
        window_end = window_begin + options.seconds
        probe = None
        while time.time() < window_begin:
            time.sleep(0.05)
        if logger.poll() is not None:
            sys.exit("bench/realtime.py: the logger ended early (see %s/logger.out)" % work)
        logger_before = cpu_ticks(logger.pid)
        sims_before = sum(cpu_ticks(p.pid) for p in simulators)
        probe = LatencyProbe(db, options.rate, window_begin, window_end)
        while time.time() < window_end:
            probe.poll()
            time.sleep(options.poll)
        logger_after = cpu_ticks(logger.pid)
        sims_after = sum(cpu_ticks(p.pid) for p in simulators)
        measured = time.time() - window_begin
        rss, hwm = memory_kib(logger.pid)
        slowest_age = window_end - probe.poll()
        # The window's last samples: wait for their rows.
        deadline = window_end + options.flash + 60
        while (len(probe.ends) < options.channels or probe.poll() < window_end) \
                and time.time() < deadline:
            time.sleep(options.poll)
        load_after = os.getloadavg()
        expected = options.channels * options.rate * options.seconds
        p50, p99 = probe.percentiles([0.50, 0.99])
        cpu = 100.0 * (logger_after - logger_before) / tick / measured
        sims_cpu = 100.0 * (sims_after - sims_before) / tick / measured
        print("realtime %d channels x %d sps over %d servers, FLASH=%d, %.0f s window "
              "(%d cores, load %.1f before, %.1f after):" %
              (options.channels, options.rate, servers, options.flash, options.seconds,
               os.cpu_count(), load_before[0], load_after[0]))
        print("  kel_harvo CPU %.1f %% of one core; RSS %.1f MiB, peak %.1f MiB" %
              (cpu, rss / 1024, hwm / 1024))
        print("  sample to committed row: p50 %.2f s, p99 %.2f s; %.1f %% of the window's "
              "samples committed; slowest channel %.1f s behind at the window's end" %
              (p50, p99, 100.0 * probe.samples / expected, slowest_age))
        print("  simulators CPU %.1f %% of one core" % sims_cpu)
    finally:
        if logger is not None:
            stop(logger)
        for process in simulators:
            stop(process, 5)
        if options.keep:
            print("work directory: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
