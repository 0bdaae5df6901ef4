// What the stand-ins of sibling_doubles.cpp record, and their knobs.
#pragma once

extern "C" {
extern int svc_arch_enable_error; // what pci_arch_enable_device answers
extern int svc_arch_enable_mask;  // the BAR mask it was last given
extern int svc_enable_fixups;     // runs of the enable fixup pass
extern unsigned svc_bars_written; // resources pci_write_bar was called for
extern int svc_msi_restores;
}
