// include/orvane/abi/perf_event.h: performance events as user space sees
// them: the attribute record of perf_event_open, the read formats, the
// event file's ioctl requests, and the mapped buffer with its records.
#pragma once
#include <orvane/abi/types.h>

// Event types (attr.type).
#define PERF_TYPE_HARDWARE 0u
#define PERF_TYPE_SOFTWARE 1u
#define PERF_TYPE_TRACEPOINT 2u
#define PERF_TYPE_HW_CACHE 3u
#define PERF_TYPE_RAW 4u
#define PERF_TYPE_MAX 5u

// Generic hardware events (attr.config of PERF_TYPE_HARDWARE).
#define PERF_COUNT_HW_CPU_CYCLES 0u
#define PERF_COUNT_HW_INSTRUCTIONS 1u
#define PERF_COUNT_HW_CACHE_REFERENCES 2u
#define PERF_COUNT_HW_CACHE_MISSES 3u
#define PERF_COUNT_HW_BRANCH_INSTRUCTIONS 4u
#define PERF_COUNT_HW_BRANCH_MISSES 5u
#define PERF_COUNT_HW_MAX 6u

// Hardware-cache events: config = cache | (operation << 8) | (result << 16).
#define PERF_COUNT_HW_CACHE_L1D 0u
#define PERF_COUNT_HW_CACHE_L1I 1u
#define PERF_COUNT_HW_CACHE_LL 2u
#define PERF_COUNT_HW_CACHE_DTLB 3u
#define PERF_COUNT_HW_CACHE_ITLB 4u
#define PERF_COUNT_HW_CACHE_BPU 5u
#define PERF_COUNT_HW_CACHE_MAX 6u
#define PERF_COUNT_HW_CACHE_OP_READ 0u
#define PERF_COUNT_HW_CACHE_OP_WRITE 1u
#define PERF_COUNT_HW_CACHE_OP_PREFETCH 2u
#define PERF_COUNT_HW_CACHE_OP_MAX 3u
#define PERF_COUNT_HW_CACHE_RESULT_ACCESS 0u
#define PERF_COUNT_HW_CACHE_RESULT_MISS 1u
#define PERF_COUNT_HW_CACHE_RESULT_MAX 2u

// Software events (attr.config of PERF_TYPE_SOFTWARE).
#define PERF_COUNT_SW_CPU_CLOCK 0u
#define PERF_COUNT_SW_TASK_CLOCK 1u
#define PERF_COUNT_SW_PAGE_FAULTS 2u
#define PERF_COUNT_SW_CONTEXT_SWITCHES 3u
#define PERF_COUNT_SW_CPU_MIGRATIONS 4u
#define PERF_COUNT_SW_PAGE_FAULTS_MIN 5u
#define PERF_COUNT_SW_PAGE_FAULTS_MAJ 6u
#define PERF_COUNT_SW_ALIGNMENT_FAULTS 7u
#define PERF_COUNT_SW_EMULATION_FAULTS 8u
#define PERF_COUNT_SW_MAX 9u

// Sample-type bits (attr.sample_type), in the order of a sample's body:
// IP, TID, TIME, ADDR, ID, STREAM_ID, CPU, PERIOD, READ, CALLCHAIN, RAW.
#define PERF_SAMPLE_IP 0x1u
#define PERF_SAMPLE_TID 0x2u
#define PERF_SAMPLE_TIME 0x4u
#define PERF_SAMPLE_ADDR 0x8u
#define PERF_SAMPLE_READ 0x10u
#define PERF_SAMPLE_CALLCHAIN 0x20u
#define PERF_SAMPLE_ID 0x40u
#define PERF_SAMPLE_CPU 0x80u
#define PERF_SAMPLE_PERIOD 0x100u
#define PERF_SAMPLE_STREAM_ID 0x200u
#define PERF_SAMPLE_RAW 0x400u
#define PERF_SAMPLE_MAX 0x800u

// Read-format bits (attr.read_format).
#define PERF_FORMAT_TOTAL_TIME_ENABLED 0x1u
#define PERF_FORMAT_TOTAL_TIME_RUNNING 0x2u
#define PERF_FORMAT_ID 0x4u
#define PERF_FORMAT_GROUP 0x8u
#define PERF_FORMAT_MAX 0x10u

// Flag bits of attr.flags; bit 63 is the most significant bit of the
// big-endian word, where a C bit-field list starting with "disabled" puts it.
#define PERF_ATTR_DISABLED (1ull << 63)
#define PERF_ATTR_INHERIT (1ull << 62)
#define PERF_ATTR_PINNED (1ull << 61)
#define PERF_ATTR_EXCLUSIVE (1ull << 60)
#define PERF_ATTR_EXCLUDE_USER (1ull << 59)
#define PERF_ATTR_EXCLUDE_KERNEL (1ull << 58)
#define PERF_ATTR_EXCLUDE_HV (1ull << 57)
#define PERF_ATTR_EXCLUDE_IDLE (1ull << 56)
#define PERF_ATTR_MMAP (1ull << 55)
#define PERF_ATTR_COMM (1ull << 54)
#define PERF_ATTR_FREQ (1ull << 53)
#define PERF_ATTR_INHERIT_STAT (1ull << 52)
#define PERF_ATTR_ENABLE_ON_EXEC (1ull << 51)
#define PERF_ATTR_TASK (1ull << 50)
#define PERF_ATTR_WATERMARK (1ull << 49)
#define PERF_ATTR_RESERVED_BITS ((1ull << 48) - 1)

