// A SATA PHY answering the port's SCR operations from a small script, a
// clock that msleep advances, and recorders for the calls the host code
// makes into error handling, identification and the SCSI side.
#pragma once
#include <gtest/gtest.h>
#include <orvane/libata.h>
#include <orvane/ata.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/devres.h>
#include <orvane/device.h>
#include "../../drivers/ata/libata.h"
#include "fake_printk.h"
#include <functional>
#include <string>
#include <vector>

namespace hostt {

// The PHY behind one link. SStatus is computed by sstatus_fn when set,
// else it is sstatus. SControl writes are logged; when sticky is false a
// write leaves SControl as it was.
struct phy {
	u32 sstatus = 0x123;
	u32 serror = 0;
	u32 scontrol = 0x300;
	bool sticky = true;
	int fail_reg = -1; // this SCR answers -EIO
	std::function<u32()> sstatus_fn;
	std::vector<u32> scontrol_writes;
	std::vector<u32> serror_writes;
};

struct env {
	phy phys[2]; // host link, slave link
	unsigned long slept_ms = 0;
	std::function<void()> on_sleep;
	std::vector<std::string> calls;
	// Scripted answers of the legacy probe's steps, by call order.
	std::vector<int> read_id_rc;
	size_t read_id_calls = 0;
	int configure_rc = 0;
	int modes_rc = 0;
	int hosts_add_rc = 0;
	int irq_rc = 0;
	bool dma_fail = false;
	std::vector<u32> ioread_values;
	size_t ioread_calls = 0;
	u32 pci_config = 0;
	env();
	~env();
	bool called(const std::string &c) const;
	size_t count(const std::string &c) const;
};
extern env *cur;

extern struct ata_port_ops sata_test_ops; // SCR access over cur->phys
struct ata_port *make_port(struct ata_port_ops *ops, unsigned int flags);
void free_port(struct ata_port *ap);
std::string log();
unsigned long ms_since(unsigned long start);

} // namespace hostt
