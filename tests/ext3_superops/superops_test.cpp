// ext3's super operations, error policies and journal wrappers over a
// volume made by the host's mke2fs in the first 2 MB of the journal tests'
// device in memory, with a real journal in the blocks after it. The mount
// record is set up here the way the mount fills it.
#include "../jbd_journal/jbd_fixture.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/mount.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/statfs.h>

namespace {

// 2048 blocks of 1024 bytes are the 2 MB that mkfs() copies in and save_image() copies out. The
// same number goes to mke2fs as the volume size.
constexpr u32 FS_BLOCKS = 2048;          // the volume, in 1024-byte blocks
constexpr u32 JSTART = FS_BLOCKS;        // the journal right after it
constexpr size_t SB_OFF = 1024;          // the superblock in the image
// Offsets of s_state and, below, s_feature_incompat in the on-disk superblock. Tests read these
// bytes from the disk array rather than through s_es, which shows what was really written and not
// just changed in a buffer.
constexpr size_t STATE_OFF = SB_OFF + 0x3A;
constexpr size_t INCOMPAT_OFF = SB_OFF + 0x60;

// Joins a host-made volume to the journal fixture's device. A volume test calls mkfs() first, then
// attach() inside drive(), then the operations under test, and detach() inside drive() at the end.
// Between two drive() calls it can look at the raw disk.
struct SuperOps : JournalTest {
	std::string dir;
	struct ext3_super_info *sbi = nullptr;
	struct dentry root_dentry {};

	void SetUp() override
	{
		JournalTest::SetUp();
		// A failed ASSERT in the base SetUp returns from that function alone, so this one has to
		// stop by itself.
		if (HasFatalFailure())
			return;
		mutex_init(&sb.s_lock, "s_lock");
		strcpy(sb.s_id, "fake0");
		// mkdtemp replaces the X characters in place, which needs an array and not a string
		// literal.
		char t[] = "/tmp/e3superops-XXXXXX";
		ASSERT_NE(mkdtemp(t), nullptr);
		dir = t;
		// statfs is handed a dentry and has to find the superblock through it.
		root_dentry.d_sb = &sb;
	}
	void TearDown() override
	{
		// The name is empty when SetUp stopped before making the directory, and then there is
		// nothing to remove. The negation uses up the result of system(), which compilers may warn
		// about when ignored.
		if (!dir.empty())
			(void)!system(("rm -rf " + dir).c_str());
		JournalTest::TearDown();
	}

	static bool tools() { return access("/usr/sbin/mke2fs", X_OK) == 0 || system("which mke2fs >/dev/null 2>&1") == 0; }

	std::string host(const std::string &cmd)
	{
		std::string out;
		FILE *p = popen((cmd + " 2>&1").c_str(), "r");
		// A command that cannot be started gives an empty text, which field() later turns into its
		// not-found value.
		if (!p)
			return out;
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			out.append(buf, n);
		pclose(p);
		return out;
	}
	std::string image() const { return dir + "/img"; }
	// mke2fs over a 2 MB file with 1024-byte blocks, then the file into the device.
	bool mkfs(const std::string &opts)
	{
		std::string cmd = "mke2fs -q -F -b 1024 " + opts + " " + image() + " " + std::to_string(FS_BLOCKS) +
				  " >/dev/null 2>&1";
		// The old image goes first, so a test that makes several volumes starts each from a new
		// file.
		if (system(("rm -f " + image() + " && " + cmd).c_str()) != 0)
			return false;
		std::ifstream f(image(), std::ios::binary);
		std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
		// Exactly 2097152 bytes are accepted. A shorter file would leave blocks of the previous
		// volume in place, and a longer one would run into the journal's area.
		if (bytes.size() != (size_t)FS_BLOCKS * BS)
			return false;
		memcpy(disk.data(), bytes.data(), bytes.size());
		// The disk was changed behind the buffer cache, so blocks cached from the previous volume
		// must not be found again.
		drop_cache();
		return true;
	}
	void save_image()
	{
		// The stream is closed when the function returns, so the file is complete before the
		// checker opens it.
		std::ofstream f(image(), std::ios::binary | std::ios::trunc);
		f.write((const char *)disk.data(), (std::streamsize)FS_BLOCKS * BS);
	}
	int fsck(std::string *out)
	{
		save_image();
		// -f checks even a volume marked clean, and -n opens it read-only and answers no to each
		// question. host() returns text and no exit status, so the shell prints the status at the
		// end.
		std::string o = host("e2fsck -fn " + image() + "; echo rc=$?");
		if (out)
			*out = o;
		// The last match is taken, since the checker's own output comes before the status. Without
		// a match the result is -1, which no test takes for success.
		size_t at = o.rfind("rc=");
		return at == std::string::npos ? -1 : atoi(o.c_str() + at + 3);
	}
	// Low byte first: 0x53 followed by 0xEF reads as 0xEF53.
	u16 le16_at(size_t off) const { return (u16)(disk[off] | disk[off + 1] << 8); }
	u32 le32_at(size_t off) const
	{
		// Each byte is widened before the shift; as an int, a top byte of 0x80 or more would be
		// shifted into the sign bit.
		return (u32)disk[off] | (u32)disk[off + 1] << 8 | (u32)disk[off + 2] << 16 | (u32)disk[off + 3] << 24;
	}
	void put_le32(size_t off, u32 v)
	{
		for (int i = 0; i < 4; i++)
			disk[off + i] = (unsigned char)(v >> (8 * i));
	}

	// A journal superblock at JSTART; format 1 journals cannot record revokes.
	// A device journal's log block is its device block: the log runs from
	// the block after the superblock to JEND.
	static constexpr u32 JEND = JSTART + JLEN;
	void write_journal_super(u32 type)
	{
		header(JSTART, type, 0);
		put32(JSTART, 12, BS);
		// The length field holds JEND and not JLEN because the log is counted in device blocks
		// from the start of the device.
		put32(JSTART, 16, JEND);
		put32(JSTART, 20, JSTART + 1);
		put32(JSTART, 24, 1);
		// A log start of zero means an empty log, so journal_load() has nothing to replay.
		put32(JSTART, 28, 0);
	}

