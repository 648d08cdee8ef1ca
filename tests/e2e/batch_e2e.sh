#!/usr/bin/env bash
# Batch runs of the real program without a terminal: the result lines on
# standard output, the outputs in the current directory, the exit status.
set -u
ruvo=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
checks=0

check() {  # name, expected stdout, command...
  local name=$1 expected=$2
  shift 2
  checks=$((checks + 1))
  local got status
  got=$("$@" </dev/null 2>/dev/null; printf x)
  status=$?
  got=${got%x}
  if [ "$got" != "$expected" ]; then
    printf 'FAIL %s: stdout %q, expected %q\n' "$name" "$got" "$expected"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}

mkdir in
printf 'Hello, packet radio!\r\n' > in/HELLO.TXT
touch -d '1991-05-15 12:30:00' in/HELLO.TXT
: > in/EMPTY

expect() {  # name, then a command that must succeed
  local name=$1
  shift
  checks=$((checks + 1))
  if "$@"; then printf 'ok   %s\n' "$name"; else printf 'FAIL %s\n' "$name"; failures=$((failures + 1)); fi
}

check "encode" $'Regular End of File.\n' "$ruvo" -e in/HELLO.TXT
expect "encode output" grep -q $'^startruvo HELLO.TXT 22 2\r$' HELLO.RVO
check "missing file" $'Can\'t open in/NOPE\n' "$ruvo" -e in/NOPE
check "empty file" $'File empty.\n' "$ruvo" -e in/EMPTY
expect "empty output" test -f EMPTY.RVO -a ! -s EMPTY.RVO
expect "bad option prints the usage" \
  bash -c '"$1" -x in/HELLO.TXT </dev/null 2>&1 >/dev/null | grep -q "^Usage: ruvo -e FILE"' _ "$ruvo"
expect "exit status 1 after a failure" bash -c '"$1" -e in/NOPE </dev/null >/dev/null; [ $? -eq 1 ]' _ "$ruvo"
expect "exit status 2 after a bad option" bash -c '"$1" -x in/HELLO.TXT </dev/null >/dev/null 2>&1; [ $? -eq 2 ]' _ "$ruvo"
expect "no temporary file left" bash -c '! ls -A | grep -q ruvo-'

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
