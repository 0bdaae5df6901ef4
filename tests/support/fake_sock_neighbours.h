// fake_sock_neighbours.h: controls of the socket-core neighbours stand-ins
// (fake_sock_neighbours.cpp).
#pragma once
extern int fake_wake_async_calls;
