// How the PCI layer comes up: its start-up calls, the "pci" boot option
// and the "resource_alignment" setting that names functions whose memory
// BARs are to be re-sized.
#include <orvane/pci.h>
#include <orvane/device.h>
#include <orvane/init.h>
#include <orvane/kstrtox.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/export.h>
#include <asm/pci-bridge.h>
#include "pci.h"

#define PCI_ALIGNMENT_SETTING_SIZE 512

namespace {

char pci_alignment_setting[PCI_ALIGNMENT_SETTING_SIZE];
DEFINE_SPINLOCK(pci_alignment_setting_lock);

// A word with a value: the text after the prefix, or none.
char *option_value(char *word, const char *prefix)
{
	size_t n = strlen(prefix);
	return strncmp(word, prefix, n) == 0 ? word + n : nullptr;
}

void pci_option_word(char *word)
{
	char *v;
	if (!strcmp(word, "nomsi"))
		pci_msi_switch_off();
	else if (!strcmp(word, "noaer") || !strcmp(word, "nodomains"))
		;
	else if ((v = option_value(word, "cbiosize=")))
		cardbus_io_window_size = (unsigned long)memparse(v, &v);
	else if ((v = option_value(word, "cbmemsize=")))
		cardbus_mem_window_size = (unsigned long)memparse(v, &v);
	else if ((v = option_value(word, "resource_alignment=")))
		pci_alignment_setting_store(v, strlen(v));
	else if (option_value(word, "ecrc="))
		;
	else if ((v = option_value(word, "hpiosize=")))
		hotplug_io_window_size = (unsigned long)memparse(v, &v);
	else if ((v = option_value(word, "hpmemsize=")))
		hotplug_mem_window_size = (unsigned long)memparse(v, &v);
	else
		printk(KERN_ERR "PCI: Unknown option `%s'\n", word);
}

ssize_t resource_alignment_show(struct bus_type *bus, char *buf)
{
	return pci_alignment_setting_show(buf, 4096);
}

ssize_t resource_alignment_store(struct bus_type *bus, const char *buf, size_t count)
{
	// What does not fit is dropped, not left for the writer to send again:
	// a second write would replace the setting with the tail.
	ssize_t ret = pci_alignment_setting_store(buf, count);
	return ret < 0 ? ret : (ssize_t)count;
}

struct bus_attribute bus_attr_resource_alignment = {
	{"resource_alignment", nullptr, 0644}, resource_alignment_show, resource_alignment_store};

int pci_driver_boot_init(void)
{
	return bus_register(&pci_bus_type);
}
postcore_initcall(pci_driver_boot_init);

int pci_final_fixups_boot(void)
{
	struct pci_dev *dev = nullptr;
	for_each_pci_dev(dev)
		pci_fixup_device(pci_fixup_final, dev);
	return 0;
}
fs_initcall_sync(pci_final_fixups_boot);

int pci_alignment_file_boot_init(void)
{
	return bus_create_file(&pci_bus_type, &bus_attr_resource_alignment);
}
late_initcall(pci_alignment_file_boot_init);

// Devices found before now get their files here; later ones when added.
int pci_sysfs_boot_init(void)
{
	pci_sysfs_ready = 1;
	struct pci_dev *dev = nullptr;
	for_each_pci_dev(dev) {
		int err = pci_sysfs_add_device(dev);
		if (err) {
			pci_dev_put(dev);
			return err;
		}
	}
	return 0;
}
late_initcall(pci_sysfs_boot_init);

} // namespace

int pci_option_setup(char *str)
{
	while (str) {
		char *word = str;
		char *comma = strchr(str, ',');
		if (comma) {
			*comma = '\0';
			str = comma + 1;
		} else {
			str = nullptr;
		}
		if (!*word)
			continue;
		word = pci_arch_option(word);
		if (!word || !*word)
			continue;
		pci_option_word(word);
	}
	return 0;
}
early_param("pci", pci_option_setup);

ssize_t pci_alignment_setting_store(const char *buf, size_t count)
{
	if (count > PCI_ALIGNMENT_SETTING_SIZE - 1)
		count = PCI_ALIGNMENT_SETTING_SIZE - 1;
	spin_lock(&pci_alignment_setting_lock);
	memcpy(pci_alignment_setting, buf, count);
	pci_alignment_setting[count] = '\0';
	spin_unlock(&pci_alignment_setting_lock);
	return (ssize_t)count;
}

ssize_t pci_alignment_setting_show(char *buf, size_t size)
{
	spin_lock(&pci_alignment_setting_lock);
	int n = scnprintf(buf, size, "%s", pci_alignment_setting);
	spin_unlock(&pci_alignment_setting_lock);
	return n;
}

u64 pci_alignment_for_device(struct pci_dev *dev)
{
	u64 align = 0;
	spin_lock(&pci_alignment_setting_lock);
	const char *p = pci_alignment_setting;
	while (*p) {
		int order = 0, n = 0;
		bool have_order = sscanf(p, "%d%n", &order, &n) == 1 && p[n] == '@';
		if (have_order)
			p += n + 1;
		int domain = 0, bus, slot, func;
		if (sscanf(p, "%x:%x:%x.%x%n", &domain, &bus, &slot, &func, &n) != 4) {
			domain = 0;
			if (sscanf(p, "%x:%x.%x%n", &bus, &slot, &func, &n) != 3) {
				printk(KERN_ERR "PCI: Can't parse resource_alignment parameter: %s\n", p);
				break;
			}
		}
		if (domain == pci_domain_nr(dev->bus) && bus == dev->bus->number && slot == (int)PCI_SLOT(dev->dev_fn) &&
		    func == (int)PCI_FUNC(dev->dev_fn)) {
			// An order the alignment cannot hold names no alignment.
			if (!have_order)
				align = 4096;
			else if (order >= 0 && order <= 63)
				align = 1ull << order;
			else
				printk(KERN_ERR "PCI: Can't parse resource_alignment parameter: %s\n", p);
			break;
		}
		p += n;
		if (*p != ';' && *p != ',')
			break;
		p++;
	}
	spin_unlock(&pci_alignment_setting_lock);
	return align;
}

bool pci_alignment_requested(struct pci_dev *dev)
{
	return pci_alignment_for_device(dev) != 0;
}
