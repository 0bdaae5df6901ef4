/*
 * Runs the I2C core against buses and chips held in memory. The transfer function finds the chip
 * for each message by address, moves bytes between the message and the chip's registers, and logs
 * what passed. The register pointer stays in the chip between messages, so a written register
 * number steers the read after it. The fixture boots the RTC class and the I2C core once per
 * process, and each test's buses are freed at its end.
 */
#include "i2c_fixture.h"
#include "model_boot.h"
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/rtc.h>

static int model_xfer(struct i2c_adapter *adap, struct i2c_message *msgs, int num)
{
	auto *bus = (ModelBus *)adap->algo_data;
	bus->calls++;
	// A preset answer ends the transfer after it is counted but before anything is logged.
	if (bus->answer)
		return bus->answer;
	for (int i = 0; i < num; i++) {
		struct i2c_message *m = &msgs[i];
		ModelChip *c = bus->chip(m->addr);
		LoggedMsg l{m->addr, m->flags, {}};
		if (!c) {
			bus->log.push_back(l);
			return -ENXIO;
		}
		if (m->flags & I2C_M_RD) {
			// When the chip sends a code, the last byte of the length is kept for it: length 2 is
			// one register and the code.
			unsigned len = m->len, data_len = c->answer_pec && len > 0 ? len - 1 : len;
			for (unsigned j = 0; j < data_len; j++) {
				if (c->on_read)
					c->on_read(*c, c->ptr);
				c->reads++;
				m->buf[j] = c->regs[c->ptr++];
				// A count byte first: the bus driver reads that many more.
				if (j == 0 && (m->flags & I2C_M_RECV_LEN)) {
					data_len += m->buf[0];
					len += m->buf[0];
					m->len = (u16)len;
				}
			}
			if (data_len < len) {
				// The code over everything since the last START, as a chip sends it.
				struct i2c_message whole = {m->addr, I2C_M_RD, (u16)data_len, m->buf};
				// A read that follows a write continues that write's code, so the command byte is
				// covered as well.
				u8 start = 0;
				if (i > 0 && !(msgs[i - 1].flags & I2C_M_RD))
					start = i2c_msg_pec(0, &msgs[i - 1]);
				m->buf[data_len] = (u8)(i2c_msg_pec(start, &whole) ^ (c->bad_pec ? 0xff : 0));
			}
			l.bytes.assign(m->buf, m->buf + len);
		} else {
			l.bytes.assign(m->buf, m->buf + m->len);
			if (m->len > 0)
				c->ptr = m->buf[0];
			for (unsigned j = 1; j < m->len; j++)
				c->regs[c->ptr++] = m->buf[j];
		}
		bus->log.push_back(l);
	}
	return num;
}

static u32 model_func(struct i2c_adapter *adap) { return ((ModelBus *)adap->algo_data)->func; }

ModelBus::ModelBus()
{
	algo.master_xfer = model_xfer;
	algo.functionality = model_func;
	adap.algo = &algo;
	adap.algo_data = this;
	snprintf(adap.name, sizeof(adap.name), "model adapter");
}

ModelChip *ModelBus::chip(u16 addr)
{
	for (ModelChip *c : chips)
		if (c->addr == addr)
			return c;
	return nullptr;
}

extern "C" int ds1307_init(void);

void i2c_test_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	model_test_boot();
	ASSERT_EQ(rtc_class_init(), 0);
	ASSERT_EQ(i2c_core_init(), 0);
}

void I2cTest::SetUp()
{
	i2c_test_boot();
	fake_printk_clear();
}

void I2cTest::TearDown()
{
	// A bus the test has already removed has a null dev.p and is only freed, together with its
	// chips.
	for (ModelBus *b : buses) {
		if (b->adap.dev.p) {
			EXPECT_EQ(i2c_del_adapter(&b->adap), 0);
		}
		for (ModelChip *c : b->chips)
			delete c;
		delete b;
	}
	buses.clear();
}

ModelBus *I2cTest::add_bus(int nr)
{
	auto *b = new ModelBus;
	buses.push_back(b);
	int err;
	if (nr >= 0) {
		b->adap.nr = nr;
		err = i2c_add_numbered_adapter(&b->adap);
	} else {
		err = i2c_add_adapter(&b->adap);
	}
	EXPECT_EQ(err, 0);
	return b;
}

void I2cTest::del_bus(ModelBus *bus) { EXPECT_EQ(i2c_del_adapter(&bus->adap), 0); }

// The tree's interrupt mapping belongs to the board's interrupt controller;
// the model tree's clients have no interrupts.
extern "C" {
unsigned int irq_of_parse_and_map(struct of_node *, int) { return 0; }
void irq_dispose_mapping(unsigned int) {}
}
