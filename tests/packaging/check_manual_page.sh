#!/bin/sh
# Renders the manual page with every warning of groff and man turned on; any warning fails.
# Usage: check_manual_page.sh PAGE.  Exit 77 (skipped) where neither tool is installed.
set -u
page=$1
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
ran=no
if command -v groff >/dev/null 2>&1; then
    ran=yes
    groff -ww -z -man -K utf8 "$page" 2>"$out/groff.err"
    status=$?
    if [ "$status" -ne 0 ] || [ -s "$out/groff.err" ]; then
        echo "groff -ww reports on $page (status $status):"; cat "$out/groff.err"; exit 1
    fi
fi
if command -v man >/dev/null 2>&1; then
    ran=yes
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$out/page.txt" 2>"$out/man.err"
    status=$?
    if [ "$status" -ne 0 ] || [ -s "$out/man.err" ]; then
        echo "man -l reports on $page (status $status):"; cat "$out/man.err"; exit 1
    fi
    # The sections an administrator looks for.
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS SETTINGS "HOME DIRECTORY" "MAIL PROFILES" QUEUE \
        "SEVERAL COPIES" "EXIT STATUS" FILES EXAMPLES; do
        grep -q "^$section\$" "$out/page.txt" || { echo "no section $section"; exit 1; }
    done
fi
[ "$ran" = yes ] || exit 77
exit 0
