// What the tool needs of the host system beyond the standard library: terminals, interrupts, write permission.
// Only system.cpp includes system headers (<windows.h> on Windows), and of the library's headers only the platform
// layer's (never texture/result.h, whose names collide with <windows.h>).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace converter::cli {

// What prepare_console changed in the console, which outlives the tool, so that restore_console can put it back.
struct ConsoleState {
    bool escapes = false;       // standard error's console takes virtual terminal sequences
    bool mode_changed = false;  // they were switched on here
    unsigned long saved_mode = 0;
};
// Windows: switches virtual terminal sequences on for standard error's console where the console supports them.
ConsoleState prepare_console();
void restore_console(const ConsoleState& state);

// Writes UTF-8 text for people. To a Windows console as UTF-16 with WriteConsoleW, so that every name shows whatever
// the console's code page; to files and pipes (and everywhere on POSIX) as the UTF-8 bytes.
void write_text(FILE* stream, std::string_view utf8);
// printf into write_text.
void print(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when standard error is a terminal (the progress bar is drawn there); on Windows a console, never a file, a
// pipe or NUL.
bool stderr_is_terminal();

// Windows: the console was made for this process alone and reads from the keyboard, as when files are dropped onto
// reconvert.exe in Explorer: the window closes when the tool ends, so it waits for a key first (wait_for_key) to let
// the summary be read. Never when standard input is not a console, so scripts and tests never wait, nor when the
// program that started the tool hid its window (a host running it out of sight).
bool console_closes_at_exit();
void wait_for_key();

// Width of the terminal behind standard error in columns; 80 when unknown.
int terminal_columns();

// Ctrl-C (SIGINT) and SIGTERM: the first one only records the signal, so the batch can stop handing out files and
// let the files in flight finish; a second one ends the process at once with status 128 + signal. On Windows the
// console's events: Ctrl-C (SIGINT), Ctrl-Break (SIGBREAK), and closing the window (SIGTERM), which waits until
// note_files_settled is called (Windows ends the process about five seconds after such an event).
void install_interrupt_handlers();
// 0 while no interrupt arrived, else the signal number (SIGINT, SIGTERM, or SIGBREAK).
int interrupt_signal();
// True after the console window was closed (Windows): there is nothing left to print to, and no key to wait for.
bool console_was_closed();
// No file is in progress any more.
void note_files_settled();

// Called first in every worker thread: interrupts then arrive at the main thread (POSIX; on Windows console events
// arrive on a thread of their own anyway).
void keep_interrupts_away_from_this_thread();

// True when the current user may write the file: POSIX access(W_OK), the read-only attribute on Windows.
bool is_writable(const std::filesystem::path& path);

// Makes large buffers go back to the system when they are freed (glibc: a fixed mmap threshold), so that the memory
// of a run is bounded by the files in flight, and the heaps of the worker threads grow in large steps; the Windows
// heap does both by itself. Called once, at the start.
void return_large_buffers_to_the_system();

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t physical_memory();

// The process id, for unique names.
unsigned long process_id();

}  // namespace converter::cli
