#!/usr/bin/env bash
# Builds the Debian package from the install rules (cpack -G DEB) and checks it as a distribution would: lintian,
# the hardening of every program, the AppStream metadata, both desktop entries, and the programs of the unpacked
# package run from where the package puts them. Any finding fails the script, so a red CI step means a package
# that a distribution would refuse or that does not run.
#
#   scripts/package.sh [BUILD_FOLDER]     (default: build-deb; the .deb and the -dbgsym .ddeb end up there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
bash scripts/setup.sh package

# Debian's own flags with every hardening feature: -D_FORTIFY_SOURCE=2, -fstack-protector-strong, full RELRO
# and BIND_NOW. CMake reads no CPPFLAGS, so those go with the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTOWBOX_BUILD_TESTS=OFF \
    -DSTOWBOX_BUILD_BENCH=OFF -DSTOWBOX_DEB_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_DOCDIR=share/doc/stowbox \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/stowbox_*.deb)
echo "package: $deb"

failed=0
fail() {
    echo "package: $*" >&2
    failed=1
}

ddeb=$(ls "$build"/stowbox-dbgsym_*.ddeb 2>/dev/null) || fail "no package of debug symbols was made"
# The help page is the program's own data (Help Topics opens it), not documentation a package may leave out.
lintian --fail-on error,warning --info --suppress-tags package-contains-documentation-outside-usr-share-doc \
    "$deb" || fail "lintian found problems"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" >"$build/contents.txt"
dpkg-deb -I "$deb" control

version=$(sed -n 's/^project(Stowbox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
programs=(stowbox cofferview stowbox-cli stowboxsch)
for program in "${programs[@]}"; do
    binary=$root/usr/bin/$program
    [ -x "$binary" ] || {
        fail "$program is missing from the package"
        continue
    }
    # The features Debian 12's build flags give; control-flow protection comes only with later compilers' defaults.
    hardening-check --nocfprotection "$binary" >"$build/hardening-$program.txt" || {
        cat "$build/hardening-$program.txt" >&2
        fail "$program is not fully hardened"
    }
    # Every program answers from where the package puts it, without a window or a display.
    printed=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 60 "$binary" --version 2>&1) || true
    [ "$printed" = "$program $version" ] || fail "$program --version printed '$printed', not '$program $version'"
done

# The installed programs find the installed profiles beside them.
home=$(mktemp -d -p "$root")
listed=$(HOME=$home STOWBOX_REGISTRY=$home/registry env -u STOWBOX_DATA_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
    -u WINEPREFIX "$root/usr/bin/stowbox-cli" profiles | wc -l)
[ "$listed" -gt 0 ] || fail "the packaged stowbox-cli lists no shipped profile"

unit=$root/usr/lib/systemd/user/stowbox-scheduler.service
grep -qx 'ExecStart=/usr/bin/stowboxsch' "$unit" || fail "the service does not start /usr/bin/stowboxsch"

appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "the AppStream metadata is not valid"
for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$(basename "$entry") is not valid"
    grep -q '^Keywords=' "$entry" || fail "$(basename "$entry") has no Keywords"
done

[ "$failed" -eq 0 ] || exit 1
echo "package: $deb passes lintian, hardening-check, appstreamcli and desktop-file-validate"
