// include/orvane/elevator.h: I/O schedulers: the registry of scheduler
// types, the per-queue instance with its merge hash, the operation table a
// scheduler fills, and the entry points the request road calls.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/mutex.h>
#include <orvane/spinlock.h>
#include <orvane/kobject.h>
#include <orvane/sysfs.h>
#include <orvane/rbtree.h>
#include <orvane/gfp.h>

extern "C" {
struct blkdev_queue;
struct request;
struct bio;
struct io_context;
struct elevator;
struct module;

// Merge answers.
enum {
	ELEVATOR_NO_MERGE = 0,
	ELEVATOR_FRONT_MERGE = 1, // the bio ends where the request starts
	ELEVATOR_BACK_MERGE = 2,
};

// Insertion positions of __elv_add_request and elv_insert.
enum {
	ELEVATOR_INSERT_FRONT = 1,
	ELEVATOR_INSERT_BACK = 2,
	ELEVATOR_INSERT_SORT = 3,
	ELEVATOR_INSERT_REQUEUE = 4,
};

// may_queue answers.
enum {
	ELV_MQUEUE_MAY = 0,
	ELV_MQUEUE_NO = 1,
	ELV_MQUEUE_MUST = 2,
};

// The queue lock is held unless a slot says otherwise; an empty slot takes
// the framework's default.
struct elv_sched_ops {
	int (*find_merge)(struct blkdev_queue *q, struct request **rq, struct bio *bio);
	void (*bio_merged)(struct blkdev_queue *q, struct request *rq, int type);
	void (*requests_merged)(struct blkdev_queue *q, struct request *rq, struct request *next);
	int (*allow_bio_merge)(struct blkdev_queue *q, struct request *rq, struct bio *bio);
	int (*dispatch)(struct blkdev_queue *q, int force);      // mandatory
	void (*add_request)(struct blkdev_queue *q, struct request *rq); // mandatory
	void (*activate_request)(struct blkdev_queue *q, struct request *rq);
	void (*deactivate_request)(struct blkdev_queue *q, struct request *rq);
	int (*queue_empty)(struct blkdev_queue *q);
	void (*completed_request)(struct blkdev_queue *q, struct request *rq);
	struct request *(*former_request)(struct blkdev_queue *q, struct request *rq);
	struct request *(*latter_request)(struct blkdev_queue *q, struct request *rq);
	int (*set_request)(struct blkdev_queue *q, struct request *rq, gfp_t flags); // no queue lock
	void (*put_request)(struct request *rq);
	int (*may_queue)(struct blkdev_queue *q, int rw);
	void *(*init_queue)(struct blkdev_queue *q); // mandatory; no queue lock
	void (*exit_queue)(struct elevator *e);      // under e->sysfs_lock
	void (*trim_context)(struct io_context *ioc);
};

struct elv_sched_attr {
	struct attribute attr;
	ssize_t (*show)(struct elevator *e, char *page);
	ssize_t (*store)(struct elevator *e, const char *text, size_t len);
};

#define ELV_NAME_MAX 16

// The most files a scheduler's directory is made with in one change.
#define ELV_DIR_FILES 32

struct elv_sched_type {
	struct list_head list;
	struct elv_sched_ops ops;
	struct elv_sched_attr *attrs; // ended by a record without a name
	char name[ELV_NAME_MAX];
	struct module *owner;
	// Set at registration when the files fit: the instances' kind, whose
	// default files are attrs, so that an "iosched" directory owes them
	// all until someone looks.
	struct ktype dir_type;
	struct attribute *dir_files[ELV_DIR_FILES + 1];
	// Those defaults counted once, for every instance's directory.
	struct sysfs_type_defaults dir_defaults;
};

#define ELV_HASH_SHIFT 6
#define ELV_HASH_ENTRIES (1 << ELV_HASH_SHIFT)

struct elevator {
	const struct elv_sched_ops *ops; // cleared at shutdown
	void *elevator_data;
	struct kobject kobj;             // "iosched"; its release frees the instance
	struct elv_sched_type *elevator_type;
	struct mutex sysfs_lock;
	struct hlist_head *hash;         // mergeable sorted requests by end sector
	char dir_name[8];                // the directory's name, kept with it
};

// Registry.
extern struct list_head elv_type_list;
extern spinlock_t elv_type_list_lock;
extern char elv_chosen_name[ELV_NAME_MAX];
extern unsigned int elv_drain_warnings;
void elv_register(struct elv_sched_type *e);
void elv_unregister(struct elv_sched_type *e);
struct elv_sched_type *elv_type_find(const char *name);
struct elv_sched_type *elv_type_get(const char *name);
int elevator_boot_param(char *str);

// Instance life.
struct elevator *elevator_alloc_for(struct blkdev_queue *q, struct elv_sched_type *e);
int elevator_init(struct blkdev_queue *q, const char *name);
void elevator_exit(struct elevator *e);
void elevator_release(struct kobject *kobj);
int elv_queue_dir_add(struct blkdev_queue *q);
void elv_queue_dir_remove(struct blkdev_queue *q);
void elv_instance_dir_remove(struct elevator *e);
ssize_t elv_sysfs_show(struct kobject *kobj, struct attribute *attr, char *page);
ssize_t elv_sysfs_store(struct kobject *kobj, struct attribute *attr, const char *text, size_t len);

// The request road (queue lock held, interrupts off, unless stated).
int elv_find_merge(struct blkdev_queue *q, struct request **rq, struct bio *bio);
int elv_rq_merge_ok(struct request *rq, struct bio *bio);
void elv_bio_merged(struct blkdev_queue *q, struct request *rq, int type);
void elv_requests_merged(struct blkdev_queue *q, struct request *rq, struct request *next);
struct request *elv_request_before(struct blkdev_queue *q, struct request *rq);
struct request *elv_request_after(struct blkdev_queue *q, struct request *rq);
void __elv_add_request(struct blkdev_queue *q, struct request *rq, int where, int plug);
// Takes the queue lock with interrupts saved.
void elv_add_request(struct blkdev_queue *q, struct request *rq, int where, int plug);
void elv_insert(struct blkdev_queue *q, struct request *rq, int where);
void elv_request_requeue(struct blkdev_queue *q, struct request *rq);
void elv_request_done(struct blkdev_queue *q, struct request *rq);
int elv_queue_empty(struct blkdev_queue *q);
int elv_request_set(struct blkdev_queue *q, struct request *rq, gfp_t flags);
void elv_request_put(struct blkdev_queue *q, struct request *rq);
int elv_may_queue_check(struct blkdev_queue *q, int rw);
void elv_abort_queue(struct blkdev_queue *q);
void elv_drain(struct blkdev_queue *q);
void elv_switch_begin(struct blkdev_queue *q);
void elv_switch_end(struct blkdev_queue *q);

// For the schedulers.
void elv_dispatch_add_tail(struct blkdev_queue *q, struct request *rq);
void elv_dispatch_sort(struct blkdev_queue *q, struct request *rq);
struct request *elv_rb_add(struct rbtree_root *root, struct request *rq);
void elv_rb_del(struct rbtree_root *root, struct request *rq);
struct request *elv_rb_find(struct rbtree_root *root, u64 sector);
struct request *elv_rb_former_request(struct blkdev_queue *q, struct request *rq);
struct request *elv_rb_latter_request(struct blkdev_queue *q, struct request *rq);

// The queue's "scheduler" file.
ssize_t elv_scheduler_show(struct blkdev_queue *q, char *page);
ssize_t elv_switch_by_name(struct blkdev_queue *q, const char *text, size_t len);

// Start-up: the built-in schedulers (once), and each one's registration.
int elv_builtin_init(void);
int noop_sched_init(void);
int deadline_sched_init(void);
int cfq_sched_init(void);
}
