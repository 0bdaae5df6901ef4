// The controller's two ports in the ISA I/O window. Each access is ordered
// against the next one: the controller reacts to the status read before a
// data read, and to a command byte before its parameters.
#include "i8042.h"
#include <orvane/atomic.h>
#include <orvane/errno.h>
#include <asm/io.h>
#include <asm/pci-bridge.h>

static inline volatile u8 __iomem *i8042_port_addr(unsigned long port)
{
	return (volatile u8 __iomem *)(isa_io_base + port);
}

extern "C" {

u8 i8042_read_data(void)
{
	u8 v = in_8(i8042_port_addr(I8042_DATA_REG));
	mb();
	return v;
}

u8 i8042_read_status(void)
{
	u8 v = in_8(i8042_port_addr(I8042_STATUS_REG));
	mb();
	return v;
}

void i8042_write_data(u8 val)
{
	out_8(i8042_port_addr(I8042_DATA_REG), val);
	mb();
}

void i8042_write_command(u8 val)
{
	out_8(i8042_port_addr(I8042_COMMAND_REG), val);
	mb();
}

// Without a bridge's I/O window port 0x60 would be a stray access near
// address zero.
int i8042_port_window(void) { return isa_io_base ? 0 : -ENODEV; }
}
