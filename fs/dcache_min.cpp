// The dentry calls open files, contexts and sequential files make, before
// the dentry cache: a count on the entry, and path texts built by walking
// the parents (no cache keeps unused entries, and no mount is crossed).
#include <orvane/dcache.h>
#include <orvane/path.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/string.h>

extern "C" {

constinit DEFINE_SPINLOCK(dcache_lock);

void dput(struct dentry *dentry)
{
	if (dentry)
		atomic_dec(&dentry->d_count);
}

// The names from dentry up to (not including) top, written at the end of buf.
static char *dentry_text(struct dentry *dentry, struct dentry *top, char *buf, int buflen)
{
	if (buflen < 1)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	char *p = buf + buflen;
	*--p = '\0';
	bool any = false;
	for (struct dentry *d = dentry; d && d != top && d != d->d_parent; d = d->d_parent) {
		int len = (int)d->d_name.len;
		if (p - buf < len + 1)
			return (char *)ERR_PTR(-ENAMETOOLONG);
		p -= len;
		memcpy(p, d->d_name.name, (size_t)len);
		*--p = '/';
		any = true;
	}
	if (!any) {
		if (p == buf)
			return (char *)ERR_PTR(-ENAMETOOLONG);
		*--p = '/';
	}
	return p;
}

char *d_path(const struct path *path, char *buf, int buflen) { return dentry_text(path->dentry, nullptr, buf, buflen); }

char *path_build_locked(const struct path *path, struct path *root, char *buffer, int buflen)
{
	return dentry_text(path->dentry, root->dentry, buffer, buflen);
}

char *dentry_relative_path(struct dentry *dentry, char *buf, int buflen)
{
	return dentry_text(dentry, nullptr, buf, buflen);
}

}
