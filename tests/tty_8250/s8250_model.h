// A register model of the 8250 family for the driver's tests: the divisor
// latch, FIFOs with per-byte line status, the interrupt identification with
// its priorities, loopback, and a few variant parts the probe must tell apart.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

struct uart_model {
	enum kind { K16550A, K16450, K8250, KBROKEN_IER, KNO_LOOPBACK, KNS_SUPERIO, K16750 };
	kind k = K16550A;

	uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0, dlm = 0, fcr = 0, efr = 0, ns_reg4 = 0;
	uint8_t msr_in = 0;    // outside modem inputs (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80)
	uint8_t msr_delta = 0; // change bits not yet read
	uint8_t lsr_sticky = 0; // overrun, not yet read
	bool fifo_on = false, fifo64 = false;
	bool thri_pending = false; // transmit-ready interrupt asserted
	bool tx_busy = false;      // holding register full: THRE and TEMT clear
	struct rx_byte {
		uint8_t ch, err;
	};
	std::deque<rx_byte> rx;
	std::vector<uint8_t> tx; // bytes sent on the line
	std::vector<uint8_t> lcr_writes, fcr_writes, ier_writes;
	unsigned reads[8] = {}, writes[8] = {};

	explicit uart_model(kind kk = K16550A) : k(kk) {}

	unsigned fifo_depth() const
	{
		if (!fifo_on)
			return 1;
		return k == K16750 && fifo64 ? 64 : 16;
	}
	bool has_fifo() const { return k == K16550A || k == KNS_SUPERIO || k == KBROKEN_IER || k == KNO_LOOPBACK || k == K16750; }
	bool dlab() const { return lcr & 0x80; }

	// A byte arriving on the line (err: break 0x10, frame 0x08, parity 0x04).
	void receive(uint8_t ch, uint8_t err = 0)
	{
		if (rx.size() >= fifo_depth()) {
			lsr_sticky |= 0x02;
			return;
		}
		rx.push_back({ch, err});
	}
	void set_modem(uint8_t in)
	{
		uint8_t old = msr_in;
		msr_in = in;
		uint8_t ch = old ^ in;
		if (ch & 0x10)
			msr_delta |= 0x01;
		if (ch & 0x20)
			msr_delta |= 0x02;
		if ((old & 0x40) && !(in & 0x40))
			msr_delta |= 0x04;
		if (ch & 0x80)
			msr_delta |= 0x08;
	}

	uint8_t lsr_value() const
	{
		uint8_t v = lsr_sticky;
		if (!rx.empty())
			v |= 0x01 | rx.front().err;
		if (!tx_busy)
			v |= 0x60;
		return v;
	}
	uint8_t msr_value() const
	{
		if ((mcr & 0x10) && k != KNO_LOOPBACK) { // loopback: outputs drive the inputs
			uint8_t v = 0;
			if (mcr & 0x02)
				v |= 0x10;
			if (mcr & 0x01)
				v |= 0x20;
			if (mcr & 0x04)
				v |= 0x40;
			if (mcr & 0x08)
				v |= 0x80;
			return v;
		}
		return msr_in | msr_delta;
	}
	uint8_t iir_value() const
	{
		uint8_t top = fifo_on && has_fifo() ? 0xC0 : 0;
		if (k == K16750 && fifo64 && fifo_on)
			top |= 0x20;
		uint8_t lsr = lsr_value();
		if ((ier & 0x04) && (lsr & 0x1e))
			return top | 0x06;
		if ((ier & 0x01) && (lsr & 0x01))
			return top | 0x04;
		if ((ier & 0x02) && thri_pending)
			return top | 0x02;
		if ((ier & 0x08) && (msr_value() & 0x0f))
			return top | 0x00;
		return top | 0x01;
	}

	uint8_t read(int reg)
	{
		if (reg >= 0 && reg < 8)
			reads[reg]++;
		if (k == KNS_SUPERIO && lcr == 0xE0 && reg == 2)
			return mcr & 0x10; // the bank-2 register mirrors loopback
		if (k == KNS_SUPERIO && lcr == 0xE0 && reg == 4)
			return ns_reg4;
		switch (reg) {
		case 0:
			if (dlab())
				return dll;
			if (rx.empty())
				return 0;
			{
				uint8_t c = rx.front().ch;
				rx.pop_front();
				return c;
			}
		case 1:
			if (dlab())
				return dlm;
			if (k == KBROKEN_IER)
				return ier | 0x0f;
			return ier;
		case 2: {
			uint8_t v = iir_value();
			if ((v & 0x0f) == 0x02)
				thri_pending = false;
			return v;
		}
		case 3:
			return lcr;
		case 4:
			return mcr;
		case 5: {
			uint8_t v = lsr_value();
			lsr_sticky = 0;
			if (!rx.empty())
				rx.front().err = 0;
			return v;
		}
		case 6: {
			uint8_t v = msr_value();
			msr_delta = 0;
			return v;
		}
		case 7:
			return k == K8250 ? 0xff : scr;
		}
		return 0xff;
	}

	void write(int reg, uint8_t v)
	{
		if (reg >= 0 && reg < 8)
			writes[reg]++;
		if (k == KNS_SUPERIO && lcr == 0xE0 && reg == 4) {
			ns_reg4 = v;
			return;
		}
		switch (reg) {
		case 0:
			if (dlab()) {
				dll = v;
				return;
			}
			thri_pending = false;
			if (mcr & 0x10)
				receive(v);
			else
				tx.push_back(v);
			if (!tx_busy && (ier & 0x02))
				thri_pending = true;
			return;
		case 1:
			if (dlab()) {
				dlm = v;
				return;
			}
			ier_writes.push_back(v);
			{
				bool was = ier & 0x02;
				ier = v & 0x0f;
				if (!was && (ier & 0x02) && !tx_busy)
					thri_pending = true;
			}
			return;
		case 2:
			fcr_writes.push_back(v);
			if (!has_fifo())
				return;
			fifo_on = v & 0x01;
			if (k == K16750 && dlab())
				fifo64 = v & 0x20;
			if (v & 0x02)
				rx.clear();
			return;
		case 3:
			lcr = v;
			lcr_writes.push_back(v);
			return;
		case 4:
			mcr = v;
			return;
		case 7:
			scr = v;
			return;
		}
	}
	// The divisor latch as one value.
	unsigned divisor() const { return dll | dlm << 8; }
	// The bytes sent, dropping what the test saw already.
	std::vector<uint8_t> take_tx()
	{
		std::vector<uint8_t> out;
		out.swap(tx);
		return out;
	}
};
