// Process entry of the ombrel program: runs the program, then shuts the run-time down.
#include "runtime/userint.h"
#include "window/ombrel.h"

int main(int argc, char *argv[])
{
    const int code = OmbrelMain(argc, argv);
    CloseRunTime();
    return code;
}
