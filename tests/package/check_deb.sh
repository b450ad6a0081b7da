#!/usr/bin/env bash
# Builds the Debian packages of the build tree $1 (project version $2), checks what
# each holds and needs, lets lintian look for errors, and starts the unpacked programs.
set -euo pipefail
# dpkg looks for ldconfig and start-stop-daemon, which a user's PATH may lack.
export PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
}
logger=$work/out/kel-harvo_${version}_amd64.deb
window=$work/out/kel-harvo-window_${version}_amd64.deb
extract=$work/out/kel-harvo-extract_${version}_amd64.deb

# Each package with the paths it must hold.
expect() {
    local deb=$1
    shift
    [ -f "$deb" ] || {
        echo "not built: $(basename "$deb")"
        ls "$work/out"
        exit 1
    }
    local contents
    contents=$(dpkg-deb -c "$deb")
    for path in "$@"; do
        if ! grep -qF " $path" <<<"$contents"; then
            echo "missing in $(basename "$deb"): $path"
            echo "$contents"
            exit 1
        fi
    done
    # Man pages are compressed, and nothing else lies beside them.
    if grep -E '/usr/share/man/man1/[^ ]*\.1$' <<<"$contents"; then
        echo "uncompressed man page in $(basename "$deb")"
        exit 1
    fi
}
expect "$logger" ./usr/bin/kel_harvo ./usr/bin/kel_harvo_sim \
    ./usr/share/kel_harvo/db/sqlite/schema.sql ./usr/share/kel_harvo/db/postgresql/schema.sql \
    ./usr/share/kel_harvo/examples/demo.ini ./usr/lib/systemd/system/kel_harvo@.service \
    ./usr/share/man/man1/kel_harvo.1.gz ./usr/share/man/man1/kel_harvo_sim.1.gz \
    ./usr/share/doc/kel-harvo/copyright ./usr/share/doc/kel-harvo/changelog.gz \
    ./usr/share/doc/kel-harvo/README.md ./usr/share/doc/kel-harvo/settings.md \
    ./usr/share/doc/kel-harvo/command-line.md ./usr/share/doc/kel-harvo/database.md \
    ./usr/share/doc/kel-harvo/log.md
expect "$window" ./usr/bin/kel_harvo_window ./usr/share/man/man1/kel_harvo_window.1.gz \
    ./usr/share/doc/kel-harvo-window/copyright ./usr/share/doc/kel-harvo-window/changelog.gz
expect "$extract" ./usr/bin/kel_extract ./usr/share/man/man1/kel_extract.1.gz \
    ./usr/share/doc/kel-harvo-extract/copyright ./usr/share/doc/kel-harvo-extract/changelog.gz

fields=$(dpkg-deb -f "$logger" Package Version Depends Recommends)
for want in "Package: kel-harvo" "Version: $version" "unixodbc" "libmicrohttpd" \
    "Recommends: libsqliteodbc"; do
    if ! grep -qF "$want" <<<"$fields"; then
        echo "package fields lack \"$want\":"
        echo "$fields"
        exit 1
    fi
done
# A server install pulls no Qt and no display libraries.
if grep -qiE 'qt|libx11|libgl|libegl|libxcb' <<<"$(dpkg-deb -f "$logger" Depends Recommends)"; then
    echo "kel-harvo needs a window library:"
    echo "$fields"
    exit 1
fi
grep -qF "kel-harvo (= $version)" <<<"$(dpkg-deb -f "$window" Depends)" || {
    echo "kel-harvo-window does not depend on kel-harvo $version"
    exit 1
}
# The changelog names the version the package carries.
dpkg-deb -x "$logger" "$work/root"
# Outputs are read whole before grep -q looks at them: under pipefail a grep that stops
# early would fail the writer's end of a pipe.
changelog=$(zcat "$work/root/usr/share/doc/kel-harvo/changelog.gz")
grep -qF "kel-harvo ($version)" <<<"${changelog%%$'\n'*}" || {
    echo "the changelog does not begin with version $version"
    exit 1
}

if ! command -v lintian >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends lintian >/dev/null
    else
        echo "lintian is missing: the packages are not checked by it"
        exit 77
    fi
fi
lintian --tag-display-limit 0 "$logger" "$window" "$extract" 2>&1 |
    grep -v 'root privileges' >"$work/lintian.out" || true
if grep -q '^E: ' "$work/lintian.out"; then
    echo "lintian found errors:"
    cat "$work/lintian.out"
    exit 1
fi

# Installed together into a scratch root (their libraries are the machine's, so the
# dependencies are not asked there) and removed again: nothing is left behind, and the
# window program's man page leads to the logger's.
sys=$work/sys
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$sys/var/lib/dpkg/triggers"
touch "$sys/var/lib/dpkg/status"
dpkg_root=(dpkg "--root=$sys" --force-depends --force-not-root --force-script-chrootless
    --log=/dev/null)
"${dpkg_root[@]}" -i "$logger" "$window" "$extract" >"$work/install.out" 2>&1 || {
    cat "$work/install.out"
    exit 1
}
[ -e "$sys/usr/share/man/man1/kel_harvo_window.1.gz" ] || {
    echo "kel_harvo_window.1.gz does not lead to a page"
    exit 1
}
"${dpkg_root[@]}" --purge kel-harvo-window kel-harvo-extract kel-harvo >"$work/remove.out" 2>&1 || {
    cat "$work/remove.out"
    exit 1
}
left=$(find "$sys" -path "$sys/var/lib/dpkg" -prune -o ! -type d -print)
if [ -n "$left" ]; then
    echo "left after the removal:"
    echo "$left"
    exit 1
fi

# The unit as installed, for the program as installed.
"$(dirname "$0")/check_unit.sh" "$work/root/usr/lib/systemd/system/kel_harvo@.service" \
    "$work/root/usr/bin/kel_harvo" || [ $? -eq 77 ]
grep -qF "kel_harvo $version (" <<<"$("$work/root/usr/bin/kel_harvo" --version)" || {
    echo "kel_harvo --version:"
    "$work/root/usr/bin/kel_harvo" --version
    exit 1
}
"$work/root/usr/bin/kel_harvo" --help >"$work/help.out"
grep -q "INI=" "$work/help.out" || { echo "kel_harvo --help:"; cat "$work/help.out"; exit 1; }
dpkg-deb -x "$extract" "$work/root"
grep -q -- "--coverage" <<<"$("$work/root/usr/bin/kel_extract" --help)"
# A start without its settings file stops at once with the start-up failure.
set +e
(cd "$work" && "$work/root/usr/bin/kel_harvo" INI="$work/none.ini" >"$work/start.out" 2>&1)
status=$?
set -e
if [ "$status" -eq 0 ] || ! grep -q "none.ini" "$work/start.out"; then
    echo "start without settings file: status $status"
    cat "$work/start.out"
    exit 1
fi
echo "packages $(cd "$work/out" && echo *.deb) checked"
