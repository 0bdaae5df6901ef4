// kernel/irq/devres.cpp: interrupt handlers owned by a device, freed when
// its driver detaches (or its managed group is released).
#include <orvane/interrupt.h>
#include <orvane/devres.h>
#include <orvane/device.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>

namespace {

// Ties an interrupt handler to a device's resource list: the request stores the line and dev_id in
// a record, and releasing that record calls free_irq. An early free looks up the same pair, so
// both values must equal those of the request.
struct irq_devres {
	unsigned int irq;
	void *dev_id;
};

void devm_irq_release(struct device *dev, void *res)
{
	struct irq_devres *r = (struct irq_devres *)res;
	free_irq(r->irq, r->dev_id);
}

int devm_irq_match(struct device *dev, void *res, void *data)
{
	struct irq_devres *r = (struct irq_devres *)res, *want = (struct irq_devres *)data;
	return r->irq == want->irq && r->dev_id == want->dev_id;
}

} // namespace

extern "C" int devm_request_threaded_irq(struct device *dev, unsigned int irq, irq_handler_t handler,
					 irq_handler_t thread_fn, unsigned long irqflags, const char *devname,
					 void *dev_id)
{
	// Allocated before the request, so that running out of memory leaves no handler to undo.
	struct irq_devres *r = (struct irq_devres *)devres_alloc(devm_irq_release, sizeof(*r), GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	int rc = request_threaded_irq(irq, handler, thread_fn, irqflags, devname, dev_id);
	if (rc) {
		devres_free(r);
		return rc;
	}
	r->irq = irq;
	r->dev_id = dev_id;
	devres_add(dev, r);
	return 0;
}
EXPORT_SYMBOL(devm_request_threaded_irq);

extern "C" void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id)
{
	struct irq_devres want = {irq, dev_id};
	// Destroying the record does not run its release function, so free_irq below is called once.
	// The warning fires when no record matches.
	WARN_ON(devres_destroy(dev, devm_irq_release, devm_irq_match, &want));
	free_irq(irq, dev_id);
}
EXPORT_SYMBOL(devm_free_irq);
