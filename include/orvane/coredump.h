// include/orvane/coredump.h: core dumps. do_coredump parks every other user
// of the address space, names and creates the file (or starts the helper
// that reads the dump from a pipe) and lets the executable format write it;
// the ELF format writes a plain or a gzip-compressed ELF core file.
#pragma once
#include <orvane/types.h>
#include <orvane/completion.h>
#include <orvane/fs.h>
#include <orvane/atomic.h>

struct task_struct;
struct vm_area_struct;
struct mm_struct;
struct trap_frame;

// The task is writing a core dump (shows in the process-information note).
#define PF_DUMPCORE 0x200u

#define CORENAME_MAX_SIZE 128
#define CORE_TEMP_SUFFIX ".TEMP_IN_PROGRESS"

extern "C" {

struct coredump_waiter {
	struct task_struct *task; // cleared when the task may leave
	struct coredump_waiter *next;
};

// One per dump in progress; the address space points to it meanwhile.
struct coredump_state {
	int waiter_count;
	struct coredump_waiter dumper;
	struct completion all_parked;
};

extern char core_pattern[CORENAME_MAX_SIZE];
extern int core_uses_pid;
extern int core_pipe_limit;
extern int core_dump_gzip;
extern int core_dump_shm;
extern atomic_t core_pipe_count;

// What a pattern expands from; filled by the dumper from its own state.
struct core_name_values {
	s32 tgid;
	u32 uid, gid;
	long signr;
	u32 time;
	const char *hostname;
	const char *comm;
	unsigned long limit;
	int uses_pid; // core_uses_pid as read for this dump
	int gzip;     // core_dump_gzip as read for this dump
};

// Expands pattern into out (CORENAME_MAX_SIZE + 1 bytes); 1 when the
// pattern holds %p. A pattern starting with '|' is a helper command line
// and never gets the pid suffix.
int core_name_format(char *out, const char *pattern, const struct core_name_values *v);

// The exit path of a thread whose address space is being dumped: parks it
// until the dumper is done. Called with nothing held.
void coredump_exit_park(struct mm_struct *mm);

// ---- ELF writers ----------------------------------------------------------

struct core_note {
	const char *name;
	int type;
	unsigned int data_size;
	void *data;
};

#define ELF_PRSTATUS_SIZE 268
#define ELF_PRPSINFO_SIZE 128

struct core_thread_info {
	struct core_thread_info *next;
	struct task_struct *task;
	u8 prstatus[ELF_PRSTATUS_SIZE];
	struct core_note notes[]; // notes_per_thread entries
};

struct core_note_info {
	struct core_thread_info *threads;
	struct core_note procinfo_note;
	struct core_note auxv_note;
	unsigned int size;
	unsigned int notes_per_thread;
};

// Bytes of a mapping the dump holds; filter is the address space's flag
// word (bits 2 to 8 used).
unsigned long elf_vma_dump_size(struct vm_area_struct *vma, unsigned long filter);

int elf_core_dump_select(long signr, struct trap_frame *regs, struct file *file, unsigned long limit);
int elf_core_dump_plain(long signr, struct trap_frame *regs, struct file *file, unsigned long limit);
int elf_core_dump_gzip(long signr, struct trap_frame *regs, struct file *file, unsigned long limit);

// ---- gzip stream ----------------------------------------------------------

#define CORE_GZ_ZERO_SIZE 4096
#define CORE_GZ_OUT_SIZE 40960

// Where compressed bytes go: the bytes written (short means failure).
typedef long (*core_gz_sink_fn)(void *ctx, const void *data, unsigned long len);

struct core_gz_stream {
	void *zstream; // the compressor's stream record
	void *workspace;
	u32 crc;
	u8 *zeros;
	unsigned int zeros_size;
	u8 *out;
	unsigned int out_size;
	u32 in_total;
	core_gz_sink_fn sink;
	void *sink_ctx;
};

// 0 or -ENOMEM; writes nothing yet.
int core_gz_open(struct core_gz_stream *gz, core_gz_sink_fn sink, void *ctx);
// The 10-byte header, straight to the sink: 1 or 0 on a short write.
int core_gz_header(struct core_gz_stream *gz);
// Compresses len bytes: 1, or 0 when output stopped or a write fell short.
int core_gz_write(struct core_gz_stream *gz, const void *data, unsigned long len);
// Finishes the stream and writes the trailer: 1 or 0.
int core_gz_finish(struct core_gz_stream *gz);
void core_gz_close(struct core_gz_stream *gz);

}
