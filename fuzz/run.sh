#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# run.sh BUILD SECONDS JOBS [TARGET...]: runs the fuzz targets of BUILD (all when none is named)
# for SECONDS each, JOBS at a time, at the lowest priority. Seeds are written afresh from the test fixtures; what a target learns stays
# in BUILD/fuzz-corpus/<target>, a crashing input lands in BUILD/fuzz-crashes/<target>/ and the
# target's output in BUILD/fuzz-logs/<target>.log. Fails when any target fails.
set -uo pipefail
build=$1
seconds=$2
jobs=$3
here=$(cd "$(dirname "$0")" && pwd)
shift 3 || exit 2
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    targets=(fuzz_word_matcher fuzz_message_alert fuzz_word_lists fuzz_settings_store fuzz_profiles fuzz_address_book)
fi

rm -rf "$build/fuzz-seeds"
python3 "$here/make_seeds.py" "$build/fuzz-seeds" >/dev/null || exit 1
mkdir -p "$build/fuzz-logs"

run_one() {
    local t=$1
    mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-crashes/$t"
    # -close_fd_mask=3: the program's own diagnostics are not wanted; libFuzzer and the
    # sanitizers still report on their own copy of stderr.
    nice -n 19 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
        -close_fd_mask=3 -artifact_prefix="$build/fuzz-crashes/$t/" \
        "$build/fuzz-corpus/$t" "$build/fuzz-seeds/$t" >"$build/fuzz-logs/$t.log" 2>&1
}

status=0
pids=()
names=()
report() {
    local t=$1 rc=$2 log="$build/fuzz-logs/$1.log"
    local runs secs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
    if [ "$rc" -eq 0 ]; then
        echo "$t: ok, ${runs:-?} runs in ${secs:-?} s"
    else
        echo "$t: FAILED (exit $rc), see $log and $build/fuzz-crashes/$t/"
        status=1
    fi
}
for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
    names+=("$t")
    if [ "${#pids[@]}" -ge "$jobs" ]; then
        wait "${pids[0]}"
        report "${names[0]}" $?
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    report "${names[$i]}" $?
done
exit $status
