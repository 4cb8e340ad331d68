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
# What the help cannot hold it leaves to the documents it names, which exist.
for doc in $(printf '%s\n' "$out" | grep -o 'docs/[a-z-]*\.md'); do
	[ -f "$(dirname "$0")/../$doc" ] || fail "help: it names $doc, which is not in the tree"
done
case "$out" in *"docs/boardtest-sim.md"*) ;; *) fail "help: no pointer to docs/boardtest-sim.md" ;; esac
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
# A board image that is not one: refused before any run.
run "$sim" --image /nonexistent.elf;   check "unreadable image" 2 "--image: '/nonexistent.elf': No such file or directory" one-line
printf 'not an ELF' > "$dir/not-elf"
run "$sim" --image "$dir/not-elf";     check "image not an ELF file" 2 "--image: '$dir/not-elf': not an ELF file" one-line
run "$sim" --image "$dir";             check "image a directory" 2 "--image: '$dir': not a regular file" one-line
# A campaign over a board image refuses a bad image before any case runs.
run "$sim" --campaign "$dir/camp" --image /nonexistent.elf; check "campaign on a missing image" 2 "--campaign --image: '/nonexistent.elf': No such file or directory" one-line
run "$sim" --diagnose "$dir/not-elf" --image /nonexistent.elf; check "diagnosis with an image" 2 "--image: with --campaign, --campaign-list or --campaign-merge" one-line
# This program's own ELF header (a sanitizer build may be larger than an
# image may be).
head -c 64 "$sim" > "$dir/host.elf"
run "$sim" --image "$dir/host.elf";    check "image for another machine" 2 "not a little-endian AArch64 ELF file" one-line
# An AArch64 object file or shared library is no image for the boot ROM,
# however loadable it looks: refused, never run. The fixture is whole (a
# loadable segment, a symbol table) so that only its type is wrong.
elf() {
	python3 - "$1" "$2" <<'PY'
import struct, sys
path, kind = sys.argv[1], int(sys.argv[2])
# _start, its stack and the end of its code
names = [("_start", 0x12, 0xFFFC0000), ("_heap_start", 0x10, 0xFFFD0000), ("__el0_stack", 0x10, 0xFFFD1000),
         ("_el3_stack_end", 0x10, 0xFFFD1000), ("__el3_stack", 0x10, 0xFFFD2000),
         ("__rodata_start", 0x10, 0xFFFC0004)]
strtab, sym = b"\0", b""
for name, info, value in names:
    sym += struct.pack("<IBBHQQ", len(strtab), info, 0, 1, value, 4 if info == 0x12 else 0)
    strtab += name.encode() + b"\0"
code = struct.pack("<I", 0x14000000)                      # b .
eh, ph, sh = 64, 56, 64
code_off = eh + ph
sym_off = code_off + len(code)
str_off = sym_off + 24 + len(sym)
sh_off = str_off + len(strtab)
out = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
out += struct.pack("<HHIQQQIHHHHHH", kind, 183, 1, 0xFFFC0000, eh, sh_off, 0, eh, ph, 1, sh, 4, 3)
out += struct.pack("<IIQQQQQQ", 1, 5, code_off, 0xFFFC0000, 0xFFFC0000, len(code), len(code), 0x1000)
out += code + bytes(24) + sym + strtab
out += bytes(sh)                                                                    # the null section
out += struct.pack("<IIQQQQIIQQ", 0, 1, 6, 0xFFFC0000, code_off, len(code), 0, 0, 4, 0)  # PROGBITS
out += struct.pack("<IIQQQQIIQQ", 0, 2, 0, 0, sym_off, 24 + len(sym), 3, 1, 8, 24)       # SYMTAB
out += struct.pack("<IIQQQQIIQQ", 0, 3, 0, 0, str_off, len(strtab), 0, 0, 1, 0)          # STRTAB
open(path, "wb").write(out)
PY
}
for kind in "1:object file" "3:shared library"; do
	elf "$dir/kind.elf" "${kind%%:*}"
	run "$sim" --quiet --test clocks --board-time-limit 1 --image "$dir/kind.elf"
	check "image that is an ${kind#*:}" 2 "--image: '$dir/kind.elf': not an executable" one-line
