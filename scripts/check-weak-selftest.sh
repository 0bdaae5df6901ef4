#!/usr/bin/env bash
# check-weak-selftest.sh: the weak-symbol check must fail on a planted
# weak-and-strong pair, a weak symbol defined twice and weak data, and pass
# on a clean set with an optional hook.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc=${CC:-cc}
obj() { mkdir -p "$tmp/$1.dir"; printf '%s\n' "$2" > "$tmp/$1.c"; "$cc" -c -o "$tmp/$1.dir/$1.o" "$tmp/$1.c"; }
obj weakdef '__attribute__((weak)) void planted(void) {}'
obj strongdef 'void planted(void) {}'
obj weakdef2 '__attribute__((weak)) void planted(void) {}'
obj weakdata '__attribute__((weak)) int planted_value = 1;'
obj hook 'extern void optional_hook(void) __attribute__((weak)); void caller(void) { if (optional_hook) optional_hook(); }'
obj hookdef 'void optional_hook(void) {}'
# Host test objects: C++ with exceptions carries the compiler's weak
# personality reference (DW.ref.*) in every object, which is no finding; a
# weak fake beside a strong definition is.
cxx=${CXX:-c++}
cxxobj() { mkdir -p "$tmp/$1.dir"; printf '%s\n' "$2" > "$tmp/$1.cpp"; "$cxx" -c -o "$tmp/$1.dir/$1.o" "$tmp/$1.cpp"; }
eh='void may_throw(); int guarded() { try { may_throw(); } catch (...) { return 1; } return 0; }'
cxxobj testeh "$eh"
cxxobj fakeeh "$eh extern \"C\" void planted_fake(void) {}"
cxxobj weakfake "extern \"C\" __attribute__((weak)) void planted_fake(void) {}"
fails=0
expect() {
  want=$1; shift
  out=$(python3 "$top/scripts/check-weak.py" "$@" 2>&1); rc=$?
  if { [ "$want" = fail ] && [ $rc -eq 0 ]; } || { [ "$want" = pass ] && [ $rc -ne 0 ]; }; then
    echo "check-weak self-test: expected $want for $*: $out"
    fails=$((fails + 1))
  fi
}
expect fail --set image "$tmp/weakdef.dir" "$tmp/strongdef.dir"
expect fail --set host "$tmp/weakdef.dir" "$tmp/weakdef2.dir"
expect fail --set host "$tmp/weakdata.dir"
expect fail --set image "$tmp/hook.dir" "$tmp/hookdef.dir"
expect pass --set image "$tmp/hook.dir" "$tmp/strongdef.dir"
expect pass --set host "$tmp/hook.dir" "$tmp/hookdef.dir"
expect pass --set test_planted "$tmp/testeh.dir" "$tmp/fakeeh.dir"
expect fail --set test_planted "$tmp/testeh.dir" "$tmp/fakeeh.dir" "$tmp/weakfake.dir"
# The status file: its generated parts must match the tree, and its prose
# may name only files the tree has.
markers=$(python3 - "$top/scripts/check-weak.py" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location('cw', sys.argv[1])
m = importlib.util.module_from_spec(spec)
spec.loader.exec_module(m)
print('\n'.join([m.BEGIN, m.END, 'See docs/status.md.', m.CALLS_BEGIN, m.CALLS_END]))
PY
)
printf '%s\n' "$markers" > "$tmp/status.md"
python3 "$top/scripts/check-weak.py" --set image "$tmp/hook.dir" --status "$tmp/status.md" --update
expect pass --set image "$tmp/hook.dir" --status "$tmp/status.md"
sed 's/restart_syscall, /restart_syscall, planted_call, /' "$tmp/status.md" > "$tmp/stale.md"
expect fail --set image "$tmp/hook.dir" --status "$tmp/stale.md"
{ cat "$tmp/status.md"; echo "A stand-in (fs/planted_min.cpp) that went."; } > "$tmp/gone.md"
expect fail --set image "$tmp/hook.dir" --status "$tmp/gone.md"
[ $fails -eq 0 ] && echo "check-weak self-test: ok"
[ $fails -eq 0 ]
