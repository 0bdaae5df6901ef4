// The i8042 model (i8042_model.h) and the register access that reaches it.
#include "i8042_model.h"
#include <cstdio>
#include <orvane/errno.h>
#include "../../drivers/input/serio/i8042.h"

// Emulates the controller behind the driver's register calls, which the functions at the end pass
// to the model i8042_model_current points at. A command write may leave expect set, and that
// decides whether the next data write is a CTR value, a loop-back byte, a byte for an auxiliary
// device or, by default, one for the keyboard. Answers queue in out; status reads describe its
// front byte, data reads pop it, and deliver() runs interrupt handlers while that byte's side is
// enabled.
i8042_model *i8042_model_current;

namespace {

std::string hex(u8 v)
{
	char b[4];
	std::snprintf(b, sizeof(b), "%02x", v);
	return b;
}

// The multiplexed port's number in the status bits 6-7.
u8 port_status(int port)
{
	if (port == 0)
		return 0;
	if (port == 1)
		return I8042_STR_AUXDATA;
	// Port 4, for example, gives (4 - 2) << 6 = 0x80 on top of AUXDATA.
	return (u8)(I8042_STR_AUXDATA | ((port - 2) << 6));
}

} // namespace

void i8042_model::from_device(int port, u8 byte, u8 status) { push(byte, (u8)(port_status(port) | status)); }

void i8042_model::accepted()
{
	writes++;
	busy_left = busy_polls;
	// The write that finds the count at 0 is still carried out, and later ones are dropped: with
	// 2, the third write is the last to take effect. The decrement leaves -1, which turns the
	// countdown off.
	if (ibf_stuck_after >= 0 && ibf_stuck_after-- == 0)
		ibf_stuck = true;
}

void i8042_model::to_device(int port, u8 byte)
{
	// Recorded even when no device is present to answer.
	sent[port].push_back(byte);
	bool present = port == 0 || (has_aux && (port == 1 || mux_mode));
	if (!present)
		return;
	std::vector<u8> answer = device ? device(port, byte) : std::vector<u8>{0xfa};
	for (u8 b : answer)
		from_device(port, b);
}

void i8042_model::loop_back(u8 byte)
{
	loop_seq.push_back(byte);
	// A sliding window of three bytes, so the handshake is recognised wherever it starts in the
	// stream.
	if (loop_seq.size() > 3)
		loop_seq.erase(loop_seq.begin());
	u8 answer = byte;
	if (loop_seq.size() == 3 && loop_seq[0] == 0xf0) {
		if (mux_version >= 0 && loop_seq[1] == 0x56 && loop_seq[2] == 0xa4) {
			answer = (u8)mux_version;
			mux_mode = true;
		} else if (mux_version >= 0 && mux_mode && loop_seq[1] == 0xf6 && loop_seq[2] == 0xa5) {
			answer = (u8)mux_version;
			mux_mode = false;
		}
	}
	// Overrides only the answer; a handshake completed above has already switched mux_mode.
	if (loop_reply >= 0)
		answer = (u8)loop_reply;
	// Without an auxiliary side the byte comes back as keyboard data.
	push(answer, has_aux ? I8042_STR_AUXDATA : 0);
}

void i8042_model::command(u8 c)
{
	log.push_back("cmd " + hex(c));
	int target = mux_target;
	mux_target = -1;
	// The command is dropped whole: losing 0x60 leaves expect at NONE, so its parameter goes to
	// the keyboard.
	if (c == lost_result)
		return;
	switch (c) {
	case 0x20:
		ctr_reads++;
		// Odd reads flip bit 0: a CTR of 0x45 reads 0x44, 0x45, 0x44.
		result(ctr_unstable && (ctr_reads & 1) ? (u8)(ctr ^ 0x01) : ctr);
		break;
	case 0x60:
		expect = WCTR;
		break;
	case 0xaa:
		result(selftest_reply);
		break;
	case 0xa7:
		if (target < 0 && !aux_disable_ignored)
			ctr |= I8042_CTR_AUXDIS;
		break;
	case 0xa8:
		if (target >= 0)
			mux_enabled[target] = true;
		else if (has_aux)
			ctr &= (u8)~I8042_CTR_AUXDIS;
		break;
	case 0xa9:
		result(aux_test_reply);
		break;
	case 0xd3:
		expect = LOOP;
		break;
	case 0xd4:
		expect = AUX_SEND;
		break;
	default:
		if (c >= 0x90 && c <= 0x93) {
			// A prefix for the next command, or a send when a data byte follows.
			mux_target = c - 0x90;
			expect = MUX_SEND;
		}
		break;
	}
}

