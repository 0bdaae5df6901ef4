// The system page on the board: its layout after start-up, the task slots
// taken and given back in order with the 128th caller refused, and the
// exiting-bays bits.
#include <orvane/syspage.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <asm/time.h>

static u32 be32_at(unsigned off)
{
	const u8 *p = syspage + off;
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static int syspage_slots(void)
{
	if (!syspage)
		return -ENOMEM;
	bool zeros = true;
	for (unsigned off = 20; off < 4096; off++)
		if (off != SYSPAGE_OFF_TICKS && syspage[off] && (off < 36 || off >= SYSPAGE_OFF_TZ))
			zeros = false;
	struct task_struct *t = get_current();
	int first = start_export_task_ustime();
	u32 pid = be32_at(SYSPAGE_SLOT_PID(1));
	int again = start_export_task_ustime();
	stop_export_task_ustime(t);
	u32 cleared = be32_at(SYSPAGE_SLOT_PID(1));
	// Every other slot taken: the caller is refused once its own is too.
	for (int i = 2; i <= SYSPAGE_SLOTS; i++)
		syspage[SYSPAGE_SLOT_PID(i) + 3] = 1;
	int last = start_export_task_ustime();
	int full = -2;
	if (last == 1) {
		// As another task would ask: without a slot of its own.
		s16 own = t->transient.syspage_slot;
		t->transient.syspage_slot = 0;
		full = start_export_task_ustime();
		t->transient.syspage_slot = own;
		stop_export_task_ustime(t);
	}
	for (int i = 2; i <= SYSPAGE_SLOTS; i++)
		syspage[SYSPAGE_SLOT_PID(i) + 3] = 0;
	set_syspage_exiting_bays(0x82);
	u8 b1 = syspage[SYSPAGE_OFF_EXITING_BAYS];
	set_syspage_exiting_bays(2);
	u8 b2 = syspage[SYSPAGE_OFF_EXITING_BAYS];
	set_syspage_exiting_bays(255);
	u8 b3 = syspage[SYSPAGE_OFF_EXITING_BAYS];
	set_syspage_exiting_bays(3);
	printk(KERN_INFO "syspage_slots: magic %x, tb %s, zeros %s, slot %d again %d pid %s cleared %u, full %d, bays %u %u %u\n",
	       be32_at(SYSPAGE_OFF_MAGIC), be32_at(SYSPAGE_OFF_TB_FREQ) == (u32)tb_ticks_per_sec ? "ok" : "bad",
	       zeros ? "yes" : "no", first, again, pid == (u32)task_pid_nr(t) ? "ok" : "bad", cleared, full, b1, b2,
	       b3);
	return be32_at(SYSPAGE_OFF_MAGIC) == SYSPAGE_MAGIC && zeros && first == 1 && again == 1 &&
			       pid == (u32)task_pid_nr(t) && !cleared && full == -1 && b1 == 2 && !b2 && b3 == 3
		       ? 0
		       : -EINVAL;
}
KTEST_LATE(syspage_slots);
