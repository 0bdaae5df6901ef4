// The trap code's settings in the sysctl tree: kernel/panic_on_oops and
// debug/exception-trace, found by walking the registered headers and
// written through their handler as /proc/sys would.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/sysctl.h>
#include <orvane/uaccess.h>
#include <asm/traps.h>

namespace {

// Walks all registered headers without stopping at a hit, so when several directories of the same
// name hold the entry, the last one iterated wins. A table ends at the element with neither name
// nor number; entries that have a number but no name are passed over. Returns nullptr when nothing
// matches.
struct sysctl_table *find_entry(const char *dir, const char *name)
{
	struct sysctl_table *found = nullptr;
	for (struct sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
		// A registration with a path holds the directory entries in its table.
		for (struct sysctl_table *d = h->table; d && (d->name || d->number); d++) {
			if (!d->child || !d->name || strcmp(d->name, dir))
				continue;
			for (struct sysctl_table *e = d->child; e->name || e->number; e++)
				if (e->name && !strcmp(e->name, name))
					found = e;
		}
	}
	return found;
}

// The text and its NUL must fit in the 8-byte buffer, so at most 7 characters; "0\n" takes 3 bytes
// and passes a length of 2. The second handler argument, 1, selects a write. Callers take a
// nonzero result as failure.
int write_value(struct sysctl_table *e, const char *text)
{
	char buf[8];
	strcpy(buf, text);
	size_t len = strlen(buf);
	loff_t pos = 0;
	return e->handler(e, 1, io_buf::kernel(buf), &len, &pos);
}

int trap_sysctls(void)
{
	struct sysctl_table *oops = find_entry("kernel", "panic_on_oops");
	struct sysctl_table *trace = find_entry("debug", "exception-trace");
	printk(KERN_INFO "trap_sysctls: panic_on_oops %s %o, exception-trace %s %o\n", oops ? "found" : "missing",
	       oops ? oops->mode : 0, trace ? "found" : "missing", trace ? trace->mode : 0);
	if (!oops || !trace || oops->data != &panic_on_oops || trace->data != &exception_trace_enabled ||
	    oops->mode != 0644 || trace->mode != 0644)
		return -ENOENT;
	int was = panic_on_oops;
	if (was != 1 || exception_trace_enabled != 0)
		return -EINVAL;
	if (write_value(oops, "0\n") || write_value(trace, "1\n"))
		return -EIO;
	// Judged before the restore below, which overwrites both values.
	int ok = panic_on_oops == 0 && exception_trace_enabled == 1;
	printk(KERN_INFO "trap_sysctls: written %d %d\n", panic_on_oops, exception_trace_enabled);
	panic_on_oops = was;
	exception_trace_enabled = 0;
	return ok ? 0 : -EINVAL;
}
KTEST_LATE(trap_sysctls);

} // namespace
