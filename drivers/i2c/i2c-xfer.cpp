// drivers/i2c/i2c-xfer.cpp: transfers. Every call runs one operation
// record through the dispatcher; SMBus transactions the adapter cannot run
// itself become one or two plain messages, with the packet error code
// added and checked here.
#include "i2c-core-internal.h"
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/jiffies.h>

extern "C" {

static struct i2c_queued_op *op_alloc(void)
{
	return (struct i2c_queued_op *)kzalloc(sizeof(struct i2c_queued_op), i2c_cannot_sleep() ? GFP_ATOMIC : GFP_KERNEL);
}

// CRC-8, polynomial x^8 + x^2 + x + 1, most significant bit first.
static u8 crc8_byte(u8 crc, u8 byte)
{
	crc ^= byte;
	for (int i = 0; i < 8; i++)
		crc = (u8)(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
	return crc;
}

u8 i2c_msg_pec(u8 crc, const struct i2c_message *msg)
{
	crc = crc8_byte(crc, (u8)((msg->addr << 1) | (msg->flags & I2C_M_RD ? 1 : 0)));
	for (unsigned i = 0; i < msg->len; i++)
		crc = crc8_byte(crc, msg->buf[i]);
	return crc;
}
EXPORT_SYMBOL(i2c_msg_pec);

int i2c_dispatch_op(struct i2c_adapter *adap, struct i2c_queued_op *op)
{
	op->kind = I2C_OP_MSGS;
	const struct i2c_algo_ops *algo = adap->algo;
	if (algo && algo->start_msgs)
		return i2c_queue_sync(adap, op);
	if (!algo || !algo->master_xfer) {
		op->result = -EOPNOTSUPP;
		return op->result;
	}
	if (i2c_cannot_sleep()) {
		if (!mutex_trylock(&adap->bus_lock)) {
			op->result = -EAGAIN;
			return op->result;
		}
	} else {
		mutex_lock(&adap->bus_lock);
	}
	op->result = 0;
	u32 start = jiffies;
	for (int tries = 0; tries <= adap->retries; tries++) {
		op->result = algo->master_xfer(adap, op->msgs, op->num);
		if (op->result != -EAGAIN || time_after(jiffies, start + (u32)adap->timeout))
			break;
	}
	mutex_unlock(&adap->bus_lock);
	if (op->complete)
		op->complete(adap, op);
	return op->result;
}
EXPORT_SYMBOL(i2c_dispatch_op);

int i2c_transfer(struct i2c_adapter *adap, struct i2c_message *msgs, int num)
{
	struct i2c_queued_op *op = op_alloc();
	if (!op)
		return -ENOMEM;
	op->msgs = msgs;
	op->num = num;
	int res = i2c_dispatch_op(adap, op);
	kfree(op);
	return res;
}
EXPORT_SYMBOL(i2c_transfer);

// One message at the client's address; its length field is 16 bits wide.
static int master_one(struct i2c_client *client, char *buf, int count, u16 rd)
{
	if (count < 0 || count > 0xffff)
		return -EINVAL;
	struct i2c_message msg = {client->addr, (u16)((client->flags & I2C_M_TEN) | rd), (u16)count, (u8 *)buf};
	int ret = i2c_transfer(client->adapter, &msg, 1);
	return ret == 1 ? count : ret;
}

int i2c_master_send(struct i2c_client *client, const char *buf, int count)
{
	return master_one(client, const_cast<char *>(buf), count, 0);
}
EXPORT_SYMBOL(i2c_master_send);

int i2c_master_recv(struct i2c_client *client, char *buf, int count) { return master_one(client, buf, count, I2C_M_RD); }
EXPORT_SYMBOL(i2c_master_recv);

void i2c_smbus_fold_pec(struct i2c_queued_op *op)
{
	u8 addr = (u8)(op->addr << 1);
	if (op->size == I2C_SMBUS_BYTE) {
		u8 crc = crc8_byte(crc8_byte(0, addr), op->command);
		op->data->byte = crc;
		op->size = I2C_SMBUS_BYTE_DATA;
	} else if (op->size == I2C_SMBUS_BYTE_DATA) {
		u8 byte = op->data->byte;
		u8 crc = crc8_byte(crc8_byte(crc8_byte(0, addr), op->command), byte);
		op->data->word = (u16)(byte | crc << 8);
		op->size = I2C_SMBUS_WORD_DATA;
	}
}

int i2c_smbus_build_msgs(struct i2c_adapter *adap, struct i2c_queued_op *op)
{
	u8 *b0 = op->emu_buf0, *b1 = op->emu_buf1;
	struct i2c_message *m = op->emu_msgs;
	u16 flags = op->flags & I2C_M_TEN;
	bool rd = op->read_write == I2C_SMBUS_READ;
	int num = rd ? 2 : 1;
	m[0] = {op->addr, flags, 1, b0};
	m[1] = {op->addr, (u16)(flags | I2C_M_RD), 0, b1};
	b0[0] = op->command;
	op->pec = 0;
	op->partial_pec = 0;

	// A block to send: its count, refused when it would not fit.
	auto block_count = [&](u8 *count) -> bool {
		*count = op->data->block[0];
		if (*count > I2C_SMBUS_BLOCK_MAX) {
			i2c_dev_log(KERN_ERR, &adap->dev, "Invalid block write size %d\n", *count);
			return false;
		}
		return true;
	};
	u8 count;
	switch (op->size) {
	case I2C_SMBUS_QUICK:
		m[0].len = 0;
		m[0].flags = (u16)(flags | (rd ? I2C_M_RD : 0));
		num = 1;
		break;
	case I2C_SMBUS_BYTE:
		if (rd)
			m[0].flags = (u16)(flags | I2C_M_RD);
		num = 1;
		break;
	case I2C_SMBUS_BYTE_DATA:
		if (rd)
			m[1].len = 1;
		else {
			m[0].len = 2;
			b0[1] = op->data->byte;
		}
		break;
	case I2C_SMBUS_WORD_DATA:
		if (rd)
			m[1].len = 2;
		else {
			m[0].len = 3;
			b0[1] = (u8)(op->data->word & 0xff);
			b0[2] = (u8)(op->data->word >> 8);
		}
		break;
	case I2C_SMBUS_PROC_CALL:
		num = 2;
		rd = true;
		op->read_write = I2C_SMBUS_READ;
		m[0].len = 3;
		b0[1] = (u8)(op->data->word & 0xff);
		b0[2] = (u8)(op->data->word >> 8);
		m[1].len = 2;
		break;
	case I2C_SMBUS_BLOCK_DATA:
		if (rd) {
			m[1].flags |= I2C_M_RECV_LEN;
			m[1].len = 1;
		} else {
			if (!block_count(&count))
				return -EINVAL;
			m[0].len = (u16)(count + 2);
			memcpy(b0 + 1, op->data->block, (size_t)count + 1);
		}
		break;
	case I2C_SMBUS_BLOCK_PROC_CALL:
		num = 2;
		rd = true;
		op->read_write = I2C_SMBUS_READ;
		if (!block_count(&count))
			return -EINVAL;
		m[0].len = (u16)(count + 2);
		memcpy(b0 + 1, op->data->block, (size_t)count + 1);
		m[1].flags |= I2C_M_RECV_LEN;
		m[1].len = 1;
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		if (rd)
			m[1].len = op->data->block[0];
		else {
			if (!block_count(&count))
				return -EINVAL;
			m[0].len = (u16)(count + 1);
			memcpy(b0 + 1, op->data->block + 1, count);
		}
		break;
	default:
		i2c_dev_log(KERN_ERR, &adap->dev, "Unsupported transaction %d\n", (int)op->size);
		return -EOPNOTSUPP;
	}

	if ((op->flags & I2C_CLIENT_PEC) && op->size != I2C_SMBUS_QUICK && op->size != I2C_SMBUS_I2C_BLOCK_DATA) {
		op->pec = 1;
		if (!(m[0].flags & I2C_M_RD)) {
			if (num == 1) {
				b0[m[0].len] = i2c_msg_pec(0, &m[0]);
				m[0].len++;
			} else {
				op->partial_pec = i2c_msg_pec(0, &m[0]);
			}
		}
		if (m[num - 1].flags & I2C_M_RD)
			m[num - 1].len++;
	}
	op->msgs = m;
	op->num = num;
	op->kind = I2C_OP_MSGS;
	op->complete = i2c_smbus_decode_result;
	return 0;
}

void i2c_smbus_decode_result(struct i2c_adapter *, struct i2c_queued_op *op)
{
	if (op->result < 0 || op->read_write != I2C_SMBUS_READ)
		return;
	const u8 *b0 = op->emu_buf0, *b1 = op->emu_buf1;
	union i2c_smbus_buffer *data = op->data;
	switch (op->size) {
	case I2C_SMBUS_BYTE:
		data->byte = b0[0];
		break;
	case I2C_SMBUS_BYTE_DATA:
		data->byte = b1[0];
		break;
	case I2C_SMBUS_WORD_DATA:
	case I2C_SMBUS_PROC_CALL:
		data->word = (u16)(b1[0] | b1[1] << 8);
		break;
	case I2C_SMBUS_BLOCK_DATA:
	case I2C_SMBUS_BLOCK_PROC_CALL:
		memcpy(data->block, b1, (size_t)b1[0] + 1);
		break;
	case I2C_SMBUS_I2C_BLOCK_DATA:
		memcpy(data->block + 1, b1, data->block[0]);
		break;
	default:
		break;
	}
	struct i2c_message *last = &op->msgs[op->num - 1];
	if (op->pec && (last->flags & I2C_M_RD) && last->len > 0) {
		last->len--;
		if (i2c_msg_pec(op->partial_pec, last) != last->buf[last->len])
			op->result = -EBADMSG;
	}
}

int i2c_smbus_xfer(struct i2c_adapter *adap, u16 addr, u16 flags, u8 read_write, u8 command, int size,
		   union i2c_smbus_buffer *data)
{
	struct i2c_queued_op *op = op_alloc();
	if (!op)
		return -ENOMEM;
	op->kind = I2C_OP_SMBUS;
	op->addr = addr;
	op->flags = flags;
	op->read_write = read_write;
	op->command = command;
	op->size = (u32)size;
	op->data = data;

	// The adapter's own SMBus transfer sends the folded code as data; the
	// emulation adds the code itself, so it never gets a folded one. A
	// folded write sends a private copy: the caller's buffer stays as given.
	const struct i2c_algo_ops *algo = adap->algo;
	union i2c_smbus_buffer folded {};
	bool native = algo && (algo->start_smbus || algo->smbus_xfer);
	if (native && (flags & I2C_CLIENT_PEC) && !(i2c_get_functionality(adap) & I2C_FUNC_SMBUS_PEC) &&
	    read_write == I2C_SMBUS_WRITE && (size == I2C_SMBUS_BYTE || size == I2C_SMBUS_BYTE_DATA)) {
		if (data)
			folded = *data;
		op->data = &folded;
		i2c_smbus_fold_pec(op);
	}

	int res;
	if (algo && algo->start_smbus) {
		res = i2c_queue_sync(adap, op);
	} else if (algo && algo->smbus_xfer) {
		mutex_guard g(&adap->bus_lock);
		res = adap->retries >= 0 ? algo->smbus_xfer(adap, op->addr, op->flags, op->read_write, op->command,
							   (int)op->size, op->data)
					 : 0;
	} else if (i2c_smbus_build_msgs(adap, op) != 0) {
		res = -EINVAL;
	} else {
		res = i2c_dispatch_op(adap, op);
	}
	kfree(op);
	return res > 0 ? 0 : res;
}
EXPORT_SYMBOL(i2c_smbus_xfer);

// --- SMBus calls on a client ---

static s32 smbus(struct i2c_client *c, u8 rw, u8 command, int size, union i2c_smbus_buffer *data)
{
	return i2c_smbus_xfer(c->adapter, c->addr, c->flags, rw, command, size, data);
}

s32 i2c_smbus_read_byte(struct i2c_client *client)
{
	union i2c_smbus_buffer data;
	s32 res = smbus(client, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data);
	return res < 0 ? res : data.byte;
}
EXPORT_SYMBOL(i2c_smbus_read_byte);

s32 i2c_smbus_write_byte(struct i2c_client *client, u8 value)
{
	return smbus(client, I2C_SMBUS_WRITE, value, I2C_SMBUS_BYTE, nullptr);
}
EXPORT_SYMBOL(i2c_smbus_write_byte);

s32 i2c_smbus_read_byte_data(struct i2c_client *client, u8 command)
{
	union i2c_smbus_buffer data;
	s32 res = smbus(client, I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &data);
	return res < 0 ? res : data.byte;
}
EXPORT_SYMBOL(i2c_smbus_read_byte_data);

s32 i2c_smbus_write_byte_data(struct i2c_client *client, u8 command, u8 value)
{
	union i2c_smbus_buffer data;
	data.byte = value;
	return smbus(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &data);
}
EXPORT_SYMBOL(i2c_smbus_write_byte_data);

s32 i2c_smbus_read_word_data(struct i2c_client *client, u8 command)
{
	union i2c_smbus_buffer data;
	s32 res = smbus(client, I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &data);
	return res < 0 ? res : data.word;
}
EXPORT_SYMBOL(i2c_smbus_read_word_data);

s32 i2c_smbus_write_word_data(struct i2c_client *client, u8 command, u16 value)
{
	union i2c_smbus_buffer data;
	data.word = value;
	return smbus(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_WORD_DATA, &data);
}
EXPORT_SYMBOL(i2c_smbus_write_word_data);

s32 i2c_smbus_process_call(struct i2c_client *client, u8 command, u16 value)
{
	union i2c_smbus_buffer data;
	data.word = value;
	s32 res = smbus(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_PROC_CALL, &data);
	return res < 0 ? res : data.word;
}
EXPORT_SYMBOL(i2c_smbus_process_call);

s32 i2c_smbus_read_block_data(struct i2c_client *client, u8 command, u8 *values)
{
	union i2c_smbus_buffer data {};
	s32 res = smbus(client, I2C_SMBUS_READ, command, I2C_SMBUS_BLOCK_DATA, &data);
	if (res < 0)
		return res;
	// The count comes from the chip; callers have room for a full block.
	if (data.block[0] > I2C_SMBUS_BLOCK_MAX)
		return -EPROTO;
	memcpy(values, data.block + 1, data.block[0]);
	return data.block[0];
}
EXPORT_SYMBOL(i2c_smbus_read_block_data);

s32 i2c_smbus_write_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values)
{
	union i2c_smbus_buffer data;
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	memcpy(data.block + 1, values, length);
	return smbus(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_BLOCK_DATA, &data);
}
EXPORT_SYMBOL(i2c_smbus_write_block_data);

s32 i2c_smbus_read_i2c_block_data(struct i2c_client *client, u8 command, u8 length, u8 *values)
{
	union i2c_smbus_buffer data;
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	s32 res = smbus(client, I2C_SMBUS_READ, command, I2C_SMBUS_I2C_BLOCK_DATA, &data);
	if (res < 0)
		return res;
	u8 got = data.block[0] > length ? length : data.block[0];
	memcpy(values, data.block + 1, got);
	return got;
}
EXPORT_SYMBOL(i2c_smbus_read_i2c_block_data);

s32 i2c_smbus_write_i2c_block_data(struct i2c_client *client, u8 command, u8 length, const u8 *values)
{
	union i2c_smbus_buffer data;
	if (length > I2C_SMBUS_BLOCK_MAX)
		length = I2C_SMBUS_BLOCK_MAX;
	data.block[0] = length;
	memcpy(data.block + 1, values, length);
	return smbus(client, I2C_SMBUS_WRITE, command, I2C_SMBUS_I2C_BLOCK_DATA, &data);
}
EXPORT_SYMBOL(i2c_smbus_write_i2c_block_data);

}
