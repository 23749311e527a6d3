#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Stands in for /usr/sbin/sendmail in the transport tests: records its arguments (one a line) in
# "$TALVO_STANDIN_OUT.args" and its standard input in "$TALVO_STANDIN_OUT", writes a line to
# stderr, then exits with $TALVO_STANDIN_STATUS (0 when unset).
printf '%s\n' "$@" > "$TALVO_STANDIN_OUT.args"
cat > "$TALVO_STANDIN_OUT"
echo "stand-in sendmail: exit status ${TALVO_STANDIN_STATUS:-0}" >&2
exit "${TALVO_STANDIN_STATUS:-0}"
