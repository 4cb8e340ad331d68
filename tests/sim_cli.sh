#!/bin/sh
# boardtest-sim's command line: bad input is one line naming what was wrong
# and exit status 2 and leaves earlier reports as they were; --help, --json,
# the summary and the exit codes behave as documented.
sim="$1"
fails=0
tmp=$(mktemp)
dir=$(mktemp -d)
trap 'rm -f "$tmp"; rm -rf "$dir"' EXIT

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
run "$sim" -h;                         check "short help" 0 "--request WORD"
run "$sim" --version;                  check "version" 0 "boardtest-sim " one-line
# The help's table: row, bit, name and what the test needs from the operator.
run "$sim" --help
for row in "0    0x001  clocks" "5    0x020  pl-uart" "7    0x080  buttons       SW4, SW5" "8    0x100  dip-switches  all four"; do
	case "$out" in *"$row"*) ;; *) fail "help: no table row '$row'" ;; esac
done
run "$sim" --board-name TOOLONGNAME;   check "board name too long" 2 "--board-name" one-line
run "$sim" --eeprom /nonexistent.bin;  check "unreadable EEPROM image" 2 "--eeprom" one-line
run "$sim" --clock NOSUCH=100;         check "unknown clock" 2 "--clock" one-line
run "$sim" --clock A34001_Q6_OUT=fast; check "malformed clock value" 2 "--clock" one-line
run "$sim" --operator /nonexistent;    check "unreadable operator script" 2 "--operator: cannot read" one-line
printf 'press SW4\nfly away\n' > "$tmp"
run "$sim" --operator "$tmp";          check "malformed operator script" 2 ":2:" one-line

# A request must ask for a test of the table and for nothing above it (it
# used to run a pass of nothing, or to the time limit for 0); the limits are
# shown as --help shows them.
run "$sim" --request 0;        check "request 0" 2 "--request: '0' asks for no test (the table's bits 0 to 8, 0x1 to 0x1FF)" one-line
run "$sim" --request 0x200;    check "request above the table" 2 "--request: '0x200' sets bit 9, above the test table" one-line
run "$sim" --request 0x201;    check "request partly above the table" 2 "--request: '0x201' sets bit 9" one-line
run "$sim" --test ostrel --test Bogus; check "unknown test name" 2 "--test: no test named 'Bogus' (clocks, rtc, ostrel, dram, ospi, pl-uart, leds, buttons, dip-switches)" one-line
run "$sim" --test clocks --request 0x1; check "test and request" 2 "--request and --test both choose the tests" one-line
run "$sim" --ospi-window 0-128; check "limit in decimal as the help gives it" 2 "--ospi-window: '128' is not a number from 0 to 127" one-line
run "$sim" --clock-settle A34001_Q6_OUT=1000001; check "read count limit" 2 "from 0 to 1000000" one-line

# A leading zero is decimal: 032 is 0x20, PL UART alone (as octal it would be
# RTC, DRAM and OSPI); names choose tests in any case, in table order.
run "$sim" --request 032 --quiet --json "$tmp"
check "decimal request" 0 "PL UART PASSED"
case "$out" in *RTC*|*DRAM*) fail "decimal request: 032 read as octal" ;; esac
grep -q '"result_hex":"0x80000000"' "$tmp" || fail "json lacks the result word: $(cat "$tmp")"
grep -q '"console":"\\r\\n\*\*\*' "$tmp" || fail "json lacks the console text"
run "$sim" --test PL-UART --test clocks --quiet
check "tests by name" 0 "result 0x80000000"
case "$out" in *"Clocks PASSED"*"PL UART PASSED"*) ;; *) fail "tests by name: not Clocks then PL UART" ;; esac

run "$sim" --request 0x20 --quiet --json /nonexistent/dir/x.json
check "unwritable json" 2 "cannot write" one-line
run "$sim" --request 0x20 --quiet --junit /nonexistent/dir/x.xml
check "unwritable junit" 2 "--junit: cannot write" one-line
run "$sim" --request 0x20 --quiet --json "$dir"
check "json onto a directory" 2 "--json: cannot write '$dir': Is a directory" one-line

