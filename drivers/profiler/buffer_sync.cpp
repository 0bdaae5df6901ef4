// Synchronisation: moves the sample ring's records into the event buffer,
// turning user addresses into (file cookie, offset) pairs while the task's
// mappings are still there to look at, and keeps freed tasks until no
// record can still name them.
#include "profiler_internal.h"
#include <orvane/profile.h>
#include <orvane/notifier.h>
#include <orvane/module.h>
#include <orvane/sched.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/fork.h>
#include <orvane/fs.h>
#include <orvane/dcookies.h>
#include <orvane/cpumask.h>
#include <orvane/list.h>
#include <orvane/rwsem.h>
#include <orvane/errno.h>
#include <asm/page.h>

extern "C" {

unsigned long last_cookie = INVALID_COOKIE;
unsigned long marked_cpus;
static LIST_HEAD(dying_tasks);
static LIST_HEAD(dead_tasks);
static DEFINE_SPINLOCK(task_mortuary);

static void add_event_entry(unsigned long value) { event_buffer_add(value); }

// The scheduler would free the task now; keep it until two passes have
// synchronised every sample that may name it.
// A freed task is off the task list: its list link is ours to reuse.
static int task_free_notify(struct notifier *, unsigned long, void *data) NO_THREAD_SAFETY_ANALYSIS
{
	auto *task = (struct task_struct *)data;
	spin_irqsave_guard guard(&task_mortuary);
	list_add(&task->all_tasks_link, &dying_tasks);
	return NOTIFY_OK;
}

static int task_exit_notify(struct notifier *, unsigned long, void *)
{
	// Its samples are still resolvable while its mappings exist.
	buffer_sync_cpu(0);
	return 0;
}

static int munmap_notify(struct notifier *, unsigned long, void *data)
{
	unsigned long addr = (unsigned long)data;
	struct mm_struct *mm = current->addr_space;
	if (!mm)
		return 0;
	anon_down_read(&mm->mmap_sem);
	struct vm_area_struct *vma = find_vma(mm, addr);
	bool exec_file = vma && vma->vm_file && (vma->vm_flags & AREA_EXEC);
	anon_up_read(&mm->mmap_sem);
	if (exec_file)
		buffer_sync_cpu(0);
	return 0;
}

static int module_load_notify(struct notifier *, unsigned long val, void *)
{
	if (val != MODULE_EVENT_COMING)
		return 0;
	mutex_guard guard(&buffer_mutex);
	add_event_entry(ESCAPE_CODE);
	add_event_entry(MODULE_LOADED_CODE);
	return 0;
}

static struct notifier task_free_nb = {.notifier_call = task_free_notify};
static struct notifier task_exit_nb = {.notifier_call = task_exit_notify};
static struct notifier munmap_nb = {.notifier_call = munmap_notify};
static struct notifier module_load_nb = {.notifier_call = module_load_notify};

// One mortuary pass: free the dead, the dying become dead.
static void process_task_mortuary(void) NO_THREAD_SAFETY_ANALYSIS
{
	LIST_HEAD(local);
	{
		spin_irqsave_guard guard(&task_mortuary);
		list_splice_init(&dead_tasks, &local);
		list_splice_init(&dying_tasks, &dead_tasks);
	}
	while (!list_empty(&local)) {
		struct task_struct *task = list_first_entry(&local, struct task_struct, all_tasks_link);
		list_del(&task->all_tasks_link);
		free_task(task);
	}
}

int sync_start(void)
{
	marked_cpus = 0;
	int err = task_handoff_register(&task_free_nb);
	if (err)
		return err;
	err = profile_event_register(PROFILE_TASK_EXIT, &task_exit_nb);
	if (err)
		goto out1;
	err = profile_event_register(PROFILE_MUNMAP, &munmap_nb);
	if (err)
		goto out2;
	err = register_module_notifier(&module_load_nb);
	if (err)
		goto out3;
	start_cpu_work();
	return 0;
out3:
	profile_event_unregister(PROFILE_MUNMAP, &munmap_nb);
out2:
	profile_event_unregister(PROFILE_TASK_EXIT, &task_exit_nb);
out1:
	task_handoff_unregister(&task_free_nb);
	return err;
}

void sync_stop(void)
{
	end_cpu_work();
	unregister_module_notifier(&module_load_nb);
	profile_event_unregister(PROFILE_MUNMAP, &munmap_nb);
	profile_event_unregister(PROFILE_TASK_EXIT, &task_exit_nb);
	task_handoff_unregister(&task_free_nb);
	flush_cpu_work();
	// No sample is left to name a task: the dying and the dead both go.
	process_task_mortuary();
	process_task_mortuary();
}

static unsigned long path_cookie(struct path *path)
{
	unsigned long cookie;
	// Without a cookie the file cannot be named: count it as unmapped.
	if (get_dcookie(path, &cookie))
		return INVALID_COOKIE;
	return cookie;
}

// The cookie of the executable image, 0 when there is none.
static unsigned long get_exec_dcookie(struct mm_struct *mm)
{
	if (!mm)
		return 0;
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (!vma->vm_file || !(vma->vm_flags & AREA_EXECUTABLE))
			continue;
		unsigned long cookie = path_cookie(&vma->vm_file->f_path);
		return cookie == INVALID_COOKIE ? 0 : cookie;
	}
	return 0;
}

