// Files served by the legacy page callbacks: the three ways a callback
// hands its bytes over, the 3072-byte block, end of file, positions and
// errors; and the legacy write.
#include "proc_fixture.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/fcntl.h>
#include <orvane/uaccess.h>

namespace {

// What one file's callback produces; the test reads what it records.
struct legacy_source {
	enum kind { whole_file, token_lines, in_page, overflow, oversized_token, failing } how;
	std::string text;    // whole_file, overflow
	size_t size = 0;     // in_page: the virtual file's length
	int lines = 0;       // token_lines
	int max_count = 0;   // the largest block the callback was asked for
	int calls = 0;
	int fail_at = 0;     // failing: calls before the error
};

char byte_at(size_t i) { return (char)('a' + i % 26); }

int legacy_cb(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	auto *s = (legacy_source *)data;
	s->calls++;
	s->max_count = std::max(s->max_count, count);
	switch (s->how) {
	case legacy_source::whole_file:
		memcpy(page, s->text.data(), s->text.size());
		if ((size_t)off + (size_t)count >= s->text.size())
			*eof = 1;
		return (int)s->text.size();
	case legacy_source::overflow:
		// Claims more than a page (it wrote only one).
		memset(page, 'x', 4096);
		return 5000;
	case legacy_source::token_lines: {
		if (off >= s->lines) {
			*eof = 1;
			return 0;
		}
		// One whole record per call, or none when it does not fit.
		char line[32];
		int n = snprintf(line, sizeof line, "line %ld\n", (long)off);
		if (n > count)
			return 0;
		memcpy(page, line, (size_t)n);
		*start = (char *)1;
		return n;
	}
	case legacy_source::oversized_token:
		// One record, ten bytes longer than the block asked for.
		if (off > 0) {
			*eof = 1;
			return 0;
		}
		memset(page, 'y', (size_t)count + 10);
		*start = (char *)1;
		*eof = 1;
		return count + 10;
	case legacy_source::in_page: {
		size_t left = (size_t)off < s->size ? s->size - (size_t)off : 0;
		size_t n = std::min(left, (size_t)count);
		// The bytes begin a little into the page.
		for (size_t i = 0; i < n; i++)
			page[100 + i] = byte_at((size_t)off + i);
		*start = page + 100;
		if (n == left)
			*eof = 1;
		return (int)n;
	}
	case legacy_source::failing:
		if (s->calls > s->fail_at)
			return -ENOSPC;
		page[0] = 'z';
		*start = page;
		return 1;
	}
	return 0;
}

struct write_record {
	std::string got;
	struct file *file = nullptr;
	int calls = 0;
};

int legacy_write_cb(struct file *file, const_io_buf buf, unsigned long count, void *data)
{
	auto *w = (write_record *)data;
	w->calls++;
	w->file = file;
	char tmp[64];
	unsigned long n = std::min<unsigned long>(count, sizeof tmp);
	if (copy_from_iobuf(tmp, buf, n))
		return -EFAULT;
	w->got.assign(tmp, n);
	return (int)std::min<unsigned long>(count, 3); // takes at most three bytes
}

struct ProcLegacy : ProcTest {
	std::string name;
	void SetUp() override
	{
		ProcTest::SetUp();
		static int n;
		name = "legacy" + std::to_string(++n);
	}
	void TearDown() override
	{
		remove_proc_entry(name.c_str(), nullptr);
		ProcTest::TearDown();
	}
	struct proc_dir_entry *make(legacy_source *s, umode_t mode = 0)
	{
		struct proc_dir_entry *de = create_proc_entry(name.c_str(), mode, nullptr);
		EXPECT_NE(de, nullptr);
		de->legacy_read = legacy_cb;
		de->data = s;
		return de;
	}
};

TEST_F(ProcLegacy, WholeFileModeInPieces)
{
	legacy_source s{legacy_source::whole_file, "0123456789abcdefghijklmnopqrstuvwxyz\n"};
	make(&s);
	EXPECT_EQ(read_file(name, 7), s.text);
	EXPECT_EQ(read_file(name), s.text);
	int fd = open_(name);
	char __user *buf = room(64);
	EXPECT_EQ(sys_pread64((unsigned)fd, buf, 5, 0, 0, 30), 5);
	EXPECT_EQ(std::string((const char *)buf, 5), "uvwxy");
	EXPECT_EQ(sys_pread64((unsigned)fd, buf, 5, 0, 0, 37), 0) << "at the end";
	close_(fd);
}

TEST_F(ProcLegacy, TokenModeAdvancesByTheToken)
{
	legacy_source s{legacy_source::token_lines};
	s.lines = 50;
	make(&s);
	std::string want;
	for (int i = 0; i < 50; i++)
		want += "line " + std::to_string(i) + "\n";
	EXPECT_EQ(read_file(name, 10), want);
	int fd = open_(name);
	EXPECT_EQ(read_all(fd), want);
	EXPECT_EQ(sys_lseek((unsigned)fd, 0, 1), 50) << "the position counts records";
	close_(fd);
}

TEST_F(ProcLegacy, BytesInsideThePageComeInBlocksOf3072)
{
	legacy_source s{legacy_source::in_page};
	s.size = 10000;
	make(&s);
	int fd = open_(name);
	char __user *buf = room(20000);
	EXPECT_EQ(sys_read((unsigned)fd, buf, 20000), 10000) << "one read, four blocks";
	EXPECT_EQ(s.max_count, 3072);
	std::string got((const char *)buf, 10000);
	for (size_t i = 0; i < got.size(); i++)
		ASSERT_EQ(got[i], byte_at(i)) << i;
	EXPECT_EQ(sys_read((unsigned)fd, buf, 20000), 0);
	close_(fd);
}

TEST_F(ProcLegacy, CallbacksThatClaimTooMuch)
{
	legacy_source s{legacy_source::overflow};
	make(&s);
	fake_printk_clear();
	std::string got = read_file(name, 8192);
	EXPECT_EQ(got, std::string(4096, 'x')) << "at most one page";
	EXPECT_NE(strstr(fake_printk_log, "proc_file_read: Apparent buffer overflow!\n"), nullptr);
	remove_proc_entry(name.c_str(), nullptr);

	legacy_source t{legacy_source::oversized_token};
	make(&t);
	fake_printk_clear();
	got = read_file(name, 100);
	EXPECT_EQ(got, std::string(100, 'y')) << "cut to the block asked for";
	EXPECT_NE(strstr(fake_printk_log, "proc_file_read: Read count exceeded\n"), nullptr);
}

TEST_F(ProcLegacy, PositionsAndSeeks)
{
	legacy_source s{legacy_source::whole_file, "abc"};
	make(&s);
	int fd = open_(name);
	char __user *buf = room(16);
	EXPECT_EQ(sys_pread64((unsigned)fd, buf, 16, 0, 0, 0x80000000u), 0);
	EXPECT_EQ(sys_pread64((unsigned)fd, buf, 16, 0, 0, 0x7fffffffu), 0);
	EXPECT_EQ(s.calls, 0) << "nothing is asked of the callback at or past the limit";
	EXPECT_EQ(sys_lseek((unsigned)fd, 0, 2), -EINVAL) << "no end to seek from";
	EXPECT_EQ(sys_lseek((unsigned)fd, (s32)0x7fffffff, 0), 0x7fffffff);
	EXPECT_EQ(sys_lseek((unsigned)fd, 1, 1), -EINVAL) << "0x80000000";
	EXPECT_EQ(sys_lseek((unsigned)fd, -1, 0), -EINVAL);
	EXPECT_EQ(sys_lseek((unsigned)fd, 1, 0), 1);
	EXPECT_EQ(sys_lseek((unsigned)fd, 1, 1), 2);
	EXPECT_EQ(sys_read((unsigned)fd, buf, 16), 1);
	EXPECT_EQ(*(const char *)buf, 'c');
	close_(fd);
}

TEST_F(ProcLegacy, ErrorsAndFaults)
{
	legacy_source s{legacy_source::failing};
	s.fail_at = 0;
	make(&s);
	EXPECT_EQ(read_file(name), "E" + std::to_string(ENOSPC)) << "an error before any byte";
	s.calls = 0;
	s.fail_at = 3;
	int fd = open_(name);
	char __user *buf = room(16);
	EXPECT_EQ(sys_read((unsigned)fd, buf, 16), 3) << "the bytes before the error";
	s.calls = 0;
	host_user_set_fault((unsigned long)buf, 16, 1);
	EXPECT_EQ(sys_read((unsigned)fd, buf, 16), -EFAULT);
	host_user_set_fault((unsigned long)buf, 16, 0);
	close_(fd);

	// No callback at all: end of file at once.
	remove_proc_entry(name.c_str(), nullptr);
	ASSERT_NE(create_proc_entry(name.c_str(), 0, nullptr), nullptr);
	EXPECT_EQ(read_file(name), "");
}

TEST_F(ProcLegacy, Writes)
{
	struct proc_dir_entry *de = create_proc_entry(name.c_str(), 0644, nullptr);
	ASSERT_NE(de, nullptr);
	EXPECT_EQ(write_file(name, "abc"), -EIO) << "no write callback";
	write_record w;
	de->legacy_write = legacy_write_cb;
	de->data = &w;
	int fd = open_(name, O_WRONLY);
	EXPECT_EQ(write_(fd, "hello"), 3) << "what the callback took";
	EXPECT_EQ(w.got, "hello");
	EXPECT_NE(w.file, nullptr);
	close_(fd);
	{
		TestCred nobody(1000, 1000);
		EXPECT_EQ(write_file(name, "x"), -EACCES) << "mode 0644";
	}
	EXPECT_EQ(w.calls, 1);
}

} // namespace
