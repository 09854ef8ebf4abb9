#!/usr/bin/env bash
# Runs a test program as nobody inside the testbed's namespace, with the echo route the
# first argument names made the only one there is:
#   datagram  ping sockets allowed to every group (net.ipv4.ping_group_range)
#   helper    ping sockets forbidden ("1 0", as on Debian), talverin-probe beside the
#             program with CAP_NET_RAW as its file capability
#   none      ping sockets forbidden and no helper: the measurements go by TCP
# The program and the helper are copied to a directory of their own, where the
# program looks for its helpers. The test sees TALVERIN_EXPECT_ICMP_ROUTE.
# Usage (inside testbed/run.sh, as root): unprivileged.sh ROUTE BIN_DIR PROGRAM [ARG...]
set -euo pipefail
route=$1 bin=$2 program=$3
shift 3
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }

# File capabilities count only where set-user-id programs may run.
for base in /tmp /var/tmp; do
  findmnt -n -o OPTIONS --target "$base" | tr , '\n' | grep -qx nosuid || break
done
copy=$(mktemp -d "$base/talverin-unprivileged.XXXXXX")
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy"
cp "$bin/$program" "$copy/"

case $route in
  datagram) sysctl -q -w net.ipv4.ping_group_range="0 2147483647" ;;
  helper)
    sysctl -q -w net.ipv4.ping_group_range="1 0"
    cp "$bin/talverin-probe" "$copy/"
    setcap cap_net_raw+ep "$copy/talverin-probe"
    ;;
  none) sysctl -q -w net.ipv4.ping_group_range="1 0" ;;
  *) echo "unknown route $route" >&2; exit 2 ;;
esac

# nobody, no supplementary groups, nothing inheritable. The bounding set stays whole:
# the helper's file capability must be able to take effect.
status=0
TALVERIN_EXPECT_ICMP_ROUTE=$route setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
  "$copy/$program" "$@" || status=$?
exit "$status"
