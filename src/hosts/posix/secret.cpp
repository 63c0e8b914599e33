// Wiping and dump protection for the password.
#include "hosts/posix/secret.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>

namespace posix_host {

void Wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

void KeepSecretsOutOfDumps() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

}  // namespace posix_host
