#!/usr/bin/env bash
# check-lock-optouts-selftest.sh: the opt-out check must fail on a bare
# NO_THREAD_SAFETY_ANALYSIS and pass on one with its reason beside or above
# it, on the macro's own definition, and on an allowed file.
selftest_name=check-lock-optouts
check_run() { python3 "$top/scripts/check-lock-optouts.py" --root "$tmp/t" --allow "$tmp/allow.txt"; }
. "$(dirname "$0")/selftest-lib.sh"

base() {
  rm -rf "$tmp/t"
  mkdir -p "$tmp/t/include/orvane" "$tmp/t/kernel"
  cat > "$tmp/t/include/orvane/compiler.h" <<'EOT'
#pragma once
// Functions the analysis cannot follow opt out (NO_THREAD_SAFETY_ANALYSIS).
#define NO_THREAD_SAFETY_ANALYSIS __attribute__((no_thread_safety_analysis))
EOT
  cat > "$tmp/t/kernel/owned.cpp" <<'EOT'
// Releases the lock its caller took.
static void drop(struct lock *l) NO_THREAD_SAFETY_ANALYSIS
{
}
static void take(struct lock *l) NO_THREAD_SAFETY_ANALYSIS // lock chosen at run time
{
}
EOT
  printf 'kernel/allowed*\n' > "$tmp/allow.txt"
}



base; expect pass "the clean tree"
base; plant kernel/bare.cpp $'static void f(void) NO_THREAD_SAFETY_ANALYSIS\n{\n}'; expect fail "a bare opt-out"
base; plant kernel/bare.cpp $'static void f(int a,\n\t      int b) NO_THREAD_SAFETY_ANALYSIS\n{\n}'; expect fail "a bare opt-out under a code line"
base; plant kernel/bare.cpp $'// why\n\nstatic void f(void) NO_THREAD_SAFETY_ANALYSIS\n{\n}'; expect fail "a reason a blank line away"
base; plant kernel/bare.cpp $'static void f(void) NO_THREAD_SAFETY_ANALYSIS //\n{\n}'; expect fail "an empty comment"
base; plant include/orvane/bare.h $'struct g {\n\t~g() RELEASE() NO_THREAD_SAFETY_ANALYSIS { }\n};'; expect fail "a bare opt-out in a header"
base; plant tests/lib/t.cpp $'static void f(void) NO_THREAD_SAFETY_ANALYSIS\n{\n}'; expect fail "a bare opt-out in a test"
base; plant kernel/ok.cpp $'static void f(int a)\n\t// hands the lock to the callback\n\tNO_THREAD_SAFETY_ANALYSIS\n{\n}'; expect pass "a reason on the line above the marker"
base; plant kernel/ok.cpp '// NO_THREAD_SAFETY_ANALYSIS in a comment is no opt-out'; expect pass "the marker inside a comment"
base; plant kernel/allowed_file.cpp $'static void f(void) NO_THREAD_SAFETY_ANALYSIS\n{\n}'; expect pass "a bare opt-out in an allowed file"

selftest_done
