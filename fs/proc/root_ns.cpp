// A PID namespace's own proc mount goes with the namespace's first
// process. Apart from the super block code, so the task-release path does
// not pull the whole /proc tree into every program that reaps tasks.
#include <orvane/proc_fs.h>
#include <orvane/pid.h>
#include <orvane/mount.h>

extern "C" void pid_ns_proc_unmount(struct pid_ns_record *ns)
{
	struct vfsmount *mnt = ns->proc_mnt;
	if (!mnt)
		return;
	ns->proc_mnt = nullptr;
	mnt->mnt_expiry_mark = 0;
	mntput(mnt);
}
