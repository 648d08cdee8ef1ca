#!/usr/bin/env bash
# Real faults on real file systems, for the real program and the shell's
# combine (which runs only from the menu, so ruvo_combine_batch stands in):
#
# - a small tmpfs that fills up during encode, decode, split and combine:
#   the operation's write failure, and the partial output under its name,
#   every byte of it as a whole run writes it; parts before the full one
#   whole. A disk of 24 MiB fills up behind the first 8 MiB of an output,
#   where the writes go through the output's own thread; one of 1 MiB before.
# - SIGKILL in the middle of a write: no half file under the final name,
#   a file of that name from before is kept whole, and, where the file
#   system has unnamed files to write outputs into, nothing else is left.
# - a read-only mount: "Disk write protect " before anything is written.
#
#   real_faults.sh RUVO RUVO_COMBINE_BATCH
#
# Mounting needs root; without it the test is skipped (exit 77).
set -u
ruvo=$(realpath "$1")
combine=$(realpath "$2")
work=$(mktemp -d)
disk=$work/disk
cleanup() {
  cd / && umount "$disk" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$disk" "$work/in" "$work/ref" "$work/parts" "$work/kill"

# A fresh tmpfs of the given size, made the current directory.
mount_disk() {  # size
  cd "$work" && umount "$disk" 2>/dev/null
  mount -t tmpfs -o "size=$1" tmpfs "$disk" && cd "$disk"
}
if ! mount_disk 1m 2>/dev/null; then
  echo "skipped: mounting a tmpfs was refused (this test needs root)"
  exit 77
fi

failures=0
checks=0
pass() { checks=$((checks + 1)); printf 'ok   %s\n' "$1"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); printf 'FAIL %s\n' "$1"; }
expect() {  # name, command...
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
# Runs ruvo (or the combine stand-in) in the current directory without a
# terminal; its standard output in $out, standard error in $err.
run() {
  out=$("$@" </dev/null 2>"$work/stderr"; printf x)
  out=${out%x}
  err=$(cat "$work/stderr")
}
expect_out() {  # name, expected standard output
  if [ "$out" == "$2" ]; then pass "$1"; else fail "$1: stdout $(printf %q "$out")"; fi
}
# The file is a true start of the whole one: what reached the disk before
# it filled up, nothing else.
is_prefix() {  # partial, whole
  local size
  size=$(stat -c %s "$1") || return 1
  [ "$size" -gt 0 ] && [ "$size" -lt "$(stat -c %s "$2")" ] && cmp -s -n "$size" "$1" "$2"
}
no_temporaries() { ! ls -A "${1:-.}" | grep -q 'ruvo-'; }

# The inputs, and what whole runs make of them on a disk with room.
head -c 32M /dev/urandom >"$work/in/BIG.BIN"
head -c 3M /dev/urandom >"$work/in/MID.BIN"
printf 'a small file\r\n' >"$work/in/SMALL.BIN"
(
  cd "$work/ref" || exit 1
  "$ruvo" -e ../in/BIG.BIN && "$ruvo" -e ../in/MID.BIN && cp ../in/BIG.BIN BIG.COPY
  cd "$work/parts" && "$ruvo" -sb ../ref/BIG.RVO 10000000
) >/dev/null 2>&1 </dev/null
[ -s "$work/ref/BIG.RVO" ] && [ -s "$work/parts/BIG.004" ] || { echo "FAIL the whole runs"; exit 1; }

# ---- A disk that fills up.

mount_disk 1m
run "$ruvo" -e ../in/MID.BIN
expect_out "encode on a full disk (1 MiB)" $'Disk error while writing MID.RVO\n'
expect "the partial encoding stays (1 MiB)" is_prefix MID.RVO ../ref/MID.RVO
expect "no temporary left (1 MiB)" no_temporaries

mount_disk 24m
run "$ruvo" -e ../in/BIG.BIN
expect_out "encode on a full disk (24 MiB)" $'Disk error while writing BIG.RVO\n'
expect "the partial encoding stays (24 MiB)" is_prefix BIG.RVO ../ref/BIG.RVO
expect "no temporary left after encode" no_temporaries

mount_disk 24m
run "$ruvo" -d ../ref/BIG.RVO
expect_out "decode on a full disk" $'Disk error while writing BIG.BIN\n'
expect "the partial decoding stays" is_prefix BIG.BIN ../in/BIG.BIN
expect "no temporary left after decode" no_temporaries

mount_disk 24m
run "$ruvo" -sb ../ref/BIG.RVO 10000000
expect_out "split on a full disk" $'Disk error while writing BIG.003\n'
expect "the parts before the full one are whole" \
  bash -c 'cmp -s BIG.001 ../parts/BIG.001 && cmp -s BIG.002 ../parts/BIG.002'
expect "the part that filled the disk stays partial" is_prefix BIG.003 ../parts/BIG.003
expect "no part after the full one" test ! -e BIG.004
expect "no temporary left after split" no_temporaries

mount_disk 24m
run "$combine" ../parts/
expect_out "combine on a full disk" $'        End of Combine.\n'
expect "combine says where it failed" grep -q "^Error writing in $" <<<"$err"
expect "combine names its output" grep -q "^BIG.RVO$" <<<"$err"
expect "the partial join stays" is_prefix BIG.RVO ../ref/BIG.RVO
expect "no temporary left after combine" no_temporaries

# ---- SIGKILL in the middle of a write.

cd "$work/kill" || exit 1
head -c 1M /dev/urandom >chunk
for _ in $(seq 512); do cat chunk; done >../in/HUGE.BIN
rm chunk
# Whether the process holds a temporary output of the current directory
# with data in it: an unnamed file, which /proc shows as "DIR/#INODE
# (deleted)", or a named temporary.
writing_output() {  # pid
  local fd target here
  here=$(pwd -P)
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd") || continue
    case $target in
      "$here"/*' (deleted)' | "$here"/.*.ruvo-*) [ -s "$fd" ] && return 0 ;;
    esac
  done
  return 1
}
# Starts the command in the background and kills it once its temporary
# output holds data; false when it ended before that.
kill_mid_write() {  # command...
  "$@" </dev/null >/dev/null 2>&1 &
  local pid=$! deadline=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    if writing_output "$pid"; then
      kill -KILL "$pid"
      wait "$pid" 2>/dev/null
      return 0
    fi
  done
  wait "$pid" 2>/dev/null
  return 1
}
# No handler runs on SIGKILL, so only an unnamed temporary leaves nothing
# behind; a named one stays where the file system has no unnamed files.
unnamed_files_here() {
  python3 -c 'import os; os.close(os.open(".", os.O_TMPFILE | os.O_RDWR, 0o600))' 2>/dev/null
}
only_names() {  # the names the current directory holds, sorted, one a line
  [ "$(ls -A | LC_ALL=C sort)" == "$1" ]
}
printf 'the encoding of an earlier day\r\n' >HUGE.RVO
cp HUGE.RVO earlier
unnamed=false
if unnamed_files_here; then unnamed=true; else echo "note: no unnamed files here; a killed run leaves its temporary"; fi
if kill_mid_write "$ruvo" -e ../in/HUGE.BIN; then
  pass "encode killed in the middle of its output"
  expect "the file under the final name is the earlier one" cmp -s HUGE.RVO earlier
  $unnamed && expect "nothing left by the killed encode" only_names $'HUGE.RVO\nearlier'
else
  fail "encode killed in the middle of its output (it ended first)"
fi
rm -f .HUGE.RVO.ruvo-* HUGE.RVO
if kill_mid_write "$ruvo" -e ../in/HUGE.BIN; then
  expect "no file under the final name" test ! -e HUGE.RVO
  $unnamed && expect "nothing left by the encode killed again" only_names earlier
else
  fail "encode killed again in the middle of its output (it ended first)"
fi
rm -f .HUGE.RVO.ruvo-*
if kill_mid_write "$ruvo" -sb ../in/HUGE.BIN 200000000; then
  expect "no part under its final name before it was whole" \
    bash -c 'for p in HUGE.00*; do [ ! -e "$p" ] || [ "$(stat -c %s "$p")" -gt 200000000 ] || exit 1; done'
  $unnamed && expect "nothing but whole parts left by the killed split" \
    bash -c '! ls -A | grep -v -x -e earlier -e "HUGE\.00[0-9]"'
else
  fail "split killed in the middle of a part (it ended first)"
fi
rm -f .HUGE.* HUGE.* ../in/HUGE.BIN

# ---- A read-only mount.

mount_disk 1m
cp ../ref/MID.RVO ../parts/BIG.001 ../parts/BIG.002 . 2>/dev/null
cd "$work" && mount -o remount,ro "$disk" && cd "$disk" || fail "remounting read-only"
before=$(ls -lA --time-style=full-iso)
run "$ruvo" -e ../in/SMALL.BIN
expect_out "encode on a read-only disk" $'Disk write protect \n'
run "$ruvo" -d MID.RVO
expect_out "decode on a read-only disk" $'Disk write protect \n'
run "$ruvo" -s ../in/SMALL.BIN 3
expect_out "split on a read-only disk" $'Disk write protect \n'
run "$combine" ./
expect_out "combine on a read-only disk" $'Disk write protect \n'
expect "nothing was written on the read-only disk" test "$before" == "$(ls -lA --time-style=full-iso)"
cd "$work" || exit 1

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
