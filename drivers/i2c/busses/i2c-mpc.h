// drivers/i2c/busses/i2c-mpc.h: the SoC controller driver's port record,
// its clock-divider choice and the monitoring report, shared with tests.
#pragma once
#include <orvane/i2c.h>
#include <orvane/wait.h>

extern "C" {
struct seq_file;
struct of_node;

// Adapter capabilities: plain I2C, PEC and every emulated SMBus call.
#define MPC_I2C_FUNCTIONALITY 0x0eff0009u
#define MPC_I2C_MONITOR_MAX 20

// Milliseconds, and the device address they belong to.
struct mpc_i2c_stat {
	u32 ms;
	u32 dev;
};

struct mpc_i2c_port {
	struct device *dev;
	u8 __iomem *base;
	u8 interrupt; // status recorded by the interrupt handler
	struct waitqueue_head queue;
	struct i2c_adapter adap;
	unsigned int irq; // 0: polling
	u32 cur_dev;
	struct mpc_i2c_stat longest_trans, shortest_trans, last_trans;
	struct mpc_i2c_stat longest_wait, shortest_wait, last_wait;
};

struct mpc_i2c_clock_data {
	void (*setclock)(struct of_node *node, struct mpc_i2c_port *port, u32 clock, u32 prescaler);
	u32 prescaler;
};

// The divider table's value for a wanted bus clock, or -1 for clock 0.
int mpc_i2c_divider_value(u32 sys_freq, u32 clock, u32 prescaler);
void mpc_i2c_setclock_8xxx(struct of_node *node, struct mpc_i2c_port *port, u32 clock, u32 prescaler);
void mpc_i2c_stats_reset(struct mpc_i2c_port *port);
// The 8544's prescaler (2 or 3) from its power-on device status.
u32 mpc8544_prescaler(void);
int mpc_i2c_xfer(struct i2c_adapter *adap, struct i2c_message *msgs, int num);
int mpc_i2c_report_show(struct seq_file *m, void *v);
int mpc_i2c_debug_show(struct seq_file *m, void *v);
int mpc_i2c_init(void);
void mpc_i2c_exit(void);

extern u32 mpc_i2c_monitoring;
extern struct mpc_i2c_port *mpc_i2c_monitored[MPC_I2C_MONITOR_MAX];
extern int mpc_i2c_monitored_count;
}
