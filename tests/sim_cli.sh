#!/bin/sh
# boardtest-sim's command line: bad input is one line naming what was wrong
# and exit status 2; --help, --json and the exit codes behave as documented.
sim="$1"
fails=0
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

run() { out=$("$@" 2>&1); status=$?; }
fail() { echo "FAIL: $1"; printf '%s\n' "$out" | tail -5; fails=$((fails + 1)); }
# check WHAT STATUS TEXT [one-line]
check() {
	[ "$status" -eq "$2" ] || fail "$1: exit $status, wanted $2"
	case "$out" in *"$3"*) ;; *) fail "$1: no '$3' in the output" ;; esac
	if [ "${4:-}" = one-line ] && [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ]; then fail "$1: more than one line"; fi
}

run "$sim" --frobnicate;               check "unknown option" 2 "unknown option '--frobnicate'" one-line
run "$sim" --request 0x1G;             check "malformed request" 2 "--request: '0x1G'" one-line
run "$sim" --request 0x100000000;      check "request too wide" 2 "--request: '0x100000000'" one-line
run "$sim" --request;                  check "missing value" 2 "needs a value" one-line
run "$sim" --board-time-limit soon;    check "malformed limit" 2 "--board-time-limit: 'soon'" one-line
run "$sim" --fault no-such-fault;      check "unknown fault" 2 "unknown fault 'no-such-fault'" one-line
run "$sim" extra;                      check "stray argument" 2 "unexpected argument 'extra'" one-line
run "$sim" --no-host=1;                check "flag with value" 2 "takes no value" one-line
run "$sim" --help;                     check "help" 0 "--request WORD"

# Request 0 starts no pass: the run ends at its board-time limit.
run "$sim" --request 0 --board-time-limit 0.5 --quiet
check "request 0" 2 "no pass completed"

# An empty pass (a bit above the table) completes with nothing failing.
run "$sim" --request 0x200 --quiet --json "$tmp"
check "empty pass" 0 "result 0x80000000"
grep -q '"result_hex":"0x80000000"' "$tmp" || fail "json lacks the result word: $(cat "$tmp")"
grep -q '"console":"\\r\\n\*\*\*' "$tmp" || fail "json lacks the console text"

run "$sim" --request 0x200 --quiet --json /nonexistent/dir/x.json
check "unwritable json" 2 "cannot write" one-line

[ "$fails" -eq 0 ] && echo "sim_cli: all checks passed"
exit "$fails"
