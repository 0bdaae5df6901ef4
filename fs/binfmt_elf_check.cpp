// What the ELF loader checks of the headers it reads, apart from the
// loading itself so that the tests can drive every bad case.
#include <orvane/elf.h>
#include <orvane/errno.h>

namespace {
constexpr u32 user_top = 0xc0000000u;
constexpr u32 page_offset(u32 v) { return v & 4095u; }
} // namespace

extern "C" int elf_header_check(const struct elf32_hdr *hdr)
{
	const u8 *id = hdr->e_ident;
	if (id[0] != 0x7f || id[1] != 'E' || id[2] != 'L' || id[3] != 'F')
		return -ENOEXEC;
	if (hdr->e_type != ET_EXEC && hdr->e_type != ET_DYN)
		return -ENOEXEC;
	if (hdr->e_machine != EM_PPC)
		return -ENOEXEC;
	if (hdr->e_phentsize != sizeof(struct elf32_phdr))
		return -ENOEXEC;
	if (hdr->e_phnum < 1 || hdr->e_phnum > ELF_MAX_PHNUM)
		return -ENOEXEC;
	return 0;
}

extern "C" int elf_interp_size_check(u32 filesz)
{
	return filesz < 2 || filesz > 4096 ? -ENOEXEC : 0;
}

extern "C" int elf_segment_check(const struct elf32_phdr *ph, u32 bias, loff_t file_size)
{
	u64 start = (u64)bias + ph->p_vaddr;
	if (start >= user_top || ph->p_filesz > ph->p_memsz || ph->p_memsz > user_top ||
	    user_top - ph->p_memsz < start)
		return -EINVAL;
	// The file bytes come from whole pages at the same offset within a page.
	if (page_offset(ph->p_vaddr) != page_offset(ph->p_offset))
		return -EINVAL;
	u64 file_end = (u64)ph->p_offset + ph->p_filesz;
	if (ph->p_filesz && file_end > (u64)file_size)
		return -ENOEXEC;
	return 0;
}
