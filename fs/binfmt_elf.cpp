// The ELF format: 32-bit big-endian PowerPC executables and shared objects,
// with their program interpreter, the program break and the initial stack
// with its auxiliary vector. Every segment is checked before the old image
// is given up, so a bad file leaves the caller running.
#include <orvane/binfmts.h>
#include <orvane/elf.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/rwsem.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/security.h>
#include <orvane/personality.h>
#include <orvane/random.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/pagemap.h>
#include <orvane/cacheflush.h>
#include <orvane/posix-timers.h>
#include <orvane/export.h>
#include <asm/processor.h>
#include <asm/cputable.h>
#include <asm/vdso.h>
#include <orvane/coredump.h>

namespace {

// The end of user addresses. Error codes cast to unsigned long lie above it too (-ENOMEM is
// 0xfffffff4), so the one comparison in bad_addr catches both a kernel address and a failed
// mapping.
constexpr u32 user_top = 0xc0000000u;
// Where a position-independent program is aimed before randomization. The address is a hint, since
// its first segment is mapped without map_fixed.
constexpr u32 dyn_base = 0x20000000u;
// Mapping flags and protections of the mapping service.
constexpr unsigned long map_private = 0x02, map_fixed = 0x10, map_denywrite = 0x800, map_executable = 0x1000;
constexpr unsigned long prot_read = 1, prot_write = 2, prot_exec = 4;

constexpr unsigned long page_start(unsigned long v) { return v & PAGE_MASK; }
constexpr unsigned long page_off(unsigned long v) { return v & ~PAGE_MASK; }
// Rounds up and leaves an aligned value alone: with 4 KiB pages 0x1001 becomes 0x2000 and 0x1000
// stays.
constexpr unsigned long page_align(unsigned long v) { return (v + PAGE_SIZE - 1) & PAGE_MASK; }
inline bool bad_addr(unsigned long a) { return a >= user_top; }

// The bits are translated one by one because the encodings differ: PF_R is 4 and PF_X is 1, while
// prot_read is 1 and prot_exec is 4. Copying the flags would swap read and execute.
unsigned long segment_prot(u32 flags)
{
	unsigned long prot = 0;
	if (flags & PF_R)
		prot |= prot_read;
	if (flags & PF_W)
		prot |= prot_write;
	if (flags & PF_X)
		prot |= prot_exec;
	return prot;
}

loff_t file_size(struct file *f) { return f->f_path.dentry->d_inode->i_size; }

bool file_can_mmap(struct file *f) { return f->f_op && f->f_op->mmap; }

// Reads the program-header table: the table, or an error pointer. A table
// inside the head_len bytes already read from the file's start (head) is
// copied from there.
struct elf32_phdr *phdrs_read(const struct elf32_hdr *hdr, struct file *file, const char *head = nullptr,
			      unsigned long head_len = 0)
{
	unsigned long size = (unsigned long)hdr->e_phnum * sizeof(struct elf32_phdr);
	auto *ph = (struct elf32_phdr *)kmalloc(size, GFP_KERNEL);
	if (!ph)
		return (struct elf32_phdr *)ERR_PTR(-ENOMEM);
	// The offset is compared first so that the subtraction cannot wrap. With head_len 128 and a
	// table at 52, two 32-byte entries (64 bytes) fit in the remaining 76 and are copied, while
	// three (96) are read from the file. The default head_len of 0 sends any non-empty table to
	// the file.
	if (hdr->e_phoff <= head_len && size <= head_len - hdr->e_phoff) {
		memcpy(ph, head + hdr->e_phoff, size);
		return ph;
	}
	int r = kernel_read(file, hdr->e_phoff, (char *)ph, size);
	// A short read counts as -EIO, so a caller gets a full table, which it must kfree, or an error
	// pointer.
	if (r != (int)size) {
		kfree(ph);
		return (struct elf32_phdr *)ERR_PTR(r < 0 ? r : -EIO);
	}
	return ph;
}

} // namespace

