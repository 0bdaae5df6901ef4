// The ELF loader's refusals: headers that are not a PowerPC executable or
// shared object, bad interpreter names, and segments that would reach the
// kernel, wrap or lie past the end of the file.
#include <gtest/gtest.h>
#include <cstring>
#include <orvane/elf.h>
#include <orvane/errno.h>

namespace {

// Builds a header that elf_header_check accepts, so that each case below can change one field and
// a refusal is down to that field alone. 32 is the size of a 32-bit ELF program header; fields not
// set here stay zero.
struct elf32_hdr good_header()
{
	struct elf32_hdr h;
	std::memset(&h, 0, sizeof(h));
	h.e_ident[0] = 0x7f;
	h.e_ident[1] = 'E';
	h.e_ident[2] = 'L';
	h.e_ident[3] = 'F';
	h.e_type = ET_EXEC;
	h.e_machine = EM_PPC;
	h.e_phentsize = 32;
	h.e_phnum = 1;
	return h;
}

// Builds a loadable segment from the four numbers the checks turn on. p_align stays 0, so the
// page-congruence case cannot rest on it.
struct elf32_phdr load(u32 offset, u32 vaddr, u32 filesz, u32 memsz)
{
	struct elf32_phdr p{};
	p.p_type = PT_LOAD;
	p.p_offset = offset;
	p.p_vaddr = vaddr;
	p.p_filesz = filesz;
	p.p_memsz = memsz;
	p.p_flags = PF_R | PF_X;
	return p;
}

} // namespace

TEST(elf_check, headers_of_other_formats_are_not_taken)
{
	// 2048 entries of 32 bytes make 65536 bytes, the largest table accepted here; one more entry
	// is refused.
	struct {
		const char *what;
		void (*change)(struct elf32_hdr *);
		int want;
	} cases[] = {
		{"executable", [](struct elf32_hdr *) {}, 0},
		{"shared object", [](struct elf32_hdr *h) { h->e_type = ET_DYN; }, 0},
		{"2048 headers", [](struct elf32_hdr *h) { h->e_phnum = 2048; }, 0},
		// Class and byte order are not looked at.
		{"any class", [](struct elf32_hdr *h) { h->e_ident[4] = 9; }, 0},
		{"bad magic", [](struct elf32_hdr *h) { h->e_ident[1] = 'e'; }, -ENOEXEC},
		{"relocatable", [](struct elf32_hdr *h) { h->e_type = ET_REL; }, -ENOEXEC},
		{"core file", [](struct elf32_hdr *h) { h->e_type = 4; }, -ENOEXEC},
		{"other machine", [](struct elf32_hdr *h) { h->e_machine = 21; }, -ENOEXEC},
		{"no headers", [](struct elf32_hdr *h) { h->e_phnum = 0; }, -ENOEXEC},
		{"2049 headers", [](struct elf32_hdr *h) { h->e_phnum = 2049; }, -ENOEXEC},
		{"header size 56", [](struct elf32_hdr *h) { h->e_phentsize = 56; }, -ENOEXEC},
		{"header size 0", [](struct elf32_hdr *h) { h->e_phentsize = 0; }, -ENOEXEC},
	};
	for (const auto &c : cases) {
		struct elf32_hdr h = good_header();
		c.change(&h);
		EXPECT_EQ(elf_header_check(&h), c.want) << c.what;
	}
}

// The size counts the terminating NUL, as in an ELF interpreter segment: 2 is one character and
// its NUL, while 1 would be an empty name.
TEST(elf_check, interpreter_names_of_2_to_4096_bytes)
{
	EXPECT_EQ(elf_interp_size_check(0), -ENOEXEC);
	EXPECT_EQ(elf_interp_size_check(1), -ENOEXEC);
	EXPECT_EQ(elf_interp_size_check(2), 0);
	EXPECT_EQ(elf_interp_size_check(4096), 0);
	EXPECT_EQ(elf_interp_size_check(4097), -ENOEXEC);
}

TEST(elf_check, segments_stay_below_the_kernel_and_inside_the_file)
{
	const loff_t size = 0x3000;
	// Ends are exclusive: 0xbffff000 + 0x1000 is exactly 0xc0000000 and passes, 0x2100 + 0xf00 is
	// exactly the file's 0x3000 and passes, while 0x2000 + 0x1001 is one byte over. Sums that
	// overflow 32 bits must be caught: 0xfffff000 + 0x2000 comes out as 0x1000 and would look low.
	// A segment with no file bytes may have an offset past the file.
	struct {
		const char *what;
		struct elf32_phdr ph;
		// Added to the segment's address before the limit is tested: 0x10000000 + 0xb0000000 lands
		// on 0xc0000000.
		u32 bias;
		int want;
	} cases[] = {
		{"text", load(0, 0x10000000, 0x2000, 0x2000), 0, 0},
		{"data with bss", load(0x2100, 0x10012100, 0xf00, 0x8000), 0, 0},
		{"bss only, offset past the file", load(0x9000, 0x10020000, 0, 0x1000), 0, 0},
		{"ending at the kernel", load(0, 0xbffff000, 0x1000, 0x1000), 0, 0},
		{"starting in the kernel", load(0, 0xc0000000, 0x1000, 0x1000), 0, -EINVAL},
		{"reaching into the kernel", load(0, 0xbffff000, 0x1000, 0x2000), 0, -EINVAL},
		{"wrapping around", load(0, 0xfffff000, 0x1000, 0x2000), 0, -EINVAL},
		{"memory size past the top", load(0, 0x1000, 0, 0xc0001000), 0, -EINVAL},
		{"bias pushing it into the kernel", load(0, 0x10000000, 0x1000, 0x1000), 0xb0000000, -EINVAL},
		{"file size above memory size", load(0, 0x10000000, 0x2000, 0x1000), 0, -EINVAL},
		{"offset not page-congruent", load(0x100, 0x10000000, 0x100, 0x100), 0, -EINVAL},
		{"file bytes past the end", load(0x2000, 0x10002000, 0x1001, 0x2000), 0, -ENOEXEC},
		{"file offset wrapping", load(0xfffff000, 0x10000000, 0x2000, 0x2000), 0, -ENOEXEC},
	};
	for (const auto &c : cases)
		EXPECT_EQ(elf_segment_check(&c.ph, c.bias, size), c.want) << c.what;
}
