#!/bin/sh
# systemd-analyze verify on the service unit. The unit names the installed program, which the
# verification wants to exist: a copy of the unit names the built program instead.
# Usage: verify_unit.sh UNIT TALVO.  Exit 77 (skipped) without systemd-analyze.
set -u
unit=$1
talvo=$2
command -v systemd-analyze >/dev/null 2>&1 || exit 77
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
grep -q '^ExecStart=/[^ ]*/talvo --headless --continuous$' "$unit" || { echo "unexpected ExecStart in $unit"; exit 1; }
sed "s|^ExecStart=/[^ ]*/talvo |ExecStart=$talvo |" "$unit" >"$dir/talvo.service"
# --man=no: the page of Documentation= is installed only with the package.
SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no "$dir/talvo.service" >"$dir/out" 2>&1
status=$?
# Messages about other units of this machine are not this unit's findings.
grep -i 'talvo' "$dir/out" >"$dir/findings"
if [ "$status" -ne 0 ] || [ -s "$dir/findings" ]; then
    echo "systemd-analyze verify (status $status):"; cat "$dir/out"; exit 1
fi
# What the service must keep: its user, home, restart and hardening.
for line in 'User=talvo' 'Environment=TALVO_HOME=/var/lib/talvo' 'Restart=on-failure' 'ProtectSystem=strict' \
    'ReadWritePaths=/var/lib/talvo' 'NoNewPrivileges=yes' 'PrivateTmp=yes' 'ProtectHome=yes' \
    'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' 'KillSignal=SIGTERM'; do
    grep -qx "$line" "$unit" || { echo "the unit lacks $line"; exit 1; }
done
exit 0
