// The vDSO's portable pieces: the system-call map from the real table, the
// placement of the area, its label, and the symbol walk over an image
// (built here in the host's byte order, as the board's image is in its).
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include <string>
#include <asm/vdso.h>
#include <asm/vdso_datapage.h>
#include <asm/syscall.h>
#include <orvane/elf.h>
#include <orvane/mm_types.h>

namespace {

// Runs the vDSO helpers on the host: first the system-call bitmap built from syscall_table, then
// the data page, the base and label of the area, and last the reading of an ELF image. Slot n of
// the bitmap is bit n % 32 of word n / 32, counted from the most significant bit, and map_has
// reads it that way. For the image tests, image_builder gathers symbols through sym, and build
// copies them into a byte vector for vdso_image_open. Symbols must therefore be added before build
// is called.
bool map_has(const u32 *map, unsigned n) { return map[n / 32] & (0x80000000u >> (n % 32)); }

TEST(vdso, the_syscall_map_marks_every_slot_with_a_handler)
{
	u32 map[VDSO_SYSCALL_MAP_WORDS] = {};
	vdso_syscall_map_fill(map, (const void *const *)syscall_table, NR_syscalls, (const void *)sys_ni_syscall);
	for (unsigned n = 0; n < NR_syscalls; n++)
		EXPECT_EQ(map_has(map, n), syscall_table[n] != sys_ni_syscall) << n;
	EXPECT_TRUE(map_has(map, 0)) << "restart_syscall";
	EXPECT_TRUE(map_has(map, 1)) << "exit";
	EXPECT_FALSE(map_has(map, 325));
	EXPECT_FALSE(map_has(map, 326));
	EXPECT_EQ(map[0] >> 30, 3u) << "calls 0 and 1 are the word's top bits";
	// Word 10 holds slots 320 to 351. The mask keeps its low 25 bits, which are slots 327 to 351.
	EXPECT_EQ(map[10] & 0x01ffffffu, 0u) << "nothing past the last call";
}

TEST(vdso, the_data_page_is_one_page)
{
	EXPECT_EQ(sizeof(vdso_data_page), 4096u);
	// With the size checked above, this alignment makes the object fill exactly one page, so
	// mapping it exposes no neighbouring data.
	EXPECT_EQ((uintptr_t)&vdso_data_page % 4096, 0u);
	EXPECT_EQ(VDSO_AREA_FLAGS, 0x1u | 0x4u | 0x10u | 0x20u | 0x40u | 0x04000000u);
}

TEST(vdso, the_area_starts_on_a_64k_boundary_within_what_was_asked)
{
	struct {
		unsigned long found, base;
	} cases[] = {{0x100000, 0x100000}, {0x101000, 0x110000}, {0x10f000, 0x110000}, {0x110000, 0x110000},
		     {0x2ffff000, 0x30000000}};
	// The tightest case is 0x101000: the base moves up to 0x110000, two pages end at 0x112000, and
	// that is exactly 0x101000 plus 68 KB.
	for (const auto &c : cases) {
		EXPECT_EQ(vdso_area_base(c.found), c.base) << std::hex << c.found;
		// one text page and the data page still fit in the 68 KB asked for
		EXPECT_LE(vdso_area_base(c.found) + 2 * 4096, c.found + 4096 + VDSO_AREA_ALIGN);
	}
}

TEST(vdso, the_label_names_the_area_at_the_base)
{
	struct mm_struct mm = {};
	mm.vdso_base = 0x100000;
	struct vm_area_struct at = {}, other = {};
	at.vm_mm = &mm;
	at.vm_start = 0x100000;
	// Both areas share one mm, so only vm_start tells them apart; one page above the base already
	// gets no label.
	other.vm_mm = &mm;
	other.vm_start = 0x101000;
	ASSERT_NE(vdso_vma_label(&at), nullptr);
	EXPECT_STREQ(vdso_vma_label(&at), "[vdso]");
	EXPECT_EQ(vdso_vma_label(&other), nullptr);
	EXPECT_EQ(addr_in_gate_page(0xffff0000), 0);
	EXPECT_EQ(task_gate_vma_lookup(nullptr), nullptr);
}

// A small image: section names, a .text, a dynamic symbol table.
struct image_builder {
	std::vector<u8> bytes;
	// The explicit length keeps the NUL, which a plain literal would lose. Offset 0 is thus the
	// empty name, and real names start at 1.
	std::string shstr = std::string("\0", 1), dynstr = std::string("\0", 1);
	// ELF reserves symbol 0 as a null entry, so nsyms is one more than the number of sym calls.
	std::vector<struct elf32_sym> syms{{}};
	std::vector<std::string> sections;

