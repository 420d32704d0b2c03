// A shell command's output, for tests that drive rabbitmqctl, pika and other programs beside them.
#pragma once

#include <cstdio>
#include <string>

namespace kez::test {

// Runs a shell command and returns its standard output and error.
inline std::string CommandOutput(const std::string& aCommand) {
    std::string output;
    if (FILE* pipe = popen((aCommand + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

} // namespace kez::test
