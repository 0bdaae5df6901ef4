// orvane:host-build
// The PID allocator: PIDs are handed out round robin from next_pid; when
// none is free one is taken from another address space, whose entries are
// invalidated first. The space loaded in the PID register is the running
// one (or the one a kernel thread borrows): its PID is never taken, so the
// miss handlers always tag with a PID that belongs to the space they walk.
#include "mmu_decl.h"
#include <orvane/export.h>
#include <asm/mmu_context.h>
#include <asm/tlbflush.h>
#include <asm/tail_branch.h>
#include <asm/page.h>
#include <orvane/bug.h>
#include <orvane/printk.h>

extern "C" {
DEFINE_SPINLOCK(mmu_context_lock);
u32 *pid_map;
u32 *pid_stale_map;
mm_context_t **pid_owner;
unsigned int first_pid, last_pid, next_pid, nr_free_pids;
mm_context_t init_mm_context = {MMU_NO_CONTEXT, 0};
}

mm_context_t *mmu_pid_loaded;

static bool pid_test(const u32 *map, unsigned id) { return map[id / 32] >> (id % 32) & 1; }
static void pid_set(u32 *map, unsigned id) { map[id / 32] |= 1u << (id % 32); }
static void pid_clear(u32 *map, unsigned id) { map[id / 32] &= ~(1u << (id % 32)); }

// Takes the PID at or after id from its owner, passing over the loaded
// space. The owner's translations go before the PID changes hands; it
// gets a new PID at its next switch, and until then the flushes have
// nothing of it to invalidate.
static unsigned steal_pid(unsigned id)
{
	for (unsigned tries = first_pid; tries <= last_pid; tries++) {
		mm_context_t *victim = pid_owner[id];
		// Every PID is in use, so every one has an owner.
		BUG_ON(!victim);
		if (!victim->active) {
			tlb_invalidate_pid(id);
			victim->id = MMU_NO_CONTEXT;
			pid_clear(pid_stale_map, id);
			return id;
		}
		id = id == last_pid ? first_pid : id + 1;
	}
	// Only one space is loaded at a time: another PID is always there.
	BUG();
}

// The register's space changes hands (as in switch_mmu_context_steps).
static __always_inline void pid_loaded_set(mm_context_t *next)
{
	if (mmu_pid_loaded)
		mmu_pid_loaded->active = 0;
	next->active = 1;
	mmu_pid_loaded = next;
}

// A space without a PID, or with a stale one: the maps under the lock.
extern "C" noinline void switch_mmu_context_locked(mm_context_t *next)
{
	spin_guard guard(&mmu_context_lock);
	unsigned id = next->id;
	if (id == MMU_NO_CONTEXT) {
		id = next_pid;
		if (id > last_pid)
			id = first_pid;
		if (nr_free_pids == 0) {
			id = steal_pid(id);
		} else {
			nr_free_pids--;
			while (pid_test(pid_map, id)) {
				id++;
				if (id > last_pid)
					id = first_pid;
			}
			pid_set(pid_map, id);
		}
		next_pid = id + 1;
		pid_owner[id] = next;
		next->id = id;
	}
	if (pid_test(pid_stale_map, id)) {
		tlb_invalidate_pid(id);
		pid_clear(pid_stale_map, id);
	}
	pid_loaded_set(next);
	mmu_set_pid(id);
}

// A leaf: the PID register's load and the locked case are branches.
extern "C" noinline void switch_mmu_context(mm_context_t *prev, mm_context_t *next)
{
	(void)prev;
	switch_mmu_context_steps(
		next, [](unsigned id) { tail_branch1(mmu_set_pid, (unsigned long)id); },
		[next] { tail_branch1(switch_mmu_context_locked, next); });
}
EXPORT_SYMBOL(switch_mmu_context);

extern "C" void mmu_context_oops_release(void)
	// releases the lock the task that oopsed held
	NO_THREAD_SAFETY_ANALYSIS
{
	if (spin_is_locked(&mmu_context_lock))
		spin_unlock(&mmu_context_lock);
}

// The space's translations went with its mappings (the teardown flushes
// its PID), so the PID is free for reuse as it stands.
extern "C" void mmu_context_release(mm_context_t *mm)
{
	BUG_ON(mm->active);
	if (mm->id == MMU_NO_CONTEXT)
		return;
	spin_guard guard(&mmu_context_lock);
	pid_clear(pid_map, mm->id);
	pid_owner[mm->id] = nullptr;
	mm->id = MMU_NO_CONTEXT;
	nr_free_pids++;
}

extern "C" void mmu_context_setup(void)
{
	init_mm_context.active = 1;
	mmu_pid_loaded = nullptr;
	if (mmu_has_feature(MMU_FTR_SMALL_PID_RANGE)) {
		first_pid = 0;
		last_pid = 15;
	} else {
		first_pid = 1;
		last_pid = 255;
	}
	size_t map_bytes = (last_pid / 32 + 1) * 4;
	size_t owner_bytes = (last_pid + 1) * sizeof(mm_context_t *);
	// Runs after the boot allocator took over: a table from the memory-block
	// map here would be freed to the page allocator under the stores below.
	pid_map = (u32 *)boot_table_zalloc(map_bytes, sizeof(u32));
	pid_stale_map = (u32 *)boot_table_zalloc(map_bytes, sizeof(u32));
	pid_owner = (mm_context_t **)boot_table_zalloc(owner_bytes, sizeof(void *));
	// A kilobyte at boot: nothing runs without it.
	BUG_ON(!pid_map || !pid_stale_map || !pid_owner);
	printk(KERN_INFO "MMU: Allocated %zu bytes of context maps for %d contexts\n",
	       2 * map_bytes + owner_bytes, (int)(last_pid - first_pid + 1));
	for (unsigned i = 0; i < first_pid; i++)
		pid_set(pid_map, i);
	next_pid = first_pid;
	nr_free_pids = last_pid - first_pid + 1;
}