unsigned long cookie_lookup(struct mm_struct *mm, unsigned long addr, unsigned long *offset)
{
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (addr < vma->vm_start || addr >= vma->vm_end)
			continue;
		if (vma->vm_file) {
			*offset = (vma->vm_pgoff << PAGE_SHIFT) + addr - vma->vm_start;
			return path_cookie(&vma->vm_file->f_path);
		}
		*offset = addr;
		return 0;
	}
	return INVALID_COOKIE;
}

static void add_cpu_switch(unsigned int cpu)
{
	add_event_entry(ESCAPE_CODE);
	add_event_entry(CPU_SWITCH_CODE);
	add_event_entry(cpu);
}

static void add_kernel_ctx_switch(unsigned int in_kernel)
{
	add_event_entry(ESCAPE_CODE);
	add_event_entry(in_kernel ? KERNEL_ENTER_SWITCH_CODE : KERNEL_EXIT_SWITCH_CODE);
}

static void add_user_ctx_switch(struct task_struct *task, unsigned long cookie)
{
	add_event_entry(ESCAPE_CODE);
	add_event_entry(CTX_SWITCH_CODE);
	add_event_entry((unsigned long)(u32)task_pid_nr(task));
	add_event_entry(cookie);
	add_event_entry(ESCAPE_CODE);
	add_event_entry(CTX_TGID_CODE);
	add_event_entry((unsigned long)(u32)task_tgid_nr(task));
}

static void add_cookie_switch(unsigned long cookie)
{
	add_event_entry(ESCAPE_CODE);
	add_event_entry(COOKIE_SWITCH_CODE);
	add_event_entry(cookie);
}

static void add_trace_begin(void)
{
	add_event_entry(ESCAPE_CODE);
	add_event_entry(TRACE_BEGIN_CODE);
}

static void switch_cookie(unsigned long cookie)
{
	if (cookie != last_cookie) {
		add_cookie_switch(cookie);
		last_cookie = cookie;
	}
}

// Data words after a code record: code, program counter, payload.
static void add_data(const u32 *words, unsigned long n, struct mm_struct *mm)
{
	if (n < 2)
		return;
	unsigned long code = words[0], pc = words[1], offset = pc;
	if (mm) {
		unsigned long cookie = cookie_lookup(mm, pc, &offset);
		if (cookie == 0 || cookie == INVALID_COOKIE)
			offset = pc;
		if (cookie == INVALID_COOKIE)
			atomic_inc(&profiler_stats.sample_lost_no_mapping);
		switch_cookie(cookie);
	}
	add_event_entry(ESCAPE_CODE);
	add_event_entry(code);
	add_event_entry(offset);
	for (unsigned long i = 2; i < n; i++)
		add_event_entry(words[i]);
}

static void add_sample_entry(unsigned long offset, unsigned long event)
{
	add_event_entry(offset);
	add_event_entry(event);
}

