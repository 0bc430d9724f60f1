#!/usr/bin/env bash
# Upgrades the Debian package on a throw-away copy of this machine and checks that the shared program folder
# keeps every file and gets the modes of the new package: only the teachers' group and the exam service read
# it, and a learner takes a test through the service. As root: the machine's root file system is laid under a
# copy-on-write overlay in a mount namespace of its own and the packages are installed there with dpkg, so
# nothing reaches the real /var/lib/examica, /etc/group or dpkg's database.
#
# usage: packaging/upgrade_check.sh [OLD_REVISION]   the packages of OLD_REVISION (default: HEAD^, the previous
#                                                    commit) and of HEAD, each built in a git worktree of its
#                                                    own (ccache makes the second build cheap)
#        packaging/upgrade_check.sh OLD.deb NEW.deb  two packages already built
# It takes minutes (two builds); ctest runs it only when configured with -DEXAMICA_UPGRADE_CHECK=ON.
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || { echo "upgrade check: needs root" >&2; exit 77; }
  if [ $# = 2 ]; then
    old="$(realpath "$1")" new="$(realpath "$2")"
  else
    repo="$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
    rev="$(git -C "$repo" rev-parse --verify "${1:-HEAD^}^{commit}")"
    head="$(git -C "$repo" rev-parse HEAD)"
    builds="$(mktemp -d /tmp/examica-upgrade-build.XXXXXX)"
    trap 'for w in "$builds"/old "$builds"/new; do [ -d "$w" ] && git -C "$repo" worktree remove --force "$w"; done; rm -rf "$builds"' EXIT
    # the package of one revision, built as the README says but with ccache and without the tests
    package() {
      local tree="$builds/$1"
      git -C "$repo" worktree add --detach "$tree" "$2" >/dev/null 2>&1
      (cd "$tree" && export CCACHE_BASEDIR="$tree" CCACHE_NOHASHDIR=1 &&
        cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEXAMICA_TESTS=OFF \
          -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >"$builds/$1.log" 2>&1 &&
        cmake --build build-deb -j2 >>"$builds/$1.log" 2>&1 && cd build-deb && cpack -G DEB >>"$builds/$1.log" 2>&1) ||
        { tail -30 "$builds/$1.log" >&2; echo "upgrade check: the package of $2 was not built" >&2; exit 1; }
      ls "$tree"/build-deb/examica_*.deb
    }
    echo "building the package of $rev (old) and $head (new)"
    old="$(package old "$rev")"
    new="$(package new "$head")"
  fi
  unshare --mount --propagation private "$0" --inside "$old" "$new"
  exit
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
echo "old: $(dpkg-query -W -f="\${Version}" examica), new: $(dpkg-deb -f /tmp/new.deb Version)"
# the school works with it: a learner leaves a protocol (a folder the learners read), a teacher a project with
# media and a package
useradd -M -N -G examica exq-learner && useradd -M -N -G examica,examica-teachers exq-teacher
as() { local u="$1"; shift; mkdir -p -m 0700 /tmp/run-$u && chown $u /tmp/run-$u
  runuser -u $u -- env EXAMICA_HOME=$f XDG_RUNTIME_DIR=/tmp/run-$u EXAMICA_EXAM_SOCKET=/tmp/sock/exam.sock \
    QT_QPA_PLATFORM=offscreen sh -c "$*"; }
if ! as exq-learner "printf \"1: 010000\n\" | examica-cli take DEMO.EXQ --name IVANOV --answers -" >/dev/null; then
  echo "(the old package gives learners no direct way to a protocol)"
fi
as exq-teacher "examica-cli new HISTORY --title История --questions 2 --minutes 5 && mkdir -p $f/PROJECT/HISTORY && echo media > $f/PROJECT/HISTORY/a.wav && examica-cli compile DEMO --yes" >/dev/null
listing() { (cd $f && find . -printf "%y %p %U\n" | sort && find . -type f -exec sha256sum {} + | sort); }
before="$(listing)"
echo "--- before the upgrade"; ls -la $f $f/STD | sed -n "1,40p"
dpkg -i /tmp/new.deb 2>&1 | tee /tmp/new.log
after="$(listing)"
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after"); fail "files changed"; }
echo "--- after the upgrade"; ls -la $f $f/*; getfacl -p $f 2>/dev/null || true
id -nG _examica | tr " " "\n" | grep -qx examica-teachers || fail "_examica is not in examica-teachers"
[ -L /etc/systemd/system/sockets.target.wants/examica-exam.socket ] || fail "the socket unit is not enabled"
[ "$(stat -c "%a %G" $f)" = "2770 examica-teachers" ] || fail "folder $(stat -c "%a %G" $f)"
python3 -c "import os; os.getxattr(\"$f\", \"system.posix_acl_access\")" 2>/dev/null && fail "the learners access list is still there"
[ "$(stat -c "%a" $f/exmc.ini)" = 440 ] || fail "exmc.ini"
[ "$(stat -c "%a" $f/STD)" = 3770 ] || fail "STD"
for p in $f/STD/*; do [ "$(stat -c %a "$p")" = 440 ] || fail "$p"; done
[ "$(stat -c "%a %G" $f/JOURNAL)" = "2770 examica-teachers" ] || fail "JOURNAL"
[ "$(find $f ! -group examica-teachers | wc -l)" = 0 ] || fail "not the teachers: $(find $f ! -group examica-teachers)"
[ "$(find $f -perm /o=rwx | wc -l)" = 0 ] || fail "open to others: $(find $f -perm /o=rwx)"
[ "$(find $f/PROJECT $f/THEME -type f ! -perm 660 | wc -l)" = 0 ] || fail "PROJECT or THEME files"
as exq-learner "ls $f" >/dev/null 2>&1 && fail "a learner lists the folder"
as exq-learner "cat $f/exmc.ini" >/dev/null 2>&1 && fail "a learner reads the settings"
# the service as the package made it (without systemd here: by hand, on a socket of the learners group), and
# a learner taking a test through it
mkdir -p -m 0755 /tmp/sock && chown _examica /tmp/sock && mkdir -m 0700 /tmp/svc && chown _examica /tmp/svc
runuser -u _examica -- env -u EXAMICA_HOME XDG_RUNTIME_DIR=/tmp/svc XDG_STATE_HOME=/tmp/svc /usr/libexec/examica/examica-examd \
  --socket /tmp/sock/exam.sock --state /tmp/svc/examd 2>/tmp/examd.log &
examd=$!
for _ in $(seq 100); do [ -S /tmp/sock/exam.sock ] && break; sleep 0.1; done
chgrp examica /tmp/sock/exam.sock && chmod 0660 /tmp/sock/exam.sock
out="$(as exq-learner "printf \"1: 010000\n\" | examica-cli take DEMO.EXQ --name PETROV --answers -" 2>&1)" ||
  { cat /tmp/examd.log; fail "a learner through the service: $out"; }
protocol="$(sed -n "s/^Протокол: //p" <<<"$out")"
[ "$(stat -c "%a %U %G" "$protocol")" = "440 _examica examica-teachers" ] || fail "the protocol: $out"
as exq-teacher "examica-cli journal attempts --learner PETROV" | grep -q PETROV || fail "the teacher sees no attempt"
kill $examd; wait $examd 2>/dev/null || true
# a second run of the new package (reinstall) leaves the laid-out folder alone
chmod 0640 $f/prtr2.rtf
dpkg -i /tmp/new.deb >/dev/null 2>&1
[ "$(stat -c %a $f/prtr2.rtf)" = 640 ] || fail "a reinstall laid the folder out again"
echo "--- purge"
dpkg --purge examica 2>&1 | grep "examica:" || fail "purge says nothing"
[ -f $f/exmc.ini ] && getent group examica-teachers >/dev/null || fail "purge removed the folder or a group"
[ ! -L /etc/systemd/system/sockets.target.wants/examica-exam.socket ] || fail "purge left the socket enabled"
echo "upgrade check passed"
'
