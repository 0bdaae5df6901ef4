// orvane:host-build
// The early console on a 16550-compatible UART, by polling.
#include <asm/udbg.h>
#include <asm/io.h>
#include <orvane/string.h>
#include <orvane/kernel.h>

namespace {

enum : unsigned { REG_DATA = 0, REG_IER = 1, REG_FCR = 2, REG_LCR = 3, REG_MCR = 4, REG_LSR = 5 };
constexpr u8 LCR_DLAB = 0x80;
constexpr u8 MCR_PRESCALE = 0x80;
constexpr u8 LSR_DR = 0x01;
constexpr u8 LSR_THRE = 0x20;
// Transmit FIFO depth: with the FIFOs on (as the set-up leaves them), an
// empty transmit holding register means room for this many characters.
constexpr int TX_FIFO_DEPTH = 16;

u8 mmio_read(volatile u8 __iomem *reg) { return in_8(reg); }
void mmio_write(volatile u8 __iomem *reg, u8 v) { out_8(reg, v); }
constinit const uart16550_access mmio = {mmio_read, mmio_write};

volatile u8 __iomem *uart;

u8 rd(volatile u8 __iomem *base, unsigned reg) { return uart16550_regs->read(base + reg); }
void wr(volatile u8 __iomem *base, unsigned reg, u8 v) { uart16550_regs->write(base + reg, v); }

void uart16550_flush()
{
	if (!uart)
		return;
	while (!(rd(uart, REG_LSR) & LSR_THRE))
		__asm__ __volatile__("" ::: "memory");
}

void uart16550_putc(char c)
{
	if (!uart)
		return;
	if (c == '\n')
		uart16550_putc('\r');
	uart16550_flush();
	wr(uart, REG_DATA, (u8)c);
}

// How many of the first lim characters of s are neither a newline nor the
// NUL: aligned words are tested four characters at a time (an aligned word
// holding a character of the text lies in the text's page; the host's
// address checker, which would flag the bytes read past a NUL, is kept out).
__attribute__((no_sanitize_address)) int plain_run(const char *s, int lim)
{
	int j = 0;
	for (; j < lim && ((unsigned long)(s + j) & 3); j++)
		if (s[j] == '\n' || !s[j])
			return j;
	for (; lim - j >= 4; j += 4) {
		u32 x;
		__builtin_memcpy(&x, s + j, 4);
		if (word_zero_bytes(x) | word_zero_bytes(x ^ 0x0a0a0a0au))
			break;
	}
	for (; j < lim; j++)
		if (s[j] == '\n' || !s[j])
			break;
	return j;
}

// Block output for the console: one status wait per FIFO's worth of
// characters instead of one per character, and the characters up to each
// newline found first (a word at a time) and stored in a tight loop. The wait itself
// is the same as putc's, so a FIFO that has not drained still holds the
// sender back.
template <typename Read, typename Write>
inline int tx_block(volatile u8 __iomem *base, const char *s, int n, Read read, Write write)
{
	int i = 0, room = 0;
	auto wait = [&] {
		while (!(read(base + REG_LSR) & LSR_THRE))
			__asm__ __volatile__("" ::: "memory");
		room = TX_FIFO_DEPTH;
	};
	auto send = [&](u8 c) {
		if (!room)
			wait();
		write(base + REG_DATA, c);
		room--;
	};
	while (i < n) {
		// The text up to the next newline, in FIFO-sized pieces; no wait
		// before a piece that has a character to send.
		int j = plain_run(s + i, n - i);
		for (const char *p = s + i, *e = p + j; p < e;) {
			if (!room)
				wait();
			const char *stop = e - p < room ? e : p + room;
			room -= (int)(stop - p);
			for (; p < stop; p++)
				write(base + REG_DATA, (u8)*p);
		}
		i += j;
		if (i == n || !s[i])
			break;
		send('\r');
		send('\n');
		i++;
	}
	return i;
}

int uart16550_write(const char *s, int n)
{
	if (!uart)
		return 0;
	// The board's registers are reached directly; another access (the
	// tests' register model) goes through its hooks.
	if (uart16550_regs == &mmio)
		return tx_block(uart, s, n, in_8, out_8);
	return tx_block(uart, s, n, uart16550_regs->read, uart16550_regs->write);
}

int uart16550_getc()
{
	if (!uart)
		return -1;
	while (!(rd(uart, REG_LSR) & LSR_DR))
		__asm__ __volatile__("" ::: "memory");
	return rd(uart, REG_DATA);
}

int uart16550_getc_poll()
{
	if (!uart || !(rd(uart, REG_LSR) & LSR_DR))
		return -1;
	return rd(uart, REG_DATA);
}

} // namespace

extern "C" {

const struct uart16550_access *uart16550_regs = &mmio;

void uart16550_early_init(void __iomem *base, unsigned int speed, unsigned int clock)
{
	if (!speed)
		speed = 9600;
	volatile u8 __iomem *b = (volatile u8 __iomem *)base;
	uart = b;
	wr(b, REG_LCR, 0);
	wr(b, REG_IER, 0xff);
	wr(b, REG_IER, 0);
	wr(b, REG_LCR, LCR_DLAB);
	unsigned int dll = (clock ? clock / 16 : 115200) / speed;
	wr(b, REG_DATA, dll & 0xff);
	wr(b, REG_IER, (dll >> 8) & 0xff);
	wr(b, REG_LCR, 0x03); // 8 data bits, no parity, 1 stop bit
	wr(b, REG_MCR, 0x03); // DTR and RTS
	wr(b, REG_FCR, 0x07); // FIFOs on and cleared
	early_console_hooks.putc = uart16550_putc;
	early_console_hooks.write = uart16550_write;
	early_console_hooks.flush = uart16550_flush;
	early_console_hooks.getc = uart16550_getc;
	early_console_hooks.getc_poll = uart16550_getc_poll;
}

unsigned int uart16550_speed_probe(void __iomem *base, unsigned int clock)
{
	volatile u8 __iomem *b = (volatile u8 __iomem *)base;
	u8 lcr = rd(b, REG_LCR);
	wr(b, REG_LCR, lcr | LCR_DLAB);
	unsigned int dll = rd(b, REG_DATA) | (unsigned)rd(b, REG_IER) << 8;
	u8 mcr = rd(b, REG_MCR);
	wr(b, REG_LCR, lcr);
	unsigned int prescale = (mcr & MCR_PRESCALE) ? 4 : 1;
	if (!dll)
		return 9600;
	unsigned int speed = clock / prescale / (dll * 16);
	if (speed > clock / 16)
		return 9600;
	return speed;
}

}
