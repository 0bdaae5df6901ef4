#include "input_fixture.h"
#include <cstring>
#include "fake_crypto_deps.h"
#include <orvane/sysfs.h>

namespace {

void rec_event(struct input_handle *handle, u32 type, u32 code, s32 value)
{
	rec_handle *h = container_of(handle, rec_handle, handle);
	h->events.push_back({type, code, value});
}

void rec_start(struct input_handle *handle) { container_of(handle, rec_handle, handle)->starts++; }

int rec_connect(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *)
{
	rec_handler *r = container_of(handler, rec_handler, handler);
	if (r->connect_result)
		return r->connect_result;
	rec_handle *h = new rec_handle();
	h->handle.dev = dev;
	h->handle.handler = handler;
	h->handle.name = handler->name;
	int err = input_register_handle(&h->handle);
	if (err) {
		delete h;
		return err;
	}
	if (r->open_on_connect) {
		err = input_open_device(&h->handle);
		if (err) {
			input_unregister_handle(&h->handle);
			delete h;
			return err;
		}
	}
	r->handles.push_back(h);
	return 0;
}

void rec_disconnect(struct input_handle *handle)
{
	rec_handler *r = container_of(handle->handler, rec_handler, handler);
	rec_handle *h = container_of(handle, rec_handle, handle);
	r->disconnects++;
	r->gone_events = h->events;
	r->gone_open = handle->open;
	if (handle->open)
		input_close_device(handle);
	input_unregister_handle(handle);
	for (auto it = r->handles.begin(); it != r->handles.end(); ++it)
		if (*it == h) {
			r->handles.erase(it);
			break;
		}
	delete h;
}

} // namespace

rec_handler::rec_handler(const char *name)
{
	// Every device: an entry that asks for nothing but is not the end.
	ids[0].driver_info = 1;
	handler.event = rec_event;
	handler.connect = rec_connect;
	handler.disconnect = rec_disconnect;
	handler.start = rec_start;
	handler.name = name;
	handler.id_table = ids;
}

rec_handle *rec_handler::handle_of(struct input_dev *dev)
{
	for (rec_handle *h : handles)
		if (h->handle.dev == dev)
			return h;
	return nullptr;
}

std::string proc_input_read(const char *name) { return fake_proc_read(name); }

std::string dev_attr_text(struct input_dev *dev, const char *group, const char *name)
{
	for (const struct attribute_group **g = dev->dev.type->groups; *g; g++) {
		if (strcmp((*g)->name ? (*g)->name : "", group))
			continue;
		for (struct attribute **a = (*g)->attrs; *a; a++) {
			if (strcmp((*a)->name, name))
				continue;
			auto *da = container_of(*a, struct device_attribute, attr);
			char *buf = (char *)calloc(1, SYSFS_PAGE_SIZE);
			ssize_t n = da->show(&dev->dev, da, buf);
			std::string text = n >= 0 ? std::string(buf, (size_t)n) : "<error>";
			free(buf);
			return text;
		}
	}
	return "<no attribute>";
}
