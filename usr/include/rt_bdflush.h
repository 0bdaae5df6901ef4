/* The obsolete bdflush call for the guest programs. */
#ifndef RT_BDFLUSH_H
#define RT_BDFLUSH_H
#include "rt.h"

static inline int rt_bdflush(int func, long data) { return (int)SC2(SYS_bdflush, func, data); }
static inline int rt_setuid(int uid) { return (int)SC1(SYS_setuid, uid); }
#endif
