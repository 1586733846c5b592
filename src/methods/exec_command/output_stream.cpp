#include "methods/exec_command/output_stream.hpp"

#include "base/offload.hpp"

#include <system_error>

namespace quorlen::methods::exec_command {

namespace asio = boost::asio;

void OutputStream::spill_to(std::optional<std::filesystem::path> folder, std::string name) {
    folder_ = std::move(folder);
    name_ = std::move(name);
}

asio::awaitable<void> OutputStream::take(std::string_view piece) {
    auto bytes = capture_.append(piece);
    if (bytes.empty()) co_return;
    if (!file_) {
        if (!folder_) {
            capture_.file_failed(0, "no folder is set for it");
            co_return;
        }
        auto create = [folder = *folder_, name = name_] {
            return std::shared_ptr<SpillFile>(SpillFile::create(folder, name));
        };
        std::string failure;
        try {
            file_ = co_await offload(std::move(create));
        } catch (const std::system_error& error) {
            failure = error.what();
        }
        if (!file_) {
            capture_.file_failed(0, failure);
            co_return;
        }
        created_ = file_->path().string();
        capture_.file_created(*created_);
    }
    const auto size = bytes.size();
    auto write = [file = file_, data = std::move(bytes)] { file->write(data); };
    std::string failure;
    try {
        co_await offload(std::move(write));
        written_ += size;
        co_return;
    } catch (const std::system_error& error) {
        failure = error.what();
    }
    capture_.file_failed(written_, failure);
    file_.reset();
}

}  // namespace quorlen::methods::exec_command
