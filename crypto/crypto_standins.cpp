// Stand-ins replaced when the owning subsystem lands: module references,
// signals, page flags and cache flushes, /proc and sequential files, as the
// crypto code needs them on the image.
#ifdef ORVANE_TARGET
#include <orvane/types.h>
#include <orvane/bug.h>
#include <orvane/completion.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/module.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/signal.h>
#include <orvane/page-flags.h>
#include <orvane/cacheflush.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>

extern "C" {

bool task_signal_pending(struct task_struct *) { return false; }

// Only built-in code so far: no module goes away.
bool try_module_get(struct module *) { return true; }
void module_put(struct module *) {}

void flush_dcache_page(struct page *) {}

// No /proc yet: no entry is made, so nothing opens a sequential file.
struct proc_dir_entry *proc_create_data(const char *, umode_t, struct proc_dir_entry *,
					const struct file_operations *, void *)
{
	return nullptr;
}
void remove_proc_entry(const char *, struct proc_dir_entry *) {}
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
int seq_puts(struct seq_file *m, const char *s) { return seq_printf(m, "%s", s); }
struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	for (struct list_head *lh = head->next; lh != head; lh = lh->next)
		if (pos-- == 0)
			return lh;
	return nullptr;
}
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;
	++*ppos;
	return lh == head ? nullptr : lh;
}

}
#endif
