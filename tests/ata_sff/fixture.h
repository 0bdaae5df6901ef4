// The SFF layer's tests: one port of a two-port host over the register
// model, with the library calls the layer makes of its neighbours
// recorded (their definitions are the program's, LINK_WRAP_ata_sff).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "ata_sff_model.h"
#include "../../drivers/ata/libata.h"
#include <orvane/scatterlist.h>

using enum ata_hsm;

extern "C" unsigned host_warn_count;

struct sff_calls {
	std::vector<ata_qc *> completed;
	unsigned freezes = 0, thaws = 0, disables = 0;
	std::vector<unsigned long> queued; // poll-work delays
	std::vector<std::string> descs; // EH descriptions
	std::vector<std::string> msgs; // port and link messages
	unsigned do_eh = 0;
	ata_reset_fn_t eh_softreset = nullptr, eh_hardreset = nullptr;
	bool scr_valid = false;
	unsigned long slept_ms = 0;
};
extern sff_calls calls;

struct sff_port {
	ata_sff_model *m;
	ata_host *host;
	ata_port *ap;
	ata_port_ops ops;
	alignas(4096) u8 prd[4096];
	alignas(4096) u8 buf[65536 * 2];

	// A port over a fresh model; base is the table the port inherits from.
	explicit sff_port(const ata_port_ops *base, bool bmdma = true);
	~sff_port();
	// Command slot 0 on device devno, active, with buf (len bytes) as its data.
	ata_qc *qc(unsigned devno, u8 protocol, u8 command, unsigned len, bool write);
	// Interrupts until the line drops or limit handlers ran; the number handled.
	unsigned run_irqs(unsigned limit = 1000);
	// Runs the poll work while it is queued again (at most limit times).
	unsigned run_work(unsigned limit = 100);
	bool msg(const char *text) const;
	bool desc(const char *text) const;
};

// Resolves a table as the library does: empty slots from the parents.
void sff_resolve(ata_port_ops *ops);
