// Path texts of dentries, built backwards from the end of the caller's
// buffer so that one pass suffices and nothing is written before it; in a
// sequential file that buffer is the free tail of the file's.
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/seq_file.h>
#include <orvane/path.h>
#include <orvane/namei.h>
#include <orvane/fs_struct.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/mm.h>

extern "C" {

static int prepend(char **buffer, int *left, const char *str, int n)
{
	*left -= n;
	if (*left < 0)
		return -ENAMETOOLONG;
	*buffer -= n;
	memcpy(*buffer, str, n);
	return 0;
}

static int prepend_name(char **buffer, int *left, const struct dentry *d)
{
	return prepend(buffer, left, (const char *)d->d_name.name, (int)d->d_name.len);
}

static bool d_unlinked(const struct dentry *d)
{
	return (d->d_flags & DENTRY_UNHASHED) && d->d_parent != d;
}

// The end of every text: its NUL, the mark of an unlinked entry, and room
// for the "/" a root-only path is. Null when that does not fit.
static char *text_start(char **end, int *buflen, const struct dentry *d, const char *mark, int marklen)
{
	if (prepend(end, buflen, "\0", 1) || (d_unlinked(d) && prepend(end, buflen, mark, marklen)) || *buflen < 1)
		return nullptr;
	char *retval = *end - 1;
	*retval = '/';
	return retval;
}

char *path_build_locked(const struct path *path, struct path *root, char *buffer, int buflen)
{
	struct dentry *d = path->dentry;
	struct vfsmount *mnt = path->mnt;
	char *end = buffer + buflen;
	char *retval;

	spin_lock(&vfsmount_lock);
	retval = text_start(&end, &buflen, d, " (deleted)", 10);
	if (!retval)
		goto too_long;

	for (;;) {
		if (d == root->dentry && mnt == root->mnt)
			break;
		if (d == mnt->mnt_root || d->d_parent == d) {
			if (mnt->mnt_parent == mnt)
				goto global_root;
			d = mnt->mnt_mountpoint;
			mnt = mnt->mnt_parent;
			continue;
		}
		struct dentry *parent = d->d_parent;
		if (prepend_name(&end, &buflen, d) || prepend(&end, &buflen, "/", 1))
			goto too_long;
		retval = end;
		d = parent;
	}
out:
	spin_unlock(&vfsmount_lock);
	return retval;

global_root:
	// Outside the caller's root: the top entry's own name stands first.
	retval += 1;
	if (prepend_name(&retval, &buflen, d))
		goto too_long;
	root->mnt = mnt;
	root->dentry = d;
	goto out;
too_long:
	retval = (char *)ERR_PTR(-ENAMETOOLONG);
	goto out;
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	if (path->dentry->d_op && path->dentry->d_op->d_dname)
		return path->dentry->d_op->d_dname(path->dentry, buf, buflen);
	struct fs_struct *fs = current->fs;
	read_lock(&fs->lock);
	struct path root = fs->root;
	path_get(&root);
	read_unlock(&fs->lock);
	struct path tmp = root;
	spin_lock(&dcache_lock);
	char *res = path_build_locked(path, &tmp, buf, buflen);
	spin_unlock(&dcache_lock);
	path_put(&root);
	return res;
}
EXPORT_SYMBOL(d_path);

char *dentry_relative_path(struct dentry *d, char *buf, int buflen)
{
	char *end = buf + buflen;
	char *retval;
	spin_lock(&dcache_lock);
	retval = text_start(&end, &buflen, d, "//deleted", 9);
	if (!retval)
		goto too_long;
	while (d->d_parent != d) {
		struct dentry *parent = d->d_parent;
		if (prepend_name(&end, &buflen, d) || prepend(&end, &buflen, "/", 1))
			goto too_long;
		retval = end;
		d = parent;
	}
	spin_unlock(&dcache_lock);
	return retval;
too_long:
	spin_unlock(&dcache_lock);
	return (char *)ERR_PTR(-ENAMETOOLONG);
}

// The sequential files' path printers.
static int seq_overflow(struct seq_file *m)
{
	m->count = m->size;
	return -1;
}

// The free tail of the buffer; 0 bytes once the overflow mark is set.
static size_t seq_free_tail(struct seq_file *m, char **tail)
{
	*tail = m->buffer + m->count;
	return m->count < m->size ? m->size - m->count : 0;
}

// A path text that its builder wrote at the end of the tail, moved to the
// tail's start: its length, or -1 with the overflow mark set.
static int seq_take_path(struct seq_file *m, char *tail, char *text, const char *esc)
{
	if (!IS_ERR(text)) {
		char *end = mangle_path(tail, text, esc);
		if (end) {
			int len = (int)(end - tail);
			m->count += (u32)len;
			return len;
		}
	}
	return seq_overflow(m);
}

int seq_path(struct seq_file *m, const struct path *path, const char *esc)
{
	char *tail;
	size_t room = seq_free_tail(m, &tail);
	if (!room)
		return seq_overflow(m);
	return seq_take_path(m, tail, d_path(path, tail, (int)room), esc);
}
EXPORT_SYMBOL(seq_path);

int seq_path_below_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc)
{
	char *tail;
	size_t room = seq_free_tail(m, &tail);
	if (!room) {
		seq_overflow(m);
		return -ENAMETOOLONG;
	}
	struct path r = *root;
	spin_lock(&dcache_lock);
	char *text = path_build_locked(path, &r, tail, (int)room);
	spin_unlock(&dcache_lock);
	if (IS_ERR(text)) {
		seq_overflow(m);
		return (int)PTR_ERR(text);
	}
	return seq_take_path(m, tail, text, esc) < 0 ? -ENAMETOOLONG : 0;
}
EXPORT_SYMBOL(seq_path_below_root);

int seq_dentry_path(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	char *tail;
	size_t room = seq_free_tail(m, &tail);
	if (!room)
		return seq_overflow(m);
	return seq_take_path(m, tail, dentry_relative_path(dentry, tail, (int)room), esc);
}
EXPORT_SYMBOL(seq_dentry_path);

char *dname_format_into(struct dentry *, char *buffer, int buflen, const char *fmt, ...)
{
	char temp[64];
	va_list args;
	va_start(args, fmt);
	int sz = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);
	if (sz > (int)sizeof(temp) || sz > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	buffer += buflen - sz;
	return (char *)memcpy(buffer, temp, sz);
}

long sys_getcwd(char __user *buf, unsigned long size)
{
	char *page = (char *)__get_free_page(GFP_USER);
	if (!page)
		return -ENOMEM;
	struct fs_struct *fs = current->fs;
	read_lock(&fs->lock);
	struct path cwd = fs->cwd, root = fs->root;
	path_get(&cwd);
	path_get(&root);
	read_unlock(&fs->lock);

	long error = -ENOENT;
	spin_lock(&dcache_lock);
	if (!d_unlinked(cwd.dentry)) {
		struct path tmp = root;
		char *cwd_text = path_build_locked(&cwd, &tmp, page, PAGE_SIZE);
		spin_unlock(&dcache_lock);
		error = PTR_ERR(cwd_text);
		if (!IS_ERR(cwd_text)) {
			unsigned long len = PAGE_SIZE + page - cwd_text;
			error = -ERANGE;
			if (len <= size) {
				error = (long)len;
				if (copy_to_user(buf, cwd_text, len))
					error = -EFAULT;
			}
		}
	} else {
		spin_unlock(&dcache_lock);
	}
	path_put(&cwd);
	path_put(&root);
	free_page((unsigned long)page);
	return error;
}

}
