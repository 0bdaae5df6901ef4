// No profiler: no buffer, ticks and hits are not recorded, nobody listens
// for unmapped ranges and there is no /proc/profile. The mode can be set
// (the /sys/kernel/profiling switch reads it back) but counts nothing.
#include <orvane/profile.h>
#include <orvane/string.h>
#include <orvane/kstrtox.h>
#include <orvane/printk.h>

extern "C" {
unsigned char prof_on__imv;
unsigned int prof_shift;

int profile_option(char *str)
{
	static const struct {
		const char *word;
		unsigned char mode;
		const char *what;
	} words[] = {{"sleep", PROFILE_SLEEP, "sleep "}, {"schedule", SCHED_PROFILING, "schedule "}, {"kvm", 4, "KVM "}};
	unsigned long shift;
	for (const auto &w : words) {
		size_t n = strlen(w.word);
		if (strncmp(str, w.word, n))
			continue;
		prof_on__imv = w.mode;
		if (str[n] == ',' && !strict_strtoul(str + n + 1, 0, &shift))
			prof_shift = (unsigned int)shift;
		printk(KERN_INFO "kernel %sprofiling enabled (shift: %ld)\n", w.what, (long)prof_shift);
		return 1;
	}
	if (!strict_strtoul(str, 0, &shift)) {
		prof_shift = (unsigned int)shift;
		prof_on__imv = CPU_PROFILING;
		printk(KERN_INFO "kernel profiling enabled (shift: %ld)\n", (long)prof_shift);
	}
	return 1;
}

int profile_buffer_setup(void) { return 0; }
int profile_proc_create(void) { return 0; }
void profile_hits(int, void *, unsigned int) {}
int profile_handoff_task(struct task_struct *) { return 0; }
void profile_notify_munmap(unsigned long) {}
}
