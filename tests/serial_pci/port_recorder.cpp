/*
 * Stands in for the 8250 driver's port calls: registration copies the port into the lowest free
 * line, and the other calls are logged as text.
 */
#include "port_recorder.h"
#include <orvane/serial_8250.h>
#include <orvane/errno.h>

extern "C" {
int serial8250_register_port(struct uart_port *port)
{
	for (unsigned int i = 0; i < port_recorder::lines; i++) {
		if (!port_recorder::in_use[i]) {
			port_recorder::in_use[i] = true;
			port_recorder::ports[i] = *port;
			port_recorder::ports[i].line = i;
			// The line itself is the result, so 0 is a success.
			return (int)i;
		}
	}
	return -ENOSPC;
}
void serial8250_unregister_port(int line)
{
	// The copied port stays readable after this.
	port_recorder::in_use[line] = false;
	port_recorder::calls.push_back("unregister " + std::to_string(line));
}
void serial8250_suspend_port(int line) { port_recorder::calls.push_back("suspend " + std::to_string(line)); }
void serial8250_resume_port(int line) { port_recorder::calls.push_back("resume " + std::to_string(line)); }
void serial8250_do_set_termios(struct uart_port *, struct termios *, struct termios *)
{
	port_recorder::calls.push_back("set_termios");
}
}