	// What the mount leaves behind for a read-write mount with the options. In a task.
	void attach(u32 mount_opt, u32 journal_type = JBD_SUPERBLOCK_V2)
	{
		// Written on each attach, before journal_load() reads it, so cases that share a disk do
		// not meet the log or the abort state of the case before.
		write_journal_super(journal_type);
		sb.s_flags = 0;
		sbi = static_cast<struct ext3_super_info *>(kzalloc(sizeof(*sbi), GFP_KERNEL));
		ASSERT_NE(sbi, nullptr);
		sb.s_fs_info = sbi;
		// With 1024-byte blocks, the superblock at byte 1024 is block 1. s_es points into this
		// buffer, so it is valid only while s_sbh is held, and changes made through it are written
		// out by writing s_sbh.
		sbi->s_sbh = sb_bread(&sb, 1);
		ASSERT_NE(sbi->s_sbh, nullptr);
		struct ext3_disk_super *es = reinterpret_cast<struct ext3_disk_super *>(sbi->s_sbh->b_data);
		sbi->s_es = es;
		sbi->s_sb_block = 1;
		sbi->s_blocks_per_group = le32_to_cpu(es->s_blocks_per_group);
		sbi->s_inodes_per_group = le32_to_cpu(es->s_inodes_per_group);
		sbi->s_inode_size = le16_to_cpu(es->s_inode_size);
		sbi->s_first_ino = le32_to_cpu(es->s_first_ino);
		// Blocks of inode table in a group: 256 inodes of 128 bytes would take 32 blocks.
		sbi->s_itb_per_group = sbi->s_inodes_per_group * sbi->s_inode_size / BS;
		// An ext3 group descriptor is 32 bytes, so 32 of them fit in a block.
		sbi->s_desc_per_block = BS / 32;
		u32 first = le32_to_cpu(es->s_first_data_block);
		// Rounded up, so that a short last group counts. With 2048 blocks, first block 1 and 256
		// blocks per group, (2047 + 255) / 256 gives 8 groups, numbered 0 to 7.
		sbi->s_groups_count =
			(le32_to_cpu(es->s_blocks_count) - first + sbi->s_blocks_per_group - 1) / sbi->s_blocks_per_group;
		sbi->s_gdb_count = (sbi->s_groups_count + sbi->s_desc_per_block - 1) / sbi->s_desc_per_block;
		sbi->s_group_desc = static_cast<struct buffer_head **>(
			kzalloc(sbi->s_gdb_count * sizeof(struct buffer_head *), GFP_KERNEL));
		// The descriptor table starts in the block after the superblock, block 2 on these volumes;
		// 8 groups need one block of it.
		for (u32 i = 0; i < sbi->s_gdb_count; i++)
			sbi->s_group_desc[i] = sb_bread(&sb, first + 1 + i);
		sbi->s_blockgroup_lock =
			static_cast<struct blockgroup_lock *>(kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL));
		sbi->s_mount_opt = mount_opt;
		// The state in memory is kept apart from the one on disk. Tests set it to choose what the
		// later remount or unmount writes back.
		sbi->s_mount_state = le16_to_cpu(es->s_state);
		sbi->s_freeblocks_counter = le32_to_cpu(es->s_free_blocks_count);
		sbi->s_freeinodes_counter = le32_to_cpu(es->s_free_inodes_count);
		INIT_LIST_HEAD(&sbi->s_orphan);
		mutex_init(&sbi->s_orphan_lock, "s_orphan_lock");
		// The same device serves as journal device and as filesystem device, and the log's bounds
		// are those of write_journal_super().
		struct journal *j = journal_init_dev(&bdev, &bdev, JSTART, JEND, BS);
		ASSERT_NE(j, nullptr);
		ASSERT_EQ(journal_load(j), 0);
		// The way back from the journal to its mount.
		j->j_private = &sb;
		sbi->s_journal = j;
		// A read-write mount says that the journal must be replayed after a crash.
		ext3_set_incompat(es, EXT3_FEATURE_INCOMPAT_RECOVER);
		// Written now, so that the raw disk shows the recovery flag from the start; the freeze
		// test looks for it there.
		mark_buffer_dirty(sbi->s_sbh);
		ASSERT_EQ(sync_dirty_buffer(sbi->s_sbh), 0);
		sb.s_op = &ext3_super_ops;
	}
	// The unmount.
	void detach()
	{
		// After a finished unmount s_fs_info is null, so a second call does nothing. sbi is
		// cleared because the record it pointed to no longer belongs to the mount.
		if (sb.s_fs_info)
			ext3_super_ops.put_super(&sb);
		sbi = nullptr;
	}

	// Remount as the VFS does it: on success the requested flags are copied back.
	int remount(u32 flags, const char *options)
	{
		// The option parser cuts its text in place, so it gets a copy; text past 127 characters
		// would be dropped.
		char text[128];
		snprintf(text, sizeof(text), "%s", options);
		int f = (int)flags;
		int err = ext3_super_ops.remount_fs(&sb, &f, text);
		// Only the bits in REMOUNT_FLAG_MASK are taken over. After a refusal s_flags stays as
		// remount_fs left it, which is how a refused "abort" can still end with a read-only mount.
		if (!err)
			sb.s_flags = (sb.s_flags & ~REMOUNT_FLAG_MASK) | ((u32)f & REMOUNT_FLAG_MASK);
		return err;
	}

	// Can a change start now?
	long start_handle()
	{
		struct journal_handle *h = ext3_journal_start_sb(&sb, 1);
		// The error travels in the pointer. A handle that did start must be stopped again, or its
		// transaction could not commit.
		if (IS_ERR(h))
			return PTR_ERR(h);
		EXPECT_EQ(ext3_journal_stop_report("start_handle", h), 0);
		return 0;
	}
	// Holds the text since the last fake_printk_clear(), so a test that compares whole lines
	// clears first.
	std::string log() const { return std::string(fake_printk_log, fake_printk_len); }
};

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body; in a helper it would leave the helper and the test would go on.
#define NEED_TOOLS()                                                                                   \
	do {                                                                                           \
		if (!tools())                                                                          \
			GTEST_SKIP() << "no e2fsprogs";                                                \
	} while (0)

} // namespace

// --- The errors= policies ---