done
rm -f "$dir/kind.elf"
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
# A stuck bit in the 4 KiB the primitives test: the data cache start-up
# turned on holds them, so the board passes as a real one would.
run "$sim" --request 0x8 --ddr-stuck-bit 0x800000010,3,1 --quiet --json "$tmp"
check "stuck DDR bit under the data cache" 0 "DRAM PASSED"
case "$out" in *"DDR reached: "*" line fills, "*" write-backs, "*" uncached accesses"*) ;; *) fail "summary lacks what reached the DDR" ;; esac
grep -q '"reached":{"line_fills":[1-9][0-9]*,"write_backs":[1-9][0-9]*,"uncached":{"reads":' "$tmp" ||
	fail "json lacks what reached the DDR"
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

# ---- Where the output goes, whatever the process meets ----
valid_json() { python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$1" 2>/dev/null; }
valid_xml() { python3 -c 'import sys, xml.etree.ElementTree as ET; ET.parse(sys.argv[1])' "$1" 2>/dev/null; }
no_partial() { for f in "$1"/.*partial*; do [ -e "$f" ] && fail "$2: a hidden report file was left: $f"; done; }
out=""

# A closed standard output: no report takes its descriptor.
"$sim" --quiet --test clocks --json "$dir/r.json" --junit "$dir/r.xml" --vcd "$dir/r.vcd" >&-
status=$?
[ "$status" -eq 0 ] || fail "closed stdout: exit $status"
valid_json "$dir/r.json" || fail "closed stdout: the JSON is not JSON: $(head -c 80 "$dir/r.json")"
valid_xml "$dir/r.xml" || fail "closed stdout: the JUnit is not XML"
head -c 9 "$dir/r.vcd" | grep -q '^\$version' || fail "closed stdout: the trace does not begin with \$version"

# A full device and a closed pipe: the reports are written all the same,
# one line says what was lost, exit status 2 (the JSON says 2 as well).
rm -f "$dir"/r.*
out=$("$sim" --test clocks --json "$dir/r.json" --junit "$dir/r.xml" 2>&1 >/dev/full); status=$?
check "stdout on /dev/full" 2 "cannot write the console text and summary to standard output: No space left on device" one-line
python3 -c 'import json, sys; assert json.load(open(sys.argv[1]))["exit_code"] == 2' "$dir/r.json" ||
	fail "stdout on /dev/full: the JSON's exit_code is not 2"
valid_xml "$dir/r.xml" || fail "stdout on /dev/full: no JUnit report"
rm -f "$dir"/r.*
# (the reader is gone before the program starts: every write meets EPIPE)
{ sleep 0.2; "$sim" --test clocks --json "$dir/r.json" --vcd "$dir/r.vcd" 2>"$dir/err"; echo $? > "$dir/status"; } | :
status=$(cat "$dir/status"); out=$(cat "$dir/err")
check "closed pipe" 2 "cannot write the console text and summary to standard output: Broken pipe" one-line
valid_json "$dir/r.json" || fail "closed pipe: no JSON report"
[ -s "$dir/r.vcd" ] || fail "closed pipe: no trace"
no_partial "$dir" "closed pipe"
rm -f "$dir"/r.* "$dir/err" "$dir/status"

# A file size limit (SIGXFSZ) is a write error: the trace cannot be
# written, so no report is replaced.
printf 'old\n' > "$dir/r.json"
out=$(ulimit -f 100; "$sim" --quiet --test clocks --test rtc --json "$dir/r.json" --vcd "$dir/r.vcd" 2>&1); status=$?
check "file size limit" 2 "--vcd: cannot write '$dir/r.vcd': File too large (the earlier reports were left as they were)"
[ "$(cat "$dir/r.json")" = old ] && [ ! -e "$dir/r.vcd" ] || fail "file size limit: a report was replaced"
no_partial "$dir" "file size limit"
rm -f "$dir"/r.*

# Report targets that are not plain files: "-" is standard output (the
# console and summary then go to standard error), a device or a FIFO is
# written in place, a symbolic link is followed and kept, a replaced
# report keeps its mode.
"$sim" --test clocks --json - --junit "$dir/r.xml" > "$dir/stdout" 2>"$dir/err"; status=$?
[ "$status" -eq 0 ] && valid_json "$dir/stdout" || fail "--json -: exit $status, stdout not the JSON alone"
grep -q 'boardtest-sim: pass complete' "$dir/err" || fail "--json -: the summary is not on stderr"
run "$sim" --quiet --test clocks --junit /dev/null --json "$dir/r.json"
check "--junit /dev/null" 0 "pass complete"
[ -c /dev/null ] || fail "--junit /dev/null: /dev/null is no longer a device"
mkfifo "$dir/fifo"
cat "$dir/fifo" > "$dir/from-fifo" &
reader=$!
run "$sim" --quiet --test clocks --json "$dir/fifo"
wait "$reader"
check "--json FIFO" 0 "pass complete"
[ -p "$dir/fifo" ] || fail "--json FIFO: the FIFO was replaced"
valid_json "$dir/from-fifo" || fail "--json FIFO: the reader got no JSON"
printf 'old\n' > "$dir/target.json"
chmod 640 "$dir/target.json"
ln -s target.json "$dir/link.json"
run "$sim" --quiet --test clocks --json "$dir/link.json"
check "--json symlink" 0 "pass complete"
[ -L "$dir/link.json" ] || fail "--json symlink: the link was replaced"
valid_json "$dir/target.json" || fail "--json symlink: its target is not the new report"
[ "$(stat -c %a "$dir/target.json")" = 640 ] || fail "--json symlink: mode $(stat -c %a "$dir/target.json"), wanted 640"
# Standard output is one file, known by device and inode: a report beside
# it on the same file system is a file of its own, and a report path that
# names the very file standard output is written is standard output.
printf 'old\n' > "$dir/beside.json"
"$sim" --quiet --test clocks --json "$dir/beside.json" > "$dir/stdout" 2>"$dir/err"; status=$?
[ "$status" -eq 0 ] && valid_json "$dir/beside.json" || fail "report beside stdout's file: exit $status, not replaced: $(head -c 80 "$dir/beside.json")"
grep -q 'boardtest-sim: pass complete' "$dir/stdout" && [ ! -s "$dir/err" ] ||
	fail "report beside stdout's file: the summary left standard output: $(head -c 80 "$dir/stdout")"
"$sim" --test clocks --json "$dir/stdout" --junit "$dir/r.xml" > "$dir/stdout" 2>"$dir/err"; status=$?
[ "$status" -eq 0 ] && valid_json "$dir/stdout" || fail "--json naming stdout's file: exit $status, stdout not the JSON alone"
grep -q 'boardtest-sim: pass complete' "$dir/err" || fail "--json naming stdout's file: the summary is not on stderr"
# A relative link is read from the link's directory, not from the working
# directory, also when what it names does not exist yet.
mkdir "$dir/sub"
ln -s new.json "$dir/sub/link.json"
(cd "$dir" && "$sim" --quiet --test clocks --json sub/link.json >/dev/null 2>&1); status=$?
[ "$status" -eq 0 ] && [ -L "$dir/sub/link.json" ] && valid_json "$dir/sub/new.json" && [ ! -e "$dir/new.json" ] ||
	fail "--json through a relative link to a new file: exit $status; in sub/: $(ls "$dir/sub"); beside: $(ls "$dir")"
rm -f "$dir/sub/new.json"
out=$(cd "$dir" && "$sim" --quiet --test clocks --json sub/link.json --junit sub/new.json 2>&1); status=$?
check "a relative link and the file it will create" 2 "--json and --junit name the same file" one-line
[ ! -e "$dir/sub/new.json" ] || fail "a relative link and the file it will create: a report was written"
rm -rf "$dir/sub"
# A closed standard error: no report takes its descriptor, so the summary
# (on standard error, as a report has standard output) lands in none.
"$sim" --test clocks --json "$dir/r.json" --junit - > "$dir/stdout" 2>&-; status=$?
[ "$status" -eq 0 ] || fail "closed stderr: exit $status"
valid_json "$dir/r.json" || fail "closed stderr: the JSON is not JSON: $(head -c 80 "$dir/r.json")"
valid_xml "$dir/stdout" || fail "closed stderr: standard output is not the JUnit alone: $(head -c 80 "$dir/stdout")"
no_partial "$dir" "report targets"
rm -f "$dir"/r.* "$dir/stdout" "$dir/err" "$dir/fifo" "$dir/from-fifo" "$dir"/*.json

# Every output distinct from every other and from every input, whatever
# the spelling (a relative name, a symbolic or hard link): one line, and
# nothing touched.
printf 'keep\n' > "$dir/in"
ln -s in "$dir/in-link"
ln "$dir/in" "$dir/in-hard"
printf 'wait 1\n' > "$dir/op"
for pair in "--json $dir/in --junit $dir/../$(basename "$dir")/in:--json and --junit name the same file" \
	    "--json $dir/in --vcd $dir/in-link:--json and --vcd name the same file" \
	    "--junit $dir/in --vcd $dir/in-hard:--junit and --vcd name the same file" \
	    "--json - --vcd -:--json and --vcd name the same file" \
	    "--flash-image $dir/in --json $dir/in-link:--json names the --flash-image file" \
	    "--eeprom $dir/in --junit $dir/in-hard:--junit names the --eeprom file" \
	    "--operator $dir/op --vcd $dir/./op:--vcd names the --operator file" \
	    "--image $dir/in --json $dir/in-hard:--json names the --image file"; do
	# shellcheck disable=SC2086 # each case is several words
	run "$sim" --quiet --test clocks ${pair%%:*}
	check "outputs and inputs: ${pair%%:*}" 2 "${pair#*:}" one-line
	[ "$(cat "$dir/in")" = keep ] && [ "$(cat "$dir/op")" = "wait 1" ] || fail "${pair%%:*}: an input was overwritten"
done
rm -f "$dir/in" "$dir/in-link" "$dir/in-hard" "$dir/op"

# Numbers that do not fit are refused, never wrapped; each error names the
# limits the option has, as --help gives them.
run "$sim" --board-time-limit 2e11;          check "time limit past the counter" 2 "--board-time-limit: '2e11' is more than 1e10 s" one-line
run "$sim" --board-time-limit 1e30;          check "time limit far past it" 2 "is more than 1e10 s" one-line
run "$sim" --flash-erase-time 2e11;          check "erase time past the counter" 2 "--flash-erase-time: '2e11' is more than 1e10 s" one-line
run "$sim" --ddr-addr-stuck 0x0,35,1;        check "address line limit" 2 "'35' is not a number from 3 to 34" one-line
run "$sim" --gic-route 192=0;                check "shared interrupt limit" 2 "'192' is not a number from 32 to 191" one-line
run "$sim" --rtc-crystal 1.5;                check "crystal limit" 2 "'1.5' is not a number from 1 to 1000000" one-line
run "$sim" --flash-fault erase-error@-1;     check "operation count limit" 2 "is not a number from 1 to 4294967295" one-line
run "$sim" --json "";                        check "empty report path" 2 "--json: cannot write '': an empty path names no file" one-line
run "$sim" --flash-image /nonexistent.bin;   check "image read error names why" 2 "cannot read '/nonexistent.bin': No such file or directory" one-line

# Inputs with a bound: refused after a byte more than it.
awk 'BEGIN { for (i = 0; i < 116509; i++) print "wait 0.1" }' > "$dir/big.op"   # 1 MiB + some
run "$sim" --operator "$dir/big.op";  check "script over 1 MiB" 2 "is larger than a script's 1048576 bytes" one-line
run "$sim" --operator /dev/zero;      check "endless script" 2 "--operator: '/dev/zero' is larger than a script's" one-line
run "$sim" --flash-image /dev/zero;   check "endless flash image" 2 "--flash-image: '/dev/zero' is larger than the flash's" one-line
rm -f "$dir/big.op"

# Messages stay one line of text: control bytes and line breaks escaped.
run "$sim" --test "$(printf 'a\033[31mb\nc')"
check "control bytes in an error" 2 "no test named 'a\\x1b[31mb\\nc'" one-line
case "$out" in *"$(printf '\033')"*) fail "control bytes in an error: a raw ESC reached the terminal" ;; esac
# A script's duplicate response, a NUL byte, CR-only line endings.
printf 'on "Press SW4 button"\nwait 1\non "Press SW4 button"\nwait 2\n' > "$dir/s.op"
run "$sim" --operator "$dir/s.op";  check "duplicate response" 2 "s.op:3: a second response to \"Press SW4 button\" (the first is at line 1)" one-line
printf 'wait 1\nwa\000it 2\n' > "$dir/s.op"
run "$sim" --operator "$dir/s.op";  check "NUL byte in a script" 2 "s.op:2: a NUL byte at column 3" one-line
printf 'wait 1\rwait 2\r' > "$dir/s.op"
run "$sim" --operator "$dir/s.op";  check "CR-only line endings" 2 "s.op:1: the lines end in CR alone" one-line
rm -f "$dir/s.op"

# Every repeatable option given twice (the same value, or two that agree)
# is taken, not refused.
for twice in "--test clocks --test clocks" "--fault gpio-led3-open --fault gpio-led3-open" \
	     "--clock A34001_Q6_OUT=156.25 --clock A34001_Q6_OUT=156.25" \
	     "--clock-settle A34001_Q6_OUT=2 --clock-settle A34001_Q7_OUT=3" \
	     "--ddr-stuck-bit 0x1000,3,1 --ddr-stuck-bit 0x2000,4,0" "--ddr-addr-stuck 0x1000,3,1 --ddr-addr-stuck 0x2000,4,0" \
	     "--ddr-addr-short 0x1000,3,4 --ddr-addr-short 0x2000,5,6" "--ddr-drop-writes 0x1000 --ddr-drop-writes 0x2000" \
	     "--ddr-absent 0x7FFFF000 --ddr-absent 0x7FFFE000" "--gic-route 40=1 --gic-route 41=1" \
	     "--ospi-window 4-5 --ospi-window 12-24+1" "--flash-fault erase-error@5 --flash-fault erase-error@6"; do
	# shellcheck disable=SC2086 # each case is several words
	run "$sim" --quiet --test clocks $twice
	check "given twice: $twice" 0 "pass complete"
done

# The address space a run needs is the memory its board uses: a full pass
# runs under a 4 GB limit (the DDR windows' 32 GiB are reserved in pieces
# as touched). A sanitizer build cannot start under such a limit at all.
if sh -c 'ulimit -v 4000000 && "$0" --version' "$sim" >/dev/null 2>&1; then
	out=$(ulimit -v 4000000; "$sim" --quiet 2>&1); status=$?
	check "full pass under ulimit -v 4000000" 0 "pass complete"
else
	echo "sim_cli: skipped the run under ulimit -v 4000000 (this build cannot start under an address-space limit)"
fi

# Two faults on one operation: the one that never acts is listed; a fault
# on the last operation of its kind acted, and is not.
run "$sim" --quiet --test ospi --flash-fault erase-error@1 --flash-fault protect-error@1
check "two faults on one erase" 1 "faults that never acted: --flash-fault erase-error@1 (the erase it names was refused before it started"
case "$out" in *"protect-error@1 ("*) fail "two faults on one erase: the protection fault, which acted, is listed" ;; esac
run "$sim" --quiet --test ospi --flash-fault erase-error@2 --json "$tmp"
check "fault on the last erase" 1 "OSPI FAILED"
grep -q '"unused_faults":\[\]' "$tmp" || fail "fault on the last erase: listed as unused: $(grep -o '"unused_faults":[^]]*]' "$tmp")"

# With every test in, the default full pass passes them all.
run "$sim" --quiet
check "full pass" 0 "result 0x80000000"

# Each number of the JSON in the form its part gives it: board times to the
# microsecond, bus and wire times to the nanosecond, frequencies in their
# shortest form, the baud rate to a tenth.
run "$sim" --quiet --json "$tmp"
check "full pass with its JSON" 0 "result 0x80000000"
s6='[0-9]*\.[0-9]\{6\}'
s9='[0-9]*\.[0-9]\{9\}'
for form in "\"board_time_s\":$s6,\"exit_code\"" "\"tests\":\[{\"bit\":0,\"name\":\"Clocks\",\"verdict\":\"PASSED\",\"board_time_s\":$s6," \
	    "\"iic_transactions\":\[{\"board_time_s\":$s6," "\"mhz\":156.25," "\"rtc\":{.*\"writes\":\[{\"board_time_s\":$s6," \
	    "\"log\":\[{\"t\":$s9," "\"runs\":\[{\"cache\":\"on\",\"reads\":[0-9]*,\"writes\":[0-9]*,\"from_s\":$s6,\"to_s\":$s6}" \
	    "\"transactions\":\[{\"t\":$s9,\"end\":$s9," "\"reset_line\":\[{\"t\":$s9," "\"baud\":[0-9]*\.[0-9],\"divisor\"" \
	    "\"leds\":\[{\"t\":$s6,"; do
	grep -q "$form" "$tmp" || fail "full pass JSON: no '$form'"
done

[ "$fails" -eq 0 ] && echo "sim_cli: all checks passed"
exit "$fails"
