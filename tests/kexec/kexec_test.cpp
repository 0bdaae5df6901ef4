// kexec_load's checks, the entry list it builds (walked as the relocation
// routine walks it), the crash notes and the "crashkernel=" option.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <asm/host-user.h>
#include "fake_pages.h"
#include "fake_printk.h"
#include "kheaders_prep.h"
#include <orvane/kexec.h>
#include <orvane/syscalls.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/memblock.h>
#include <orvane/errno.h>
#include <asm/prom.h>
#include <asm/ptrace.h>

extern "C" int fake_kexec_prepare_result;
extern "C" int fake_kexec_cleanups;

namespace {

// The arena exists before the driver model's boot allocates from it.
const int pages_ready = (fake_pages_setup(), 0);
constexpr u32 ARENA_BYTES = FAKE_LOW_PAGES * PAGE_SIZE;
constexpr u32 CRASH_START = 0x00800000, CRASH_END = 0x00bfffff;

struct seg {
	u32 off;  // into the user buffer
	u32 bufsz;
	u32 mem;
	u32 memsz;
};

class Kexec : public ::testing::Test {
protected:
	u8 *user = nullptr;
	struct cred root_cred = {}, *saved_cred = nullptr;
	u64 saved_start = 0, saved_end = 0;
	long pages_before = 0;

	void SetUp() override
	{
		fake_pages_setup();
		static bool memory_added;
		if (!memory_added) {
			memblock_setup();
			memblock_add_memory(0, ARENA_BYTES);
			memory_added = true;
		}
		user = (u8 *)host_user_map(8 << 20);
		for (u32 i = 0; i < (8u << 20); i++)
			user[i] = (u8)(i * 7 + (i >> 12));
		root_cred.cap_effective = CAP_FULL_SET;
		saved_cred = (struct cred *)current->cred;
		current->cred = &root_cred;
		saved_start = crashk_res.start;
		saved_end = crashk_res.end;
		crashk_res.start = CRASH_START;
		crashk_res.end = CRASH_END;
		fake_kexec_prepare_result = 0;
		pages_before = fake_pages_in_use;
	}
	void TearDown() override
	{
		EXPECT_EQ(sys_kexec_load(0, 0, nullptr, 0), 0);
		EXPECT_EQ(sys_kexec_load(0, 0, nullptr, KEXEC_ON_CRASH), 0);
		EXPECT_EQ(fake_pages_in_use, pages_before) << "an image kept pages after it was freed";
		crashk_res.start = saved_start;
		crashk_res.end = saved_end;
		current->cred = saved_cred;
		host_user_unmap();
	}