	void sym(const char *name, u32 value)
	{
		struct elf32_sym s = {};
		// The offset is taken before the append, so it points at the first character of the new
		// name.
		s.st_name = (u32)dynstr.size();
		dynstr.append(name, strlen(name) + 1);
		s.st_value = value;
		// Index 0 would mean an undefined symbol in ELF; 1 marks this one as defined.
		s.st_shndx = 1;
		syms.push_back(s);
	}
	// Lays out the header, the named sections in the given order, .shstrtab and then the section
	// header table. Leaving a name out of the list leaves that section out of the image.
	std::vector<u8> build(const std::vector<const char *> &names)
	{
		std::vector<std::pair<std::string, std::string>> secs;
		for (const char *n : names) {
			std::string body;
			if (!strcmp(n, ".dynsym"))
				body.assign((const char *)syms.data(), syms.size() * sizeof(syms[0]));
			else if (!strcmp(n, ".dynstr"))
				body = dynstr;
			else
				body = std::string(8, '\x60');
			secs.push_back({n, body});
		}
		std::vector<u8> out(sizeof(struct elf32_hdr));
		// One null header, one for each named section and one for .shstrtab: three names give five
		// headers, with .shstrtab at index 4.
		std::vector<struct elf32_shdr> sh(1 + secs.size() + 1);
		for (size_t i = 0; i < secs.size(); i++) {
			// Four-byte alignment lets symbol and header records be read in place.
			while (out.size() % 4)
				out.push_back(0);
			sh[i + 1].sh_name = (u32)shstr.size();
			shstr.append(secs[i].first.c_str(), secs[i].first.size() + 1);
			sh[i + 1].sh_offset = (u32)out.size();
			sh[i + 1].sh_size = (u32)secs[i].second.size();
			out.insert(out.end(), secs[i].second.begin(), secs[i].second.end());
		}
		size_t n = secs.size() + 1;
		sh[n].sh_name = (u32)shstr.size();
		// The section's own name has to be in the table before its size and contents are taken; 10
		// counts the NUL.
		shstr.append(".shstrtab", 10);
		sh[n].sh_offset = (u32)out.size();
		sh[n].sh_size = (u32)shstr.size();
		out.insert(out.end(), shstr.begin(), shstr.end());
		while (out.size() % 4)
			out.push_back(0);
		// eh points into out, so the header must be filled in before the insert below, which may
		// move the buffer.
		auto *eh = (struct elf32_hdr *)out.data();
		eh->e_shoff = (u32)out.size();
		eh->e_shentsize = sizeof(struct elf32_shdr);
		eh->e_shnum = (u16)sh.size();
		eh->e_shstrndx = (u16)n;
		out.insert(out.end(), (u8 *)sh.data(), (u8 *)(sh.data() + sh.size()));
		return out;
	}
};

TEST(vdso, symbols_are_found_up_to_their_version)
{
	image_builder b;
	b.sym("__kernel_datapage_offset", 0x100400);
	b.sym("__kernel_sigtramp32@@ORVANE_2.6.15", 0x100500);
	std::string longname(70, 'x');
	b.sym(longname.c_str(), 0x100600);
	std::vector<u8> img_bytes = b.build({".dynsym", ".dynstr", ".text"});
	struct vdso_image img;
	ASSERT_EQ(vdso_image_open(&img, img_bytes.data(), img_bytes.size()), 0);
	EXPECT_EQ(img.nsyms, 4u);
	struct elf32_sym *s = vdso_image_symbol(&img, "__kernel_datapage_offset");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->st_value, 0x100400u);
	s = vdso_image_symbol(&img, "__kernel_sigtramp32");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->st_value, 0x100500u);
	EXPECT_EQ(vdso_image_symbol(&img, "__kernel_sigtramp"), nullptr) << "no prefix match";
	EXPECT_NE(vdso_image_symbol(&img, std::string(63, 'x').c_str()), nullptr) << "cut at 63 characters";
	// The full 70 characters do not match either, since the table's name takes part only in its
	// cut form.
	EXPECT_EQ(vdso_image_symbol(&img, longname.c_str()), nullptr);
	// A hidden symbol (no name) is not found.
	s = vdso_image_symbol(&img, "__kernel_datapage_offset");
	// The lookup returns the live table entry, so this write changes what the next lookup sees.
	s->st_name = 0;
	EXPECT_EQ(vdso_image_symbol(&img, "__kernel_datapage_offset"), nullptr);
	unsigned long size = 0;
	EXPECT_NE(vdso_image_section(&img, ".text", &size), nullptr);
	EXPECT_EQ(size, 8u);
	EXPECT_EQ(vdso_image_section(&img, "__ftr_fixup", &size), nullptr);
}

TEST(vdso, an_image_without_its_sections_is_refused)
{
	// Each case leaves out one of .dynsym, .dynstr and .text, in that order.
	const std::vector<std::vector<const char *>> cases = {
		{".dynstr", ".text"}, {".dynsym", ".text"}, {".dynsym", ".dynstr"}};
	for (const auto &names : cases) {
		image_builder b;
		b.sym("__kernel_datapage_offset", 0x100400);
		std::vector<u8> bytes = b.build(names);
		struct vdso_image img;
		EXPECT_EQ(vdso_image_open(&img, bytes.data(), bytes.size()), -1) << names[0] << " " << names[1];
	}
	struct vdso_image img;
	u8 tiny[16] = {};
	EXPECT_EQ(vdso_image_open(&img, tiny, sizeof(tiny)), -1) << "too short for a header";
}

} // namespace
