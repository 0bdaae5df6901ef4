// What this kernel leaves behind for a crash kernel: the installed image
// slots, the processor's "CORE" note, the VMCOREINFO text and its note, and
// the "crashkernel=" option that sizes the region the crash kernel runs in.
#include <orvane/kexec.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/vsprintf.h>
#include <orvane/kstrtox.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/init.h>
#include <orvane/mutex.h>
#include <orvane/sched.h>
#include <orvane/kernel.h>
#include <orvane/ioport.h>
#include <orvane/export.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <stdarg.h>

extern "C" {
struct resource crashk_res = {.start = 0, .end = 0, .name = "Crash kernel", .flags = IORESOURCE_MEM};
EXPORT_SYMBOL(crashk_res);
// Only ever tried: a crash must never wait for a load to finish.
DEFINE_MUTEX(kexec_lock);
struct kexec_image *kexec_loaded_image;
struct kexec_image *kexec_crash_loaded_image;
u8 *crash_notes_buffer;
char vmcoreinfo_text[VMCOREINFO_BYTES];
u32 vmcoreinfo_text_size;
u8 vmcoreinfo_elf_note[VMCOREINFO_NOTE_BYTES] __attribute__((aligned(4)));

u8 *elf_note_append(u8 *buf, const char *name, u32 type, const void *data, u32 len)
{
	u32 namesz = (u32)strlen(name) + 1;
	u32 hdr[3] = {namesz, len, type};
	memcpy(buf, hdr, sizeof(hdr));
	buf += sizeof(hdr);
	u32 npad = (namesz + 3) & ~3u, dpad = (len + 3) & ~3u;
	memset(buf, 0, npad);
	memcpy(buf, name, namesz);
	buf += npad;
	memset(buf, 0, dpad);
	memcpy(buf, data, len);
	return buf + dpad;
}


void crash_note_save_cpu(struct trap_frame *regs, int cpu)
{
	if (cpu != 0 || !crash_notes_buffer)
		return;
	u8 prstatus[CRASH_PRSTATUS_BYTES] = {};
	s32 pid = task_pid_nr(current);
	memcpy(prstatus + CRASH_PRSTATUS_PID, &pid, sizeof(pid));
	// The 44 words of the frame; the 4 words after them stay zero.
	memcpy(prstatus + CRASH_PRSTATUS_REGS, regs, sizeof(*regs));
	// The empty note after it ends the list.
	memset(elf_note_append(crash_notes_buffer, "CORE", 1, prstatus, sizeof(prstatus)), 0, 12);
}

unsigned long crash_notes_phys(void) { return crash_notes_buffer ? (unsigned long)__pa(crash_notes_buffer) : 0; }

int crash_notes_alloc(void)
{
	crash_notes_buffer = (u8 *)kzalloc(CRASH_NOTE_BYTES, GFP_KERNEL);
	if (!crash_notes_buffer) {
		printk("Kexec: Memory allocation for saving cpu register states failed\n");
		return -ENOMEM;
	}
	return 0;
}
device_initcall(crash_notes_alloc);

// A line of at most 79 characters (what a line buffer of 80 holds), cut
// where the text is full.
static void vmcoreinfo_append(const char *line, u32 n)
{
	n = min(n, (u32)VMCOREINFO_BYTES - vmcoreinfo_text_size);
	memcpy(vmcoreinfo_text + vmcoreinfo_text_size, line, n);
	vmcoreinfo_text_size += n;
}

void vmcoreinfo_add_line(const char *fmt, ...)
{
	char line[80];
	va_list ap;
	va_start(ap, fmt);
	u32 n = (u32)vscnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	vmcoreinfo_append(line, n);
}

void vmcoreinfo_add_number(const char *text, size_t len, unsigned long value, bool is_signed, bool hex)
{
	char digits[24], *d = digits + sizeof(digits);
	*--d = '\n';
	bool negative = is_signed && (long)value < 0;
	unsigned long v = negative ? 0ul - value : value;
	do {
		*--d = "0123456789abcdef"[hex ? v % 16 : v % 10];
		v = hex ? v / 16 : v / 10;
	} while (v);
	if (negative)
		*--d = '-';
	char line[80];
	size_t n = min(len, sizeof(line) - 1);
	memcpy(line, text, n);
	size_t m = min((size_t)(digits + sizeof(digits) - d), sizeof(line) - 1 - n);
	memcpy(line + n, d, m);
	vmcoreinfo_append(line, (u32)(n + m));
}

unsigned long vmcoreinfo_note_phys(void) { return (unsigned long)__pa(vmcoreinfo_elf_note); }

// "crashkernel=START-[END]:SIZE[,...][@BASE]": the first range holding the
// system's memory size gives the size.
static int crashkernel_parse_ranges(char *cmdline, u64 system_ram, u64 *size, u64 *base)
{
	char *cur = cmdline, *tmp;
	do {
		u64 start, end = ~0ull, sz;
		start = memparse(cur, &tmp);
		if (cur == tmp) {
			printk(KERN_WARNING "crashkernel: Memory value expected\n");
			return -EINVAL;
		}
		cur = tmp;
		if (*cur != '-') {
			printk(KERN_WARNING "crashkernel: '-' expected\n");
			return -EINVAL;
		}
		cur++;
		if (*cur != ':') {
			end = memparse(cur, &tmp);
			if (cur == tmp) {
				printk(KERN_WARNING "crashkernel: Memory value expected\n");
				return -EINVAL;
			}
			cur = tmp;
			if (end <= start) {
				printk(KERN_WARNING "crashkernel: end <= start\n");
				return -EINVAL;
			}
		}
		if (*cur != ':') {
			printk(KERN_WARNING "crashkernel: ':' expected\n");
			return -EINVAL;
		}
		cur++;
		sz = memparse(cur, &tmp);
		if (cur == tmp) {
			printk(KERN_WARNING "Memory value expected\n");
			return -EINVAL;
		}
		cur = tmp;
		if (sz >= system_ram) {
			printk(KERN_WARNING "crashkernel: invalid size\n");
			return -EINVAL;
		}
		if (system_ram >= start && system_ram < end) {
			*size = sz;
			break;
		}
	} while (*cur++ == ',');

	if (*size) {
		while (*cur && *cur != ' ' && *cur != '@')
			cur++;
		if (*cur == '@') {
			cur++;
			*base = memparse(cur, &tmp);
			if (cur == tmp) {
				printk(KERN_WARNING "Memory value expected after '@'\n");
				return -EINVAL;
			}
		}
	}
	return 0;
}

// "crashkernel=SIZE[@BASE]".
static int crashkernel_parse_simple(char *cmdline, u64 *size, u64 *base)
{
	char *cur = cmdline;
	*size = memparse(cmdline, &cur);
	if (cmdline == cur) {
		printk(KERN_WARNING "crashkernel: memory value expected\n");
		return -EINVAL;
	}
	if (*cur == '@')
		*base = memparse(cur + 1, &cur);
	return 0;
}

int crashkernel_parse(char *cmdline, u64 system_ram, u64 *size, u64 *base)
{
	BUG_ON(!size || !base);
	*size = 0;
	*base = 0;
	static const char option[] = "crashkernel=";
	char *ck = nullptr;
	for (char *p = cmdline; (p = strstr(p, option)); p++)
		ck = p;
	if (!ck)
		return -EINVAL;
	ck += sizeof(option) - 1;
	char *colon = strchr(ck, ':'), *blank = strchr(ck, ' ');
	if (colon && (!blank || colon < blank))
		return crashkernel_parse_ranges(ck, system_ram, size, base);
	return crashkernel_parse_simple(ck, size, base);
}
}
