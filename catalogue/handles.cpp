/*
 * Gives the shared handles their single definition, zero until assigned.
 */
#include "catalogue/handles.h"

int main_panel = 0;
int setup_panel = 0;
int progress_panel = 0;
int report_panel = 0;
int menu_bar = 0;
int toolbar_handle = 0;
