// The control files at the root of the profiler's filesystem.
#include "profiler_internal.h"
#include <orvane/fs.h>
#include <orvane/errno.h>

extern "C" {

// Connects the control files to the state machine and the event buffer. Numbers that need a check
// or an action go through number_write, which parses them and calls an apply function whose error
// becomes the write's result. The buffer sizes are bound straight to their variables instead, and
// are checked only when "buffer" is next opened. profiler_create_files ties names, modes and
// handlers together while the superblock is filled.
static ssize_t enable_read(struct file *, io_buf buf, size_t count, loff_t *offset)
{
	return profilefs_ulong_to_user(profiler_started, buf, count, offset);
}

// A number written at position 0, handed to apply: the write's length, 0
// for an empty write, or the error of the parse or of apply.
static ssize_t number_write(const_io_buf buf, size_t count, loff_t *offset, int (*apply)(unsigned long val))
{
	unsigned long val;
	if (*offset)
		return -EINVAL;
	ssize_t retval = profilefs_ulong_from_user(&val, buf, count);
	// On 0 nothing was parsed and val is unset, so apply must not run.
	if (retval <= 0)
		return retval;
	int err = apply(val);
	if (err)
		return err;
	return (ssize_t)count;
}

// Any nonzero number starts, so 2 works like 1. Starting fails with -EINVAL until "buffer" has
// been opened, since opening it does the setup; stopping reports no error.
static int enable_apply(unsigned long val)
{
	if (val)
		return profiler_start();
	profiler_stop();
	return 0;
}

static ssize_t enable_write(struct file *, const_io_buf buf, size_t count, loff_t *offset)
{
	return number_write(buf, count, offset, enable_apply);
}

static const struct file_operations enable_fops = {
	.read = enable_read,
	.write = enable_write,
};

// The bytes are ignored: whatever is written wakes the reader, which then gets the words so far
// without waiting for the watershed.
static ssize_t dump_write(struct file *, const_io_buf, size_t count, loff_t *)
{
	event_buffer_wake();
	return (ssize_t)count;
}

static const struct file_operations dump_fops = {
	.write = dump_write,
};

static ssize_t cpu_type_read(struct file *, io_buf buf, size_t count, loff_t *offset)
{
	const char *type = profiler_ops.cpu_type ? profiler_ops.cpu_type : "";
	return profilefs_str_to_user(type, buf, count, offset);
}

static const struct file_operations cpu_type_fops = {
	.read = cpu_type_read,
};

static ssize_t depth_read(struct file *, io_buf buf, size_t count, loff_t *offset)
{
	return profilefs_ulong_to_user(profiler_backtrace_depth, buf, count, offset);
}

// Fails with -EBUSY while profiling runs and with -EINVAL when the source has no backtrace hook.
static ssize_t depth_write(struct file *, const_io_buf buf, size_t count, loff_t *offset)
{
	return number_write(buf, count, offset, profiler_set_backtrace_depth);
}

static const struct file_operations depth_fops = {
	.read = depth_read,
	.write = depth_write,
};

static ssize_t pointer_size_read(struct file *, io_buf buf, size_t count, loff_t *offset)
{
	return profilefs_ulong_to_user(sizeof(void *), buf, count, offset);
}

static const struct file_operations pointer_size_fops = {
	.read = pointer_size_read,
};

static ssize_t enhanced_read(struct file *, io_buf buf, size_t count, loff_t *offset)
{
	return profilefs_ulong_to_user(profiler_enhanced_backtrace, buf, count, offset);
}

// Only the low bit asks for something: an even value leaves the flag alone.
static int enhanced_apply(unsigned long val) { return (val & 1) ? profiler_set_enhanced_backtrace(1) : 0; }

// With profiling stopped, writing 3 sets the flag; writing 2 reports success without a change, and
// no write here clears it.
static ssize_t enhanced_write(struct file *, const_io_buf buf, size_t count, loff_t *offset)
{
	return number_write(buf, count, offset, enhanced_apply);
}

static const struct file_operations enhanced_fops = {
	.read = enhanced_read,
	.write = enhanced_write,
};

void profiler_create_files(struct superblock *sb, struct dentry *root)
{
	profilefs_add_file(sb, root, "enable", &enable_fops);
	// Mode 0666 lets users other than the owner ask for a dump, where profilefs_add_file would
	// give 0644.
	profilefs_add_file_mode(sb, root, "dump", &dump_fops, 0666);
	profilefs_add_file(sb, root, "buffer", &event_buffer_fops);
	profilefs_add_ulong(sb, root, "buffer_size", &profiler_buffer_size);
	profilefs_add_ulong(sb, root, "buffer_watershed", &profiler_buffer_watershed);
	profilefs_add_ulong(sb, root, "cpu_buffer_size", &profiler_cpu_buffer_size);
	profilefs_add_file(sb, root, "cpu_type", &cpu_type_fops);
	profilefs_add_file(sb, root, "backtrace_depth", &depth_fops);
	profilefs_add_file(sb, root, "pointer_size", &pointer_size_fops);
	profilefs_add_file(sb, root, "enhanced_backtrace", &enhanced_fops);
	profiler_create_stats_files(sb, root);
	if (profiler_ops.create_files)
		profiler_ops.create_files(sb, root);
}
}
