#!/usr/bin/env bash
# End-to-end throughput of kel_harvo against the station simulator on 127.0.0.1, into
# hourly segment files and a database (SQLite in WAL mode with normal sync, as the README
# recommends, and a PostgreSQL cluster of its own in a temporary directory):
#   backfill   20 million samples of one 100 sps Steim2 channel, then of 30 channels at
#              once (the same total), as fast as the logger takes them; each case first
#              runs the raw-record baseline (bench/raw_archiver.cpp: the same records from
#              a fresh simulator, appended undecoded to one file per channel) and prints
#              the logger's time relative to it; the same over xfer (difference-coded
#              packets of 512 samples, 32-bit and 16-bit words, SQLite, no baseline) and
#              over ISI (difference-coded packets of the same 412 samples as the Steim2
#              records, SQLite, no baseline);
#   realtime   300 channels at 100 sps paced by the clock, for KEL_REALTIME_SECONDS (60).
# Over SeedLink the simulator holds the records of the window in memory (--preload), as a
# real server does, so that both times measure the client: it builds them before it
# listens, outside either measured time (the time it took is printed).
# The raw-record baseline is a floor, not a real archiving client: one request, large
# reads, every record appended undecoded, and nothing else (no decoding, index, resume
# state, reconnects or checks of the stream). A widely used SeedLink archiving client
# took about 1.45 times its time against a real server (the baseline 0.69 times the
# client's), so "time / baseline" is that much stricter than a ratio to such a client.
# A backfill is done once the database holds every channel up to its last whole buffer;
# one database client that stays open asks for that every 3 ms.
# Prints records and samples per second, the logger's CPU time and peak memory.
# Usage: bench/backfill.sh [build-dir]   (an optimised build; default ./build)
# KEL_PERF=1 records a perf profile of each backfill run (perf.<case>.data in the work dir);
# KEL_SQLITE_OPTIONS replaces the SQLite connection options ("JournalMode=WAL;SyncPragma=NORMAL");
# KEL_PG_OPTIONS adds options to the PostgreSQL connection (none: the server's defaults);
# KEL_BENCH_DATABASES lists the databases to run ("sqlite postgresql"; PostgreSQL is skipped
# when its server programs are not installed); KEL_BENCH_CHANNELS the channel counts of the
# backfills ("1 30"); KEL_BENCH_PROTOCOLS the xfer and ISI backfills ("xfer32 xfer16 isi";
# empty: none of them); KEL_BENCH_REALTIME=0 skips the real-time case.
# KEL_BENCH_PREFILL=N enters N older FILELIST rows before each backfill, as a logger's index
# holds after months of work: one-minute rows of 2016 spread over 300 channels, the case's
# own channels among them and the rest on other stations (0: an empty index). The done-check
# then asks each channel's newest row instead of grouping the whole table. On PostgreSQL the
# prefilled table is vacuumed, as autovacuum has done to a table months old.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
logger=$build/src/kel_harvo
sim=$build/tools/sim/kel_harvo_sim
archiver=$build/bench/kel_raw_archiver
sqlite_options=${KEL_SQLITE_OPTIONS-JournalMode=WAL;SyncPragma=NORMAL}
databases=${KEL_BENCH_DATABASES:-sqlite postgresql}
channel_counts=${KEL_BENCH_CHANNELS:-1 30}
protocols=${KEL_BENCH_PROTOCOLS-xfer32 xfer16 isi}
pg_options=${KEL_PG_OPTIONS:-}
samples=${KEL_BACKFILL_SAMPLES:-20000000}
realtime_seconds=${KEL_REALTIME_SECONDS:-60}
prefill=${KEL_BENCH_PREFILL:-0}
for program in "$logger" "$sim" "$archiver"; do
    [ -x "$program" ] || { echo "bench/backfill.sh: $program is missing (build first)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/kel_bench.XXXXXX)
sim_pid=
logger_pid=
checker_pid=
pg_bin=
pg_port=
cleanup() {
    stop_checker
    [ -n "$logger_pid" ] && kill -KILL "$(logger_process "$logger_pid")" 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "$pg_port" ] && as_pg "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
    [ -n "${KEL_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/idle"
exec {idle}<>"$work/idle"

# Sets the variable named $1 to the time in nanoseconds, without starting a process.
now_ns() { printf -v "$1" '%s000' "${EPOCHREALTIME//[.,]/}"; }

# Runs a PostgreSQL program as the postgres user when we are root.
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

# Starts a PostgreSQL cluster of default settings in $work/pg on a free port (pg_port).
start_postgresql() {
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
    [ -x "$pg_bin/initdb" ] || { echo "PostgreSQL is not installed: its cases are skipped" >&2; return 1; }
    mkdir -p "$work/pg"
    [ "$(id -u)" = 0 ] && chown postgres "$work" "$work/pg"
    as_pg "$pg_bin/initdb" -D "$work/pg/data" -U kel -A trust -E UTF8 >"$work/pg/initdb.log" 2>&1
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    as_pg "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" \
        -o "-p $port -k $work/pg -c listen_addresses=127.0.0.1" -w start >/dev/null
    pg_port=$port
}

# Runs the SQL of stdin on the case's database: $1 the kind, $2 the case directory or name.
db_exec() {
    if [ "$1" = sqlite ]; then
        sqlite3 "$2/kel.db"
    else
        as_pg "$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U kel -d "$(basename "$2")" -v ON_ERROR_STOP=1 >/dev/null
    fi
}

# Channel codes of n channels: C00, C01, ...
codes() { local i out=; for ((i = 0; i < $1; i++)); do out+="${out:+,}$(printf 'C%02d' "$i")"; done; echo "$out"; }

# A station slot holds at most 64 channels: larger sets are spread over stations of 60.
readonly per_station=60

# Starts the database client of the done-check on the database of case $1 (kind $2): one
# process for the whole run, instead of one per question.
start_checker() {
    if [ "$2" = sqlite ]; then
        coproc checker { sqlite3 -cmd ".timeout 5000" "$1/kel.db" 2>/dev/null; }
    else
        coproc checker { as_pg "$pg_bin/psql" -qtA -h 127.0.0.1 -p "$pg_port" -U kel \
            -d "$(basename "$1")" 2>/dev/null; }
    fi
    checker_pid=$checker_PID
}

stop_checker() {
    [ -n "$checker_pid" ] || return 0
    eval "exec ${checker[1]}>&-"
    wait "$checker_pid" 2>/dev/null || true
    checker_pid=
}

# Sets stored to the earliest end of the stored data over the $1 channels (0 until every
# channel has a row), or to nothing when the query failed. The answer -1 marks the end of
# the reply, so that a failed query leaves no answer behind for the next one.
ask_stored_end() {
    if [ "$prefill" -gt 0 ]; then
        printf '%s\n' "$newest_rows_query" "SELECT -1;" >&"${checker[1]}"
    else
        printf '%s\n' "SELECT CASE WHEN COUNT(*) < $1 THEN 0 ELSE CAST(MIN(e) AS BIGINT) END FROM
          (SELECT MAX(TBEGIN + TQTY) AS e FROM FILELIST GROUP BY STA, CH) AS ends;" \
        "SELECT -1;" >&"${checker[1]}"
    fi
    stored=
    local line
    while read -t 30 -r line <&"${checker[0]}"; do
        [ "$line" = -1 ] && return 0
        stored=$line
    done
    stored=
}

# Sets newest_rows_query to the done-check of the channels of "NET.STA:C1,C2,..." arguments: the
# earliest end over the newest row (by load date) of each channel, through the channel index
# instead of a pass over every row of a filled table.
set_newest_rows_query() {
    local item station code parts=()
    for item in "$@"; do
        station=${item%%:*}
        for code in $(tr , ' ' <<<"${item#*:}"); do
            parts+=("SELECT (SELECT TBEGIN + TQTY FROM FILELIST WHERE STA='${station#*.}' AND CH='$code' ORDER BY LDDATE DESC LIMIT 1) AS e")
        done
    done
    local IFS=$'\n'
    newest_rows_query="SELECT CASE WHEN COUNT(e) < ${#parts[@]} THEN 0 ELSE CAST(MIN(e) AS BIGINT) END FROM ($(
        printf '%s\n' "${parts[@]}" | sed '2,$s/^/UNION ALL /')) AS ends;"
}