TEST_F(SuperOps, error_with_errors_continue_marks_the_volume_and_keeps_writing)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA);
		fake_printk_clear();
		ext3_fs_error(&sb, "ext3_lookup", "deleted inode referenced: %u", 12u);
		// The number in angle brackets is the kernel's log level: 2 is critical, 3 error, 4
		// warning and 6 information.
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0): ext3_lookup: deleted inode referenced: 12\n");
		EXPECT_FALSE(sb.s_flags & MS_RDONLY);
		EXPECT_FALSE(is_journal_aborted(sbi->s_journal));
		EXPECT_FALSE(sbi->s_mount_opt & EXT3_MOUNT_ABORT);
		EXPECT_TRUE(sbi->s_mount_state & EXT3_ERROR_FS);
		EXPECT_EQ(start_handle(), 0);
	});
	// Written at once, not through the journal.
	EXPECT_TRUE(le16_at(STATE_OFF) & EXT3_ERROR_FS);
	// The unmount gets a drive() of its own, so that the check before it sees what the error
	// report wrote and not what the unmount wrote.
	drive([&] { detach(); });
	// The unmount sets the valid bit but must keep the error bit, or the next check would pass
	// over the volume.
	EXPECT_EQ(le16_at(STATE_OFF), EXT3_VALID_FS | EXT3_ERROR_FS);
}

TEST_F(SuperOps, error_with_errors_remount_ro_stops_further_changes)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		fake_printk_clear();
		ext3_fs_error(&sb, "ext3_free_blocks", "Freeing blocks not in datazone");
		// Under this policy the journal is aborted before the read-only line is printed;
		// ext3_fs_abort(), tested below, does it the other way round.
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0): ext3_free_blocks: Freeing blocks not in datazone\n"
				 "<3>Aborting journal on device fake0.\n"
				 "<2>Remounting filesystem read-only\n");
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		EXPECT_TRUE(is_journal_aborted(sbi->s_journal));
		EXPECT_TRUE(sbi->s_mount_opt & EXT3_MOUNT_ABORT);
		EXPECT_EQ(start_handle(), -EROFS);
		// The mount can't be made writable again.
		EXPECT_EQ(remount(0, ""), -EROFS);
		// Remount was asked to clear the flag and failed, so the flags were not copied back. Empty
		// option text parses without error, which means the refusal comes from the abort itself.
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		EXPECT_EQ(start_handle(), -EROFS);
	});
	EXPECT_TRUE(le16_at(STATE_OFF) & EXT3_ERROR_FS);
	drive([&] { detach(); });
}

TEST_F(SuperOps, error_with_errors_panic_panics_after_writing_the_superblock)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	// The body runs in a child process, so the panic ends that child and leaves this process and
	// its disk alone. The last argument is a regular expression matched against standard error,
	// hence the escaped brackets.
	EXPECT_EXIT(
		{
			drive([&] {
				attach(EXT3_MOUNT_ERRORS_PANIC | EXT3_MOUNT_ORDERED_DATA);
				ext3_fs_error(&sb, "ext3_readdir", "bad entry");
			});
		},
		::testing::ExitedWithCode(FAKE_REBOOT_EXIT),
		"Kernel panic - not syncing: EXT3-fs \\(device fake0\\): panic forced after error");
}

TEST_F(SuperOps, errors_on_a_read_only_mount_only_mark_the_state)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		// The harshest policy is chosen on purpose: if the read-only flag were overlooked, the
		// test would panic instead of passing.
		attach(EXT3_MOUNT_ERRORS_PANIC | EXT3_MOUNT_ORDERED_DATA);
		sb.s_flags |= MS_RDONLY;
		fake_printk_clear();
		ext3_fs_error(&sb, "ext3_lookup", "x");
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0): ext3_lookup: x\n");
		EXPECT_TRUE(sbi->s_mount_state & EXT3_ERROR_FS);
		EXPECT_FALSE(is_journal_aborted(sbi->s_journal));
		// Put back so that detach() unmounts the volume as a writable one.
		sb.s_flags &= ~MS_RDONLY;
		detach();
	});
}

TEST_F(SuperOps, warning_only_prints)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		// errors=remount-ro would make a real error visible in the flags, so the checks below show
		// that a warning applies no policy.
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		fake_printk_clear();
		ext3_fs_warning(&sb, "ext3_unlink", "Deleting nonexistent file (%u), %d", 14u, 0);
		EXPECT_EQ(log(), "<4>EXT3-fs warning (device fake0): ext3_unlink: Deleting nonexistent file (14), 0\n");
		EXPECT_FALSE(sbi->s_mount_state & EXT3_ERROR_FS);
		EXPECT_FALSE(sb.s_flags & MS_RDONLY);
		detach();
	});
}

TEST_F(SuperOps, abort_makes_the_mount_read_only_without_writing_the_superblock)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA);
		fake_printk_clear();
		// The mount says errors=continue, yet an abort goes read-only: it does not consult the
		// policy.
		ext3_fs_abort(&sb, "ext3_put_super", "Couldn't clean up the journal");
		EXPECT_EQ(log(), "<2>ext3_abort called.\n"
				 "<2>EXT3-fs error (device fake0): ext3_put_super: Couldn't clean up the journal\n"
				 "<2>Remounting filesystem read-only\n"
				 "<3>Aborting journal on device fake0.\n");
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		EXPECT_TRUE(sbi->s_mount_opt & EXT3_MOUNT_ABORT);
		EXPECT_TRUE(sbi->s_mount_state & EXT3_ERROR_FS);
		EXPECT_TRUE(is_journal_aborted(sbi->s_journal));
	});
	// Read before the unmount, since the error bit is already set in memory and could be written
	// from there later.
	EXPECT_FALSE(le16_at(STATE_OFF) & EXT3_ERROR_FS);
	drive([&] { detach(); });
}

TEST_F(SuperOps, aborted_journal_refuses_handles_and_aborts_the_mount)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA);
		// Aborts the journal behind the mount's back. The flags still say writable, and it is the
		// next attempt to start a handle that finds out and aborts the mount.
		journal_abort(sbi->s_journal, -EIO);
		fake_printk_clear();
		EXPECT_EQ(start_handle(), -EROFS);
		EXPECT_EQ(log(), "<2>ext3_abort called.\n"
				 "<2>EXT3-fs error (device fake0): ext3_journal_start_sb: Detected aborted journal\n"
				 "<2>Remounting filesystem read-only\n");
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		// Read-only now: refused quietly.
		fake_printk_clear();
		EXPECT_EQ(start_handle(), -EROFS);
		EXPECT_EQ(log(), "");
		detach();
	});
}

// --- Error texts and reports ---

