// The administrator password and the terminal's questions. The password comes from
// the one source the options name, or the terminal, and reaches the dialog as code page
// 932 of at most 8 bytes; every copy of it on the way is wiped.
#pragma once

#include <functional>
#include <string>

namespace cli {

struct PasswordSource {
    std::string passwordFile;
    bool passwordStdin = false;
    std::string passwordEnv;  // the name of the environment variable
};

// Told what the run goes on despite (a password file others may read).
using Warn = std::function<void(const std::string& warning)>;

// Reads the password into cp932; an error message when there is none to take
// ("interrupted" when a signal cut the reading short). forWhom: who the terminal's
// prompt names.
std::string ReadPassword(const PasswordSource& source, const std::string& forWhom, std::string& cp932,
                         const Warn& warn);
bool PasswordGivenUpFront(const PasswordSource& source);

bool HasTerminal();
// The answer to prompt on the controlling terminal, in answer; false without a
// terminal, or when interrupted. The prompt may name a station: it is shown printable.
bool AskOnTerminal(const std::string& prompt, bool quietly, std::string& answer);

}  // namespace cli