# Enters $prefill one-minute rows of 2016 into the database of case $2 (kind $1), spread
# over 300 channels: the case's channels BE<st>.C<nn> first, then stations PF<k>.
prefill_rows() {
    [ "$prefill" -gt 0 ] || return 0
    local own=$3 t0
    now_ns t0
    # Row i: channel i % 300, minute i / 300 of 2016; a file per channel and hour.
    local sta="CASE WHEN i % 300 < $own THEN 'BE' || ((i % 300) / $per_station) ELSE 'PF' || ((i % 300) / $per_station) END"
    local ch="'C' || substr('0' || ((i % 300) % $per_station), -2, 2)"
    local minute="(i / 300)"
    if [ "$1" = sqlite ]; then
        db_exec sqlite "$2" <<SQL
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $prefill)
INSERT INTO FILELIST (STA, TBEGIN, TQTY, SPS, GAIN, CPATH, DATATYPE, CH, CREATER, LDDATE, FOFF, CALIB, CALPER, TEND, LCODE)
SELECT $sta, 1451606400 + 60 * $minute, 60, 100, 1,
       'OLD/' || ($sta) || '/' || ($ch) || '/' || ($minute / 60) || '.seg', 3, $ch, 'KEL_Harvo',
       strftime('%Y-%m-%d %H:%M:%f', 1451606400 + 60 * $minute + 61, 'unixepoch'), 512, 1, 1,
       1451606400 + 60 * $minute + 60, '??'
