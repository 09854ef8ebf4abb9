#!/bin/sh
# with_polkit.sh FOLDER COMMAND [ARG...]
#
# Runs COMMAND against a polkitd of its own: a private system bus, polkit's actions
# from FOLDER/actions and its rules from FOLDER/rules. Meant to run as root inside
# `unshare --mount --propagation private --pid --fork --kill-child --mount-proc`, so that
# the mounts and both daemons live and die with it and the machine's own are untouched.
# COMMAND keeps standard input and output; its exit status is the script's.
set -eu
folder=$1
shift

mkdir -p "$folder/run"
cat > "$folder/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

mkdir -p /run/dbus
mount --bind "$folder/run" /run/dbus
mount --bind "$folder/actions" /usr/share/polkit-1/actions
mount --bind "$folder/rules" /etc/polkit-1/rules.d

dbus-daemon --config-file="$folder/bus.conf" --nofork --nopidfile 2>/dev/null &
tries=0
until [ -S /run/dbus/system_bus_socket ]; do
  tries=$((tries + 1)); [ "$tries" -lt 200 ] || { echo "with_polkit: no bus" >&2; exit 1; }
  sleep 0.05
done
/usr/lib/polkit-1/polkitd --no-debug >/dev/null 2>&1 &
tries=0
until dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1)); [ "$tries" -lt 200 ] || { echo "with_polkit: polkitd did not start" >&2; exit 1; }
  sleep 0.05
done

status=0
"$@" || status=$?
exit "$status"
