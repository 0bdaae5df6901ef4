// drivers/i2c/busses/i2c-mpc-clock.cpp: the SoC controller's clock
// divider choice and its monitoring report and switch.
#include "i2c-mpc.h"
#include <orvane/of.h>
#include <orvane/seq_file.h>
#include <orvane/printk.h>
#include <asm/io.h>
#include <asm/fsl_soc.h>

namespace {

constexpr unsigned MPC_I2C_FDR = 0x04;
constexpr unsigned MPC_I2C_DFSRR = 0x14;

struct divider_row {
	u16 divider;
	u16 value;
};

constexpr divider_row mpc_i2c_dividers[] = {
	{160, 0x0120},   {192, 0x0121},   {224, 0x0122},   {256, 0x0123},   {288, 0x0100},   {320, 0x0101},
	{352, 0x0601},   {384, 0x0102},   {416, 0x0602},   {448, 0x0126},   {480, 0x0103},   {512, 0x0127},
	{544, 0x0B03},   {576, 0x0104},   {608, 0x1603},   {640, 0x0105},   {672, 0x2003},   {704, 0x0B05},
	{736, 0x2B03},   {768, 0x0106},   {800, 0x3603},   {832, 0x0B06},   {896, 0x012A},   {960, 0x0107},
	{1024, 0x012B},  {1088, 0x1607},  {1152, 0x0108},  {1216, 0x2B07},  {1280, 0x0109},  {1408, 0x1609},
	{1536, 0x010A},  {1664, 0x160A},  {1792, 0x012E},  {1920, 0x010B},  {2048, 0x012F},  {2176, 0x2B0B},
	{2304, 0x010C},  {2560, 0x010D},  {2816, 0x2B0D},  {3072, 0x010E},  {3328, 0x2B0E},  {3584, 0x0132},
	{3840, 0x010F},  {4096, 0x0133},  {4608, 0x0110},  {5120, 0x0111},  {6144, 0x0112},  {7168, 0x0136},
	{7680, 0x0113},  {8192, 0x0137},  {9216, 0x0114},  {10240, 0x0115}, {12288, 0x0116}, {14336, 0x013A},
	{15360, 0x0117}, {16384, 0x013B}, {18432, 0x0118}, {20480, 0x0119}, {24576, 0x011A}, {28672, 0x013E},
	{30720, 0x011B}, {32768, 0x013F}, {36864, 0x011C}, {40960, 0x011D}, {49152, 0x011E}, {61440, 0x011F},
};
static_assert(sizeof(mpc_i2c_dividers) / sizeof(mpc_i2c_dividers[0]) == 66);

} // namespace

extern "C" {

u32 mpc_i2c_monitoring;
struct mpc_i2c_port *mpc_i2c_monitored[MPC_I2C_MONITOR_MAX];
int mpc_i2c_monitored_count;

int mpc_i2c_divider_value(u32 sys_freq, u32 clock, u32 prescaler)
{
	if (clock == 0)
		return -1;
	if (prescaler == 0)
		prescaler = 1;
	u32 wanted = sys_freq / clock / prescaler;
	for (const divider_row &row : mpc_i2c_dividers)
		if (row.divider >= wanted)
			return row.value;
	return mpc_i2c_dividers[sizeof(mpc_i2c_dividers) / sizeof(mpc_i2c_dividers[0]) - 1].value;
}

void mpc_i2c_setclock_8xxx(struct of_node *node, struct mpc_i2c_port *port, u32 clock, u32 prescaler)
{
	if (node && of_device_is_compatible(node, "fsl,mpc8544-i2c"))
		prescaler = mpc8544_prescaler();
	int value = mpc_i2c_divider_value(fsl_get_sys_freq(), clock, prescaler);
	if (value < 0) {
		out_8(port->base + MPC_I2C_FDR, 0x31);
		out_8(port->base + MPC_I2C_DFSRR, 0x10);
		return;
	}
	u8 dfsrr = (u8)(value >> 8), fdr = (u8)value;
	out_8(port->base + MPC_I2C_FDR, fdr);
	out_8(port->base + MPC_I2C_DFSRR, dfsrr);
	printk(KERN_INFO "%s %s: clock %d Hz (dfsrr=%d fdr=%d)\n", dev_driver_string(port->dev), dev_name(port->dev),
	       (int)clock, dfsrr, fdr);
}

void mpc_i2c_stats_reset(struct mpc_i2c_port *port)
{
	port->longest_trans = port->last_trans = port->longest_wait = port->last_wait = {0, 0};
	port->shortest_trans = port->shortest_wait = {0xffffffffu, 0};
}

int mpc_i2c_report_show(struct seq_file *m, void *)
{
	seq_printf(m, "Adapter monitoring is %s.\n", mpc_i2c_monitoring ? "on" : "off");
	for (int i = 0; i < mpc_i2c_monitored_count; i++) {
		struct mpc_i2c_port *p = mpc_i2c_monitored[i];
		if (p->shortest_trans.ms == 0xffffffffu) {
			seq_printf(m, "\nAdapter %d\n  No transactions\n", i);
			continue;
		}
		seq_printf(m,
			   "Adapter %d\n  Longest transaction: %-6u ms device: 0x%X\n"
			   "  Shortest transation: %-6u ms device: 0x%X\n"
			   "      Last transation: %-6u ms device: 0x%X\n"
			   "         Longest wait: %-6u ms device: 0x%X\n"
			   "        Shortest wait: %-6u ms device: 0x%X\n"
			   "            Last wait: %-6u ms device: 0x%X\n",
			   i, p->longest_trans.ms, p->longest_trans.dev, p->shortest_trans.ms, p->shortest_trans.dev,
			   p->last_trans.ms, p->last_trans.dev, p->longest_wait.ms, p->longest_wait.dev,
			   p->shortest_wait.ms, p->shortest_wait.dev, p->last_wait.ms, p->last_wait.dev);
	}
	return 0;
}

int mpc_i2c_debug_show(struct seq_file *m, void *)
{
	mpc_i2c_monitoring = !mpc_i2c_monitoring;
	seq_printf(m, "Adapter monitoring is now %s.\n", mpc_i2c_monitoring ? "on" : "off");
	return 0;
}

}
