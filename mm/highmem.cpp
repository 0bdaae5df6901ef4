// Persistent mappings of high-memory pages in the 512-slot window at
// 0xffc00000, the page-address hash that says where a high page is mapped,
// and the wrappers that map low pages at their direct address. Slot states
// are atomic counts, not a global lock: 0 free and unmapped, 1 free but
// still mapped (flush due before reuse), 2 + n in use n + 1 times.
#include <orvane/highmem.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/page-flags.h>
#include <orvane/mmzone.h>
#include <orvane/atomic.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include "page_address.h"
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/thread_info.h>
#include <orvane/sched.h>

#include <orvane/hardirq.h>

namespace {

// Maps a high page by reusing the slot it already has, if the hash still lists one, and otherwise
// by claiming a free slot and writing its page-table entry. Unmapping only lowers the slot's
// count. The entry stays until a later search claims the slot, so mapping the same page again soon
// costs no flush. The slot count settles races between pinning and claiming, while the hash
// bucket's lock settles which task maps a page first. page_address_table_init has to run before
// the first high mapping, since a zeroed count reads as claimed.
constexpr unsigned SLOTS = LAST_PKMAP;
constexpr unsigned SLOT_MASK = LAST_PKMAP - 1;
// Limit on the sum in kmap_users: a charge of 2 is admitted at 495 (495 + 2 = 497) and waits at
// 496.
constexpr int USERS_LIMIT = 497;
constexpr unsigned FLUSH_BATCH = 32;
// Set in process_flags while the task has paid for two mappings and used one.
constexpr u32 TASK_KMAP_HELD = 0x20;
static_assert((SLOTS & SLOT_MASK) == 0);

// Shared by tasks waiting for a slot and tasks waiting for a charge, so wakers wake all of them
// and each rechecks its own condition.
waitqueue_head kmap_wait;

inline unsigned long slot_addr(unsigned s) { return PKMAP_BASE + (unsigned long)s * PAGE_SIZE; }
// Rounds down, so any address inside the page finds the slot: with 4096-byte pages, 0xffc03abc
// gives slot 3.
inline unsigned slot_of(unsigned long a) { return (unsigned)((a - PKMAP_BASE) >> PAGE_SHIFT); }

inline s32 preempt_count_now() { return *preempt_count_ptr(); }
inline bool in_interrupt_ctx() { return preempt_count_now() & IN_INTERRUPT_MASK; }
inline bool in_hardirq_ctx() { return preempt_count_now() & HARDIRQ_MASK; }

} // namespace

extern "C" {
struct kmap_slot kmap_slots[SLOTS];
// kmap_hand is where the round-robin search stands, and kmap_free is only a hint of how many slots
// have count 1.
atomic_t kmap_hand, kmap_free, kmap_users;
}