TEST_F(SuperOps, error_texts)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA);
		// Small enough that the longest error number does not fit.
		char buf[16];
		struct {
			bool with_sb, with_buf;
			int err;
			const char *text;
		} cases[] = {
			{true, true, -ENOMEM, "Out of memory"},
			{true, true, -EIO, "IO failure"},
			{false, true, -EROFS, "Journal has aborted"},
			{true, true, -EROFS, "Readonly filesystem"},
			{true, true, -ENOSPC, "error 28"},
			{true, true, -2147483647, "error 214748364"}, // 16 bytes with the terminator
			{true, false, -ENOSPC, nullptr},
		};
		for (auto &c : cases) {
			// Filled with a non-zero byte, so a text left without its terminator would show in the
			// comparison.
			memset(buf, 'x', sizeof(buf));
			// A null superblock with -EROFS reads as an aborted journal, and an error without a
			// fixed text needs the buffer, so without one the result is null. For -2147483647 the
			// text would be 16 characters, and the last digit gives way to the terminator.
			const char *t = ext3_error_text(c.with_sb ? &sb : nullptr, c.err, c.with_buf ? buf : nullptr);
			if (!c.text)
				EXPECT_EQ(t, nullptr) << c.err;
			else
				EXPECT_STREQ(t, c.text) << c.err;
		}
		journal_abort(sbi->s_journal, -EIO);
		// The same superblock and error gave "Readonly filesystem" in the table; the journal's
		// state makes the difference.
		EXPECT_STREQ(ext3_error_text(&sb, -EROFS, buf), "Journal has aborted");
		detach();
	});
}

TEST_F(SuperOps, std_error_reports_and_applies_the_policy_except_erofs_outside_a_handle_when_read_only)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA);
		fake_printk_clear();
		ext3_report_std_error(&sb, "ext3_write_inode", -EROFS);
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0) in ext3_write_inode: Readonly filesystem\n");
		EXPECT_TRUE(sbi->s_mount_state & EXT3_ERROR_FS);

		// Cleared so that the next report can be seen to set the bit or leave it alone.
		sbi->s_mount_state &= ~EXT3_ERROR_FS;
		sb.s_flags |= MS_RDONLY;
		fake_printk_clear();
		ext3_report_std_error(&sb, "ext3_write_inode", -EROFS);
		EXPECT_EQ(log(), "");
		EXPECT_FALSE(sbi->s_mount_state & EXT3_ERROR_FS);
		// Other errors are reported on a read-only mount too.
		ext3_report_std_error(&sb, "ext3_write_inode", -EIO);
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0) in ext3_write_inode: IO failure\n");
		sb.s_flags &= ~MS_RDONLY;

		// Inside a handle -EROFS is worth a report even when read-only.
		struct journal_handle *h = ext3_journal_start_sb(&sb, 1);
		ASSERT_FALSE(IS_ERR(h));
		// The flag is raised only after the handle has started, since a read-only mount is refused
		// one. The report is not passed the handle and has to find the running one itself.
		sb.s_flags |= MS_RDONLY;
		fake_printk_clear();
		ext3_report_std_error(&sb, "ext3_truncate", -EROFS);
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0) in ext3_truncate: Readonly filesystem\n");
		sb.s_flags &= ~MS_RDONLY;
		EXPECT_EQ(ext3_journal_stop_report("t", h), 0);
		detach();
	});
}

// --- The journal wrappers ---

TEST_F(SuperOps, first_failure_in_a_handle_aborts_it_once_and_the_stop_reports_it)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		// A format-1 log cannot hold revokes: the revoke is refused with -EINVAL.
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA, JBD_SUPERBLOCK_V1);
		struct journal_handle *h = ext3_journal_start_sb(&sb, 4);
		ASSERT_FALSE(IS_ERR(h));
		struct buffer_head *bh = sb_getblk(&sb, 600);
		ASSERT_NE(bh, nullptr);
		fake_printk_clear();
		// The revoke is asked for by block number, with no buffer. The printed line names both the
		// calling function, given as the first argument, and the wrapper that failed.
		EXPECT_EQ(__ext3_journal_revoke("ext3_free_branches", h, 600, nullptr), -EINVAL);
		EXPECT_EQ(log(), "<3>ext3_free_branches: aborting transaction: error 22 in __ext3_journal_revoke\n");
		EXPECT_EQ(h->h_err, -EINVAL);
		EXPECT_TRUE(h->h_aborted);

		// The handle is dead: later calls fail with nothing more printed, the first error stays.
		fake_printk_clear();
		// Calls on the dead handle return -EROFS, while h_err keeps -EINVAL. The stop returns
		// h_err, so the caller learns the cause and not the follow-up.
		EXPECT_EQ(ext3_journal_get_write_access(h, bh), -EROFS);
		EXPECT_EQ(ext3_journal_get_create_access(h, bh), -EROFS);
		EXPECT_EQ(log(), "");
		EXPECT_EQ(h->h_err, -EINVAL);

		EXPECT_EQ(ext3_journal_stop_report("ext3_truncate", h), -EINVAL);
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0) in ext3_truncate: error 22\n");
		EXPECT_TRUE(sbi->s_mount_state & EXT3_ERROR_FS);
		// errors=continue: the journal itself goes on.
		EXPECT_FALSE(is_journal_aborted(sbi->s_journal));
		brelse(bh);
		detach();
	});
}

TEST_F(SuperOps, failures_after_the_journal_aborted_print_no_abort_line)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		struct journal_handle *h = ext3_journal_start_sb(&sb, 4);
		ASSERT_FALSE(IS_ERR(h));
		struct buffer_head *bh = sb_getblk(&sb, 600);
		// Aborted while the handle is open: the handle was good when it started, and its next use
		// fails.
		journal_abort(sbi->s_journal, -EIO);
		fake_printk_clear();
		EXPECT_EQ(ext3_journal_get_write_access(h, bh), -EROFS);
		EXPECT_EQ(log(), "");
		EXPECT_EQ(h->h_err, -EROFS);
		EXPECT_EQ(ext3_journal_stop_report("ext3_mkdir", h), -EROFS);
		// The policy still makes the mount read-only, but there is no "Aborting journal" line
		// because the journal had been aborted already.
		EXPECT_EQ(log(), "<2>EXT3-fs error (device fake0) in ext3_mkdir: Journal has aborted\n"
				 "<2>Remounting filesystem read-only\n");
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		brelse(bh);
		detach();
	});
}

