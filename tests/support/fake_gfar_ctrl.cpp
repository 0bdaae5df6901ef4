// Stand-in for gfar_ctrl_up and gfar_ctrl_down (the controller's probe
// file): counts the calls, and bring-up returns what the test says.
#include "fake_gfar_ctrl.h"
#include "kheaders_prep.h"
#include "../../drivers/net/gianfar.h"

int fake_gfar_ctrl_up_calls;
int fake_gfar_ctrl_down_calls;
int fake_gfar_ctrl_up_result;

extern "C" {
int gfar_ctrl_up(struct net_device *)
{
	fake_gfar_ctrl_up_calls++;
	return fake_gfar_ctrl_up_result;
}
void gfar_ctrl_down(struct net_device *) { fake_gfar_ctrl_down_calls++; }
}