namespace {

inline u32 *task_flags(struct task_struct *t) { return &t->process_flags; }

inline bool page_is_high(const struct page *page) { return is_highmem_idx(page_zonenum(page)); }

void *lowmem_page_address(const struct page *page) { return lowmem_virt((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT); }

// Enters slot s in the hash for page, or removes it when virt is null. The caller must have
// claimed the slot (count 0). False means the page already has an address, or there was nothing to
// remove.
bool page_address_set(struct page *page, void *virt, unsigned s)
{
	BUG_ON(!page_is_high(page) || atomic_read(&kmap_slots[s].count) != 0 || s >= SLOTS);
	page_address_slot *pas = page_address_bucket(page);
	page_address_map *pam = &page_address_maps[s];
	spin_irqsave_guard g(&pas->lock);
	if (virt) {
		BUG_ON(!list_empty(&pam->list));
		page_address_map *e;
		list_for_each_entry(e, &pas->lh, list) {
			if (e->page == page && e->virt)
				return false;
		}
		pam->page = page;
		pam->virt = virt;
		list_add_tail(&pam->list, &pas->lh);
		return true;
	}
	if (list_empty(&pam->list))
		return false;
	list_del_init(&pam->list);
	pam->page = nullptr;
	pam->virt = nullptr;
	return true;
}

// Claims slot s if it is free: -1 in use, 0 claimed with no mapping left,
// 1 claimed with a stale mapping removed (a flush is due).
int kmap_slot_try_free(unsigned s)
{
	if (atomic_cmpxchg(&kmap_slots[s].count, 1, 0) != 1)
		return -1;
	atomic_dec(&kmap_free);
	pte_t *ptep = &pkmap_page_table[s];
	// An empty entry has no translation to go stale, so the claimer needs no flush.
	if (!(u32)*ptep)
		return 0;
	// Slots marked no_address were never put in the hash.
	if (!kmap_slots[s].no_address) {
		struct page *page = pfn_to_page((unsigned long)pte_pfn(*ptep));
		BUG_ON(page_address(page) != (void *)slot_addr(s));
		BUG_ON(!page_address_set(page, nullptr, s));
	}
	*ptep &= ~(pte_t)0xffffffffu;
	return 1;
}

void kmap_slot_release(unsigned s)
{
	int c = atomic_dec_return(&kmap_slots[s].count);
	// Zero here would mean an unmap of a slot nobody was using.
	BUG_ON(c == 0);
	if (c == 1) {
		atomic_inc(&kmap_free);
		wake_up_all(&kmap_wait);
	}
}

void kmap_slot_give_back(unsigned s)
{
	BUG_ON(atomic_read(&kmap_slots[s].count) != 0);
	// Goes through count 2 so that the ordinary release raises kmap_free and wakes waiters.
	atomic_set(&kmap_slots[s].count, 2);
	kmap_slot_release(s);
}

unsigned kmap_slot_get_free()
{
	for (;;) {
		for (unsigned i = 0; i < SLOTS; i++) {
			unsigned s = (unsigned)atomic_inc_return(&kmap_hand) & SLOT_MASK;
			int r = kmap_slot_try_free(s);
			if (r == 0)
				return s;
			if (r == 1) {
				unsigned batch[FLUSH_BATCH];
				unsigned n = 0;
				// One flush serves up to 33 slots: s and 32 more stale ones. The stale ones stay
				// at count 0 until the flush is done, or another task could reuse an address whose
				// old translation is still live.
				for (unsigned j = 1; j < SLOTS && n < FLUSH_BATCH; j++) {
					unsigned t = (s + j) & SLOT_MASK;
					int rt = kmap_slot_try_free(t);
					if (rt == 1)
						batch[n++] = t;
					else if (rt == 0)
						kmap_slot_give_back(t);
				}
				flush_tlb_kernel_range(PKMAP_BASE, PKMAP_END);
				for (unsigned k = 0; k < n; k++)
					kmap_slot_give_back(batch[k]);
				return s;
			}
		}
		// The hint overcounted. It never goes below 0: a negative hint
		// would count as "non-zero" and the waiter would spin.
		atomic_add_unless(&kmap_free, -1, 0);
		// Interrupt context cannot sleep, so it searches again.
		if (in_interrupt_ctx())
			continue;
		while (atomic_read(&kmap_free) <= 0) {
			DEFINE_WAIT(w);
			prepare_to_wait(&kmap_wait, &w, TASK_UNINTERRUPTIBLE);
			// Tested again after queueing, so a release in between is not slept through.
			if (atomic_read(&kmap_free) <= 0)
				schedule();
			finish_wait(&kmap_wait, &w);
		}
	}
}

void *kmap_slot_insert(unsigned long pfn, u32 prot)
{
	unsigned s = kmap_slot_get_free();
	BUG_ON(atomic_read(&kmap_slots[s].count) != 0);
	void *virt = (void *)slot_addr(s);
	pkmap_page_table[s] = pfn_pte(pfn, prot);
	// Kept out of the hash, where an ordinary kmap of the page would find this mapping with its
	// different protection.
	if (prot != kmap_prot || pfn >= max_mapnr) {
		kmap_slots[s].no_address = 1;
		atomic_set(&kmap_slots[s].count, 2);
		return virt;
	}
	kmap_slots[s].no_address = 0;
	// The entry is written first because the hash makes the address visible. A task that finds it
	// now retries in kmap_pin_existing until the count leaves 0.
	if (!page_address_set(pfn_to_page(pfn), virt, s)) {
		// Another task mapped the page first; nobody used this entry.
		pkmap_page_table[s] &= ~(pte_t)0xffffffffu;
		atomic_set(&kmap_slots[s].count, 2);
		kmap_slot_release(s);
		return nullptr;
	}
	atomic_set(&kmap_slots[s].count, 2);
	return virt;
}

void *kmap_pin_existing(struct page *page)
{
	for (;;) {
		void *a = page_address(page);
		if (!a)
			return nullptr;
		unsigned s = slot_of((unsigned long)a);
		// May take a slot from 1 to 2 without lowering kmap_free, which is how that hint comes to
		// overcount.
		if (!atomic_inc_not_zero(&kmap_slots[s].count))
			continue;
		// The slot may have passed to another page between lookup and pin. Once pinned it cannot
		// be claimed, so this second lookup is decisive.
		if (page_address(page) == a)
			return a;
		kmap_slot_release(s);
	}
}

// The first mapping pays 2 and the second nothing, so a task never waits here for its second while
// holding its first. Map, map, unmap, unmap moves its share 2, 2, 1, 0; map, unmap moves it 2, 0.
void kmap_user_charge()
{
	if (in_interrupt_ctx())
		return;
	u32 *flags = task_flags(get_current());
	if (*flags & TASK_KMAP_HELD) {
		*flags &= ~TASK_KMAP_HELD;
		return;
	}
	*flags |= TASK_KMAP_HELD;
	for (;;) {
		while (atomic_read(&kmap_users) + 2 > USERS_LIMIT) {
			DEFINE_WAIT(w);
			prepare_to_wait(&kmap_wait, &w, TASK_UNINTERRUPTIBLE);
			if (atomic_read(&kmap_users) + 2 > USERS_LIMIT)
				schedule();
			finish_wait(&kmap_wait, &w);
		}
		// Several tasks can pass the test above together; the sum after adding decides, and a
		// loser takes its 2 back.
		if (atomic_add_return(2, &kmap_users) <= USERS_LIMIT)
			return;
		atomic_sub(2, &kmap_users);
	}
}

void kmap_user_release()
{
	if (!in_hardirq_ctx()) {
		u32 *flags = task_flags(get_current());
		if (*flags & TASK_KMAP_HELD) {
			*flags &= ~TASK_KMAP_HELD;
			atomic_sub(2, &kmap_users);
		} else {
			atomic_sub(1, &kmap_users);
		}
	}
	wake_up_all(&kmap_wait);
}

void *kmap_high_map(struct page *page)
{
	for (;;) {
		void *a = kmap_pin_existing(page);
		if (a)
			return a;
		// Null means another task entered the page first, so the next round pins that mapping.
		a = kmap_slot_insert(page_to_pfn(page), kmap_prot);
		if (a)
			return a;
	}
}

} // namespace

extern "C" void page_address_table_init(void)
{
	for (unsigned s = 0; s < SLOTS; s++) {
		atomic_set(&kmap_slots[s].count, 1);
		kmap_slots[s].no_address = 0;
	}
	atomic_set(&kmap_hand, 0);
	atomic_set(&kmap_free, (int)SLOTS);
	atomic_set(&kmap_users, 0);
	__init_waitqueue_head(&kmap_wait, nullptr);
	page_address_hash_init();
}


extern "C" void *kmap_high(struct page *page)
{
	kmap_user_charge();
	return kmap_high_map(page);
}
EXPORT_SYMBOL(kmap_high);

// Takes no user charge, so it pairs with kmap_high_put, which returns none.
extern "C" void *kmap_high_get(struct page *page) { return kmap_high_map(page); }
EXPORT_SYMBOL(kmap_high_get);

extern "C" void kmap_high_put(struct page *page)
{
	void *a = page_address(page);
	BUG_ON(!a);
	kmap_slot_release(slot_of((unsigned long)a));
}
EXPORT_SYMBOL(kmap_high_put);

extern "C" void kunmap_high(struct page *page)
{
	void *a = page_address(page);
	BUG_ON(!a);
	kmap_slot_release(slot_of((unsigned long)a));
	kmap_user_release();
}
EXPORT_SYMBOL(kunmap_high);

extern "C" void *kmap_pfn_prot(unsigned long pfn, u32 prot)
{
	if (prot == kmap_prot && pfn < max_mapnr && page_is_high(pfn_to_page(pfn)))
		return kmap_high(pfn_to_page(pfn));
	kmap_user_charge();
	void *a = kmap_slot_insert(pfn, prot);
	BUG_ON(!a);
	return a;
}
EXPORT_SYMBOL(kmap_pfn_prot);

extern "C" void kunmap_address(const void *addr)
{
	unsigned long a = (unsigned long)addr;
	if (a < PKMAP_BASE || a >= PKMAP_END)
		return;
	kmap_slot_release(slot_of(a));
}
EXPORT_SYMBOL(kunmap_address);

extern "C" void kmap_flush_stale(void) { WARN_ON_ONCE(1); }
EXPORT_SYMBOL(kmap_flush_stale);

extern "C" unsigned long highmem_free_pages(void)
{
	unsigned long n = (unsigned long)zone_page_state(&contig_page_data.node_zones[ZONE_HIGHMEM], NR_FREE_PAGES);
	// The movable zone counts only when its pages come from high memory.
	if (movable_zone == ZONE_HIGHMEM)
		n += (unsigned long)zone_page_state(&contig_page_data.node_zones[ZONE_MOVABLE], NR_FREE_PAGES);
	return n;
}
EXPORT_SYMBOL(highmem_free_pages);

// While the task's count is raised the fault handler takes the
// exception-table fix-up instead of sleeping. Preemption stays off too: the
// atomic mappings use this processor's windows.
extern "C" void pagefault_disable(void)
{
	current->transient.pagefault_disabled++;
	(*preempt_count_ptr())++;
	// Keeps the compiler from moving the guarded accesses ahead of the raised counts.
	barrier();
}
EXPORT_SYMBOL(pagefault_disable);

extern "C" void pagefault_enable(void)
{
	barrier();
	(*preempt_count_ptr())--;
	current->transient.pagefault_disabled--;
}
EXPORT_SYMBOL(pagefault_enable);

// The generic layer: low pages are always mapped at their direct address.
extern "C" void *kmap(struct page *page)
{
	if (!page_is_high(page))
		return lowmem_page_address(page);
	return kmap_high(page);
}
EXPORT_SYMBOL(kmap);

extern "C" void kunmap(struct page *page)
{
	// Checked before the page's kind, so a misplaced call is caught for low pages too.
	BUG_ON(in_interrupt_ctx());
	if (page_is_high(page))
		kunmap_high(page);
}
EXPORT_SYMBOL(kunmap);

extern "C" void *kmap_atomic(struct page *page, int type) { return kmap_atomic_prot(page, type, kmap_prot); }
EXPORT_SYMBOL(kmap_atomic);
