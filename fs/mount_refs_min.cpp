// The mount calls open files make, before the mount tables: a count of
// references and one of write users on the mount.
#include <orvane/mount.h>

extern "C" {

void mntput_no_expire(struct vfsmount *mnt) { atomic_dec(&mnt->mnt_count); }

int mnt_clone_write(struct vfsmount *mnt)
{
	mnt->mnt_writers++;
	return 0;
}

void mnt_drop_write(struct vfsmount *mnt) { mnt->mnt_writers--; }

}
