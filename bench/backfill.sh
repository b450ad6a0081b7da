#!/usr/bin/env bash
# End-to-end throughput of kel_harvo against the station simulator on 127.0.0.1, into
# hourly segment files and an SQLite database:
#   backfill   20 million samples of one 100 sps Steim2 channel, then of 30 channels at
#              once (the same total), as fast as the logger takes them; the same over xfer
#              (difference-coded packets of 512 samples, 32-bit and 16-bit words);
#   realtime   300 channels at 100 sps paced by the clock, for KEL_REALTIME_SECONDS (60).
# Prints records and samples per second, the logger's CPU time and peak memory.
# Usage: bench/backfill.sh [build-dir]   (an optimised build; default ./build)
# KEL_PERF=1 records a perf profile of each backfill run (perf.<case>.data in the work dir);
# KEL_SQLITE_OPTIONS adds options to the SQLite connection, e.g. "SyncPragma=NORMAL;JournalMode=WAL".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
logger=$build/src/kel_harvo
sim=$build/tools/sim/kel_harvo_sim
samples=${KEL_BACKFILL_SAMPLES:-20000000}
realtime_seconds=${KEL_REALTIME_SECONDS:-60}
for program in "$logger" "$sim"; do
    [ -x "$program" ] || { echo "bench/backfill.sh: $program is missing (build first)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/kel_bench.XXXXXX)
sim_pid=
logger_pid=
cleanup() {
    [ -n "$logger_pid" ] && kill -KILL "$(logger_process "$logger_pid")" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${KEL_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

# Channel codes of n channels: C00, C01, ...
codes() { local i out=; for ((i = 0; i < $1; i++)); do out+="${out:+,}$(printf 'C%02d' "$i")"; done; echo "$out"; }

# A station slot holds at most 64 channels: larger sets are spread over stations of 60.
readonly per_station=60

# The smallest resume time stored for a channel in the settings file $1.
min_resume() {
    awk -F= 'tolower($1) ~ /^c[0-9]+$/ { if (min == "" || $2 + 0 < min) min = $2 + 0 } END { print min + 0 }' "$1"
}

# The kel_harvo process under the wrapper process $1 (time, perf).
logger_process() {
    local pid=$1
    while [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != kel_harvo ]; do
        pid=$(pgrep -P "$pid" | head -1)
    done
    echo "$pid"
}

# run_case NAME CHANNELS PER_CHANNEL_SAMPLES MODE(backfill|realtime) [PROTOCOL(seed|xfer32|xfer16)]
run_case() {
    local name=$1 channels=$2 per=$3 mode=$4 protocol=${5:-seed}
    # Samples per record or packet, and per buffer written during a backfill.
    local record=412 flush=16068 srv_type=seed
    local proto_args=()
    if [ "$protocol" != seed ]; then
        record=512 flush=15872 srv_type=xfer
        proto_args=(--protocol xfer)
    fi
    local dir=$work/$name
    mkdir -p "$dir"
    sqlite3 "$dir/kel.db" <"$root/db/sqlite/schema.sql"
    local stations=$(((channels + per_station - 1) / per_station))
    local station_channels=$((channels < per_station ? channels : per_station))
    {
        echo "BEGIN;"
        local st code
        for ((st = 0; st < stations; st++)); do
            for code in $(codes "$station_channels" | tr , ' '); do
                echo "INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('BE$st', '$code', 100, '??');"
            done
        done
        echo "COMMIT;"
    } | sqlite3 "$dir/kel.db"

    local rate=100 from end sim_args=()
    if [ "$mode" = backfill ]; then
        # Whole records from an hour boundary of 2017.
        from=1501160400
        end=$((from + per / rate))
    else
        from=$(date +%s)
        end=$((from + 100000))
        sim_args+=(--realtime)
    fi
    local st
    for ((st = 0; st < stations; st++)); do
        sim_args+=(--station "XX.BE$st:$(codes "$station_channels")@$rate")
    done
    [ "$protocol" = xfer16 ] && proto_args+=(--xfer-short "$(codes "$station_channels")")
    "$sim" --port 0 --end "$end" "${proto_args[@]}" "${sim_args[@]}" \
        >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    local port=
    for _ in $(seq 200); do
        port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$dir/sim.out")
        [ -n "$port" ] && break
        sleep 0.05
    done
    cat >"$dir/bench.ini" <<INI
[LOG]
DIR=$dir/LOG
LEVEL=ERROR
[DATA]
DIR=$dir/DATA
[DATABASE]
ODBC=Driver=SQLite3;Database=$dir/kel.db${KEL_SQLITE_OPTIONS:+;$KEL_SQLITE_OPTIONS}
[SYSTEM]
SERVER=127.0.0.1
SRV_TYPE=$srv_type
PORT=$port
TIMEOUT=30
RECONNECT=1
FLASH=60
SIZEMB=2000
MODE=silent
GROUPS=$stations
$(for ((st = 0; st < stations; st++)); do
    printf '[GROUP%d]\nSTATION=BE%d\nNETWORK=XX\nCHAN=%s\n' $((st + 1)) "$st" "$(codes "$station_channels")"
done)
INI
    local tbegin=$from
    [ "$mode" = realtime ] && tbegin=0
    local wrap=(/usr/bin/time -f "%e %U %S %M" -o "$dir/time.txt")
    if [ -n "${KEL_PERF:-}" ] && [ "$mode" = backfill ]; then
        wrap+=(perf record -g -o "$work/perf.$name.data" --)
    fi
    local started
    started=$(now_ns)
    "${wrap[@]}" "$logger" --headless "INI=$dir/bench.ini" "TBEGIN=$tbegin" >"$dir/logger.out" 2>&1 &
    logger_pid=$!

    local done_at elapsed
    if [ "$mode" = backfill ]; then
        # Done when every channel's stored resume time passed the last whole buffer
        # (16068 samples = 39 records, or 15872 = 31 xfer packets, at a time).
        local target=$((end - 2 * flush / rate))
        while [ "$(min_resume "$dir/bench.ini")" -lt "$target" ]; do
            kill -0 "$logger_pid" 2>/dev/null || { echo "logger ended early" >&2; cat "$dir/logger.out" >&2; exit 1; }
            sleep 0.02
        done
        done_at=$(now_ns)
        elapsed=$(awk -v a="$started" -v b="$done_at" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
        local written=$(((target - from) * rate * channels))
        local records=$((written / record))
        kill -TERM "$(logger_process "$logger_pid")"
        wait "$logger_pid" || true
        logger_pid=
        read -r wall user sys rss <"$dir/time.txt"
        awk -v n="$name" -v r="$records" -v s="$written" -v e="$elapsed" -v u="$user" \
            -v y="$sys" -v m="$rss" 'BEGIN {
                printf "%-22s %9d records %11d samples in %7.3f s: %8.0f records/s %10.0f samples/s; CPU %.2f s user + %.2f s sys; peak RSS %.1f MiB\n",
                    n, r, s, e, r / e, s / e, u, y, m / 1024 }'
    else
        # Let the channels reach the clock, then measure a window of CPU time.
        sleep 10
        local pid
        pid=$(logger_process "$logger_pid")
        local tick before after
        tick=$(getconf CLK_TCK)
        before=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
        sleep "$realtime_seconds"
        after=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
        local hwm
        hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
        local rows
        rows=$(sqlite3 "$dir/kel.db" "SELECT COUNT(*) FROM FILELIST")
        kill -TERM "$pid"
        wait "$logger_pid" || true
        logger_pid=
        awk -v n="$name" -v c="$channels" -v t="$((after - before))" -v k="$tick" \
            -v w="$realtime_seconds" -v m="$hwm" -v rows="$rows" 'BEGIN {
                printf "%-22s %d channels at 100 sps (%.0f records/s): CPU %.1f %% of one core over %d s; peak RSS %.1f MiB; %d FILELIST rows\n",
                    n, c, c * 100 / 412, 100 * t / k / w, w, m / 1024, rows }'
    fi
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
}

echo "kel_harvo backfill benchmark ($(nproc) cores, build $build)"
run_case backfill-1x100sps 1 "$samples" backfill
run_case backfill-30x100sps 30 $((samples / 30)) backfill
run_case xfer32-1x100sps 1 "$samples" backfill xfer32
run_case xfer32-30x100sps 30 $((samples / 30)) backfill xfer32
run_case xfer16-1x100sps 1 "$samples" backfill xfer16
run_case xfer16-30x100sps 30 $((samples / 30)) backfill xfer16
run_case realtime-300x100sps 300 0 realtime
