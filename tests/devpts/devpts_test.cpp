// devpts over the booted VFS: the shared instance and its mount options,
// the index allocator with its limit, and the slave nodes a pty driver has
// made for its terminals (plain records here: the driver is not built).
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <string>
#include <vector>
#include <orvane/devpts_fs.h>
#include <orvane/tty.h>
#include <orvane/seq_file.h>
#include <orvane/fsnotify.h>
#include "fake_fsnotify.h"
#include "fake_printk.h"

namespace {

// Stands in for the pty driver's record. The nodes take their device numbers from it: major 136,
// and minor_start plus the terminal's index as the minor.
struct tty_driver pts_driver = {
	.magic = 0x5402, .driver_name = "pty_slave", .name = "pts", .major = 136, .minor_start = 0,
	.num = 1 << 20, .type = TTY_DRIVER_TYPE_PTY, .subtype = PTY_TYPE_SLAVE,
};

class Devpts : public VfsTree {
protected:
	static struct vfsmount *shown; // the first user mount, kept

	void SetUp() override
	{
		VfsTree::SetUp();
		// The boot and the kept mount happen once for the process. All tests share that instance,
		// so each has to give back its indexes and nodes.
		static bool booted;
		if (!booted) {
			booted = true;
			ASSERT_EQ(devpts_boot_init(), 0);
			shown = vfs_kern_mount(get_fs_type("devpts"), 0, "devpts", nullptr);
			ASSERT_FALSE(IS_ERR(shown));
		}
		// Comes after the first mount, so that events and messages of the set-up do not count in a
		// test.
		fake_fsnotify_reset();
		fake_printk_clear();
	}
	void TearDown() override
	{
		// Back to the defaults for the next test.
		EXPECT_EQ(mount(""), 0);
		VfsTree::TearDown();
	}
	// A user mount with these options: 0 or its error. The mount itself
	// is dropped; the instance stays.
	static int mount(const char *options)
	{
		// The mount data is passed as writable memory, so the literal is copied, with its
		// terminator.
		std::vector<char> copy(options, options + strlen(options) + 1);
		struct vfsmount *m = vfs_kern_mount(get_fs_type("devpts"), 0, "devpts", copy.data());
		if (IS_ERR(m))
			return (int)PTR_ERR(m);
		// The same superblock each time is why a later mount changes the options of the one
		// instance.
		EXPECT_EQ(m->mnt_sb, shown->mnt_sb);
		mntput(m);
		return 0;
	}
	static std::string options()
	{
		static char buf[256];
		struct seq_file m;
		// A seq_file made by hand: only the buffer and its size are set, and count then tells how
		// much show_options wrote.
		memset(&m, 0, sizeof(m));
		m.buffer = buf;
		m.size = sizeof(buf);
		EXPECT_EQ(shown->mnt_sb->s_op->show_options(&m, shown), 0);
		return std::string(buf, m.count);
	}
	// Returns null when the name is missing. The pointer is borrowed: it holds only until the node
	// is removed, so tests must not use it after devpts_pty_node_remove().
	static struct dentry *node(const char *name)
	{
		struct dentry *root = shown->mnt_root;
		// lookup_one_len() wants the directory's mutex held by its caller.
		mutex_lock(&root->d_inode->i_mutex);
		struct dentry *d = lookup_one_len(name, root, (int)strlen(name));
		mutex_unlock(&root->d_inode->i_mutex);
		if (IS_ERR(d))
			return nullptr;
		// A dentry without an inode is only a remembered miss, not a node.
		if (!d->d_inode) {
			dput(d);
			return nullptr;
		}
		dput(d); // the node keeps its own reference
		return d;
	}
	static void make_tty(struct tty *t, int index)
	{
		memset(t, 0, sizeof(*t));
		t->magic = 0x5401;
		t->driver = &pts_driver;
		t->index = index;
	}
};
struct vfsmount *Devpts::shown;

TEST_F(Devpts, one_instance_with_its_root)
{
	struct superblock *sb = shown->mnt_sb;
	EXPECT_EQ(sb->s_magic, DEVPTS_SUPER_MAGIC);
	EXPECT_EQ(sb->s_blocksize, 1024u);
	EXPECT_EQ(sb->s_blocksize_bits, 10);
	struct inode *root = sb->s_root->d_inode;
	EXPECT_EQ(root->i_ino, 1u);
	EXPECT_EQ(root->i_mode, S_IFDIR | 0755);
	EXPECT_EQ(root->i_nlink, 2u);
	// Only the mode is shown by default; uid and gid appear once an option has set them.
	EXPECT_EQ(options(), ",mode=600");
}

TEST_F(Devpts, mount_options_are_parsed_at_every_mount)
{
	// Modes are octal and cut to the low twelve bits, so 0017777 becomes 7777. The ids take 32
	// bits: 4294967295 still fits and 4294967296 does not. The options are shown in a fixed order,
	// whatever order they came in.
	struct {
		const char *text;
		int err;
		const char *shown;
	} cases[] = {
		{"", 0, ",mode=600"},
		{"uid=0,gid=5,mode=620", 0, ",uid=0,gid=5,mode=620"},
		{"mode=620,gid=5,uid=0", 0, ",uid=0,gid=5,mode=620"},
		{",,gid=5,", 0, ",gid=5,mode=600"},
		{"mode=0017777", 0, ",mode=7777"},
		{"mode=0", 0, ",mode=000"},
		{"uid=4294967295", 0, ",uid=4294967295,mode=600"},
		// Numbers that do not parse.
		{"uid=0x10", -EINVAL, ",mode=600"},
		{"gid=4294967296", -EINVAL, ",mode=600"},
		{"mode=77777777777", -EINVAL, ",mode=600"},
		// Anything but the three is bogus.
		{"newinstance", -EINVAL, ",mode=600"},
		{"ptmxmode=666", -EINVAL, ",mode=600"},
		{"max=16", -EINVAL, ",mode=600"},
		{"uid=", -EINVAL, ",mode=600"},
		{"mode=9", -EINVAL, ",mode=600"},
		{"gid=5,rw", -EINVAL, ",mode=600"},
	};
	for (const auto &c : cases) {
		// Back to the defaults before each row, so a refused one must show mode=600 and not what
		// the row before it set.
		ASSERT_EQ(mount(""), 0);
		fake_printk_clear();
		EXPECT_EQ(mount(c.text), c.err) << c.text;
		EXPECT_EQ(options(), c.shown) << c.text;
		bool bogus = strstr(fake_printk_log, "devpts: called with bogus options") != nullptr;
		// The rows whose refusal comes with the message. The other refused ones look like a known
		// option, but their number fails to convert, and that is reported by -EINVAL alone.
		bool named = !strncmp(c.text, "newinstance", 11) || !strncmp(c.text, "ptmx", 4) ||
			     !strncmp(c.text, "max", 3) || !strcmp(c.text, "uid=") || !strcmp(c.text, "mode=9") ||
			     !strcmp(c.text, "gid=5,rw");
		EXPECT_EQ(bogus, named) << c.text;
	}
}

TEST_F(Devpts, refused_options_keep_the_previous_ones)
{
	ASSERT_EQ(mount("gid=5,mode=620"), 0);
	// The gid is good and is read before the bad option, yet the next check still finds 5: the
	// options change together or not at all.
	EXPECT_EQ(mount("gid=7,newinstance"), -EINVAL);
	EXPECT_EQ(options(), ",gid=5,mode=620");
	// A mount without options starts from the defaults.
	EXPECT_EQ(mount(""), 0);
	EXPECT_EQ(options(), ",mode=600");
}

TEST_F(Devpts, indexes_are_the_lowest_free_below_the_limit)
{
	EXPECT_EQ(devpts_index_alloc(nullptr), 0);
	EXPECT_EQ(devpts_index_alloc(nullptr), 1);
	EXPECT_EQ(devpts_index_alloc(nullptr), 2);
	// With 0 and 2 still taken, the next index must be 1 and not 3.
	devpts_index_release(nullptr, 1);
	EXPECT_EQ(devpts_index_alloc(nullptr), 1);

	// At the limit the index is refused and stays free.
	int saved = pty_count_limit;
	// Indexes 0 to 2 are held, so the next would be 3, which is not below the limit. Asking twice
	// shows that a refusal does not use the index up.
	pty_count_limit = 3;
	EXPECT_EQ(devpts_index_alloc(nullptr), -EIO);
	EXPECT_EQ(devpts_index_alloc(nullptr), -EIO);
	// The limit is compared with the index and not with a count of free ones: 0 is released below
	// and still refused.
	pty_count_limit = 0;
	devpts_index_release(nullptr, 0);
	EXPECT_EQ(devpts_index_alloc(nullptr), -EIO);
	// With the limit back, the freed 0 comes first and then 3, which the refusals left free.
	pty_count_limit = saved;
	EXPECT_EQ(devpts_index_alloc(nullptr), 0);
	EXPECT_EQ(devpts_index_alloc(nullptr), 3);
	for (int i = 0; i < 4; i++)
		devpts_index_release(nullptr, i);
}

TEST_F(Devpts, the_default_limit_refuses_the_4097th)
{
	ASSERT_EQ(pty_count_limit, 4096);
	// The limit is exclusive: these calls hand out 0 to 4095, and the next index would be 4096.
	for (int i = 0; i < 4096; i++)
		ASSERT_EQ(devpts_index_alloc(nullptr), i);
	EXPECT_EQ(devpts_index_alloc(nullptr), -EIO);
	devpts_index_release(nullptr, 17);
	EXPECT_EQ(devpts_index_alloc(nullptr), 17);
	for (int i = 0; i < 4096; i++)
		devpts_index_release(nullptr, i);
	EXPECT_EQ(devpts_index_alloc(nullptr), 0);
	devpts_index_release(nullptr, 0);
}

TEST_F(Devpts, slave_nodes_take_the_options_of_their_time)
{
	struct tty t0, t1;
	make_tty(&t0, 0);
	make_tty(&t1, 1);
	{
		// The credential covers only this block, so the node's owner comes from it while the
		// checks below run without it.
		TestCred user(1000, 100);
		ASSERT_EQ(devpts_index_alloc(nullptr), 0);
		ASSERT_EQ(devpts_pty_node_create(nullptr, &t0), 0);
	}
	struct dentry *d0 = node("0");
	ASSERT_NE(d0, nullptr);
	struct inode *i0 = d0->d_inode;
	EXPECT_EQ(t0.driver_data, i0);
	// Inode numbers are the index plus 3: 0 gives 3, 1 gives 4, and 7 in a later test gives 10.
	// The root has number 1.
	EXPECT_EQ(i0->i_ino, 3u);
	EXPECT_EQ(i0->i_mode, S_IFCHR | 0600);
	EXPECT_EQ(i0->i_rdev, MKDEV(136, 0));
	EXPECT_EQ(i0->i_uid, 1000u);
	EXPECT_EQ(i0->i_gid, 100u);
	ASSERT_EQ(fake_fsnotify_count, 1);
	EXPECT_EQ(fake_fsnotify_events[0].inode, shown->mnt_root->d_inode);
	EXPECT_EQ(fake_fsnotify_events[0].mask, FSN_CREATE);

	// Changes the shared instance between the two nodes: the second gets group 5 and mode 620 from
	// the options, but its owner still from the creator, as no uid is given.
	ASSERT_EQ(mount("gid=5,mode=620"), 0);
	{
		TestCred user(1000, 100);
		ASSERT_EQ(devpts_index_alloc(nullptr), 1);
		ASSERT_EQ(devpts_pty_node_create(nullptr, &t1), 0);
	}
	struct dentry *d1 = node("1");
	ASSERT_NE(d1, nullptr);
	EXPECT_EQ(d1->d_inode->i_ino, 4u);
	EXPECT_EQ(d1->d_inode->i_mode, S_IFCHR | 0620);
	EXPECT_EQ(d1->d_inode->i_rdev, MKDEV(136, 1));
	EXPECT_EQ(d1->d_inode->i_uid, 1000u);
	EXPECT_EQ(d1->d_inode->i_gid, 5u);
	// The older node keeps what it had.
	EXPECT_EQ(i0->i_mode, S_IFCHR | 0600);
	EXPECT_EQ(i0->i_gid, 100u);

	// The way back from inode to terminal, which has to give the very record the node was created
	// with.
	EXPECT_EQ(devpts_inode_to_tty(i0), &t0);
	EXPECT_EQ(devpts_inode_to_tty(d1->d_inode), &t1);

	devpts_pty_node_remove(&t0);
	EXPECT_EQ(node("0"), nullptr);
	EXPECT_NE(node("1"), nullptr);
	devpts_pty_node_remove(&t1);
	EXPECT_EQ(node("1"), nullptr);
	// The indexes are released by the test itself, apart from removing the nodes.
	devpts_index_release(nullptr, 0);
	devpts_index_release(nullptr, 1);
}

TEST_F(Devpts, a_uid_option_owns_new_nodes)
{
	ASSERT_EQ(mount("uid=42"), 0);
	struct tty t;
	// Index 7 was never allocated: creating a node goes by the record alone. The uid comes from
	// the option and the gid from the caller.
	make_tty(&t, 7);
	ASSERT_EQ(devpts_pty_node_create(nullptr, &t), 0);
	struct dentry *d = node("7");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->d_inode->i_uid, 42u);
	EXPECT_EQ(d->d_inode->i_gid, 0u);
	EXPECT_EQ(d->d_inode->i_ino, 10u);
	devpts_pty_node_remove(&t);
	EXPECT_EQ(node("7"), nullptr);
}

TEST_F(Devpts, other_inodes_have_no_terminal)
{
	// A file outside devpts, whose inode must be recognised as foreign and give null.
	struct dentry *f = mkfile("plain");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(devpts_inode_to_tty(f->d_inode), nullptr);
	// Nor has the root of the instance itself.
	EXPECT_EQ(devpts_inode_to_tty(shown->mnt_root->d_inode), nullptr);
}

} // namespace
