#!/usr/bin/env bash
# A school's shared program folder, tried as its administrator would. As root: installs the build into a
# scratch prefix, lays out a scratch folder with `examica-cli share` (as the package's install step does for
# /var/lib/examica) for two groups of its own, makes two teachers, two learners and an outsider, and checks
# what each may and may not do, under umask 022 and 077. Then makes a folder as the earlier one-group package
# left it and checks that laying it out keeps every file and gives it the new modes. Its accounts, groups and
# folders go at the end. Without root it is skipped (status 77).
# usage: school_test.sh BUILD_DIR
set -uo pipefail
build="$1"
if [ "$(id -u)" != 0 ]; then
  echo "school test skipped: it needs root (it makes accounts and groups)"
  exit 77
fi

id=$$
learners="exq-l-$id" teachers="exq-t-$id"
teacher="exq-te-$id" teacher2="exq-te2-$id" learner="exq-le-$id" learner2="exq-le2-$id" outsider="exq-ou-$id"
scratch="$(mktemp -d)"
cleanup() {
  for u in "$teacher" "$teacher2" "$learner" "$learner2" "$outsider"; do
    getent passwd "$u" >/dev/null && userdel "$u"
  done
  for g in "$teachers" "$learners"; do
    getent group "$g" >/dev/null && groupdel "$g"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

chmod 0711 "$scratch"
prefix="$scratch/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }
cli="$prefix/bin/examica-cli"

groupadd "$learners" && groupadd "$teachers" || { echo "FAIL: groupadd" >&2; exit 1; }
nogroup="$(getent group nogroup >/dev/null && echo nogroup || echo users)"
account() { useradd -M -N -g "$nogroup" -d /nonexistent -s /usr/sbin/nologin ${2:+-G "$2"} "$1"; }
account "$teacher" "$learners,$teachers" && account "$teacher2" "$learners,$teachers" &&
  account "$learner" "$learners" && account "$learner2" "$learners" && account "$outsider" "" ||
  { echo "FAIL: useradd" >&2; exit 1; }

folder="$scratch/school"
out="$("$cli" share "$folder" --learners "$learners" --teachers "$teachers" 2>&1)" || fail "share: $out"
[ -f "$folder/THEME/DEMO.EXQ" ] || fail "the new shared folder has no compiled demo"

# as USER CMD...: the command as that user, with the umask of $mask and a runtime folder of the user's own
mask=022
as() {
  local user="$1"
  shift
  local runtime="$scratch/run-$user"
  [ -d "$runtime" ] || { mkdir "$runtime" && chown "$user" "$runtime" && chmod 0700 "$runtime"; }
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME=/nonexistent EXAMICA_HOME="$folder" \
    XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen EXAMICA_SOUND_OUTPUT=null \
    sh -c 'umask "$0"; cd /; exec "$@"' "$mask" "$@"
}
# allowed WHAT USER CMD... / refused WHAT USER CMD...
allowed() {
  local what="$1"
  shift
  out="$(as "$@" 2>&1)" || fail "umask $mask: $what was refused: $out"
}
refused() {
  local what="$1"
  shift
  out="$(as "$@" 2>&1)" && fail "umask $mask: $what was allowed: $out"
}
mode() { stat -c %a "$1"; }
refusal_names() { # the program's refusal, naming the entry and the group
  grep -q "Нет доступа к папке $1 !" <<<"$out" && grep -q "включить вас в группу $2," <<<"$out" ||
    fail "umask $mask: no refusal naming $1 and $2: $out"
}

sheet="$scratch/answers"
printf '1: 010000\n2: 1\n' >"$sheet"
chmod 0644 "$sheet"

for mask in 022 077; do
  # a teacher compiles; the package is the learners' to list and take
  allowed "compiling as a teacher" "$teacher" "$cli" compile DEMO --yes
  [ "$(mode "$folder/THEME/DEMO.EXQ")" = 664 ] || fail "umask $mask: package mode $(mode "$folder/THEME/DEMO.EXQ")"
  allowed "listing tests as a learner" "$learner" "$cli" tests
  grep -q "^DEMO.EXQ	.*	..*" <<<"$out" || fail "umask $mask: the learner sees no title: $out"
  refused "compiling as a learner" "$learner" "$cli" compile DEMO --yes
  refusal_names "$folder/PROJECT" "$teachers"

  # a learner takes a test; the protocol is read-only, the teachers' to read and nobody else's to change
  allowed "taking a test as a learner" "$learner" "$cli" take DEMO.EXQ --name "LEARNER$mask" --answers "$sheet"
  protocol="$(sed -n 's/^Протокол: //p' <<<"$out")"
  [ -f "$protocol" ] || fail "umask $mask: no protocol: $out"
  [ "$(mode "$protocol")" = 440 ] && [ "$(stat -c %U "$protocol")" = "$learner" ] ||
    fail "umask $mask: protocol $(stat -c '%a %U' "$protocol")"
  [ -z "$(find "$folder/THEME" -name '.exmc-*')" ] || fail "umask $mask: extracted files left in THEME"
  allowed "reading a protocol as a teacher" "$teacher" cat "$protocol"
  refused "changing another's protocol" "$learner2" sh -c "echo x >> '$protocol'"
  refused "removing another's protocol" "$learner2" rm -f "$protocol"
  allowed "writing a protocol of one's own" "$learner2" sh -c "echo x > '$folder/STD/MINE$mask.rtf'"
  refused "replacing another's protocol" "$learner2" mv -f "$folder/STD/MINE$mask.rtf" "$protocol"
  refused "listing the protocols as a learner" "$learner2" ls "$folder/STD"
  [ -f "$protocol" ] && [ "$(mode "$protocol")" = 440 ] || fail "umask $mask: the protocol was touched"

  # the answer keys, the settings file and what the learners read are out of their reach
  refused "reading the keys as a learner" "$learner" "$cli" text "$folder/PROJECT/DEMO.RTF"
  refusal_names "$folder/PROJECT" "$teachers"
  refused "listing projects as a learner" "$learner" "$cli" projects
  refusal_names "$folder/PROJECT" "$teachers"
  refused "deleting the settings file as a learner" "$learner" rm -f "$folder/exmc.ini"
  refused "writing the settings as a learner" "$learner" "$cli" init --force
  refused "writing THEME as a learner" "$learner" sh -c "echo x > '$folder/THEME/X.EXQ'"
  refused "changing a template as a learner" "$learner" sh -c "echo x >> '$folder/prtr1.rtf'"
  allowed "reading the settings as a learner" "$learner" "$cli" settings
  allowed "writing the journal's folder as a learner" "$learner" touch "$folder/JOURNAL/probe$mask"

  # any teacher saves the settings, whoever saved them last
  allowed "saving the settings as a teacher" "$teacher" "$cli" init --force
  allowed "saving the settings as a second teacher" "$teacher2" "$cli" init --force
  [ "$(stat -c '%a %U' "$folder/exmc.ini")" = "444 $teacher2" ] ||
    fail "umask $mask: settings file $(stat -c '%a %U' "$folder/exmc.ini")"
  allowed "reading the keys as a teacher" "$teacher" "$cli" text "$folder/PROJECT/DEMO.RTF"

  # a new project is every teacher's
  allowed "a new project" "$teacher" "$cli" new "NEW$mask" --title "Новый $mask" --questions 2 --minutes 5
  [ "$(mode "$folder/PROJECT/NEW$mask.RTF")" = 660 ] || fail "umask $mask: project $(mode "$folder/PROJECT/NEW$mask.RTF")"
  allowed "listing projects as a second teacher" "$teacher2" "$cli" projects
  grep -q "Новый $mask" <<<"$out" || fail "umask $mask: the second teacher does not see the new project: $out"

  # an outsider is told which group to ask for, by every command and by the program
  for command in tests projects settings; do
    out="$(as "$outsider" "$cli" $command 2>&1)"
    [ $? = 77 ] || fail "umask $mask: $command as an outsider: $out"
    refusal_names "$folder" "$learners"
  done
  refused "taking a test as an outsider" "$outsider" "$cli" take DEMO.EXQ --name X --answers "$sheet"
  refusal_names "$folder" "$learners"
done
out="$(as "$outsider" timeout 60 "$prefix/bin/examica" --self-test 2>&1)"
[ $? = 6 ] || fail "examica as an outsider ended with $?: $out"
refusal_names "$folder" "$learners"
grep -q "launcher: shown" <<<"$out" && fail "examica started for an outsider"

# A folder as the earlier package left it: one group for everybody, group-writable set-group-ID folders.
old="$scratch/old"
mkdir "$old" && cp -r "$folder"/. "$old"/
mkdir -p "$old/PROJECT/DEMO/sub"
echo data >"$old/PROJECT/DEMO/sub/x.bmp"
echo outside >"$scratch/outside"
chmod 0600 "$scratch/outside"
ln -s "$scratch/outside" "$old/STD/link.rtf"
ln "$old/STD/MINE022.rtf" "$old/STD/second-name.rtf"
chown -R root:"$learners" "$old"
find "$old" -type d -exec chmod 2775 {} +
find "$old" -type f -exec chmod 0664 {} +
chmod 2770 "$old"
listing() { (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before="$(listing "$old")"
out="$("$cli" share "$old" --learners "$learners" --teachers "$teachers" 2>&1)" || fail "share of the earlier folder: $out"
[ "$(listing "$old")" = "$before" ] || fail "laying out the earlier folder changed its files"
[ "$(stat -c %a "$scratch/outside")" = 600 ] || fail "a link led the lay-out out of the folder"
grep -q "second-name.rtf" <<<"$out" || fail "a file with two names was not left alone: $out"
check() { # MODE GROUP PATH...
  local want="$1 $2"
  shift 2
  for p in "$@"; do
    [ "$(stat -c '%a %G' "$p")" = "$want" ] || fail "earlier folder: $p is $(stat -c '%a %G' "$p"), not $want"
  done
}
check 2770 "$teachers" "$old"
check 444 "$teachers" "$old/exmc.ini"
check 664 "$teachers" "$old/prtr1.rtf" "$old/THEME/DEMO.EXQ"
check 2775 "$teachers" "$old/THEME"
check 3773 "$teachers" "$old/STD"
check 440 "$teachers" "$old/STD/MINE077.rtf"
check 2770 "$teachers" "$old/PROJECT" "$old/PROJECT/DEMO" "$old/PROJECT/DEMO/sub"
check 660 "$teachers" "$old/PROJECT/DEMO.RTF" "$old/PROJECT/DEMO/sub/x.bmp"
check 2770 "$learners" "$old/JOURNAL"
folder="$old"
allowed "listing the earlier folder's tests as a learner" "$learner" "$cli" tests
refused "reading the earlier folder's keys as a learner" "$learner" cat "$old/PROJECT/DEMO.RTF"
out="$(as "$outsider" "$cli" tests 2>&1)" && fail "the earlier folder is open to an outsider: $out"

[ "$failures" -eq 0 ] && echo "school test passed"
exit $((failures > 0))
