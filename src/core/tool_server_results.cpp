#include "core/tool_server_results.hpp"

#include "base/json.hpp"

#include <string_view>

namespace quorlen::tool_server {

namespace bj = boost::json;

namespace {

[[noreturn]] void invalid(const std::string& what) { throw InvalidToolResult(what); }

// One protocol object without its null-valued members (they mean "absent"). Takes the object
// over: method results can hold many megabytes of text, which are moved, never copied.
bj::object without_nulls(bj::value&& in) {
    bj::object out = std::move(in.get_object());
    for (auto it = out.begin(); it != out.end();) {
        it = it->value().is_null() ? out.erase(it) : std::next(it);
    }
    return out;
}

void require_string(const bj::object& o, std::string_view key, std::string_view where) {
    const bj::value* v = o.if_contains(key);
    if (v == nullptr || !v->is_string()) invalid(std::string(where) + "." + std::string(key) + " must be a string");
}

void optional_string(const bj::object& o, std::string_view key, std::string_view where) {
    const bj::value* v = o.if_contains(key);
    if (v != nullptr && !v->is_string()) invalid(std::string(where) + "." + std::string(key) + " must be a string");
}

void optional_object(const bj::object& o, std::string_view key, std::string_view where) {
    const bj::value* v = o.if_contains(key);
    if (v != nullptr && !v->is_object()) invalid(std::string(where) + "." + std::string(key) + " must be an object");
}

// An absolute URI needs a scheme: letters, digits, "+", "-", "." after a first letter, then ":".
void require_uri(const bj::object& o, std::string_view where) {
    require_string(o, "uri", where);
    const bj::string& uri = o.at("uri").get_string();
    const std::size_t colon = uri.find(':');
    bool ok = colon != bj::string::npos && colon > 0 && colon + 1 < uri.size() &&
              ((uri[0] >= 'a' && uri[0] <= 'z') || (uri[0] >= 'A' && uri[0] <= 'Z'));
    for (std::size_t i = 1; ok && i < colon; ++i) {
        const char c = uri[i];
        ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '.';
    }
    if (!ok) invalid(std::string(where) + ".uri must be an absolute URI");
}

bj::object annotations(bj::value v) {
    if (!v.is_object()) invalid("annotations must be an object");
    bj::object a = without_nulls(std::move(v));
    if (const bj::value* audience = a.if_contains("audience")) {
        if (!audience->is_array()) invalid("annotations.audience must be an array");
        for (const bj::value& role : audience->get_array()) {
            if (!role.is_string() || (role.get_string() != "user" && role.get_string() != "assistant")) {
                invalid("annotations.audience holds an unknown role");
            }
        }
    }
    if (const bj::value* priority = a.if_contains("priority")) {
        if (!priority->is_number() || priority->to_number<double>() < 0 || priority->to_number<double>() > 1) {
            invalid("annotations.priority must be a number from 0 to 1");
        }
    }
    optional_string(a, "lastModified", "annotations");
    return a;
}

bj::object resource_contents(bj::value v) {
    if (!v.is_object()) invalid("resource must be an object");
    bj::object r = without_nulls(std::move(v));
    require_uri(r, "resource");
    optional_string(r, "mimeType", "resource");
    optional_object(r, "_meta", "resource");
    const bool text = r.contains("text");
    const bool blob = r.contains("blob");
    if (!text && !blob) invalid("resource needs text or blob");
    optional_string(r, "text", "resource");
    optional_string(r, "blob", "resource");
    return r;
}

bj::array icons(bj::value v) {
    if (!v.is_array()) invalid("icons must be an array");
    bj::array out;
    for (bj::value& icon : v.get_array()) {
        if (!icon.is_object()) invalid("icons must hold objects");
        bj::object i = without_nulls(std::move(icon));
        require_string(i, "src", "icon");
        optional_string(i, "mimeType", "icon");
        out.push_back(std::move(i));
    }
    return out;
}

bj::object content_block(bj::value v) {
    if (!v.is_object()) invalid("content blocks must be objects");
    bj::object block = without_nulls(std::move(v));
    require_string(block, "type", "content");
    const std::string type(block.at("type").get_string());
    if (type == "text") {
        require_string(block, "text", type);
    } else if (type == "image" || type == "audio") {
        require_string(block, "data", type);
        require_string(block, "mimeType", type);
    } else if (type == "resource_link") {
        require_string(block, "name", type);
        require_uri(block, type);
        optional_string(block, "title", type);
        optional_string(block, "description", type);
        optional_string(block, "mimeType", type);
        if (const bj::value* size = block.if_contains("size");
            size != nullptr && !size->is_int64() && !size->is_uint64()) {
            invalid("resource_link.size must be an integer");
        }
        if (bj::value* list = block.if_contains("icons")) *list = icons(std::move(*list));
    } else if (type == "resource") {
        bj::value* resource = block.if_contains("resource");
        if (resource == nullptr) invalid("resource blocks need a resource");
        *resource = resource_contents(std::move(*resource));
    } else {
        invalid("unknown content block type");
    }
    if (bj::value* a = block.if_contains("annotations")) *a = annotations(std::move(*a));
    optional_object(block, "_meta", type);
    return block;
}

std::string_view text_of(const bj::object& block) { return block.at("text").get_string(); }

}  // namespace

Result error_result(const std::string& code, const std::string& message) {
    bj::object payload{{"error", bj::object{{"code", code}, {"message", message}}}};
    Result result;
    result["content"] = bj::array{bj::object{{"type", "text"}, {"text", json::plain(payload)}}};
    result["structuredContent"] = std::move(payload);
    result["isError"] = true;
    return result;
}

Result validate_tool_result(bj::value value) {
    if (!value.is_object()) invalid("a tool result must be an object");
    bj::object& in = value.get_object();
    bj::value* content = in.if_contains("content");
    if (content == nullptr || !content->is_array()) invalid("a tool result needs a content array");
    bj::array blocks;
    blocks.reserve(content->get_array().size());
    for (bj::value& block : content->get_array()) blocks.push_back(content_block(std::move(block)));

    Result out(3);  // sized up front: each growth moves the members again
    out["content"] = std::move(blocks);
    if (bj::value* structured = in.if_contains("structuredContent"); structured && !structured->is_null()) {
        if (!structured->is_object()) invalid("structuredContent must be an object");
        out["structuredContent"] = std::move(*structured);
    }
    bool is_error = false;
    if (const bj::value* flag = in.if_contains("isError")) {
        if (!flag->is_bool()) invalid("isError must be a boolean");
        is_error = flag->get_bool();
    }
    out["isError"] = is_error;
    return out;
}

void BatchResult::add(std::size_t index, const std::string& method, const std::optional<std::string>& id,
                      Result result) {
    bj::object label{{"index", index}, {"method", method}};
    if (id) label["id"] = *id;
    content_.push_back(bj::object{{"type", "text"}, {"text", json::plain(bj::object{{"call", std::move(label)}})}});

    const bool is_error = result.at("isError").as_bool();
    bj::array& blocks = result.at("content").as_array();
    // The summary repeats the text blocks joined by line feeds: sized first, so a text of many
    // megabytes is copied once, straight into its JSON string.
    std::size_t text_size = 0;
    bool has_text = false;
    for (const bj::value& block : blocks) {
        if (block.as_object().at("type").as_string() != "text") continue;
        text_size += text_of(block.as_object()).size() + (has_text ? 1 : 0);
        has_text = true;
    }
    bj::array types;
    types.reserve(blocks.size());
    bj::string text;
    text.reserve(text_size);
    bool first_text = true;
    for (bj::value& block : blocks) {
        const bj::object& b = block.as_object();
        types.push_back(b.at("type"));
        if (b.at("type").as_string() == "text") {
            if (!first_text) text.push_back('\n');
            text.append(text_of(b));
            first_text = false;
        }
        content_.push_back(std::move(block));
    }

    bj::object summary{{"index", index}, {"method", method}, {"isError", is_error}, {"contentTypes", std::move(types)}};
    if (id) summary["id"] = *id;
    if (bj::value* structured = result.if_contains("structuredContent")) {
        summary["structuredContent"] = std::move(*structured);
    }
    if (has_text) summary["text"] = std::move(text);
    summaries_.push_back(std::move(summary));
    has_errors_ = has_errors_ || is_error;
}

Result BatchResult::finish() {
    const std::size_t total = summaries_.size();
    Result out(3);
    out["content"] = std::move(content_);
    out["structuredContent"] =
        bj::object{{"results", std::move(summaries_)}, {"total", total}, {"hasErrors", has_errors_}};
    out["isError"] = false;
    return out;
}

}  // namespace quorlen::tool_server
