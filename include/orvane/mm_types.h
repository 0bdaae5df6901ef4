// include/orvane/mm_types.h: the page-frame record, one per 4 KB frame.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/list.h>
#include <orvane/rbtree.h>
#include <orvane/prio_tree.h>
#include <orvane/spinlock.h>
#include <orvane/rwsem.h>
#include <orvane/rcupdate.h>
#include <asm/mmu.h>

extern "C" {

struct address_space;
struct kmem_cache;

struct page {
	u32 flags;         // flag bits 0-22; zone index in bits 30-31
	atomic_t _count;   // references; 0 while free
	union {
		atomic_t _mapcount; // page-table mappings - 1; -1 when unmapped
		struct {            // first page of a slab
			u16 inuse;
			u16 objects;
		};
	};
	union {
		unsigned long private_; // order of a free block, migrate type on a per-CPU list
		struct kmem_cache *slab;
		struct page *first_page; // tail pages of a compound page
	};
	struct address_space *mapping;
	union {
		u32 index;
		void *freelist; // first free object of a slab
	};
	union {
		struct list_head lru;
		struct rcu_callback rcu_head; // a slab's pages while a grace period runs out
	};
};

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct page) == 32);
static_assert(__builtin_offsetof(struct page, mapping) == 16);
static_assert(__builtin_offsetof(struct page, lru) == 24);
#endif


struct file;
struct anon_vma;
struct core_state;
struct binfmt;
struct vm_area_struct;

// Area flags process creation looks at.
#define VM_SHARED 0x00000008u
#define VM_DENYWRITE 0x00000800u
#define VM_LOCKED 0x00002000u
#define VM_DONTCOPY 0x00020000u
#define VM_ACCOUNT 0x00100000u

struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
};

struct vm_area_struct {
	struct mm_struct *vm_mm;
	unsigned long vm_start;
	unsigned long vm_end;
	struct vm_area_struct *vm_next; // address order
	u32 vm_page_prot;
	u32 vm_flags;
	struct rbtree_node vm_rb;
	struct prio_search_node shared;
	struct anon_vma *anon_vma;
	const struct vm_operations_struct *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	void *vm_private_data;
};

// An address space as process creation and exit see it.
struct mm_struct {
	struct vm_area_struct *mmap;
	struct rbtree_root mm_rb;
	struct vm_area_struct *mmap_cache;
	void *pgd;
	atomic_t mm_user_count;
	atomic_t mm_refs;
	int map_count;
	struct anon_rwsem mmap_sem;
	spinlock_t page_table_lock;
	struct list_head mmlist;
	unsigned long file_rss;
	unsigned long anon_rss;
	unsigned long hiwater_rss;
	unsigned long hiwater_vm;
	unsigned long total_vm;
	unsigned long locked_vm;
	unsigned long nr_ptes;
	u32 def_flags;
	unsigned long free_area_cache;
	unsigned long cached_hole_size;
	struct list_head deferred_link;
	u32 token_priority;
	u32 last_interval;
	u32 dump_flags;
	struct core_state *core_state;
	spinlock_t ioctx_lock;
	struct list_head ioctx_list;
	struct file *exe_file;
	const struct binfmt *binfmt;
	unsigned long vdso_base;
	unsigned long brk;
	mm_context_t context;
};

}
