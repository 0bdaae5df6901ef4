// include/orvane/binfmts.h: one program execution in progress and the
// executable formats that can load a program.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock_types.h>
#include <orvane/syscalls.h>
#include <orvane/mm_types.h>

#define BINPRM_BUF_SIZE 128
// The file's first bytes are read at once this far: the formats look at
// the first BINPRM_BUF_SIZE, and the rest spares most programs a second
// read for their program headers.
#define BINPRM_HEAD_SIZE 256

// Strings of the argument area: at most this long each, with the NUL.
#define MAX_ARG_STRLEN 131072u
// Entries of one vector.
#define MAX_ARG_STRINGS 0x7fffffff
// An argument area of this size is always allowed.
#define EXEC_ARG_MIN_BYTES 131072u

// Where the first stack of a new address space lives, the system page just
// above it.
#define EXEC_STACK_START 0xbfffd000ul
#define EXEC_STACK_END 0xbfffe000ul
#define EXEC_STACK_TOP EXEC_STACK_END
#define EXEC_TASK_SIZE 0xc0000000ul
// Stack area flags: read, write, exec, the three may-bits, grows-down,
// accounted; without exec for a non-executable stack.
#define EXEC_STACK_FLAGS 0x00100177u
#define EXEC_STACK_FLAGS_NOEXEC 0x00100173u
// Extra room given below the argument area once it is in place.
#define EXEC_STACK_EXPAND 81920ul

// binprm flag bits.
#define BINPRM_CREDS_COMPUTED 0x80000000u
#define BINPRM_CAPS_RAISED 0x40000000u

// unsafe bits.
#define LSM_UNSAFE_SHARE 1u
#define LSM_UNSAFE_PTRACE 2u
#define LSM_UNSAFE_PTRACE_CAP 4u

// interp_flags bits.
#define BINPRM_INTERP_NOT_DUMPABLE 0x1u
#define BINPRM_INTERP_EXECFD 0x2u

// Set-id execution clears these personality bits.
#define PER_CLEAR_ON_SETID 0x740000u

enum { exec_stack_default = 0, exec_stack_noexec = 1, exec_stack_exec = 2 };

// Dump modes.
#define SUID_DUMP_DISABLE 0
#define SUID_DUMP_USER 1
#define SUID_DUMP_ROOT 2

