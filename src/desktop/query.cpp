#include "desktop/query.hpp"

#include <boost/url/params_encoded_view.hpp>
#include <boost/url/parse_query.hpp>

namespace quorlen::desktop {

std::map<std::string, std::string> query_values(std::string_view query) {
    std::map<std::string, std::string> values;
    if (query.empty()) return values;
    const auto parsed = boost::urls::parse_query(boost::urls::string_view(query.data(), query.size()));
    if (!parsed) return values;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& param : *parsed) {
        std::string key = param.key.decode(form);
        std::string value = param.has_value ? param.value.decode(form) : std::string();
        values.try_emplace(std::move(key), std::move(value));
    }
    return values;
}

Target split_target(std::string_view target) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return Target{target, {}};
    return Target{target.substr(0, mark), target.substr(mark + 1)};
}

}  // namespace quorlen::desktop
