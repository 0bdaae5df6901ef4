// mm/oom_internal.h: what the out-of-memory killer's files share.
#pragma once
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/mm_types.h>

static inline s32 task_oom_adj(struct task_struct *t) { return t->group_signals ? t->group_signals->oom_adj : 0; }
static inline unsigned long mm_rss(struct mm_struct *mm) { return mm->file_rss + mm->anon_rss; }
