// Process entry of the ombrel program.
#include "app/ombrel.h"

int main(int argc, char *argv[])
{
    return OmbrelMain(argc, argv);
}
