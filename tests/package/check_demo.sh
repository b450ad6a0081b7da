#!/usr/bin/env bash
# Runs scripts/demo against the build tree $1 and interrupts it while a summary is
# printed, twice (the second run resumes): once with Ctrl-C on a terminal, once with
# SIGINT to the process group of a demo started in the background, where a
# non-interactive shell starts it with SIGINT ignored. Each run must stop both programs
# with the closing summary and status 0, the logger with its stop line.
#
# A sqlite3 in front of the real one takes a second and ends normally at SIGINT, as
# sqlite3 does, so that the interrupt lands while one runs.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/sqlite3" <<SHIM
#!/usr/bin/env bash
trap 'exit 0' INT
sleep 1 &
wait \$!
exec $(command -v sqlite3) "\$@"
SHIM
chmod +x "$work/bin/sqlite3"
export PATH=$work/bin:$PATH KEL_DEMO_DIR=$work/run KEL_BUILD_DIR=$build

# Waits up to 60 s for text in file.
await() {
    for _ in $(seq 600); do
        grep -q "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}

for way in terminal group; do
    out=$work/demo-$way.out
    : >"$out"
    if [ "$way" = terminal ]; then
        # The feeder keeps the terminal's input open until the demo ends. script runs the
        # command through $SHELL (or sh): exec makes the demo the terminal's only
        # foreground process, as from an interactive shell, whatever that shell does
        # with an interrupt it saw while waiting.
        (
            await "$out" 'FILELIST ==' || true
            printf '\003'
            await "$out" 'Stopped\.\|ended by itself' || true
        ) | timeout 180 script -qefc "exec $(printf '%q' "$root/scripts/demo")" "$out" >/dev/null 2>&1 &
        demo=$!
    else
        # Not under timeout, which would hand the demo a default SIGINT.
        setsid "$root/scripts/demo" >"$out" 2>&1 &
        demo=$!
        await "$out" 'FILELIST ==' || true
        kill -INT -- "-$demo" 2>/dev/null || true
    fi
    set +e
    wait "$demo"
    status=$?
    set -e
    if [ "$status" -ne 0 ] || ! grep -q 'Stopped. Run scripts/demo again' "$out" ||
        grep -q 'ended by itself' "$out"; then
        echo "demo stopped by $way: status $status"
        cat "$out"
        exit 1
    fi
    if ! grep -qh 'stopped\.\.\.' "$work"/run/LOG/*.log; then
        echo "demo stopped by $way: no stop line in the log"
        exit 1
    fi
    # Neither program outlives the demo: no process works in its run directory.
    for proc in /proc/[0-9]*; do
        if [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$work/run" ]; then
            echo "demo stopped by $way: $(tr '\0' ' ' <"$proc/cmdline") still runs"
            exit 1
        fi
    done
done
echo "demo stopped cleanly by Ctrl-C on a terminal and by SIGINT to its process group"
