// The host and domain names of the caller's UTS record.
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/resource.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/pid.h>
#include <orvane/fs.h>
#include <orvane/binfmts.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/mm_types.h>
#include <orvane/posix-timers.h>
#include <orvane/jiffies.h>
#include <orvane/rwsem.h>
#include <orvane/utsname.h>
#include <orvane/nsproxy.h>
#include <orvane/mm.h>
#include <orvane/reboot.h>
#include <orvane/seccomp.h>
#include <orvane/syspage.h>
#include <orvane/perf_event.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <asm/processor.h>
#include <asm/syscall.h>

extern "C" {
// Reads and changes the name record that current_uts picks for the running task. Setters hold
// uts_rwsem for writing and the copy-out calls hold it for reading, around plain memory copies.
// User space is reached through a stack buffer outside the lock, so no user page fault is taken
// under it.
DECLARE_ANON_RWSEM(uts_rwsem);
}

// Host and domain names.

// A task without a namespace set (early boot) sees the initial record.
static struct new_utsname *current_uts(void)
{
	struct nsproxy *ns = current->namespaces;
	return ns && ns->uts_ns ? &ns->uts_ns->name : &init_uts_ns.name;
}

struct new_utsname *uts_name_record(void) { return current_uts(); }

static long uts_field_set(char *field, const char __user *name, int len)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	// The cast makes a negative length huge, so one test rejects both ends and keeps a byte for
	// the terminator. Length 0 passes and clears the name.
	if ((unsigned int)len > UTS_FIELD_LEN - 1)
		return -EINVAL;
	char tmp[UTS_FIELD_LEN];
	if (copy_from_user(tmp, name, len))
		return -EFAULT;
	anon_down_write(&uts_rwsem);
	memcpy(field, tmp, len);
	// Ends the string and wipes the tail of a longer old name, which uts_newuname_copy would copy
	// out with the record.
	memset(field + len, 0, UTS_FIELD_LEN - len);
	anon_up_write(&uts_rwsem);
	return 0;
}

extern "C" {

long sys_sethostname(char __user *name, int len) { return uts_field_set(current_uts()->nodename, name, len); }

long sys_setdomainname(char __user *name, int len) { return uts_field_set(current_uts()->domainname, name, len); }

int uts_gethostname_copy(char __user *name, int len)
{
	if (len < 0)
		return -EINVAL;
	char tmp[UTS_FIELD_LEN];
	anon_down_read(&uts_rwsem);
	memcpy(tmp, current_uts()->nodename, UTS_FIELD_LEN);
	anon_up_read(&uts_rwsem);
	// Counts the terminator: "box" gives n = 4. With len 3 the letters go out unterminated and the
	// call still returns 0.
	int n = (int)strnlen(tmp, UTS_FIELD_LEN - 1) + 1;
	if (n > len)
		n = len;
	return copy_to_user(name, tmp, n) ? -EFAULT : 0;
}

int uts_newuname_copy(struct new_utsname __user *name)
{
	struct new_utsname tmp;
	anon_down_read(&uts_rwsem);
	tmp = *current_uts();
	anon_up_read(&uts_rwsem);
	return copy_to_user(name, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

}
