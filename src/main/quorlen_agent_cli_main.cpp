// Entry of the agent command line `quorlen-agent-cli` (enroll, run, report-info).
#include <iostream>

int main() {
    std::cerr << "usage: quorlen-agent {enroll,run,report-info} ...\n";
    return 2;
}
