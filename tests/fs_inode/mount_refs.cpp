// Mount references as the mount code keeps them: the last put drops the
// root and the instance's active reference. Defined here in full, so the
// count-only stand-in of the kernel archive stays out of this program.
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>

extern "C" {
void mntput_no_expire(struct vfsmount *mnt)
{
	if (!atomic_dec_and_test(&mnt->mnt_count))
		return;
	dput(mnt->mnt_root);
	deactivate_super(mnt->mnt_sb);
	free_vfsmnt(mnt);
}

int mnt_clone_write(struct vfsmount *mnt)
{
	mnt->mnt_writers++;
	return 0;
}

void mnt_drop_write(struct vfsmount *mnt) { mnt->mnt_writers--; }
}
