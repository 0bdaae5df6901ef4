// Shared between the generation and the delivery halves of the signal code.
#pragma once
#include <orvane/types.h>
#include <orvane/signal.h>
#include <orvane/string.h>
#include <orvane/list.h>
#include <orvane/sched.h>
#include <orvane/utrace.h>

// The event bits of utrace engines that the signal code consults.
#define UTRACE_EVENT_SIGNAL_ANY 0x1800u

extern "C" {
struct sigqueue;
struct task_struct;
struct kmem_cache;

extern struct kmem_cache *sigqueue_cachep;

// An entry leaves its queue: freed, or kept as the dequeuer's spare.
void sigqueue_free_entry(struct sigqueue *q);
void sigqueue_free_dequeued(struct sigqueue *q);
void sigqueue_cache_release(struct task_struct *t);
// The real uid of a task's objective credentials (0 before it has any).
u32 sig_task_uid(const struct task_struct *t);
struct user_struct *task_real_user(struct task_struct *t);
// The blocked set replaced, the kernel-only signals left out.
void sig_blocked_set(struct task_struct *t, const struct sigset_words *s);
}

#define for_each_other_thread(t, p) for (struct task_struct *t = next_thread(p); t != (p); t = next_thread(t))


static inline void sigset_strip_kernel_only(struct sigset_words *s) { s->sig[0] &= ~SIG_KERNEL_ONLY_MASK; }

static inline bool info_is_marker(const struct siginfo *info) { return (unsigned long)info <= 2; }

// Information made by the kernel, or by a user for a kernel purpose.
static inline bool si_from_kernel(const struct siginfo *info)
{
	return info == SIG_INFO_PRIVATE || info == SIG_INFO_FORCED || (!info_is_marker(info) && info->si_code > 0);
}

// A record copied whole when user space made it, by its class otherwise.
static inline void siginfo_copy_fields(struct siginfo *to, const struct siginfo *from)
{
	if (from->si_code < 0) {
		*to = *from;
		return;
	}
	memset(to, 0, sizeof(*to));
	to->si_signo = from->si_signo;
	to->si_errno = from->si_errno;
	to->si_code = from->si_code;
	switch ((u32)from->si_code & SI_CLASS_MASK) {
	case SI_CLASS_TIMER:
		to->fields.timer = from->fields.timer;
		break;
	case SI_CLASS_POLL:
		to->fields.poll = from->fields.poll;
		break;
	case SI_CLASS_FAULT:
		to->fields.fault = from->fields.fault;
		break;
	case SI_CLASS_CHLD:
		to->fields.child = from->fields.child;
		break;
	case SI_CLASS_RT:
	case SI_CLASS_MESGQ:
		to->fields.rt = from->fields.rt;
		break;
	default:
		to->fields.kill = from->fields.kill;
		break;
	}
}
