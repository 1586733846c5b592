#include "methods/chrome_use/result_rendering.hpp"

#include "base/errors.hpp"
#include "base/json.hpp"
#include "methods/chrome_use/bridge_protocol.hpp"
#include "platform/crypto.hpp"
#include "platform/image_check.hpp"
#include "platform/private_files.hpp"

#include <boost/json/array.hpp>

namespace quorlen::methods::chrome_use {
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

void write_new(const fs::path& path, std::string_view bytes) {
    private_files::NewFile file(path);
    file.write(bytes.data(), bytes.size());
    file.close();
}

std::string_view image_text(const bj::object& raw) {
    const auto* image = raw.at("image").if_object();
    if (!image) return {};
    const auto* data = image->if_contains("data");
    return data && data->is_string() ? std::string_view(data->get_string()) : std::string_view();
}

}  // namespace

Result render_result(const bj::object& raw, const fs::path& output_dir, std::size_t inline_max_bytes) {
    private_files::create_private_folders(output_dir);
    const std::string id = random_uuid();
    bj::value value = raw.contains("value") ? raw.at("value") : bj::value(nullptr);
    bj::array content;

    if (raw.contains("image")) {
        const std::string_view encoded = image_text(raw);
        std::string bytes;
        try {
            bytes = crypto::base64_decode(encoded);
        } catch (const InvalidArgument&) {
            throw InvalidValue("Unsupported browser image");
        }
        const auto format = image::verified_format(bytes);
        if (!format) throw InvalidValue("Unsupported browser image");
        if (value.is_null()) value = bj::object();
        if (!value.is_object()) throw InvalidValue("A browser result with an image needs an object value");
        const bool png = *format == image::Format::Png;
        const fs::path image_path = output_dir / (id + (png ? ".png" : ".jpg"));
        write_new(image_path, bytes);
        auto& fields = value.as_object();
        fields["imagePath"] = image_path.string();
        if (bytes.size() <= inline_max_bytes) {
            bj::object block;
            block["type"] = "image";
            block["data"] = encoded;
            block["mimeType"] = png ? "image/png" : "image/jpeg";
            content.push_back(std::move(block));
        } else {
            fields["imageDelivery"] = "Complete image retained at imagePath; deliver with show_file.";
        }
    }

    const std::string text = json::pretty(value);
    const fs::path json_path = output_dir / (id + ".json");
    write_new(json_path, text);

    bj::value summary = value;
    if (text.size() > kInlineValueLimit) {
        bj::object pointer;
        pointer["fullResultPath"] = json_path.string();
        pointer["inlineOmitted"] = true;
        pointer["message"] = "Complete result retained on disk; use read_file/show_file. No silent data loss.";
        summary = std::move(pointer);
    }
    bj::object text_block;
    text_block["type"] = "text";
    text_block["text"] = json::plain(summary);
    content.insert(content.begin(), std::move(text_block));

    Result result;
    result["content"] = std::move(content);
    bj::object structured;
    structured["value"] = std::move(summary);
    structured["resultPath"] = json_path.string();
    result["structuredContent"] = std::move(structured);
    return result;
}

}  // namespace quorlen::methods::chrome_use
