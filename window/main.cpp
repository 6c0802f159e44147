// Process entry of the ombrel program: runs the program, then shuts the run-time down.
#include "window/ombrel.h"
#include "runtime/userint.h"

int main(int argc, char *argv[])
{
    const int code = OmbrelMain(argc, argv);
    CloseRunTime();
    return code;
}
