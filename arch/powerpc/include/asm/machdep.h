// asm/machdep.h: the machine description, the board's hooks into the
// generic kernel. One record per supported machine sits in
// machine_desc_table; the probe copies the one that fits into ppc_md.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct pci_dev;
struct pci_bus;
struct pcibios_controller;
struct device;
struct seq_file;
struct rtc_time;
struct pt_regs;
struct kexec_image;
struct file;

struct machdep_calls {
	const char *name;
	void (*pci_dev_dma_setup)(struct pci_dev *dev);
	void (*pci_bus_dma_setup)(struct pci_bus *bus);
	int (*dma_mask_set)(struct device *dev, u64 mask);
	int (*probe)(void); // non-zero when the record fits the board
	void (*arch_setup)(void);
	void (*early_setup)(void);
	void (*cpuinfo_board_show)(struct seq_file *m);
	void (*cpuinfo_cpu_show)(struct seq_file *m);
	void (*irq_setup)(void);
	unsigned int (*irq_fetch)(void);
	void (*kexec_cpu_stop)(int crash, int secondary);
	void (*pci_after_scan_fixup)(void);
	int (*pci_probe_mode_get)(struct pci_bus *bus);
	void (*pci_irq_fixup_hook)(struct pci_dev *dev);
	int (*pci_host_setup)(struct pcibios_controller *host);
	int (*msi_check_hook)(struct pci_dev *dev, int nvec, int type);
	int (*msi_setup_hook)(struct pci_dev *dev, int nvec, int type);
	void (*msi_teardown_hook)(struct pci_dev *dev);
	void (*restart_hook)(char *cmd);
	void (*power_off_hook)(void);
	void (*halt_hook)(void);
	void (*panic_hook)(char *text);
	void (*cpu_die_hook)(void);
	void (*time_setup)(void);
	int (*rtc_set)(struct rtc_time *tm);
	int (*rtc_get)(struct rtc_time *tm); // 0 with the time filled, or an error
	unsigned long (*boot_time_get)(void);
	unsigned char (*rtc_byte_read)(int addr);
	void (*rtc_byte_write)(unsigned char value, int addr);
	void (*decrementer_calibrate)(void);
	void (*progress)(const char *text, unsigned short code);
	void (*error_log)(char *buf, int type, int severity);
	unsigned char (*nvram_byte_read)(int addr);
	void (*nvram_byte_write)(unsigned char value, int addr);
	ssize_t (*nvram_block_write)(char *buf, size_t count, loff_t *index);
	ssize_t (*nvram_block_read)(char *buf, size_t count, loff_t *index);
	ssize_t (*nvram_size_get)(void);
	void (*nvram_flush)(void);
	int (*system_reset_hook)(struct pt_regs *regs);
	int (*machine_check_hook)(struct pt_regs *regs);
	long (*feature_call_hook)(unsigned int feature, ...);
	int (*legacy_ide_irq_get)(unsigned int port);
	unsigned long (*mem_access_prot_get)(struct file *file, unsigned long pfn, unsigned long size,
					     unsigned long prot);
	void (*idle_loop_hook)(void);
	void (*power_save_hook)(void);
	void (*counters_enable)(void);
	int (*data_breakpoint_set)(unsigned long dabr);
	void (*late_init)(void);
	void (*debugger_serial_map)(void);
	void (*pci_after_init_hook)(void);
	int (*pci_config_exclude)(struct pcibios_controller *host, unsigned char bus, unsigned char devfn);
	void (*pci_resources_fixup)(struct pci_dev *dev);
	void (*pci_bus_fixup)(struct pci_bus *bus);
	int (*pci_enable_hook)(struct pci_dev *dev);
	void (*shutdown_hook)(void);
	void (*crash_shutdown_hook)(struct pt_regs *regs);
	int (*kexec_prepare_hook)(struct kexec_image *image);
	void (*kexec_cleanup_hook)(struct kexec_image *image);
	void (*kexec_run_hook)(struct kexec_image *image);
	int (*cpu_hotplug_check)(int cpu);
};

extern struct machdep_calls ppc_md;
// The machines this image supports, in probe order, ended by a null entry.
extern const struct machdep_calls *const machine_desc_table[];

void machine_probe_all(void);
__noreturn void machine_reboot(char *cmd);
// The board's own memory reservations (before the allocator is up) and
// its fixed interrupt mappings (at the end of the MPIC start).
void board_memory_reserve(void);
void board_register_irqs(void);
// The board record of the flattened tree, read by the early scan.
void board_bdinfo_read(unsigned long root);
__noreturn void machine_power_off(void);
__noreturn void machine_halt_stop(void);
void machine_shutdown_hook(void);
}
