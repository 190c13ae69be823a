#include "cli/system.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "platform/folder.h"

#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace converter::cli {
namespace {

// A signal handler can reach nothing but a global; this one flag is the tool's only global state.
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag is set inside a signal handler");

void write_stderr(const char* text) {
#ifdef _WIN32
    (void)!_write(2, text, static_cast<unsigned>(std::strlen(text)));
#else
    (void)!write(2, text, std::strlen(text));
#endif
}

extern "C" void on_interrupt(int signal_number) {
    int expected = 0;
    if (!received_signal.compare_exchange_strong(expected, signal_number)) {
        write_stderr("\nreconvert: interrupted again, stopping at once\n");
        std::_Exit(128 + signal_number);
    }
#ifdef _WIN32
    std::signal(signal_number, on_interrupt);  // the C runtime resets the handler before calling it
#endif
}

}  // namespace

void prepare_console() {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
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
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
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

}  // namespace converter::cli
