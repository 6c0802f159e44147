// Process entry of ombrel-log, the logger without a window.
#include "headless/logmain.h"

int main(int argc, char *argv[])
{
    return LogMain(argc, argv);
}
