// fake_ring_buffer.h: controls of the host stand-in for the tracing ring.
#pragma once

// Reservations that fail before the ring works again.
extern int fake_ring_buffer_fail;
