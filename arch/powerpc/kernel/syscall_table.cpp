// orvane:host-build
// The system-call table: slot n holds the handler of call n, in the PowerPC
// 32-bit numbering with the router's own calls at 323 and 324, made from
// arch/powerpc/kernel/syscalls.list by scripts/gen-syscalls.py. Handlers
// whose signature is not the table's are reached through syscall_entry<>,
// which hands the argument registers on as the handler's parameter types.
// Slots whose handler has not landed yet answer -ENOSYS, as do the
// unassigned ones.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <asm/syscall.h>

extern "C" long sys_ni_syscall(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
			       unsigned long, struct trap_frame *)
{
	return -ENOSYS;
}

namespace {
using ul = unsigned long;
using tf = struct trap_frame;

template <typename R> long sc_call(R (*f)(), const ul *, tf *) { return (long)f(); }
template <typename R, typename A0> long sc_call(R (*f)(A0), const ul *a, tf *) { return (long)f((A0)a[0]); }
template <typename R, typename A0, typename A1> long sc_call(R (*f)(A0, A1), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1]);
}
template <typename R, typename A0, typename A1, typename A2>
long sc_call(R (*f)(A0, A1, A2), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2]);
}
template <typename R, typename A0, typename A1, typename A2, typename A3>
long sc_call(R (*f)(A0, A1, A2, A3), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2], (A3)a[3]);
}
template <typename R, typename A0, typename A1, typename A2, typename A3, typename A4>
long sc_call(R (*f)(A0, A1, A2, A3, A4), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2], (A3)a[3], (A4)a[4]);
}
template <typename R, typename A0, typename A1, typename A2, typename A3, typename A4, typename A5>
long sc_call(R (*f)(A0, A1, A2, A3, A4, A5), const ul *a, tf *)
{
	return (long)f((A0)a[0], (A1)a[1], (A2)a[2], (A3)a[3], (A4)a[4], (A5)a[5]);
}

// The table's calling convention in front of a handler with its own.
template <auto F> long syscall_entry(ul a0, ul a1, ul a2, ul a3, ul a4, ul a5, tf *regs)
{
	const ul a[6] = {a0, a1, a2, a3, a4, a5};
	return sc_call(F, a, regs);
}
} // namespace

// The bodies behind the full-register wrappers of calls with their own
// signature (exit, ptrace and exit_group: a live dump clones the threads
// that wait in them, and their copies need every register), then the table,
// both made from syscalls.list.
#include <syscall_table.inc>

// Every slot is written out: a missing one would leave a null handler.
static_assert(sizeof(syscall_table) / sizeof(syscall_table[0]) == NR_syscalls);
