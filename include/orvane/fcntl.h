// include/orvane/fcntl.h: the open flags, with this architecture's values
// (shared with the creation flags of the descriptor-making calls); fcntl's
// commands, file owners and the asynchronous notification lists.
#pragma once

#include <orvane/abi/fcntl.h>

// Flags F_SETFL may change; the others stay as open set them.
#define SETFL_MASK (O_APPEND | O_ASYNC | O_NONBLOCK | O_DIRECT | O_NOATIME)

// owner_kind of a file owner: a pid_type, or a single thread.
#define OWNER_KIND_THREAD 3

// Magic of a live notification entry.
#define FASYNC_MAGIC 0x4601

#include <orvane/types.h>
#include <orvane/spinlock_types.h>
#include <orvane/syscalls.h>

extern "C" {
struct file;
struct file_owner;
struct pid;

// The user record of F_SETOWN_EX and F_GETOWN_EX.
struct f_owner_ex {
	s32 type;
	s32 pid;
};
static_assert(sizeof(struct f_owner_ex) == 8);

// One file on a notification list.
struct fasync_struct {
	s32 magic;
	s32 fd;
	struct fasync_struct *next;
	struct file *notified_file;
};

// Guards every notification list; writers disable interrupts, since
// kill_fasync may run from an interrupt handler.
extern rwlock_t fasync_list_lock;

// Start-up: the "fasync_cache" objects.
int fasync_cache_init(void);
// 1 when an entry was added or removed, 0 when nothing changed, -ENOMEM.
int fasync_helper(int fd, struct file *file, int on, struct fasync_struct **list);
// Signals every file on the list; reason is a poll code (KSI_POLL_IN ...).
void kill_fasync(struct fasync_struct **list, int sig, int reason);
void __kill_fasync(struct fasync_struct *first, int sig, int reason);
void fown_send_sigio(struct file_owner *owner, int fd, int reason);
// 1 when an owner is recorded (it was sent SIGURG), else 0.
int fown_send_sigurg(struct file_owner *owner);
// A negative number names a process group; an unknown one clears the owner.
int f_setown(struct file *file, unsigned long arg, int force);
int __f_setown(struct file *file, struct pid *pid, int kind, int force);
void f_owner_set(struct file *file, struct pid *pid, int kind, int force);
void f_owner_clear(struct file *file);
// The F_GETOWN value: the owner's number, negated for a process group.
s32 fown_get_owner_pid(struct file *file);

// Sets or clears the close-on-exec bit of an open descriptor.
void set_close_on_exec(unsigned int fd, int on);
long fcntl_common(unsigned int fd, unsigned int cmd, unsigned long arg, struct file *file);
long fcntl_setfl(unsigned int fd, struct file *file, unsigned long arg);
}