// 1 when the sample went into the event buffer.
static int add_sample(struct mm_struct *mm, const struct sample_record *s, int in_kernel)
{
	if (in_kernel) {
		add_sample_entry(s->pc, s->event);
		return 1;
	}
	if (!mm) {
		atomic_inc(&profiler_stats.sample_lost_no_mm);
		return 0;
	}
	unsigned long offset;
	unsigned long cookie = cookie_lookup(mm, s->pc, &offset);
	if (cookie == INVALID_COOKIE) {
		atomic_inc(&profiler_stats.sample_lost_no_mapping);
		return 0;
	}
	switch_cookie(cookie);
	add_sample_entry(offset, s->event);
	return 1;
}

// The pass holds the sampled task's mapping lock from its task switch to
// the next one, which the lock analysis cannot follow.
static void release_mm(struct mm_struct *mm) NO_THREAD_SAFETY_ANALYSIS
{
	if (!mm)
		return;
	anon_up_read(&mm->mmap_sem);
	mmput(mm);
}

// Returns holding the space's mapping lock for reading; release_mm drops it.
static struct mm_struct *take_tasks_mm(struct task_struct *task) NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = get_task_mm(task);
	if (mm)
		anon_down_read(&mm->mmap_sem);
	return mm;
}

static void mark_done(unsigned int cpu)
{
	marked_cpus |= 1UL << cpu;
	unsigned long online = cpu_online_mask->bits[0];
	if ((marked_cpus & online) != online)
		return;
	process_task_mortuary();
	marked_cpus = 0;
}

enum sync_state {
	sb_bt_ignore = -2,
	sb_buffer_start,
	sb_bt_start,
	sb_sample_start,
};

void buffer_sync_cpu(unsigned int cpu)
{
	mutex_guard guard(&buffer_mutex);
	if (!event_buffer || !profiler_sample_ring)
		return;
	struct mm_struct *mm = nullptr;
	unsigned long cookie = 0;
	int in_kernel = 1;
	sync_state state = sb_buffer_start;

	add_cpu_switch(cpu);
	last_cookie = INVALID_COOKIE;
	cpu_buffer_reset(&sample_cpu_state);

	// Only what is there now: samples logged meanwhile wait for the next pass.
	unsigned long available = cpu_buffer_entries();
	for (unsigned long i = 0; i < available; i++) {
		unsigned long n;
		struct sample_record *s = cpu_buffer_read_entry(&n);
		if (!s)
			break;
		if (s->pc == (u32)ESCAPE_CODE) {
			u32 flags = s->event;
			const u32 *data = s->data;
			if (flags & TRACE_BEGIN) {
				state = sb_bt_start;
				add_trace_begin();
			}
			if (flags & KERNEL_CTX_SWITCH) {
				in_kernel = (flags & IS_KERNEL) != 0;
				if (state == sb_buffer_start)
					state = sb_sample_start;
				add_kernel_ctx_switch((unsigned int)in_kernel);
			}
			if ((flags & USER_CTX_SWITCH) && n >= sizeof(void *) / sizeof(u32)) {
				unsigned long v = 0;
				for (unsigned long w = sizeof(void *) / sizeof(u32); w--;)
					v = (v << 16 << 16) | data[w];
				data += sizeof(void *) / sizeof(u32);
				n -= sizeof(void *) / sizeof(u32);
				auto *task = (struct task_struct *)v;
				struct mm_struct *oldmm = mm;
				release_mm(oldmm);
				mm = take_tasks_mm(task);
				if (mm != oldmm)
					cookie = get_exec_dcookie(mm);
				add_user_ctx_switch(task, cookie);
			}
			if (n)
				add_data(data, n, mm);
			continue;
		}
		if (state < sb_bt_start)
			continue;
		if (add_sample(mm, s, in_kernel))
			continue;
		// The chain of a sample that was dropped means nothing.
		if (state == sb_bt_start) {
			state = sb_bt_ignore;
			atomic_inc(&profiler_stats.bt_lost_no_mapping);
		}
	}
	release_mm(mm);
	mark_done(cpu);
}
}
