// orvane:host-build
// The system calls whose 32-bit PowerPC conventions differ from the generic
// services': the old IPC multiplexer, the three uname layouts, select with
// its single-pointer form, fadvise with split 64-bit arguments, and the two
// mmap calls with byte and page offsets.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/utsname.h>
#include <orvane/rwsem.h>
#include <orvane/ipc_calls.h>
#include <orvane/poll.h>
#include <orvane/mm.h>
#include <orvane/mman.h>
#include <orvane/string.h>
#include <orvane/fs.h>
#include <orvane/export.h>
#include <asm/syscall.h>

namespace {

// Operations of the multiplexer.
enum {
	SEMOP = 1,
	SEMGET = 2,
	SEMCTL = 3,
	SEMTIMEDOP = 4,
	MSGSND = 11,
	MSGRCV = 12,
	MSGGET = 13,
	MSGCTL = 14,
	SHMAT = 21,
	SHMDT = 22,
	SHMGET = 23,
	SHMCTL = 24,
};

struct ipc_kludge {
	u32 msgp;
	s32 msgtyp;
};
static_assert(sizeof(struct ipc_kludge) == 8);

} // namespace

extern "C" long sys_ipc(unsigned int call, int first, unsigned long second, unsigned long third,
				      void __user *ptr, long fifth)
{
	unsigned int version = call >> 16;
	switch (call & 0xffff) {
	case SEMOP:
		return syscall_semtimedop(first, (struct sembuf __user *)ptr, (unsigned)second, nullptr);
	case SEMTIMEDOP:
		return syscall_semtimedop(first, (struct sembuf __user *)ptr, (unsigned)second,
					  (const struct timespec __user *)fifth);
	case SEMGET:
		return syscall_semget(first, (int)second, (int)third);
	case SEMCTL: {
		if (!ptr)
			return -EINVAL;
		u32 arg;
		if (get_user(arg, (u32 __user *)ptr))
			return -EFAULT;
		return syscall_semctl(first, (int)second, (int)third, arg);
	}
	case MSGSND:
		return syscall_msgsnd(first, ptr, second, (int)third);
	case MSGRCV:
		if (version == 0) {
			struct ipc_kludge tmp;
			if (!ptr)
				return -EINVAL;
			if (copy_from_user(&tmp, ptr, sizeof(tmp)))
				return -EFAULT;
			return syscall_msgrcv(first, (void __user *)(unsigned long)tmp.msgp, second, tmp.msgtyp,
					      (int)third);
		}
		return syscall_msgrcv(first, ptr, second, fifth, (int)third);
	case MSGGET:
		return syscall_msgget(first, (int)second);
	case MSGCTL:
		return syscall_msgctl(first, (int)second, ptr);
	case SHMAT: {
		unsigned long raddr;
		long ret = shm_attach_segment(first, (char __user *)ptr, (int)second, &raddr);
		if (ret)
			return ret;
		return put_user((u32)raddr, (u32 __user *)third);
	}
	case SHMDT:
		return syscall_shmdt((char __user *)ptr);
	case SHMGET:
		return syscall_shmget(first, second, (int)third);
	case SHMCTL:
		return syscall_shmctl(first, (int)second, ptr);
	}
	return -ENOSYS;
}

// The oldest layout: five fields of 9 bytes, each cut to 8 characters.
extern "C" long sys_oldolduname(void __user *name)
{
	if (!name || !access_ok(name, 45))
		return -EFAULT;
	char buf[45] = {};
	anon_down_read(&uts_rwsem);
	const struct new_utsname *u = uts_name_record();
	const char *fields[5] = {u->sysname, u->nodename, u->release, u->version, u->machine};
	for (int i = 0; i < 5; i++)
		memcpy(buf + 9 * i, fields[i], 8);
	anon_up_read(&uts_rwsem);
	for (int i = 0; i < 5; i++)
		buf[9 * i + 8] = '\0';
	return copy_to_user(name, buf, sizeof(buf)) ? -EFAULT : 0;
}

namespace {

long uname_copy(void __user *name, unsigned long bytes)
{
	if (!name)
		return -EFAULT;
	struct new_utsname copy;
	anon_down_read(&uts_rwsem);
	copy = *uts_name_record();
	anon_up_read(&uts_rwsem);
	return copy_to_user(name, &copy, bytes) ? -EFAULT : 0;
}

} // namespace

extern "C" long sys_olduname(void __user *name) { return uname_copy(name, 5 * UTS_FIELD_LEN); }

extern "C" long sys_uname(void __user *name) { return uname_copy(name, 6 * UTS_FIELD_LEN); }

// A count above 4095 cannot be a descriptor count: it is the address of the
// five arguments.
extern "C" long sys_select(unsigned long n, u32 __user *inp, u32 __user *outp, u32 __user *exp,
				    struct timeval __user *tvp)
{
	if (n <= 4095)
		return syscall_select((int)n, inp, outp, exp, tvp);
	const u32 __user *block = (const u32 __user *)n;
	u32 a[5];
	for (int i = 0; i < 5; i++)
		if (get_user(a[i], block + i))
			return -EFAULT;
	return syscall_select((int)a[0], (u32 __user *)(unsigned long)a[1], (u32 __user *)(unsigned long)a[2],
			      (u32 __user *)(unsigned long)a[3], (struct timeval __user *)(unsigned long)a[4]);
}

// Slot 254: the offset and the length each in a register pair, high word
// first; a length that is negative as 64 bits is refused by the service.
extern "C" long sys_fadvise64_64(int fd, int advice, u32 offset_high, u32 offset_low, u32 len_high, u32 len_low)
{
	loff_t offset = (loff_t)(((u64)offset_high << 32) | offset_low);
	loff_t len = (loff_t)(((u64)len_high << 32) | len_low);
	return file_advise_common(fd, offset, len, advice);
}

// mmap takes a byte offset, mmap2 one in pages.
extern "C" unsigned long sys_mmap(unsigned long addr, size_t len, unsigned long prot, unsigned long flags,
				  unsigned long fd, u32 offset)
{
	if (prot > 15 || (offset & 4095u))
		return (unsigned long)-EINVAL;
	return (unsigned long)mmap_syscall_common(addr, len, prot, flags, fd, offset >> 12);
}
EXPORT_SYMBOL(sys_mmap);

extern "C" unsigned long sys_mmap2(unsigned long addr, size_t len, unsigned long prot, unsigned long flags,
				       unsigned long fd, unsigned long pgoff)
{
	if (prot > 15)
		return (unsigned long)-EINVAL;
	return (unsigned long)mmap_syscall_common(addr, len, prot, flags, fd, pgoff);
}

// The user-mode helper's exec, through the kernel's own execve.
extern "C" int kernel_execve(const char *filename, char *const argv[], char *const envp[])
{
	return kernel_exec_program(filename, (const char *const *)argv, (const char *const *)envp);
}

