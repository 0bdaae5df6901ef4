// The I2C core over a model bus: numbering, clients and their addresses,
// the sysfs instantiation files, driver binding, removal order, the retry
// loop, and the SMBus emulation with its packet error code.
#include "i2c_fixture.h"
#include <algorithm>
#include "kheaders_prep.h"
#include <orvane/device.h>
#include <orvane/notifier.h>
#include <orvane/hardirq.h>
#include <orvane/mutex.h>

namespace {

// Numbers come from two sources here: board records reserve 0 and 1 for static buses, and buses
// added without a number are counted from above those.
TEST_F(I2cTest, NumbersAdaptersAboveTheBoardsStaticBuses)
{
	struct i2c_board_record rec {};
	strcpy(rec.type, "chipa");
	rec.addr = 0x2a;
	ASSERT_EQ(i2c_add_board_records(0, &rec, 1), 0);
	ASSERT_EQ(i2c_add_board_records(1, &rec, 1), 0);
	// The first dynamic number is one past the highest bus that has a record, so records for 0 and
	// 1 give 2.
	EXPECT_EQ(__i2c_first_dynamic_bus_num, 2);

	ModelBus *dyn = add_bus();
	EXPECT_EQ(dyn->adap.nr, 2);
	EXPECT_EQ(dyn->adap.timeout, 1000) << "a timeout of 0 becomes one second";
	EXPECT_STREQ(dev_name(&dyn->adap.dev), "i2c-2");

	// A static bus gets its board records' clients at registration.
	ModelBus *one = add_bus(1);
	struct device *d = bus_find_device_by_name(&i2c_bus_type, nullptr, "1-002a");
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(i2c_verify_client(d)->name, "chipa");
	put_device(d);
	// The record's address is the same for both static buses, but dynamic bus 2 has no record and
	// so gets no client. A null result also means there is no device reference to put back.
	EXPECT_EQ(bus_find_device_by_name(&i2c_bus_type, nullptr, "2-002a"), nullptr);

	// A number in use is refused and leaves nothing taken.
	ModelBus taken;
	taken.adap.nr = 1;
	EXPECT_EQ(i2c_add_numbered_adapter(&taken.adap), -EBUSY);
	taken.adap.nr = -1;
	EXPECT_EQ(i2c_add_numbered_adapter(&taken.adap), -EINVAL);
	taken.adap.nr = 40;
	// Buses 1 and 2 are registered and the two refused calls used up no number, so the next
	// dynamic bus is 3.
	ModelBus *next = add_bus();
	EXPECT_EQ(next->adap.nr, 3);

	// Removed, the record registers again under the same number.
	del_bus(one);
	EXPECT_EQ(i2c_get_adapter(1), nullptr);
	EXPECT_EQ(i2c_add_numbered_adapter(&one->adap), 0);
	// The lookup takes a reference on the adapter, which has to be given back before teardown
	// removes the bus again.
	struct i2c_adapter *got = i2c_get_adapter(1);
	EXPECT_EQ(got, &one->adap);
	i2c_put_adapter(got);
	EXPECT_EQ(i2c_del_adapter(&taken.adap), -EINVAL) << "an adapter that was never registered";
}

// Uniqueness goes by address alone: the second client at 0x50 fails with -EBUSY (the -16 in the
// message), and so does a dummy with a different name.
TEST_F(I2cTest, ClientAddressesAreOneClientEach)
{
	ModelBus *b = add_bus();
	struct i2c_board_record rec {};
	strcpy(rec.type, "eeprom");
	rec.addr = 0x50;
	struct i2c_client *c = i2c_new_device(&b->adap, &rec);
	ASSERT_NE(c, nullptr);
	char want[16];
	snprintf(want, sizeof(want), "%d-0050", b->adap.nr);
	EXPECT_STREQ(dev_name(&c->dev), want);
	EXPECT_EQ(c->dev.parent, &b->adap.dev);

	// Clearing the log first makes sure the message found below comes from the refused
	// registration.
	fake_printk_clear();
	EXPECT_EQ(i2c_new_device(&b->adap, &rec), nullptr);
	EXPECT_NE(log().find("Failed to register i2c client eeprom at 0x50 (-16)"), std::string::npos) << log();
	EXPECT_EQ(i2c_new_dummy(&b->adap, 0x50), nullptr);

	// A type name is cut to 19 characters.
	strcpy(rec.type, "abcdefghijklmnopqrstuvwxyz");
	rec.addr = 0x51;
	struct i2c_client *l = i2c_new_device(&b->adap, &rec);
	ASSERT_NE(l, nullptr);
	EXPECT_STREQ(l->name, "abcdefghijklmnopqrs");
	// Adapters and clients are devices on the same bus type, so a cast without this check could
	// take an adapter for a client.
	EXPECT_EQ(i2c_verify_client(&b->adap.dev), nullptr);
	EXPECT_EQ(i2c_verify_client(&l->dev), l);
}

// Walks the null-terminated attribute list of the adapter type's first group and steps from the
// embedded attribute back to its device_attribute. An unknown name gives nullptr, which the caller
// asserts against before it uses the result.
struct device_attribute *adapter_attr(const char *name)
{
	for (struct attribute **a = i2c_adapter_type.groups[0]->attrs; *a; a++)
		if (!strcmp((*a)->name, name))
			return container_of(*a, struct device_attribute, attr);
	return nullptr;
}

TEST_F(I2cTest, SysfsNewDeviceAndDeleteDevice)
{
	ModelBus *b = add_bus();
	struct device_attribute *nd = adapter_attr("new_device"), *dd = adapter_attr("delete_device");
	ASSERT_TRUE(nd && dd);
	// Calls the store handler directly, as a write to the sysfs file would, with the text's length
	// and no terminator counted. The log is cleared on each call so that a message can be tied to
	// the text that caused it.
	auto store = [&](struct device_attribute *a, const char *text) {
		fake_printk_clear();
		return a->store(&b->adap.dev, a, text, strlen(text));
	};
	// Each text fails at a different check: no address, a name of 20 characters where 19 fit, an
	// address that is no number, a trailing word, and addresses above and below the usable 7-bit
	// range.
	struct Case {
		const char *text;
		ssize_t want;
		const char *message;
	} refused[] = {
		{"eeprom\n", -EINVAL, "new_device: Missing parameters"},
		{"abcdefghijklmnopqrst 0x50\n", -EINVAL, "new_device: Invalid device name"},
		{"eeprom zz\n", -EINVAL, "new_device: Can't parse I2C address"},
		{"eeprom 0x50 more\n", -EINVAL, "new_device: Extra parameters"},
		{"eeprom 0x78\n", -EINVAL, "new_device: Invalid I2C address 0x78"},
		{"eeprom 2\n", -EINVAL, "new_device: Invalid I2C address 0x2"},
	};
	for (const Case &c : refused) {
		EXPECT_EQ(store(nd, c.text), c.want) << c.text;
		EXPECT_NE(log().find(c.message), std::string::npos) << c.text << ": " << log();
	}

	const char *ok = "eeprom 0x50\n";
	// A successful store reports the whole text as consumed, newline included; a smaller count
	// would make a writer send the rest again.
	EXPECT_EQ(store(nd, ok), (ssize_t)strlen(ok));
	EXPECT_NE(log().find("new_device: Instantiated device eeprom at 0x50"), std::string::npos) << log();
	char name[16];
	snprintf(name, sizeof(name), "%d-0050", b->adap.nr);
	struct device *d = bus_find_device_by_name(&i2c_bus_type, nullptr, name);
	ASSERT_NE(d, nullptr);
	put_device(d);
	EXPECT_EQ(store(nd, "other 80\n"), -EEXIST) << "decimal 80 is the same address";
	// Octal 0121 is 81, or 0x51, which is still free, and the 11 is the length of the text without
	// a newline.
	EXPECT_EQ(store(nd, "eeprom 0121"), (ssize_t)11) << "octal, no newline";

	// Only clients made this way are deleted this way.
	struct i2c_client *other = i2c_new_dummy(&b->adap, 0x60);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(store(dd, "0x60\n"), -ENOENT);
	EXPECT_NE(log().find("delete_device: Can't find device in list"), std::string::npos);
	EXPECT_EQ(store(dd, "0x50 x\n"), -EINVAL);
	// The earlier attempt with a trailing word must not have deleted anything, since this one
	// still finds the client.
	EXPECT_EQ(store(dd, "0x50\n"), 5);
	EXPECT_NE(log().find("delete_device: Deleting device eeprom at 0x50"), std::string::npos);
	EXPECT_EQ(bus_find_device_by_name(&i2c_bus_type, nullptr, name), nullptr);
	EXPECT_EQ(store(dd, "0x50\n"), -ENOENT);
}

// A driver of chip "chipx" that records what it is asked.
std::vector<std::string> drv_log;
// Result that chipx_probe hands to the core. The binding test resets it to 0 at its start because
// it leaves -EIO behind at its end.
int probe_answer;

// Logs before it answers, so a probe that fails is recorded like one that succeeds. A line reads
// client name, matched id name, driver data: "probe:chipy:chipy:8".
int chipx_probe(struct i2c_client *c, const struct i2c_device_id *id)
{
	drv_log.push_back(std::string("probe:") + c->name + ":" + (id ? id->name : "-") + ":" +
			  std::to_string(id ? id->driver_data : 0));
	return probe_answer;
}
int chipx_remove(struct i2c_client *c)
{
	drv_log.push_back(std::string("remove:") + c->name);
	return 0;
}
int chipx_command(struct i2c_client *c, u32 cmd, void *)
{
	drv_log.push_back(std::string("command:") + c->name + ":" + std::to_string(cmd));
	return 0;
}
// The empty name ends the table. The differing data values 7 and 8 let the log show which entry
// was matched.
const struct i2c_device_id chipx_ids[] = {{"chipx", 7}, {"chipy", 8}, {"", 0}};

// Notifier on the I2C bus type that records the order in which devices leave. The adapter's own
// device passes through here too; it is no client, so it is logged as "adapter".
int del_notify(struct notifier *, unsigned long action, void *data)
{
	struct i2c_client *c = i2c_verify_client((struct device *)data);
	if (action == BUS_NOTIFY_DEL_DEVICE)
		drv_log.push_back(std::string("del:") + (c ? c->name : "adapter"));
	return 0;
}

TEST_F(I2cTest, DriversBindByIdAndLeaveWithTheirClients)
{
	drv_log.clear();
	probe_answer = 0;
	struct i2c_driver drv {};
	drv.probe = chipx_probe;
	drv.remove = chipx_remove;
	drv.command = chipx_command;
	drv.driver.name = "chipx-drv";
	drv.id_table = chipx_ids;
	ModelBus *b = add_bus();
	struct i2c_board_record rec {};
	strcpy(rec.type, "chipy");
	rec.addr = 0x20;
	// The wake flag is set on this client only, so that the wakeup capability checked after
	// binding can be traced to the record and not to the driver.
	rec.flags = I2C_CLIENT_WAKE;
	struct i2c_client *early = i2c_new_device(&b->adap, &rec);
	ASSERT_NE(early, nullptr);
	// No driver knows "chipy" yet; the client exists unbound and waits for one.
	EXPECT_EQ(early->driver, nullptr);

	ASSERT_EQ(i2c_add_driver(&drv), 0);
	EXPECT_EQ(early->driver, &drv) << "registration binds existing clients";
	EXPECT_TRUE(early->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);

	strcpy(rec.type, "chipx");
	rec.addr = 0x21;
	rec.flags = 0;
	struct i2c_client *later = i2c_new_device(&b->adap, &rec);
	ASSERT_NE(later, nullptr);
	EXPECT_EQ(later->driver, &drv);
	EXPECT_FALSE(later->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);

	// From here the probe refuses. The client must still be created, with both its driver pointers
	// cleared again.
	probe_answer = -EIO;
	strcpy(rec.type, "chipx");
	rec.addr = 0x22;
	struct i2c_client *failed = i2c_new_device(&b->adap, &rec);
	ASSERT_NE(failed, nullptr) << "a failed probe leaves an unbound client";
	EXPECT_EQ(failed->driver, nullptr);
	EXPECT_EQ(failed->dev.driver, nullptr);

	// Resume of a driver without one answers 0.
	EXPECT_EQ(i2c_bus_type.resume(&later->dev), 0);

	// The command reaches bound clients only. The third probe line in the expected log is the
	// refused one, and its client at 0x22 accordingly has no command line.
	i2c_clients_command(&b->adap, 5, nullptr);
	std::vector<std::string> want = {"probe:chipy:chipy:8", "probe:chipx:chipx:7", "probe:chipx:chipx:7",
					 "command:chipy:5",     "command:chipx:5"};
	EXPECT_EQ(drv_log, want);

	drv_log.clear();
	i2c_del_driver(&drv);
	// Removing the driver unbinds its clients but does not unregister them, so both pointers may
	// still be read here.
	EXPECT_EQ(early->driver, nullptr);
	EXPECT_EQ(later->driver, nullptr);
	// The order in which the clients are unbound is not part of what is tested, so the lines are
	// sorted before the comparison.
	std::sort(drv_log.begin(), drv_log.end());
	want = {"remove:chipx", "remove:chipy"};
	EXPECT_EQ(drv_log, want);
}

// A dummy is created on each side of the real client, so neither creation order nor its reverse
// would produce the expected result: the real client first, then both dummies, then the adapter.
TEST_F(I2cTest, RemovalUnregistersPlaceholdersLast)
{
	ModelBus *b = add_bus();
	ASSERT_NE(i2c_new_dummy(&b->adap, 0x10), nullptr);
	struct i2c_board_record rec {};
	strcpy(rec.type, "chipz");
	rec.addr = 0x11;
	ASSERT_NE(i2c_new_device(&b->adap, &rec), nullptr);
	ASSERT_NE(i2c_new_dummy(&b->adap, 0x12), nullptr);
	drv_log.clear();
	struct notifier nb {};
	nb.notifier_call = del_notify;
	ASSERT_EQ(bus_register_notifier(&i2c_bus_type, &nb), 0);
	del_bus(b);
	// The notifier block lives on the stack and has to be off the chain before the test returns.
	EXPECT_EQ(bus_unregister_notifier(&i2c_bus_type, &nb), 0);
	std::vector<std::string> want = {"del:chipz", "del:dummy", "del:dummy", "del:adapter"};
	EXPECT_EQ(drv_log, want);
	// Teardown relies on this too: it takes a null pointer here to mean that the bus is already
	// unregistered.
	EXPECT_EQ(b->adap.dev.p, nullptr) << "the device record is cleared for a new registration";
}

// The model bus returns its preset answer before it looks for a chip, so no chip is needed. The
// retry count is in addition to the first attempt: 0 gives one call, 2 gives three.
TEST_F(I2cTest, ArbitrationLossIsRetriedWithinRetries)
{
	ModelBus *b = add_bus();
	b->answer = -EAGAIN;
	u8 byte = 0;
	struct i2c_message m = {0x30, 0, 1, &byte};
	for (int retries : {0, 2}) {
		b->adap.retries = retries;
		b->calls = 0;
		EXPECT_EQ(i2c_transfer(&b->adap, &m, 1), -EAGAIN);
		EXPECT_EQ(b->calls, retries + 1);
	}
	b->adap.retries = -1;
	b->calls = 0;
	EXPECT_EQ(i2c_transfer(&b->adap, &m, 1), 0) << "a negative retry count makes no attempt";
	EXPECT_EQ(b->calls, 0);

	// A caller that cannot sleep only tries the bus lock.
	b->adap.retries = 0;
	b->answer = 0;
	// The test itself holds the bus lock and raises the preempt count to look like a hard
	// interrupt. The transfer has to give up with -EAGAIN without reaching the bus; waiting for
	// the lock would hang, as its holder is the same thread.
	mutex_lock(&b->adap.bus_lock);
	preempt_count_add(HARDIRQ_OFFSET);
	EXPECT_EQ(i2c_transfer(&b->adap, &m, 1), -EAGAIN);
	preempt_count_add(-HARDIRQ_OFFSET);
	mutex_unlock(&b->adap.bus_lock);
	EXPECT_EQ(b->calls, 0);
}

TEST_F(I2cTest, MasterSendAndReceiveOneMessage)
{
	ModelBus *b = add_bus();
	auto *chip = new ModelChip;
	chip->addr = 0x40;
	b->chips.push_back(chip);
	struct i2c_client *c = i2c_new_dummy(&b->adap, 0x40);
	ASSERT_NE(c, nullptr);
	const char out[] = {0x05, 0x11, 0x22};
	// The first byte sets the chip's register pointer and the others are stored from there: 0x11
	// in register 5, 0x22 in register 6.
	EXPECT_EQ(i2c_master_send(c, out, 3), 3);
	EXPECT_EQ(chip->regs[5], 0x11);
	EXPECT_EQ(chip->regs[6], 0x22);
	char in[2];
	// A plain receive sends no register number, so the pointer, left at 7 by the send, is moved
	// back by hand.
	chip->ptr = 5;
	EXPECT_EQ(i2c_master_recv(c, in, 2), 2);
	EXPECT_EQ(in[0], 0x11);
	EXPECT_EQ(b->log.back().flags, I2C_M_RD);
	// The message length has 16 bits, so 70000 would be cut to 4464 if it were not refused first.
	EXPECT_EQ(i2c_master_send(c, out, 70000), -EINVAL) << "longer than a message can say";
	// With no chip at 0x41 the model bus answers -ENXIO, which must come through unchanged.
	struct i2c_client *absent = i2c_new_dummy(&b->adap, 0x41);
	EXPECT_EQ(i2c_master_send(absent, out, 1), -ENXIO);
}

// What went over the wire, as text: "w40:0511 r40:22" ...
std::string wire(const ModelBus *b)
{
	// Messages are separated by one space, and each starts with its direction and address in hex,
	// followed by the bytes without gaps.
	std::string s;
	char buf[8];
	for (const LoggedMsg &m : b->log) {
		snprintf(buf, sizeof(buf), "%s%02x:", m.flags & I2C_M_RD ? "r" : "w", m.addr);
		s += (s.empty() ? "" : " ") + std::string(buf);
		for (u8 v : m.bytes) {
			snprintf(buf, sizeof(buf), "%02x", v);
			s += buf;
		}
	}
	return s;
}

TEST_F(I2cTest, SmbusCallsBecomePlainMessages)
{
	ModelBus *b = add_bus();
	auto *chip = new ModelChip;
	chip->addr = 0x48;
	// Register i holds 0xa0 + i cut to 8 bits, so a value read back tells its register: 0xd2 comes
	// from 0x32.
	for (int i = 0; i < 256; i++)
		chip->regs[i] = (u8)(0xa0 + i);
	b->chips.push_back(chip);
	struct i2c_client *c = i2c_new_dummy(&b->adap, 0x48);
	ASSERT_NE(c, nullptr);
	u8 block[I2C_SMBUS_BLOCK_MAX + 1] = {1, 2, 3};

	// The cases depend on their order, because chip registers and pointer carry over. "read byte"
	// gives 0xa7 since the write before it left the pointer at 7. The process call writes 0x30 and
	// 0x31, then reads on from 0x32 and gets d2 d3, low byte first, which is 0xd3d2. The last case
	// finds 1 and 2 from the write before it and the untouched 0xf2 in register 0x52.
	struct Case {
		const char *what;
		std::function<s32()> call;
		s32 want;
		const char *wire;
	} cases[] = {
		{"write byte", [&] { return i2c_smbus_write_byte(c, 0x07); }, 0, "w48:07"},
		{"read byte", [&] { return i2c_smbus_read_byte(c); }, 0xa7, "r48:a7"},
		{"write byte data", [&] { return i2c_smbus_write_byte_data(c, 0x10, 0x5a); }, 0, "w48:105a"},
		{"read byte data", [&] { return i2c_smbus_read_byte_data(c, 0x10); }, 0x5a, "w48:10 r48:5a"},
		{"write word", [&] { return i2c_smbus_write_word_data(c, 0x20, 0x1234); }, 0, "w48:203412"},
		{"read word", [&] { return i2c_smbus_read_word_data(c, 0x20); }, 0x1234, "w48:20 r48:3412"},
		{"process call", [&] { return i2c_smbus_process_call(c, 0x30, 0xbeef); }, 0xd3d2, "w48:30efbe r48:d2d3"},
		{"write block", [&] { return i2c_smbus_write_block_data(c, 0x40, 3, block); }, 0, "w48:4003010203"},
		{"write i2c block", [&] { return i2c_smbus_write_i2c_block_data(c, 0x50, 2, block); }, 0, "w48:500102"},
		{"read i2c block", [&] { return i2c_smbus_read_i2c_block_data(c, 0x50, 3, block); }, 3, "w48:50 r48:0102f2"},
	};
	// Emptying the log before each call leaves just that call's messages to compare with the
	// expected text.
	for (const Case &k : cases) {
		b->log.clear();
		EXPECT_EQ(k.call(), k.want) << k.what;
		EXPECT_EQ(wire(b), k.wire) << k.what;
	}
	// The block read copied its data out to the caller's buffer, where the third byte was 3
	// before.
	EXPECT_EQ(block[2], 0xf2);

	// The block read's first byte is a count the bus driver reads on by.
	chip->regs[0x60] = 2;
	// Two data bytes follow the count of 2. The caller gets the count as the return value.
	chip->regs[0x61] = 0x77;
	chip->regs[0x62] = 0x88;
	b->log.clear();
	u8 vals[I2C_SMBUS_BLOCK_MAX] = {};
	EXPECT_EQ(i2c_smbus_read_block_data(c, 0x60, vals), 2);
	EXPECT_EQ(b->log.back().flags, I2C_M_RD | I2C_M_RECV_LEN);
}

TEST_F(I2cTest, SmbusBlockLimitsAndUnsupportedSizes)
{
	ModelBus *b = add_bus();
	auto *chip = new ModelChip;
	chip->addr = 0x48;
	b->chips.push_back(chip);
	struct i2c_client *c = i2c_new_dummy(&b->adap, 0x48);
	ASSERT_NE(c, nullptr);
	u8 big[255];
	memset(big, 0x33, sizeof(big));
	// The helper cuts a length of 255 down to 254 and still succeeds, whereas the same length
	// handed straight to i2c_smbus_xfer below is an error.
	EXPECT_EQ(i2c_smbus_write_block_data(c, 0x01, 255, big), 0);
	ASSERT_EQ(b->log.size(), 1u);
	EXPECT_EQ(b->log[0].bytes.size(), 256u) << "command, count and 254 bytes";
	EXPECT_EQ(b->log[0].bytes[1], 254);

	// The first byte of the block is its length, so this claims 255 bytes, one more than the
	// limit.
	union i2c_smbus_buffer data {};
	data.block[0] = 255;
	for (int size : {I2C_SMBUS_BLOCK_DATA, I2C_SMBUS_BLOCK_PROC_CALL, I2C_SMBUS_I2C_BLOCK_DATA}) {
		fake_printk_clear();
		EXPECT_EQ(i2c_smbus_xfer(&b->adap, 0x48, 0, I2C_SMBUS_WRITE, 1, size, &data), -EINVAL) << size;
		EXPECT_NE(log().find("Invalid block write size 255"), std::string::npos) << log();
	}
	for (int size : {6, 9}) {
		fake_printk_clear();
		EXPECT_EQ(i2c_smbus_xfer(&b->adap, 0x48, 0, I2C_SMBUS_READ, 1, size, &data), -EINVAL) << size;
		EXPECT_NE(log().find("Unsupported transaction " + std::to_string(size)), std::string::npos);
	}

	// A chip claiming more than a block holds is refused, not copied out.
	chip->regs[0x70] = 255;
	u8 vals[I2C_SMBUS_BLOCK_MAX];
	EXPECT_EQ(i2c_smbus_read_block_data(c, 0x70, vals), -EPROTO);
}

TEST_F(I2cTest, PacketErrorCodeIsAddedAndChecked)
{
	// The CRC-8 check value: "123456789" gives 0xf4; the address byte
	// 0x31 is "1" as a read from 0x18.
	u8 digits[] = {'2', '3', '4', '5', '6', '7', '8', '9'};
	struct i2c_message m = {0x18, I2C_M_RD, 8, digits};
	// The first argument is the code so far; 0 starts a new one. The address byte goes in ahead of
	// the data, which completes the nine digits.
	EXPECT_EQ(i2c_msg_pec(0, &m), 0xf4);

	ModelBus *b = add_bus();
	auto *chip = new ModelChip;
	chip->addr = 0x2c;
	chip->answer_pec = true;
	chip->regs[0] = 0x42;
	chip->regs[0x10] = 0x99;
	b->chips.push_back(chip);
	struct i2c_client *c = i2c_new_dummy(&b->adap, 0x2c);
	ASSERT_NE(c, nullptr);
	// The flag on the client switches packet error checking on for the calls below.
	c->flags |= I2C_CLIENT_PEC;

	EXPECT_EQ(i2c_smbus_read_byte(c), 0x42);
	ASSERT_EQ(b->log.size(), 1u);
	EXPECT_EQ(b->log[0].bytes.size(), 2u) << "the byte and its code in one message";
	// The expected code is worked out separately, over a read message that holds the data byte
	// alone.
	u8 one[] = {0x42};
	struct i2c_message rd1 = {0x2c, I2C_M_RD, 1, one};
	EXPECT_EQ(b->log[0].bytes[1], i2c_msg_pec(0, &rd1));

	b->log.clear();
	EXPECT_EQ(i2c_smbus_read_byte_data(c, 0x10), 0x99);
	// Thirteen characters cover both messages up to the data byte and leave out the code that
	// follows it.
	EXPECT_EQ(wire(b).substr(0, 13), "w2c:10 r2c:99");

	// The model now inverts all bits of the code, so it can never match the right one by chance.
	chip->bad_pec = true;
	chip->ptr = 0;
	EXPECT_EQ(i2c_smbus_read_byte(c), -EBADMSG);
	EXPECT_EQ(i2c_smbus_read_word_data(c, 0x10), -EBADMSG);
	chip->bad_pec = false;

	// A write carries its own code as the last byte, added once.
	b->log.clear();
	EXPECT_EQ(i2c_smbus_write_byte_data(c, 0x05, 0x66), 0);
	ASSERT_EQ(b->log.size(), 1u);
	ASSERT_EQ(b->log[0].bytes.size(), 3u);
	u8 two[] = {0x05, 0x66};
	struct i2c_message wr2 = {0x2c, 0, 2, two};
	EXPECT_EQ(b->log[0].bytes[2], i2c_msg_pec(0, &wr2));
}

// An adapter with its own SMBus transfer.
int native_calls;
// Returns a positive number on purpose, to show that the core turns it into 0, and counts its
// calls to show whether it was repeated.
int native_smbus(struct i2c_adapter *, u16, u16, u8, u8, int, union i2c_smbus_buffer *)
{
	native_calls++;
	return 3;
}

TEST_F(I2cTest, NativeSmbusTransferRunsOnceAndPositiveIsSuccess)
{
	ModelBus *b = add_bus();
	b->algo.smbus_xfer = native_smbus;
	// Retries are allowed but must not be used, since the answer is not a lost arbitration. The
	// empty message log proves that the emulation was not used either.
	b->adap.retries = 3;
	native_calls = 0;
	union i2c_smbus_buffer data {};
	EXPECT_EQ(i2c_smbus_xfer(&b->adap, 0x10, 0, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &data), 0);
	EXPECT_EQ(native_calls, 1);
	EXPECT_TRUE(b->log.empty());
	b->algo.smbus_xfer = nullptr;
}

TEST_F(I2cTest, ProbedDeviceTakesTheFirstAnsweringFreeAddress)
{
	ModelBus *b = add_bus();
	auto *chip = new ModelChip;
	chip->addr = 0x4b;
	b->chips.push_back(chip);
	struct i2c_board_record rec {};
	strcpy(rec.type, "probed");
	// Tried in order up to the end marker: 0x02 is outside the valid range, 0x49 has no chip, and
	// 0x4b answers, so 0x4c is not needed.
	const u16 addrs[] = {0x02, 0x49, 0x4b, 0x4c, I2C_CLIENT_END};
	struct i2c_client *c = i2c_new_probed_device(&b->adap, &rec, addrs);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->addr, 0x4b);
	EXPECT_NE(log().find("Invalid 7-bit address 0x02"), std::string::npos);
	// Taken now: the next probe finds nothing else that answers.
	EXPECT_EQ(i2c_new_probed_device(&b->adap, &rec, addrs), nullptr);