TEST_F(SuperOps, wrappers_pass_success_through_and_commit_now_commits)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		struct journal_handle *h = ext3_journal_start_sb(&sb, 4);
		ASSERT_FALSE(IS_ERR(h));
		struct buffer_head *bh = sb_bread(&sb, 700);
		ASSERT_NE(bh, nullptr);
		fake_printk_clear();
		// Write access comes before the contents change, so the journal can keep an older version
		// that a running commit may still need. Only then is the buffer changed and handed over as
		// dirty metadata.
		EXPECT_EQ(ext3_journal_get_write_access(h, bh), 0);
		memset(bh->b_data, 0x5a, BS);
		EXPECT_EQ(ext3_journal_dirty_metadata(h, bh), 0);
		EXPECT_EQ(ext3_journal_stop_report("t", h), 0);
		tid before = sbi->s_journal->j_commit_tid;
		EXPECT_EQ(ext3_commit_now(&sb), 0);
		// tid_gt compares transaction numbers in a way that survives wrap-around, which a plain
		// greater-than would not.
		EXPECT_TRUE(tid_gt(sbi->s_journal->j_commit_tid, before));
		// The journal may print lines of its own; the check is that ext3 does not.
		EXPECT_EQ(log().find("EXT3"), std::string::npos);
		brelse(bh);
		// Read-only: nothing to commit.
		sb.s_flags |= MS_RDONLY;
		EXPECT_EQ(ext3_commit_now(&sb), 0);
		EXPECT_EQ(start_handle(), -EROFS);
		sb.s_flags &= ~MS_RDONLY;
		detach();
	});
}

// --- Remount ---

TEST_F(SuperOps, remount_with_abort_leaves_the_mount_read_only)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA);
		fake_printk_clear();
		// Asked to stay writable: refused, and the abort stays.
		EXPECT_EQ(remount(0, "abort"), -EROFS);
		EXPECT_NE(log().find("<2>EXT3-fs error (device fake0): ext3_remount: Abort forced by user\n"),
			  std::string::npos);
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		EXPECT_TRUE(sbi->s_mount_opt & EXT3_MOUNT_ABORT);
		EXPECT_TRUE(is_journal_aborted(sbi->s_journal));
		EXPECT_EQ(start_handle(), -EROFS);
		// The abort outlives the remount that asked for it: plain options do not lift it.
		EXPECT_EQ(remount(0, ""), -EROFS);
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		detach();
	});
	// A second attach on the same disk starts writable, with cleared flags, a new mount record and
	// a new journal superblock.
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_ORDERED_DATA);
		// Read-only was asked for this time, so the abort and the request agree and the remount
		// succeeds.
		EXPECT_EQ(remount(MS_RDONLY, "abort"), 0);
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		EXPECT_EQ(start_handle(), -EROFS);
		detach();
	});
}

TEST_F(SuperOps, remount_read_only_then_read_write)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		sbi->s_mount_state = EXT3_VALID_FS;
		// With zero on disk, the valid bit found after the remount must have been written from
		// s_mount_state.
		sbi->s_es->s_state = 0; // a read-write mount keeps the valid bit off on disk
		EXPECT_EQ(remount(MS_RDONLY, ""), 0);
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		EXPECT_EQ(start_handle(), -EROFS);
		EXPECT_EQ(le16_to_cpu(sbi->s_es->s_state), EXT3_VALID_FS);

		// An orphan list left on disk keeps it read-only.
		sbi->s_es->s_last_orphan = cpu_to_le32(13);
		fake_printk_clear();
		EXPECT_EQ(remount(0, ""), -EINVAL);
		EXPECT_EQ(log(), "<4>EXT3-fs: fake0: couldn't remount RDWR because of unprocessed orphan inode list.  "
				 "Please umount/remount instead.\n");
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		// Taken back so that the next refusal can have only one cause.
		sbi->s_es->s_last_orphan = 0;

		// Unknown read-only-compatible features too.
		u32 ro = le32_to_cpu(sbi->s_es->s_feature_ro_compat);
		// 0x100 is added to the real feature bits, and the message prints just the unsupported
		// part, in hex.
		sbi->s_es->s_feature_ro_compat = cpu_to_le32(ro | 0x100);
		fake_printk_clear();
		EXPECT_EQ(remount(0, ""), -EROFS);
		EXPECT_EQ(log(), "<4>EXT3-fs: fake0: couldn't remount RDWR because of unsupported optional features "
				 "(100).\n");
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		sbi->s_es->s_feature_ro_compat = cpu_to_le32(ro);

		EXPECT_EQ(remount(0, ""), 0);
		EXPECT_FALSE(sb.s_flags & MS_RDONLY);
		EXPECT_EQ(start_handle(), 0);
		detach();
	});
}

TEST_F(SuperOps, refused_remount_restores_the_options)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		sbi->s_commit_interval = 3 * HZ;
		u32 opts = sbi->s_mount_opt;
		// The parser has stored 9 * HZ by the time it meets the unknown item, so the old value
		// seen below proves that remount restored it. The read-only flag asked for at the same
		// time is not taken over either.
		EXPECT_EQ(remount(MS_RDONLY, "commit=9,bogus"), -EINVAL);
		EXPECT_EQ(sbi->s_commit_interval, 3u * HZ);
		EXPECT_EQ(sbi->s_mount_opt, opts);
		EXPECT_FALSE(sb.s_flags & MS_RDONLY);
		// Accepted: the journal takes the new interval.
		EXPECT_EQ(remount(0, "commit=7"), 0);
		// The interval has to reach the journal as well as the mount record, since the commit
		// timing follows the journal's copy.
		EXPECT_EQ(sbi->s_journal->j_commit_interval, 7ul * HZ);
		detach();
	});
}

// --- Freeze ---

TEST_F(SuperOps, freeze_flushes_and_says_no_recovery_until_thaw)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		EXPECT_TRUE(le32_at(INCOMPAT_OFF) & EXT3_FEATURE_INCOMPAT_RECOVER);
		EXPECT_EQ(ext3_super_ops.freeze_fs(&sb), 0);
		// The flag may go from the disk only once the log has been flushed: a copy of the frozen
		// volume then needs no replay.
		EXPECT_FALSE(le32_at(INCOMPAT_OFF) & EXT3_FEATURE_INCOMPAT_RECOVER);
		// The barrier stays up after freeze_fs returns and keeps new handles waiting until the
		// thaw. It is counted, so freeze and thaw must pair.
		EXPECT_EQ(sbi->s_journal->j_barrier_count, 1);
		EXPECT_EQ(ext3_super_ops.unfreeze_fs(&sb), 0);
		EXPECT_TRUE(le32_at(INCOMPAT_OFF) & EXT3_FEATURE_INCOMPAT_RECOVER);
		EXPECT_EQ(sbi->s_journal->j_barrier_count, 0);
		// Starting a handle would wait here if the barrier were still up.
		EXPECT_EQ(start_handle(), 0);
		EXPECT_EQ(ext3_super_ops.sync_fs(&sb, 1), 0);
		detach();
	});
}

