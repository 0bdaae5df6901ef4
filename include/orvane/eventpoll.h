// include/orvane/eventpoll.h: epoll instances, which watch other files and
// report the ready ones without asking every watched file on each wait.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/rbtree.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/wait.h>
#include <orvane/poll.h>
#include <orvane/syscalls.h>

// Control bits of an event mask; a watch whose mask has nothing else is
// disabled.
#define EPOLLONESHOT (1u << 30)
#define EPOLLET (1u << 31)
#define EPOLL_PRIVATE_BITS (EPOLLONESHOT | EPOLLET)

#define EPOLL_CLOEXEC 0x80000
#define EPOLL_CTL_ADD 1
#define EPOLL_CTL_DEL 2
#define EPOLL_CTL_MOD 3

// How deep instances may watch instances, and the largest wait.
#define EPOLL_MAX_NESTS 4
#define EPOLL_MAX_EVENTS 134217727

extern "C" {
struct file;
struct user_struct;

// The user record: the mask, a gap the kernel never writes, the user data.
struct epoll_event {
	u32 events;
	u32 gap;
	u64 data;
} __attribute__((aligned(8)));
static_assert(sizeof(struct epoll_event) == 16 && __builtin_offsetof(struct epoll_event, data) == 8);

struct eventpoll {
	spinlock_t lock;                    // ready list, overflow chain, both queues
	struct mutex mtx;                   // epoll_ctl, the ready scans, removals
	struct waitqueue_head wq;           // epoll_wait callers
	struct waitqueue_head poll_wait;    // pollers of the epoll file itself
	struct list_head rdllist;
	struct rbtree_root rbr;             // every watch, by (file, descriptor)
	struct epoll_watch *ovflist;        // -1: no scan running
	struct user_struct *user;
	struct file *file;
	int visited;
	struct list_head visited_list_link;
};

struct epoll_watch {
	struct rbtree_node rbn;
	struct list_head rdllink;
	struct epoll_watch *next;           // on the overflow chain; -1 when not
	struct file *file;                  // not held: the file's release removes the watch
	s32 fd;
	int nwait;                          // queue hooks; -1 once one could not be made
	struct list_head pwqlist;
	struct eventpoll *ep;
	struct list_head fllink;            // on the file's f_ep_links
	struct epoll_event event;
};

struct epoll_queue_hook {
	struct list_head llink;
	struct epoll_watch *base;
	struct wait_queue_entry wait;
	struct waitqueue_head *whead;
};

extern int max_user_watches;

// Removes every epoll watch of a file at its final release.
void epoll_file_release_watches(struct file *file);
bool is_file_epoll(const struct file *file);
int epoll_boot_init(void);
// The limit from the number of low-memory pages, the guards and caches.
int epoll_boot_setup(unsigned long lowmem_pages);

}
