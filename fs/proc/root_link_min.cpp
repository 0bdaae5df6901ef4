// Until the /proc super block lands: a namespace's proc mount is dropped
// with its first process, and its record forgets it.
#include <orvane/proc_fs.h>
#include <orvane/pid.h>
#include <orvane/mount.h>

extern "C" void pid_ns_proc_unmount(struct pid_ns_record *ns)
{
	struct vfsmount *mnt = ns->proc_mnt;
	ns->proc_mnt = nullptr;
	if (mnt)
		mntput(mnt);
}
