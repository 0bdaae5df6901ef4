// The list of vm_struct areas, shared by vmalloc space and its /proc file.
#pragma once
#include <orvane/spinlock.h>
#include <orvane/vmalloc.h>

extern rwlock_t vmlist_lock;
extern struct vm_struct *vmlist;
