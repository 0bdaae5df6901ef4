// /proc/kcore for a known layout: the ELF header, the program headers and
// the notes, and reads across the header part, unlisted gaps, the vmalloc
// range and a listed range of memory.
#include <gtest/gtest.h>
#include "fake_proc.h"
#include "fake_proc_info_deps.h"
#include "proc_info_boot.h"
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/startup.h>
#include <orvane/bootmem.h>
#include <orvane/errno.h>
#include <asm/host-user.h>
#include <asm/pgtable.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

u32 be32(const std::string &s, size_t at)
{
	return (u32)(u8)s[at] << 24 | (u32)(u8)s[at + 1] << 16 | (u32)(u8)s[at + 2] << 8 | (u8)s[at + 3];
}
u16 be16(const std::string &s, size_t at) { return (u16)((u8)s[at] << 8 | (u8)s[at + 1]); }

constexpr size_t HDR_LEN = 4096;
// The RAM range is empty: the test's process has nothing at 0xc0000000.
constexpr unsigned long RAM_SIZE = 0;

// The layout of proc_info_boot.
struct KCore : ::testing::Test {
	struct cred creds = {};
	const struct cred *saved_cred = init_task.cred;
	char cmdline[200];
	char *saved_cmdline_ptr = saved_cmdline;

	void SetUp() override
	{
		creds.cap_effective.cap[0] = 1u << CAP_SYS_RAWIO;
		init_task.cred = &creds;
		memset(cmdline, 'a', sizeof(cmdline) - 1);
		cmdline[sizeof(cmdline) - 1] = 0;
		memcpy(cmdline, "root=/dev/ram ", 14);
		saved_cmdline = cmdline;
		proc_info_boot();
	}
	void TearDown() override
	{
		init_task.cred = saved_cred;
		saved_cmdline = saved_cmdline_ptr;
	}

	// count bytes at pos, read by the file's own read.
	std::string read_at(loff_t pos, size_t count, ssize_t *result = nullptr)
	{
		const struct file_operations *fops = fake_proc_lookup("kcore")->file_ops;
		char *user = (char *)host_user_map(count + HOST_USER_PAGE);
		struct file file = {};
		file.f_pos = pos;
		ssize_t n = fops->read(&file, io_buf::user(user), count, &file.f_pos);
		if (result)
			*result = n;
		std::string text = n > 0 ? std::string(user, (size_t)n) : std::string();
		host_user_unmap();
		return text;
	}
};

TEST_F(KCore, ElfHeaderAndProgramHeaders)
{
	ASSERT_TRUE(fake_proc_entries.count("kcore"));
	EXPECT_EQ(fake_proc_entries["kcore"].mode, 0400);
	proc_dir_entry *de = fake_proc_lookup("kcore");
	EXPECT_EQ(de->size, (loff_t)(HDR_LEN + 0x10000000));

	std::string h = read_at(0, HDR_LEN);
	ASSERT_EQ(h.size(), HDR_LEN);
	EXPECT_EQ(h.substr(0, 8), std::string("\x7f" "ELF\x01\x02\x01\x00", 8));
	EXPECT_EQ(h.substr(8, 8), std::string(8, '\0'));
	EXPECT_EQ(be16(h, 16), 4);  // core
	EXPECT_EQ(be16(h, 18), 20); // PowerPC
	EXPECT_EQ(be32(h, 20), 1u);
	EXPECT_EQ(be32(h, 24), 0u);
	EXPECT_EQ(be32(h, 28), 52u);
	EXPECT_EQ(be32(h, 32), 0u);
	EXPECT_EQ(be16(h, 40), 52);
	EXPECT_EQ(be16(h, 42), 32);
	ASSERT_EQ(be16(h, 44), 3); // notes, vmalloc, RAM
	EXPECT_EQ(be16(h, 46), 0);
	EXPECT_EQ(be16(h, 48), 0);

	// The notes' header.
	const u32 notes_size = 3 * 20 + 268 + 128 + 1728;
	u32 note_phdr[8] = {4, 52 + 32 * 3, 0, 0, notes_size, 0, 0, 0};
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(be32(h, 52 + 4 * i), note_phdr[i]) << i;
	// The ranges in list order.
	u32 vmalloc_phdr[8] = {1, (u32)HDR_LEN + 0x09000000, 0xc9000000, 0, 0x07000000, 0x07000000, 7, 4096};
	u32 ram_phdr[8] = {1, (u32)HDR_LEN, 0xc0000000, 0, (u32)RAM_SIZE, (u32)RAM_SIZE, 7, 4096};
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(be32(h, 84 + 4 * i), vmalloc_phdr[i]) << i;
		EXPECT_EQ(be32(h, 116 + 4 * i), ram_phdr[i]) << i;
	}
}

