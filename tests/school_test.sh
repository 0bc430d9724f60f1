#!/usr/bin/env bash
# A school's shared program folder, tried as its administrator would. As root: installs the build into a
# scratch prefix, lays out a scratch folder with `examica-cli share` (as the package's install step does for
# /var/lib/examica) for a teachers' group of its own, makes two teachers, two learners, an outsider and the
# exam service's user (a member of the teachers' group), starts the service on a socket of the learners'
# group (as its socket unit does) and checks what each may and may not do, under umask 022 and 077: only the
# teachers and the service read the folder, learners take their tests through the service. Then lays out
# folders as the earlier packages left them (one group for everybody; the learners reading through an access
# list) and checks that every file stays and gets the new modes. Its accounts, groups, service and folders go
# at the end. Without root it is skipped (status 77).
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
service="exq-sv-$id"
scratch="$(mktemp -d)"
examd=
pgbin= pgdir=
cleanup() {
  [ -n "$examd" ] && kill "$examd" 2>/dev/null && wait "$examd" 2>/dev/null
  [ -n "$pgdir" ] && runuser -u postgres -- "$pgbin/pg_ctl" -D "$pgdir/data" -m immediate -w stop >/dev/null 2>&1
  for u in "$teacher" "$teacher2" "$learner" "$learner2" "$outsider" "$service"; do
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
  account "$learner" "$learners" && account "$learner2" "$learners" && account "$outsider" "" &&
  account "$service" "$teachers" || { echo "FAIL: useradd" >&2; exit 1; }

school="$scratch/school"
folder="$school"
out="$("$cli" share "$folder" --teachers "$teachers" 2>&1)" || fail "share: $out"
[ -f "$folder/THEME/DEMO.EXQ" ] || fail "the new shared folder has no compiled demo"
# the administrator's configuration file, written later under root's umask
printf 'web=www.school.example\n' >"$folder/examica.conf"

# the exam service as its own user, on a socket that the learners' group may connect to
socket="$scratch/sock/exam.sock"
mkdir -m 0755 "$scratch/sock" "$scratch/service"
chown "$service" "$scratch/sock" "$scratch/service" && chmod 0700 "$scratch/service"
start_service() { # [JOURNAL_CONF]
  runuser -u "$service" -- env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_RUNTIME_DIR="$scratch/service" \
    XDG_STATE_HOME="$scratch/service" "$prefix/libexec/examica/examica-examd" --socket "$socket" \
    --folder "$folder" --state "$scratch/service/examd" --journal-conf "${1:-}" 2>>"$scratch/examd.log" &
  examd=$!
  for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
  [ -S "$socket" ] || { cat "$scratch/examd.log" >&2; echo "FAIL: the exam service did not listen" >&2; exit 1; }
  chgrp "$learners" "$socket" && chmod 0660 "$socket"
}
stop_service() { kill "$examd" && wait "$examd"; examd=; rm -f "$socket"; }
start_service

# as USER CMD...: the command as that user, with the umask of $mask and a runtime folder of the user's own
mask=022
as() {
  local user="$1"
  shift
  local runtime="$scratch/run-$user"
  [ -d "$runtime" ] || { mkdir "$runtime" && chown "$user" "$runtime" && chmod 0700 "$runtime"; }
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME=/nonexistent EXAMICA_HOME="$folder" \
    PGPASSFILE="$scratch/pgpass-$user" \
    EXAMICA_EXAM_SOCKET="$socket" XDG_RUNTIME_DIR="$runtime" XDG_STATE_HOME="$runtime/state" \
    QT_QPA_PLATFORM=offscreen EXAMICA_SOUND_OUTPUT=null sh -c 'umask "$0"; cd /; exec "$@"' "$mask" "$@"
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
  # a teacher compiles; the package is the teachers' and the service's
  allowed "compiling as a teacher" "$teacher" "$cli" compile DEMO --yes
  [ "$(stat -c '%a %G' "$folder/THEME/DEMO.EXQ")" = "660 $teachers" ] ||
    fail "umask $mask: package $(stat -c '%a %G' "$folder/THEME/DEMO.EXQ")"
  allowed "listing tests as a teacher" "$teacher" "$cli" tests
  # a learner lists and takes the tests through the service, which writes the protocol
  allowed "listing tests as a learner" "$learner" "$cli" tests
  grep -q "^DEMO.EXQ	.*	..*" <<<"$out" || fail "umask $mask: the learner sees no title: $out"
  allowed "taking a test as a learner" "$learner" "$cli" take DEMO.EXQ --name "LEARNER$mask" --answers "$sheet"
  protocol="$(sed -n 's/^Протокол: //p' <<<"$out")"
  [ -f "$protocol" ] && [ "$(dirname "$protocol")" = "$folder/STD" ] || fail "umask $mask: no protocol: $out"
  [ "$(stat -c '%a %U %G' "$protocol")" = "440 $service $teachers" ] ||
    fail "umask $mask: protocol $(stat -c '%a %U %G' "$protocol")"
  [ -z "$(find "$folder/THEME" -name '.exmc-*')" ] || fail "umask $mask: extracted files left in THEME"
  allowed "reading a protocol as a teacher" "$teacher" cat "$protocol"
  allowed "the journal as a teacher" "$teacher" "$cli" journal attempts --learner "LEARNER$mask"
  grep -q "LEARNER$mask" <<<"$out" || fail "umask $mask: the teacher does not see the attempt: $out"

  # nothing of the folder is a learner's: not the keys, the settings, the configuration, the journal or
  # another's protocol; nothing can be written into it
  for f in "$protocol" "$folder/exmc.ini" "$folder/THEME/DEMO.EXQ" "$folder/examica.conf" \
    "$folder/JOURNAL/journal.db" "$folder/prtr1.rtf" "$folder/PROJECT/DEMO.RTF"; do
    refused "reading $f as a learner" "$learner2" cat "$f"
  done
  for d in "$folder" "$folder/STD" "$folder/THEME" "$folder/JOURNAL"; do
    refused "listing $d as a learner" "$learner" ls "$d"
    refused "writing into $d as a learner" "$learner" touch "$d/probe"
  done
  refused "removing the settings file as a learner" "$learner" rm -f "$folder/exmc.ini"
  refused "decoding the settings as a learner" "$learner" "$cli" settings
  refusal_names "$folder" "$teachers"
  refused "compiling as a learner" "$learner" "$cli" compile DEMO --yes
  refusal_names "$folder" "$teachers"
  refused "listing projects as a learner" "$learner" "$cli" projects
  refusal_names "$folder" "$teachers"
  refused "writing the settings as a learner" "$learner" "$cli" init --force
  [ -f "$protocol" ] && [ "$(mode "$protocol")" = 440 ] || fail "umask $mask: the protocol was touched"

  # any teacher saves the settings, whoever saved them last
  allowed "saving the settings as a teacher" "$teacher" "$cli" init --force
  allowed "saving the settings as a second teacher" "$teacher2" "$cli" init --force
  [ "$(stat -c '%a %U %G' "$folder/exmc.ini")" = "440 $teacher2 $teachers" ] ||
    fail "umask $mask: settings file $(stat -c '%a %U %G' "$folder/exmc.ini")"
  allowed "reading the keys as a teacher" "$teacher" "$cli" text "$folder/PROJECT/DEMO.RTF"

  # a new project is every teacher's; a file a teacher copies in stays the group's under any umask
  allowed "a new project" "$teacher" "$cli" new "NEW$mask" --title "Новый $mask" --questions 2 --minutes 5
  [ "$(mode "$folder/PROJECT/NEW$mask.RTF")" = 660 ] || fail "umask $mask: project $(mode "$folder/PROJECT/NEW$mask.RTF")"
  allowed "listing projects as a second teacher" "$teacher2" "$cli" projects
  grep -q "Новый $mask" <<<"$out" || fail "umask $mask: the second teacher does not see the new project: $out"
  allowed "copying a package in as a teacher" "$teacher" cp "$sheet" "$folder/THEME/COPY$mask.EXQ"
  [ "$(stat -c '%a %G' "$folder/THEME/COPY$mask.EXQ")" = "640 $teachers" ] ||
    fail "umask $mask: a copied file is $(stat -c '%a %G' "$folder/THEME/COPY$mask.EXQ")"
  allowed "reading a teacher's copy as the service" "$service" cat "$folder/THEME/COPY$mask.EXQ"
  rm -f "$folder/THEME/COPY$mask.EXQ"

  # an outsider reaches neither the folder nor the service: told to ask for the learners' group (whose
  # members reach the service) by the tests, and for the teachers' by the teachers' commands
  for command in tests "take DEMO.EXQ --name X --answers $sheet"; do
    out="$(as "$outsider" "$cli" $command 2>&1)"
    [ $? = 77 ] || fail "umask $mask: $command as an outsider: $out"
    refusal_names "$folder" "$learners"
  done
  for command in projects settings; do
    out="$(as "$outsider" "$cli" $command 2>&1)"
    [ $? = 77 ] || fail "umask $mask: $command as an outsider: $out"
    refusal_names "$folder" "$teachers"
  done
done
# what is put straight into the folder by hand is the group's to read, not to change
[ "$(stat -c '%a %G' "$folder/examica.conf")" = "640 $teachers" ] ||
  fail "the configuration file is $(stat -c '%a %G' "$folder/examica.conf")"
[ "$(find "$folder" -perm /o=rwx | wc -l)" = 0 ] || fail "open to others: $(find "$folder" -perm /o=rwx)"

# the program: a learner's launcher comes up through the service, an outsider's refusal names the group
out="$(as "$learner" timeout 60 "$prefix/bin/examica" --self-test 2>&1)"
grep -q "launcher: shown" <<<"$out" && ! grep -q "^message:" <<<"$out" || fail "examica as a learner: $out"
grep -q "^web: www.school.example$" <<<"$out" || fail "the learner's launcher does not show the school's web address: $out"
out="$(as "$outsider" timeout 60 "$prefix/bin/examica" --self-test 2>&1)"
[ $? = 6 ] || fail "examica as an outsider ended with $?: $out"
refusal_names "$folder" "$learners"
grep -q "launcher: shown" <<<"$out" && fail "examica started for an outsider"

# The journal on a PostgreSQL server (a private one, passwords required of every role): the service records
# as the station role with the password only it reads; a teacher reads with the teachers' role; a learner has
# no way to the server: neither the station's file nor a role of their own.
pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
if [ -n "$pgbin" ] && getent passwd postgres >/dev/null; then
  pgdir="$scratch/pg"
  mkdir -m 0711 "$pgdir" && chown postgres "$pgdir"
  echo admin-secret >"$pgdir/pw" && chown postgres "$pgdir/pw" && chmod 0600 "$pgdir/pw"
  pgport=$((40000 + id % 20000))
  runuser -u postgres -- "$pgbin/initdb" -D "$pgdir/data" -U examica_admin -A scram-sha-256 \
    --pwfile="$pgdir/pw" -E UTF8 --locale=C.UTF-8 --no-sync >"$scratch/initdb.log" 2>&1 &&
    runuser -u postgres -- "$pgbin/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w -o \
      "-k $pgdir -p $pgport -c listen_addresses='' -F" start >/dev/null ||
    { cat "$scratch/initdb.log" >&2; fail "no private PostgreSQL server"; }
  admin() { PGPASSWORD=admin-secret "$pgbin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h "$pgdir" -p "$pgport" -U examica_admin "$@"; }
  admin -d postgres -f "$prefix/share/examica/journal/server-setup.sql" >/dev/null || fail "server-setup.sql"
  PGPASSWORD=admin-secret "$cli" journal check \
    --connection "host=$pgdir port=$pgport dbname=examica user=examica_admin" >/dev/null || fail "the journal's schema"
  admin -d examica -c "ALTER ROLE examica_station PASSWORD 'station-secret'" \
    -c "ALTER ROLE examica_teacher PASSWORD 'teacher-secret'" || fail "passwords"
  conf="$scratch/journal.conf"
  printf 'journal=host=%s port=%s dbname=examica user=examica_station password=station-secret\n' "$pgdir" "$pgport" >"$conf"
  chown "$service" "$conf" && chmod 0600 "$conf"
  printf '%s:%s:examica:examica_teacher:teacher-secret\n' "$pgdir" "$pgport" >"$scratch/pgpass-$teacher"
  chown "$teacher" "$scratch/pgpass-$teacher" && chmod 0600 "$scratch/pgpass-$teacher"
  printf 'web=www.school.example\njournal=host=%s port=%s dbname=examica user=examica_teacher\n' "$pgdir" "$pgport" \
    >"$folder/examica.conf"
  stop_service
  start_service "$conf"
  allowed "taking a test as a learner (server)" "$learner" "$cli" take DEMO.EXQ --name PGLEARNER --answers "$sheet"
  allowed "taking a test as a second learner (server)" "$learner2" "$cli" take DEMO.EXQ --name PGOTHER --answers "$sheet"
  allowed "the server's journal as a teacher" "$teacher" "$cli" journal attempts --learner PGLEARNER
  grep -q "PGLEARNER" <<<"$out" || fail "the teacher does not see the attempt on the server: $out"
  allowed "the server's journal as a teacher" "$teacher" "$cli" journal attempts --learner PGOTHER
  grep -q "PGOTHER" <<<"$out" || fail "the teacher does not see the second attempt on the server: $out"
  # both finished, each with the two answers of the sheet
  [ "$(admin -d examica -c "SELECT count(*) FROM journal_attempts a JOIN journal_questions q ON q.attempt_id = a.id
      WHERE a.learner IN ('PGLEARNER', 'PGOTHER') AND a.state = 1 AND q.attempts > 0")" = 4 ] ||
    fail "the attempts on the server: $(admin -d examica -c 'SELECT learner, state, right_count FROM journal_attempts')"
  [ "$(admin -d examica -c 'SELECT count(*) FROM journal_refusals')" = 0 ] || fail "the station's records were refused"
  grep -q "station-secret" "$scratch"/service/examica/*.db 2>/dev/null && fail "the station's password is in the spool"
  refused "reading the station's file as a learner" "$learner" cat "$conf"
  for role in examica_station examica_teacher examica_learner examica_admin; do
    refused "reaching the server as $role as a learner" "$learner" "$pgbin/psql" -X -w -h "$pgdir" -p "$pgport" \
      -U "$role" -d examica -c 'SELECT 1'
  done
  stop_service
  printf 'web=www.school.example\n' >"$folder/examica.conf"
  start_service
else
  echo "school test: no PostgreSQL server here, its part skipped"
fi

# Folders as the earlier packages left them: one group for everybody with group-writable set-group-ID
# folders; and the learners' group reading the folder through its access list, adding protocols to a sticky
# STD and writing the journal.
mkdir "$scratch/earlier"
echo outside >"$scratch/outside"
chmod 0600 "$scratch/outside"
listing() { (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -exec sha256sum {} + | sort); }
check() { # MODE GROUP PATH...
  local want="$1 $2"
  shift 2
  for p in "$@"; do
    [ "$(stat -c '%a %G' "$p")" = "$want" ] || fail "$layout folder: $p is $(stat -c '%a %G' "$p"), not $want"
  done
}
learners_gid="$(getent group "$learners" | cut -d: -f3)"
for layout in one-group two-group; do
  old="$scratch/earlier/$layout"
  mkdir "$old" && cp -r "$school"/. "$old"/
  mkdir -p "$old/PROJECT/DEMO/sub"
  echo data >"$old/PROJECT/DEMO/sub/x.bmp"
  ln -s "$scratch/outside" "$old/STD/link.rtf"
  (umask 077 && echo twin >"$old/STD/twin.rtf") && ln "$old/STD/twin.rtf" "$old/STD/second-name.rtf"
  if [ "$layout" = one-group ]; then
    chown -R root:"$learners" "$old"
    find "$old" -type d -exec chmod 2775 {} +
    find "$old" -type f -exec chmod 0664 {} +
    chmod 2770 "$old"
  else
    chown -R root:"$teachers" "$old"
    find "$old" -type d -exec chmod 2770 {} +
    find "$old" -type f -exec chmod 0660 {} +
    chmod 0444 "$old/exmc.ini" && chmod 0644 "$old/examica.conf"
    chmod 2775 "$old/THEME" && chmod 0664 "$old"/THEME/* "$old"/prtr*.rtf && chmod 3773 "$old/STD"
    find "$old/STD" -type f -exec chmod 0440 {} +
    chgrp -R "$learners" "$old/JOURNAL"
    # the folder's access list: the owner and the group all, the learners' group read and enter
    python3 -c 'import os, struct, sys
e = [(1, 7, 0xFFFFFFFF), (4, 7, 0xFFFFFFFF), (8, 5, int(sys.argv[2])), (0x10, 7, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)]
os.setxattr(sys.argv[1], "system.posix_acl_access", struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *x) for x in e))' \
      "$old" "$learners_gid" || fail "no access list on the two-group folder"
    allowed "listing the two-group folder as a learner (before)" "$learner" ls "$old/THEME"
  fi
  before="$(listing "$old")"
  out="$("$cli" share "$old" --teachers "$teachers" 2>&1)" || fail "share of the $layout folder: $out"
  [ "$(listing "$old")" = "$before" ] || fail "laying out the $layout folder changed its files"
  [ "$(stat -c %a "$scratch/outside")" = 600 ] || fail "a link led the lay-out out of the folder"
  grep -q "second-name.rtf" <<<"$out" || fail "a file with two names was not left alone: $out"
  check 2770 "$teachers" "$old" "$old/THEME" "$old/JOURNAL" "$old/PROJECT" "$old/PROJECT/DEMO" "$old/PROJECT/DEMO/sub"
  check 440 "$teachers" "$old/exmc.ini" "$old"/STD/LEARNER*
  check 640 "$teachers" "$old/examica.conf"
  check 660 "$teachers" "$old/THEME/DEMO.EXQ" "$old/PROJECT/DEMO.RTF" "$old/PROJECT/DEMO/sub/x.bmp" "$old/JOURNAL/journal.db"
  check 3770 "$teachers" "$old/STD"
  python3 -c 'import os, sys; os.getxattr(sys.argv[1], "system.posix_acl_access")' "$old" 2>/dev/null &&
    fail "$layout folder: the earlier access list is still there"
  # (but the file with two names, left alone)
  [ "$(find "$old" \( -type d -o -type f -links 1 \) -perm /o=rwx | wc -l)" = 0 ] || fail "$layout folder: open to others"
  folder="$old"
  refused "listing the $layout folder's tests as a learner" "$learner" ls "$old/THEME"
  refused "reading the $layout folder's settings as a learner" "$learner" cat "$old/exmc.ini"
  allowed "listing the $layout folder's tests as a teacher" "$teacher" "$cli" tests
  out="$(as "$outsider" "$cli" projects 2>&1)" && fail "the $layout folder is open to an outsider: $out"
  # laying it out again changes nothing
  before="$(cd "$old" && find . -printf '%y %p %m %g\n' | sort)"
  "$cli" share "$old" --teachers "$teachers" >/dev/null 2>&1
  [ "$(cd "$old" && find . -printf '%y %p %m %g\n' | sort)" = "$before" ] || fail "a second lay-out of the $layout folder changed it"
done

[ "$failures" -eq 0 ] && echo "school test passed"
exit $((failures > 0))
