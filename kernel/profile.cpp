// The built-in profiler: the "profile=" option, the counters of kernel
// text buckets and /proc/profile, which offers them (the sampling step
// first, then one native u32 per bucket).
#include <orvane/profile.h>
#include <orvane/immediate.h>
#include <orvane/sections.h>
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/io_buf.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/vmalloc.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/errno.h>

static_assert(sizeof(atomic_t) == 4, "a counter is one u32 of /proc/profile");

extern "C" {

// A shift of the word's width or more has no bucket size.
static bool profile_shift_parse(const char *s, unsigned int *shift)
{
	unsigned long v;
	if (strict_strtoul(s, 0, &v) || v >= 32)
		return false;
	*shift = (unsigned int)v;
	return true;
}

static void profile_mode_set(unsigned char mode)
{
	prof_on__imv = mode;
	core_imv_update();
	module_imv_update();
}

int profile_option(char *str)
{
	static const struct {
		const char *word;
		unsigned char mode;
		const char *message;
	} words[] = {
		{"sleep", PROFILE_SLEEP, KERN_INFO "kernel sleep profiling enabled (shift: %ld)\n"},
		{"schedule", SCHED_PROFILING, KERN_INFO "kernel schedule profiling enabled (shift: %ld)\n"},
		{"kvm", KVM_PROFILING, KERN_INFO "kernel KVM profiling enabled (shift: %ld)\n"},
	};
	for (const auto &w : words) {
		size_t n = strlen(w.word);
		if (strncmp(str, w.word, n))
			continue;
		unsigned int shift;
		if (str[n] == ',' && profile_shift_parse(str + n + 1, &shift))
			prof_shift = shift;
		profile_mode_set(w.mode);
		printk(w.message, (long)prof_shift);
		return 1;
	}
	unsigned int shift;
	if (profile_shift_parse(str, &shift)) {
		prof_shift = shift;
		profile_mode_set(CPU_PROFILING);
		printk(KERN_INFO "kernel profiling enabled (shift: %ld)\n", (long)prof_shift);
	}
	return 1;
}
__setup("profile=", profile_option);

int profile_buffer_setup(void)
{
	if (!prof_on__imv)
		return 0;
	// Set up once: a later switch-on through sysfs finds it made.
	if (prof_buffer)
		return 0;
	unsigned long len = (unsigned long)(_etext - _stext) >> prof_shift;
	// The last bucket takes what lies past the table; there is always one.
	prof_len = len ? (unsigned int)len : 1;
	prof_cpu_mask = *cpu_possible_mask;
	size_t size = (size_t)prof_len * sizeof(atomic_t);
	void *buffer = kzalloc(size, GFP_KERNEL | __GFP_NOWARN);
	if (!buffer)
		buffer = alloc_pages_exact(size, GFP_KERNEL | __GFP_ZERO);
	if (!buffer) {
		buffer = vmalloc(size);
		if (buffer)
			memset(buffer, 0, size);
	}
	if (!buffer)
		return -ENOMEM;
	__atomic_store_n(&prof_buffer, (atomic_t *)buffer, __ATOMIC_RELEASE);
	return 0;
}

static loff_t profile_file_size(void) { return ((loff_t)prof_len + 1) * 4; }

static ssize_t read_profile(struct file *, io_buf buf, size_t count, loff_t *ppos)
{
	loff_t p = *ppos;
	loff_t size = profile_file_size();
	if (p < 0 || p >= size)
		return 0;
	if ((loff_t)count > size - p)
		count = (size_t)(size - p);
	u32 step = 1u << prof_shift;
	size_t done = 0;
	// The step a byte at a time, so a read may start or end inside it.
	while (p < 4 && done < count) {
		if (put_iobuf(((const u8 *)&step)[p], buf + done))
			return -EFAULT;
		p++;
		done++;
	}
	if (done < count && copy_to_iobuf(buf + done, (const u8 *)prof_buffer + (p - 4), count - done))
		return -EFAULT;
	*ppos += (loff_t)count;
	return (ssize_t)count;
}

// Any write starts the counts afresh.
static ssize_t write_profile(struct file *, const_io_buf, size_t count, loff_t *)
{
	memset(prof_buffer, 0, (size_t)prof_len * sizeof(atomic_t));
	return (ssize_t)count;
}

static constinit const struct file_operations proc_profile_operations = {
	.read = read_profile,
	.write = write_profile,
};

int profile_proc_create(void)
{
	if (!prof_on__imv)
		return 0;
	// Without counters the file would read nothing real.
	if (!prof_buffer)
		return -ENOMEM;
	struct proc_dir_entry *entry = proc_create("profile", 0644, nullptr, &proc_profile_operations);
	if (!entry)
		return -ENOMEM;
	entry->size = profile_file_size();
	return 0;
}
module_init(profile_proc_create);
}