TEST_F(KCore, Notes)
{
	std::string h = read_at(0, HDR_LEN);
	size_t at = 52 + 32 * 3;
	struct {
		u32 descsz, type;
	} notes[] = {{268, 1}, {128, 3}, {1728, 4}};
	size_t desc_at[3];
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(be32(h, at), 5u);
		EXPECT_EQ(be32(h, at + 4), notes[i].descsz);
		EXPECT_EQ(be32(h, at + 8), notes[i].type);
		EXPECT_EQ(h.substr(at + 12, 8), std::string("CORE\0\0\0\0", 8));
		desc_at[i] = at + 20;
		at += 20 + notes[i].descsz;
	}
	EXPECT_EQ(h.substr(desc_at[0], 268), std::string(268, '\0'));
	std::string info = h.substr(desc_at[1], 128);
	EXPECT_EQ(info[0], 0);
	EXPECT_EQ(info[1], 'R');
	EXPECT_EQ(info.substr(32, 16), std::string("vmorvane\0\0\0\0\0\0\0\0", 16));
	EXPECT_EQ(info.substr(48, 80), std::string(cmdline, 80));
	// The reader's own task record.
	EXPECT_EQ(memcmp(h.data() + desc_at[2], &init_task, std::min(sizeof(init_task), (size_t)1728)), 0);
	// The rest of the header part is zero.
	EXPECT_EQ(h.substr(at), std::string(HDR_LEN - at, '\0'));
}

TEST_F(KCore, ReadsAcrossTheHeaderAndMemory)
{
	// The end of the header part runs straight into the RAM range; the
	// RAM here is not the test's, so list memory of our own and read it.
	static std::vector<unsigned char> mem(3 * 4096);
	for (size_t i = 0; i < mem.size(); i++)
		mem[i] = (unsigned char)(i * 7 + 1);
	static struct kcore_list rec;
	static bool added = false;
	if (!added) {
		kcore_list_add(&rec, mem.data(), mem.size(), KCORE_RAM);
		added = true;
	}
	loff_t base = (loff_t)HDR_LEN + (loff_t)((unsigned long)mem.data() - 0xc0000000ul);

	// A read that starts in the header part and goes on into memory: the
	// header, then kernel space from its start (unlisted here: zeros).
	ssize_t n;
	std::string both = read_at(100, HDR_LEN + 0x100, &n);
	ASSERT_EQ(n, (ssize_t)(HDR_LEN + 0x100));
	std::string h = read_at(0, HDR_LEN);
	EXPECT_EQ(be16(h, 44), 4); // the new range is listed
	EXPECT_EQ(both.substr(0, HDR_LEN - 100), h.substr(100));
	EXPECT_EQ(both.substr(HDR_LEN - 100), std::string(0x100 + 100, '\0'));

	// Listed memory, across a page boundary.
	std::string got = read_at(base + 4000, 200, &n);
	ASSERT_EQ(n, 200);
	EXPECT_EQ(memcmp(got.data(), mem.data() + 4000, 200), 0);

	// A gap between ranges reads as zeros.
	got = read_at((loff_t)HDR_LEN + 0x08000000, 8192 + 16, &n);
	ASSERT_EQ(n, 8192 + 16);
	EXPECT_EQ(got, std::string(8192 + 16, '\0'));

	// The vmalloc range reads through the vmalloc reader.
	fake_vmalloc_fill = 0x5a;
	got = read_at((loff_t)HDR_LEN + 0x09000000 - 8, 16, &n);
	ASSERT_EQ(n, 16);
	EXPECT_EQ(got, std::string(8, '\0') + std::string(8, '\x5a'));
	fake_vmalloc_fill = 0;

	// At or past the end of the file: nothing; a read is cut at the end.
	loff_t end = base + (loff_t)mem.size();
	got = read_at(end, 16, &n);
	EXPECT_EQ(n, 0);
	got = read_at(end - 8, 64, &n);
	EXPECT_EQ(n, 8);
	EXPECT_EQ(memcmp(got.data(), mem.data() + mem.size() - 8, 8), 0);
	got = read_at(0, 0, &n);
	EXPECT_EQ(n, 0);
}

TEST_F(KCore, OpenNeedsRawIoAndSetsTheSize)
{
	proc_dir_entry *de = fake_proc_lookup("kcore");
	struct proc_inode pi = {};
	pi.entry = de;
	mutex_init(&pi.vfs_inode.i_mutex, "i_mutex");
	struct file file = {};
	ASSERT_EQ(de->file_ops->open(&pi.vfs_inode, &file), 0);
	EXPECT_EQ(pi.vfs_inode.i_size, de->size);
	creds.cap_effective.cap[0] = 0;
	EXPECT_EQ(de->file_ops->open(&pi.vfs_inode, &file), -EPERM);
}

} // namespace