	// The segments' array goes to user memory after the buffers.
	long load(u32 entry, const std::vector<seg> &segs, u32 flags, u32 count = ~0u)
	{
		auto *array = (struct kexec_segment *)(user + (7 << 20));
		for (size_t i = 0; i < segs.size(); i++)
			array[i] = {(u32)(HOST_USER_BASE + segs[i].off), segs[i].bufsz, segs[i].mem, segs[i].memsz};
		auto uarray = (const struct kexec_segment __user *)(HOST_USER_BASE + (7 << 20));
		return sys_kexec_load(entry, count == ~0u ? (u32)segs.size() : count, uarray, flags);
	}
};

struct load_case {
	const char *what;
	std::vector<seg> segs;
	u32 flags;
	u32 entry;
	long err;
};

TEST_F(Kexec, refusals_come_before_anything_is_taken)
{
	std::vector<seg> seventeen;
	for (u32 i = 0; i < 17; i++)
		seventeen.push_back({0, 16, 0x00100000 + i * 0x1000, 0x1000});
	const load_case cases[] = {
		{"seventeen segments", seventeen, 0, 0, -EINVAL},
		{"flag bit 1", {{0, 16, 0x00100000, 0x1000}}, 0x2, 0, -EINVAL},
		{"flag bit 15", {{0, 16, 0x00100000, 0x1000}}, 0x8000, 0, -EINVAL},
		{"another architecture", {{0, 16, 0x00100000, 0x1000}}, 21u << 16, 0, -EINVAL},
		{"unaligned address", {{0, 16, 0x00100800, 0x1000}}, 0, 0, -EADDRNOTAVAIL},
		{"unaligned size", {{0, 16, 0x00100000, 0x1800}}, 0, 0, -EADDRNOTAVAIL},
		{"end at the limit", {{0, 16, 0x3ffff000, 0x1000}}, 0, 0, -EADDRNOTAVAIL},
		{"wrapping end", {{0, 16, 0xfffff000, 0x2000}}, 0, 0, -EADDRNOTAVAIL},
		{"past the memory", {{0, 16, ARENA_BYTES, 0x1000}}, 0, 0, -EADDRNOTAVAIL},
		{"straddles the memory's end", {{0, 16, ARENA_BYTES - 0x1000, 0x2000}}, 0, 0, -EADDRNOTAVAIL},
		{"one page shared", {{0, 16, 0x00100000, 0x2000}, {0, 16, 0x00101000, 0x1000}}, 0, 0, -EINVAL},
		{"inside another", {{0, 16, 0x00100000, 0x4000}, {0, 16, 0x00102000, 0x1000}}, 0, 0, -EINVAL},
		{"buffer larger than memory", {{0, 0x1001, 0x00100000, 0x1000}}, 0, 0, -EINVAL},
		{"crash entry outside", {{0, 16, CRASH_START, 0x1000}}, KEXEC_ON_CRASH, CRASH_START - 4, -EADDRNOTAVAIL},
		{"crash entry past the end", {{0, 16, CRASH_START, 0x1000}}, KEXEC_ON_CRASH, CRASH_END + 1, -EADDRNOTAVAIL},
		{"crash segment outside", {{0, 16, 0x00100000, 0x1000}}, KEXEC_ON_CRASH, CRASH_START, -EADDRNOTAVAIL},
		{"crash segment over the end",
		 {{0, 16, CRASH_END + 1 - 0x1000, 0x2000}}, KEXEC_ON_CRASH, CRASH_START, -EADDRNOTAVAIL},
	};
	for (const auto &c : cases) {
		long pages = fake_pages_in_use;
		EXPECT_EQ(load(c.entry, c.segs, c.flags), c.err) << c.what;
		EXPECT_EQ(fake_pages_in_use, pages) << c.what << ": pages taken before the refusal";
		EXPECT_EQ(kexec_loaded_image, nullptr) << c.what;
		EXPECT_EQ(kexec_crash_loaded_image, nullptr) << c.what;
	}
}

TEST_F(Kexec, accepted_forms)
{
	// Touching segments, the PowerPC architecture value, a buffer shorter
	// than its memory, and an empty buffer.
	EXPECT_EQ(load(0, {{0, 0x1800, 0x00100000, 0x2000}, {0, 0, 0x00102000, 0x1000}}, KEXEC_ARCH_PPC), 0);
	EXPECT_NE(kexec_loaded_image, nullptr);
	EXPECT_EQ(load(CRASH_START, {{0, 0x10, CRASH_END + 1 - 0x2000, 0x2000}}, KEXEC_ON_CRASH), 0);
	EXPECT_NE(kexec_crash_loaded_image, nullptr);
}

TEST_F(Kexec, permission_fault_and_unload)
{
	struct cred plain = {};
	plain.cap_effective = CAP_EMPTY_SET;
	current->cred = &plain;
	EXPECT_EQ(load(0, {{0, 16, 0x00100000, 0x1000}}, 0), -EPERM);
	current->cred = &root_cred;

	// A segment array the caller cannot read.
	EXPECT_EQ(sys_kexec_load(0, 1, (const struct kexec_segment __user *)(HOST_USER_BASE + (9 << 20)), 0), -EFAULT);
	// A buffer it cannot read: the load fails and leaves no image.
	EXPECT_EQ(load(0, {{0, 0x1000, 0x00100000, 0x1000}}, 0), 0);
	host_user_set_fault(HOST_USER_BASE, 0x1000, 1);
	EXPECT_EQ(load(0, {{0, 0x1000, 0x00100000, 0x1000}}, 0), -EIO);
	host_user_set_fault(HOST_USER_BASE, 0x1000, 0);
	EXPECT_NE(kexec_loaded_image, nullptr) << "a failed load replaced the installed image";

	// The architecture's refusal is the load's.
	fake_kexec_prepare_result = -ENOEXEC;
	EXPECT_EQ(load(0, {{0, 16, 0x00100000, 0x1000}}, 0), -ENOEXEC);
	fake_kexec_prepare_result = 0;

	int cleanups = fake_kexec_cleanups;
	EXPECT_EQ(sys_kexec_load(0, 0, nullptr, 0), 0);
	EXPECT_EQ(kexec_loaded_image, nullptr);
	EXPECT_EQ(fake_kexec_cleanups, cleanups + 1);

	// A failed crash load takes the old crash image with it.
	EXPECT_EQ(load(CRASH_START, {{0, 16, CRASH_START, 0x1000}}, KEXEC_ON_CRASH), 0);
	EXPECT_EQ(load(0, {{0, 16, CRASH_START, 0x1000}}, KEXEC_ON_CRASH), -EADDRNOTAVAIL);
	EXPECT_EQ(kexec_crash_loaded_image, nullptr);
}

// Copies as the relocation routine does, over a snapshot of memory.
void relocate(std::vector<u8> &mem, kexec_entry head)
{
	auto word = [&](u32 phys) {
		u32 v;
		memcpy(&v, &mem[phys], 4);
		return v;
	};
	u32 slot = 0, dest = 0;
	for (kexec_entry e = head;; slot += 4, e = word(slot)) {
		if (e & KEXEC_ENTRY_DESTINATION) {
			dest = e & PAGE_MASK;
		} else if (e & KEXEC_ENTRY_INDIRECTION) {
			slot = (e & PAGE_MASK) - 4;
		} else if (e & KEXEC_ENTRY_DONE) {
			return;
		} else if (e & KEXEC_ENTRY_SOURCE) {
			memmove(&mem[dest], &mem[e & PAGE_MASK], PAGE_SIZE);
			dest += PAGE_SIZE;
		}
	}
}

TEST_F(Kexec, entry_list_relocates_every_segment)
{
	// Low destinations, where the allocator hands out its pages too: some
	// pages taken for the image are themselves destinations. More than one
	// list page of entries.
	const std::vector<seg> segs = {
		{0, 0x3ff800, 0x00040000, 0x400000},
		{0x500000, 0x1800, 0x00600000, 0x3000},
		{0x600000, 0x10, 0x00000000, 0x1000},
	};
	ASSERT_EQ(load(0x40000, segs, 0), 0);
	struct kexec_image *image = kexec_loaded_image;
	ASSERT_NE(image, nullptr);

	// The list's shape: it starts with a list page, each page holds 1,023
	// entries and links on from its last slot only, and ends once.
	ASSERT_TRUE(image->entry_head & KEXEC_ENTRY_INDIRECTION);
	const u8 *arena = (const u8 *)host_lowmem_offset;
	int list_pages = 0, sources = 0, dones = 0;
	for (kexec_entry e = image->entry_head; e & KEXEC_ENTRY_INDIRECTION;) {
		list_pages++;
		const kexec_entry *list = (const kexec_entry *)(arena + (e & PAGE_MASK));
		e = 0;
		for (int i = 0; i < 1024; i++) {
			if (list[i] & KEXEC_ENTRY_INDIRECTION) {
				EXPECT_EQ(i, KEXEC_ENTRIES_PER_PAGE) << "a link before the page's last slot";
				e = list[i];
				break;
			}
			sources += (list[i] & KEXEC_ENTRY_SOURCE) != 0;
			if (list[i] & KEXEC_ENTRY_DONE) {
				dones++;
				break;
			}
		}
	}
	EXPECT_EQ(list_pages, 2);
	EXPECT_EQ(sources, 0x400 + 3 + 1);
	EXPECT_EQ(dones, 1);

	// The pages the relocation code runs from lie in no segment.
	u32 control = (u32)(page_to_pfn(image->control_code_page) << PAGE_SHIFT);
	for (const auto &s : segs)
		EXPECT_FALSE(control + PAGE_SIZE > s.mem && control < s.mem + s.memsz);
	EXPECT_TRUE(PageReserved(image->control_code_page));

	std::vector<u8> mem(arena, arena + ARENA_BYTES);
	relocate(mem, image->entry_head);
	for (const auto &s : segs) {
		for (u32 i = 0; i < s.memsz; i++) {
			u8 want = i < s.bufsz ? user[s.off + i] : 0;
			if (mem[s.mem + i] != want) {
				ADD_FAILURE() << "segment at " << std::hex << s.mem << ": byte " << i << " is "
					      << (int)mem[s.mem + i] << ", not " << (int)want;
				break;
			}
		}
	}
}

TEST_F(Kexec, crash_segments_go_straight_into_the_region)
{
	u8 *region = (u8 *)host_lowmem_offset + CRASH_START;
	memset(region, 0xee, 0x4000);
	ASSERT_EQ(load(CRASH_START + 0x100, {{0, 0x1234, CRASH_START, 0x2000}}, KEXEC_ON_CRASH), 0);
	struct kexec_image *image = kexec_crash_loaded_image;
	ASSERT_NE(image, nullptr);
	EXPECT_EQ(image->entry_head, KEXEC_ENTRY_DONE) << "a crash image copies nothing at the jump";
	EXPECT_EQ(memcmp(region, user, 0x1234), 0);
	for (u32 i = 0x1234; i < 0x2000; i++)
		ASSERT_EQ(region[i], 0) << "byte " << i << " past the buffer";
	EXPECT_EQ(region[0x2000], 0xee) << "written past the segment";
	// The control page is the region's first page clear of the segment.
	EXPECT_EQ(page_to_pfn(image->control_code_page) << PAGE_SHIFT, CRASH_START + 0x2000);
}

TEST(crash_notes, core_note_layout)
{
	ASSERT_EQ(crash_notes_alloc(), 0);
	struct trap_frame f;
	u32 words[44];
	for (u32 i = 0; i < 44; i++)
		words[i] = 0x01010101u * (i + 1);
	memcpy(&f, words, sizeof(f));
	memset(crash_notes_buffer, 0x5a, CRASH_NOTE_BYTES);
	crash_note_save_cpu(&f, 1);
	EXPECT_EQ(crash_notes_buffer[0], 0x5a) << "only processor 0 is kept";
	crash_note_save_cpu(&f, 0);

	const u8 *n = crash_notes_buffer;
	u32 hdr[3];
	memcpy(hdr, n, 12);
	EXPECT_EQ(hdr[0], 5u);
	EXPECT_EQ(hdr[1], 268u);
	EXPECT_EQ(hdr[2], 1u);
	EXPECT_EQ(memcmp(n + 12, "CORE\0\0\0\0", 8), 0);
	const u8 *pr = n + 20;
	s32 pid;
	memcpy(&pid, pr + CRASH_PRSTATUS_PID, 4);
	EXPECT_EQ(pid, task_pid_nr(current));
	EXPECT_EQ(memcmp(pr + CRASH_PRSTATUS_REGS, words, sizeof(words)), 0);
	for (u32 i = CRASH_PRSTATUS_REGS + sizeof(words); i < 268; i++)
		EXPECT_EQ(pr[i], 0) << "prstatus byte " << i;
	for (u32 i = 0; i < 24; i++)
		EXPECT_EQ(pr[i], 0) << "prstatus byte " << i;
	for (u32 i = 20 + 268; i < 20 + 268 + 12; i++)
		EXPECT_EQ(n[i], 0) << "the empty note, byte " << i;
}

TEST(crash_notes, elf_note_padding)
{
	u8 buf[64];
	memset(buf, 0xff, sizeof(buf));
	u8 *end = elf_note_append(buf, "ABCDE", 7, "xyz", 3);
	EXPECT_EQ(end - buf, 12 + 8 + 4);
	EXPECT_EQ(memcmp(buf + 12, "ABCDE\0\0\0xyz\0", 12), 0);
}

TEST(vmcoreinfo, text_is_cut_at_its_size)
{
	u32 saved = vmcoreinfo_text_size;
	vmcoreinfo_text_size = 0;
	const char *digits = "0123456789012345678901234567890123456789012345678901234567890123456789"
			     "012345678901234567890123456789";
	for (int i = 0; i < 100; i++)
		vmcoreinfo_add_line("LINE%02d=%s\n", i, digits);
	EXPECT_EQ(vmcoreinfo_text_size, (u32)VMCOREINFO_BYTES) << "filled, and no further";
	// Each formatted line is at most 79 characters.
	EXPECT_EQ(std::string(vmcoreinfo_text, 79), std::string("LINE00=") + std::string(digits).substr(0, 72));
	EXPECT_EQ(vmcoreinfo_text[79], 'L');
	vmcoreinfo_text_size = saved;
}

// A number line gives the text the format of the same line gives: signs,
// the extremes, hex, a line cut at 79 characters and the text's end.
TEST(vmcoreinfo, number_lines_read_as_formatted_ones)
{
	u32 saved = vmcoreinfo_text_size;
	const std::string long_text(75, 'x');
	struct num_case {
		const char *text;
		unsigned long value;
		bool is_signed, hex;
		const char *fmt;
		u32 from; // where the text stands before the line
	} cases[] = {
		{"SIZE(page)=", 32, false, false, "%s%lu\n", 0},
		{"SIZE(none)=", 0, false, false, "%s%lu\n", 0},
		{"LENGTH(max)=", ~0ul, false, false, "%s%lu\n", 0},
		{"NUMBER(neg)=", (unsigned long)-42l, true, false, "%s%ld\n", 0},
		{"NUMBER(min)=", 1ul << (sizeof(long) * 8 - 1), true, false, "%s%ld\n", 0},
		{"NUMBER(pos)=", 7, true, false, "%s%ld\n", 0},
		{"SYMBOL(x)=", 0xc0ffee00ul, false, true, "%s%lx\n", 0},
		{"SYMBOL(zero)=", 0, false, true, "%s%lx\n", 0},
		{long_text.c_str(), 123456789, false, false, "%s%lu\n", 0},
		{"SIZE(end)=", 12345, false, false, "%s%lu\n", (u32)VMCOREINFO_BYTES - 5},
	};
	for (const num_case &c : cases) {
		vmcoreinfo_text_size = c.from;
		memset(vmcoreinfo_text, 0, VMCOREINFO_BYTES);
		vmcoreinfo_add_line(c.fmt, c.text, c.value);
		std::string want(vmcoreinfo_text, vmcoreinfo_text_size);
		vmcoreinfo_text_size = c.from;
		memset(vmcoreinfo_text, 0, VMCOREINFO_BYTES);
		vmcoreinfo_add_number(c.text, strlen(c.text), c.value, c.is_signed, c.hex);
		EXPECT_EQ(std::string(vmcoreinfo_text, vmcoreinfo_text_size), want) << c.text;
	}
	vmcoreinfo_text_size = saved;
}

struct ck_case {
	const char *cmdline;
	u64 ram;
	int err;
	u64 size, base;
	const char *message;
};

TEST(crashkernel, option_table)
{
	constexpr u64 M = 1ull << 20, G = 1ull << 30;
	const ck_case cases[] = {
		{"crashkernel=64M", G, 0, 64 * M, 0, nullptr},
		{"root=/dev/ram0 crashkernel=32M@48M quiet", G, 0, 32 * M, 48 * M, nullptr},
		{"crashkernel=512M-2G:64M,2G-:128M@16M", G, 0, 64 * M, 16 * M, nullptr},
		{"crashkernel=512M-2G:64M,2G-:128M@16M", 3 * G, 0, 128 * M, 16 * M, nullptr},
		{"crashkernel=1G-:64M", 512 * M, 0, 0, 0, nullptr},
		{"crashkernel=16M crashkernel=8M@4M", G, 0, 8 * M, 4 * M, nullptr},
		{"crashkernel=0-1G:64M@ x", 512 * M, -EINVAL, 64 * M, 0, "Memory value expected after '@'"},
		{"crashkernel=0-:512M", 512 * M, -EINVAL, 0, 0, "crashkernel: invalid size"},
		{"crashkernel=xyz", G, -EINVAL, 0, 0, "crashkernel: memory value expected"},
		{"crashkernel=1G-512M:64M", 3 * G, -EINVAL, 0, 0, "crashkernel: end <= start"},
		{"crashkernel=1G:64M", G, -EINVAL, 0, 0, "crashkernel: '-' expected"},
		{"crashkernel=1G-2G;64M:", G, -EINVAL, 0, 0, "crashkernel: ':' expected"},
		{"crashkernel=1G-2G:x:", G, -EINVAL, 0, 0, "Memory value expected"},
		{"quiet", G, -EINVAL, 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		char line[128];
		strcpy(line, c.cmdline);
		u64 size = 1, base = 1;
		fake_printk_clear();
		EXPECT_EQ(crashkernel_parse(line, c.ram, &size, &base), c.err) << c.cmdline;
		EXPECT_EQ(size, c.size) << c.cmdline;
		EXPECT_EQ(base, c.base) << c.cmdline;
		if (c.message) {
			EXPECT_NE(std::string(fake_printk_log, fake_printk_len).find(c.message), std::string::npos)
				<< c.cmdline;
		}
	}
}

} // namespace
