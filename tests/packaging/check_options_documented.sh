#!/bin/sh
# Every option that talvo --help lists, and every setting key, is described in the manual page.
# Usage: check_options_documented.sh TALVO PAGE
set -u
talvo=$1
page=$2
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
missing=0
# Options as --help prints them: "  -h, --help", "  --home <DIR>".
for option in $("$talvo" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    grep -q -- "$escaped" "$page" || { echo "option $option is not in $page"; missing=1; }
done
# The keys of the settings store, as a first headless start-up writes them.
XDG_RUNTIME_DIR=$home "$talvo" --home "$home" --headless >/dev/null 2>&1
[ -f "$home/talvo.ini" ] || { echo "the headless start-up wrote no settings store"; exit 1; }
sed -n '/^\.SH SETTINGS/,/^\.SH HOME/p' "$page" >"$home/settings.roff"
keys=$(sed -n 's/^\([A-Za-z]*\)=.*/\1/p' "$home/talvo.ini")
[ -n "$keys" ] || { echo "no settings in $home/talvo.ini"; exit 1; }
for key in $keys; do
    grep -qw -- "$key" "$home/settings.roff" || { echo "setting $key is not in the SETTINGS of $page"; missing=1; }
done
exit $missing
