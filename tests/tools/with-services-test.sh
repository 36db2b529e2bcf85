#!/usr/bin/env bash
# Runs scripts/with-services (given as $1) afresh, outside the services this
# test itself runs in, with a broken or slow program first on PATH, and
# checks what the command inside gets and how the run ends: under CI=true a
# service that cannot start fails the run before the command, saying why;
# without CI the command runs and its tests would skip; a keyring daemon slow
# to claim its name on the bus is waited for, not lost; a bus daemon that
# cannot start fails the run, with CI or without, saying so; an X server given
# up on is not left running; the bus in the system bus's role starts nothing
# by activation. Only the service at stake is started, so no run takes an X
# display or a PAM test account it does not need.
set -uo pipefail
services="$1"
skip=77

for tool in dbus-run-session dbus-daemon dbus-send gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (run scripts/setup)"
    [ "${CI:-}" = "true" ] && exit 1
    exit "$skip"
  fi
done
real_keyring="$(command -v gnome-keyring-daemon)"
real_bus="$(command -v dbus-daemon)"

work="$(mktemp -d)"
# The stand-ins that must not outlive a run write their process ids here.
running="$work/running"
: >"$running"
end_left_running() {
  local pid
  while read -r pid; do kill "$pid" 2>/dev/null; done <"$running"
  : >"$running"
}
trap 'end_left_running; rm -rf "$work"' EXIT

# Programs that stand in for the real ones, one folder each ("real" has none).
mkdir -p "$work/real" "$work/exits" "$work/slow" "$work/x-never-ready" "$work/bus-exits" "$work/second-bus-fails"
printf '#!/bin/sh\nexit 1\n' >"$work/exits/gnome-keyring-daemon"
cp "$work/exits/gnome-keyring-daemon" "$work/exits/Xvfb"
cp "$work/exits/gnome-keyring-daemon" "$work/bus-exits/dbus-daemon"
# Returns at once, as the real one does, and claims the name only 1.5 s later.
cat >"$work/slow/gnome-keyring-daemon" <<SCRIPT
#!/usr/bin/env bash
password="\$(cat)"
( sleep 1.5; printf '%s' "\$password" | "$real_keyring" "\$@" ) >/dev/null 2>&1 &
exit 0
SCRIPT
# An X server slower than any wait: it runs on and never gives its display.
cat >"$work/x-never-ready/Xvfb" <<SCRIPT
#!/bin/sh
echo "\$\$" >>"$running"
exec sleep 120
SCRIPT
# The session bus comes up (dbus-run-session keeps its daemon in the
# foreground); any other bus daemon fails.
cat >"$work/second-bus-fails/dbus-daemon" <<SCRIPT
#!/bin/sh
case " \$* " in *" --nofork "*) exec "$real_bus" "\$@" ;; esac
echo "dbus-daemon: no room for another bus" >&2
exit 1
SCRIPT
chmod +x "$work"/*/*

# The command run inside: what it was given, and a secret stored and read back.
inside='echo "ran secret-service=${TAVI_SECRET_SERVICE:-none} x11=${TAVI_X11_UNAVAILABLE:-up}"
if [ -n "${TAVI_SECRET_SERVICE:-}" ]; then
  printf kept | secret-tool store --label="with-services test" tavi-test round-trip &&
    echo "lookup=$(secret-tool lookup tavi-test round-trip)"
fi
# The names the system bus stand-in would start, asked by another user when
# root, as the PAM test account joins that bus.
if [ -n "${TAVI_TEST_SYSTEM_BUS_ADDRESS:-}" ]; then
  as=()
  [ "$(id -u)" -eq 0 ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  names="$("${as[@]}" dbus-send --bus="$TAVI_TEST_SYSTEM_BUS_ADDRESS" --print-reply=literal \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames |
    grep -oE "[[:alnum:]_-]+(\.[[:alnum:]_-]+)+" | paste -sd,)"
  echo "activatable on the system bus: [$names]"
fi'

failed=0
# name | stand-ins | CI | services | exit | in its output | in what it says
cases=(
  "keyring exits at once, CI|exits|true|secret-service|1||with-services:   the Secret Service: gnome-keyring-daemon did not start"
  "keyring exits at once, no CI|exits|false|secret-service|0|ran secret-service=none|Secret Service unavailable (gnome-keyring-daemon did not start)"
  "keyring slow to claim its name, CI|slow|true|secret-service|0|lookup=kept|"
  "Xvfb exits at once, CI|exits|true|x11|1||with-services:   the X server: Xvfb did not start"
  "Xvfb never ready, CI|x-never-ready|true|x11|1||with-services:   the X server: Xvfb did not start"
  "Xvfb never ready, no CI|x-never-ready|false|x11|0|x11=Xvfb did not start|X server unavailable (Xvfb did not start)"
  "session bus daemon exits at once, CI|bus-exits|true|secret-service|1||with-services: the private session bus's dbus-daemon did not start"
  "session bus daemon exits at once, no CI|bus-exits|false|secret-service|1||with-services: the private session bus's dbus-daemon did not start"
  "system bus daemon fails, CI|second-bus-fails|true|system-bus|1||with-services: the private system bus's dbus-daemon did not start (dbus-daemon: no room for another bus)"
  "system bus daemon fails, no CI|second-bus-fails|false|system-bus|1||with-services: the private system bus's dbus-daemon did not start (dbus-daemon: no room for another bus)"
  "system bus starts nothing, CI|real|true|system-bus|0|activatable on the system bus: [org.freedesktop.DBus]|"
)
for line in "${cases[@]}"; do
  IFS='|' read -r name standins ci only want_code want_out want_err <<<"$line"
  out="$(env -i PATH="$work/$standins:$PATH" HOME="$work" CI="$ci" TAVI_SERVICES_ONLY="$only" \
    bash "$services" bash -c "$inside" 2>"$work/err")"
  code=$?
  err="$(cat "$work/err")"
  problem=""
  if [ "$code" -ne "$want_code" ]; then
    problem="exit $code, not $want_code"
  elif [ "$want_code" -ne 0 ] && [ -n "$out" ]; then
    problem="the command ran"
  elif [ -n "$want_out" ] && ! grep -qF -- "$want_out" <<<"$out"; then
    problem="its output lacks '$want_out'"
  elif [ -n "$want_err" ] && ! grep -qF -- "$want_err" <<<"$err"; then
    problem="it did not say '$want_err'"
  elif [ -n "$(while read -r pid; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done <"$running")" ]; then
    problem="it left a stand-in running"
  fi
  end_left_running
  if [ -n "$problem" ]; then
    echo "FAILED: $name: $problem"
    echo "  output: $out"
    echo "  errors (the last lines):"; tail -n 20 <<<"$err"
    failed=1
  else
    echo "ok: $name"
  fi
done
exit "$failed"
