// Path references before the path walk: one on each half.
#include <orvane/namei.h>
#include <orvane/mount.h>

extern "C" {

void path_get(struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

}
