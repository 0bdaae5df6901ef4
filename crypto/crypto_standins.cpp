// Stand-ins replaced when the owning subsystem lands: module references,
// signals, page flags and cache flushes and /proc, as the crypto code needs
// them on the image.
#ifdef ORVANE_TARGET
#include <orvane/types.h>
#include <orvane/bug.h>
#include <orvane/completion.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/module.h>
#include <orvane/proc_fs.h>
#include <orvane/signal.h>
#include <orvane/page-flags.h>
#include <orvane/cacheflush.h>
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
}
#endif