FROM n;
SQL
    else
        local pg_ch="'C' || lpad(((i % 300) % $per_station)::text, 2, '0')"
        db_exec postgresql "$2" <<SQL
INSERT INTO FILELIST (STA, TBEGIN, TQTY, SPS, GAIN, CPATH, DATATYPE, CH, CREATER, LDDATE, FOFF, CALIB, CALPER, TEND, LCODE)
SELECT $sta, 1451606400 + 60 * $minute, 60, 100, 1,
       'OLD/' || ($sta) || '/' || ($pg_ch) || '/' || ($minute / 60) || '.seg', 3, $pg_ch, 'KEL_Harvo',
       to_timestamp(1451606400 + 60 * $minute + 61) AT TIME ZONE 'UTC', 512, 1, 1,
       1451606400 + 60 * $minute + 60, '??'
FROM generate_series(0, $prefill - 1) AS n(i);
VACUUM ANALYZE FILELIST;
SQL
    fi
    local t1
    now_ns t1
    awk -v n="$prefill" -v a="$t0" -v b="$t1" 'BEGIN { printf "  (FILELIST prefilled with %d rows in %.1f s, untimed)\n", n, (b - a) / 1e9 }'
}

# The kel_harvo process under the wrapper process $1 (time, perf).
logger_process() {
    local pid=$1
    while [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != kel_harvo ]; do
        pid=$(pgrep -P "$pid" | head -1)
    done
    echo "$pid"
}

# Starts the simulator with the arguments given (sim_pid); sets port. A preloading
# simulator prints its port once its records are built.
start_sim() {
    : >"$dir/sim.out"
    "$sim" --port 0 "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
    sim_pid=$!
    port=
    for _ in $(seq 1200); do
        port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$dir/sim.out")
        [ -n "$port" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$port" ] || { echo "the simulator did not start:" >&2; cat "$dir/sim.err" >&2; exit 1; }
    local preloaded
    preloaded=$(sed -n 's/^kel_harvo_sim: preloaded \(.*\)$/\1/p' "$dir/sim.err")
    [ -z "$preloaded" ] || echo "  (simulator preloaded $preloaded, untimed)"
}

stop_sim() {
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
}

# run_case NAME CHANNELS PER_CHANNEL_SAMPLES MODE(backfill|realtime) DATABASE(sqlite|postgresql)
#          [PROTOCOL(seed|xfer32|xfer16|isi)]
run_case() {
    local name=$1 channels=$2 per=$3 mode=$4 database=$5 protocol=${6:-seed}
    # Samples per record or packet, and per buffer written during a backfill.
    local record=412 flush=16068 srv_type=seed
    local proto_args=()
    if [ "$protocol" = isi ]; then
        srv_type=isi
        proto_args=(--protocol isi)
    elif [ "$protocol" != seed ]; then
        record=512 flush=15872 srv_type=xfer
        proto_args=(--protocol xfer)
    fi
    local dir=$work/$name
    mkdir -p "$dir"
    local odbc
    if [ "$database" = sqlite ]; then
        db_exec sqlite "$dir" <"$root/db/sqlite/schema.sql"
        odbc="Driver=SQLite3;Database=$dir/kel.db${sqlite_options:+;$sqlite_options}"
    else
        as_pg "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U kel "$name"
        db_exec postgresql "$dir" <"$root/db/postgresql/schema.sql"
        odbc="Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$pg_port;Database=$name;UID=kel${pg_options:+;$pg_options}"
    fi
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
    } | db_exec "$database" "$dir"
    prefill_rows "$database" "$dir" "$channels"

    local rate=100 from end sim_args=()
    if [ "$mode" = backfill ]; then
        # Whole records from an hour boundary of 2017.
        from=1501160400
        end=$((from + per / rate))
        [ "$protocol" = seed ] && sim_args+=(--backfill-from "$from" --preload)
    else
        from=$(date +%s)
        end=$((from + 100000))
        sim_args+=(--realtime)
    fi
    local st stations_list=()
    for ((st = 0; st < stations; st++)); do
        sim_args+=(--station "XX.BE$st:$(codes "$station_channels")@$rate")
        stations_list+=("XX.BE$st:$(codes "$station_channels")")
    done
    set_newest_rows_query "${stations_list[@]}"
    [ "$protocol" = xfer16 ] && proto_args+=(--xfer-short "$(codes "$station_channels")")
    # Done when the rows of every channel passed the last whole buffer (16068 samples =
    # 39 records, or 15872 = 31 xfer packets, are written at a time during a backfill,
    # each once the record after it came): the data are stored then. Record k holds
    # samples k * record ... since 1970; the first one sent holds the start, the last one
    # starts before the end. The target lies a second before that buffer's end, below
    # the rounding of the stored end.
    local first_record=$((from * rate / record))
    local sent_records=$(((end * rate + record - 1) / record - first_record))
    local whole_buffers=$(((sent_records - 1) / (flush / record)))
    local target=$(((first_record * record + whole_buffers * flush) / rate - 1))
    local written=$((whole_buffers * flush * channels))
    local records=$((written / record))
    local port baseline=
    if [ "$mode" = backfill ] && [ "$protocol" = seed ]; then
        # The raw-record baseline takes the same records from a simulator of its own.
        mkdir -p "$dir/RAW"
        start_sim --end "$end" "${sim_args[@]}"
        local t0 t1
        now_ns t0
        /usr/bin/time -f "%U %S" -o "$dir/raw-time.txt" \
            "$archiver" "$port" "$dir/RAW" "$records" "$from" "${stations_list[@]}"
        now_ns t1
        baseline=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
        stop_sim
        local raw_user raw_sys
        read -r raw_user raw_sys <"$dir/raw-time.txt"
        awk -v n="raw-record baseline" -v r="$records" -v e="$baseline" -v u="$raw_user" \
            -v y="$raw_sys" 'BEGIN {
            printf "  %-20s %9d records in %7.3f s: %8.0f records/s; CPU %.2f s user + %.2f s sys\n",
                n, r, e, r / e, u, y }'
    fi
    start_sim --end "$end" "${proto_args[@]}" "${sim_args[@]}"
    cat >"$dir/bench.ini" <<INI
