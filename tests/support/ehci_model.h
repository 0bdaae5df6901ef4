// A USB 2.0 host controller's register window for host tests: the
// capability and operational registers answer as the hardware does
// (reset, run/halt, schedule-enable status, the async-advance doorbell,
// write-one-to-clear status and port change bits, CONFIGFLAG routing,
// port reset, suspend/resume and hand-off to a companion). The driver's
// ehci_readl/ehci_writel come here for addresses inside a model window.
// Schedule walking (qTDs, queue heads, frame list) is added by the tests
// that need it through the hooks below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include <orvane/types.h>

enum { EHCI_MODEL_LOW = 1, EHCI_MODEL_FULL = 2, EHCI_MODEL_HIGH = 3 };

struct ehci_model_port {
	bool connected = false;
	int speed = 0;
	bool reset_stuck = false; // PORT_RESET never clears
	bool resume_stuck = false;
	bool no_enable = false; // a high-speed device that fails the chirp
	unsigned resets = 0;
};

struct ehci_model {
	alignas(4096) u8 window[0x1000]; // whole register window (hcd->regs)
	unsigned cap_off = 0; // capability registers within the window
	u32 caplength = 0x20;
	u32 hciversion = 0x0100;
	u32 hcsparams = 0;
	u32 hccparams = 0;
	bool has_tt = false; // USBMODE at 0x68, PORTSC speed bits
	bool companion = true; // a companion takes ports handed over

	// operational state
	u32 cmd = 0x00080000, sts = 0x1000, intr = 0, frindex = 0, segment = 0, periodic = 0, async = 0;
	u32 cf = 0, usbmode = 0;
	u32 portsc[15] = {};
	ehci_model_port ports[15];

	// faults
	bool gone = false; // every read is all ones
	bool reset_stuck = false; // HCRESET never clears
	bool halt_stuck = false; // never reports halted once running
	bool iaa_lost = false; // the doorbell never rings back
	bool fatal = false; // raise a host system error at the next run

	unsigned resets = 0;
	unsigned doorbells = 0;
	std::vector<std::pair<unsigned, u32>> writes; // (op offset, value); caps at offset >= 0x1000
	// Called after every write the model handled (offset within the op block).
	std::function<void(ehci_model *, unsigned, u32)> on_write;
	// Called with the async list address when the doorbell rings and the
	// schedule would be walked (the schedule tests hook this).
	std::function<void(ehci_model *)> on_doorbell;

	unsigned nports() const { return hcsparams & 0xf; }
	u8 *cap_base() { return window + cap_off; }
	u8 *op_base() { return window + cap_off + caplength; }
};

// A model with nports ports; the ports are powered when the controller
// has no port power control.
ehci_model *ehci_model_create(unsigned nports, unsigned cap_off = 0, u32 hccparams = 0, bool ppc = true);
void ehci_model_destroy(ehci_model *m);
// Plug or unplug a device: sets the connect-change bit and the
// port-change status bit.
void ehci_model_connect(ehci_model *m, unsigned port, int speed);
void ehci_model_disconnect(ehci_model *m, unsigned port);
void ehci_model_overcurrent(ehci_model *m, unsigned port, bool on);
// The device on a suspended port signals resume.
void ehci_model_remote_wakeup(ehci_model *m, unsigned port);
// Status bits the driver has enabled (an interrupt line would be asserted).
bool ehci_model_irq(const ehci_model *m);
void ehci_model_raise(ehci_model *m, u32 sts_bits);