// The attribute record (72 bytes; size 0 in the call means 64).
struct perf_event_attr {
	abi_u32 type;
	abi_u32 size;
	abi_u64 config;
	abi_u64 sample_period; // or the frequency with PERF_ATTR_FREQ
	abi_u64 sample_type;
	abi_u64 read_format;
	abi_u64 flags;
	abi_u32 wakeup_events; // or the watermark in bytes with PERF_ATTR_WATERMARK
	abi_u32 reserved_52;   // must be 0
	abi_u64 reserved_56;   // copied, not checked
	abi_u64 reserved_64;   // copied, not checked
};
ABI_ASSERT(sizeof(struct perf_event_attr) == 72);
ABI_ASSERT(__builtin_offsetof(struct perf_event_attr, flags) == 40);
ABI_ASSERT(__builtin_offsetof(struct perf_event_attr, wakeup_events) == 48);
ABI_ASSERT(__builtin_offsetof(struct perf_event_attr, reserved_56) == 56);
#define PERF_ATTR_SIZE_VER0 64u
#define PERF_ATTR_SIZE_KNOWN 72u
#define PERF_ATTR_SIZE_LIMIT 4096u

// Flags of perf_event_open.
#define PERF_FLAG_FD_NO_GROUP 0x1u
#define PERF_FLAG_FD_OUTPUT 0x2u

// ioctl requests on an event file; PERF_IOC_FLAG_GROUP in the argument
// applies enable, disable and reset to the whole group.
#define PERF_EVENT_IOC_ENABLE 0x20002400u
#define PERF_EVENT_IOC_DISABLE 0x20002401u
#define PERF_EVENT_IOC_REFRESH 0x20002402u
#define PERF_EVENT_IOC_RESET 0x20002403u
#define PERF_EVENT_IOC_PERIOD 0x80082404u
#define PERF_EVENT_IOC_SET_OUTPUT 0x20002405u
#define PERF_IOC_FLAG_GROUP 0x1u

// The control page, page 0 of the mapping. lock is a sequence count raised
// before and after each update of index, offset and the two times.
struct perf_event_mmap_page {
	abi_u32 version;
	abi_u32 compat_version;
	abi_u32 lock;
	abi_u32 index; // hardware counter + 1 while active, else 0
	abi_s64 offset;
	abi_u64 time_enabled;
	abi_u64 time_running;
	abi_u64 reserved[123];
	abi_u64 data_head; // written by the kernel after the data is complete
	abi_u64 data_tail; // written by user space (writable mappings only)
};
ABI_ASSERT(__builtin_offsetof(struct perf_event_mmap_page, time_running) == 32);
ABI_ASSERT(__builtin_offsetof(struct perf_event_mmap_page, data_head) == 1024);
ABI_ASSERT(__builtin_offsetof(struct perf_event_mmap_page, data_tail) == 1032);

// Every record in the data pages starts with this header; size is the
// whole record's.
struct perf_event_header {
	abi_u32 type;
	abi_u16 misc;
	abi_u16 size;
};
ABI_ASSERT(sizeof(struct perf_event_header) == 8);

// Record types.
#define PERF_RECORD_MMAP 1u
#define PERF_RECORD_LOST 2u
#define PERF_RECORD_COMM 3u
#define PERF_RECORD_EXIT 4u
#define PERF_RECORD_THROTTLE 5u
#define PERF_RECORD_UNTHROTTLE 6u
#define PERF_RECORD_FORK 7u
#define PERF_RECORD_READ 8u
#define PERF_RECORD_SAMPLE 9u

// header.misc of a sample: the mode that was interrupted.
#define PERF_RECORD_MISC_KERNEL 1u
#define PERF_RECORD_MISC_USER 2u

// Call-chain context markers stored among the addresses.
#define PERF_CONTEXT_KERNEL ((abi_u64)-128)
#define PERF_CONTEXT_USER ((abi_u64)-512)
#define PERF_MAX_STACK_DEPTH 255u

// Fixed-size record bodies (the names follow their headers, NUL-padded to
// a multiple of 8).
struct perf_record_mmap {
	struct perf_event_header header;
	abi_u32 pid, tid;
	abi_u64 addr, len, pgoff;
	// char filename[];
};
ABI_ASSERT(sizeof(struct perf_record_mmap) == 40);

struct perf_record_lost {
	struct perf_event_header header;
	abi_u64 id;
	abi_u64 lost;
};
ABI_ASSERT(sizeof(struct perf_record_lost) == 24);

struct perf_record_comm {
	struct perf_event_header header;
	abi_u32 pid, tid;
	// char comm[];
};
ABI_ASSERT(sizeof(struct perf_record_comm) == 16);

// Fork and exit records.
struct perf_record_task {
	struct perf_event_header header;
	abi_u32 pid, ppid, tid, ptid;
	abi_u64 time;
};
ABI_ASSERT(sizeof(struct perf_record_task) == 32);

// Throttle and unthrottle records.
struct perf_record_throttle {
	struct perf_event_header header;
	abi_u64 time, id, stream_id;
};
ABI_ASSERT(sizeof(struct perf_record_throttle) == 32);

struct perf_record_read {
	struct perf_event_header header;
	abi_u32 pid, tid;
	// the values of the read format
};
ABI_ASSERT(sizeof(struct perf_record_read) == 16);
