/* insn-histogram.c: a QEMU TCG plugin that counts executed guest
 * instructions per address in the kernel's range and writes
 * "ADDRESS COUNT" lines at exit (scripts/bench.py --profile folds them into
 * functions with the image's symbol table). Addresses outside the range are
 * summed into one line for user space.
 *
 * The plugin interface is a small, stable C ABI; its few declarations are
 * written out here so the profile builds without QEMU's development files.
 * Arguments: out=FILE, base=HEX (default c0000000), size=HEX (default
 * 4000000). Counting starts at the first instruction executed at the
 * address given by start=HEX (start=user: the first user-space address), when set, and the histogram is written when
 * the address given by stop=HEX (stop=user: any user-space address) is first reached (a board that never ends
 * by itself, such as one that panics, is then killed). With marks=FILE,
 * each execution of an address given by mark=HEX (up to eight) appends
 * "ADDRESS TOTAL" to FILE, TOTAL being every guest instruction executed
 * so far, at any address and in any mode, except those in the range given
 * by skip=LO:HI (HEX, HI not included), such as the idle routine's spin. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
typedef struct qemu_info_t qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };

typedef void (*tb_trans_cb)(qemu_plugin_id_t, struct qemu_plugin_tb *);
typedef void (*udata_cb)(qemu_plugin_id_t, void *);
typedef void (*exec_cb)(unsigned int vcpu, void *udata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t, tb_trans_cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t, udata_cb, void *);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *, size_t);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn *, enum qemu_plugin_op, void *,
						uint64_t);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *, exec_cb, enum qemu_plugin_cb_flags,
					    void *);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t *counts;
static uint64_t user_count, base = 0xc0000000, size = 0x4000000, start, stop;
static const char *out = "insn-histogram.txt";

static int written, stop_user, start_user;

enum { MAX_MARKS = 8 };
static uint64_t total, marks[MAX_MARKS], skip_lo, skip_hi;
static int nmarks;
static FILE *marks_out;

static void reached_mark(unsigned int vcpu, void *p)
{
	(void)vcpu;
	fprintf(marks_out, "%llx %llu\n", (unsigned long long)(uintptr_t)p, (unsigned long long)total);
	fflush(marks_out);
}

static void at_exit(qemu_plugin_id_t id, void *p)
{
	(void)id, (void)p;
	if (written++)
		return;
	FILE *f = fopen(out, "w");
	if (!f)
		return;
	for (uint64_t i = 0; i < size / 4; i++)
		if (counts[i])
			fprintf(f, "%08llx %llu\n", (unsigned long long)(base + i * 4), (unsigned long long)counts[i]);
	fprintf(f, "user %llu\n", (unsigned long long)user_count);
	fclose(f);
}

/* Counts taken before the start address is reached are thrown away. */
static int started;

static void reached_start(unsigned int vcpu, void *p)
{
	(void)vcpu, (void)p;
	if (!started) {
		started = 1;
		memset(counts, 0, size / 4 * sizeof(uint64_t));
		user_count = 0;
	}
}

static void reached_stop(unsigned int vcpu, void *p)
{
	(void)vcpu;
	at_exit(0, p);
}

static void tb_trans(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
	(void)id;
	size_t n = qemu_plugin_tb_n_insns(tb);
	for (size_t i = 0; i < n; i++) {
		struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
		uint64_t va = qemu_plugin_insn_vaddr(insn);
		uint64_t *slot = va - base < size ? &counts[(va - base) / 4] : &user_count;
		/* User programs sit from 0x10000000 up; the boot's first
		 * instructions run at low physical addresses. */
		int user = va >= 0x10000000 && va < base;
		if (((start && va == start) || (start_user && user)) && !started)
			qemu_plugin_register_vcpu_insn_exec_cb(insn, reached_start, QEMU_PLUGIN_CB_NO_REGS, NULL);
		if ((stop && va == stop) || (stop_user && user))
			qemu_plugin_register_vcpu_insn_exec_cb(insn, reached_stop, QEMU_PLUGIN_CB_NO_REGS, NULL);
		for (int m = 0; marks_out && m < nmarks; m++)
			if (va == marks[m])
				qemu_plugin_register_vcpu_insn_exec_cb(insn, reached_mark, QEMU_PLUGIN_CB_NO_REGS,
								       (void *)(uintptr_t)va);
		qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, slot, 1);
		if (marks_out && !(va >= skip_lo && va < skip_hi))
			qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &total, 1);
	}
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
							       int argc, char **argv)
{
	(void)info;
	for (int i = 0; i < argc; i++) {
		if (!strncmp(argv[i], "out=", 4))
			out = argv[i] + 4;
		else if (!strncmp(argv[i], "base=", 5))
			base = strtoull(argv[i] + 5, NULL, 16);
		else if (!strncmp(argv[i], "size=", 5))
			size = strtoull(argv[i] + 5, NULL, 16);
		else if (!strcmp(argv[i], "start=user"))
			start_user = 1;
		else if (!strncmp(argv[i], "start=", 6))
			start = strtoull(argv[i] + 6, NULL, 16);
		else if (!strcmp(argv[i], "stop=user"))
			stop_user = 1;
		else if (!strncmp(argv[i], "stop=", 5))
			stop = strtoull(argv[i] + 5, NULL, 16);
		else if (!strncmp(argv[i], "mark=", 5) && nmarks < MAX_MARKS)
			marks[nmarks++] = strtoull(argv[i] + 5, NULL, 16);
		else if (!strncmp(argv[i], "skip=", 5) && strchr(argv[i], ':')) {
			skip_lo = strtoull(argv[i] + 5, NULL, 16);
			skip_hi = strtoull(strchr(argv[i], ':') + 1, NULL, 16);
		} else if (!strncmp(argv[i], "marks=", 6) && !(marks_out = fopen(argv[i] + 6, "w")))
			return -1;
	}
	counts = calloc(size / 4, sizeof(uint64_t));
	if (!counts)
		return -1;
	qemu_plugin_register_vcpu_tb_trans_cb(id, tb_trans);
	qemu_plugin_register_atexit_cb(id, at_exit, NULL);
	return 0;
}
