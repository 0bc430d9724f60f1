#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a Debian system would get: the programs, the data of
# new program folders, the menu entry, the icon, the metainfo and the manual pages; then starts the installed
# copy as a user who never ran it.
# usage: install_test.sh BUILD_DIR
set -uo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/usr"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }

app=example.examica.Examica
for f in bin/examica bin/examica-cli bin/examica-media libexec/examica/examica-cli-rich libexec/examica/examica-cli-text libexec/examica/examica-examd; do
  [ -x "$prefix/$f" ] || fail "$f is not an installed program"
done
# examica-cli hands the rich-text commands to its helper in the libexec folder
out="$(env -u EXAMICA_HOME "$prefix/bin/examica-cli" text "$prefix/share/examica/demo/DEMO.RTF" 2>&1)" ||
  fail "examica-cli text: $out"
[ -n "$out" ] || fail "examica-cli text printed nothing"
for f in share/examica/prtr1.rtf share/examica/prtr2.rtf share/examica/demo/DEMO.RTF \
  share/examica/demo/DEMO/krug.bmp share/examica/demo/DEMO/beeps.wav \
  share/applications/$app.desktop share/metainfo/$app.metainfo.xml \
  share/icons/hicolor/scalable/apps/examica.svg \
  share/man/man1/examica.1.gz share/man/man1/examica-cli.1.gz share/man/man1/examica-media.1.gz \
  share/doc/examica/copyright share/doc/examica/changelog.Debian.gz \
  share/doc/examica/teacher.ru.md share/doc/examica/learner.ru.md share/doc/examica/admin.ru.md \
  share/doc/examica/images/overview.png lib/systemd/system/examica-exam.socket \
  lib/systemd/system/examica-exam.service; do
  [ -s "$prefix/$f" ] || fail "$f is missing"
done
for n in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${n}x${n}/apps/examica.png"
  # width and height are the big-endian words at bytes 16 and 20 of a PNG
  size="$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{print $3*256+$4 "x" $7*256+$8}')"
  [ "$size" = "${n}x${n}" ] || fail "icon ${n}x${n} is ${size:-missing}"
done
[ -z "$(find "$prefix" -name '*.deb' -o -name 'exmc.ini')" ] || fail "stray files installed"

desktop-file-validate "$prefix/share/applications/$app.desktop" || fail "desktop-file-validate"
grep -qx 'Name=Модуль тестирования' "$prefix/share/applications/$app.desktop" &&
  grep -qx 'Exec=examica T' "$prefix/share/applications/$app.desktop" &&
  grep -qx 'Name=Модуль генерации' "$prefix/share/applications/$app.desktop" &&
  grep -qx 'Exec=examica G' "$prefix/share/applications/$app.desktop" || fail "desktop actions"
appstreamcli validate --no-net "$prefix/share/metainfo/$app.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
for page in examica examica-cli examica-media; do
  out="$(zcat "$prefix/share/man/man1/$page.1.gz" | groff -k -man -Tutf8 -ww -z 2>&1)"
  [ -z "$out" ] || fail "man page $page: $out"
done

# The first start of a user without the per-machine folder (on a machine with the package installed, the
# per-machine folder is chosen instead, and this part is left out).
if [ -e /var/lib/examica ]; then
  echo "first start not tried: /var/lib/examica exists on this machine"
else
  home="$scratch/home"
  mkdir -p "$home"
  run() { env -u EXAMICA_HOME HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$scratch" \
    QT_QPA_PLATFORM=offscreen "$@"; }
  out="$(run "$prefix/bin/examica-cli" tests 2>&1)" || fail "examica-cli tests: $out"
  grep -q DEMO.EXQ <<<"$out" || fail "the demo test is not listed: $out"
  folder="$home/data/examica"
  for f in exmc.ini prtr1.rtf prtr2.rtf PROJECT/DEMO.RTF THEME/DEMO.EXQ; do
    [ -f "$folder/$f" ] || fail "first start made no $f"
  done
  out="$(run timeout 60 "$prefix/bin/examica" --self-test 2>&1)"
  grep -q "launcher: shown" <<<"$out" || fail "examica --self-test: $out"
  # Without its settings file the folder stays unusable: no new settings file (and no new access password).
  rm "$folder/exmc.ini"
  out="$(run "$prefix/bin/examica-cli" settings 2>&1)" && fail "settings without the file: $out"
  grep -q "Отсутствует файл настройки" <<<"$out" || fail "no message for the missing file: $out"
  out="$(run timeout 60 "$prefix/bin/examica" --self-test 2>&1)"
  grep -q "Отсутствует файл настройки" <<<"$out" || fail "examica without the file: $out"
  [ ! -e "$folder/exmc.ini" ] || fail "a settings file was made in an existing folder"
fi

# The example of examica-cli(1), run as written (the installed data and a scratch home in place of the real ones).
example="$(zcat "$prefix/share/man/man1/examica-cli.1.gz" | sed -n '/^\.SH EXAMPLES/,/^\.SH/{/^\.nf/,/^\.fi/p}' |
  grep -v '^\.' | sed -e 's/\\-/-/g' -e "s#/usr/share/examica#$prefix/share/examica#g")"
[ -n "$example" ] || fail "examica-cli(1) has no example"
mkdir -p "$scratch/example-home"
out="$(cd "$scratch" && env -u EXAMICA_HOME HOME="$scratch/example-home" PATH="$prefix/bin:$PATH" \
  QT_QPA_PLATFORM=offscreen bash -e -c "$example" 2>&1)" || fail "the example of examica-cli(1): $out"

[ "$failures" -eq 0 ] && echo "install test passed"
exit $((failures > 0))
