// include/orvane/abi/signal.h: signal numbers, action flags, mask operations,
// alternate stacks and the codes user space reads in si_code.
#pragma once
#include <orvane/abi/types.h>
#include <orvane/abi/sigset.h>

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGSTKFLT 16
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGURG 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGIO 29
#define SIGPWR 30
#define SIGSYS 31
#define SIGRTMIN 32
#define SIGRTMAX 64
#define _NSIG 64

#define SIG_DFL 0u
#define SIG_IGN 1u

// Action flags.
#define SA_NOCLDSTOP 0x00000001u
#define SA_NOCLDWAIT 0x00000002u
#define SA_SIGINFO 0x00000004u
#define SA_ONSTACK 0x08000000u
#define SA_RESTART 0x10000000u
#define SA_NODEFER 0x40000000u
#define SA_RESETHAND 0x80000000u

// sigprocmask's how.
#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

// The alternate stack.
#define SS_ONSTACK 1
#define SS_DISABLE 2
#define MINSIGSTKSZ 2048

#define SI_USER 0
#define SI_KERNEL 0x80
#define SI_QUEUE (-1)
#define SI_ASYNCIO (-4) // an asynchronous transfer finished or its device went

#define SI_TIMER (-2) // a POSIX timer's expiry
#define SI_TKILL (-6)

// si_code of SIGCHLD.
#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6

// si_code of SIGIO and SIGURG from a file's owner.
#define POLL_IN 1
#define POLL_OUT 2
#define POLL_MSG 3
#define POLL_ERR 4
#define POLL_PRI 5
#define POLL_HUP 6

// si_code of the fault signals.
#define ILL_ILLOPC 1
#define ILL_PRVOPC 5
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define FPE_INTDIV 1
#define FPE_INTOVF 2
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7
#define FPE_FLTSUB 8
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define TRAP_BRKPT 1
#define TRAP_TRACE 2
#define TRAP_HWBKPT 4

// The signal information record, 128 bytes in the user layout: what the
// words after the code mean depends on the code's class.
struct siginfo {
	abi_s32 si_signo;
	abi_s32 si_errno;
	abi_s32 si_code;
	union {
		abi_s32 words[29];
		struct {
			abi_s32 pid;
			abi_u32 uid;
		} kill;
		struct {
			abi_s32 tid;
			abi_s32 overrun;
			abi_s32 value;
			abi_s32 sys_private; // the timer's requeue word; never reaches user space
		} timer;
		struct {
			abi_s32 band;
			abi_s32 fd;
		} poll;
		struct {
			abi_u32 addr;
		} fault;
		struct {
			abi_s32 pid;
			abi_u32 uid;
			abi_s32 status;
			abi_s32 utime;
			abi_s32 stime;
		} child;
		struct {
			abi_s32 pid;
			abi_u32 uid;
			abi_s32 value;
		} rt;
	} fields;
};
ABI_ASSERT(sizeof(struct siginfo) == 128 && __builtin_offsetof(struct siginfo, fields) == 12);
ABI_ASSERT(__builtin_offsetof(struct siginfo, fields.child.status) == 20 &&
	   __builtin_offsetof(struct siginfo, fields.rt.value) == 20 &&
	   __builtin_offsetof(struct siginfo, fields.timer.value) == 20);

// The action record of rt_sigaction (20 bytes).
struct k_sigaction {
	abi_u32 handler;
	abi_u32 flags;
	abi_u32 restorer;
	abi_u32 mask[2];
};
ABI_ASSERT(sizeof(struct k_sigaction) == 20);

// The action record of the old sigaction call: one mask word.
struct old_sigaction_record {
	abi_u32 handler;
	abi_u32 mask;
	abi_u32 flags;
	abi_u32 restorer;
};
ABI_ASSERT(sizeof(struct old_sigaction_record) == 16);

// The alternate signal stack of sigaltstack.
struct user_altstack {
	abi_u32 ss_sp;
	abi_s32 ss_flags;
	abi_u32 ss_size;
};
ABI_ASSERT(sizeof(struct user_altstack) == 12);