extern "C" {
struct file;
struct mm_struct;
struct vm_area_struct;
struct cred;
struct trap_frame;
struct module;
struct task_struct;

struct binprm {
	char buf[BINPRM_HEAD_SIZE];
	unsigned int head_len; // bytes of the file in buf
	struct vm_area_struct *vma;
	unsigned int vma_pages;
	struct mm_struct *mm;
	u32 arg_pos;
	u32 flags; // BINPRM_CREDS_COMPUTED, BINPRM_CAPS_RAISED
	unsigned int recursion_depth;
	struct file *file;
	struct cred *cred;
	u32 unsafe;
	u32 personality_clear;
	s32 argc, envc;
	const char *filename;
	const char *interp;
	u32 interp_flags;
	u32 interp_word;
	u32 loader_pos;
	u32 exec_pos;
};

struct binfmt {
	struct list_head list;
	struct module *module;
	int (*load_binary)(struct binprm *bprm, struct trap_frame *regs);
	int (*load_library)(struct file *file);
	int (*core_dump)(long signr, struct trap_frame *regs, struct file *file, unsigned long limit);
	unsigned long min_core_limit;
	int maps_vdso;
};

// Guards formats; no format operation runs with it held.
extern rwlock_t formats_lock;
extern struct list_head formats GUARDED_BY(formats_lock);
extern int suid_dumpable;

int exec_binary_file(char *filename, char __user *__user *argv, char __user *__user *envp,
		     struct trap_frame *regs);
// The same exec for a caller in the kernel: the name, the vectors and their
// strings are kernel memory. On success regs holds the new program's start.
int exec_binary_kernel(const char *filename, const char *const argv[], const char *const envp[],
		       struct trap_frame *regs);
int search_binary_handler(struct binprm *bprm, struct trap_frame *regs);
int prepare_binprm(struct binprm *bprm);
struct file *open_exec(const char *name);
int kernel_read(struct file *file, loff_t offset, char *addr, unsigned long count);
int copy_strings_kernel(int argc, const char *const *argv, struct binprm *bprm);
int remove_arg_zero(struct binprm *bprm);
int bprm_change_interp(const char *interp, struct binprm *bprm);
void install_exec_creds(struct binprm *bprm);
void set_binfmt(const struct binfmt *new_fmt);
int flush_old_exec(struct binprm *bprm);
void setup_new_exec(struct binprm *bprm);
int setup_arg_pages(struct binprm *bprm, unsigned long stack_top, int executable_stack);
int __register_binfmt(struct binfmt *fmt, int insert);
void unregister_binfmt(struct binfmt *fmt);
void task_comm_copy(char *buf, struct task_struct *tsk);
void task_comm_set(struct task_struct *tsk, const char *name);

// Helpers of the exec steps, shared with the tests.
int count_user_strings(char __user *__user *argv, int max);
int copy_user_strings(int argc, char __user *__user *argv, struct binprm *bprm);
struct page *exec_arg_page_get(struct binprm *bprm, unsigned long pos, int write);
void exec_arg_pages_account(struct binprm *bprm, unsigned long pages);
// Whether an argument area of size bytes fits a stack soft limit.
bool exec_arg_size_allowed(unsigned long size, unsigned long stack_limit);

// The built-in formats.
extern struct binfmt elf_exec_format;
extern struct binfmt script_exec_format;
int elf_load_binary(struct binprm *bprm, struct trap_frame *regs);
int elf_load_library(struct file *file);
int script_load_binary(struct binprm *bprm, struct trap_frame *regs);
int binfmt_elf_init(void);
struct elf32_phdr;
// Maps one segment's file pages at addr (with total_size, reserves that
// much and keeps the segment's part): the address or an error value.
unsigned long elf_segment_map(struct file *filep, unsigned long addr, const struct elf32_phdr *eppnt, int prot,
			      int type, unsigned long total_size);
// The break over [start, end), both rounded up to a page: 0 or an error.
int elf_brk_set(unsigned long start, unsigned long end);
// Clears the user bytes from addr to the end of its page: 0 or -EFAULT.
int elf_bss_pad_zero(unsigned long addr);
int binfmt_script_init(void);
// Splits the first line of a script in buf (BINPRM_BUF_SIZE bytes, changed
// in place): 0 with the interpreter's name and the optional argument (null
// when none), or -ENOEXEC.
int script_line_parse(char *buf, const char **interp, const char **arg);
}

static inline int register_binfmt(struct binfmt *fmt) { return __register_binfmt(fmt, 0); }
static inline int insert_binfmt(struct binfmt *fmt) { return __register_binfmt(fmt, 1); }

// Dump modes: bit 0 (dumpable) and bit 1 (dump securely) of the address
// space's flag word; mode 2 reads back whatever bit 0 says.
static inline void mm_dumpable_set(struct mm_struct *mm, int value)
{
	u32 *w = &mm->dump_flags;
	switch (value) {
	case SUID_DUMP_DISABLE:
		__atomic_fetch_and(w, ~3u, __ATOMIC_SEQ_CST);
		break;
	case SUID_DUMP_USER:
		__atomic_fetch_or(w, 1u, __ATOMIC_SEQ_CST);
		__atomic_fetch_and(w, ~2u, __ATOMIC_SEQ_CST);
		break;
	case SUID_DUMP_ROOT:
		__atomic_fetch_or(w, 3u, __ATOMIC_SEQ_CST);
		break;
	}
}
static inline int mm_dumpable_get(const struct mm_struct *mm)
{
	u32 w = __atomic_load_n(&mm->dump_flags, __ATOMIC_RELAXED);
	return (w & 2u) ? SUID_DUMP_ROOT : (int)(w & 1u);
}
