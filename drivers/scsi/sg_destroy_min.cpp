// Until the generic devices are attached and detached: the last device
// reference frees the record (its index and class device are the device
// side's, and a record made without them has neither).
#include "sg_priv.h"
#include <orvane/genhd.h>
#include <orvane/slab.h>

extern "C" void sg_device_destroy(struct kref *kref)
{
	struct Sg_device *sdp = container_of(kref, struct Sg_device, d_ref);
	if (sdp->disk)
		put_disk(sdp->disk);
	kfree(sdp);
}