# Nothing lost: a rejected command leaves existing reports byte for byte as
# they were; a run that completes replaces them whole, leaving no
# temporary file beside them.
printf '{"keep": "json"}\n' > "$dir/keep.json"
printf '<keep/>\n' > "$dir/keep.xml"
cp "$dir/keep.json" "$dir/keep.json.orig"
cp "$dir/keep.xml" "$dir/keep.xml.orig"
for bad in "--clock FOO=1" "--request 0" "--frobnicate" "--test nothing" "--operator /nonexistent" \
	   "--ddr-stuck-bit 0x1004,64,1" "--flash-fault erase-error@0" "--board-time-limit soon"; do
	# shellcheck disable=SC2086 # each case is several words
	run "$sim" --quiet --json "$dir/keep.json" --junit "$dir/keep.xml" $bad
	[ "$status" -eq 2 ] || fail "rejected '$bad': exit $status, wanted 2"
	cmp -s "$dir/keep.json" "$dir/keep.json.orig" || fail "rejected '$bad' changed the JSON report"
	cmp -s "$dir/keep.xml" "$dir/keep.xml.orig" || fail "rejected '$bad' changed the JUnit report"
done
run "$sim" --quiet --json "$dir/keep.json" --junit "$dir/../$(basename "$dir")/keep.json" --test clocks
check "both reports to one file" 2 "--json and --junit name the same file" one-line
cmp -s "$dir/keep.json" "$dir/keep.json.orig" || fail "both reports to one file: the file changed"
run "$sim" --quiet --json "$dir/keep.json" --junit "$dir/keep.xml" --test pl-uart
check "completed run" 0 "PL UART PASSED"
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["completed"]' "$dir/keep.json" ||
	fail "completed run: the JSON report is not the new one, whole"
python3 -c 'import sys, xml.etree.ElementTree as ET; assert ET.parse(sys.argv[1]).getroot()[0].get("name")' "$dir/keep.xml" ||
	fail "completed run: the JUnit report is not the new one, whole"
for f in "$dir"/.*partial*; do
	[ -e "$f" ] && fail "a temporary report file was left: $f"
done
rm -f "$dir"/keep.*

# The summary: one line per requested test with its verdict, its board time
# and a failure's line as the console showed it; a stop names its test and
# says "bus fault" once.
run "$sim" --test clocks --test pl-uart --fault clocks-stopped --quiet
check "summary" 1 "  Clocks FAILED"
case "$out" in *"Clocks FAILED "*" s  A34001_Q6_OUT = 0.000000000 failed"*"PL UART PASSED "*" s"*) ;;
	*) fail "summary: no line per test with its time and failure line" ;; esac
run "$sim" --test rtc --fault rtc-absent --quiet
check "bus fault in the RTC test" 2 "in the RTC test: bus fault: 32-bit write at 0xF12A0008: no device"
case "$out" in *"bus fault: bus fault"*) fail "bus fault in the RTC test: the prefix is doubled" ;; esac

# Injected faults that never acted: one summary line and the JSON, the exit
# status as without them.
run "$sim" --test clocks --fault gpio-led3-open --flash-fault erase-error@100 --quiet --json "$tmp"
check "unused faults" 0 "faults that never acted: --fault gpio-led3-open (LED 3 was never driven on), --flash-fault erase-error@100 (the run made 0 erases)"
grep -q '"unused_faults":\[{"fault":"--fault gpio-led3-open","why":"LED 3 was never driven on"},{"fault":"--flash-fault erase-error@100",' "$tmp" ||
	fail "json lacks the unused faults: $(grep -o '"unused_faults":[^]]*]' "$tmp")"

# A failing identity step ends the run before any request: exit 2.
run "$sim" --fault mux-nack --quiet --board-time-limit 5
check "multiplexer fault" 2 "no pass completed"

# A failing test makes the exit status 1; the summary names it.
run "$sim" --request 0x1 --clock A34001_Q6_OUT=150 --quiet
check "clock out of its window" 1 "Clocks FAILED"

# The default full pass: the summary has a verdict for each of the nine rows.
run "$sim" --quiet
for t in Clocks RTC Ostrel DRAM OSPI "PL UART" LEDs Buttons "DIP Switches"; do
	case "$out" in *"$t PASSED"*|*"$t FAILED"*) ;; *) fail "full pass: no verdict for $t" ;; esac
done

