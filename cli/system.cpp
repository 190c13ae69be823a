#include "cli/system.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include "platform/folder.h"

#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace converter::cli {
namespace {

// A signal handler can reach nothing but a global: the interrupt flag, and (Windows) whether the files in progress
// have settled, which a console being closed waits for. They are the tool's only global state.
std::atomic<int> received_signal{0};
std::atomic<bool> files_settled{false};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag is set inside a signal handler");

#ifdef _WIN32
// The console behind a standard stream, or null when it goes to a file, a pipe or NUL.
HANDLE console_of(FILE* stream) {
    const DWORD which = stream == stdout ? STD_OUTPUT_HANDLE : stream == stderr ? STD_ERROR_HANDLE : 0;
    if (which == 0) return nullptr;
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// UTF-8 to the console as UTF-16, in pieces the oldest consoles take, never splitting a surrogate pair. False when
// the console took nothing (a stand-in console without a screen): the caller then writes the bytes instead.
bool write_console(HANDLE console, std::string_view utf8) {
    if (utf8.empty()) return true;
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    size_t at = 0;
    while (at < wide.size()) {
        size_t count = std::min<size_t>(wide.size() - at, 8192);
        if (at + count < wide.size() && wide[at + count - 1] >= 0xD800 && wide[at + count - 1] <= 0xDBFF) --count;
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(count), &written, nullptr) || written == 0)
            return at > 0;  // what was shown stays shown; the rest is lost with the console
        at += written;
    }
    return true;
}
#endif

void write_stderr(const char* text) {
#ifdef _WIN32
    if (const HANDLE console = console_of(stderr))
        if (write_console(console, text)) return;
    (void)!_write(2, text, static_cast<unsigned>(std::strlen(text)));
#else
    (void)!write(2, text, std::strlen(text));
#endif
}

// The first interrupt is recorded; a second ends the process at once.
void record_interrupt(int signal_number) {
    int expected = 0;
    if (!received_signal.compare_exchange_strong(expected, signal_number)) {
        write_stderr("\nreconvert: interrupted again, stopping at once\n");
        std::_Exit(128 + signal_number);
    }
}

#ifdef _WIN32
// Console events arrive on a thread of their own. Ctrl-C and Ctrl-Break act as SIGINT does on POSIX. Closing the
// window (or logging off) ends the process as soon as this returns, or after about five seconds: it waits for the
// files in progress to settle first, so that none is cut off half way.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: record_interrupt(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: record_interrupt(SIGBREAK); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        int expected = 0;
        received_signal.compare_exchange_strong(expected, SIGTERM);
        for (int waited = 0; waited < 4500 && !files_settled.load(); waited += 20) Sleep(20);
        return TRUE;
    }
    default: return FALSE;
    }
}
#else
extern "C" void on_interrupt(int signal_number) { record_interrupt(signal_number); }
#endif

}  // namespace

ConsoleState prepare_console() {
    ConsoleState state;
#ifdef _WIN32
    // Virtual terminal sequences let the progress bar wipe its line cleanly; consoles without them get the plain
    // form. The mode belongs to the console, which outlives the tool: restore_console puts it back.
    const HANDLE console = console_of(stderr);
    DWORD mode = 0;
    if (console != nullptr && GetConsoleMode(console, &mode)) {
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
            state.escapes = true;
        } else if (SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            state.escapes = true;
            state.mode_changed = true;
            state.saved_mode = mode;
        }
    }
#endif
    return state;
}

void restore_console(const ConsoleState& state) {
#ifdef _WIN32
    if (!state.mode_changed) return;
    if (const HANDLE console = console_of(stderr)) SetConsoleMode(console, state.saved_mode);
#else
    (void)state;
#endif
}

void write_text(FILE* stream, std::string_view utf8) {
#ifdef _WIN32
    if (const HANDLE console = console_of(stream)) {
        std::fflush(stream);  // whatever the C runtime still holds goes first
        if (write_console(console, utf8)) return;
    }
#endif
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

void print(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
        write_text(stream, text);
    }
    va_end(again);
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return console_of(stderr) != nullptr;  // _isatty would also say yes for NUL
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

bool console_closes_at_exit() {
#ifdef _WIN32
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;  // never when input is not a console
    // Never when the program that started the tool hid its window: nobody could press the key, and it would wait.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE) return false;
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
#else
    return false;
#endif
}

void wait_for_key() {
#ifdef _WIN32
    write_text(stderr, "\nPress any key to close this window.\n");
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    // Ctrl-C reaches the console handler, not the input: it closes the window too.
    const int interrupted = received_signal.load();
    while (received_signal.load() == interrupted) {
        if (WaitForSingleObject(input, 100) != WAIT_OBJECT_0) continue;
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read)) break;
        if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
#endif
}

int terminal_columns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

void install_interrupt_handlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;  // a file call interrupted in flight resumes instead of failing
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

int interrupt_signal() { return received_signal.load(); }

bool console_was_closed() {
#ifdef _WIN32
    return received_signal.load() == SIGTERM;  // only the console's close, logoff and shutdown events record it
#else
    return false;
#endif
}

void note_files_settled() { files_settled.store(true); }

void keep_interrupts_away_from_this_thread() {
#ifndef _WIN32
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
#endif
}

bool is_writable(const std::filesystem::path& path) {
#ifdef _WIN32
    PathInfo info;
    return look_at_path(reinterpret_cast<const char16_t*>(path.c_str()), false, info) == 0 && !info.read_only;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

unsigned long process_id() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

void return_large_buffers_to_the_system() {
#if defined(__GLIBC__)
    // A fixed threshold: every buffer of 1 MiB or more is its own mapping, given back when freed. glibc's default
    // raises the threshold as large buffers are freed, after which each worker thread's arena keeps them: a run
    // over a collection then held several times the memory its files in flight need (about 530 against 120 MiB
    // over 20,000 textures on 15 threads, at the same speed).
    (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Each worker's arena grows (and shrinks) by at least 1 MiB at a time, not by a few pages: the records and
    // strings of many small files made on many threads otherwise change the process's mappings thousands of times,
    // each change stopping every thread's page faults (about 2,000 times over 20,000 files, a sixth of a re-run).
    (void)mallopt(M_TOP_PAD, 1 << 20);
#endif
}

uint64_t physical_memory() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
#endif
}

}  // namespace converter::cli
