// The administrator password: from a file, standard input, the environment or the
// terminal, converted to code page 932 and checked before anything is sent. Every copy
// on the way is wiped. Needs a POSIX terminal for prompts.
#include "cli/password_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/interrupts.h"
#include "cli/printable.h"
#include "hosts/posix/secret.h"
#include "hosts/posix/terminal_text.h"

namespace cli {

namespace {

// The station takes the first 8 bytes of the password (code page 932).
constexpr std::size_t PASSWORD_BYTES = 8;

}  // namespace

bool HasTerminal() {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

namespace {

// Reads one line from fd into line (at most its capacity, so that it is never moved
// and leaves no copy behind). quietly: with echo off when fd is a terminal, whatever
// asked for it (a password). False when a signal interrupted the reading.
bool ReadLine(int fd, bool quietly, std::string& line) {
    termios saved = {};
    const bool hideEcho = quietly && tcgetattr(fd, &saved) == 0;
    if (hideEcho) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    line.clear();
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        if (line.size() < line.capacity()) line += c;
    explicit_bzero(&c, sizeof c);
    if (hideEcho) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        if (write(fd, "\n", 1) < 0) {
        }
    }
    if (Interrupted()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

// The answer to prompt on the controlling terminal, in answer; false without a
// terminal, or when interrupted. The prompt may name a station: it is shown printable.
bool AskOnTerminal(const std::string& prompt, bool quietly, std::string& answer) {
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) return false;
    const std::string shown = Printable(prompt);
    if (write(tty, shown.data(), shown.size()) < 0) {
    }
    const bool read = ReadLine(tty, quietly, answer);
    close(tty);
    return read;
}

namespace {

// The first line of the password file, in line. Warns when others than its owner may
// read the file (ssh would refuse such a key; the run goes on, and says so).
std::string ReadPasswordFile(const std::string& path, std::string& line, const Warn& warn) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "cannot read the password file " + path + ": " + std::strerror(errno);
    struct stat info = {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRGRP | S_IROTH))) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        warn("the password file " + path + " can be read by others than its owner (mode " + mode +
                    "); chmod 600 it");
    }
    ReadLine(fd, false, line);
    close(fd);
    return "";
}

// The password from the environment variable, which is then removed from the
// environment, so that nothing started later inherits it, and wiped where it was
// ("NAME=VALUE" in the process's memory, which /proc/PID/environ shows).
std::string ReadPasswordVariable(const std::string& name, std::string& value) {
    char* found = std::getenv(name.c_str());
    if (!found) return "the environment variable " + name + " is not set";
    const std::size_t length = std::strlen(found);
    value.assign(found, std::min(length, value.capacity()));
    char* entry = found - name.size() - 1;
    unsetenv(name.c_str());
    explicit_bzero(entry, name.size() + 1 + length);
    return "";
}

// The password must reach the station whole: refused before anything is sent.
std::string PasswordProblem(const std::string& cp932) {
    if (cp932.empty()) return "the password is empty";
    if (cp932.size() > PASSWORD_BYTES)
        return "the password is " + std::to_string(cp932.size()) + " bytes long; the station takes at most " +
               std::to_string(PASSWORD_BYTES) + " (a Japanese character takes two)";
    return "";
}

}  // namespace

std::string ReadPassword(const PasswordSource& o, const std::string& forWhom, std::string& cp932, const Warn& warn) {
    posix_host::KeepSecretsOutOfDumps();
    posix_host::Secret typed;
    if (!o.passwordFile.empty()) {
        if (std::string problem = ReadPasswordFile(o.passwordFile, typed.Value(), warn); !problem.empty())
            return problem;
    } else if (o.passwordStdin) {
        if (!ReadLine(STDIN_FILENO, true, typed.Value())) return "interrupted";
    } else if (!o.passwordEnv.empty()) {
        if (std::string problem = ReadPasswordVariable(o.passwordEnv, typed.Value()); !problem.empty()) return problem;
    } else if (!AskOnTerminal("Administrator password of " + forWhom + ": ", true, typed.Value())) {
        return Interrupted() ? "interrupted"
                             : "no terminal to ask for the password on; use --password-file, "
                               "--password-stdin or --password-env";
    }
    if (!posix_host::TerminalToCp932(typed.Value(), cp932))
        return "the password has characters that the station cannot take (code page 932)";
    return PasswordProblem(cp932);
}

bool PasswordGivenUpFront(const PasswordSource& o) {
    return !o.passwordFile.empty() || o.passwordStdin || !o.passwordEnv.empty();
}

}  // namespace cli
