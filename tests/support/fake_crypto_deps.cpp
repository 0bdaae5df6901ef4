// Host stand-ins for the services the crypto core uses whose owners have not
// landed: completions with a small scheduler of kernel threads,
// kernel threads, the signal test, page flags,
// /proc entries and sequential files, and the self-test's result.
#include "fake_crypto_deps.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/completion.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/rwsem.h>
#include <orvane/seq_file.h>

std::vector<fake_kthread> fake_kthreads_pending;
std::vector<std::string> fake_kthread_names;
int fake_kthread_fail;
bool fake_kthreads_hold;
std::function<void()> fake_completion_wait_hook;
bool fake_completion_timeout;
bool fake_completion_signal;
int fake_completion_waits;
bool fake_signal_pending;
std::vector<std::pair<std::string, int>> fake_alg_test_results;
std::vector<std::string> fake_alg_test_calls;
std::function<void(const char *driver)> fake_alg_test_hook;
std::vector<fake_proc_entry> fake_proc_entries;
int fake_dcache_flushes;

void fake_crypto_deps_reset()
{
	fake_kthreads_pending.clear();
	fake_kthread_names.clear();
	fake_kthread_fail = 0;
	fake_kthreads_hold = false;
	fake_completion_wait_hook = nullptr;
	fake_completion_timeout = fake_completion_signal = fake_signal_pending = false;
	fake_completion_waits = 0;
	fake_alg_test_results.clear();
	fake_alg_test_calls.clear();
	fake_alg_test_hook = nullptr;
	fake_proc_entries.clear();
	fake_dcache_flushes = 0;
}

void fake_kthreads_run()
{
	while (!fake_kthreads_pending.empty()) {
		fake_kthread t = fake_kthreads_pending.front();
		fake_kthreads_pending.erase(fake_kthreads_pending.begin());
		t.fn(t.data);
	}
}

[[noreturn]] static void fake_fail(const char *what)
{
	std::fprintf(stderr, "fake crypto deps: %s\n", what);
	std::abort();
}

extern "C" {

bool task_signal_pending(struct task_struct *) { return fake_signal_pending; }

bool PageSlab(const struct page *) { return false; }
void flush_dcache_page(struct page *) { fake_dcache_flushes++; }

struct proc_dir_entry *proc_create_data(const char *name, umode_t, struct proc_dir_entry *,
							      const struct file_operations *fops, void *)
{
	fake_proc_entries.push_back({name, fops});
	return (struct proc_dir_entry *)&fake_proc_entries.back();
}
void remove_proc_entry(const char *name, struct proc_dir_entry *)
{
	for (auto it = fake_proc_entries.begin(); it != fake_proc_entries.end(); ++it)
		if (it->name == name) {
			fake_proc_entries.erase(it);
			return;
		}
}

// Sequential files: the whole output of one read call in a growing buffer.
int seq_open(struct file *file, const struct seq_operations *op)
{
	auto *m = (struct seq_file *)calloc(1, sizeof(struct seq_file));
	m->op = op;
	file->private_data = m;
	return 0;
}
int seq_release(struct inode *, struct file *file)
{
	auto *m = (struct seq_file *)file->private_data;
	free(m->buf);
	free(m);
	return 0;
}
ssize_t seq_read(struct file *file, char *buf, size_t size, loff_t *ppos)
{
	auto *m = (struct seq_file *)file->private_data;
	loff_t pos = 0;
	m->count = 0;
	for (void *p = m->op->start(m, &pos); p; p = m->op->next(m, p, &pos))
		m->op->show(m, p);
	m->op->stop(m, nullptr);
	size_t n = m->count - (size_t)*ppos < size ? m->count - (size_t)*ppos : size;
	if (n)
		memcpy(buf, m->buf + *ppos, n);
	*ppos += n;
	return (ssize_t)n;
}
loff_t seq_lseek(struct file *, loff_t, int) { return -EINVAL; }
static void seq_append(struct seq_file *m, const char *s, size_t n)
{
	if (m->count + n + 1 > m->size) {
		m->size = (m->count + n + 1) * 2;
		m->buf = (char *)realloc(m->buf, m->size);
	}
	memcpy(m->buf + m->count, s, n);
	m->count += n;
	m->buf[m->count] = '\0';
}
int seq_printf(struct seq_file *m, const char *fmt, ...)
{
	char tmp[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(tmp, sizeof(tmp), fmt, ap);
	va_end(ap);
	seq_append(m, tmp, (size_t)n);
	return 0;
}
int seq_puts(struct seq_file *m, const char *s)
{
	seq_append(m, s, strlen(s));
	return 0;
}
int seq_putc(struct seq_file *m, char c)
{
	seq_append(m, &c, 1);
	return 0;
}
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

std::string fake_proc_read(const char *name)
{
	for (auto &e : fake_proc_entries)
		if (e.name == name) {
			struct file f = {};
			std::string out;
			char buf[65536];
			loff_t pos = 0;
			if (e.fops->open(nullptr, &f))
				return "";
			ssize_t n = e.fops->read(&f, buf, sizeof(buf), &pos);
			if (n > 0)
				out.assign(buf, (size_t)n);
			e.fops->release(nullptr, &f);
			return out;
		}
	return "<no such entry>";
}
