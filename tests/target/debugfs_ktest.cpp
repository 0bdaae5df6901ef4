// Entries for the guest program of the debug and pty file systems to find:
// value files, a flag, a blob and a link under debugfs's "ktest", and one
// pty slave node (for a terminal record of the check's own, as the pty
// driver will make them).
#include <orvane/types.h>
#include <orvane/ktest.h>
#include <orvane/debugfs.h>
#include <orvane/devpts_fs.h>
#include <orvane/tty.h>
#include <orvane/errno.h>

namespace {
u32 answer = 42;
u16 mask = 0xbeef;
u32 flag = 1;
char blob_text[] = "orvane\n";
struct debugfs_blob blob = {blob_text, sizeof(blob_text) - 1};

struct tty_driver pts_driver = {
	.magic = 0x5402, .driver_name = "pty_slave", .name = "pts", .major = 136, .minor_start = 0,
	.num = 1 << 20, .type = TTY_DRIVER_TYPE_PTY, .subtype = PTY_TYPE_SLAVE,
};
struct tty pts0 = {.magic = 0x5401, .driver = &pts_driver, .index = 0, .driver_data = nullptr};
} // namespace

extern "C" int debugfs_files(void)
{
	if (!debugfs_initialized())
		return -ENODEV;
	struct dentry *dir = debugfs_create_dir("ktest", nullptr);
	if (!dir)
		return -ENOMEM;
	if (!debugfs_create_u32("answer", 0644, dir, &answer) || !debugfs_create_x16("mask", 0444, dir, &mask) ||
	    !debugfs_create_bool("flag", 0600, dir, &flag) || !debugfs_create_blob("blob", 0444, dir, &blob) ||
	    !debugfs_create_symlink("link", dir, "answer"))
		return -ENOMEM;
	// A second entry of a taken name is refused.
	if (debugfs_create_dir("ktest", nullptr))
		return -EEXIST;
	int index = devpts_index_alloc(nullptr);
	if (index != 0)
		return index < 0 ? index : -EINVAL;
	pts0.index = index;
	return devpts_pty_node_create(nullptr, &pts0);
}
KTEST_LATE(debugfs_files);