u8 i8042_model::read_status()
{
	status_reads++;
	if (dead)
		return 0xff;
	u8 s = keylock ? 0 : I8042_STR_KEYLOCK;
	if (!out.empty())
		s |= (u8)(I8042_STR_OBF | out.front().status);
	// Only status reads count this down, so a driver has to poll to see the buffer empty.
	if (busy_left) {
		busy_left--;
		s |= I8042_STR_IBF;
	}
	if (ibf_stuck)
		s |= I8042_STR_IBF;
	return s;
}

u8 i8042_model::read_data()
{
	data_reads++;
	if (dead)
		return 0xff;
	if (out.empty())
		return 0;
	u8 v = out.front().data;
	out.pop_front();
	return v;
}

void i8042_model::write_command(u8 v)
{
	if (dead || ibf_stuck)
		return;
	accepted();
	expect = NONE;
	command(v);
}

void i8042_model::write_data(u8 v)
{
	if (dead || ibf_stuck)
		return;
	accepted();
	// Taken and cleared first, so one command claims at most one data byte.
	int e = expect;
	expect = NONE;
	int target = mux_target;
	mux_target = -1;
	switch (e) {
	case WCTR:
		log.push_back("param 60 " + hex(v));
		ctr = v;
		break;
	case LOOP:
		log.push_back("param d3 " + hex(v));
		loop_back(v);
		break;
	case AUX_SEND:
		log.push_back("param d4 " + hex(v));
		to_device(1, v);
		break;
	case MUX_SEND:
		log.push_back("param " + hex((u8)(0x90 + target)) + " " + hex(v));
		to_device(2 + target, v);
		break;
	default:
		log.push_back("kbd " + hex(v));
		to_device(0, v);
		break;
	}
}

unsigned i8042_model::deliver()
{
	// A handler that waits may get here again; the nested call must not run handlers.
	if (in_handler || dead)
		return 0;
	unsigned runs = 0;
	in_handler = true;
	for (int guard = 0; guard < 64 && !out.empty(); guard++) {
		const out_byte &b = out.front();
		// Read before the handlers run, since popping the byte leaves b dangling.
		bool aux = b.status & I8042_STR_AUXDATA;
		bool enabled = aux ? (ctr & I8042_CTR_AUXINT) && aux_irq_routed : (ctr & I8042_CTR_KBDINT);
		if (!enabled)
			break;
		size_t before = out.size();
		// Iterates over a copy, so a handler may change the line's registrations.
		for (auto &a : std::vector<irq_action>(irqs[aux ? I8042_AUX_IRQ : I8042_KBD_IRQ])) {
			a.handler(aux ? I8042_AUX_IRQ : I8042_KBD_IRQ, a.cookie);
			runs++;
		}
		if (out.size() == before) // nobody took the byte: the line stays up
			break;
	}
	in_handler = false;
	delivered += runs;
	return runs;
}

// ---- the driver's register access ----

extern "C" {

u8 i8042_read_data(void) { return i8042_model_current ? i8042_model_current->read_data() : 0xff; }
u8 i8042_read_status(void) { return i8042_model_current ? i8042_model_current->read_status() : 0xff; }
void i8042_write_data(u8 val)
{
	if (i8042_model_current)
		i8042_model_current->write_data(val);
}
void i8042_write_command(u8 val)
{
	if (i8042_model_current)
		i8042_model_current->write_command(val);
}
int i8042_port_window(void) { return i8042_model_current && i8042_model_current->port_window ? 0 : -ENODEV; }
}
