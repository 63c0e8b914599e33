// The password's copies in the command-line program and the console dialog: each is wiped once it is no longer
// needed, so that no freed buffer or core dump holds it. Needs explicit_bzero (glibc).
#pragma once

#include <string>

namespace posix_host {

// Zeros the string's whole buffer (its capacity, not only its length) and empties it.
void Wipe(std::string& secret);

// Holds a secret and wipes it when it goes.
class Secret {
   public:
    Secret() { value_.reserve(CAPACITY); }
    ~Secret() { Wipe(value_); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    std::string& Value() { return value_; }
    const std::string& Value() const { return value_; }

   private:
    // Room for any password a person types, so that appending never moves the text
    // and leaves a copy behind in freed memory.
    static constexpr std::size_t CAPACITY = 1024;
    std::string value_;
};

// From now on the process leaves no core dump and cannot be traced by other processes
// of its user: a password is held.
void KeepSecretsOutOfDumps();

}  // namespace posix_host
