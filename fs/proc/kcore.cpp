// /proc/kcore: the kernel's address space as an ELF core file, built on
// every read: the ELF header, program headers and notes first, then each
// listed range at its distance from the start of kernel space.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/capability.h>
#include <orvane/vmalloc.h>
#include <orvane/bootmem.h>
#include <orvane/sched.h>
#include <orvane/startup.h>
#include <orvane/mm.h>
#include <orvane/kernel.h>
#include <orvane/elf.h>
#include <orvane/coredump.h>
#include <asm/current.h>
#include <asm/pgtable.h>

// The start of the kernel's address space: file offsets count from here.
constexpr unsigned long KCORE_BASE = 0xc0000000ul;

// ELF32 record sizes and the note layout.
constexpr size_t EHDR_SIZE = 52;
constexpr size_t PHDR_SIZE = 32;
constexpr size_t NOTE_HDR_SIZE = 20; // three words and "CORE" padded to 8
constexpr size_t TASK_NOTE_SIZE = 1728;
constexpr size_t NOTES_SIZE = 3 * NOTE_HDR_SIZE + ELF_PRSTATUS_SIZE + ELF_PRPSINFO_SIZE + TASK_NOTE_SIZE;
constexpr u32 PF_RWX = 7;

static LIST_HEAD(kclist_head);
static DEFINE_RWLOCK(kclist_lock);
// The RAM entries are rebuilt at the next open or update.
static int kcore_need_update = 1;
static struct proc_dir_entry *proc_root_kcore;
static struct kcore_list kcore_vmalloc;

static unsigned long kcore_vmalloc_start(void) { return (high_memory + VMALLOC_OFFSET) & ~(VMALLOC_OFFSET - 1); }

static inline unsigned long kc_offset_to_vaddr(loff_t o) { return (unsigned long)o + KCORE_BASE; }
static inline loff_t kc_vaddr_to_offset(unsigned long v) { return (loff_t)(v - KCORE_BASE); }

extern "C" void kcore_list_add(struct kcore_list *m, void *addr, size_t sz, int type)
{
	m->addr = (unsigned long)addr;
	m->size = sz;
	m->type = type;
	write_lock(&kclist_lock);
	list_add_tail(&m->list, &kclist_head);
	write_unlock(&kclist_lock);
}

// Under the list lock: the number of ranges, the header part's length and
// the file size.
static size_t get_kcore_size(int *nphdr, size_t *elf_buflen)
{
	loff_t try_size = 0, size = 0;
	*nphdr = 1; // the notes
	struct kcore_list *m;
	list_for_each_entry(m, &kclist_head, list) {
		try_size = kc_vaddr_to_offset(m->addr + m->size);
		if (try_size > size)
			size = try_size;
		*nphdr = *nphdr + 1;
	}
	*elf_buflen = EHDR_SIZE + (*nphdr + 2) * PHDR_SIZE + NOTES_SIZE;
	*elf_buflen = PAGE_ALIGN(*elf_buflen);
	return (size_t)(size + (loff_t)*elf_buflen);
}

static void put_be16(u8 *p, u16 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}

static void put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

static void put_phdr(u8 *p, u32 type, u32 offset, u32 vaddr, u32 filesz, u32 memsz, u32 flags, u32 align)
{
	put_be32(p, type);
	put_be32(p + 4, offset);
	put_be32(p + 8, vaddr);
	put_be32(p + 12, 0); // physical address
	put_be32(p + 16, filesz);
	put_be32(p + 20, memsz);
	put_be32(p + 24, flags);
	put_be32(p + 28, align);
}

// One note at p: header, "CORE" and its description; the bytes written.
static size_t put_note(u8 *p, u32 type, const void *desc, size_t descsz)
{
	put_be32(p, 5);
	put_be32(p + 4, (u32)descsz);
	put_be32(p + 8, type);
	memcpy(p + 12, "CORE", 5);
	memcpy(p + NOTE_HDR_SIZE, desc, descsz);
	return NOTE_HDR_SIZE + ALIGN(descsz, 4);
}