// Maps the file-backed part of one segment and returns the page-aligned address or an error value.
// The memory beyond p_filesz is the caller's work. A non-zero total_size, used for an
// interpreter's first segment, reserves the span of the whole image.
extern "C" unsigned long elf_segment_map(struct file *filep, unsigned long addr, const struct elf32_phdr *eppnt,
					 int prot, int type, unsigned long total_size)
{
	// The mapping must begin on a page boundary, so it is widened downwards to one. With 4 KiB
	// pages, p_vaddr 0x10010f00, p_offset 0xf00 and p_filesz 0x200 give size 0x2000 and file
	// offset 0, and the segment's first byte still lands at 0x10010f00.
	unsigned long size = page_align(eppnt->p_filesz + page_off(eppnt->p_vaddr));
	unsigned long off = eppnt->p_offset - page_off(eppnt->p_vaddr);
	addr = page_start(addr);
	// A segment without file data at an aligned address has nothing to map; its memory comes from
	// the later break or bss step.
	if (!size)
		return addr;
	struct mm_struct *mm = current->addr_space;
	unsigned long map_addr;
	anon_down_write(&mm->mmap_sem);
	// File offset and address must agree within the page, or no page mapping can place the bytes.
	// The second test rejects a range that wraps around.
	if (page_off(off) || off + size < off) {
		map_addr = (unsigned long)-EINVAL;
	} else if (total_size) {
		// Mapping the full span at once makes the mapping service pick a gap large enough for all
		// segments. The part behind the first segment is then unmapped again, and later segments
		// go there with map_fixed.
		total_size = page_align(total_size);
		map_addr = do_mmap_pgoff(filep, addr, total_size, prot, type, off >> PAGE_SHIFT);
		if (!bad_addr(map_addr))
			(void)do_munmap(mm, map_addr + size, total_size - size);
	} else {
		map_addr = do_mmap_pgoff(filep, addr, size, prot, type, off >> PAGE_SHIFT);
	}
	anon_up_write(&mm->mmap_sem);
	return map_addr;
}

// Gives the process zeroed memory from start to end and puts an empty heap behind it. The rest of
// the page holding start belongs to the file mapping, so callers clear that part separately.
extern "C" int elf_brk_set(unsigned long start, unsigned long end)
{
	start = page_align(start);
	end = page_align(end);
	struct mm_struct *mm = current->addr_space;
	// After rounding, a bss that ends in the last file page needs no new memory: 0x10011100 to
	// 0x10011800 both become 0x10012000. The break is still set below.
	if (end > start) {
		anon_down_write(&mm->mmap_sem);
		unsigned long addr = do_brk(start, end - start);
		anon_up_write(&mm->mmap_sem);
		if (bad_addr(addr))
			return (int)addr;
	}
	mm->start_brk = mm->brk = end;
	return 0;
}

// The last file page also holds whatever follows the data in the file, so the bytes up to the page
// end are cleared for the bss. For an end at 0x10011100 that is 0xf00 bytes; an aligned end needs
// nothing.
extern "C" int elf_bss_pad_zero(unsigned long elf_bss)
{
	unsigned long nbyte = page_off(elf_bss);
	if (nbyte) {
		nbyte = PAGE_SIZE - nbyte;
		if (clear_user((void __user *)elf_bss, nbyte))
			return -EFAULT;
	}
	return 0;
}

