// ELF core files: the notes of every parked thread, the mapping headers and
// the pages, written plain or as one gzip stream of the same bytes.
#include <orvane/coredump.h>
#include <orvane/binfmts.h>
#include <orvane/errno.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/file.h>
#include <orvane/highmem.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/memory.h>
#include <orvane/mm_types.h>
#include <orvane/pagemap.h>
#include <orvane/pid.h>
#include <orvane/printk.h>
#include <orvane/ptrace.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>

namespace {

constexpr unsigned CORE_PAGE = 4096;
constexpr unsigned EHDR_SIZE = 52;
constexpr unsigned PHDR_SIZE = 32;

void be16(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}
void be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

unsigned round4(unsigned n) { return (n + 3) & ~3u; }
unsigned note_size(const struct core_note *n) { return 12 + round4((unsigned)strlen(n->name) + 1) + round4(n->data_size); }

void elf_header_fill(u8 *h, unsigned phnum, const struct user_regset_view *view)
{
	memset(h, 0, EHDR_SIZE);
	h[0] = 0x7f;
	h[1] = 'E';
	h[2] = 'L';
	h[3] = 'F';
	h[4] = 1; // 32-bit
	h[5] = 2; // big-endian
	h[6] = 1;
	h[7] = view->ei_osabi;
	be16(h + 16, 4); // core
	be16(h + 18, view->e_machine);
	be32(h + 20, 1);
	be32(h + 28, EHDR_SIZE);
	be32(h + 36, view->e_flags);
	be16(h + 40, EHDR_SIZE);
	be16(h + 42, PHDR_SIZE);
	be16(h + 44, phnum);
}

void phdr_fill(u8 *p, u32 type, u32 offset, u32 vaddr, u32 filesz, u32 memsz, u32 flags, u32 align)
{
	be32(p, type);
	be32(p + 4, offset);
	be32(p + 8, vaddr);
	be32(p + 12, 0);
	be32(p + 16, filesz);
	be32(p + 20, memsz);
	be32(p + 24, flags);
	be32(p + 28, align);
}

void timeval_put(u8 *p, u64 jiffies)
{
	struct timeval tv;
	jiffies_to_timeval((u32)jiffies, &tv);
	be32(p, (u32)tv.tv_sec);
	be32(p + 4, (u32)tv.tv_usec);
}

s32 leader_nr(struct task_struct *t, enum pid_type type)
{
	return __task_pid_nr_ns(t->thread_group_leader, type, nullptr);
}

void prstatus_fill(u8 *r, struct task_struct *t, long signr)
{
	memset(r, 0, ELF_PRSTATUS_SIZE);
	be32(r, (u32)signr);
	be16(r + 12, (u32)signr);
	be32(r + 16, t->private_pending.signal[0]);
	be32(r + 20, t->blocked_set.sig[0]);
	be32(r + 24, (u32)task_pid_vnr(t));
	struct task_struct *parent = t->thread_group_leader->birth_parent;
	be32(r + 28, parent ? (u32)task_pid_vnr(parent) : 0);
	be32(r + 32, (u32)leader_nr(t, PIDTYPE_PGID));
	be32(r + 36, (u32)leader_nr(t, PIDTYPE_SID));
	struct signal_cache *sig = t->group_signals;
	u64 ut = t->acct.utime, st = t->acct.stime;
	if (t == t->thread_group_leader) {
		// The whole group: what left already plus every live thread.
		ut = sig->utime;
		st = sig->stime;
		struct task_struct *p = t;
		do {
			ut += p->acct.utime;
			st += p->acct.stime;
			p = list_entry(p->thread_link.next, struct task_struct, thread_link);
		} while (p != t);
	}
	timeval_put(r + 40, ut);
	timeval_put(r + 48, st);
	timeval_put(r + 56, sig->cutime);
	timeval_put(r + 64, sig->cstime);
}

const char *task_state_letters = "RSDTZW";

int psinfo_fill(u8 *r, struct task_struct *leader, struct mm_struct *mm)
{
	memset(r, 0, ELF_PRPSINFO_SIZE);
	u32 len = mm->arg_end > mm->arg_start ? (u32)(mm->arg_end - mm->arg_start) : 0;
	if (len > 79)
		len = 79;
	if (copy_from_user(r + 48, (const void __user *)mm->arg_start, len))
		return -EFAULT;
	for (u32 i = 0; i < len; i++)
		if (!r[48 + i])
			r[48 + i] = ' ';
	r[48 + len] = 0;
	u32 state = (u32)leader->run_state;
	u32 idx = state ? (u32)__builtin_ctz(state) + 1 : 0;
	r[0] = (u8)idx;
	r[1] = idx > 5 ? '.' : task_state_letters[idx];
	r[2] = r[1] == 'Z';
	r[3] = (u8)(s8)(leader->static_nice_prio - 120);
	be32(r + 4, leader->process_flags);
	be32(r + 8, leader->cred->uid);
	be32(r + 12, leader->cred->gid);
	be32(r + 16, (u32)task_pid_vnr(leader));
	be32(r + 20, leader->birth_parent ? (u32)task_pid_vnr(leader->birth_parent) : 0);
	be32(r + 24, (u32)leader_nr(leader, PIDTYPE_PGID));
	be32(r + 28, (u32)leader_nr(leader, PIDTYPE_SID));
	memcpy(r + 32, leader->comm, 16);
	return 0;
}

void notes_free(struct core_note_info *info)
{
	while (struct core_thread_info *t = info->threads) {
		info->threads = t->next;
		for (unsigned i = 1; i < info->notes_per_thread; i++)
			kfree(t->notes[i].data);
		kfree(t);
	}
	kfree(info->procinfo_note.data);
	info->procinfo_note.data = nullptr;
}

// Fills one thread's notes; 0 on an allocation failure.
int thread_notes_fill(struct core_thread_info *ti, const struct user_regset_view *view, unsigned per_thread,
		      long signr)
{
	struct task_struct *t = ti->task;
	prstatus_fill(ti->prstatus, t, signr);
	const struct user_regset *gpr = &view->regsets[0];
	u32 words[48] = {};
	unsigned n = gpr->n * gpr->size;
	if (n > sizeof(words))
		n = sizeof(words);
	(void)gpr->get(t, gpr, 0, n, words, nullptr);
	for (unsigned i = 0; i < 48; i++)
		be32(ti->prstatus + 72 + 4 * i, words[i]);
	ti->notes[0] = {"CORE", 1, ELF_PRSTATUS_SIZE, ti->prstatus};
	unsigned slot = 1;
	for (unsigned i = 1; i < view->n && slot < per_thread; i++) {
		const struct user_regset *rs = &view->regsets[i];
		if (!rs->core_note_type)
			continue;
		unsigned idx = slot++;
		if (!rs->get || (rs->active && rs->active(t, rs) <= 0))
			continue;
		unsigned size = rs->n * rs->size;
		void *data = kzalloc(size, GFP_KERNEL);
		if (!data)
			return 0;
		if (rs->get(t, rs, 0, size, data, nullptr)) {
			kfree(data);
			continue;
		}
		if (rs->core_note_type == 2) {
			ti->notes[idx] = {"CORE", 2, size, data};
			be32(ti->prstatus + 264, 1);
		} else {
			ti->notes[idx] = {"ORVANE", (int)rs->core_note_type, size, data};
		}
	}
	return 1;
}

// Writes len bytes at the file position: 1 when all of them went.
int dump_write(struct file *file, const void *data, unsigned long len)
{
	if (!file->f_op || !file->f_op->write)
		return 0;
	return kernel_write(file, data, len, &file->f_pos) == (ssize_t)len;
}

int dump_seek(struct file *file, unsigned long off, void *zero_page)
{
	if (file->f_op->llseek && file->f_op->llseek != no_llseek)
		return file->f_op->llseek(file, (loff_t)off, 1) >= 0;
	while (off) {
		unsigned long n = off > CORE_PAGE ? CORE_PAGE : off;
		if (!dump_write(file, zero_page, n))
			return 0;
		off -= n;
	}
	return 1;
}

// How the two writers put bytes out.
struct core_sink {
	struct file *file;
	struct core_gz_stream *gz; // null: plain
	void *zero_page;
	unsigned long pos; // uncompressed position
};

int sink_write(struct core_sink *s, const void *data, unsigned long len)
{
	int ok = s->gz ? core_gz_write(s->gz, data, len) : dump_write(s->file, data, len);
	if (ok)
		s->pos += len;
	return ok;
}

int sink_zeros(struct core_sink *s, unsigned long len)
{
	if (!s->gz) {
		if (!dump_seek(s->file, len, s->zero_page))
			return 0;
		s->pos += len;
		return 1;
	}
	while (len) {
		unsigned long n = len > CORE_PAGE ? CORE_PAGE : len;
		if (!sink_write(s, s->zero_page, n))
			return 0;
		len -= n;
	}
	return 1;
}

int sink_align(struct core_sink *s)
{
	static const u8 pad[4] = {};
	unsigned n = (unsigned)(round4((unsigned)s->pos) - s->pos);
	return n ? sink_write(s, pad, n) : 1;
}

int core_note_write(struct core_sink *s, const struct core_note *n)
{
	u8 h[12];
	unsigned namesz = (unsigned)strlen(n->name) + 1;
	be32(h, namesz);
	be32(h + 4, n->data_size);
	be32(h + 8, (u32)n->type);
	return sink_write(s, h, 12) && sink_write(s, n->name, namesz) && sink_align(s) &&
	       sink_write(s, n->data, n->data_size) && sink_align(s);
}

unsigned long phdr_flags(u32 f)
{
	return ((f & AREA_READ) ? 4 : 0) | ((f & AREA_WRITE) ? 2 : 0) | ((f & AREA_EXEC) ? 1 : 0);
}

// The body both writers share: headers, notes, padding and pages.
void elf_core_body(struct core_sink *s, const u8 *ehdr, struct core_note_info *info, unsigned long limit)
{
	struct mm_struct *mm = current->addr_space;
	unsigned long filter = mm->dump_flags;
	unsigned phnum = (unsigned)mm->map_count + 1;
	unsigned long size = s->gz ? 10 : 0;
	unsigned long offset = EHDR_SIZE + PHDR_SIZE * phnum;
	unsigned long dataoff = (offset + info->size + CORE_PAGE - 1) & ~(unsigned long)(CORE_PAGE - 1);
	u8 ph[PHDR_SIZE];

	size += EHDR_SIZE;
	if (size > limit || !sink_write(s, ehdr, EHDR_SIZE))
		return;
	size += PHDR_SIZE;
	if (size > limit)
		return;
	phdr_fill(ph, 4, (u32)offset, 0, info->size, 0, 0, 0);
	if (!sink_write(s, ph, PHDR_SIZE))
		return;
	unsigned long off = dataoff;
	for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next) {
		unsigned long sz = elf_vma_dump_size(v, filter);
		size += PHDR_SIZE;
		if (size > limit)
			return;
		phdr_fill(ph, 1, (u32)off, (u32)v->vm_start, (u32)sz, (u32)(v->vm_end - v->vm_start),
			  (u32)phdr_flags(v->vm_flags), CORE_PAGE);
		off += sz;
		if (!sink_write(s, ph, PHDR_SIZE))
			return;
	}

