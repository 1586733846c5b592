#include "desktop/query.hpp"

#include <boost/url/params_encoded_view.hpp>
#include <boost/url/parse_query.hpp>

namespace quorlen::desktop {

std::map<std::string, std::string> query_values(std::string_view query) {
    std::map<std::string, std::string> values;
    // Boost.URL 1.81 measures the parsed query again with strlen (boostorg/url#946 is the same
    // fault): it reads past a view that does not end in a NUL, and a NUL inside would cut the
    // measure short of the pairs it counted. So the parser gets a NUL-ended copy without any NUL
    // in it (a NUL has no place in a query anyway).
    if (query.empty() || query.find('\0') != std::string_view::npos) return values;
    const std::string terminated(query);
    const auto parsed = boost::urls::parse_query(boost::urls::string_view(terminated.data(), terminated.size()));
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
