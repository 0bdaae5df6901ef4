/*
 * Fills an interrupt chip with operations that touch no hardware: each adds its name to the log in
 * the shared fake_chip and ignores the interrupt number. Retrigger, set_type and set_wake also
 * return the result a test has stored there. Resetting clears the log and those results together,
 * so a test sets its results after the reset.
 */
#include "fake_irq_chip.h"

fake_chip_state fake_chip;

static void note(const char *op) { fake_chip.log += op, fake_chip.log += ' '; }

static void op_enable(unsigned) { note("enable"); }
static void op_disable(unsigned) { note("disable"); }
static void op_ack(unsigned) { note("ack"); }
static void op_mask(unsigned) { note("mask"); }
static void op_mask_ack(unsigned) { note("mask_ack"); }
static void op_unmask(unsigned) { note("unmask"); }
static void op_eoi(unsigned) { note("eoi"); }
static int op_retrigger(unsigned)
{
	note("retrigger");
	return fake_chip.retrigger_result;
}
static int op_set_type(unsigned, unsigned type)
{
	note("set_type");
	// The type is recorded even when the result handed back is an error.
	fake_chip.last_type = type;
	return fake_chip.set_type_result;
}
static int op_set_wake(unsigned, unsigned on)
{
	note(on ? "wake_on" : "wake_off");
	return fake_chip.set_wake_result;
}
static void op_bus_lock(unsigned) { note("bus_lock"); }
static void op_bus_sync_unlock(unsigned) { note("bus_sync_unlock"); }

void fake_irq_chip_init(struct irq_chip *chip)
{
	*chip = {};
	chip->name = "fake";
	chip->enable = op_enable;
	chip->disable = op_disable;
	chip->ack = op_ack;
	chip->mask = op_mask;
	chip->mask_ack = op_mask_ack;
	chip->unmask = op_unmask;
	chip->eoi = op_eoi;
	chip->retrigger = op_retrigger;
	chip->set_type = op_set_type;
	chip->set_wake = op_set_wake;
	chip->bus_lock = op_bus_lock;
	chip->bus_sync_unlock = op_bus_sync_unlock;
}

void fake_chip_reset() { fake_chip = {}; }
