#!/bin/sh
# Builds the optimised simulator (no sanitizers: the tests run under them)
# and runs boardtest-sim: by default one full pass of every test on the
# emulated board. Options go to boardtest-sim (see --help).
#
# --image [FILE] runs the firmware image itself on the board's core: FILE,
# or with no file named the tree's build/target/boardtest.elf, which is
# built first.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
own_image=""
n=$#
i=0
while [ "$i" -lt "$n" ]; do
	a=$1
	shift
	i=$((i + 1))
	set -- "$@" "$a"
	if [ "$a" = "--image" ]; then
		# The next argument is the file unless it is the next option.
		if [ "$i" -ge "$n" ] || [ "${1#--}" != "$1" ]; then
			own_image="$top/build/target/boardtest.elf"
			set -- "$@" "$own_image"
		fi
	fi
done
if [ -n "$own_image" ]; then
	"$top/scripts/deps.sh" image
	cmake --preset target -S "$top" >/dev/null
	cmake --build "$top/build/target" --target boardtest -j"$(nproc)" >/dev/null
else
	"$top/scripts/deps.sh" sandbox
fi
cmake --preset sim -S "$top" >/dev/null
cmake --build "$top/build/sim" --target boardtest-sim -j"$(nproc)" >/dev/null
exec "$top/build/sim/boardtest-sim" "$@"
