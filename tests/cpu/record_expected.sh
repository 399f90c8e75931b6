#!/bin/sh
# Records what a DOS that no one here wrote (Debian's dosbox) makes of each program
# of the DOS corpus: the console bytes, the exit value and the drive it leaves.
# The tests compare the controller's run of the same programs with these files;
# they never need dosbox themselves.
#
#   tests/cpu/record_expected.sh BUILD_DIR [NAME...]
#
# BUILD_DIR holds the built programs (tests/cpu/programs/NAME.com); with no NAME,
# every program that has a line in tests/cpu/dos/corpus.txt. Each runs on a fresh
# copy of tests/cpu/dos/drive mounted as C:, its standard input from
# tests/cpu/dos/NAME.in when there is one, from an empty file otherwise:
#   D:\PROG.COM < D:\IN.TXT > D:\OUT.TXT
# so that neither the program nor its output lies on the drive it works on.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
corpus=$here/dos
stamp='2024-03-05 10:20:30'
[ $# -gt 0 ] || set -- $(sed -e 's/#.*//' -e '/^ *$/d' -e 's/ .*//' "$corpus/corpus.txt")
command -v dosbox >/dev/null || { echo "record_expected: dosbox is not installed (apt-get install dosbox)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per entry below the folder: "D NAME" or "F NAME SIZE CRC" (cksum's CRC).
manifest() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r path; do
    name=${path#./}
    if [ -d "$path" ]; then echo "D $name"; else echo "F $name $(wc -c < "$path" | tr -d ' ') $(cksum < "$path" | cut -d' ' -f1)"; fi
  done)
}

for name in "$@"; do
  file=$(sed -n "s/^$name  *\([^ ]*\).*/\1/p" "$corpus/corpus.txt")
  [ -n "$file" ] || file=$name.com
  rm -rf "$work/c" "$work/d"
  mkdir -p "$work/c" "$work/d"
  cp -R "$corpus/drive/." "$work/c/"
  # Git keeps no dates: every file gets the one the tests give it too.
  find "$work/c" -type f -exec touch -d "$stamp" {} +
  cp "$build/tests/cpu/programs/$file" "$work/d/PROG.COM"
  if [ -f "$corpus/$name.in" ]; then cp "$corpus/$name.in" "$work/d/IN.TXT"; else : > "$work/d/IN.TXT"; fi
  {
    printf '@ECHO OFF\r\nC:\r\nD:\\PROG.COM < D:\\IN.TXT > D:\\OUT.TXT\r\n'
    # The exit value: ERRORLEVEL n holds for every n up to it, so the first from
    # the top that holds names it.
    n=255
    while [ $n -ge 0 ]; do printf 'IF ERRORLEVEL %d GOTO E%d\r\n' $n $n; n=$((n - 1)); done
    while [ $n -lt 255 ]; do n=$((n + 1)); printf ':E%d\r\nECHO %d >D:\\EXIT.TXT\r\nEXIT\r\n' $n $n; done
  } > "$work/d/RUN.BAT"
  cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$work/c"
mount d "$work/d"
D:\\RUN.BAT
CONF
  # A program that waits for more input than it has never ends: stopped after a while.
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL 60 \
    dosbox -conf "$work/dosbox.conf" -exit >/dev/null 2>&1 </dev/null || true
  [ -f "$work/d/EXIT.TXT" ] || { echo "record_expected: $name did not end under dosbox" >&2; exit 1; }
  mkdir -p "$corpus/expected"
  cp "$work/d/OUT.TXT" "$corpus/expected/$name.out"
  tr -d '\r\n ' < "$work/d/EXIT.TXT" > "$corpus/expected/$name.exit"
  echo >> "$corpus/expected/$name.exit"
  manifest "$work/c" > "$corpus/expected/$name.drive"
  echo "recorded $name: exit $(cat "$corpus/expected/$name.exit")"
done
