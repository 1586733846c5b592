// Entry of the installed program `quorlen-agent`.
#include "core/config.hpp"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << quorlen::kPackageVersion << "\n";
        return 0;
    }
    std::cerr << "usage: quorlen-agent --version\n";
    return 2;
}
