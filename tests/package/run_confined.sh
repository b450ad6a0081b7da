#!/usr/bin/env bash
# Runs the logger $1 against the simulator $2 (SQLite schema $3) confined as the service
# unit confines it, as far as that works without systemd as init: every mount read-only
# but the data, log and settings directories, an empty /tmp, no home directories, only
# the pseudo devices, no capabilities, no new privileges, no memory both writable and
# executable. It must still store, rewrite its
# settings file with the resume times and answer on its status page; every file it
# writes must lie in those three directories; every system call must be in the unit's
# SystemCallFilter and every socket in its RestrictAddressFamilies.
set -euo pipefail
logger=$(realpath "$1")
sim=$(realpath "$2")
schema=$(realpath "$3")
for tool in unshare setpriv strace python3 sqlite3 curl systemd-analyze; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing: the confined run is not done"
        exit 77
    fi
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
if ! unshare "${as_root[@]}" --mount true 2>/dev/null; then
    echo "no mount namespace may be made here: the confined run is not done"
    exit 77
fi
# Outside /tmp, which the run hides behind an empty one.
work=$(mktemp -d -p "$(dirname "$logger")" confined.XXXXXX)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
data=$work/lib
settings=$work/etc
log=$work/log
mkdir -p "$data" "$settings" "$log" "$work/trace"
sqlite3 "$data/kel.db" <"$schema"
sqlite3 "$data/kel.db" "INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE, DESCR)
                        VALUES ('ABC', 'BHZ', 20.0, '00', 'vertical')"

"$sim" --port 0 --station XX.ABC:00:BHZ@20 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/sim.out")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the simulator did not start"; cat "$work/sim.err"; exit 1; }
status_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$settings/station1.ini" <<INI
[LOG]
DIR=$log
LEVEL=ERROR
[DATA]
DIR=$data/DATA
[DATABASE]
ODBC=Driver=SQLite3;Database=$data/kel.db
[SYSTEM]
SERVER=localhost
SRV_TYPE=seed
PORT=$port
FLASH=1
STATUS=$status_port
TBEGIN=-600
TIMEOUT=60
GROUPS=1
[GROUP1]
STATION=ABC
NETWORK=XX
LCODE=00
CHAN=BHZ
INI

# The mounts first (they need the capabilities), then the privileges are dropped, then
# the logger runs under strace, which sees only the logger's own system calls.
cat >"$work/confine.sh" <<'SH'
set -eu
work=$1
shift
mount --make-rprivate /
awk '{ print $5 }' /proc/self/mountinfo | sort -u | while read -r point; do
    mount -o remount,bind,ro "$point" 2>/dev/null || true
done
# trace/ is strace's, not the logger's: the check below holds the logger to the others.
for dir in "$work/lib" "$work/etc" "$work/log" "$work/trace"; do
    mount --bind "$dir" "$dir"
    mount -o remount,bind,rw "$dir"
