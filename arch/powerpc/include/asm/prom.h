// asm/prom.h: what the early device-tree scan learns about the machine.
#pragma once
#include <orvane/types.h>
#include <orvane/of_fdt.h>
#include <orvane/ioport.h>

extern "C" {
// The architecture command line, filled from /chosen "bootargs".
extern char cmd_line[COMMAND_LINE_SIZE];
// Kernel-virtual initrd range; initrd_below_start_ok says it came from the
// device tree (it may then lie below the lowest usable page).
extern unsigned long initrd_start, initrd_end;
extern int initrd_below_start_ok;
extern u64 memory_limit;    // 0: none
extern u64 dt_memory_start;   // lowest memory base seen; all ones before
extern int boot_cpuid, boot_cpuid_phys;
#ifndef ORVANE_TARGET
// What the processor identification register reads on the host (tests).
extern u32 prom_host_pir;
#endif
// Physical end of the kernel image, reserved from physical 0.
extern u64 kernel_end_phys;
// Low memory is seen at physical + this offset (the kernel's base).
extern unsigned long kernel_virt_offset;

void machine_boot_init(unsigned long dt_phys, unsigned long r4, unsigned long r5, unsigned long r6,
		       unsigned long r7);
void devtree_early_scan(const void *blob);
int dt_scan_chosen_arch(unsigned long node, const char *uname, int depth, void *data);
int dt_scan_memory_arch(unsigned long node, const char *uname, int depth, void *data);
int dt_scan_cpus(unsigned long node, const char *uname, int depth, void *data);
void crashkernel_reserve(void);
// The "mem" boot option.
int mem_option(char *val);
// Start-up call: publishes the image end and the crash region in /chosen.
int crashkernel_props_export(void);
}

static inline void *phys_to_virt_low(u64 phys) { return (void *)(unsigned long)(phys + kernel_virt_offset); }
static inline u64 virt_to_phys_low(const void *p) { return (unsigned long)p - kernel_virt_offset; }