// A mount that turned read-only while frozen (an error under
// errors=remount-ro) still lets the journal's updates go at thaw.
TEST_F(SuperOps, thaw_after_read_only_while_frozen_releases_the_journal)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		EXPECT_EQ(ext3_super_ops.freeze_fs(&sb), 0);
		EXPECT_EQ(sbi->s_journal->j_barrier_count, 1);
		// The error comes between freeze and thaw and turns the mount read-only under this policy,
		// so unfreeze_fs finds flags other than those freeze_fs saw.
		ext3_fs_error(&sb, "ext3_lookup", "deleted inode referenced: 12");
		EXPECT_TRUE(sb.s_flags & MS_RDONLY);
		EXPECT_EQ(ext3_super_ops.unfreeze_fs(&sb), 0);
		EXPECT_EQ(sbi->s_journal->j_barrier_count, 0);
		detach();
	});
}

// --- Unmount ---

TEST_F(SuperOps, clean_unmount_leaves_a_volume_the_checker_passes)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		EXPECT_EQ(start_handle(), 0);
		// As a writable mount leaves it, so the valid bit checked after the unmount was put there
		// by put_super.
		sbi->s_es->s_state = 0;
		fake_printk_clear();
		detach();
		EXPECT_EQ(sb.s_fs_info, nullptr);
		EXPECT_EQ(log().find("orphan"), std::string::npos);
	});
	EXPECT_EQ(le16_at(STATE_OFF), EXT3_VALID_FS);
	EXPECT_FALSE(le32_at(INCOMPAT_OFF) & EXT3_FEATURE_INCOMPAT_RECOVER);
	std::string out;
	// e2fsck exits with 0 when it finds nothing to correct; its output is attached to a failure.
	EXPECT_EQ(fsck(&out), 0) << out;
}

// --- Statfs ---

namespace {
// What dumpe2fs says a volume's metadata takes: the blocks before the first
// group, each backup's superblock and descriptors, the bitmaps and inode tables.
struct Dumped {
	// All counts are in blocks or inodes of the whole volume. Overhead is added up from the text
	// independently of statfs, so the two can be compared.
	u64 blocks = 0, free = 0, reserved = 0, inodes = 0, free_inodes = 0, overhead = 0;
};

u64 field(const std::string &text, const std::string &name)
{
	// The leading newline ties the match to the start of a line, so the indented per-group lines
	// with similar names are passed over. The 2 added below skips that newline and the colon.
	size_t at = text.find("\n" + name + ":");
	if (at == std::string::npos)
		return ~0ull;
	return strtoull(text.c_str() + at + name.size() + 2, nullptr, 10);
}

Dumped dumped(const std::string &text)
{
	Dumped d;
	d.blocks = field(text, "Block count");
	d.free = field(text, "Free blocks");
	d.reserved = field(text, "Reserved block count");
	d.inodes = field(text, "Inode count");
	d.free_inodes = field(text, "Free inodes");
	u64 groups = 0;
	d.overhead = field(text, "First block");
	std::istringstream in(text);
	std::string line;
	u64 itb = field(text, "Inode blocks per group");
	while (std::getline(in, line)) {
		// rfind with position 0 tests whether the line starts with the text.
		if (line.rfind("Group ", 0) == 0)
			groups++;
		// Matches primary and backup superblocks alike, one block each. Descriptors are counted
		// from the same line: a range such as 3-5 adds 3 blocks, a single block number adds 1.
		if (line.find("superblock at") != std::string::npos) {
			d.overhead++;
			size_t g = line.find("Group descriptor");
			unsigned long a, b;
			if (g != std::string::npos) {
				if (sscanf(line.c_str() + g, "Group descriptors at %lu-%lu", &a, &b) == 2)
					d.overhead += b - a + 1;
				else if (sscanf(line.c_str() + g, "Group descriptor at %lu", &a) == 1)
					d.overhead++;
			}
		}
	}
	// Each group also has a block bitmap, an inode bitmap and its inode table. With 8 groups and
	// 32 table blocks, that is 8 * 34 = 272.
	d.overhead += groups * (2 + itb);
	return d;
}
} // namespace

TEST_F(SuperOps, statfs_matches_the_volume_as_dumpe2fs_describes_it)
{
	NEED_TOOLS();
	// One large group, several small groups, a backup in each group, and a large reserve with few
	// inodes; each changes the overhead or the available count in its own way.
	const char *layouts[] = {
		"-t ext3",
		"-t ext3 -g 256 -N 256",                  // mke2fs makes this one meta_bg
		"-t ext3 -g 256 -O ^sparse_super,^resize_inode",
		"-t ext3 -g 512 -m 20 -N 64",
	};
	for (const char *opts : layouts) {
		SCOPED_TRACE(opts);
		ASSERT_TRUE(mkfs(opts));
		Dumped d = dumped(host("dumpe2fs " + image()));
		// Stops here if dumpe2fs gave nothing usable, rather than comparing with the not-found
		// value.
		ASSERT_NE(d.blocks, ~0ull);
		drive([&] {
			attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
			struct fs_stats st {};
			EXPECT_EQ(ext3_super_ops.statfs(&root_dentry, &st), 0);
			EXPECT_EQ(st.type, 0xEF53u);
			EXPECT_EQ(st.bsize, BS);
			EXPECT_EQ(st.blocks, d.blocks - d.overhead);
			EXPECT_EQ(st.bfree, d.free);
			EXPECT_EQ(st.bavail, d.free - d.reserved);
			EXPECT_EQ(st.files, d.inodes);
			EXPECT_EQ(st.ffree, d.free_inodes);
			EXPECT_EQ(st.namelen, 255u);
			const u8 *u = sbi->s_es->s_uuid;
			// Reads four UUID bytes as a little-endian word. The 16 bytes fold into the two-word
			// fsid by XOR: bytes 0-3 with 8-11, and 4-7 with 12-15.
			auto w = [&](int i) {
				return (u32)u[i] | (u32)u[i + 1] << 8 | (u32)u[i + 2] << 16 | (u32)u[i + 3] << 24;
			};
			EXPECT_EQ(st.fsid[0], w(0) ^ w(8));
			EXPECT_EQ(st.fsid[1], w(4) ^ w(12));

			// Minix-style counts: nothing taken off.
			sbi->s_mount_opt |= EXT3_MOUNT_MINIX_DF;
			// The option is changed on the same mount, so this also shows that a result from the
			// first call is not simply repeated.
			EXPECT_EQ(ext3_super_ops.statfs(&root_dentry, &st), 0);
			EXPECT_EQ(st.blocks, d.blocks);
			detach();
		});
	}
}

