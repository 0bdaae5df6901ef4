// include/orvane/abi/wait.h: options of the wait calls, the id kinds of
// waitid and the status word they report.
#pragma once

// Wait options (the host C library spells them alike).
#define WNOHANG 1
#define WUNTRACED 2
#define WSTOPPED 2
#define WEXITED 4
#define WCONTINUED 8
#define WNOWAIT 0x01000000
#define __WNOTHREAD 0x20000000
#define __WALL 0x40000000
#define __WCLONE 0x80000000

// The id kinds of waitid.
#define P_ALL 0
#define P_PID 1
#define P_PGID 2

// The status word: the exit code in bits 8-15 over a zero low byte; the
// signal in bits 0-6 (0x80 with a core file) for a kill; 0x7f under the
// signal for a stop; 0xffff for a continue.
#define WIFEXITED(s) (((s) & 0x7f) == 0)
#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WIFSIGNALED(s) (((s) & 0x7f) != 0 && ((s) & 0x7f) != 0x7f)
#define WTERMSIG(s) ((s) & 0x7f)
#define WCOREDUMP(s) (((s) & 0x80) != 0)
#define WIFSTOPPED(s) (((s) & 0xff) == 0x7f)
#define WSTOPSIG(s) (((s) >> 8) & 0xff)
#define WIFCONTINUED(s) ((s) == 0xffff)
