#!/usr/bin/env bash
# run-tests.sh BUILD_DIR: the host unit tests (ctest) and the guest tests
# (QEMU boots, in parallel), closing with one line "N passed, N failed".
set -uo pipefail
build=$1
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
host_pass=0 host_fail=0 guest_pass=0 guest_fail=0 case_pass=0 case_fail=0

ctest_log=$build/ctest.log
(cd "$build/host" && ctest -j"$jobs" --output-on-failure --timeout 600) > "$ctest_log" 2>&1
tail -n 40 "$ctest_log" | grep -E 'tests passed|Failed|\*\*\*|Not Run|Timeout' || true
summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  host_fail=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  host_pass=$((total - host_fail))
else
  echo "run-tests: ctest produced no summary (see $ctest_log)"
  host_fail=1
fi

shopt -s nullglob
tests=("$top"/tests/guest/*.test)
if [ ${#tests[@]} -gt 0 ]; then
  glog=$build/guest.log
  printf '%s\n' "${tests[@]}" | xargs -P "$jobs" -n 1 python3 "$top/scripts/guest-test.py" \
    --build "$build/target" --dts "$top/arch/powerpc/boot/dts/vesk.dts" --logs "$build/guest-logs" > "$glog" 2>&1
  cat "$glog"
  guest_pass=$(grep -c '^PASS ' "$glog")
  guest_fail=$(grep -c '^FAIL ' "$glog")
  if [ $((guest_pass + guest_fail)) -ne ${#tests[@]} ]; then
    echo "run-tests: some guest tests reported nothing"
    guest_fail=$((${#tests[@]} - guest_pass))
  fi
  # The cases the guest programs report count on their own.
  while read -r p f; do
    case_pass=$((case_pass + p))
    case_fail=$((case_fail + f))
  done < <(sed -nE 's/^CASES [^:]*: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$glog")
fi

# The weak-symbol check over the image and the host objects (it also keeps
# the stand-in table of docs/status.md), and its own test.
check_pass=0 check_fail=0
weak_sets=(--set-file image "$build/target/link-sets/image.txt")
# The host sets are listed by cmake/host.cmake: "host", all the kernel's host
# objects with the host architecture, and one per test program: its
# objects, the fakes it links and its kernel libraries' objects. They go by
# file: together they are longer than a command line may be.
for s in "$build"/host/link-sets/*.txt; do
  weak_sets+=(--set-file "$(basename "$s" .txt)" "$s")
done

# The declaration check over the sources (every name declared in one
# place; the listing goes next to the weak symbols'), the portability
# check (processor and host differences behind asm/), the check that
# every lock-analysis opt-out gives its reason, the check that usr/ keeps
# no copy of an ABI name, and their own tests; the volume test bed's host
# side against known answers.
for check in "python3 $top/scripts/check-weak.py --listing $build/weak-symbols.txt --status $top/docs/status.md ${weak_sets[*]}" \
             "$top/scripts/check-weak-selftest.sh" \
             "python3 $top/scripts/check-decls.py --list $build/declarations.txt" \
             "$top/scripts/check-decls-selftest.sh" \
             "python3 $top/scripts/check-portable.py" \
             "$top/scripts/check-portable-selftest.sh" \
             "python3 $top/scripts/check-lock-optouts.py --allow $top/scripts/lock-optouts-allow.txt" \
             "$top/scripts/check-lock-optouts-selftest.sh" \
             "python3 $top/scripts/check-abi-copies.py" \
             "$top/scripts/check-abi-copies-selftest.sh" \
             "python3 $top/scripts/volumes.py --self-test"; do
  if $check; then
    check_pass=$((check_pass + 1))
  else
    echo "FAIL ${check:0:100}..."
    check_fail=$((check_fail + 1))
  fi
done

echo "host: $host_pass passed, $host_fail failed; guest: $guest_pass passed, $guest_fail failed; guest cases: $case_pass passed, $case_fail failed; checks: $check_pass passed, $check_fail failed"
passed=$((host_pass + guest_pass + case_pass + check_pass))
failed=$((host_fail + guest_fail + case_fail + check_fail))
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