// The header part into a zeroed buffer of its length; under the list lock.
static void elf_kcore_store_hdr(u8 *bufp, int nphdr, size_t dataoff)
{
	// ELF header.
	static constexpr u8 ident[16] = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 2 /* big-endian */, 1 /* version */, 0};
	memcpy(bufp, ident, sizeof(ident));
	put_be16(bufp + 16, ET_CORE);
	put_be16(bufp + 18, EM_PPC);
	put_be32(bufp + 20, 1);
	put_be32(bufp + 24, 0);
	put_be32(bufp + 28, EHDR_SIZE);
	put_be32(bufp + 32, 0);
	put_be32(bufp + 36, 0);
	put_be16(bufp + 40, EHDR_SIZE);
	put_be16(bufp + 42, PHDR_SIZE);
	put_be16(bufp + 44, (u16)nphdr);

	// The notes' program header, then one per range.
	size_t offset = EHDR_SIZE;
	u8 *note_hdr = bufp + offset;
	offset += PHDR_SIZE;
	size_t notes_at = EHDR_SIZE + (size_t)nphdr * PHDR_SIZE;
	put_phdr(note_hdr, PT_NOTE, (u32)notes_at, 0, NOTES_SIZE, 0, 0, 0);

	struct kcore_list *m;
	list_for_each_entry(m, &kclist_head, list) {
		put_phdr(bufp + offset, PT_LOAD, (u32)(dataoff + (size_t)kc_vaddr_to_offset(m->addr)), (u32)m->addr,
			 (u32)m->size, (u32)m->size, PF_RWX, PAGE_SIZE);
		offset += PHDR_SIZE;
	}

	// Process status: nothing to say about a live kernel.
	u8 *p = bufp + notes_at;
	static constexpr u8 prstatus[ELF_PRSTATUS_SIZE] = {};
	p += put_note(p, NT_PRSTATUS, prstatus, sizeof(prstatus));

	// Process information: running, named after the image, with the
	// boot command line as its arguments.
	u8 prpsinfo[ELF_PRPSINFO_SIZE] = {};
	prpsinfo[1] = 'R';
	memcpy(prpsinfo + 32, "vmorvane", 8);
	if (saved_cmdline)
		strncpy((char *)prpsinfo + 48, saved_cmdline, 80);
	p += put_note(p, NT_PRPSINFO, prpsinfo, sizeof(prpsinfo));

	// The reader's own task record.
	put_be32(p, 5);
	put_be32(p + 4, TASK_NOTE_SIZE);
	put_be32(p + 8, NT_TASKSTRUCT);
	memcpy(p + 12, "CORE", 5);
	struct task_struct *tsk = current;
	if (tsk)
		memcpy(p + NOTE_HDR_SIZE, tsk, sizeof(*tsk) < TASK_NOTE_SIZE ? sizeof(*tsk) : TASK_NOTE_SIZE);
}

extern "C" int kcore_ram_update(void)
{
	struct kcore_list *ent = (struct kcore_list *)kmalloc(sizeof(*ent), GFP_KERNEL);
	if (!ent)
		return -ENOMEM;
	ent->addr = KCORE_BASE;
	ent->size = (size_t)max_low_pfn << PAGE_SHIFT;
	ent->type = KCORE_RAM;

	LIST_HEAD(garbage);
	write_lock(&kclist_lock);
	if (kcore_need_update) {
		struct kcore_list *pos, *tmp;
		list_for_each_entry_safe(pos, tmp, &kclist_head, list) {
			if (pos->type == KCORE_RAM || pos->type == KCORE_VMEMMAP)
				list_move(&pos->list, &garbage);
		}
		list_add_tail(&ent->list, &kclist_head);
	} else {
		list_add(&ent->list, &garbage);
	}
	kcore_need_update = 0;
	int nphdr;
	size_t buflen;
	size_t size = get_kcore_size(&nphdr, &buflen);
	if (proc_root_kcore)
		proc_root_kcore->size = (loff_t)size;
	write_unlock(&kclist_lock);

	struct kcore_list *pos, *tmp;
	list_for_each_entry_safe(pos, tmp, &garbage, list) {
		list_del(&pos->list);
		kfree(pos);
	}
	return 0;
}

extern "C" int proc_kcore_open(struct inode *inode, struct file *)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	if (kcore_need_update)
		kcore_ram_update();
	if (proc_root_kcore && inode->i_size != proc_root_kcore->size) {
		mutex_lock(&inode->i_mutex);
		inode->i_size = proc_root_kcore->size;
		mutex_unlock(&inode->i_mutex);
	}
	return 0;
}

