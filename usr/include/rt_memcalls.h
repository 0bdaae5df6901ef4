/* Memory calls that change existing mappings; their constants are
 * <orvane/abi/mman.h>'s. */
#ifndef RT_MEMCALLS_H
#define RT_MEMCALLS_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/resource.h>

static inline int mprotect(void *a, size_t len, int prot) { return (int)SC3(SYS_mprotect, a, len, prot); }
static inline void *mremap(void *a, size_t old_len, size_t new_len, int flags, void *new_addr)
{
	return (void *)SC6(SYS_mremap, a, old_len, new_len, flags, new_addr, 0);
}
static inline int msync(void *a, size_t len, int flags) { return (int)SC3(SYS_msync, a, len, flags); }
static inline int mlock(const void *a, size_t len) { return (int)SC2(SYS_mlock, a, len); }
static inline int munlock(const void *a, size_t len) { return (int)SC2(SYS_munlock, a, len); }
static inline int mlockall(int flags) { return (int)SC1(SYS_mlockall, flags); }
static inline int munlockall(void) { return (int)SC0(SYS_munlockall); }
static inline int madvise(void *a, size_t len, int advice) { return (int)SC3(SYS_madvise, a, len, advice); }
static inline int mincore(void *a, size_t len, unsigned char *vec) { return (int)SC3(SYS_mincore, a, len, vec); }
/* fadvise64: the offset's words in the third and fourth registers. */
static inline int fadvise(int fd, long long off, size_t len, int advice)
{
	return (int)SC6(SYS_fadvise64, fd, 0, (unsigned long)((unsigned long long)off >> 32), (unsigned long)off, len,
			advice);
}
/* fadvise64_64: descriptor, advice, then the offset's and the length's words
 * in register pairs, high word first. */
static inline int fadvise64_64(int fd, int advice, long long off, long long len)
{
	return (int)SC6(SYS_fadvise64_64, fd, advice, (unsigned long)((unsigned long long)off >> 32),
			(unsigned long)off, (unsigned long)((unsigned long long)len >> 32), (unsigned long)len);
}
static inline int mc_setuid(int uid) { return (int)SC1(SYS_setuid, uid); }
#endif
