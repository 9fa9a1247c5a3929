#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>

#include "net/platform.h"
#include "server/server.h"
#include "server/server_options.h"

int main(int argc, char** argv) {
    using namespace dorvi::server;

    ServerOptions options = parseServerOptions(argc, argv);
    if (options.showUsage) {
        std::puts(std::string(serverUsageText()).c_str());
        if (options.viaExit) {
            std::exit(options.exitStatus);
        }
        return options.exitStatus;
    }

    // The standard streams may be shared with other programs that leave
    // them non-blocking: the log goes out in whole lines, and the console
    // waits for input it cannot read yet.
    auto* log = new std::ostream(new dorvi::net::LineOutputBuffer(1));
    auto* console = new std::istream(new dorvi::net::WaitingInputBuffer(0));
    // Lives until the process ends: detached threads keep using it.
    Server* server = new Server(options.config, *log);
    server->startConsole(*console);
    int status = server->run();
    log->flush();
    // End at once: detached threads are not joined and the server is not destroyed.
    std::_Exit(status);
}
