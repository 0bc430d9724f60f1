#!/usr/bin/env bash
# The exam service's unit file is part of the code: systemd weighs its sandbox, and the exposure it reports
# must stay at 3.0 or below (systemd-timesyncd scores 2.3). Skipped where systemd-analyze is not installed.
# usage: service_unit_test.sh BUILD_DIR
set -uo pipefail
build="$1"
unit="$build/packaging/examica-exam.service"
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
[ -s "$unit" ] || { echo "FAIL: $unit was not made"; exit 1; }
out="$(systemd-analyze security --offline=true "$unit" 2>&1)"
level="$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
[ -n "$level" ] || { echo "FAIL: no exposure level in: $out"; exit 1; }
echo "exposure level $level"
awk -v l="$level" 'BEGIN { exit !(l <= 3.0) }' || { echo "FAIL: exposure $level is above 3.0"; printf '%s\n' "$out"; exit 1; }
# what the service must be allowed, and what keeps peers apart
for line in 'User=_examica' 'PrivateUsers' 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' 'NoNewPrivileges=yes'; do
  case "$line" in
    PrivateUsers) grep -q '^PrivateUsers=yes' "$unit" && { echo "FAIL: PrivateUsers would hide the peers' users"; exit 1; } ;;
    *) grep -qx "$line" "$unit" || { echo "FAIL: the unit lacks $line"; exit 1; } ;;
  esac
done
grep -q '^ListenStream=/run/examica/exam.sock$' "$(dirname "$0")/../packaging/systemd/examica-exam.socket" &&
  grep -q '^SocketMode=0660$' "$(dirname "$0")/../packaging/systemd/examica-exam.socket" &&
  grep -q '^SocketGroup=examica$' "$(dirname "$0")/../packaging/systemd/examica-exam.socket" ||
  { echo "FAIL: the socket unit"; exit 1; }
echo "service unit: exposure $level, socket for the group examica only"
