// Consecutive text messages for one WebSocket send. The texts may be views into one buffer (the
// frames of a large reply): `storage` owns what they point into and is kept until the send ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen::net {

struct TextBatch {
    std::vector<std::string_view> texts;
    std::shared_ptr<const void> storage;
};

// A batch that owns its texts.
inline TextBatch batch_of(std::vector<std::string> texts) {
    auto owned = std::make_shared<const std::vector<std::string>>(std::move(texts));
    TextBatch batch;
    batch.texts.assign(owned->begin(), owned->end());
    batch.storage = std::move(owned);
    return batch;
}

}  // namespace quorlen::net