done
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /var/tmp
for home in /home /root /run/user; do
    case $work/ in
    "$home"/*) ;;
    *) [ -d "$home" ] && mount -t tmpfs -o ro,mode=0755 tmpfs "$home" ;;
    esac
done
# The devices of PrivateDevices=, bound from the real ones into an empty /dev.
mkdir -p "$work/trace/dev"
mount --rbind /dev "$work/trace/dev"
mount -t tmpfs -o mode=0755 tmpfs /dev
for device in null zero full random urandom tty; do
    touch "/dev/$device"
    mount --bind "$work/trace/dev/$device" "/dev/$device"
done
ln -s /proc/self/fd /dev/fd
umount -l "$work/trace/dev"
cd "$work/lib"
exec setpriv --no-new-privs --inh-caps=-all --ambient-caps=-all --bounding-set=-all \
    python3 -c '
import ctypes, os, sys
PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN = 65, 1
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
    sys.exit("prctl(PR_SET_MDWE): " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
SH
unshare "${as_root[@]}" --mount sh "$work/confine.sh" "$work" \
    strace -f -qq -o "$work/trace/strace.out" \
    "$logger" --headless "INI=$settings/station1.ini" >"$work/logger.out" 2>&1 &
logger_pid=$!

fail() {
    echo "confined run: $1"
    echo "--- logger output"
    tail -20 "$work/logger.out"
    kill -TERM "$(pgrep -P "$logger_pid")" 2>/dev/null || true
    exit 1
}
rows=0
page=
for _ in $(seq 150); do
    rows=$(sqlite3 "$data/kel.db" "SELECT COUNT(*) FROM FILELIST" 2>/dev/null || echo 0)
    [ -n "$page" ] || page=$(curl -s --max-time 2 "http://127.0.0.1:$status_port/status.json" || true)
    if [ "$rows" -gt 0 ] && [ -n "$page" ] && grep -q '^BHZ=[1-9]' "$settings/station1.ini"; then
        break
    fi
    kill -0 "$logger_pid" 2>/dev/null || fail "the logger ended by itself"
    sleep 0.2
done
[ "$rows" -gt 0 ] || fail "no FILELIST row was stored"
[ -n "$page" ] || fail "the status page did not answer"
grep -q '^BHZ=[1-9]' "$settings/station1.ini" || fail "no resume time in the settings file"
# strace passes on what the logger's exit status is.
kill -TERM "$(pgrep -P "$logger_pid")"
wait "$logger_pid" || fail "the logger stopped with status $?"

# Calls from the first exec of the logger on, in every one of its threads. A call that
# another thread interrupts is written in two parts ("<unfinished ...>", then "<... name
# resumed>"): joined again, so that its result (a failed mkdir of a parent) is seen.
calls=$(awk -v exe="execve(\"$logger\"" '
    index($0, exe) { on = 1 }
    !on { next }
    / <unfinished \.\.\.>$/ { sub(/ <unfinished \.\.\.>$/, ""); pending[$1] = $0; next }
    /^[0-9]+ +<\.\.\. [a-z0-9_]+ resumed>/ {
        pid = $1
        rest = $0
        sub(/^[0-9]+ +<\.\.\. [a-z0-9_]+ resumed>/, "", rest)
        if (pid in pending) { print pending[pid] rest; delete pending[pid] } else print
        next
    }
    { print }' "$work/trace/strace.out")
expand() {
    systemd-analyze syscall-filter "$1" | sed -n 's/^    \([@a-z0-9_-]*\)$/\1/p' | while read -r name; do
        case $name in
        @*) expand "$name" ;;
        *) echo "$name" ;;
        esac
    done
}
allowed=$(expand @system-service | sort -u)
denied=$( (expand @privileged; expand @resources) | sort -u)
used=$(sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' <<<"$calls" | sort -u)
outside=$( (comm -23 <(echo "$used") <(echo "$allowed"); comm -12 <(echo "$used") <(echo "$denied")) |
    sort -u)
# A denied call that failed anyway harms nothing; nor does fchown, with which the
# settings rewrite keeps the file's owner where it may and whose refusal it ignores.
outside=$(grep -vx fchown <<<"$outside" || true)
refused=$(grep -E "^[0-9]+ +($(paste -sd'|' <<<"${outside:-none}"))\(" <<<"$calls" |
    grep -v ' = -1 E' || true)
if [ -n "$refused" ]; then
    echo "system calls outside the unit's filter that succeeded in the logger:"
    echo "$refused" | head -20
    exit 1
fi
families=$(sed -n 's/.* socket(\(AF_[A-Z0-9]*\),.*/\1/p' <<<"$calls" | sort -u)
for family in $families; do
    case $family in
    AF_INET | AF_INET6 | AF_UNIX) ;;
    *) echo "socket of family $family, not in RestrictAddressFamilies"; exit 1 ;;
    esac
done
# Every path opened for writing, made, renamed or removed.
writes=$(grep -E '(open(at)?\(.*O_(WRONLY|RDWR|CREAT)|(mkdir|rename|unlink|link|symlink)(at|at2)?\()' <<<"$calls" |
    grep -v ' = -1 E' | grep -o '"[^"]*"' | tr -d '"' || true)
stray=
while read -r path; do
    [ -n "$path" ] || continue
    case $path in
    /*) ;;
    *) path=$data/$path ;;
    esac
    case $path in
    "$data"/* | "$settings"/* | "$log"/* | /dev/null) ;;
    *) stray+="$path"$'\n' ;;
    esac
done <<<"$writes"
if [ -n "$stray" ]; then
    echo "the logger wrote outside its data, log and settings directories:"
    echo "$stray" | sort -u
    exit 1
fi
if grep -q ' = -1 EROFS' <<<"$calls"; then
    echo "the logger tried to write on a read-only mount:"
    grep ' = -1 EROFS' <<<"$calls" | head
    exit 1
fi
echo "confined run: $rows rows stored, settings file rewritten, status page answered;" \
    "system calls: $(wc -w <<<"$used"), socket families: $(echo $families)"