namespace {

// The interpreter's segments: its load address, or an error value (at or
// above the user top).
unsigned long elf_interp_load(const struct elf32_hdr *interp_ex, struct file *interpreter,
			      unsigned long no_base)
{
	unsigned long load_addr = 0, error = (unsigned long)-EINVAL;
	bool load_addr_set = false;
	unsigned long last_bss = 0, elf_bss = 0;

	// The table is limited to one page here, besides the limit on the number of entries.
	if ((interp_ex->e_type != ET_EXEC && interp_ex->e_type != ET_DYN) || interp_ex->e_machine != EM_PPC ||
	    !file_can_mmap(interpreter) || interp_ex->e_phentsize != sizeof(struct elf32_phdr) ||
	    interp_ex->e_phnum < 1 || interp_ex->e_phnum > ELF_MAX_PHNUM ||
	    interp_ex->e_phnum * sizeof(struct elf32_phdr) > PAGE_SIZE)
		return (unsigned long)-1;
	struct elf32_phdr *phdata = phdrs_read(interp_ex, interpreter);
	if (IS_ERR(phdata))
		return (unsigned long)PTR_ERR(phdata);

	// Total span of the loadable segments, and their bounds up front.
	unsigned long total = 0;
	{
		const struct elf32_phdr *first = nullptr, *last = nullptr;
		// All segments are checked before the first is mapped. The span runs from the first
		// loadable entry to the last, which relies on the ELF rule that these entries ascend by
		// address.
		for (int i = 0; i < interp_ex->e_phnum; i++) {
			if (phdata[i].p_type != PT_LOAD)
				continue;
			if (elf_segment_check(&phdata[i], 0, file_size(interpreter))) {
				error = (unsigned long)-ENOMEM;
				goto out;
			}
			if (!first)
				first = &phdata[i];
			last = &phdata[i];
		}
		if (first)
			total = last->p_vaddr + last->p_memsz - page_start(first->p_vaddr);
		// Without a loadable segment the initial -EINVAL is returned.
		if (!total)
			goto out;
	}

	for (int i = 0; i < interp_ex->e_phnum; i++) {
		const struct elf32_phdr *p = &phdata[i];
		if (p->p_type != PT_LOAD)
			continue;
		int type = map_private | map_denywrite;
		// An ET_EXEC interpreter goes exactly where it was linked. An ET_DYN one has a free choice
		// for its first segment, and the later ones must keep their distance from it. With no_base
		// set, the negative load_addr cancels p_vaddr, so the request is for address 0 and the
		// mapping service chooses.
		if (interp_ex->e_type == ET_EXEC || load_addr_set)
			type |= map_fixed;
		else if (no_base && interp_ex->e_type == ET_DYN)
			load_addr = -(unsigned long)p->p_vaddr;
		unsigned long vaddr = p->p_vaddr;
		unsigned long map_addr = elf_segment_map(interpreter, load_addr + vaddr, p, (int)segment_prot(p->p_flags),
							 type, load_addr_set ? 0 : total);
		// load_addr_set stays false for ET_EXEC, so clearing the total is what keeps its later
		// segments from reserving the span again over those already mapped.
		total = 0;
		if (bad_addr(map_addr)) {
			error = map_addr;
			goto out;
		}
		if (!load_addr_set && interp_ex->e_type == ET_DYN) {
			// The base is the difference between the actual and the linked address: a segment
			// linked at 0 and mapped at 0x48000000 gives 0x48000000.
			load_addr = map_addr - page_start(vaddr);
			load_addr_set = true;
		}
		// The first pass checked with a base of 0; the check is repeated now that the real base is
		// known.
		if (elf_segment_check(p, (u32)load_addr, file_size(interpreter))) {
			error = (unsigned long)-ENOMEM;
			goto out;
		}
		// elf_bss tracks the highest end of file data and last_bss the highest end of memory; the
		// gap between them is the bss.
		unsigned long k = load_addr + p->p_vaddr + p->p_filesz;
		if (k > elf_bss)
			elf_bss = k;
		k = load_addr + p->p_memsz + p->p_vaddr;
		if (k > last_bss)
			last_bss = k;
	}

	if (last_bss > elf_bss) {
		if (elf_bss_pad_zero(elf_bss)) {
			error = (unsigned long)-EFAULT;
			goto out;
		}
		elf_bss = page_align(elf_bss);
		struct mm_struct *mm = current->addr_space;
		anon_down_write(&mm->mmap_sem);
		error = do_brk(elf_bss, last_bss - elf_bss);
		anon_up_write(&mm->mmap_sem);
		if (bad_addr(error))
			goto out;
	}
	// The base is returned, not the entry point; the caller adds e_entry to it.
	error = load_addr;
out:
	kfree(phdata);
	return error;
}

// Appends one tag and value pair; n counts words, not pairs, and so moves by two.
void put_aux(u32 *v, int &n, u32 tag, u32 val)
{
	v[n++] = tag;
	v[n++] = val;
}

// Builds what a new program finds on its stack. Downwards from the argument strings come the
// platform names, 16 random bytes, the auxiliary vector, the environment and argument pointers
// and, lowest, argc. It reads the task's credentials and vdso_base, so it runs after both have
// been set up.
int elf_stack_tables_create(struct binprm *bprm, const struct elf32_hdr *exec, unsigned long load_addr,
			    unsigned long interp_load_addr, unsigned long entry)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->addr_space;
	unsigned long p = bprm->arg_pos;
	int argc = bprm->argc, envc = bprm->envc;

	p = stack_pointer_randomize_align(p);

	u32 u_platform = 0, u_base_platform = 0;
	const char *k_platform = cur_cpu_spec ? cur_cpu_spec->platform_name : nullptr;
	if (k_platform) {
		size_t len = strlen(k_platform) + 1;
		p -= len;
		u_platform = (u32)p;
		if (copy_to_user((void __user *)p, k_platform, len))
			return -EFAULT;
	}
	if (base_platform_name) {
		size_t len = strlen(base_platform_name) + 1;
		p -= len;
		u_base_platform = (u32)p;
		if (copy_to_user((void __user *)p, base_platform_name, len))
			return -EFAULT;
	}
	u8 k_rand[16];
	get_random_bytes(k_rand, sizeof(k_rand));
	p -= sizeof(k_rand);
	u32 u_rand = (u32)p;
	if (copy_to_user((void __user *)p, k_rand, sizeof(k_rand)))
		return -EFAULT;

