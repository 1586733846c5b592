// The composition: the only file that includes every method. Each row below registers one method
// with its adapter; the order of the rows is the order in which list_methods shows the methods, so
// a new method takes its numbered slot and never moves another.
#include "methods/composition.hpp"

#include "base/errors.hpp"
#include "core/policy.hpp"

// Includes, one group per slot, in row order.
// [1-5 file methods]
#include "methods/delete_file/delete_file.hpp"
#include "methods/edit_file/edit_file.hpp"
#include "methods/list_directory/list_directory.hpp"
#include "methods/read_file/read_file.hpp"
#include "methods/write_file/write_file.hpp"
// [6 show_file]
#include "methods/show_file/file_delivery.hpp"
#include "methods/show_file/show_file.hpp"
// [7 skills]
#include "methods/skills/skill_catalog.hpp"
#include "methods/skills/skills.hpp"
// [8 exec_command]
#include "methods/exec_command/exec_command.hpp"
// [9 remote_control]
#include "methods/remote_control/remote_control.hpp"
// [10 computer_use]
#include "methods/computer_use/adapter.hpp"
#include "methods/computer_use/computer_use.hpp"
// [11 restart_mcp]
#include "methods/restart_mcp/restart_mcp.hpp"
// [12 chrome_use]
#include "methods/chrome_use/chrome_use.hpp"

namespace quorlen {

std::unique_ptr<MethodRegistry> create_registry(const Config& config, CompositionOptions options) {
    auto policy = options.policy ? options.policy : MethodPolicy::load(config.method_policy_path);
    auto registry = std::make_unique<MethodRegistry>(std::move(policy));
    MethodRegistry& r = *registry;
    (void)r;

    // 1 read_file: a new ReadFileAdapter
    methods::read_file::register_method(r, std::make_shared<methods::read_file::ReadFileAdapter>());

    // 2 write_file: a new WriteFileAdapter
    methods::write_file::register_method(r, std::make_shared<methods::write_file::WriteFileAdapter>());

    // 3 edit_file: a new EditFileAdapter
    methods::edit_file::register_method(r, std::make_shared<methods::edit_file::EditFileAdapter>());

    // 4 delete_file: a new DeleteFileAdapter
    methods::delete_file::register_method(r, std::make_shared<methods::delete_file::DeleteFileAdapter>());

    // 5 list_directory: a new ListDirectoryAdapter
    methods::list_directory::register_method(r, std::make_shared<methods::list_directory::ListDirectoryAdapter>());

    // 6 show_file: options.file_delivery, else a new local FileDelivery on the configuration
    //   (standard-stream mode)
    methods::show_file::register_method(
        r, options.file_delivery ? options.file_delivery : std::make_shared<FileDelivery>(config));

    // 7 skills: a new SkillCatalog on skills_path and extra_skills_paths
    methods::skills::register_method(r, std::make_shared<SkillCatalog>(config.skills_path, config.extra_skills_paths));

    // 8 exec_command: a new ShellAdapter, spilling large output into its folder beside the file store
    methods::exec_command::register_method(r, std::make_shared<methods::exec_command::ShellAdapter>(
                                                  methods::exec_command::ShellAdapter::Clock{}, nullptr,
                                                  methods::exec_command::spill_folder_beside(config.file_store_path)));

    // 9 remote_control: a new RemoteControlAdapter
    methods::remote_control::register_method(r, std::make_shared<methods::remote_control::RemoteControlAdapter>());

    // 10 computer_use: the adapter of the computer-use factory for this platform
    methods::computer_use::register_method(r, methods::computer_use::create_adapter());

    // 11 restart_mcp: options.restart_adapter, else a new RestartAdapter
    methods::restart_mcp::register_method(
        r, options.restart_adapter ? options.restart_adapter : std::make_shared<RestartAdapter>());

    // 12 chrome_use: a BrowserAdapter on the chrome-use folder beside the file store
    methods::chrome_use::register_method(r, methods::chrome_use::BrowserAdapter::from_config(config));

    return registry;
}

// The foreground agent has no supervisor that could restart it, so restart_mcp stays listed and
// callable but always answers AGENT_RESTART_NOT_CONFIGURED.
std::shared_ptr<RestartAdapter> agent_restart_adapter() { return std::make_shared<AgentRestartAdapter>(); }

}  // namespace quorlen
