// Puts the program's named state back to a known one, for the tests and fuzz targets that
// run the program many times in one process. It needs no test framework, so the fuzz
// targets link it as the tests do.
#pragma once

// The capture's reading and the Auto rule's baseline as a process starts with them: no
// reading yet.
void ForgetReading();

// The running program as after start-up and New, in record mode m (0 Interval, 1 Auto,
// 2 Manual): an empty table, interval 2, buffer 30000, no record file or title file chosen,
// and no popup installed.
void ResetToNewRecording(int m);