	// The vector is built in the mm's own copy first and copied to the stack at the end. The
	// optional entries make its length vary, so the stack pointer can be computed only once it is
	// complete.
	u32 *v = (u32 *)mm->auxv_copy;
	int n = 0;
	// A kernel thread without credentials of its own runs as root.
	static const struct cred root_ids = {};
	const struct cred *cred = tsk->cred ? tsk->cred : &root_ids;
	put_aux(v, n, AT_IGNOREPPC, AT_IGNOREPPC);
	put_aux(v, n, AT_IGNOREPPC, AT_IGNOREPPC);
	put_aux(v, n, AT_DCACHEBSIZE, cur_cpu_spec ? cur_cpu_spec->dcache_line : 0);
	put_aux(v, n, AT_ICACHEBSIZE, cur_cpu_spec ? cur_cpu_spec->icache_line : 0);
	// The e500 has split first-level caches: no unified block size.
	put_aux(v, n, AT_UCACHEBSIZE, 0);
	put_aux(v, n, AT_SYSINFO_EHDR, (u32)mm->vdso_base);
	put_aux(v, n, AT_HWCAP, cur_cpu_spec ? cur_cpu_spec->user_features : 0);
	put_aux(v, n, AT_PAGESZ, PAGE_SIZE);
	put_aux(v, n, AT_CLKTCK, 100);
	put_aux(v, n, AT_PHDR, (u32)(load_addr + exec->e_phoff));
	put_aux(v, n, AT_PHENT, sizeof(struct elf32_phdr));
	put_aux(v, n, AT_PHNUM, exec->e_phnum);
	// The base is 0 when there is no interpreter.
	put_aux(v, n, AT_BASE, (u32)interp_load_addr);
	put_aux(v, n, AT_FLAGS, 0);
	put_aux(v, n, AT_ENTRY, (u32)entry);
	put_aux(v, n, AT_UID, cred->uid);
	put_aux(v, n, AT_EUID, cred->euid);
	put_aux(v, n, AT_GID, cred->gid);
	put_aux(v, n, AT_EGID, cred->egid);
	put_aux(v, n, AT_SECURE, (u32)capability_exec_is_secure(bprm));
	put_aux(v, n, AT_RANDOM, u_rand);
	put_aux(v, n, AT_EXECFN, bprm->exec_pos);
	if (k_platform)
		put_aux(v, n, AT_PLATFORM, u_platform);
	if (base_platform_name)
		put_aux(v, n, AT_BASE_PLATFORM, u_base_platform);
	if (bprm->interp_flags & BINPRM_INTERP_EXECFD)
		put_aux(v, n, AT_EXECFD, bprm->interp_word);
	put_aux(v, n, AT_NULL, 0);
	// The words past the vector read as zero, as /proc shows them.
	memset(v + n, 0, sizeof(mm->auxv_copy) - (size_t)n * sizeof(v[0]));

	// One word for argc and a null after each pointer list: argc 2 and envc 3 need 3 + 4 + 1 = 8
	// words.
	unsigned long items = (unsigned long)(argc + 1) + (envc + 1) + 1;
	unsigned long sp = u_rand - (unsigned long)n * 4 - items * 4;
	// Rounding down keeps the 16-byte alignment of the PowerPC stack, and any gap falls between
	// the vector and the random bytes.
	sp &= ~15ul;
	bprm->arg_pos = (u32)sp;

	anon_down_read(&mm->mmap_sem);
	// The tables may reach below the present stack area, so it is grown before the first store.
	struct vm_area_struct *vma = vma_find_or_grow(mm, sp);
	anon_up_read(&mm->mmap_sem);
	if (!vma)
		return -EFAULT;

