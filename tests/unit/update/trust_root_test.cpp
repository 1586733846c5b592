#include "platform/crypto.hpp"
#include "update/trust_root.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace quorlen::update {
namespace {

TEST(TrustRoot, HoldsWellFormedEd25519Keys) {
    const TrustRoot keys = trusted_update_keys();
    ASSERT_FALSE(keys.empty());
    std::set<std::string> ids;
    for (const TrustedKey& key : keys) {
        const std::string id(key.key_id);
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
        EXPECT_TRUE(ids.insert(id).second) << "duplicate key id " << id;
        ASSERT_EQ(key.public_key.size(), 43U);
        EXPECT_EQ(crypto::base64url_decode(key.public_key).size(), 32U);
    }
}

}  // namespace
}  // namespace quorlen::update
