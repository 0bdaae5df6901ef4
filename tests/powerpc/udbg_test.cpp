// The early console and its 16550 back-end against a register model.
#include <gtest/gtest.h>
#include <cstdint>
#include <deque>
#include <string>
#include "ktypes.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <asm/udbg.h>

namespace {

// Byte registers 0-7 with the divisor latch behind LCR bit 7, a transmit
// log and a receive queue. The 16-character transmit FIFO drains only
// after a few status polls, and a write to a full one is counted as lost.
struct uart_model {
	uint8_t regs[8] = {};
	uint8_t dll = 0, dlm = 0;
	std::string tx;
	std::deque<int> rx;
	int fifo = 0, polls = 0, lost = 0, status_reads = 0;
} model;
uint8_t window[8]; // addresses the back-end is given

unsigned reg_of(volatile uint8_t *a) { return (unsigned)(a - window); }

uint8_t model_read(volatile uint8_t *a)
{
	unsigned r = reg_of(a);
	bool dlab = model.regs[3] & 0x80;
	if (r == 0 && dlab)
		return model.dll;
	if (r == 1 && dlab)
		return model.dlm;
	if (r == 0) {
		if (model.rx.empty())
			return 0;
		int c = model.rx.front();
		model.rx.pop_front();
		return (uint8_t)c;
	}
	if (r == 5) {
		model.status_reads++;
		if (model.fifo && ++model.polls == 3) {
			model.fifo = 0;
			model.polls = 0;
		}
		return (model.fifo ? 0 : 0x20) | (model.rx.empty() ? 0 : 0x01);
	}
	return model.regs[r];
}

void model_write(volatile uint8_t *a, uint8_t v)
{
	unsigned r = reg_of(a);
	bool dlab = model.regs[3] & 0x80;
	if (r == 0 && dlab)
		model.dll = v;
	else if (r == 1 && dlab)
		model.dlm = v;
	else if (r == 0 && model.fifo == 16)
		model.lost++;
	else if (r == 0) {
		model.tx.push_back((char)v);
		model.fifo++;
	}
	else
		model.regs[r] = v;
}

const uart16550_access model_access = {model_read, model_write};

struct uart_test : ::testing::Test {
	const uart16550_access *saved;
	early_console_ops saved_hooks;
	void SetUp() override
	{
		model = uart_model();
		saved = uart16550_regs;
		saved_hooks = early_console_hooks;
		uart16550_regs = &model_access;
	}
	void TearDown() override
	{
		uart16550_regs = saved;
		early_console_hooks = saved_hooks;
	}
};

} // namespace

TEST_F(uart_test, init_programs_divisor_line_and_fifo)
{
	struct init_case {
		unsigned speed, clock;
		unsigned divisor;
	};
	const init_case cases[] = {
		{115200, 400000000, 217},
		{9600, 1843200, 12},
		{0, 1843200, 12},      // speed 0 means 9600
		{19200, 0, 6},         // no clock: 115200 / speed
		{2400, 400000000, 0x28b0},
	};
	for (const auto &c : cases) {
		model = uart_model();
		model.regs[1] = 0x55;
		uart16550_early_init(window, c.speed, c.clock);
		EXPECT_EQ(model.dll | model.dlm << 8, c.divisor) << c.speed << "@" << c.clock;
		EXPECT_EQ(model.regs[3], 0x03) << "8N1, divisor latch closed";
		EXPECT_EQ(model.regs[1], 0) << "interrupts off";
		EXPECT_EQ(model.regs[4], 0x03) << "DTR and RTS";
		EXPECT_EQ(model.regs[2], 0x07) << "FIFOs on and cleared";
	}
	EXPECT_NE(early_console_hooks.putc, nullptr);
}

TEST_F(uart_test, output_sends_cr_before_lf_and_stops_at_nul)
{
	uart16550_early_init(window, 115200, 400000000);
	early_console_puts("a\nb\n");
	EXPECT_EQ(model.tx, "a\r\nb\r\n");
	model.tx.clear();
	EXPECT_EQ(early_console_write("xy\0z", 4), 2);
	EXPECT_EQ(model.tx, "xy");
	EXPECT_EQ(early_console_printf("%d-%s", 42, "ok"), 5);
	EXPECT_EQ(model.tx, "xy42-ok");
	model.tx.clear();
	early_console_progress("id mach(): done", 0x200);
	EXPECT_EQ(model.tx, "id mach(): done\r\n");
}

TEST_F(uart_test, block_output_fills_the_fifo_between_status_waits)
{
	uart16550_early_init(window, 115200, 400000000);
	std::string text;
	for (int i = 0; i < 5; i++)
		text += "line of text " + std::to_string(i) + "\n";
	std::string want;
	for (char c : text)
		want += c == '\n' ? std::string("\r\n") : std::string(1, c);
	EXPECT_EQ(early_console_write(text.c_str(), (int)text.size()), (int)text.size());
	EXPECT_EQ(model.tx, want);
	EXPECT_EQ(model.lost, 0) << "never written past a full FIFO";
	// One wait (three polls here) per 16 characters, not per character.
	EXPECT_LE(model.status_reads, 3 * ((int)want.size() / 16 + 2));
	model.tx.clear();
	EXPECT_EQ(early_console_write("ab\0cd", 5), 2) << "stops at a NUL";
	EXPECT_EQ(early_console_write("\n\n\n\n\n\n\n\n\n", 9), 9) << "CR LF pairs may split at a FIFO's end";
	std::string pairs;
	for (int i = 0; i < 9; i++)
		pairs += "\r\n";
	EXPECT_EQ(model.tx, "ab" + pairs);
	EXPECT_EQ(model.lost, 0);
}

