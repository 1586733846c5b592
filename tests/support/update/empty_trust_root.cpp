// A trust root without keys, linked in place of update/trust_root.cpp: a program that must refuse
// every update and fail its self-test.
#include "update/trust_root.hpp"

namespace quorlen::update {

TrustRoot trusted_update_keys() { return {}; }

}  // namespace quorlen::update
