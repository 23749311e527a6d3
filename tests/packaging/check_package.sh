#!/bin/sh
# Builds the Debian package with CPack into a folder of its own and checks what it holds: the
# program (which runs from the unpacked tree), the unit, the manual page, the desktop entry and
# icon, the example profiles, the dependencies from dpkg-shlibdeps, and the maintainer script
# that creates the user talvo, run against a scratch root both through systemd-sysusers and,
# where that is missing, through useradd.
# Usage: check_package.sh CPACK BUILD_DIR VERSION.  Exit 77 (skipped) without dpkg-deb.
set -u
cpack=$1
build=$2
version=$3
command -v dpkg-deb >/dev/null 2>&1 && command -v dpkg-shlibdeps >/dev/null 2>&1 || exit 77
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/talvo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $deb"; }

dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/contents"
for entry in '-rwxr-xr-x root/root ./usr/bin/talvo' \
    '-rw-r--r-- root/root ./usr/lib/systemd/system/talvo.service' \
    '-rw-r--r-- root/root ./usr/lib/sysusers.d/talvo.conf' \
    '-rw-r--r-- root/root ./usr/share/man/man1/talvo.1.gz' \
    '-rw-r--r-- root/root ./usr/share/applications/talvo.desktop' \
    '-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/talvo.svg' \
    '-rw-r--r-- root/root ./usr/share/doc/talvo/examples/profiles.ini'; do
    grep -qxF -- "$entry" "$work/contents" || { cat "$work/contents"; fail "the package lacks $entry"; }
done
if grep -E '\./usr/(include|lib/x86_64|local)|\.a$|talvo_tests|screenshots' "$work/contents"; then
    fail "the package holds files of the build"
fi

dpkg-deb -I "$deb" >"$work/info"
for field in 'Package: talvo' "Version: $version" 'Section: mail'; do
    grep -q "^ $field\$" "$work/info" || { cat "$work/info"; fail "control lacks $field"; }
done
depends=$(sed -n 's/^ Depends: //p' "$work/info")
for library in libqt6core6 libqt6widgets6 libgmime-3.0-0 libcurl4 libc6 passwd; do
    echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done
grep -q '^ *[0-9]* bytes, *[0-9]* lines *\* *postinst' "$work/info" || fail "no executable postinst"

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/talvo" --version | grep -qx "talvo $version" || fail "the packaged program does not run"
grep -qx 'ExecStart=/usr/bin/talvo --headless --continuous' "$work/root/usr/lib/systemd/system/talvo.service" ||
    fail "the unit does not start /usr/bin/talvo"
zcat "$work/root/usr/share/man/man1/talvo.1.gz" | grep -q '^\.TH TALVO 1' || fail "the manual page"
grep -qx 'Exec=talvo' "$work/root/usr/share/applications/talvo.desktop" || fail "the desktop entry"
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$work/root/usr/share/applications/talvo.desktop" || fail "desktop-file-validate"
fi

# The user: postinst against a scratch root holding the package's files (DPKG_ROOT, as dpkg --root
# gives it), first with systemd-sysusers, then (as root, which useradd --root needs) without.
dpkg-deb -e "$deb" "$work/control"
makeroot() {
    rm -rf "$1"
    cp -a "$work/root" "$1"
    mkdir -p "$1/etc" "$1/var/lib"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$1/etc/passwd"
    printf 'root:x:0:\n' >"$1/etc/group"
    printf 'root:*:19000:0:99999:7:::\n' >"$1/etc/shadow"
    printf 'root:*::\n' >"$1/etc/gshadow"
    chmod 0640 "$1/etc/shadow" "$1/etc/gshadow"
}
checkuser() { # ROOT HOW
    line=$(grep '^talvo:' "$1/etc/passwd") || fail "$2: no user talvo"
    [ "$(echo "$line" | grep -c .)" -eq 1 ] || fail "$2: more than one user talvo"
    home=$(echo "$line" | cut -d: -f6)
    [ "$home" = /var/lib/talvo ] || fail "$2: home $home"
    uid=$(echo "$line" | cut -d: -f3)
    [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "$2: uid $uid is not a system user's"
    grep -q '^talvo:' "$1/etc/group" || fail "$2: no group talvo"
    [ "$(stat -c '%u %a' "$1/var/lib/talvo")" = "$uid 750" ] || fail "$2: /var/lib/talvo is $(stat -c '%u %a' "$1/var/lib/talvo")"
}
sysusers_ran=no
if command -v systemd-sysusers >/dev/null 2>&1; then
    makeroot "$work/r1"
    DPKG_ROOT="$work/r1" sh "$work/control/postinst" configure "" || fail "postinst with systemd-sysusers"
    DPKG_ROOT="$work/r1" sh "$work/control/postinst" configure "$version" || fail "postinst again"
    checkuser "$work/r1" "systemd-sysusers"
    sysusers_ran=yes
fi
if [ "$(id -u)" -eq 0 ] && command -v useradd >/dev/null 2>&1; then
    # A PATH with the script's tools but no systemd-sysusers, as on a system without systemd.
    mkdir -p "$work/bin"
    for tool in grep cut install useradd; do ln -s "$(command -v $tool)" "$work/bin/$tool"; done
    makeroot "$work/r2"
    shell=$(command -v sh)
    DPKG_ROOT="$work/r2" PATH="$work/bin" "$shell" "$work/control/postinst" configure "" || fail "postinst with useradd"
    DPKG_ROOT="$work/r2" PATH="$work/bin" "$shell" "$work/control/postinst" configure "$version" || fail "postinst again"
    checkuser "$work/r2" "useradd"
    grep -q '^talvo:.*:/usr/sbin/nologin$' "$work/r2/etc/passwd" || fail "useradd: the user can log in"
elif [ "$sysusers_ran" = no ]; then
    exit 77
fi
exit 0