	// An adapter that offers no functions gives the core no transfer to probe with, so it gives up
	// whatever the address list holds.
	b->func = 0;
	EXPECT_EQ(i2c_new_probed_device(&b->adap, &rec, addrs), nullptr);
	EXPECT_NE(log().find("Probing not supported"), std::string::npos);
}

} // namespace

namespace {

// A detecting driver: it claims chips whose register 0 reads 0x5c and
// names them by the kind it was handed.
std::vector<std::string> detect_log;
// A negative kind means the chip has to be identified by its register; otherwise the address was
// forced and the chip is not read. The name written to info decides what client is created, and
// -ENODEV declines the chip.
int detect_chip(struct i2c_client *temp, int kind, struct i2c_board_record *info)
{
	detect_log.push_back("detect:" + std::to_string(temp->addr) + ":" + std::to_string(kind));
	// Success without a name is an answer the core has to report, and no client may come of it.
	if (temp->addr == 0x2e)
		return 0; // no name
	if (kind < 0 && i2c_smbus_read_byte_data(temp, 0) != 0x5c)
		return -ENODEV;
	snprintf(info->type, sizeof(info->type), kind < 0 ? "found" : "forced");
	return 0;
}

TEST_F(I2cTest, DetectionCreatesClientsTheDriverOwns)
{
	ModelBus *b = add_bus();
	// The normal address list is tried only where adapter and driver have a class bit in common;
	// both use 0x2.
	b->adap.class_bits = 0x2;
	for (u16 a : {0x2c, 0x2d, 0x2e, 0x4c}) {
		auto *c = new ModelChip;
		c->addr = a;
		// The chip at 0x2d answers but holds the wrong value, so it is asked about and then
		// declined.
		c->regs[0] = a == 0x2d ? 0x00 : 0x5c;
		b->chips.push_back(c);
	}
	const u16 normal[] = {0x2c, 0x2d, 0x2e, 0x2f, 0x4c, 0x80, I2C_CLIENT_END};
	// Ignore and force lists hold pairs of bus number and address. The wildcard ignores 0x4c on
	// every bus, while the force pair for bus 7 does not apply to this one, so 0x3b is not tried.
	const u16 ignore[] = {I2C_ANY_BUS, 0x4c, I2C_CLIENT_END};
	const u16 force0[] = {(u16)b->adap.nr, 0x3a, 7, 0x3b, I2C_CLIENT_END};
	const u16 *const forces[] = {force0, nullptr};
	const struct i2c_address_lists lists = {normal, nullptr, ignore, forces};
	struct i2c_driver drv {};
	drv.class_bits = 0x2;
	drv.probe = chipx_probe;
	drv.detect = detect_chip;
	drv.address_data = &lists;
	drv.driver.name = "detector";
	drv.id_table = chipx_ids;
	detect_log.clear();
	fake_printk_clear();
	ASSERT_EQ(i2c_add_driver(&drv), 0);

	// Forced addresses first, without a probe of the chip; then the normal
	// list, where only answering chips are asked, an ignored address is
	// skipped and an address past 7 bits refused.
	std::vector<std::string> want = {"detect:58:0", "detect:44:-1", "detect:45:-1", "detect:46:-1"};
	EXPECT_EQ(detect_log, want);
	EXPECT_NE(log().find("detector detection function provided no name for 0x2e"), std::string::npos) << log();
	EXPECT_NE(log().find("Invalid probe address 0x80"), std::string::npos);
	std::vector<std::string> names;
	struct i2c_client *c;
	// Detected clients are linked into the driver's own list. Address 58 (0x3a) was forced
	// although no chip is there, 44 (0x2c) was recognised, and 45 and 46 left no client.
	list_for_each_entry(c, &drv.clients, detected)
		names.push_back(std::string(c->name) + "@" + std::to_string(c->addr));
	EXPECT_EQ(names, (std::vector<std::string>{"forced@58", "found@44"}));

	// A bus whose class the driver does not share gets the forced ones only.
	detect_log.clear();
	// The force list names the first bus by number, so this one has nothing forced on it and the
	// detect function is not called.
	ModelBus *other = add_bus();
	EXPECT_TRUE(detect_log.empty());

	// The driver's going takes its detected clients with it.
	i2c_del_driver(&drv);
	// The client looked up here is the one found at 0x2c, on a bus that is itself still
	// registered.
	char name[16];
	snprintf(name, sizeof(name), "%d-002c", b->adap.nr);
	EXPECT_EQ(bus_find_device_by_name(&i2c_bus_type, nullptr, name), nullptr);
	(void)other;
}

} // namespace