TEST_F(SuperOps, statfs_available_is_zero_below_the_reserve_and_follows_growth)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3 -g 256"));
	Dumped d = dumped(host("dumpe2fs " + image()));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		sbi->s_es->s_r_blocks_count = cpu_to_le32(1000);
		// Free blocks below the reserve: 900 - 1000 would wrap round in unsigned arithmetic, so
		// the result must be held at zero. At 1000 it is exactly zero, and at 1001 one block is
		// available.
		sbi->s_freeblocks_counter = 900;
		struct fs_stats st {};
		EXPECT_EQ(ext3_super_ops.statfs(&root_dentry, &st), 0);
		EXPECT_EQ(st.bfree, 900u);
		EXPECT_EQ(st.bavail, 0u);
		sbi->s_freeblocks_counter = 1000;
		EXPECT_EQ(ext3_super_ops.statfs(&root_dentry, &st), 0);
		EXPECT_EQ(st.bavail, 0u);
		sbi->s_freeblocks_counter = 1001;
		EXPECT_EQ(ext3_super_ops.statfs(&root_dentry, &st), 0);
		EXPECT_EQ(st.bavail, 1u);

		// One more group after growth: its bitmaps and table count (group 8 has no backup).
		u32 blocks = le32_to_cpu(sbi->s_es->s_blocks_count);
		sbi->s_es->s_blocks_count = cpu_to_le32(blocks + 256);
		// The overhead was worked out by the calls above, so this fails if statfs keeps that
		// figure after the size has changed. Group 8 is no power of 3, 5 or 7 and adds two bitmaps
		// and its table.
		sbi->s_groups_count++;
		EXPECT_EQ(ext3_super_ops.statfs(&root_dentry, &st), 0);
		EXPECT_EQ(st.blocks, blocks + 256 - d.overhead - 2 - sbi->s_itb_per_group);
		// Both values go back before the unmount, which works from this record and writes this
		// superblock.
		sbi->s_groups_count--;
		sbi->s_es->s_blocks_count = cpu_to_le32(blocks);
		detach();
	});
}

// --- The option text ---

TEST_F(SuperOps, show_options_text)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	// Each case pairs mount options with the defaults in the superblock. For the most part text
	// appears where the two differ: remount-ro is printed against a default of continue but not
	// against remount-ro. Panic is printed even when it is the default too. "everything" sets no
	// data mode bit, so its mode reads "unknown".
	struct Case {
		const char *what;
		u32 opts;
		u32 commit_seconds;
		u16 def_errors;
		u32 def_mount_opts;
		u32 resuid;
		const char *text;
	} cases[] = {
		{"default", EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA | EXT3_MOUNT_RESERVATION, 0, EXT3_ERRORS_RO, 0,
		 0, ",data=ordered"},
		{"commit", EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_JOURNAL_DATA | EXT3_MOUNT_RESERVATION, 7, EXT3_ERRORS_RO, 0,
		 0, ",commit=7,data=journal"},
		{"remount-ro against the default", EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_WRITEBACK_DATA, 0,
		 EXT3_ERRORS_CONTINUE, 0, 0, ",errors=remount-ro,noreservation,data=writeback"},
		{"panic", EXT3_MOUNT_ERRORS_PANIC | EXT3_MOUNT_ORDERED_DATA | EXT3_MOUNT_RESERVATION | EXT3_MOUNT_GRPID,
		 0, EXT3_ERRORS_PANIC, 0, 0, ",grpid,errors=panic,data=ordered"},
		{"defaults turned off",
		 EXT3_MOUNT_ERRORS_CONT | EXT3_MOUNT_RESERVATION | EXT3_MOUNT_ORDERED_DATA | EXT3_MOUNT_DATA_ERR_ABORT, 0,
		 EXT3_ERRORS_RO, EXT3_DEFM_BSDGROUPS | EXT3_DEFM_XATTR_USER, 0,
		 ",nogrpid,errors=continue,nouser_xattr,data=ordered,data_err=abort"},
		{"everything",
		 EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_MINIX_DF | EXT3_MOUNT_NO_UID32 | EXT3_MOUNT_DEBUG | EXT3_MOUNT_OLDALLOC |
			 EXT3_MOUNT_XATTR_USER | EXT3_MOUNT_RESERVATION | EXT3_MOUNT_BARRIER | EXT3_MOUNT_NOBH,
		 1, EXT3_ERRORS_RO, 0, 5,
		 ",minixdf,resuid=5,nouid32,debug,oldalloc,user_xattr,commit=1,barrier=1,nobh,data=unknown"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		drive([&] {
			attach(c.opts);
			// Zero seconds stands for no commit option, and none is printed.
			sbi->s_commit_interval = c.commit_seconds * HZ;
			sbi->s_resuid = c.resuid;
			sbi->s_es->s_errors = cpu_to_le16(c.def_errors);
			sbi->s_es->s_default_mount_opts = cpu_to_le32(c.def_mount_opts);
			char buf[256];
			// Filled by hand with just a buffer and its size. seq.count gives the length of the
			// text, so the comparison does not depend on a terminator.
			struct seq_file seq {};
			seq.buffer = buf;
			seq.size = sizeof(buf);
			struct vfsmount mnt {};
			mnt.mnt_sb = &sb;
			EXPECT_EQ(ext3_super_ops.show_options(&seq, &mnt), 0);
			EXPECT_EQ(std::string(buf, seq.count), c.text);
			detach();
		});
	}
}

TEST_F(SuperOps, show_options_names_the_superblock_and_the_default_reserve_ids)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA | EXT3_MOUNT_RESERVATION);
		// The other cases leave this at 1, and their texts have no sb= item.
		sbi->s_sb_block = 8193;
		sbi->s_es->s_def_resgid = cpu_to_le16(7);
		// Equal to the superblock's default group, yet still printed: being non-zero is enough.
		sbi->s_resgid = 7;
		char buf[256];
		struct seq_file seq {};
		seq.buffer = buf;
		seq.size = sizeof(buf);
		struct vfsmount mnt {};
		mnt.mnt_sb = &sb;
		EXPECT_EQ(ext3_super_ops.show_options(&seq, &mnt), 0);
		// mke2fs's defaults: errors continue, user_xattr.
		EXPECT_EQ(std::string(buf, seq.count), ",sb=8193,resgid=7,errors=remount-ro,nouser_xattr,data=ordered");
		// The unmount writes this buffer, so the changed default is taken out first.
		sbi->s_es->s_def_resgid = 0;
		detach();
	});
}

