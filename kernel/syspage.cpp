// The system page: created once at start-up, mapped read-only into every
// program a thread-group leader executes, and never freed. Slot owners are
// serialised by syspage_mutex; the tick writes the running task's times
// without it.
#include <orvane/syspage.h>
#include <orvane/errno.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/gfp.h>
#include <orvane/page-flags.h>
#include <orvane/rwsem.h>
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/byteorder.h>
#include <orvane/export.h>
#include <asm/time.h>

extern "C" {

// Hands out numbered time slots in a page of big-endian words and edits its exiting-bays bits.
// syspage_init must run first, since it sets up both mutexes and the page; the mapping, slot and
// bay functions test syspage and back out if the allocation failed. A slot is free when its
// process ID word is zero, and the owner keeps the slot number in transient.syspage_slot, so the
// two must change together.
struct page *syspage_pages[1];
struct mutex syspage_mutex;
struct mutex syspage_exiting_bays_mutex;
}

namespace {

// memcpy lets the offset have any alignment.
void put_be32(u32 off, u32 v)
{
	u32 be = cpu_to_be32(v);
	memcpy(syspage + off, &be, 4);
}

u32 get_be32(u32 off)
{
	u32 be;
	memcpy(&be, syspage + off, 4);
	return be32_to_cpu(be);
}

} // namespace

extern "C" void syspage_init(void)
{
	mutex_init(&syspage_mutex, "&syspage_mutex");
	mutex_init(&syspage_exiting_bays_mutex, "&syspage_exiting_bays_mutex");
	struct page *page = alloc_page(GFP_KERNEL);
	if (!page) {
		printk("<3>syspage init failed\n");
		return;
	}
	syspage = (u8 *)page_address(page);
	memset(syspage, 0, PAGE_SIZE);
	put_be32(SYSPAGE_OFF_MAGIC, SYSPAGE_MAGIC);
	SetPageReserved(page);
	// This reference comes on top of the allocation's own, and nothing here drops either.
	get_page(page);
	syspage_pages[0] = page;
	put_be32(SYSPAGE_OFF_TB_FREQ, (u32)tb_ticks_per_sec);
}

extern "C" void syspage_late_stub(void) {}

extern "C" void syspage_install_mapping(struct task_struct *tsk)
{
	struct mm_struct *mm = tsk->addr_space;
	if (!syspage || !mm)
		return;
	anon_down_write(&mm->mmap_sem);
	(void)special_pages_map(mm, SYSPAGE_UADDR, PAGE_SIZE, SYSPAGE_AREA_FLAGS, syspage_pages);
	anon_up_write(&mm->mmap_sem);
}

extern "C" int start_export_task_ustime(void)
{
	struct task_struct *t = current;
	// Valid slots start at 1, so 0 can mean none. A repeated call gets the slot already held
	// instead of using up a second one.
	if (t->transient.syspage_slot >= 1 && t->transient.syspage_slot <= SYSPAGE_SLOTS) {
		printk("<6>Process %d, %s: duplicate task ustime index %d\n", task_pid_nr(t), t->comm,
		       t->transient.syspage_slot);
		return t->transient.syspage_slot;
	}
	if (!syspage)
		return -1;
	int err = mutex_lock_interruptible(&syspage_mutex);
	if (err) {
		printk("<3>Process %d, %s: couldn't lock syspage mutex %s, ret %d\n", task_pid_nr(t), t->comm,
		       "start_export_task_ustime", err);
		// A held slot returned earlier, so this value lies outside 1 to SYSPAGE_SLOTS.
		return t->transient.syspage_slot;
	}
	for (int i = 1; i <= SYSPAGE_SLOTS; i++) {
		if (get_be32(SYSPAGE_SLOT_PID(i)))
			continue;
		put_be32(SYSPAGE_SLOT_PID(i), (u32)task_pid_nr(t));
		put_be32(SYSPAGE_SLOT_UTIME(i), (u32)t->acct.utime);
		put_be32(SYSPAGE_SLOT_STIME(i), (u32)t->acct.stime);
		// Stored once the slot is filled in, so task_syspage_times does not report a slot that is
		// still being set up.
		t->transient.syspage_slot = (s16)i;
		mutex_unlock(&syspage_mutex);
		return i;
	}
	printk("<3>Process %d, %s: export task ustime failed\n", task_pid_nr(t), t->comm);
	mutex_unlock(&syspage_mutex);
	return -1;
}

extern "C" void stop_export_task_ustime(struct task_struct *tsk)
{
	int i = tsk->transient.syspage_slot;
	if (i < 1 || i > SYSPAGE_SLOTS || !syspage)
		return;
	// Not interruptible, unlike the claim: a pending signal must not leave the slot taken.
	mutex_lock(&syspage_mutex);
	tsk->transient.syspage_slot = 0;
	// The process ID goes last: a reader that sees it sees a slot in use.
	put_be32(SYSPAGE_SLOT_UTIME(i), 0);
	put_be32(SYSPAGE_SLOT_STIME(i), 0);
	put_be32(SYSPAGE_SLOT_PID(i), 0);
	mutex_unlock(&syspage_mutex);
}

// Bit 7 of value chooses between setting and clearing, and bits 0 and 1 say which bits to change.
// For example, 0x81 sets bit 0 and 0x02 clears bit 1; the other bits of the byte keep their state.
extern "C" int set_syspage_exiting_bays(u32 value)
{
	if (!syspage)
		return -ENODEV;
	struct task_struct *t = current;
	// The byte is read, changed and written back, so two callers at once could lose one update.
	int err = mutex_lock_interruptible(&syspage_exiting_bays_mutex);
	if (err) {
		printk("<3>Process %d, %s: couldn't lock syspage mutex %s, ret %d\n", task_pid_nr(t), t->comm,
		       "set_syspage_exiting_bays", err);
		return err;
	}
	if (value & 0x80u)
		syspage[SYSPAGE_OFF_EXITING_BAYS] |= (u8)(value & 3u);
	else
		syspage[SYSPAGE_OFF_EXITING_BAYS] &= (u8)~(value & 3u);
	mutex_unlock(&syspage_exiting_bays_mutex);
	return 0;
}
EXPORT_SYMBOL(set_syspage_exiting_bays);

