// drivers/input/serio/i8042.h: the controller's registers, port table and
// state, shared by the driver, the chip lock and port table its PS/2 users
// reach (i8042-chip.cpp) and its register access (i8042-io.cpp, which the
// host tests replace with a model of the controller).
#pragma once
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/irqreturn.h>

#define I8042_DATA_REG 0x60
#define I8042_COMMAND_REG 0x64
#define I8042_STATUS_REG 0x64
#define I8042_REGION_SIZE 16

#define I8042_KBD_IRQ 1
#define I8042_AUX_IRQ 12

// Status register.
#define I8042_STR_OBF 0x01
#define I8042_STR_IBF 0x02
#define I8042_STR_MUXERR 0x04
#define I8042_STR_KEYLOCK 0x10 // clear while the key lock is active
#define I8042_STR_AUXDATA 0x20
#define I8042_STR_TIMEOUT 0x40
#define I8042_STR_PARITY 0x80

// Control register.
#define I8042_CTR_KBDINT 0x01
#define I8042_CTR_AUXINT 0x02
#define I8042_CTR_IGNKEYLOCK 0x08
#define I8042_CTR_KBDDIS 0x10
#define I8042_CTR_AUXDIS 0x20
#define I8042_CTR_XLATE 0x40

// Command words: result count in bits 8-11, parameter count in 12-15.
#define I8042_CMD_CTL_RCTR 0x0120
#define I8042_CMD_CTL_WCTR 0x1060
#define I8042_CMD_CTL_TEST 0x01aa
#define I8042_CMD_AUX_DISABLE 0x00a7
#define I8042_CMD_AUX_ENABLE 0x00a8
#define I8042_CMD_AUX_TEST 0x01a9
#define I8042_CMD_AUX_SEND 0x10d4
#define I8042_CMD_AUX_LOOP 0x11d3
#define I8042_CMD_MUX_PFX 0x0090
#define I8042_CMD_MUX_SEND 0x1090

#define I8042_RET_CTL_TEST 0x55

#define I8042_BUFFER_SIZE 16 // bytes a flush drains at most
#define I8042_CTL_TIMEOUT 10000 // polls of 50 us

#define I8042_NUM_MUX_PORTS 4
#define I8042_NUM_PORTS (I8042_NUM_MUX_PORTS + 2)
#define I8042_KBD_PORT_NO 0
#define I8042_AUX_PORT_NO 1
#define I8042_MUX_PORT_NO 2

extern "C" {
struct serio;
struct platform_device;

struct i8042_port {
	struct serio *serio;
	int irq;
	bool exists; // between the port's start and stop
	signed char mux; // -1 for the plain auxiliary port
};

extern spinlock_t i8042_lock;
extern struct mutex i8042_mutex;
extern struct i8042_port i8042_ports[I8042_NUM_PORTS];

// Boot parameters ("i8042.NAME").
extern bool i8042_noaux, i8042_nomux, i8042_unlock, i8042_reset, i8042_direct, i8042_dumbkbd;
extern bool i8042_noloop, i8042_notimeout, i8042_nokbd, i8042_debug;
extern unsigned int i8042_blink_frequency;

// Controller state.
extern unsigned char i8042_ctr, i8042_initial_ctr;
extern bool i8042_mux_present;
extern struct platform_device *i8042_platform_device;

// The start-up call and its undoing.
int i8042_init(void);
void i8042_exit(void);
irqreturn_t i8042_interrupt(int irq, void *dev_cookie);
long i8042_panic_blink(long count);

// Register access. Ports are reached only once the platform check has
// found a controller in the firmware tree.
u8 i8042_read_data(void);
u8 i8042_read_status(void);
void i8042_write_data(u8 val);
void i8042_write_command(u8 val);
// 0 when the board has a port window to reach the controller through.
int i8042_port_window(void);
}
