#!/usr/bin/env bash
# Backfill through a real SeedLink server: ringserver (built from the peers folder by
# scripts/peers) serves the same samples of one 100 sps channel as 512-byte Steim2
# records, miniSEED 2 to a SeedLink 3 group and miniSEED 3 to a SeedLink 4 group, and the
# logger stores them into SQLite (WAL, normal sync). Prints the time from the logger's
# start until every sample is stored, its CPU time, and the ratio of SeedLink 4 to 3.
# The server has read its archive before either run starts (that time is printed, untimed).
# Usage: bench/ringserver.sh [build-dir]   (an optimised build; default ./build)
# KEL_BACKFILL_SAMPLES: samples of the channel (20000000); KEL_RING_RUNS: runs of each (3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
logger=$build/src/kel_harvo
writer=$build/bench/kel_mseed_file
samples=${KEL_BACKFILL_SAMPLES:-20000000}
runs=${KEL_RING_RUNS:-3}
for program in "$logger" "$writer"; do
    [ -x "$program" ] || { echo "bench/ringserver.sh: $program is missing (build first)" >&2; exit 1; }
done
{ read -r ringserver && read -r _; } < <("$root/scripts/peers") ||
    { echo "bench/ringserver.sh: no ringserver (scripts/peers found no peers folder)" >&2; exit 1; }
work=$(mktemp -d /tmp/kel_ring.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${KEL_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

now_s() { date +%s.%N; }
rate=100
# Three days back, so that the whole backfill lies in the past.
first=$((($(date +%s) - 3 * 86400) * rate))
last_time=$(((first + samples) / rate))
mkdir -p "$work/ring" "$work/scan"
t0=$(now_s)
"$writer" "$work/scan/v2.mseed" 2 XX ABC HHZ "$rate" "$first" "$samples"
"$writer" "$work/scan/v3.mseed" 3 XX DEF HHZ "$rate" "$first" "$samples"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
bytes=$(($(stat -c %s "$work/scan/v2.mseed") + $(stat -c %s "$work/scan/v3.mseed")))
cat >"$work/ring.conf" <<CONF
RingDirectory $work/ring
SeedLinkPort $port
MaxPacketSize 512
MSeedScan $work/scan StateFile=$work/scan.state InitCurrentState=n
CONF
"$ringserver" -VOLATILE -Rs $((bytes * 3 + 10000000)) "$work/ring.conf" >"$work/ringserver.log" 2>&1 &
server_pid=$!
# Read whole once both stations' last minute is served.
python3 - "$port" "$last_time" <<'PY' || { echo "ringserver did not serve the archive:" >&2; cat "$work/ringserver.log" >&2; exit 1; }
import socket, sys, time
port, last = int(sys.argv[1]), int(sys.argv[2])
start = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(last - 60))
deadline = time.time() + 600
for station in ("XX_ABC", "XX_DEF"):
    while True:
        if time.time() > deadline:
            sys.exit(1)
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            for command in ("HELLO", "SLPROTO 4.0", "STATION " + station, "SELECT *_H_H_Z", "DATA ALL " + start, "END"):
                s.sendall(command.encode() + b"\r\n")
            got = b""
            s.settimeout(1)
            while b"SE" not in got or got.count(b"\r\n") > 0 and b"SE" not in got.split(b"\r\n")[-1]:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            s.close()
            if got.rfind(b"SE") > got.rfind(b"OK\r\n"):
                break
        except OSError:
            pass
        time.sleep(0.5)
PY
awk -v a="$t0" -v b="$(now_s)" -v n="$samples" -v m="$bytes" 'BEGIN {
    printf "archive of %d samples per channel (%.1f MB) written and read by ringserver in %.1f s, untimed\n", n, m / 1e6, b - a }'

# run NAME STATION SEEDLINK: prints the seconds until every sample is stored.
run() {
    local name=$1 station=$2 version=$3
    local dir=$work/$name
    rm -rf "$dir"
    mkdir -p "$dir"
    sqlite3 "$dir/kel.db" <"$root/db/sqlite/schema.sql"
    sqlite3 "$dir/kel.db" "INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('$station', 'HHZ', 100, '??');"
    cat >"$dir/bench.ini" <<INI
[LOG]
DIR=$dir/LOG
LEVEL=ERROR
[DATA]
DIR=$dir/DATA
[DATABASE]
ODBC=Driver=SQLite3;Database=$dir/kel.db;JournalMode=WAL;SyncPragma=NORMAL
[SYSTEM]
GROUPS=1
TIMEOUT=30
RECONNECT=1
FLASH=60
SIZEMB=2000
MODE=silent
[GROUP1]
STATION=$station
NETWORK=XX
CHAN=HHZ
SERVER=127.0.0.1
SRV_TYPE=seed
PORT=$port
SEEDLINK=$version
INI
    local started stored=0
    started=$(now_s)
    /usr/bin/time -f "%U %S %M" -o "$dir/time.txt" \
        "$logger" --headless "INI=$dir/bench.ini" "TBEGIN=$((first / rate))" >"$dir/logger.out" 2>&1 &
    local pid=$!
    while [ "${stored%.*}" -lt "$last_time" ] 2>/dev/null || [ -z "$stored" ]; do
        kill -0 "$pid" 2>/dev/null || { echo "the logger ended early:" >&2; cat "$dir/logger.out" >&2; exit 1; }
        sleep 0.02
        stored=$(sqlite3 -cmd ".timeout 5000" "$dir/kel.db" \
            "SELECT COALESCE(CAST(MAX(TBEGIN + TQTY) + 0.5 AS BIGINT), 0) FROM FILELIST;" 2>/dev/null || echo 0)
    done
    local done_at
    done_at=$(now_s)
    kill -TERM "$(pgrep -P "$pid" kel_harvo || echo "$pid")" 2>/dev/null || true
    wait "$pid" || true
    local user sys rss
    read -r user sys rss <"$dir/time.txt"
    awk -v n="$name" -v a="$started" -v b="$done_at" -v u="$user" -v y="$sys" -v m="$rss" -v s="$samples" 'BEGIN {
        printf "  %-28s %.3f s: %.0f samples/s; CPU %.2f s user + %.2f s sys; peak RSS %.1f MiB\n",
            n, b - a, s / (b - a), u, y, m / 1024 }' >&2
    awk -v a="$started" -v b="$done_at" 'BEGIN { printf "%.3f\n", b - a }'
}

v3=()
v4=()
for ((i = 1; i <= runs; i++)); do
    v3+=("$(run "seedlink3-mseed2-$i" ABC 3)")
    v4+=("$(run "seedlink4-mseed3-$i" DEF 4)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
m3=$(median "${v3[@]}")
m4=$(median "${v4[@]}")
awk -v a="$m3" -v b="$m4" -v n="$runs" 'BEGIN {
    printf "median of %d: SeedLink 3 with miniSEED 2 %.3f s, SeedLink 4 with miniSEED 3 %.3f s; ratio 4 / 3 = %.2f\n", n, a, b, b / a }'
