// Process entry of ombrel-board, every bench of a floor on one web page.
#include "board/boardmain.h"

int main(int argc, char *argv[])
{
    return BoardMain(argc, argv);
}
