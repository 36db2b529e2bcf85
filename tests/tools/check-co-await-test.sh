#!/usr/bin/env bash
# Runs the co_await condition check on a file full of forbidden forms and on
# one with only allowed forms: the first must be refused line by line, the
# second accepted.
set -uo pipefail
checker="$1"
here="$(cd "$(dirname "$0")" && pwd)"
bad="$here/co-await/bad-conditions.txt"
good="$here/co-await/good-conditions.txt"
failed=0

out="$(python3 "$checker" "$bad" 2>&1)"; code=$?
if [ "$code" -ne 1 ]; then
  echo "expected exit 1 on the bad fixture, got $code"; failed=1
fi
expected="$(grep -n 'BAD$' "$bad" | cut -d: -f1 | tr '\n' ' ')"
reported="$(printf '%s\n' "$out" | sed -n "s|^$bad:\([0-9]*\):.*|\1|p" | tr '\n' ' ')"
if [ "$expected" != "$reported" ]; then
  echo "bad fixture: expected lines [$expected], reported [$reported]"; failed=1
fi

out="$(python3 "$checker" "$good" 2>&1)"; code=$?
if [ "$code" -ne 0 ]; then
  echo "expected exit 0 on the good fixture, got $code:"; echo "$out"; failed=1
fi

# A folder is searched for sources only: the .txt fixtures are not read.
out="$(python3 "$checker" "$here/co-await" 2>&1)"; code=$?
if [ "$code" -ne 0 ]; then
  echo "expected exit 0 on the fixture folder, got $code:"; echo "$out"; failed=1
fi

python3 "$checker" "$here/co-await/missing.cpp" >/dev/null 2>&1; code=$?
if [ "$code" -ne 2 ]; then
  echo "expected exit 2 on a missing file, got $code"; failed=1
fi

if [ "$failed" -eq 0 ]; then echo "check-co-await: fixtures behave"; fi
exit "$failed"
