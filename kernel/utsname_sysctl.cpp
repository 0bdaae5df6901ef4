// kernel.ostype, osrelease, version, hostname and domainname: the entries
// name fields of the initial record; a call works on the same field of the
// caller's own namespace.
#include <orvane/utsname.h>
#include <orvane/sysctl.h>
#include <orvane/rwsem.h>
#include <orvane/init.h>
#include <orvane/errno.h>

extern "C" {

// The caller's copy of the field the entry names; holds uts_rwsem until
// uts_sysctl_field_put.
static void *uts_sysctl_field_get(struct sysctl_table *entry, int write) NO_THREAD_SAFETY_ANALYSIS
{
	if (write)
		anon_down_write(&uts_rwsem);
	else
		anon_down_read(&uts_rwsem);
	unsigned long off = (unsigned long)((char *)entry->data - (char *)&init_uts_ns.name);
	return (char *)uts_name_record() + off;
}

static void uts_sysctl_field_put(int write)
	// releases the lock the get half took, for reading or writing
	NO_THREAD_SAFETY_ANALYSIS
{
	if (write)
		anon_up_write(&uts_rwsem);
	else
		anon_up_read(&uts_rwsem);
}

int uts_sysctl_string_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			      loff_t *ppos)
{
	struct sysctl_table copy = *entry;
	copy.data = uts_sysctl_field_get(entry, write);
	int r = proc_dostring(&copy, write, buffer, lenp, ppos);
	uts_sysctl_field_put(write);
	return r;
}

int uts_sysctl_string_strategy(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			       void __user *newval, u32 newlen)
{
	int write = newval && newlen;
	struct sysctl_table copy = *entry;
	copy.data = uts_sysctl_field_get(entry, write);
	int r = sysctl_string(&copy, oldval, oldlenp, newval, newlen);
	uts_sysctl_field_put(write);
	return r;
}

#define UTS_ENTRY(nr, n, field, m)                                                                                  \
	{.number = nr, .name = n, .data = init_uts_ns.name.field, .maxlen = UTS_FIELD_LEN, .mode = m,                  \
	 .handler = uts_sysctl_string_handler, .strategy = uts_sysctl_string_strategy}

static struct sysctl_table uts_kern_table[] = {
	UTS_ENTRY(1, "ostype", sysname, 0444),
	UTS_ENTRY(2, "osrelease", release, 0444),
	UTS_ENTRY(4, "version", version, 0444),
	UTS_ENTRY(7, "hostname", nodename, 0644),
	UTS_ENTRY(8, "domainname", domainname, 0644),
	{},
};

struct sysctl_table uts_sysctl_table[] = {
	{.number = 1, .name = "kernel", .mode = 0555, .child = uts_kern_table},
	{},
};

static int uts_sysctl_init(void)
{
	return register_sysctl_table(uts_sysctl_table) ? 0 : -ENOMEM;
}
device_initcall(uts_sysctl_init);
}
