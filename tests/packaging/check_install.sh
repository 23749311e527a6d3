#!/bin/sh
# cmake --install into a prefix of its own: every file lands below it, and the unit starts the
# program of that prefix.
# Usage: check_install.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
"$cmake" --install "$build" --prefix "$prefix/opt/talvo" >"$prefix/install.log" 2>&1 || { cat "$prefix/install.log"; fail "install"; }
(cd "$prefix/opt/talvo" && find . -type f | sort) >"$prefix/files"
cat >"$prefix/expected" <<'LIST'
./bin/talvo
./lib/systemd/system/talvo.service
./lib/sysusers.d/talvo.conf
./share/applications/talvo.desktop
./share/doc/talvo/examples/profiles.ini
./share/icons/hicolor/scalable/apps/talvo.svg
./share/man/man1/talvo.1.gz
LIST
diff "$prefix/expected" "$prefix/files" || fail "the installed files differ"
grep -qx "ExecStart=$prefix/opt/talvo/bin/talvo --headless --continuous" \
    "$prefix/opt/talvo/lib/systemd/system/talvo.service" || fail "the unit does not start the installed program"
"$prefix/opt/talvo/bin/talvo" --version >/dev/null || fail "the installed program does not run"
exit 0
