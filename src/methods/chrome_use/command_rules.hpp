// The cross-field rules of a chrome_use command, checked in their fixed order after the field
// checks: the first broken rule's message is the command's failure. Pure; any thread.
#pragma once

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorlen::methods::chrome_use {

// The message of the first rule that `command` (field-valid, defaults filled in) breaks.
std::optional<std::string> check_contract(const boost::json::object& command);

// A tab handle "<browser UUID>:<native number>" whose number is at most 2^53 - 1.
bool valid_tab_id(std::string_view tab_id);

}  // namespace quorlen::methods::chrome_use
