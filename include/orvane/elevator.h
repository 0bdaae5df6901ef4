// include/orvane/elevator.h: the I/O scheduler framework as the request
// road calls it.
#pragma once
#include <orvane/types.h>
#include <orvane/gfp.h>

// Merge look-up answers.
#define ELEVATOR_NO_MERGE 0
#define ELEVATOR_FRONT_MERGE 1
#define ELEVATOR_BACK_MERGE 2

// Insertion positions.
#define ELEVATOR_INSERT_FRONT 1
#define ELEVATOR_INSERT_BACK 2
#define ELEVATOR_INSERT_SORT 3
#define ELEVATOR_INSERT_REQUEUE 4

// may_queue answers.
#define ELV_MQUEUE_MAY 0
#define ELV_MQUEUE_NO 1
#define ELV_MQUEUE_MUST 2

extern "C" {
struct blkdev_queue;
struct request;
struct bio;
struct elevator;

int elevator_init(struct blkdev_queue *q, const char *name);
void elevator_exit(struct elevator *e);
int elv_find_merge(struct blkdev_queue *q, struct request **req, struct bio *bio);
int elv_rq_merge_ok(struct request *rq, struct bio *bio);
void elv_bio_merged(struct blkdev_queue *q, struct request *rq, int type);
void elv_requests_merged(struct blkdev_queue *q, struct request *rq, struct request *next);
struct request *elv_request_before(struct blkdev_queue *q, struct request *rq);
struct request *elv_request_after(struct blkdev_queue *q, struct request *rq);
void __elv_add_request(struct blkdev_queue *q, struct request *rq, int where, int plug);
void elv_add_request(struct blkdev_queue *q, struct request *rq, int where, int plug);
void elv_insert(struct blkdev_queue *q, struct request *rq, int where);
void elv_request_requeue(struct blkdev_queue *q, struct request *rq);
void elv_request_done(struct blkdev_queue *q, struct request *rq);
int elv_queue_empty(struct blkdev_queue *q);
int elv_request_set(struct blkdev_queue *q, struct request *rq, gfp_t gfp_mask);
void elv_request_put(struct blkdev_queue *q, struct request *rq);
int elv_may_queue_check(struct blkdev_queue *q, int rw);
void elv_abort_queue(struct blkdev_queue *q);
void elv_drain(struct blkdev_queue *q);
}