# The interrupt controller: the self test alone, its faults and start states.
run "$sim" --request 0x4 --quiet --json "$tmp"
check "self test" 0 "Ostrel PASSED"
grep -q '"gic":{"ctlr":51,"writes":\[{"t":[0-9.]*,"reg":"GICR0_WAKER","addr":"0xF9080014","value":"0x0"' "$tmp" ||
	fail "json lacks the controller's writes: $(head -c 300 "$tmp")"
grep -q '"reads":[1-9][0-9]*,"log":\[{"t":[0-9.]*,"reg":"GICR0_TYPER","addr":"0xF9080008","value":"0x0","bits":64,"write":false}' "$tmp" ||
	fail "json lacks the controller's access log: $(grep -o '"gic":.\{0,300\}' "$tmp")"
for f in gic-no-redistributor gic-stays-asleep gic-rwp-stuck; do
	run "$sim" --request 0x4 --fault "$f"
	check "$f" 1 "Ostrel Self Test Initialize failed"
done
run "$sim" --request 0x4 --fault gic-absent --quiet
check "gic-absent" 2 "bus fault"
run "$sim" --request 0x4 --quiet --gic-previous-run --gic-route 100=1
check "distributor left running" 0 "Ostrel PASSED"
run "$sim" --gic-route 31=0;           check "route of a private interrupt" 2 "--gic-route" one-line
run "$sim" --gic-route 40;             check "route without a value" 2 "--gic-route" one-line
run "$sim" --gic-route 40=0x100000000000; check "route too wide" 2 "--gic-route" one-line
run "$sim" --gic-ctlr 0x80000000;      check "GICD_CTLR bits" 2 "--gic-ctlr" one-line
run "$sim" --gic-ctlr 0x1;             check "GICD_CTLR with affinity routing off" 2 "--gic-ctlr: '0x1' clears ARE_S or ARE_NS" one-line
run "$sim" --request 0x4 --quiet --gic-ctlr 0x31
check "distributor on at power-up" 0 "GICD_CTLR 0x33"

# The real-time clock: its settings, the test's verdicts and the report.
run "$sim" --rtc-time soon;                   check "malformed rtc time" 2 "--rtc-time: 'soon'" one-line
run "$sim" --rtc-last-set 2023-02-29T00:00:00; check "impossible date" 2 "--rtc-last-set: '2023-02-29T00:00:00' is not a date" one-line
run "$sim" --rtc-crystal 0;                   check "crystal of 0 Hz" 2 "--rtc-crystal" one-line
run "$sim" --request 0x2 --quiet --rtc-time 2026-12-18T12:00:00 --json "$tmp"
check "rtc pass" 0 "RTC time at the end: 850996805 (2026-12-18T12:00:05)"
case "$out" in *"RTC SET_TIME_WR written: 735125401 (2023-04-17T09:30:01) at "*", 850996805 (2026-12-18T12:00:05) at "*) ;;
	*) fail "rtc pass: the summary lacks the two time sets" ;; esac
grep -q '"rtc":{"time":850996805,"date":"2026-12-18T12:00:05"' "$tmp" || fail "json lacks the clock: $(cat "$tmp")"
grep -q '"register":"SET_TIME_WR","value":735125401' "$tmp" || fail "json lacks the time set"
run "$sim" --request 0x2 --quiet --fault rtc-no-seconds-event
check "rtc without seconds event" 1 "RTC FAILED"
run "$sim" --request 0x2 --quiet --fault rtc-absent
check "rtc absent" 2 "0xF12A0008"

# DDR faults: a bad one is one line; one in force shows in the summary and
# the JSON, and a range with no memory is a bus fault.
run "$sim" --ddr-stuck-bit 0x100,64,1;     check "DDR data line out of range" 2 "--ddr-stuck-bit: '64'" one-line
run "$sim" --ddr-absent 0xA0000000;        check "DDR fault outside DDR" 2 "not inside one DDR window" one-line
run "$sim" --ddr-addr-short 0x0-0xFFF,5,5; check "address line shorted to itself" 2 "--ddr-addr-short" one-line
run "$sim" --help;                         check "help names the DDR faults" 0 "--ddr-addr-stuck RANGE,LINE,VALUE"
run "$sim" --request 0x8 --ddr-absent 0x0-0xFFF --quiet
check "absent DDR" 2 "no memory answers in DDR low (--ddr-absent 0x0-0xFFF)"
run "$sim" --request 0x8 --ddr-stuck-bit 0x800000010,3,1 --quiet --json "$tmp"
check "stuck DDR bit" 1 "DRAM FAILED"
case "$out" in *"DDR fault in force: --ddr-stuck-bit 0x800000010,3,1"*) ;; *) fail "summary lacks the DDR fault" ;; esac
grep -q '"ddr":{"faults":\["--ddr-stuck-bit 0x800000010,3,1"\],"accesses":{"cache_on":{"reads":' "$tmp" ||
	fail "json lacks the DDR faults and accesses"
