/* The kernel image: linked at 0xc0000000, loaded at physical 0. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc)
ENTRY(kernel_entry_phys)

KERNELBASE = 0xc0000000;
/* Entered with the MMU mapping virtual 0 to physical 0. */
kernel_entry_phys = kernel_entry - KERNELBASE;

PHDRS {
	text PT_LOAD FLAGS(7);
}

SECTIONS
{
	. = KERNELBASE;
	_stext = .;
	.text : AT(ADDR(.text) - KERNELBASE) {
		/* The entry must be the image's first instruction. */
		KEEP(*(.head.text))
		. = ALIGN(0x100);
		KEEP(*(.exceptions.text))
		/* The sleeping primitives: wait channels are reported past them. */
		. = ALIGN(8);
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		*(.text .text.*)
		/* The lock entry points, together, for in_lock_functions. */
		. = ALIGN(16);
		__lock_text_start = .;
		KEEP(*(.spinlock.text))
		__lock_text_end = .;
		*(.fixup)
	} :text
	_etext = .;

	.rodata : AT(ADDR(.rodata) - KERNELBASE) {
		__start_rodata = .;
		*(.rodata .rodata.*)
		__end_rodata = .;
	}
	/* The PCI fixup entries, one run per pass in link order. */
	. = ALIGN(8);
	.pci_fixup : AT(ADDR(.pci_fixup) - KERNELBASE) {
		__start_pci_fixup_early = .;
		KEEP(*(pci_fixup_early))
		__stop_pci_fixup_early = .;
		__start_pci_fixup_header = .;
		KEEP(*(pci_fixup_header))
		__stop_pci_fixup_header = .;
		__start_pci_fixup_final = .;
		KEEP(*(pci_fixup_final))
		__stop_pci_fixup_final = .;
		__start_pci_fixup_enable = .;
		KEEP(*(pci_fixup_enable))
		__stop_pci_fixup_enable = .;
		__start_pci_fixup_resume = .;
		KEEP(*(pci_fixup_resume))
		__stop_pci_fixup_resume = .;
		__start_pci_fixup_suspend = .;
		KEEP(*(pci_fixup_suspend))
		__stop_pci_fixup_suspend = .;
		__start_pci_fixup_resume_early = .;
		KEEP(*(pci_fixup_resume_early))
		__stop_pci_fixup_resume_early = .;
	}
	/* The image's own ELF notes (its build id), shown in /sys/kernel. */
	. = ALIGN(4);
	.notes : AT(ADDR(.notes) - KERNELBASE) {
		__start_notes = .;
		KEEP(*(.note.gnu.build-id))
		__stop_notes = .;
	}
	. = ALIGN(8);
	__ex_table : AT(ADDR(__ex_table) - KERNELBASE) {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	}
	. = ALIGN(8);
	__bug_table : AT(ADDR(__bug_table) - KERNELBASE) {
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
	}
	. = ALIGN(8);
	__ftr_fixup : AT(ADDR(__ftr_fixup) - KERNELBASE) {
		__start___ftr_fixup = .;
		KEEP(*(__ftr_fixup))
		__stop___ftr_fixup = .;
	}
	. = ALIGN(8);
	__mmu_ftr_fixup : AT(ADDR(__mmu_ftr_fixup) - KERNELBASE) {
		__start___mmu_ftr_fixup = .;
		KEEP(*(__mmu_ftr_fixup))
		__stop___mmu_ftr_fixup = .;
	}
	. = ALIGN(8);
	__lwsync_fixup : AT(ADDR(__lwsync_fixup) - KERNELBASE) {
		__start___lwsync_fixup = .;
		KEEP(*(__lwsync_fixup))
		__stop___lwsync_fixup = .;
	}
	/* Immediate-value sites: 9-byte packed entries, so no alignment
	   between the objects' parts. */
	. = ALIGN(4);
	__imv : AT(ADDR(__imv) - KERNELBASE) {
		__start___imv = .;
		KEEP(*(__imv))
		__stop___imv = .;
	}
	. = ALIGN(4);
	__param : AT(ADDR(__param) - KERNELBASE) {
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
	}
	. = ALIGN(4);
	/* One input section per export, sorted by name, so the checksum
	   tables run parallel to the export tables. */
	__ksymtab : AT(ADDR(__ksymtab) - KERNELBASE) {
		__start___ksymtab = .;
		KEEP(*(SORT(__ksymtab+*)))
		__stop___ksymtab = .;
	}
	__ksymtab_gpl : AT(ADDR(__ksymtab_gpl) - KERNELBASE) {
		__start___ksymtab_gpl = .;
		KEEP(*(SORT(__ksymtab_gpl+*)))
		__stop___ksymtab_gpl = .;
	}
	__kcrctab : AT(ADDR(__kcrctab) - KERNELBASE) {
		__start___kcrctab = .;
		KEEP(*(SORT(__kcrctab+*)))
		__stop___kcrctab = .;
	}
	__kcrctab_gpl : AT(ADDR(__kcrctab_gpl) - KERNELBASE) {
		__start___kcrctab_gpl = .;
		KEEP(*(SORT(__kcrctab_gpl+*)))
		__stop___kcrctab_gpl = .;
	}
	__ksymtab_strings : AT(ADDR(__ksymtab_strings) - KERNELBASE) {
		KEEP(*(__ksymtab_strings))
	}

	/* Boot-only code and data, released after start-up. */
	. = ALIGN(4096);
	__init_begin = .;
	.init.text : AT(ADDR(.init.text) - KERNELBASE) {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	}
	.init.data : AT(ADDR(.init.data) - KERNELBASE) {
		*(.init.data .init.data.* .init.rodata .init.rodata.*)
		. = ALIGN(16);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__early_initcall_end = .;
		KEEP(*(.initcall0.init))
		KEEP(*(.initcall1.init))
		KEEP(*(.initcall2.init))
		KEEP(*(.initcall3.init))
		KEEP(*(.initcall4.init))
		KEEP(*(.initcall5.init))
		KEEP(*(.initcall5s.init))
		KEEP(*(.initcallrootfs.init))
		KEEP(*(.initcall6.init))
		KEEP(*(.initcall7.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.con_initcall.init))
		__con_initcall_end = .;
		. = ALIGN(4);
		__ktest_start = .;
		KEEP(*(.ktest))
		__ktest_end = .;
	}
	. = ALIGN(4096);
	__init_end = .;

	.data : AT(ADDR(.data) - KERNELBASE) {
		_sdata = .;
		/* The initial task's 8 KB stack sits at an 8 KB boundary. */
		. = ALIGN(8192);
		KEEP(*(.data.init_task))
		*(.data .data.* .sdata .sdata.* .got2 .got)
		_edata = .;
	}

	/* The symbol table, generated from the previous link. */
	. = ALIGN(4);
	.ksyms : AT(ADDR(.ksyms) - KERNELBASE) {
		KEEP(*(.ksyms))
	}

	. = ALIGN(4096);
	.bss (NOLOAD) : AT(ADDR(.bss) - KERNELBASE) {
		__bss_start = .;
		*(.sbss .sbss.* .bss .bss.* COMMON)
		. = ALIGN(4096);
		__bss_stop = .;
	}
	_end = .;

	/DISCARD/ : {
		*(.comment) *(.note*) *(.eh_frame) *(.ARM.exidx*)
	}
}