	// The dumper's own notes first, then every other thread's.
	struct core_thread_info *t = info->threads;
	if (!t)
		return;
	if (!core_note_write(s, &t->notes[0]) || !core_note_write(s, &info->procinfo_note) ||
	    !core_note_write(s, &info->auxv_note))
		return;
	for (unsigned i = 1; i < info->notes_per_thread; i++)
		if (t->notes[i].data && !core_note_write(s, &t->notes[i]))
			return;
	for (t = t->next; t; t = t->next)
		for (unsigned i = 0; i < info->notes_per_thread; i++)
			if (t->notes[i].data && !core_note_write(s, &t->notes[i]))
				return;

	if (!sink_zeros(s, dataoff - s->pos))
		return;

	for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next) {
		unsigned long end = v->vm_start + elf_vma_dump_size(v, filter);
		for (unsigned long addr = v->vm_start; addr < end; addr += CORE_PAGE) {
			size += CORE_PAGE;
			int ok;
			if (struct page *page = coredump_page_get(addr)) {
				void *kaddr = kmap(page);
				ok = sink_write(s, kaddr, CORE_PAGE);
				kunmap(page);
				page_cache_release(page);
			} else {
				ok = sink_zeros(s, CORE_PAGE);
			}
			if (!ok || size > limit)
				return;
		}
	}
}

