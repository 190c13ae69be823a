// What the tool needs of the host system beyond the standard library: terminals, interrupts, write permission.
// Only system.cpp includes system headers (<windows.h> on Windows), and of the library's headers only the platform
// layer's (never texture/result.h, whose names collide with <windows.h>).
#pragma once

#include <filesystem>

namespace converter::cli {

// Makes the console show UTF-8 output (Windows); nothing elsewhere.
void prepare_console();

// True when standard error is a terminal (the progress bar is drawn there).
bool stderr_is_terminal();

// Width of the terminal behind standard error in columns; 80 when unknown.
int terminal_columns();

// Ctrl-C (SIGINT) and SIGTERM: the first one only records the signal, so the batch can stop handing out files and
// let the files in flight finish; a second one ends the process at once with status 128 + signal.
void install_interrupt_handlers();
// 0 while no interrupt arrived, else the signal number (SIGINT or SIGTERM).
int interrupt_signal();

// Called first in every worker thread: interrupts then arrive at the main thread (POSIX; on Windows console events
// arrive on a thread of their own anyway).
void keep_interrupts_away_from_this_thread();

// True when the current user may write the file: POSIX access(W_OK), the read-only attribute on Windows.
bool is_writable(const std::filesystem::path& path);

// The process id, for unique names.
unsigned long process_id();

}  // namespace converter::cli
