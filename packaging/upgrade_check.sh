#!/usr/bin/env bash
# Upgrades the Debian package on a throw-away copy of this machine and checks that the shared program folder keeps
# every file and gets the two groups' modes. As root: the machine's root file system is laid under a copy-on-write
# overlay in a mount namespace of its own and the packages are installed there with dpkg, so nothing reaches the
# real /var/lib/examica, /etc/group or dpkg's database.
# usage: packaging/upgrade_check.sh OLD.deb NEW.deb
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || { echo "upgrade check: needs root" >&2; exit 77; }
  old="$(realpath "$1")" new="$(realpath "$2")"
  exec unshare --mount --propagation private "$0" --inside "$old" "$new"
fi
old="$2" new="$3"
work="$(mktemp -d /tmp/examica-upgrade.XXXXXX)"
mount -t tmpfs tmpfs "$work"
mkdir "$work/upper" "$work/work" "$work/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root"
for m in proc sys dev; do mount --rbind "/$m" "$work/root/$m"; done
mount -t tmpfs tmpfs "$work/root/tmp"
cp "$old" "$work/root/tmp/old.deb"
cp "$new" "$work/root/tmp/new.deb"

chroot "$work/root" /bin/bash -euo pipefail -c '
fail() { echo "FAIL: $*" >&2; exit 1; }
f=/var/lib/examica
[ ! -e $f ] || fail "$f exists before the old package is installed"
dpkg -i /tmp/old.deb >/tmp/old.log 2>&1 || { cat /tmp/old.log; fail "old package"; }
# the school works with it: a learner leaves a protocol, a teacher a project with media and a package
useradd -M -N -G examica exq-learner && useradd -M -N -G examica exq-teacher
runuser -u exq-learner -- env EXAMICA_HOME=$f sh -c "printf \"1: 010000\n\" | examica-cli take DEMO.EXQ --name IVANOV --answers -" >/dev/null
runuser -u exq-teacher -- env EXAMICA_HOME=$f sh -c "examica-cli new HISTORY --title История --questions 2 --minutes 5 && mkdir -p $f/PROJECT/HISTORY && echo media > $f/PROJECT/HISTORY/a.wav && examica-cli compile DEMO --yes" >/dev/null
listing() { (cd $f && find . ! -path ./JOURNAL -printf "%y %p %U\n" | sort && find . -type f -exec sha256sum {} + | sort); }
before="$(listing)"
echo "--- before the upgrade"; ls -la $f $f/STD | sed -n "1,40p"
dpkg -i /tmp/new.deb 2>&1 | tee /tmp/new.log
after="$(listing)"
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after"); fail "files changed"; }
echo "--- after the upgrade"; ls -la $f $f/*; getfacl -p $f 2>/dev/null || true
[ "$(stat -c "%a %G" $f)" = "2770 examica-teachers" ] || fail "folder $(stat -c "%a %G" $f)"
[ "$(stat -c "%a" $f/exmc.ini)" = 444 ] || fail "exmc.ini"
[ "$(stat -c "%a" $f/STD)" = 3773 ] || fail "STD"
for p in $f/STD/*; do [ "$(stat -c %a "$p")" = 440 ] || fail "$p"; done
[ "$(stat -c "%a %G" $f/JOURNAL)" = "2770 examica" ] || fail "JOURNAL"
[ "$(find $f/PROJECT -type f ! -perm 660 | wc -l)" = 0 ] || fail "PROJECT files"
[ "$(find $f/THEME -type f ! -perm 664 | wc -l)" = 0 ] || fail "THEME files"
# a second run of the new package (reinstall) leaves the laid-out folder alone
chmod 0640 $f/prtr2.rtf
dpkg -i /tmp/new.deb >/dev/null 2>&1
[ "$(stat -c %a $f/prtr2.rtf)" = 640 ] || fail "a reinstall laid the folder out again"
echo "--- purge"
dpkg --purge examica 2>&1 | grep "examica:" || fail "purge says nothing"
[ -f $f/exmc.ini ] && getent group examica-teachers >/dev/null || fail "purge removed the folder or a group"
echo "upgrade check passed"
'