	u32 __user *up = (u32 __user *)sp;
	if (put_user((u32)argc, up++))
		return -EFAULT;
	unsigned long s = mm->arg_start;
	for (int i = 0; i < argc; i++) {
		if (put_user((u32)s, up++))
			return -EFAULT;
		// The strings lie back to back from arg_start. The length includes the terminating zero,
		// so adding it leads to the next string; 0 means the memory could not be read.
		unsigned long len = strnlen_user((const char __user *)s, MAX_ARG_STRLEN);
		if (!len || len > MAX_ARG_STRLEN)
			return -EINVAL;
		s += len;
	}
	if (put_user(0u, up++))
		return -EFAULT;
	// The environment strings follow the last argument directly, so the walk simply continues.
	mm->arg_end = mm->env_start = s;
	for (int i = 0; i < envc; i++) {
		if (put_user((u32)s, up++))
			return -EFAULT;
		unsigned long len = strnlen_user((const char __user *)s, MAX_ARG_STRLEN);
		if (!len || len > MAX_ARG_STRLEN)
			return -EINVAL;
		s += len;
	}
	if (put_user(0u, up++))
		return -EFAULT;
	mm->env_end = s;
	if (copy_to_user(up, v, (unsigned long)n * 4))
		return -EFAULT;
	return 0;
}

} // namespace