grep -q '"runs":\[{"cache":"on",[^]]*{"cache":"off",' "$tmp" || fail "json lacks the DDR's cache-off run"

# The OSPI flash's options: bad values are one line and exit 2.
run "$sim" --ospi-window 5;                 check "window without a range" 2 "--ospi-window: '5'" one-line
run "$sim" --ospi-window 20-10;             check "window backwards" 2 "--ospi-window" one-line
run "$sim" --ospi-window 0-128;             check "window past the last element" 2 "--ospi-window" one-line
run "$sim" --ospi-window 10-22 --ospi-window 20-30+1
check "overlapping windows" 2 "--ospi-window: '20-30+1' and '10-22' overlap" one-line
run "$sim" --flash-id 1,2,3,4,5,6,7,8,9;    check "identification too long" 2 "--flash-id" one-line
run "$sim" --flash-id 0x2C,0x15B;           check "identification byte too wide" 2 "--flash-id: '0x15B'" one-line
run "$sim" --flash-image /nonexistent.bin;  check "unreadable flash image" 2 "--flash-image: cannot read" one-line
run "$sim" --flash-erase-time soon;         check "malformed erase time" 2 "--flash-erase-time" one-line
run "$sim" --flash-fault erase-late;        check "unknown flash fault" 2 "--flash-fault: unknown kind 'erase-late'" one-line
run "$sim" --flash-fault program-bit@0;     check "flash fault at operation 0" 2 "counted from 1" one-line

# The JSON reports the flash and the tested sub-sector as they were at power-on.
printf '\022\064' > "$tmp.img"
run "$sim" --request 0x20 --quiet --flash-id 0x20,0xBB,0x21 --flash-image "$tmp.img" --json "$tmp"
check "flash image and identification" 0 "result 0x80000000"
grep -q '"ospi":{"flash_id":"20BB210000000000","size":134217728' "$tmp" || fail "json lacks the flash: $(head -c 300 "$tmp")"
grep -q '"subsector":{"address":"0x00000000","equal":true,"differing_bytes":0,"differences":\[\],"before":"1234FFFF' "$tmp" ||
	fail "json lacks the tested sub-sector"
rm -f "$tmp.img"

# The OSPI flash test: a pass, a read-back wrong only beyond its first page
# (exit 1) and a refused erase after the program, each leaving the tested
# sub-sector as it was before the run.
head -c 4096 /dev/zero | tr '\0' 'Z' > "$tmp.img"   # 0x5A: neither erased nor the pattern
same="OSPI flash sub-sector 0x000000-0x000FFF: the same after the run as before"
run "$sim" --request 0x10 --quiet --flash-image "$tmp.img"
check "ospi pass" 0 "$same"
run "$sim" --request 0x10 --flash-image "$tmp.img" --flash-fault program-bit@33
check "ospi read-back beyond the first page" 1 "Flash data compare failed"
case "$out" in *"$same"*) ;; *) fail "ospi read-back beyond the first page: sub-sector not restored" ;; esac
run "$sim" --request 0x10 --flash-image "$tmp.img" --flash-fault erase-error@2
check "ospi second erase refused" 1 "Flash erase sub sector failed"
case "$out" in *"$same"*) ;; *) fail "ospi second erase refused: sub-sector not restored" ;; esac
rm -f "$tmp.img"

# With every test in, the default full pass passes them all.
run "$sim" --quiet
check "full pass" 0 "result 0x80000000"

[ "$fails" -eq 0 ] && echo "sim_cli: all checks passed"
exit "$fails"
