// Until the rest of the driver is linked in.
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/jbd.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <cstdarg>

extern "C" {

// Supplies small bodies for driver functions that the allocation code calls. Error and warning
// reports become printk lines, and the allocation tests search the captured log for their wording,
// so a changed format can break a test. The journal wrappers hand their arguments to the journal
// layer and return its result, while the inode-level calls do nothing or give a fixed answer.
static void report(const char *level, struct superblock *sb, const char *function, const char *fmt, va_list ap)
{
	char buf[256];
	// A message longer than 255 characters is cut, and the buffer still ends in a zero byte.
	vsnprintf(buf, sizeof(buf), fmt, ap);
	printk("EXT3-fs %s (device %s): %s: %s\n", level, sb->s_id, function, buf);
}

void ext3_fs_error(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report("error", sb, function, fmt, ap);
	va_end(ap);
}

void ext3_fs_warning(struct superblock *sb, const char *function, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	report("warning", sb, function, fmt, ap);
	va_end(ap);
}

void ext3_report_std_error(struct superblock *sb, const char *function, int errno_)
{
	printk("EXT3-fs error (device %s) in %s: error %d\n", sb->s_id, function, errno_);
}

int __ext3_journal_get_undo_access(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	// The caller's name in where is dropped; the journal's own return value reaches the caller
	// unchanged, here and in the wrappers below.
	return journal_get_undo_access(handle, bh);
}

int __ext3_journal_get_write_access(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_get_write_access(handle, bh);
}

int __ext3_journal_dirty_metadata(const char *where, struct journal_handle *handle, struct buffer_head *bh)
{
	return journal_dirty_metadata(handle, bh);
}

struct journal_handle *ext3_journal_start_sb(struct superblock *sb, int nblocks)
{
	return journal_start(EXT3_SB(sb)->s_journal, nblocks);
}

int ext3_journal_stop_report(const char *where, struct journal_handle *handle)
{
	return journal_stop(handle);
}

// The inode record stays as it is on disk: these tests look at bitmaps
// and counters, not at inode tables.
int ext3_log_inode(struct journal_handle *handle, struct inode *inode) { return 0; }

void ext3_flags_to_vfs(struct inode *inode) {}

// The tests' inodes have no attributes.
void ext3_xattr_delete_inode(struct journal_handle *handle, struct inode *inode) {}

// Reading an inode from disk fails every time, as an error pointer and not as null.
struct inode *ext3_load_inode(struct superblock *sb, u32 ino) { return (struct inode *)ERR_PTR(-EIO); }

// The answer does not depend on the inode's type or flags.
bool ext3_truncatable(struct inode *inode) { return true; }
}
