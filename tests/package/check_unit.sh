#!/usr/bin/env bash
# Checks the systemd unit $1 for the logger $2: systemd-analyze verify finds nothing to
# say about it (a misspelt key is only a warning there, so any output fails), and its
# security review rates its exposure at most 3.0.
set -euo pipefail
unit=$1
logger=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is missing: the unit is not checked"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# verify looks for the program and the units it is ordered against under --root.
units=$work/root/usr/lib/systemd/system
mkdir -p "$work/root/usr/bin" "$units"
cp "$logger" "$work/root/usr/bin/kel_harvo"
cp "$unit" "$units/kel_harvo@.service"
for target in sysinit.target basic.target shutdown.target network-online.target \
    multi-user.target; do
    printf '[Unit]\nDescription=%s\n' "$target" >"$units/$target"
done
if ! systemd-analyze verify --man=no --root="$work/root" "$units/kel_harvo@.service" \
    >"$work/verify.out" 2>&1 || [ -s "$work/verify.out" ]; then
    echo "systemd-analyze verify $unit:"
    cat "$work/verify.out"
    exit 1
fi

systemd-analyze security --offline=yes --no-pager "$unit" >"$work/security.out" 2>&1 || {
    cat "$work/security.out"
    exit 1
}
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.out")
if [ -z "$exposure" ] || awk -v e="$exposure" 'BEGIN { exit !(e > 3.0) }'; then
    echo "exposure of $unit is \"$exposure\", more than 3.0:"
    grep -v '^✓' "$work/security.out"
    exit 1
fi
echo "unit $(basename "$unit") verified, exposure $exposure"
