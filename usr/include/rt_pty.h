/* Pseudo terminals as the pty guest program reaches them: the terminal
 * ioctl numbers of this platform, the open flags and the session calls. */
#ifndef RT_PTY_H
#define RT_PTY_H
#include "rt.h"
#include "rt_sig.h"
#include "rt_chardev.h"

#define ENOTTY 25
#define O_NOCTTY 0x100

#define TIOCGPTN 0x40045430u
#define TIOCSPTLCK 0x80045431u
#define TIOCPKT 0x5420u
#define TIOCSCTTY 0x540eu
#define TIOCNOTTY 0x5422u
#define TIOCSPGRP 0x80047476u
#define TIOCGPGRP 0x40047477u
#define TCFLSH 0x2000741fu
#define TCIFLUSH 0

#define TIOCPKT_DATA 0x00
#define TIOCPKT_FLUSHREAD 0x01

static inline int setsid_(void) { return (int)SC0(SYS_setsid); }
static inline int getpgid_(int pid) { return (int)SC1(SYS_getpgid, pid); }
static inline int rt_mount(const char *dev, const char *dir, const char *type, const char *data)
{
	return (int)SC6(SYS_mount, dev, dir, type, 0, data, 0);
}
#endif
