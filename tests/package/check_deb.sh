#!/usr/bin/env bash
# Builds the Debian package of the build tree $1, checks what it holds and that the
# unpacked programs start.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
}
deb=$(ls "$work"/out/kel-harvo_*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kel_harvo ./usr/bin/kel_harvo_sim ./usr/bin/kel_extract \
    ./usr/share/kel_harvo/db/sqlite/schema.sql ./usr/share/kel_harvo/db/postgresql/schema.sql \
    ./usr/share/kel_harvo/examples/demo.ini ./usr/lib/systemd/system/kel_harvo@.service \
    ./usr/share/man/man1/kel_harvo.1 ./usr/share/man/man1/kel_harvo_sim.1 \
    ./usr/share/man/man1/kel_extract.1; do
    if ! grep -qF " $path" <<<"$contents"; then
        echo "missing in the package: $path"
        echo "$contents"
        exit 1
    fi
done
fields=$(dpkg-deb -f "$deb" Package Depends Recommends)
for want in "Package: kel-harvo" "unixodbc" "libmicrohttpd" "Recommends: libsqliteodbc"; do
    if ! grep -qF "$want" <<<"$fields"; then
        echo "package fields lack \"$want\":"
        echo "$fields"
        exit 1
    fi
done

dpkg-deb -x "$deb" "$work/root"
# The unit as installed, for the program as installed.
"$(dirname "$0")/check_unit.sh" "$work/root/usr/lib/systemd/system/kel_harvo@.service" \
    "$work/root/usr/bin/kel_harvo" || [ $? -eq 77 ]
"$work/root/usr/bin/kel_harvo" --help >"$work/help.out"
grep -q "INI=" "$work/help.out" || { echo "kel_harvo --help:"; cat "$work/help.out"; exit 1; }
"$work/root/usr/bin/kel_extract" --help | grep -q -- "--coverage"
# A start without its settings file stops at once with the start-up failure.
set +e
(cd "$work" && "$work/root/usr/bin/kel_harvo" --headless INI="$work/none.ini" >"$work/start.out" 2>&1)
status=$?
set -e
if [ "$status" -eq 0 ] || ! grep -q "none.ini" "$work/start.out"; then
    echo "start without settings file: status $status"
    cat "$work/start.out"
    exit 1
fi
echo "package $(basename "$deb") checked"