[LOG]
DIR=$dir/LOG
LEVEL=ERROR
[DATA]
DIR=$dir/DATA
[DATABASE]
ODBC=$odbc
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
    [ "$mode" = backfill ] && start_checker "$dir" "$database"
    local started
    now_ns started
    "${wrap[@]}" "$logger" --headless "INI=$dir/bench.ini" "TBEGIN=$tbegin" >"$dir/logger.out" 2>&1 &
    logger_pid=$!

    local done_at elapsed
    if [ "$mode" = backfill ]; then
        # A query that fails (the database busy) or answers no number counts as not done.
        local stored=
        while ask_stored_end "$channels"; ! [[ "$stored" =~ ^[0-9]+$ && "$stored" -ge "$target" ]]; do
            kill -0 "$logger_pid" 2>/dev/null || { echo "logger ended early" >&2; cat "$dir/logger.out" >&2; exit 1; }
            kill -0 "$checker_pid" 2>/dev/null || { echo "the database client of the done-check ended" >&2; exit 1; }
            # 3 ms without a process: a read of the idle pipe, which never has data.
            read -r -t 0.003 -u "$idle" _ || true
        done
        now_ns done_at
        stop_checker
        elapsed=$(awk -v a="$started" -v b="$done_at" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
        kill -TERM "$(logger_process "$logger_pid")"
        wait "$logger_pid" || true
        logger_pid=
        read -r wall user sys rss <"$dir/time.txt"
        awk -v n="$name" -v r="$records" -v s="$written" -v e="$elapsed" -v u="$user" \
            -v y="$sys" -v m="$rss" -v b="$baseline" 'BEGIN {
                printf "  %-20s %9d records %11d samples in %7.3f s: %8.0f records/s %10.0f samples/s; CPU %.2f s user + %.2f s sys; peak RSS %.1f MiB",
                    "kel_harvo", r, s, e, r / e, s / e, u, y, m / 1024
                if (b != "") printf "; time / baseline %.2f", e / b
                printf "\n" }'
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
    stop_sim
}

echo "kel_harvo backfill benchmark ($(nproc) cores, build $build)"
for database in $databases; do
    if [ "$database" = postgresql ] && [ -z "$pg_port" ]; then
        start_postgresql || continue
    fi
    for channels in $channel_counts; do
        echo "backfill-${channels}x100sps-$database"
        run_case "backfill${channels}_$database" "$channels" $((samples / channels)) backfill "$database"
    done
done
for protocol in $protocols; do
    for channels in $channel_counts; do
        echo "backfill-${channels}x100sps-$protocol-sqlite"
        run_case "$protocol${channels}_sqlite" "$channels" $((samples / channels)) backfill sqlite "$protocol"
    done
done
[ "${KEL_BENCH_REALTIME:-1}" = 0 ] || run_case realtime-300x100sps 300 0 realtime sqlite
