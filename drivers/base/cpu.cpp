// The processor as a system device: the class "cpu" with the masks of
// possible, present and online processors, and cpu0 with its crash notes.
#include <orvane/cpu.h>
#include <orvane/bitmap.h>
#include <orvane/cpumask.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/kexec.h>
#include <orvane/vsprintf.h>

extern "C" {
struct sysdev_class cpu_sysdev_class = {"cpu", {}, nullptr, nullptr, nullptr, {}};
EXPORT_SYMBOL(cpu_sysdev_class);
}

namespace {

// The build has one processor: the masks are one bit wide.
constexpr int cpu_mask_bits = 1;

struct sysdev *cpu0_sysdev;

ssize_t print_cpus_list(const struct cpumask *mask, char *buf)
{
	int n = bitmap_scnlistprintf(buf, 4096 - 2, mask->bits, cpu_mask_bits);
	buf[n++] = '\n';
	buf[n] = '\0';
	return n;
}

ssize_t online_show(struct sysdev_class *, char *buf) { return print_cpus_list(cpu_online_mask, buf); }
ssize_t possible_show(struct sysdev_class *, char *buf) { return print_cpus_list(cpu_possible_mask, buf); }
ssize_t present_show(struct sysdev_class *, char *buf) { return print_cpus_list(cpu_present_mask, buf); }
ssize_t kernel_max_show(struct sysdev_class *, char *buf) { return sprintf(buf, "%d\n", cpu_mask_bits - 1); }

ssize_t offline_show(struct sysdev_class *, char *buf)
{
	struct cpumask offline = {{cpu_possible_mask->bits[0] & ~cpu_online_mask->bits[0]}};
	return print_cpus_list(&offline, buf);
}

struct sysdev_class_attribute cpu_class_attrs[] = {
	{{"online", nullptr, 0444}, online_show, nullptr},
	{{"possible", nullptr, 0444}, possible_show, nullptr},
	{{"present", nullptr, 0444}, present_show, nullptr},
	{{"kernel_max", nullptr, 0444}, kernel_max_show, nullptr},
	{{"offline", nullptr, 0444}, offline_show, nullptr},
};

ssize_t crash_notes_show(struct sysdev *, struct sysdev_attribute *, char *buf)
{
	return sprintf(buf, "%Lx\n", (unsigned long long)crash_notes_phys());
}

struct sysdev_attribute crash_notes_attr = {{"crash_notes", nullptr, 0400}, crash_notes_show, nullptr};

} // namespace

extern "C" {

struct sysdev *get_cpu_sysdev(unsigned int cpu)
{
	return cpu == 0 ? cpu0_sysdev : nullptr;
}
EXPORT_SYMBOL_GPL(get_cpu_sysdev);

int cpu_sysdev_register_one(struct cpu *cpu, int num)
{
	cpu->node_id = 0;
	cpu->sysdev.id = (u32)num;
	cpu->sysdev.cls = &cpu_sysdev_class;
	int error = sysdev_register(&cpu->sysdev);
	if (error)
		return error;
	if (num == 0)
		cpu0_sysdev = &cpu->sysdev;
	return sysdev_create_file(&cpu->sysdev, &crash_notes_attr);
}

int cpu_dev_init(void)
{
	int error = sysdev_class_register(&cpu_sysdev_class);
	if (error)
		return error;
	for (auto &a : cpu_class_attrs) {
		int e = sysdev_class_create_file(&cpu_sysdev_class, &a);
		if (!error)
			error = e;
	}
	return error;
}

}