// Works in two phases. Up to flush_old_exec it only reads and checks, and an error returns to the
// intact caller. After that the old image is gone, so a failure also sends the task a fatal
// signal. The second phase maps the program, then the interpreter, builds the stack tables and
// sets the start registers last.
extern "C" int elf_load_binary(struct binprm *bprm, struct trap_frame *regs)
{
	struct task_struct *tsk = current;
	struct file *interpreter = nullptr;
	char *elf_interpreter = nullptr;
	struct elf32_phdr *phdata = nullptr;
	unsigned long elf_entry, interp_load_addr = 0;
	int executable_stack = exec_stack_default;
	bool have_stack_marker = false, has_interp = false;
	int retval;

	struct loc_s {
		struct elf32_hdr elf_ex;
		struct elf32_hdr interp_elf_ex;
	};
	auto *loc = (struct loc_s *)kmalloc(sizeof(struct loc_s), GFP_KERNEL);
	if (!loc)
		return -ENOMEM;
	memcpy(&loc->elf_ex, bprm->buf, sizeof(loc->elf_ex));
	const struct elf32_hdr *ex = &loc->elf_ex;

	retval = elf_header_check(ex);
	// Whatever the header check reported, the caller gets -ENOEXEC, the answer for a file that is
	// not of this format.
	if (retval || !file_can_mmap(bprm->file)) {
		retval = -ENOEXEC;
		goto out;
	}
	phdata = phdrs_read(ex, bprm->file, bprm->buf, bprm->head_len);
	if (IS_ERR(phdata)) {
		retval = PTR_ERR(phdata);
		// phdata is cleared so that an error pointer is never left for kfree.
		phdata = nullptr;
		goto out;
	}

	for (int i = 0; i < ex->e_phnum; i++) {
		const struct elf32_phdr *p = &phdata[i];
		if (p->p_type != PT_INTERP)
			continue;
		retval = elf_interp_size_check(p->p_filesz);
		if (retval)
			goto out_free_ph;
		retval = -ENOMEM;
		elf_interpreter = (char *)kmalloc(p->p_filesz, GFP_KERNEL);
		if (!elf_interpreter)
			goto out_free_ph;
		retval = kernel_read(bprm->file, p->p_offset, elf_interpreter, p->p_filesz);
		if (retval != (int)p->p_filesz) {
			if (retval >= 0)
				retval = -EIO;
			goto out_free_interp;
		}
		retval = -ENOEXEC;
		// The path is used as a C string, so its last byte in the file must be the terminator.
		if (elf_interpreter[p->p_filesz - 1] != '\0')
			goto out_free_interp;
		interpreter = open_exec(elf_interpreter);
		retval = PTR_ERR(interpreter);
		if (IS_ERR(interpreter)) {
			interpreter = nullptr;
			goto out_free_interp;
		}
		if (file_permission(interpreter, ACCESS_READ))
			bprm->interp_flags |= BINPRM_INTERP_NOT_DUMPABLE;
		// The buffer is about to receive the interpreter's header, so its contents no longer count
		// as the start of the program file.
		bprm->head_len = 0;
		retval = kernel_read(interpreter, 0, bprm->buf, BINPRM_BUF_SIZE);
		if (retval != BINPRM_BUF_SIZE) {
			if (retval >= 0)
				retval = -EIO;
			goto out_free_dentry;
		}
		memcpy(&loc->interp_elf_ex, bprm->buf, sizeof(loc->interp_elf_ex));
		has_interp = true;
		// The first PT_INTERP entry decides; later ones are ignored.
		break;
	}

	for (int i = 0; i < ex->e_phnum; i++) {
		if (phdata[i].p_type == PT_GNU_STACK) {
			executable_stack = (phdata[i].p_flags & PF_X) ? exec_stack_exec : exec_stack_noexec;
			have_stack_marker = true;
			break;
		}
	}

	if (elf_interpreter) {
		const u8 *id = loc->interp_elf_ex.e_ident;
		retval = -ELIBBAD;
		if (id[0] != 0x7f || id[1] != 'E' || id[2] != 'L' || id[3] != 'F' ||
		    loc->interp_elf_ex.e_machine != EM_PPC)
			goto out_free_dentry;
	}

	// Every loadable segment must fit below the kernel and inside the file
	// before the old image goes.
	for (int i = 0; i < ex->e_phnum; i++) {
		if (phdata[i].p_type != PT_LOAD)
			continue;
		retval = elf_segment_check(&phdata[i], 0, file_size(bprm->file));
		if (retval)
			goto out_free_dentry;
	}

	retval = flush_old_exec(bprm);
	if (retval)
		goto out_free_dentry;

	// The point of no return.
	{
		tsk->process_flags &= ~PF_FORKNOEXEC;
		tsk->addr_space->def_flags = 0;
		if (tsk->inherited.personality_word & PER_MASK)
			(void)__set_personality(tsk->inherited.personality_word & ~PER_MASK);
		// A program without a stack marker gets the old rule that readable memory is executable
		// too. The personality is settled before setup_new_exec and the mappings that follow.
		if (!have_stack_marker)
			tsk->inherited.personality_word |= READ_IMPLIES_EXEC;
		if (!(tsk->inherited.personality_word & ADDR_NO_RANDOMIZE) && randomize_va_space)
			tsk->process_flags |= PF_RANDOMIZE;

		setup_new_exec(bprm);
		struct mm_struct *mm = tsk->addr_space;
		mm->free_area_cache = mm->mmap_base;
		mm->cached_hole_size = 0;

		unsigned long stack_top = EXEC_STACK_TOP;
		// With 4 KiB pages this lowers the top by 0 to 2047 pages, just under 8 MiB.
		if ((tsk->process_flags & PF_RANDOMIZE) && !(tsk->inherited.personality_word & ADDR_NO_RANDOMIZE))
			stack_top -= (unsigned long)(random_u32_hashed() & 0x7ffu) << PAGE_SHIFT;
		retval = setup_arg_pages(bprm, stack_top, executable_stack);
		if (retval < 0) {
			send_sig(SIGKILL, tsk, 0);
			goto out_free_dentry;
		}
		mm->start_stack = bprm->arg_pos;

		unsigned long elf_bss = 0, elf_brk = 0, start_code = ~0ul, end_code = 0, start_data = 0,
			      end_data = 0, load_addr = 0, load_bias = 0;
		bool load_addr_set = false;
		for (int i = 0; i < ex->e_phnum; i++) {
			const struct elf32_phdr *p = &phdata[i];
			if (p->p_type != PT_LOAD)
				continue;
			// The segment before this one had a bss. Its memory is set up before the next segment
			// is mapped, because that one uses map_fixed and may take over part of the range.
			if (elf_brk > elf_bss) {
				retval = elf_brk_set(elf_bss + load_bias, elf_brk + load_bias);
				if (retval) {
					send_sig(SIGKILL, tsk, 0);
					goto out_free_dentry;
				}
				unsigned long nbyte = page_off(elf_bss);
				if (nbyte) {
					nbyte = PAGE_SIZE - nbyte;
					// The clearing stops at the end of the bss: for file data ending at 0x11f00
					// and memory at 0x11f80, 0x80 bytes are cleared, not 0x100.
					if (nbyte > elf_brk - elf_bss)
						nbyte = elf_brk - elf_bss;
					// Read-only segments cannot be cleared; that is allowed.
					(void)clear_user((void __user *)(elf_bss + load_bias), nbyte);
				}
			}
			int prot = (int)segment_prot(p->p_flags);
			int flags = map_private | map_denywrite | map_executable;
			unsigned long vaddr = p->p_vaddr;
			if (ex->e_type == ET_EXEC || load_addr_set)
				flags |= map_fixed;
			else if (ex->e_type == ET_DYN)
				load_bias = page_start(elf_randomize_dyn_base(dyn_base) - vaddr);

			unsigned long error = elf_segment_map(bprm->file, load_bias + vaddr, p, prot, flags, 0);
			if (bad_addr(error)) {
				send_sig(SIGKILL, tsk, 0);
				retval = IS_ERR((void *)error) ? PTR_ERR((void *)error) : -EINVAL;
				goto out_free_dentry;
			}
			if (!load_addr_set) {
				load_addr_set = true;
				// This is the address at which file offset 0 appears, so adding e_phoff gives
				// AT_PHDR. A first segment at 0x10000000 with offset 0 and a table at 52 give
				// 0x10000034.
				load_addr = p->p_vaddr - p->p_offset;
				if (ex->e_type == ET_DYN) {
					// The mapping service may have chosen another place than the hint, so the bias
					// is corrected by the difference. Later segments then use map_fixed relative
					// to the real base.
					load_bias += error - page_start(load_bias + vaddr);
					load_addr += load_bias;
				}
			}
			unsigned long k = p->p_vaddr;
			if (k < start_code)
				start_code = k;
			if (start_data < k)
				start_data = k;
			k = p->p_vaddr + p->p_filesz;
			if (k > elf_bss)
				elf_bss = k;
			if ((p->p_flags & PF_X) && end_code < k)
				end_code = k;
			if (end_data < k)
				end_data = k;
			k = p->p_vaddr + p->p_memsz;
			if (k > elf_brk)
				elf_brk = k;
		}

		// The loop collects linked addresses, so the bias is added once here; for ET_EXEC it is 0.
		elf_entry = ex->e_entry + load_bias;
		elf_bss += load_bias;
		elf_brk += load_bias;
		start_code += load_bias;
		end_code += load_bias;
		start_data += load_bias;
		end_data += load_bias;

		retval = elf_brk_set(elf_bss, elf_brk);
		if (retval) {
			send_sig(SIGKILL, tsk, 0);
			goto out_free_dentry;
		}
		// Without a bss the tail of the last file page is left as it is.
		if (elf_bss != elf_brk && elf_bss_pad_zero(elf_bss)) {
			send_sig(SIGSEGV, tsk, 0);
			retval = -EFAULT;
			goto out_free_dentry;
		}

		if (elf_interpreter) {
			unsigned long addr = elf_interp_load(&loc->interp_elf_ex, interpreter, load_bias);
			if (!bad_addr(addr)) {
				interp_load_addr = addr;
				// With an interpreter, execution begins there and not in the program.
				elf_entry = addr + loc->interp_elf_ex.e_entry;
			} else {
				elf_entry = addr;
			}
			if (bad_addr(elf_entry)) {
				force_sig(SIGSEGV, tsk);
				retval = IS_ERR((void *)elf_entry) ? (int)elf_entry : -EINVAL;
				goto out_free_dentry;
			}
			// Ends the write denial that came with opening the file for execution. Clearing both
			// pointers keeps the shared error path from releasing them a second time.
			file_allow_write(interpreter);
			fput(interpreter);
			interpreter = nullptr;
			kfree(elf_interpreter);
			elf_interpreter = nullptr;
		} else if (bad_addr(elf_entry)) {
			force_sig(SIGSEGV, tsk);
			retval = -EINVAL;
			goto out_free_dentry;
		}

		kfree(phdata);
		phdata = nullptr;
		set_binfmt(&elf_exec_format);
		retval = vdso_map_into_process(bprm, has_interp);
		if (retval < 0) {
			send_sig(SIGKILL, tsk, 0);
			goto out;
		}
		// The new credentials must be in place before the stack tables, which copy the user and
		// group ids into the vector.
		install_exec_creds(bprm);
		tsk->process_flags &= ~PF_FORKNOEXEC;

		retval = elf_stack_tables_create(bprm, ex, load_addr, interp_load_addr, elf_entry);
		if (retval < 0) {
			send_sig(SIGKILL, tsk, 0);
			goto out;
		}
		mm->end_code = end_code;
		mm->start_code = start_code;
		mm->start_data = start_data;
		mm->end_data = end_data;
		mm->start_stack = bprm->arg_pos;
		// Both ends of the heap move together, so it stays empty. This needs a randomize_va_space
		// of at least 2, while the stack shift is done from 1.
		if ((tsk->process_flags & PF_RANDOMIZE) && randomize_va_space > 1)
			mm->brk = mm->start_brk = mm_randomize_brk(mm);

		if (tsk->inherited.personality_word & MMAP_PAGE_ZERO) {
			anon_down_write(&mm->mmap_sem);
			(void)do_mmap_pgoff(nullptr, 0, PAGE_SIZE, prot_read | prot_exec, map_fixed | map_private, 0);
			anon_up_write(&mm->mmap_sem);
		}
		start_thread(regs, elf_entry, bprm->arg_pos);
		retval = 0;
	}
out:
	kfree(loc);
	return retval;

// The labels release in reverse order of acquisition and fall through, so each failure enters at
// the newest thing it holds, and all end by freeing loc.
out_free_dentry:
	if (interpreter) {
		file_allow_write(interpreter);
		fput(interpreter);
	}
out_free_interp:
	kfree(elf_interpreter);
out_free_ph:
	kfree(phdata);
	goto out;
}

