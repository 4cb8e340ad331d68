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
run "$sim" --board-name TOOLONGNAME;   check "board name too long" 2 "--board-name" one-line
run "$sim" --eeprom /nonexistent.bin;  check "unreadable EEPROM image" 2 "--eeprom" one-line
run "$sim" --clock NOSUCH=100;         check "unknown clock" 2 "--clock" one-line
run "$sim" --clock A34001_Q6_OUT=fast; check "malformed clock value" 2 "--clock" one-line
run "$sim" --operator /nonexistent;    check "unreadable operator script" 2 "--operator: cannot read" one-line
printf 'press SW4\nfly away\n' > "$tmp"
run "$sim" --operator "$tmp";          check "malformed operator script" 2 ":2:" one-line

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
run "$sim" --request 0x200 --quiet --junit /nonexistent/dir/x.xml
check "unwritable junit" 2 "--junit: cannot write" one-line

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
run "$sim" --request 0x200 --quiet --flash-id 0x20,0xBB,0x21 --flash-image "$tmp.img" --json "$tmp"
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
