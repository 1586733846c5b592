// The server-wide usage instructions that the tool server hands to every client: a fixed text
// naming the default project folder and embedding the live skill catalog (two-space JSON).
// Pure function; any thread.
#pragma once

#include <boost/json/object.hpp>

#include <filesystem>
#include <string>

namespace quorlen {

std::string render_server_instructions(const std::filesystem::path& default_project_path,
                                       const boost::json::object& skills_catalog);

}  // namespace quorlen
