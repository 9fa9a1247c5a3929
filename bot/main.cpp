#include <iostream>
#include <string>
#include <vector>

#include "bot/bot_program.h"
#include "net/platform.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Standard output may be shared with other programs that leave it
    // non-blocking: the bots' lines go out whole or not at all.
    dorvi::net::LineOutputBuffer lines(1);
    std::ostream out(&lines);
    return dorvi::client::runBotProgram(args, out, std::cerr);
}
