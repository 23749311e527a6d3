#!/usr/bin/env bash
# Builds a demo home directory inside the build directory and starts Talvo on it headless.
set -euo pipefail
build="${1:-build}"
talvo="$build/src/app/talvo"
demo="$(cd "$build" && pwd)/demo"
home="$demo/home"

rm -rf "$demo"
mkdir -p "$demo/archive/in" "$demo/archive/out" "$demo/held/in" "$demo/held/out" "$home"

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
echo "Word list:"
run --export-words | sed 's/^/  /'
echo "Starting: talvo --headless /AUTO"
run --headless /AUTO
echo "Settings store: $home/talvo.ini"