// Maps an old-style library at its linked address into the running process. It accepts ET_EXEC
// files with one or two program headers, exactly one of them loadable.
extern "C" int elf_load_library(struct file *file)
{
	struct elf32_hdr ex;
	int retval = -ENOEXEC;
	if (kernel_read(file, 0, (char *)&ex, sizeof(ex)) != (int)sizeof(ex))
		return -ENOEXEC;
	const u8 *id = ex.e_ident;
	if (id[0] != 0x7f || id[1] != 'E' || id[2] != 'L' || id[3] != 'F' || ex.e_type != ET_EXEC ||
	    ex.e_phnum > 2 || ex.e_phnum < 1 || ex.e_machine != EM_PPC || !file_can_mmap(file) ||
	    ex.e_phentsize != sizeof(struct elf32_phdr))
		return -ENOEXEC;

	unsigned long size = ex.e_phnum * sizeof(struct elf32_phdr);
	auto *phdata = (struct elf32_phdr *)kmalloc(size, GFP_KERNEL);
	if (!phdata)
		return -ENOMEM;
	const struct elf32_phdr *eppnt = nullptr;
	if (kernel_read(file, ex.e_phoff, (char *)phdata, size) != (int)size)
		goto out;
	{
		int loadable = 0;
		for (int i = 0; i < ex.e_phnum; i++)
			if (phdata[i].p_type == PT_LOAD) {
				loadable++;
				eppnt = &phdata[i];
			}
		if (loadable != 1)
			goto out;
	}
	retval = elf_segment_check(eppnt, 0, file_size(file));
	if (retval)
		goto out;
	{
		struct mm_struct *mm = current->addr_space;
		unsigned long start = page_start(eppnt->p_vaddr);
		unsigned long off = eppnt->p_offset - page_off(eppnt->p_vaddr);
		unsigned long len = eppnt->p_filesz + page_off(eppnt->p_vaddr);
		anon_down_write(&mm->mmap_sem);
		unsigned long error;
		if (page_off(off) || off + len < off)
			error = (unsigned long)-EINVAL;
		else
			error = do_mmap_pgoff(file, start, len, prot_read | prot_write | prot_exec,
					      map_fixed | map_private | map_denywrite, off >> PAGE_SHIFT);
		anon_up_write(&mm->mmap_sem);
		// With map_fixed any result other than the requested start is an error value.
		if (error != start) {
			retval = (int)error;
			goto out;
		}
		unsigned long elf_bss = eppnt->p_vaddr + eppnt->p_filesz;
		if (elf_bss_pad_zero(elf_bss)) {
			retval = -EFAULT;
			goto out;
		}
		// len now means the end of the file-backed pages. For p_vaddr 0x60000000, p_filesz 0x1200
		// and p_memsz 0x5000 it is 0x60002000, and 0x3000 bytes of zeroed memory follow.
		len = page_align(eppnt->p_filesz + eppnt->p_vaddr);
		unsigned long bss = eppnt->p_memsz + eppnt->p_vaddr;
		if (bss > len) {
			anon_down_write(&mm->mmap_sem);
			(void)do_brk(len, bss - len);
			anon_up_write(&mm->mmap_sem);
		}
		retval = 0;
	}
out:
	kfree(phdata);
	return retval;
}

extern "C" {
// This one object is registered at start-up and set as the format of each task that
// elf_load_binary starts.
struct binfmt elf_exec_format = {
	.list = LIST_HEAD_INIT(elf_exec_format.list),
	.module = nullptr,
	.load_binary = elf_load_binary,
	.load_library = elf_load_library,
	.core_dump = elf_core_dump_select,
	.min_core_limit = PAGE_SIZE,
	.maps_vdso = 1,
};
}

extern "C" int binfmt_elf_init(void) { return register_binfmt(&elf_exec_format); }