struct core_dump_run {
	u8 ehdr[EHDR_SIZE];
	struct core_note_info info;
};

long gz_file_sink(void *ctx, const void *data, unsigned long len)
{
	struct file *file = (struct file *)ctx;
	return dump_write(file, data, len) ? (long)len : 0;
}

} // namespace

extern "C" {

// Collects the notes of every thread parked for the dump; 1 or 0.
int elf_core_notes_fill(u8 *ehdr, unsigned phnum, struct core_note_info *info, long signr, struct trap_frame *)
{
	struct task_struct *me = current;
	struct mm_struct *mm = me->addr_space;
	memset(info, 0, sizeof(*info));
	u8 *psinfo = (u8 *)kzalloc(ELF_PRPSINFO_SIZE, GFP_KERNEL);
	if (!psinfo)
		return 0;
	info->procinfo_note = {"CORE", 3, ELF_PRPSINFO_SIZE, psinfo};

	const struct user_regset_view *view = task_user_regset_view(me);
	unsigned per_thread = 0;
	for (unsigned i = 0; i < view->n; i++)
		if (view->regsets[i].core_note_type)
			per_thread++;
	if (!per_thread || view->regsets[0].core_note_type != 1) {
		printk("<4>core dump: the register sets give no status note\n");
		return 0;
	}
	info->notes_per_thread = per_thread;
	elf_header_fill(ehdr, phnum, view);

	struct coredump_waiter dumper_only = {me, nullptr};
	const struct coredump_waiter *w = mm->core_state ? &mm->core_state->dumper : &dumper_only;
	for (; w; w = w->next) {
		if (!w->task)
			continue;
		struct core_thread_info *ti = (struct core_thread_info *)kzalloc(sizeof(*ti) + per_thread * sizeof(struct core_note),
							       GFP_KERNEL);
		if (!ti)
			return 0;
		ti->task = w->task;
		if (w->task == me || !info->threads) {
			ti->next = info->threads;
			info->threads = ti;
		} else {
			ti->next = info->threads->next;
			info->threads->next = ti;
		}
	}
	for (struct core_thread_info *ti = info->threads; ti; ti = ti->next)
		if (!thread_notes_fill(ti, view, per_thread, signr))
			return 0;

	// Unreadable arguments leave the record zeroed.
	(void)psinfo_fill(psinfo, me->thread_group_leader, mm);
	unsigned pairs = 0;
	while (pairs < ARRAY_SIZE(mm->auxv_copy) / 2) {
		pairs++;
		if (!mm->auxv_copy[2 * pairs - 2] && !mm->auxv_copy[2 * pairs - 1])
			break;
	}
	info->auxv_note = {"CORE", 6, pairs * 8, mm->auxv_copy};

	info->size = note_size(&info->procinfo_note) + note_size(&info->auxv_note);
	for (struct core_thread_info *ti = info->threads; ti; ti = ti->next)
		for (unsigned i = 0; i < per_thread; i++)
			if (ti->notes[i].data)
				info->size += note_size(&ti->notes[i]);
	return 1;
}

int elf_core_dump_plain(long signr, struct trap_frame *regs, struct file *file, unsigned long limit)
{
	struct mm_struct *mm = current->addr_space;
	struct core_dump_run *run = (struct core_dump_run *)kzalloc(sizeof(*run), GFP_KERNEL);
	if (!run)
		return 0;
	void *zero_page = nullptr;
	int ret = 0;
	if (!elf_core_notes_fill(run->ehdr, (unsigned)mm->map_count + 1, &run->info, signr, regs))
		goto out;
	zero_page = kzalloc(CORE_PAGE, GFP_KERNEL);
	if (!zero_page)
		goto out;
	{
		current->process_flags |= PF_DUMPCORE;
		struct core_sink s = {file, nullptr, zero_page, 0};
		elf_core_body(&s, run->ehdr, &run->info, limit);
	}
	ret = 1;
out:
	kfree(zero_page);
	notes_free(&run->info);
	kfree(run);
	return ret;
}

int elf_core_dump_gzip(long signr, struct trap_frame *regs, struct file *file, unsigned long limit)
{
	struct mm_struct *mm = current->addr_space;
	struct core_gz_stream gz;
	if (core_gz_open(&gz, gz_file_sink, file))
		return 0;
	struct core_dump_run *run = (struct core_dump_run *)kzalloc(sizeof(*run), GFP_KERNEL);
	int ret = 0;
	if (!run)
		goto out;
	if (!elf_core_notes_fill(run->ehdr, (unsigned)mm->map_count + 1, &run->info, signr, regs))
		goto out;
	{
		current->process_flags |= PF_DUMPCORE;
		struct core_sink s = {file, &gz, gz.zeros, 0};
		if (10 <= limit && core_gz_header(&gz))
			elf_core_body(&s, run->ehdr, &run->info, limit);
		core_gz_finish(&gz);
	}
	ret = 1;
out:
	if (run) {
		notes_free(&run->info);
		kfree(run);
	}
	core_gz_close(&gz);
	return ret;
}

int elf_core_dump_select(long signr, struct trap_frame *regs, struct file *file, unsigned long limit)
{
	if (core_dump_gzip)
		return elf_core_dump_gzip(signr, regs, file, limit);
	return elf_core_dump_plain(signr, regs, file, limit);
}

}
