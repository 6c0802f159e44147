// The page's own files (board/page/), built into the program: the board serves them itself,
// so the page needs nothing from anywhere else. embed.cmake writes their bytes into a source
// file at build time.
#pragma once

#include <cstddef>

struct PageFile {
    const char *path;  // "/" for the page, "/board.js"
    const char *type;  // its Content-Type
    const unsigned char *bytes;
    size_t size;
};

extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;
