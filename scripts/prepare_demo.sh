#!/usr/bin/env bash
# Puts the demo project into a program folder and compiles it into THEME, unless the folder already has it.
# usage: prepare_demo.sh BUILD_DIR PROGRAM_FOLDER
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
home="$2"
mkdir -p "$home/PROJECT/DEMO" "$home/THEME"
[ -f "$home/PROJECT/DEMO.RTF" ] || cp "$here/data/demo/DEMO.RTF" "$home/PROJECT/DEMO.RTF"
for f in "$build"/demo/DEMO/*; do
  [ -f "$home/PROJECT/DEMO/$(basename "$f")" ] || cp "$f" "$home/PROJECT/DEMO/"
done
if [ ! -f "$home/THEME/DEMO.EXQ" ]; then
  EXAMICA_HOME="$home" "$build/src/examica-cli" compile DEMO.RTF
fi