// --- File handles ---

TEST_F(SuperOps, handles_out_of_range_are_stale)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3 -N 128"));
	drive([&] {
		attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
		u32 count = le32_to_cpu(sbi->s_es->s_inodes_count);
		// Zero, reserved inodes on both sides of the lower range, one past the last inode, and a
		// number that would become 0 if cut to 32 bits. The ull suffix makes count + 1 a 64-bit
		// sum.
		u64 stale[] = {0, 1, 8, 10, count + 1ull, 1ull << 32};
		for (u64 ino : stale)
			EXPECT_EQ(PTR_ERR(ext3_handle_inode(&sb, ino, 0)), -ESTALE) << ino;
		detach();
	});
}

// --- Inode records ---

namespace {
// A slab constructor prepares an object when its slab is set up, not at each allocation. Records
// must therefore be freed with their list link in this state, which is why a listed one matters
// below.
void inode_record_ctor(void *p)
{
	struct ext3_inode *ei = static_cast<struct ext3_inode *>(p);
	INIT_LIST_HEAD(&ei->orphan_link);
	inode_init_once(&ei->vfs_inode);
}
} // namespace

TEST_F(SuperOps, inode_records_come_fresh_and_a_listed_one_is_reported_and_unlinked)
{
	// The cache is global and outlives a test, so it is made once per process. No volume is needed
	// here, hence no NEED_TOOLS.
	if (!ext3_inode_cachep)
		ext3_inode_cachep =
			kmem_cache_create("ext3_inode_cache", sizeof(struct ext3_inode), 0, 0, inode_record_ctor);
	ASSERT_NE(ext3_inode_cachep, nullptr);
	struct inode *inode = ext3_super_ops.alloc_inode(&sb);
	ASSERT_NE(inode, nullptr);
	struct ext3_inode *ei = EXT3_I(inode);
	EXPECT_EQ(inode->i_version, 1u);
	EXPECT_EQ(ei->alloc_info, nullptr);
	EXPECT_EQ(atomic_read(&ei->sync_tid), 0);
	EXPECT_EQ(atomic_read(&ei->datasync_tid), 0);

	// Still on an orphan list when freed: reported, and the list no longer reaches it.
	struct list_head orphans;
	INIT_LIST_HEAD(&orphans);
	list_add(&ei->orphan_link, &orphans);
	unsigned stacks = fake_dump_stack_count;
	fake_printk_clear();
	ext3_super_ops.destroy_inode(inode);
	std::string text = log();
	EXPECT_EQ(text.rfind("<4>EXT3 Inode ", 0), 0u) << text;
	EXPECT_NE(text.find(": orphan list check failed!\n"), std::string::npos) << text;
	// The report dumps the record at 16 bytes a line, so with the heading there must be more lines
	// than the size divided by 16.
	EXPECT_GT(std::count(text.begin(), text.end(), '\n'), (long)(sizeof(struct ext3_inode) / 16));
	EXPECT_EQ(fake_dump_stack_count, stacks + 1);
	// The list head is a local variable; had the record not been unlinked, the head would still
	// point into freed memory.
	EXPECT_TRUE(list_empty(&orphans));

	// A clean record goes back without a word.
	inode = ext3_super_ops.alloc_inode(&sb);
	ASSERT_NE(inode, nullptr);
	fake_printk_clear();
	ext3_super_ops.destroy_inode(inode);
	EXPECT_EQ(log(), "");
}

// --- Orphan clean-up: the cases that leave the list alone or drop it ---

TEST_F(SuperOps, orphan_cleanup_skips_or_drops_the_list)
{
	NEED_TOOLS();
	ASSERT_TRUE(mkfs("-t ext3"));
	// head is the orphan inode number put in the superblock, and head_after is what must be there
	// afterwards. Unknown features keep the list for a driver that understands them, while a
	// volume with errors loses it and is left to the checker.
	struct Case {
		const char *what;
		bool read_only, error_state, unknown_ro_compat;
		u32 head;
		u32 head_after;
		const char *text;
	} cases[] = {
		{"empty list", true, false, false, 0, 0, ""},
		{"after errors", false, true, false, 13, 0, ""},
		{"unknown features", false, false, true, 13, 13,
		 "<6>EXT3-fs: fake0: Skipping orphan cleanup due to unknown ROCOMPAT features\n"},
		// An inode number past the end cannot be fetched: the fetch warns and
		// the list is dropped.
		{"bad head on a read-only mount", true, false, false, 100000, 0,
		 "<6>EXT3-fs: fake0: orphan cleanup on readonly fs\n"
		 "<4>EXT3-fs warning (device fake0): ext3_orphan_get: bad orphan ino 100000!  e2fsck was run?\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		drive([&] {
			attach(EXT3_MOUNT_ERRORS_RO | EXT3_MOUNT_ORDERED_DATA);
			struct ext3_disk_super *es = sbi->s_es;
			u32 ro = le32_to_cpu(es->s_feature_ro_compat);
			if (c.unknown_ro_compat)
				es->s_feature_ro_compat = cpu_to_le32(ro | 0x100);
			// The cases share the disk, which an unmount after errors marks.
			sbi->s_mount_state = EXT3_VALID_FS | (c.error_state ? EXT3_ERROR_FS : 0);
			es->s_last_orphan = cpu_to_le32(c.head);
			if (c.read_only)
				sb.s_flags |= MS_RDONLY;
			fake_printk_clear();
			ext3_orphan_cleanup(&sb, es);
			EXPECT_EQ(log(), c.text);
			EXPECT_EQ(le32_to_cpu(es->s_last_orphan), c.head_after);
			// The clean-up has to leave the read-only flag as it found it, whatever it does with
			// it meanwhile.
			EXPECT_EQ((bool)(sb.s_flags & MS_RDONLY), c.read_only);
			EXPECT_TRUE(list_empty(&sbi->s_orphan));
			// The unmount writes the superblock to the disk that the next case attaches, so
			// features, list head, state and flags are set back first.
			es->s_feature_ro_compat = cpu_to_le32(ro);
			es->s_last_orphan = 0;
			sbi->s_mount_state = EXT3_VALID_FS;
			sb.s_flags &= ~MS_RDONLY;
			detach();
		});
	}
}