// The range that holds addr, under the list lock.
static bool kcore_find(unsigned long addr, int *type)
{
	bool found = false;
	read_lock(&kclist_lock);
	struct kcore_list *m;
	list_for_each_entry(m, &kclist_head, list) {
		if (addr >= m->addr && addr - m->addr < m->size) {
			*type = m->type;
			found = true;
			break;
		}
	}
	read_unlock(&kclist_lock);
	return found;
}

extern "C" ssize_t proc_kcore_read(struct file *, io_buf buffer, size_t buflen, loff_t *fpos)
{
	ssize_t acc = 0;
	int nphdr;
	size_t elf_buflen;

	u8 *elf_buf = nullptr;
	read_lock(&kclist_lock);
	size_t size = get_kcore_size(&nphdr, &elf_buflen);
	if (buflen == 0 || *fpos < 0 || (u64)*fpos >= size) {
		read_unlock(&kclist_lock);
		return 0;
	}
	// The header part, built whole.
	if ((size_t)*fpos < elf_buflen) {
		elf_buf = (u8 *)kzalloc(elf_buflen, GFP_ATOMIC);
		if (!elf_buf) {
			read_unlock(&kclist_lock);
			return -ENOMEM;
		}
		elf_kcore_store_hdr(elf_buf, nphdr, elf_buflen);
	}
	read_unlock(&kclist_lock);
	if (buflen > size - (size_t)*fpos)
		buflen = size - (size_t)*fpos;

	if (elf_buf) {
		size_t tsz = elf_buflen - (size_t)*fpos;
		if (buflen < tsz)
			tsz = buflen;
		unsigned long left = copy_to_iobuf(buffer, elf_buf + *fpos, tsz);
		kfree(elf_buf);
		if (left)
			return -EFAULT;
		buflen -= tsz;
		*fpos += (loff_t)tsz;
		buffer += tsz;
		acc += (ssize_t)tsz;
		if (buflen == 0)
			return acc;
	}

	// The memory, in chunks that never cross a page boundary.
	unsigned long start = kc_offset_to_vaddr(*fpos - (loff_t)elf_buflen);
	size_t tsz = PAGE_SIZE - (start & ~PAGE_MASK);
	if (tsz > buflen)
		tsz = buflen;
	unsigned long vm_start = kcore_vmalloc_start(), vm_end = vmalloc_range_end();

	while (buflen) {
		int type = 0;
		if (!kcore_find(start, &type)) {
			if (clear_iobuf(buffer, tsz))
				return -EFAULT;
		} else if (type == KCORE_VMALLOC || (start >= vm_start && start < vm_end)) {
			char *elf_buf = (char *)kzalloc(tsz, GFP_KERNEL);
			if (!elf_buf)
				return -ENOMEM;
			vmalloc_space_read(elf_buf, (char *)start, tsz);
			if (copy_to_iobuf(buffer, elf_buf, tsz)) {
				kfree(elf_buf);
				return -EFAULT;
			}
			kfree(elf_buf);
		} else {
			// What cannot be read reads as zeros. The user copy survives a
			// fault on either side; into a kernel buffer the read is probed.
			if (buffer.is_kernel()) {
				if (probe_kernel_read(buffer.kernel_addr(), (const void *)start, tsz))
					memset(buffer.kernel_addr(), 0, tsz);
			} else {
				unsigned long n = copy_to_iobuf(buffer, (const void *)start, tsz);
				if (n && clear_iobuf(buffer + (tsz - n), n))
					return -EFAULT;
			}
		}
		buflen -= tsz;
		*fpos += (loff_t)tsz;
		buffer += tsz;
		acc += (ssize_t)tsz;
		start += tsz;
		tsz = buflen > PAGE_SIZE ? PAGE_SIZE : buflen;
	}
	return acc;
}

static constinit const struct file_operations proc_kcore_operations = {
	.read = proc_kcore_read,
	.open = proc_kcore_open,
};

extern "C" int proc_kcore_boot_init(void)
{
	proc_root_kcore = proc_create("kcore", S_IRUSR, nullptr, &proc_kcore_operations);
	if (!proc_root_kcore) {
		printk(KERN_ERR "couldn't create /proc/kcore\n");
		return 0;
	}
	unsigned long vm_start = kcore_vmalloc_start(), vm_end = vmalloc_range_end();
	kcore_list_add(&kcore_vmalloc, (void *)vm_start, vm_end > vm_start ? vm_end - vm_start : 0, KCORE_VMALLOC);
	kcore_ram_update();
	return 0;
}
