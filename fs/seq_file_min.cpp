// Sequential files without a file layer to open them: seq_open and the
// read side answer ENOSYS; the output routines fill the buffer they are
// given.
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/list.h>
#include <orvane/errno.h>
#include <orvane/vsprintf.h>

extern "C" {
// Output is appended at count, and count equal to size marks the buffer full, so further output
// fails; the list helpers walk a circular list without touching the seq_file.
int seq_open(struct file *, const struct seq_operations *) { return -ENOSYS; }
ssize_t seq_read(struct file *, char __user *, size_t, loff_t *) { return -ENOSYS; }
loff_t seq_lseek(struct file *, loff_t, int) { return -ENOSYS; }
int seq_release(struct inode *, struct file *) { return 0; }
int seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
	va_end(args);
	// An exact fit fails too, since the terminator needs a byte: with size 16 and count 10, six
	// characters give 16 and only five were stored.
	if (m->count + len >= m->size) {
		m->count = m->size;
		return -1;
	}
	m->count += len;
	return 0;
}
int seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return -1;
	m->buf[m->count++] = c;
	return 0;
}
// Going through "%s" keeps percent signs in s literal.
int seq_puts(struct seq_file *m, const char *s) { return seq_printf(m, "%s", s); }
struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	// Position 0 is the first entry after head; an empty list or a position past the end gives
	// null.
	for (struct list_head *lh = head->next; lh != head; lh = lh->next)
		if (pos-- == 0)
			return lh;
	return nullptr;
}
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;
	// The position advances even when the list ends.
	++*ppos;
	return lh == head ? nullptr : lh;
}
}