TEST_F(uart_test, input_polls_and_reads_skipping_flow_control)
{
	uart16550_early_init(window, 115200, 400000000);
	EXPECT_EQ(early_console_hooks.getc_poll(), -1) << "nothing waiting";
	model.rx = {'q'};
	EXPECT_EQ(early_console_hooks.getc_poll(), 'q');
	EXPECT_EQ(early_console_hooks.getc_poll(), -1);
	model.rx = {0x11, 'h', 0x13, 'i', 0, 'z'};
	char buf[8] = {};
	EXPECT_EQ(early_console_read(buf, sizeof(buf)), 2);
	EXPECT_EQ(std::string(buf, 2), "hi");
	model.rx = {0};
	EXPECT_EQ(early_console_read(buf, sizeof(buf)), -1) << "nothing read";
	model.rx = {'a', 'b', 'c'};
	EXPECT_EQ(early_console_read(buf, 2), 2) << "stops at the buffer's end";
}

TEST_F(uart_test, speed_probe_reads_the_programmed_divisor)
{
	struct probe_case {
		uint8_t dll, dlm, mcr;
		unsigned clock, speed;
	};
	const probe_case cases[] = {
		{217, 0, 0x03, 400000000, 115207},
		{217, 0, 0x83, 400000000, 28801}, // prescaler divides the clock by 4
		{12, 0, 0, 1843200, 9600},
		{0, 0, 0, 1843200, 9600},          // no divisor
	};
	for (const auto &c : cases) {
		model = uart_model();
		model.dll = c.dll;
		model.dlm = c.dlm;
		model.regs[4] = c.mcr;
		model.regs[3] = 0x03;
		EXPECT_EQ(uart16550_speed_probe(window, c.clock), c.speed) << (int)c.dll;
		EXPECT_EQ(model.regs[3], 0x03) << "line control restored";
	}
}

TEST(early_console, without_hooks_everything_is_silent)
{
	early_console_ops saved = early_console_hooks;
	early_console_hooks = {};
	early_console_puts("x");
	EXPECT_EQ(early_console_write("abc", 3), 0);
	char b[4];
	EXPECT_EQ(early_console_read(b, 4), -1);
	early_console_hooks = saved;
}

// The characters up to each newline go out in FIFO-sized pieces: the same
// bytes and the same status waits as sending them one by one (the model's
// counts from a plain loop over it), whatever the text's alignment, the
// runs' lengths against the FIFO's, a NUL inside a word or a length that
// cuts a run.
TEST_F(uart_test, pieces_send_what_one_by_one_sends)
{
	struct text_case {
		const char *what;
		std::string text;
		int n;
	};
	const std::string run37(37, 'r'), run64(64, 's');
	const text_case cases[] = {
		{"a run longer than the FIFO", run37 + "\n" + run64 + "\nend", -1},
		{"a newline at a FIFO's end", std::string(15, 'a') + "\n" + std::string(14, 'b') + "\n\n", -1},
		{"a NUL inside a word", "abcdef\0ghij\n", 12},
		{"a length that cuts a run", run37 + "\n", 21},
		{"newlines only", "\n\n\n", -1},
		{"nothing", "", 0},
	};
	for (const auto &c : cases) {
		for (int shift = 0; shift < 4; shift++) {
			SCOPED_TRACE(testing::Message() << c.what << ", start +" << shift);
			std::string buf = std::string(shift, '#') + c.text;
			const char *s = buf.c_str() + shift;
			int n = c.n < 0 ? (int)c.text.size() : c.n;

			// One by one: a wait whenever 16 have gone since the last.
			model = uart_model();
			int sent = 0, room = 0;
			auto one = [&](char ch) {
				if (!room) {
					while (!(model_read(window + 5) & 0x20)) {
					}
					room = 16;
				}
				model_write(window, (uint8_t)ch);
				room--;
			};
			for (; sent < n && s[sent]; sent++) {
				if (s[sent] == '\n')
					one('\r');
				one(s[sent]);
			}
			while (!(model_read(window + 5) & 0x20)) { // the write's closing flush
			}
			const uart_model want = model;

			model = uart_model();
			uart16550_early_init(window, 115200, 400000000);
			model.status_reads = 0;
			model.tx.clear();
			EXPECT_EQ(early_console_write(s, n), sent);
			EXPECT_EQ(model.tx, want.tx);
			EXPECT_EQ(model.status_reads, want.status_reads);
			EXPECT_EQ(model.lost, 0);
		}
	}
}
