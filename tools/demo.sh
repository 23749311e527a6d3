#!/usr/bin/env bash
# Makes a demo home directory inside the build directory, with a few archived messages, a short
# word list and the built-in "Local Outbox" profile, and runs one headless pass on it.
set -euo pipefail
build="${1:-build}"
talvo="$build/src/app/talvo"
demo="$(cd "$build" && pwd)/demo"
home="$demo/home"

rm -rf "$demo"
mkdir -p "$demo/archive/in" "$demo/archive/out" "$demo/held/in" "$demo/held/out" "$home"
/usr/bin/python3 "$(dirname "$0")/make_demo_mail.py" "$demo/archive"

run() { "$talvo" --home "$home" "$@"; }
run --set "InboundEmailDirectory=$demo/archive/in/"
run --set "OutboundEmailDirectory=$demo/archive/out/"
run --set "MoveToDirectoryIn=$demo/held/in/"
run --set "MoveToDirectoryOut=$demo/held/out/"
run --set ProcessInDirectory=True
run --set ProcessOutnDirectory=True
run --set "MessageForwardTo=audit@example.org"
run --set "ProfileName=Local Outbox"
printf '0\tconfidential\tLegal\tlegal@example.org\tTrue\n1\t merger \tBoard\t\tTrue\n' > "$demo/words.txt"
run --import-words "$demo/words.txt"

echo "Demo home directory: $home"
echo "Word list (talvo --export-words):"
run --export-words | sed 's/^/  /'
echo "Archived messages: $(ls "$demo/archive/in" | wc -l) inbound, $(ls "$demo/archive/out" | wc -l) outbound"
echo "Running: talvo --home $home --headless /AUTO"
run --headless /AUTO
echo "Alerts written:"
ls -1 "$home"/outbox/*.eml 2>/dev/null | sed 's/^/  /' || echo "  (none)"
