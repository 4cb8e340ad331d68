#!/bin/sh
# Makes sure the Debian packages a build needs are there: installs what is
# missing when run as root, otherwise names the packages and fails.
# usage: deps.sh sandbox|image|all
set -eu
sandbox="cmake make g++ pkg-config libgtest-dev libgmock-dev libunicorn-dev nlohmann-json3-dev"
image="$sandbox g++-aarch64-linux-gnu binutils-aarch64-linux-gnu picolibc-aarch64-linux-gnu python3 gdb-multiarch"
all="$sandbox libbenchmark-dev clang-14 libclang-rt-14-dev g++-aarch64-linux-gnu binutils-aarch64-linux-gnu picolibc-aarch64-linux-gnu python3 gdb-multiarch qemu-system-arm sigrok-cli parallel chromium"
case "${1:-all}" in
sandbox) want=$sandbox ;;
image) want=$image ;;
all) want=$all ;;
*) echo "deps.sh: unknown set '$1' (sandbox, image or all)" >&2; exit 2 ;;
esac
missing=""
for p in $want; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
	echo "Installing:$missing"
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq
	# shellcheck disable=SC2086
	apt-get install -y -qq --no-install-recommends $missing
else
	echo "Missing Debian packages:$missing" >&2
	echo "Install them with: sudo apt-get install$missing" >&2
	exit 1
fi
