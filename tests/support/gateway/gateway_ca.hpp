// The test CA as the test gateway uses it: its default server certificate names the loopback
// addresses, which is where the gateway listens.
#pragma once

#include "support/test_ca.hpp"

namespace quorlen::testing {

class GatewayCa : public TestCa {
public:
    ServerCertificate issue_loopback() const { return server(); }
};

}  // namespace quorlen::testing
