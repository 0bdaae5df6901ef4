// Path texts in sequential files, apart from the rest so that files that
// print no paths do not bring the name cache along.
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/path.h>
#include <orvane/spinlock.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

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

}
