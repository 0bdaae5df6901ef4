// drivers/char/tty_io_refs.cpp: what the rest of the kernel asks of the
// terminals: the driver list, a line's device number, the caller's
// controlling terminal and its group, and the hang-up of one's own. Apart
// from the core so that asking needs none of the terminal code behind it.
#include <orvane/tty.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/spinlock.h>
#include "tty_io_internal.h"

extern "C" {

LIST_HEAD(tty_drivers);
DEFINE_MUTEX(tty_mutex);
EXPORT_SYMBOL(tty_mutex);

u32 tty_devnum(struct tty *tty)
{
	return MKDEV(tty->driver->major, tty->driver->minor_start) + (u32)tty->index;
}
EXPORT_SYMBOL(tty_devnum);

struct tty *get_current_tty(void)
{
	struct sighand_cache *sh = current->handlers;
	unsigned long flags;
	spin_lock_irqsave(&sh->siglock, flags);
	struct tty *tty = tty_kref_get(current->group_signals->controlling_tty);
	spin_unlock_irqrestore(&sh->siglock, flags);
	return tty;
}
EXPORT_SYMBOL(get_current_tty);

struct pid *tty_get_pgrp(struct tty *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->ctrl_lock, flags);
	struct pid *pgrp = get_pid(tty->pgrp);
	spin_unlock_irqrestore(&tty->ctrl_lock, flags);
	return pgrp;
}
EXPORT_SYMBOL(tty_get_pgrp);

void tty_hangup_own_ctty(void)
{
	struct tty *tty = get_current_tty();
	if (!tty)
		return;
	tty_vhangup(tty);
	tty_kref_put(tty);
}

}
