# scripts/selftest-lib.sh: the frame the source checks' self-tests share,
# sourced by each. A case builds a scratch tree under $tmp/t (the script's
# base, then plant), and expect runs the script's check_run over it and
# counts the cases that came out otherwise; selftest_done reports and gives
# the status. The script sets selftest_name first.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

# File $1 of the tree, its text $2 (plant_more adds to what it holds).
plant() { mkdir -p "$(dirname "$tmp/t/$1")"; printf '%s\n' "$2" > "$tmp/t/$1"; }
plant_more() { mkdir -p "$(dirname "$tmp/t/$1")"; printf '%s\n' "$2" >> "$tmp/t/$1"; }

# expect pass|fail WHAT: the check over the tree as it stands.
expect() {
  local want=$1 what=$2 out rc
  out=$(check_run 2>&1); rc=$?
  if { [ "$want" = fail ] && [ $rc -eq 0 ]; } || { [ "$want" = pass ] && [ $rc -ne 0 ]; }; then
    echo "$selftest_name self-test: expected $want for $what: $out"
    fails=$((fails + 1))
  fi
}

selftest_done() {
  [ $fails -eq 0 ] && echo "$selftest_name self-test: ok"
  [ $fails -eq 0 ]
}
