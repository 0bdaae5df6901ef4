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
struct coredump_state;
struct binfmt;
struct vm_area_struct;

// Area flags.
#define AREA_READ 0x00000001u
#define AREA_WRITE 0x00000002u
#define AREA_EXEC 0x00000004u
#define AREA_SHARED 0x00000008u
#define AREA_MAYREAD 0x00000010u
#define AREA_MAYWRITE 0x00000020u
#define AREA_MAYEXEC 0x00000040u
#define AREA_MAYSHARE 0x00000080u
#define AREA_GROWSDOWN 0x00000100u
#define AREA_PFNMAP 0x00000400u
#define AREA_DENYWRITE 0x00000800u
#define AREA_EXECUTABLE 0x00001000u
#define AREA_LOCKED 0x00002000u
#define AREA_IO 0x00004000u
#define AREA_SEQ_READ 0x00008000u
#define AREA_RAND_READ 0x00010000u
#define AREA_DONTCOPY 0x00020000u
#define AREA_DONTEXPAND 0x00040000u
#define AREA_RESERVED 0x00080000u
#define AREA_ACCOUNT 0x00100000u
#define AREA_NORESERVE 0x00200000u
#define AREA_HUGETLB 0x00400000u // never set here
#define AREA_NONLINEAR 0x00800000u
#define AREA_INSERTPAGE 0x02000000u
#define AREA_CAN_NONLINEAR 0x08000000u
#define AREA_MIXEDMAP 0x10000000u
#define AREA_PFN_AT_MMAP 0x40000000u
#define AREA_SPECIAL (AREA_IO | AREA_DONTEXPAND | AREA_RESERVED | AREA_PFNMAP)

// What a fault asks of an area's fault and page_mkwrite operations.
#define FREQ_WRITE 0x1u
#define FREQ_NONLINEAR 0x2u // offset taken from a file-offset entry
#define FREQ_MKWRITE 0x4u

struct fault_request {
	u32 flags;
	u32 pgoff;             // in pages, within the mapped object
	unsigned long address; // faulting user address, page-aligned
	struct page *page;     // set by the operation
};

// Fault results, of mm_fault_dispatch and of the operations.
#define FAULT_OOM 0x001u
#define FAULT_SIGBUS 0x002u
#define FAULT_MAJOR 0x004u  // read from backing store
#define FAULT_WRITE 0x008u  // a write fault was fully resolved
#define FAULT_NOPAGE 0x100u // the operation installed the entry itself
#define FAULT_LOCKED 0x200u // the returned page is locked
#define FAULT_ERROR 0x013u  // 0x10 is reserved and counts as an error

struct vm_area_ops {
	// On a duplicate made by a split or a copy.
	void (*open)(struct vm_area_struct *area);
	// On removal; areas with close are never merged.
	void (*close)(struct vm_area_struct *area);
	unsigned (*fault)(struct vm_area_struct *area, struct fault_request *req);
	// Before a shared page becomes writable.
	unsigned (*page_mkwrite)(struct vm_area_struct *area, struct fault_request *req);
	// For areas without page records: bytes done.
	int (*access)(struct vm_area_struct *area, unsigned long addr, void *buf, int len, int write);
	// Clears a present entry for the unmap walk; the old entry.
	u64 (*clear_entry)(struct vm_area_struct *area, unsigned long addr, u64 *entry, int full);
};

struct vm_area_struct {
	struct mm_struct *vm_mm;
	unsigned long vm_start;
	unsigned long vm_end;
	struct vm_area_struct *vm_next; // address order
	struct vm_area_struct *vm_prev;
	u32 vm_page_prot;
	u32 vm_flags;
	struct rbtree_node vm_rb; // keyed by end address
	// The file-tree link: a tree node, or an alias of a node with the same
	// interval (the parent word is null for an alias; mm/prio_tree.cpp).
	// Nonlinear areas chain through vm_set.list on their file's list.
	union {
		struct raw_prio_search_node prio_tree_node;
		struct {
			struct list_head list;
			void *parent;
			struct vm_area_struct *head;
		} vm_set;
	} shared;
	struct list_head anon_vma_node; // on anon_vma's list of areas
	struct anon_vma *anon_vma;
	const struct vm_area_ops *vm_ops;
	unsigned long vm_pgoff;
	struct file *vm_file;
	void *vm_private_data;
	u32 vm_truncate_count;
};
#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(struct vm_area_struct) == 88);
static_assert(__builtin_offsetof(struct vm_area_struct, shared) == 40);
static_assert(__builtin_offsetof(struct vm_area_struct, vm_truncate_count) == 84);
#endif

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
	// The swap token's bookkeeping: global_faults at the last contention,
	// the claim on the token, and the faults between the last two contentions.
	u32 faultstamp;
	u32 token_priority;
	u32 last_interval;
	u32 dump_flags;
	struct coredump_state *core_state; // the dump in progress
	spinlock_t ioctx_lock;
	struct list_head ioctx_list;
	struct file *exe_file;
	unsigned long num_exe_file_vmas; // areas mapping exe_file
	const struct binfmt *binfmt;
	unsigned long vdso_base;
	// Free-range search of the layout, and its hook when a range is freed.
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	void (*unmap_area)(struct mm_struct *mm, unsigned long addr);
	unsigned long mmap_base;
	unsigned long shared_vm;
	unsigned long exec_vm;
	unsigned long stack_vm;
	unsigned long reserved_vm;
	unsigned long start_code, end_code, start_data, end_data;
	unsigned long start_brk, brk, start_stack;
	unsigned long arg_start, arg_end, env_start, env_end;
	u32 auxv_copy[52]; // the auxiliary vector the program started with
	mm_context_t context;
};

}
