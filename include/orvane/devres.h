// include/orvane/devres.h: resources tied to a device, released on their
// own when its driver detaches, its probe fails or the device is deleted;
// groups bracket several of them so they can be released or kept at once.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/gfp.h>

extern "C" {

struct device;

typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

// The head of a managed resource or group marker. A node is on no list
// when its link points to itself.
struct devres_node {
	struct list_head entry;
	dr_release_t release;
};

// One managed resource; the caller sees only the payload behind it.
struct devres {
	struct devres_node node;
	alignas(8) u8 data[];
};

// A group: its two markers, its id and the colour used while releasing.
struct devres_group {
	struct devres_node open;
	struct devres_node close;
	void *id;
	int color;
};

// The payload of a managed DMA buffer.
struct dma_devres {
	u32 size;
	void *vaddr;
	u64 dma_handle;
};

// A zeroed payload of a record on no list, or null.
void *devres_alloc(dr_release_t release, size_t size, gfp_t gfp);
void devres_free(void *res);
void devres_add(struct device *dev, void *res);
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
void *devres_get(struct device *dev, void *new_res, dr_match_t match, void *match_data);
void *devres_remove(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
// 0, or -ENOENT when nothing matched.
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
void *devres_open_group(struct device *dev, void *id, gfp_t gfp);
void devres_close_group(struct device *dev, void *id);
void devres_remove_group(struct device *dev, void *id);
// The number of resources released.
int devres_release_group(struct device *dev, void *id);
// The number of resources released, or -ENODEV.
int devres_release_on_detach(struct device *dev);

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp);
void devm_kfree(struct device *dev, void *p);
void *dmam_alloc_coherent(struct device *dev, size_t size, u64 *dma_handle, gfp_t gfp);
void dmam_free_coherent(struct device *dev, size_t size, void *vaddr, u64 dma_handle);
void *dmam_alloc_noncoherent(struct device *dev, size_t size, u64 *dma_handle, gfp_t gfp);
void dmam_free_noncoherent(struct device *dev, size_t size, void *vaddr, u64 dma_handle);

}
