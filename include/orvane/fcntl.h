// include/orvane/fcntl.h: the open flags, with this architecture's values
// (shared with the creation flags of the descriptor-making calls); fcntl's
// commands, file owners and the asynchronous notification lists.
#pragma once

#define O_ACCMODE 3
#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_NOCTTY 0x100
#define O_TRUNC 0x200
#define O_APPEND 0x400
#define O_NONBLOCK 0x800
#define O_SYNC 0x1000
#define O_ASYNC 0x2000
#define O_DIRECTORY 0x4000
#define O_NOFOLLOW 0x8000
#define O_LARGEFILE 0x10000
#define O_DIRECT 0x20000
#define O_NOATIME 0x40000
#define O_CLOEXEC 0x80000

// Flags F_SETFL may change; the others stay as open set them.
#define SETFL_MASK (O_APPEND | O_ASYNC | O_NONBLOCK | O_DIRECT | O_NOATIME)

// fcntl commands.
#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_GETLK 5
#define F_SETLK 6
#define F_SETLKW 7
#define F_SETOWN 8
#define F_GETOWN 9
#define F_SETSIG 10
#define F_GETSIG 11
#define F_GETLK64 12
#define F_SETLK64 13
#define F_SETLKW64 14
#define F_SETOWN_EX 15
#define F_GETOWN_EX 16
#define F_SETLEASE 1024
#define F_GETLEASE 1025
#define F_DUPFD_CLOEXEC 1030

// The descriptor flag of F_GETFD/F_SETFD.
#define FD_CLOEXEC 1

// Owner kinds of the F_SETOWN_EX record.
#define F_OWNER_TID 0
#define F_OWNER_PID 1
#define F_OWNER_PGRP 2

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
// Signals every file on the list; reason is a poll code (POLL_IN ...).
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
