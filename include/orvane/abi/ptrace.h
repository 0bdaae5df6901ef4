// include/orvane/abi/ptrace.h: the trace requests and options, and the
// settings record of a live dump.
#pragma once
#include <orvane/abi/types.h>

// Requests of the ptrace system call.
#define PTRACE_TRACEME 0
#define PTRACE_PEEKTEXT 1
#define PTRACE_PEEKDATA 2
#define PTRACE_PEEKUSR 3
#define PTRACE_POKETEXT 4
#define PTRACE_POKEDATA 5
#define PTRACE_POKEUSR 6
#define PTRACE_CONT 7
#define PTRACE_KILL 8
#define PTRACE_SINGLESTEP 9
#define PTRACE_GETREGS 12
#define PTRACE_SETREGS 13
#define PTRACE_GETFPREGS 14
#define PTRACE_SETFPREGS 15
#define PTRACE_ATTACH 16
#define PTRACE_DETACH 17
#define PTRACE_GETEVRREGS 20
#define PTRACE_SETEVRREGS 21
#define PTRACE_SYSCALL 24
#define PTRACE_GET_DEBUGREG 25
#define PTRACE_SET_DEBUGREG 26
#define PTRACE_SETFPREGS_SHORT 150
#define PTRACE_GETFPREGS_SHORT 151
#define PTRACE_SETREGS_SHORT 152
#define PTRACE_GETREGS_SHORT 153
#define PTRACE_SINGLEBLOCK 256
#define PTRACE_SETOPTIONS 0x4200
#define PTRACE_GETEVENTMSG 0x4201
#define PTRACE_GETSIGINFO 0x4202
#define PTRACE_SETSIGINFO 0x4203
#define PTRACE_LIVEDUMP 0x4221

// Words of the user area (PTRACE_PEEKUSR and PTRACE_POKEUSR take the word
// number times 4). The first PT_WORDS are the exception frame, which
// PTRACE_GETREGS copies and a machine context's register image numbers
// alike: the general registers (PT_R0 + n), then the words below. The FP
// registers follow from PT_FPR0, two words each, and their status word.
#define PT_R0 0
#define PT_R3 3
#define PT_NIP 32
#define PT_MSR 33
#define PT_ORIG_R3 34
#define PT_CTR 35
#define PT_LNK 36
#define PT_XER 37
#define PT_CCR 38
#define PT_TRAP 40
#define PT_DEAR 41
#define PT_ESR 42
#define PT_RESULT 43
#define PT_WORDS 44
#define PT_FPR0 48
#define PT_FPSCR 113

// Options of PTRACE_SETOPTIONS, and the private emulation bit.
#define PTRACE_O_TRACESYSGOOD 0x01u
#define PTRACE_O_TRACEFORK 0x02u
#define PTRACE_O_TRACEVFORK 0x04u
#define PTRACE_O_TRACECLONE 0x08u
#define PTRACE_O_TRACEEXEC 0x10u
#define PTRACE_O_TRACEVFORKDONE 0x20u
#define PTRACE_O_TRACEEXIT 0x40u
#define PTRACE_O_MASK 0x7fu
#define PTRACE_O_SYSEMU 0x100u

// The settings of PTRACE_LIVEDUMP: four big-endian words.
struct livedump_settings {
	abi_s32 nice;
	abi_s32 ioprio_level;
	abi_s32 oom_adj;
	abi_s32 core_limit; // 0 keeps the inherited limit
};
#define LIVEDUMP_SETTINGS_SIZE 16
ABI_ASSERT(sizeof(struct livedump_settings) == LIVEDUMP_SETTINGS_SIZE);
