// The local stand-in for the publisher's web service, for manual runs of kirvolt:
// the tests' service (tests/support/thornvex_service.h) on 127.0.0.1 with its
// certificates kept in a directory, so that kirvolt can trust them across runs:
//
//   thornvex-dev-service --dir=/tmp/thornvex --version=99.0
//   kirvolt --ws-base=https://127.0.0.1:8443 --ws-ca=/tmp/thornvex/ca.pem
//
// With --catalogue=DIR it is the more-games catalogue's host as well
// (kirvolt --catalogue-base=https://127.0.0.1:8443).
//
// It prints where it listens, then one line per request, and runs until SIGINT or
// SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/thornvex_service.h"

namespace {

// Goes to stdout for --help and to stderr after a bad command line. The 8443 shown for --port must
// match the default set in main.
const char kUsage[] =
    "usage: thornvex-dev-service --dir=DIR [FLAG]...\n"
    "  --dir=DIR          keep the certificates here (made when missing; DIR/ca.pem is kirvolt's --ws-ca=)\n"
    "  --port=N           listen on 127.0.0.1:N, 0 for any free port (8443)\n"
    "  --version=V        the newest version the version check hears of (1.0)\n"
    "  --name=NAME        the application's name in that answer (Arcade Walls)\n"
    "  --update-url=URL   where that answer says to get it (https://example.com/arcade-walls)\n"
    "  --addend=N         the reply addend (7, as the sample bundle's service settings)\n"
    "  --delay=S          answer every request S seconds late\n"
    "  --catalogue=DIR    serve DIR's files as /quorvanelibrary2/NAME (the more-games catalogue's host)\n"
    "  --social           also serve the simulated social network's graph under /graph/ (kirvolt --social=simulated)\n";

// Accepts only NAME=..., so "--port=80" with "--port" yields "80", while "--portx=1" fails at the
// '=' check. An empty value still counts as a match, and value is untouched on a mismatch.
bool valueOf(const char* arg, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
    value = arg + length + 1;
    return true;
}

// Digits only, because strtoull itself would skip leading spaces and take a sign, wrapping "-1" to
// a huge number. Twenty digits is the length of the largest 64-bit value, 18446744073709551615.
bool wholeNumber(const std::string& text, unsigned long long max, unsigned long long& out) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull sets errno on overflow but never clears it, so a stale value would reject a good
    // number. Twenty nines pass the length test and are caught here.
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && out <= max;
}

}  // namespace

// Exit status is 0 after --help or a stop signal, 1 when the service did not start, and 2 for a
// bad command line.
int main(int argc, char** argv) {
    thornvex_test::ThornvexService::Options options;
    options.port = 8443;
    double delay = 0;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        // Fresh for each argument. A flag whose value fails its test falls through the chain to
        // the final else, so --port=70000 is reported as a bad argument.
        unsigned long long number = 0;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--social") == 0) {
            options.social = std::make_shared<thornvex_test::SocialGraphService>();
        } else if (valueOf(argv[i], "--dir", value) && !value.empty()) {
            // When a flag is repeated, the last one wins.
            options.directory = value;
        } else if (valueOf(argv[i], "--port", value) && wholeNumber(value, 65535, number)) {
            options.port = static_cast<int>(number);
        } else if (valueOf(argv[i], "--version", value)) {
            // Unlike --dir, an empty value is accepted here.
            options.version = value;
        } else if (valueOf(argv[i], "--name", value)) {
            options.name = value;
        } else if (valueOf(argv[i], "--update-url", value)) {
            options.updateUrl = value;
        } else if (valueOf(argv[i], "--addend", value) && wholeNumber(value, ~0ULL, number)) {
            // The limit is the whole 64-bit range, so only overflow is refused.
            options.replyAddend = number;
        } else if (valueOf(argv[i], "--catalogue", value) && !value.empty()) {
            options.catalogueDirectory = value;
        } else if (valueOf(argv[i], "--delay", value) && wholeNumber(value, 3600, number)) {
            // Whole seconds up to an hour, kept aside until the service exists.
            delay = static_cast<double>(number);
        } else {
            std::fprintf(stderr, "thornvex-dev-service: bad argument \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (options.directory.empty()) {
        std::fprintf(stderr, "thornvex-dev-service: --dir=DIR is required\n%s", kUsage);
        return 2;
    }
    std::error_code ec;
    // The error_code form does not throw, and a directory that already exists is no error.
    std::filesystem::create_directories(options.directory, ec);

    // Before any thread starts, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // New threads inherit this mask. Left unblocked, either signal would by default end the
    // process before the code after sigwait could run.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Into a pipe or file stdout is normally fully buffered; line buffering lets each request line
    // appear as it is logged.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Set before the service is constructed, because options is handed over there.
    options.log = [](const std::string& line) { std::printf("thornvex-dev-service: %s\n", line.c_str()); };
    thornvex_test::ThornvexService service(options);
    if (!service.ok()) {
        std::fprintf(stderr, "thornvex-dev-service: %s\n", service.error().c_str());
        return 1;
    }
    // The length is set before the fault is switched on, so the delay is already in place. Zero
    // leaves both calls out.
    if (delay > 0) {
        service.setFaultDelay(delay);
        service.setFault(thornvex_test::ThornvexService::Fault::Delay);
    }
    // The address comes from the service, not from options.port, since --port=0 leaves the choice
    // of port until it listens.
    std::printf("thornvex-dev-service: listening on %s, authorities in %s\n", service.baseUrl().c_str(),
                service.certificates().caFile.c_str());
    int signal = 0;
    // The main thread sleeps here until one of the two blocked signals arrives. What follows is
    // ordinary code, not a signal handler, so printf is allowed, and returning destroys the
    // service.
    sigwait(&stop, &signal);
    std::printf("thornvex-dev-service: stopping\n");
    return 0;
}
