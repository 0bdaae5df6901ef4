// A recording interrupt chip: every operation appends its name to a log, so
// tests see the exact order a flow handler talks to the controller.
#pragma once
#include <orvane/irq.h>
#include <string>
#include <vector>

struct fake_chip_state {
	std::string log; // "ack mask unmask eoi ..." with one space after each
	int set_type_result, retrigger_result, set_wake_result;
	unsigned last_type;
	std::vector<irqreturn_t> noted; // results handed to the spurious detector
};
extern fake_chip_state fake_chip;

// A chip with every operation (startup and shutdown left to the defaults);
// tests clear the slots they want missing.
void fake_irq_chip_init(struct irq_chip *chip);
void fake_chip_reset();
